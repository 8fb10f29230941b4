/*
 * Gives the meeting handlers their common tools: entry log lines, reads from parsed key and value
 * texts, calls into the GUI, key derivation and text conversions. The GUI calls funnel through
 * Execute, Post and Exit, which tolerate a missing GUI, so handlers need no check of their own.
 * Nearly everything is stateless; the exception is the chat key, which DeriveSessionKeys stores
 * and ChatKey returns, so derivation has to come first.
 */
#include "client/handlers/HandlerSupport.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/MeetingCommandTable.h"
#include "gui/GUI.h"
#include "gui/GUIMessage.h"
#include "gui/MeetingPacket.h"
#include "support/ClientBase.h"
#include "support/ExtraValues.h"
#include "support/FixedText.h"
#include "support/MeetingUserIds.h"
#include "support/GUICommands.h"
#include "support/MyLog.h"
#include "support/Participant.h"
#include "support/ProtectedGlobal.h"
#include "support/SecretMask.h"
#include "support/Translator.h"
#include "support/Utility.h"

namespace {

// The chat key of the meeting (derived from the session key); never logged.
FixedText<1024> g_sPrivateKeyForChat;

// The fallback keeps the "%s" of the log line from receiving a null pointer for a number outside
// the table.
const char* NameOf(const MeetingPacket& o) {
    const char* s = MeetingCommandTable::Name(o.m_iCommand);
    return s ? s : "UNKNOWN_COMMAND";
}

}  // namespace

void HandlerSupport::LogEntry(const MeetingPacket& o, Entry eEntry, const char* sName, const char* sOwner) {
    if (!sName)
        sName = NameOf(o);
    switch (eEntry) {
    case Entry::MEETING_ID:
        LOG_WRITE(sOwner, 0, "%s : m_hTotalLength = %d, m_hFromUserId = %d, m_hToUserId = %d, m_iMeetingId = %d", sName,
                  o.m_hTotalLength, o.m_hFromUserId, o.m_hToUserId, o.m_iMeetingId);
        break;
    case Entry::SHORT:
        LOG_WRITE(sOwner, 0, "%s : m_hTotalLength = %d, m_hFromUserId = %d, m_hToUserId = %d", sName, o.m_hTotalLength,
                  o.m_hFromUserId, o.m_hToUserId);
        break;
    case Entry::EXTRA:
        LOG_WRITE(sOwner, 0, "%s : m_hTotalLength = %d, m_hFromUserId = %d, m_hToUserId = %d, m_sExtraCommand = %s",
                  sName, o.m_hTotalLength, o.m_hFromUserId, o.m_hToUserId, MaskedExtra(o).c_str());
        break;
    }
}

// The text is read up to its terminator or the declared length, whichever comes first, so an
// unterminated one is not overrun. Masking happens on a copy; the packet keeps its values.
std::string HandlerSupport::MaskedExtra(const MeetingPacket& o) {
    if (!o.m_sExtraCommand || o.m_hExtraCommandLength == 0)
        return std::string();
    return SecretMask::MaskText(std::string(o.m_sExtraCommand, strnlen(o.m_sExtraCommand, o.m_hExtraCommandLength)));
}

int HandlerSupport::ReadInt(const Values& m, const char* sKey, int iDefault, bool* pFound) {
    return ExtraValues::Int(m, sKey, iDefault, pFound);
}

// A key with a null value and a missing key both give an empty text; pFound tells them apart.
std::string HandlerSupport::ReadText(const Values& m, const char* sKey, bool* pFound) {
    auto it = m.find(sKey);
    if (pFound)
        *pFound = it != m.end();
    return it == m.end() || !it->second ? std::string() : std::string(it->second);
}

bool HandlerSupport::IsYes(const Values& m, const char* sKey) {
    auto it = m.find(sKey);
    return it != m.end() && it->second && std::strcmp(it->second, "Y") == 0;
}

// Without a translator the result is empty, not the key.
std::string HandlerSupport::Translate(const char* sKey) {
    Translator* o = g_oTranslator;
    return o ? o->Translate(sKey).m_sText : std::string();
}

// One pass over the format, so a "%s" inside an argument is not expanded again. With the single
// argument "Ann", "%s of %s: 5%%" becomes "Ann of : 5%". Surplus arguments are ignored, and a "%"
// at the very end stays.
std::string HandlerSupport::Substitute(const std::string& sFormat, std::initializer_list<std::string> lArguments) {
    std::string sOut;
    auto it = lArguments.begin();
    for (size_t i = 0; i < sFormat.size(); ++i) {
        if (sFormat[i] == '%' && i + 1 < sFormat.size()) {
            if (sFormat[i + 1] == 's') {
                if (it != lArguments.end())
                    sOut += *it++;
                ++i;
                continue;
            }
            if (sFormat[i + 1] == '%') {
                sOut += '%';
                ++i;
                continue;
            }
        }
        sOut += sFormat[i];
    }
    return sOut;
}

void HandlerSupport::Execute(int iCommand, void* pArgument) {
    if (GUI* o = GUI::m_oGUI)
        o->Execute(iCommand, pArgument);
}

// The pointer handed over is the string's own buffer, valid only while sText lives; callers often
// pass a temporary.
void HandlerSupport::ExecuteText(int iCommand, const std::string& sText) {
    Execute(iCommand, const_cast<char*>(sText.c_str()));
}

