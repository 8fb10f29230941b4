#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/FixedText.h"

class MeetingPacket;

// What the voice-state handlers (audio conference, audio modes, mutes) share: reading the
// "key=value" texts of received packets with range checks, the trace switch, GUI calls and
// the start of the media client. Entry lines and sends are every family's
// (HandlerSupport::LogEntry, MeetingOutbox::Send).
class AudioCommandSupport {
public:
    using Values = std::map<std::string, const char*>;

    // PINs the router hands out have at most nine digits.
    static constexpr int MAX_PIN = 999999999;
    // Voice data copied from a packet never exceeds one datagram.
    static constexpr int MAX_MEDIA_DATA = 10240;

    // The packet's extra text as key/value pairs (the text is split in place).
    static Values Parse(MeetingPacket& oPacket);
    static bool Has(const Values& m, const char* sKey);
    // The value, or the empty text when the key is missing.
    static std::string Text(const Values& m, const char* sKey);
    // A whole decimal number within [iMin, iMax]; false (iOut unchanged) when the key is
    // missing or its value is anything else.
    static bool ReadInt(const Values& m, const char* sKey, int iMin, int iMax, int& iOut);
    // A flag value: true only for the text "Y".
    static bool IsYes(const Values& m, const char* sKey);
    // The comma-separated whole numbers of a text; anything else between commas is skipped.
    static std::vector<int> ParseIdList(const std::string& sText);

    // The packet's data as text: up to its first NUL, never past its length.
    static std::string DataText(const MeetingPacket& oPacket);

    // The first iMaxBytes bytes of a UTF-8 text, never ending inside a character.
    static std::string CutUTF8(const std::string& sText, size_t iMaxBytes);
    template <size_t N>
    static void Store(FixedText<N>& uField, const std::string& sText) {
        uField.Set(CutUTF8(sText, N - 1));
    }
    template <size_t N>
    static void Store(char (&aField)[N], const std::string& sText) {
        CopyFixedText(aField, CutUTF8(sText, N - 1));
    }

    static bool Trace(int iBits);

    static void Execute(int iCommand, void* pArgument = nullptr);
    static void Post(int iMessageId, intptr_t iValue = 0);
    // The media client start: when the audio device is enabled, through MediaClientHook.
    static void StartMediaClient();
};
