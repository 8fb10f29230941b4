/*
 * Gives the voice handlers one way to read packet texts, limit them to a size, and reach the GUI
 * and the media client. Parse turns a packet's extra text into a map of raw pointers, and Has,
 * Text, ReadInt and IsYes query that map. The GUI calls do nothing while no GUI object exists.
 */
#include "client/handlers/AudioCommandSupport.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "client/handlers/ControllerServices.h"
#include "client/MediaClientHook.h"
#include "client/MeetingServerHook.h"
#include "gui/GUI.h"
#include "gui/MeetingPacket.h"
#include "support/ClientBase.h"
#include "support/ExtraValues.h"

AudioCommandSupport::Values AudioCommandSupport::Parse(MeetingPacket& oPacket) {
    // The values are plain pointers and the text is split in place, so use the map only while the
    // packet is alive, and log the raw text first.
    Values m;
    ControllerServices::ParseExtraCommand(&oPacket, m);
    return m;
}

bool AudioCommandSupport::Has(const Values& m, const char* sKey) {
    return m.find(sKey) != m.end();
}

std::string AudioCommandSupport::Text(const Values& m, const char* sKey) {
    auto it = m.find(sKey);
    return it == m.end() || !it->second ? std::string() : std::string(it->second);
}

bool AudioCommandSupport::ReadInt(const Values& m, const char* sKey, int iMin, int iMax, int& iOut) {
    return ExtraValues::WholeInRange(m, sKey, iMin, iMax, iOut);
}

bool AudioCommandSupport::IsYes(const Values& m, const char* sKey) {
    return Text(m, sKey) == "Y";
}

std::vector<int> AudioCommandSupport::ParseIdList(const std::string& sText) {
    std::vector<int> v;
    size_t iStart = 0;
    // The bound is inclusive so that an empty tail is visited too. For "5,9" the start goes 0, 2,
    // 4, and 4 is past the size of 3.
    while (iStart <= sText.size()) {
        size_t iComma = sText.find(',', iStart);
        if (iComma == std::string::npos)
            iComma = sText.size();
        std::string sPart = sText.substr(iStart, iComma - iStart);
        long l = 0;
        if (ExtraValues::ParseWhole(sPart.c_str(), l) && l >= INT_MIN && l <= INT_MAX)
            v.push_back(int(l));
        iStart = iComma + 1;
    }
    return v;
}

std::string AudioCommandSupport::DataText(const MeetingPacket& o) {
    if (!o.m_sData || o.m_lDataLength == 0)
        return std::string();
    return std::string(o.m_sData, strnlen(o.m_sData, o.m_lDataLength));
}

std::string AudioCommandSupport::CutUTF8(const std::string& sText, size_t iMaxBytes) {
    if (sText.size() <= iMaxBytes)
        return sText;
    // The byte at n exists because the text is longer than the limit. "abcé" has 5 bytes; with a
    // limit of 4, n steps from 4 to 3 and "abc" is returned.
    size_t n = iMaxBytes;
    // Step back over continuation bytes to the start of the character that does not fit.
    while (n > 0 && (static_cast<unsigned char>(sText[n]) & 0xC0) == 0x80)
        --n;
    return sText.substr(0, n);
}

bool AudioCommandSupport::Trace(int iBits) {
    return (ClientBase::m_iTraceLevel.load() & iBits) != 0;
}

void AudioCommandSupport::Execute(int iCommand, void* pArgument) {
    if (GUI* oGUI = GUI::m_oGUI)
        oGUI->Execute(iCommand, pArgument);
}

void AudioCommandSupport::Post(int iMessageId, intptr_t iValue) {
    if (GUI* oGUI = GUI::m_oGUI)
        oGUI->PostGUIMessage(iMessageId, iValue, nullptr);
}

void AudioCommandSupport::StartMediaClient() {
    if (!ClientBase::m_bEnableVoip)
        return;
    MediaClientHook::StartFunction pStart = MediaClientHook::m_pStart.load();
    if (!pStart)
        return;
    const std::string sServerIP = MeetingServerHook::ServerIP();
    pStart(sServerIP.c_str());
}
