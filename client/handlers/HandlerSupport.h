#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>

class MeetingPacket;

// What the meeting handlers of the dispatcher share: the entry line, reading values of an
// extra text, alerts and the GUI hooks. A handler sends through MeetingOutbox::Send, every
// text built in a std::string; none of these helpers logs a value it is given to send.
class HandlerSupport {
public:
    using Values = std::map<std::string, const char*>;

    // What an entry line shows after "NAME : m_hTotalLength = %d, m_hFromUserId = %d,
    // m_hToUserId = %d": ", m_iMeetingId = %d" (MEETING_ID), nothing (SHORT), or
    // ", m_sExtraCommand = %s" with secrets hidden (EXTRA).
    enum class Entry { MEETING_ID, SHORT, EXTRA };
    static constexpr const char* DISPATCHER = "ClientController::ProcessInboundMeetingPacket";
    // The one entry line of every handler family: NAME is sName, or the command's name when
    // it is null; logged under sOwner.
    static void LogEntry(const MeetingPacket& oPacket, Entry eEntry = Entry::MEETING_ID, const char* sName = nullptr,
                         const char* sOwner = DISPATCHER);
    // The extra text with secret values hidden, for a log line.
    static std::string MaskedExtra(const MeetingPacket& oPacket);

    static int ReadInt(const Values& m, const char* sKey, int iDefault, bool* pFound = nullptr);
    static std::string ReadText(const Values& m, const char* sKey, bool* pFound = nullptr);
    // True when the key is present and its text is exactly "Y".
    static bool IsYes(const Values& m, const char* sKey);
    static bool Has(const Values& m, const char* sKey) { return m.find(sKey) != m.end(); }
    static const char* YesNo(bool b) { return b ? "Y" : "N"; }

    static std::string Translate(const char* sKey);
    // Replaces each "%s" of sFormat in order by the next argument (missing ones by nothing)
    // and "%%" by "%"; anything else stays as written. A dictionary text is never a printf
    // format: it may hold more placeholders than arguments, or others.
    static std::string Substitute(const std::string& sFormat, std::initializer_list<std::string> lArguments);

    static void Execute(int iCommand, void* pArgument = nullptr);
    static void ExecuteText(int iCommand, const std::string& sText);
    static void ExecuteValue(int iCommand, intptr_t iValue);
    static void Post(int iMessageId, intptr_t iValue = 0, char* pData = nullptr);
    static void Exit(const std::string& sMessage);
    // "<HEADER>" header "</HEADER><CONTENT>" content "</CONTENT>" through Execute 8.
    static void Alert(const std::string& sHeader, const std::string& sContent);
    static void AlertByKeys(const char* sHeaderKey, const char* sContentKey);

    // The two keys of the meeting from the session key "psd": the payload key (installed
    // already by the packet reassembly, refreshed here) and the chat key. Never logged.
    static void DeriveSessionKeys(const char* sSessionKey);
    static std::string ChatKey();

    // The call number as it travels: every CR LF CR LF as four LF, and back.
    static std::string CallNumberToWire(const std::string& sText);
    static std::string CallNumberFromWire(const std::string& sText);

    // The address a host pushes: http and https stay, an address without a scheme gains
    // "http://", any other scheme is refused (empty result).
    static std::string PushedAddress(const std::string& sAddress);

    // True when the packet's sender is the router's own id or the participant the list holds
    // as host now: whose word a rejection or the meeting's end is. Nothing is logged.
    static bool FromRouterOrListedHost(const MeetingPacket& oPacket);
};
