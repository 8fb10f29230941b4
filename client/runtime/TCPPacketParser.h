#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "gui/MeetingPacket.h"

class TCPPacket;

// Turns the byte stream of the server connection, which arrives in received-bytes items of
// any size, back into meeting packets: collects each 16-byte "W2" header across reads,
// allocates the packet, collects its extra text and data, installs a new payload key when
// the server sends one and removes the payload cipher. Used on the controller thread only;
// a fresh parser is made for every connection, so a half-received packet never continues
// on a new one.
class TCPPacketParser {
public:
    using MeetingPacketList = std::vector<OwnedMeetingPacket>;

    // The largest data part a header may announce, whatever its command. The largest packets
    // the server sends (screen deltas) carry 128 KiB; a length beyond this is a corrupt
    // stream, not a reason to allocate gigabytes. Each command's own cap
    // (MeetingCommandTable::MaxDataLength) is checked as well.
    static constexpr uint32_t DEFAULT_MAX_DATA_LENGTH = 16u * 1024u * 1024u;
    static inline std::atomic<uint32_t> m_iMaxDataLength{DEFAULT_MAX_DATA_LENGTH};
    // The payload key buffer: a "psd" value whose transformed form does not fit is refused.
    static constexpr int PAYLOAD_KEY_CAPACITY = 512;

    // Judges a complete packet by its sender and number before its key or cipher step: true
    // takes it, false refuses it (the door logs why) and the packet is freed at once, so a
    // refused packet installs no key and reaches no handler.
    using Door = std::function<bool(const MeetingPacket&)>;

    // Receives each packet as soon as it is complete, judged and deciphered, before the parser
    // reads on: what the packet's handler changes (the list, the roles, the key, the waits)
    // holds for the next packet of the same read.
    using Sink = std::function<void(OwnedMeetingPacket)>;

    // Without a door every packet is taken.
    explicit TCPPacketParser(Door fDoor = nullptr) : m_fDoor(std::move(fDoor)) {}
    TCPPacketParser(const TCPPacketParser&) = delete;
    TCPPacketParser& operator=(const TCPPacketParser&) = delete;

    // Consumes the item's bytes from its read offset on. vPackets is emptied, then receives
    // every packet completed on the way, in order, with its buffer. False only for a corrupt
    // stream; packets completed before the fault stay in the list.
    bool RetrieveMeetingPacket(TCPPacket* oItem, MeetingPacketList& vPackets);
    // The same, with each packet handed to fSink in read order, one at a time: a packet is
    // judged by the door only after fSink has returned for the one before it. False only for
    // a corrupt stream; the packets completed before the fault have been handed over.
    bool RetrieveMeetingPacket(TCPPacket* oItem, const Sink& fSink);

    // One heartbeat of the controller has passed. True (logged) when the data of the packet
    // being collected has now waited more than iHeartbeats heartbeats: its header announced
    // more than follows, every later packet would be taken as its data while the connection
    // still looks alive, so the stream counts as corrupt.
    bool HeartbeatPassed(int iHeartbeats);

private:
    enum { COLLECTING_HEADER = 0, COLLECTING_PACKET = 1 };

    // Builds the packet of a complete header; false (logged) when the header is not valid.
    bool StartPacket(int iSocketIndex);
    // Key and cipher steps, then hand-over; false when the stream must be given up.
    bool CompletePacket(const Sink& fSink);
    bool InstallPayloadKey(const MeetingPacket& oPacket);

    Door m_fDoor;
    int m_iState = COLLECTING_HEADER;
    uint64_t m_iPacketBytesCollected = 0;
    int m_iHeaderBytesCollected = 0;
    unsigned char m_aHeader[16] = {};
    OwnedMeetingPacket m_oCurrentPacket;
    // Heartbeats the current packet's data has waited for.
    int m_iHeartbeatsWaited = 0;
};
