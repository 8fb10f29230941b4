#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/MeetingPacket.h"

// The one reader of a meeting packet's "key=value\r..." extra text, for the door that judges
// the packet and for the handlers that act on it: both see the same keys with the same values,
// so a check the door passed holds for what the handler reads.
//
// The text comes from a peer and may lack its NUL. It is read as the receivers of the protocol
// read it: up to its first NUL, and a text without one in its stated length ends one byte
// early (its last byte takes the NUL's place, so nothing past the packet is ever read). The
// line that this end cuts short keeps its shortened value for the handlers, which have always
// read it so, but is marked: "UserId=12" without its NUL reads "UserId=1", and a check must not
// pass on it. A line is a key, the first "=" and a value; a line without "=" is no pair; a key
// given twice has its last value.
//
// Reads the packet's bytes in place and keeps views into them: the packet outlives the reader,
// and nothing changes its text meanwhile.
class PacketText {
public:
    struct Value {
        std::string_view sText;
        // The text lacked its NUL and this value ran to its end: it may have lost its last byte.
        bool bCut = false;
    };

    explicit PacketText(const MeetingPacket& oPacket);
    PacketText(const char* sText, size_t iLength);

    // The value of sKey (the last one given); none when no line gives the key.
    std::optional<Value> Find(std::string_view sKey) const;

    // The handlers' form: splits the packet's text in place, a NUL after each key and each
    // value (the "=" and the line ends become NULs, and the last byte of a text without its
    // NUL), and maps each key to its value inside the packet. Logs a text that lacks its end
    // under sOwner.
    static void SplitInPlace(MeetingPacket& oPacket, std::map<std::string, const char*>& mOut, const char* sOwner);

private:
    struct Line {
        size_t iStart = 0;  // offset of the line's first byte
        size_t iEnd = 0;    // offset just past its last byte (its "\r" or the text's end)
        size_t iEqual = std::string_view::npos;  // offset of its first "=", npos when none
    };
    void Read(const char* sText, size_t iLength);

    std::string_view m_sText;
    std::vector<Line> m_vLines;
    bool m_bUnended = false;
};