// The number itself travels in the pointer argument, so the receiver must not dereference it.
void HandlerSupport::ExecuteValue(int iCommand, intptr_t iValue) {
    Execute(iCommand, reinterpret_cast<void*>(iValue));
}

// The caller gives pData up in either case: without a GUI it is released here, so it must not be
// used or freed after the call.
void HandlerSupport::Post(int iMessageId, intptr_t iValue, char* pData) {
    if (GUI* o = GUI::m_oGUI)
        o->PostGUIMessage(iMessageId, iValue, pData);
    else
        ReleaseGUIMessagePayload(iMessageId, iValue, pData);
}

void HandlerSupport::Exit(const std::string& sMessage) {
    if (GUI* o = GUI::m_oGUI)
        o->Exit(sMessage.c_str(), false);
}

void HandlerSupport::Alert(const std::string& sHeader, const std::string& sContent) {
    ExecuteText(GUICommand::SHOW_ALERT, "<HEADER>" + sHeader + "</HEADER><CONTENT>" + sContent + "</CONTENT>");
}

// Leaves early without a GUI, which saves two translations nobody would see.
void HandlerSupport::AlertByKeys(const char* sHeaderKey, const char* sContentKey) {
    if (!GUI::m_oGUI)
        return;
    Alert(Translate(sHeaderKey), Translate(sContentKey));
}

// Both keys come from the same session key and differ by the second argument of EncryptString. A
// null session key leaves both as they were.
void HandlerSupport::DeriveSessionKeys(const char* sSessionKey) {
    if (!sSessionKey)
        return;
    const size_t n = std::strlen(sSessionKey);
    // The scrambled form is Base64 of the text: room for it and its terminator.
    std::vector<char> vMeeting(4 * ((n + 2) / 3) + 1, '\0');
    // Copies no terminator; the zero-filled buffer, always longer than n, supplies it. For n = 10
    // it holds 4 * 4 + 1 = 17 bytes.
    std::memcpy(vMeeting.data(), sSessionKey, n);
    // Copied before the first EncryptString, which works in place; later, the chat key would be
    // derived from the payload key.
    std::vector<char> vChat = vMeeting;
    Utility::EncryptString(vMeeting.data(), "E", true);
    Utility::EncryptString(vChat.data(), "C", true);
    // A result of 512 characters or more is not installed, and the earlier payload key stays.
    if (std::strlen(vMeeting.data()) < 512)
        ClientBase::m_pPayloadKey.Set(vMeeting.data());
    g_sPrivateKeyForChat.Set(vChat.data());
    std::fill(vMeeting.begin(), vMeeting.end(), '\0');
    std::fill(vChat.begin(), vChat.end(), '\0');
}

std::string HandlerSupport::ChatKey() {
    return g_sPrivateKeyForChat.Get();
}

// Four characters replace four, so the length is unchanged and the search resumes right behind the
// replacement. A single CR LF is left alone.
std::string HandlerSupport::CallNumberToWire(const std::string& sText) {
    std::string s = sText;
    for (size_t i = s.find("\r\n\r\n"); i != std::string::npos; i = s.find("\r\n\r\n", i + 4))
        s.replace(i, 4, "\n\n\n\n");
    return s;
}

std::string HandlerSupport::CallNumberFromWire(const std::string& sText) {
    std::string s = sText;
    for (size_t i = s.find("\n\n\n\n"); i != std::string::npos; i = s.find("\n\n\n\n", i + 4))
        s.replace(i, 4, "\r\n\r\n");
    return s;
}

std::string HandlerSupport::PushedAddress(const std::string& sAddress) {
    // A scheme: letters, digits, "+", "-" and "." after a first letter, then ":". What follows
    // the colon decides between a scheme and a host with a port ("example.com:8080/x").
    size_t iColon = sAddress.find(':');
    bool bScheme = false;
    if (iColon != std::string::npos && iColon > 0 && std::isalpha(static_cast<unsigned char>(sAddress[0]))) {
        bScheme = true;
        for (size_t i = 0; i < iColon; ++i) {
            unsigned char c = static_cast<unsigned char>(sAddress[i]);
            if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') {
                bScheme = false;
                break;
            }
        }
        if (bScheme && sAddress.compare(iColon, 3, "://") != 0) {
            size_t iEnd = sAddress.find_first_of("/?#", iColon + 1);
            std::string sPort = sAddress.substr(iColon + 1, iEnd == std::string::npos ? std::string::npos : iEnd - iColon - 1);
            if (!sPort.empty() && std::all_of(sPort.begin(), sPort.end(), [](char c) { return c >= '0' && c <= '9'; }))
                bScheme = false;
        }
    }
    if (!bScheme)
        return sAddress.empty() ? std::string() : "http://" + sAddress;
    std::string sScheme = Utility::ToLowerCase(sAddress.substr(0, iColon));
    if (sScheme == "http" || sScheme == "https")
        return sAddress;
    return std::string();
}

// The router's id settles the answer without a lookup. Any other sender must be in the participant
// list with the host bit set, so an unknown sender, or a missing list, gives false.
bool HandlerSupport::FromRouterOrListedHost(const MeetingPacket& oPacket) {
    if (oPacket.m_hFromUserId == ROUTER_SENDER_ID)
        return true;
    Participant uSender;
    ProtectedGlobal* o = ProtectedGlobal::GetInstance();
    return o && o->GetParticipant(oPacket.m_hFromUserId, uSender) && (uSender.m_iUserType & USER_TYPE_HOST) != 0;
}
