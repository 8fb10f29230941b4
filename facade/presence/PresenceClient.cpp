#include "facade/presence/PresenceClient.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "client/ClientState.h"
#include "client/OwnedMeetingPacket.h"
#include "facade/AccountServerAccess.h"
#include "facade/presence/ServerText.h"
#include "gui/GUIMessage.h"
#include "gui/MeetingPacket.h"
#include "support/ClientBase.h"
#include "support/MyLog.h"
#include "support/ProtectedGlobal.h"
#include "support/SecretMask.h"
#include "support/TraceBits.h"
#include "support/Utility.h"
#include "support/XMLUtility.h"

namespace {

const char* const kFunction = "PresenceClient::ProcessPresencePacket";

// Names, chats and invitations are the users' own words: logged only under the trace bit.
bool TraceText() { return (ClientBase::m_iTraceLevel & TraceBit::USER_TEXT) != 0; }
const char* Shown(const std::string& s) { return TraceText() ? s.c_str() : "(hidden)"; }

char* NewText(const std::string& s) {
    char* p = new char[s.size() + 1];
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// Texts go in the value; without a GUI layer the message and its text are dropped.
void Post(int iMessageId, intptr_t iValue, char* pData) {
    if (auto pPost = ClientBase::m_pPostToGUI)
        pPost(iMessageId, iValue, pData);
    else
        ReleaseGUIMessagePayload(iMessageId, iValue, pData);
}

void PostText(int iMessageId, const std::string& sText) {
    Post(iMessageId, reinterpret_cast<intptr_t>(NewText(sText)), nullptr);
}

class Values {
public:
    explicit Values(const MeetingPacket& oPacket) {
        if (oPacket.m_sExtraCommand && oPacket.m_hExtraCommandLength > 0)
            Utility::ParseExtraCommand(oPacket.m_sExtraCommand, oPacket.m_hExtraCommandLength, m_m);
    }
    bool Has(const char* sKey) const { return m_m.count(sKey) != 0; }
    int Number(const char* sKey, int iMissing = -1) const {
        auto it = m_m.find(sKey);
        return it == m_m.end() ? iMissing : ServerText::Number(it->second);
    }
    std::string Text(const char* sKey, const char* sMissing = "") const {
        auto it = m_m.find(sKey);
        return it == m_m.end() ? std::string(sMissing) : it->second;
    }

private:
    std::map<std::string, std::string> m_m;
};

ProtectedGlobal* Global() { return ProtectedGlobal::GetInstance(); }

// The presence router's welcome: this session's id and every contact's status.
void ApplyPresenceList(const Values& m, ProtectedGlobal& g) {
    if (m.Has("PresenceSessionId"))
        ClientBase::m_hPresenceSessionId = static_cast<uint16_t>(m.Number("PresenceSessionId"));
    for (const std::string& sItem : ServerText::Split(m.Text("ParticipantPresenceStatusList"), ';')) {
        const std::vector<std::string> v = ServerText::Split(sItem, ',');
        if (v.size() != 2)
            continue;
        const int iEmployee = ServerText::Number(v[0]);
        Contact u;
        if (g.GetContactByEmployeeId(iEmployee, u)) {
            u.m_iStatus = ServerText::Number(v[1]);
            g.UpdateContact(u);
        } else {
            LOG_WRITE(kFunction, 0,
                      "PROUTER_PRESENCE_CONNECTED_PCLIENT, failed to find contact for iContactEmployeeId = %d",
                      iEmployee);
        }
    }
    Post(PresenceClient::GUI_CONTACT_LIST_CHANGED, 0, nullptr);
    LOG_WRITE(kFunction, 0, "PROUTER_PRESENCE_CONNECTED_PCLIENT, m_hPresenceSessionId = %d",
              int(ClientBase::m_hPresenceSessionId));
}

// A contact removal names two employees; only one that involves this user changes its list.
// Returns the employee removed, -1 when none.
int RemoveContact(const Values& m, ProtectedGlobal& g, int iMe) {
    const int iRemovee = m.Number("RemoveeEmployeeId"), iRemover = m.Number("RemoverEmployeeId");
    const int iOther = iRemovee == iMe ? iRemover : iRemover == iMe ? iRemovee : -1;
    Contact u;
    if ((iRemovee == iMe || iRemover == iMe) && g.GetContactByEmployeeId(iOther, u)) {
        g.RemoveContact(u.m_uContactId);
        Post(PresenceClient::GUI_CONTACT_LIST_CHANGED, 0, nullptr);
        LOG_WRITE(kFunction, 0, "PROUTER_REMOVE_PARTICIPANT_PCLIENT, iRemoveeEmployeeId = %d, iRemoverEmployeeId = %d",
                  iRemovee, iRemover);
        return iOther;
    }
    LOG_WRITE(kFunction, 0,
              "WARNING: PROUTER_REMOVE_PARTICIPANT_PCLIENT, invalid iRemoveeEmployeeId = %d, "
              "iRemoverEmployeeId = %d",
              iRemovee, iRemover);
    return -1;
}

// A contact's new status; a contact this user does not list yet is asked of the server.
void UpdateContactStatus(const Values& m, ProtectedGlobal& g) {
    const int iContact = m.Number("ContactEmployeeId"), iStatus = m.Number("PresenceStatus", 0);
    if (iContact == -1) {
        LOG_WRITE(kFunction, 0, "PROUTER_UPDATE_PRESENCE_STATUS_PCLIENT, invalid iContactEmployeeId = %d", iContact);
        return;
    }
    Contact u;
    if (g.GetContactByEmployeeId(iContact, u)) {
        u.m_iStatus = iStatus;
        g.UpdateContact(u);
        Post(PresenceClient::GUI_CONTACT_STATUS_CHANGED, intptr_t(int(u.m_uContactId)), reinterpret_cast<char*>(intptr_t(iStatus)));
    } else if (PresenceClient::GetContactFromServer(iContact, iStatus, u)) {
        Post(PresenceClient::GUI_CONTACT_STATUS_CHANGED, intptr_t(int(u.m_uContactId)), reinterpret_cast<char*>(intptr_t(iStatus)));
    } else {
        LOG_WRITE(kFunction, 0,
                  "PROUTER_UPDATE_PRESENCE_STATUS_PCLIENT, failed to find contact for iContactEmployeeId = %d, "
                  "iContactPresenceStatus = %d",
                  iContact, iStatus);
    }
    LOG_WRITE(kFunction, 0, "PROUTER_UPDATE_PRESENCE_STATUS_PCLIENT, iContactEmployeeId = %d, iContactPresenceStatus = %d",
              iContact, iStatus);
}

// A new chat session: its members from the router's list, named after the other side (or
// the host), numbered in this process's order.
ChatSession CreateChatSession(const Values& m, ProtectedGlobal& g, int iMe) {
    ChatSession uSession;
    uSession.m_hSessionId = static_cast<uint16_t>(m.Number("ChatSessionId"));
    const int iHost = m.Number("HostEmployeeId");
    uSession.m_iHostEmployeeId = iHost;
    const std::string sList = m.Text("PariticipantList");
    for (const std::string& sPart : ServerText::Split(sList, '\t')) {
        const std::vector<std::string> v = ServerText::Split(sPart, ',');
        if (v.size() < 2)
            continue;
        ChatSession::Member uMember;
        uMember.m_iEmployeeId = ServerText::Number(v[0]);
        uMember.m_sName = v[1];
        uMember.m_bIsHost = uMember.m_iEmployeeId == iHost;
        if (uSession.m_sSessionName.empty() && uMember.m_iEmployeeId != iMe)
            uSession.m_sSessionName = uMember.m_sName;
        uSession.m_vMembers.push_back(uMember);
    }
    Contact uHost;
    if (iHost == iMe) {
        uSession.m_cFlag = 1;
    } else {
        uSession.m_cFlag = 0;
        if (g.GetContactByEmployeeId(iHost, uHost))
            uSession.m_sSessionName = uHost.m_sName;
    }
    if (uSession.m_sSessionName.empty()) {
        uSession.m_sSessionName = ClientBase::m_sUserName.Get();
        LOG_WRITE(kFunction, 0, "Warning: PROUTER_CHAT_SESSION_CREATED_PALL, sSessionName should not be emty");
    }
    const int iCount = ++PresenceClient::m_iChatSessionCount;
    std::snprintf(uSession.m_sTitle, sizeof uSession.m_sTitle, "%s/%d", uSession.m_sSessionName.c_str(), iCount);
    g.AddChatSession(uSession);
    Post(PresenceClient::GUI_CHAT_SESSION_CREATED, 0, reinterpret_cast<char*>(intptr_t(uSession.m_hSessionId)));
    LOG_WRITE(kFunction, 0, "PROUTER_CHAT_SESSION_CREATED_PALL, hChatSessionId = %d, sPariticipantList = %s",
              int(uSession.m_hSessionId), Shown(sList));
    return uSession;
}

// A contact started a meeting: the front end offers it when the host is a contact.
void AnnounceContactMeeting(const Values& m, ProtectedGlobal& g) {
    const std::string sSession = m.Text("ChatSessionId", "-1"), sMeeting = m.Text("MeetingId", "-1");
    const int iHost = m.Number("HostEmployeeId");
    Contact u;
    if (g.GetContactByEmployeeId(iHost, u)) {
        PostText(PresenceClient::GUI_CONTACT_STARTED_MEETING, ServerText::Element("ChatSessionId", sSession) +
                                                  ServerText::Element("MeetingId", sMeeting) +
                                                  ServerText::Element("HostName", u.m_sName));
        LOG_WRITE(kFunction, 0, "PHOST_START_MEETING_PALL, sChatSessionId = %s, iHostEmployeeId = %d, sMeetingId = %s",
                  sSession.c_str(), iHost, sMeeting.c_str());
    } else {
        LOG_WRITE(kFunction, 0,
                  "PHOST_START_MEETING_PALL, failed to find the host contact, sChatSessionId = %s, "
                  "iHostEmployeeId = %d, sMeetingId = %s",
                  sSession.c_str(), iHost, sMeeting.c_str());
    }
}

// ---- Who may send a presence peer's command ------------------------------------------------
// The presence router relays other clients' invitations, acceptances, chats and notices; the
// meeting door lets them all through, since no meeting lists a presence peer. A peer names
// itself by the employee id its text gives, and it may speak only where that id belongs: an
// invitation, an acceptance or a meeting notice from a listed contact, a chat line or a leave
// from a member of the chat, the end of a chat from the host of a chat this user takes part
// in. Where the router has confirmed which presence connection speaks for an employee
// (PresencePeerIds), a packet naming that employee must also come from that connection, and a
// connection that speaks for one employee names no other. Anything else is refused before it
// reaches the front end.

bool IsContact(ProtectedGlobal& g, int iEmployee, int iMe) {
    Contact u;
    return iEmployee != -1 && iEmployee != iMe && g.GetContactByEmployeeId(iEmployee, u);
}

bool IsMember(const ChatSession& uSession, int iEmployee) {
    return iEmployee != -1 && std::any_of(uSession.m_vMembers.begin(), uSession.m_vMembers.end(),
                                          [iEmployee](const ChatSession::Member& u) { return u.m_iEmployeeId == iEmployee; });
}

// The name shown for an employee a peer's text names, once the sender was judged to be that
// employee: the name of the contact's record, else the one the router gave the chat's member
// (its 291), and only when neither is known the text's own, so that a name written beside a
// checked id cannot pass for another's.
std::string ShownName(ProtectedGlobal& g, int iEmployee, int iSession, const std::string& sWritten) {
    Contact uContact;
    if (iEmployee != -1 && g.GetContactByEmployeeId(iEmployee, uContact) && !uContact.m_sName.empty())
        return uContact.m_sName;
    ChatSession uSession;
    if (iSession >= 0 && iSession <= 0xFFFF && g.GetChatSession(uint16_t(iSession), uSession))
        for (const ChatSession::Member& u : uSession.m_vMembers)
            if (u.m_iEmployeeId == iEmployee && !u.m_sName.empty())
                return u.m_sName;
    return sWritten;
}

bool IsSessionMember(ProtectedGlobal& g, int iSession, int iEmployee) {
    ChatSession u;
    return iSession >= 0 && iSession <= 0xFFFF && g.GetChatSession(uint16_t(iSession), u) && IsMember(u, iEmployee);
}

void LogRefusal(const MeetingPacket& o, const char* sName, const char* sKey, int iNamed, const char* sSenders) {
    LOG_WRITE(kFunction, 2, "command %d (%s) from m_hFromUserId = %d naming %s = %d, but only %s sends it: dropped",
              o.m_iCommand, sName, int(o.m_hFromUserId), sKey, iNamed, sSenders);
}

// True (logged) when the packet's sender may not speak as the employee its text names.
bool StampRefused(const MeetingPacket& o, const PresencePeerIds& uIds, const char* sName, const char* sKey, int iNamed) {
    const char* sWhy = uIds.RefusalFor(o.m_hFromUserId, iNamed);
    if (!sWhy)
        return false;
    LOG_WRITE(kFunction, 2, "command %d (%s) from m_hFromUserId = %d naming %s = %d, but %s: dropped", o.m_iCommand,
              sName, int(o.m_hFromUserId), sKey, iNamed, sWhy);
    return true;
}

// A chat line: in a chat session (a contact type other than 0, the chat contact id is the
// session's id) only from one of its members; between two users (contact type 0) from a listed
// contact, or from a member of the session the chat contact id names.
bool ChatLineRefused(const MeetingPacket& o, const Values& m, ProtectedGlobal& g, const PresencePeerIds& uIds, int iMe) {
    const int iFrom = m.Number("FromEmployeeId"), iChat = m.Number("ChatContactId");
    if (!IsSessionMember(g, iChat, iFrom) && !(m.Number("ContactType", 0) == 0 && IsContact(g, iFrom, iMe))) {
        LogRefusal(o, "PPARTICIPANT_SEND_CHAT_PALL", "FromEmployeeId", iFrom, "a member of the chat or a listed contact");
        return true;
    }
    return StampRefused(o, uIds, "PPARTICIPANT_SEND_CHAT_PALL", "FromEmployeeId", iFrom);
}

bool LeaveRefused(const MeetingPacket& o, const Values& m, ProtectedGlobal& g, const PresencePeerIds& uIds) {
    const int iFrom = m.Number("FromEmployeeId");
    if (!IsSessionMember(g, m.Number("ChatSessionId"), iFrom)) {
        LogRefusal(o, "PPARTICIPANT_EXIT_CHAT_SESSION_PALL", "FromEmployeeId", iFrom, "a member of the chat session");
        return true;
    }
    return StampRefused(o, uIds, "PPARTICIPANT_EXIT_CHAT_SESSION_PALL", "FromEmployeeId", iFrom);
}

// The end of a chat names no session: it is taken while this user takes part in a session
// that another user hosts, from that host's connection where the router confirmed it. When the
// text names the sender or the session, they must be that host and that session.
bool EndOfChatRefused(const MeetingPacket& o, const Values& m, ProtectedGlobal& g, const PresencePeerIds& uIds, int iMe) {
    const int iNamed = m.Has("FromEmployeeId") ? m.Number("FromEmployeeId") : m.Number("HostEmployeeId");
    const bool bNamesSender = m.Has("FromEmployeeId") || m.Has("HostEmployeeId");
    const int iSession = m.Number("ChatSessionId");
    std::vector<ChatSession> vSessions;
    g.GetChatSessionList(vSessions);
    int iHostElsewhere = -1;  // a host the text fits, whose connection this one is not
    for (const ChatSession& u : vSessions) {
        if (u.m_iHostEmployeeId == -1 || u.m_iHostEmployeeId == iMe || !IsMember(u, iMe))
            continue;
        if (bNamesSender && iNamed != u.m_iHostEmployeeId)
            continue;
        if (m.Has("ChatSessionId") && iSession != int(u.m_hSessionId))
            continue;
        if (uIds.RefusalFor(o.m_hFromUserId, u.m_iHostEmployeeId)) {
            iHostElsewhere = u.m_iHostEmployeeId;
            continue;
        }
        return false;
    }
    if (iHostElsewhere != -1)
        return StampRefused(o, uIds, "PHOST_END_CHAT_PALL", "HostEmployeeId", iHostElsewhere);
    LogRefusal(o, "PHOST_END_CHAT_PALL", bNamesSender ? (m.Has("FromEmployeeId") ? "FromEmployeeId" : "HostEmployeeId")
                                                       : "ChatSessionId",
               bNamesSender ? iNamed : iSession, "the host of a chat this user takes part in");
    return true;
}

// An invitation or its acceptance: from a listed contact, who names itself.
bool ContactTextRefused(const MeetingPacket& o, const Values& m, ProtectedGlobal& g, const PresencePeerIds& uIds,
                        int iMe, const char* sName, const char* sKey) {
    const int iNamed = m.Number(sKey);
    if (!IsContact(g, iNamed, iMe)) {
        LogRefusal(o, sName, sKey, iNamed, "a listed contact");
        return true;
    }
    return StampRefused(o, uIds, sName, sKey, iNamed);
}

// The router opened a chat: when another user hosts it with this user, it confirms the
// invitation from that host that this user accepted; when this user hosts it, the acceptances
// of its members.
void ConfirmChatPeers(const ChatSession& uSession, PresencePeerIds& uIds, int iMe) {
    if (uSession.m_iHostEmployeeId == iMe) {
        for (const ChatSession::Member& u : uSession.m_vMembers)
            if (u.m_iEmployeeId != iMe)
                uIds.Confirm(PresencePeerIds::Claim::INVITEE, u.m_iEmployeeId);
    } else if (uSession.m_iHostEmployeeId != -1 && IsMember(uSession, iMe)) {
        uIds.Confirm(PresencePeerIds::Claim::INVITER, uSession.m_iHostEmployeeId);
    }
}

// Guards g_pProcessClient.
std::mutex g_uProcessClientLock;
std::unique_ptr<PresenceClient> g_pProcessClient;

}  // namespace

PresenceClient::PresenceClient() = default;

bool PresenceClient::StartProcessClient() {
    std::lock_guard<std::mutex> uGuard(g_uProcessClientLock);
    if (g_pProcessClient)
        return true;
    auto pClient = std::make_unique<PresenceClient>();
    if (!pClient->Start()) {
        LOG_WRITE("PresenceClient::StartProcessClient", 3, "the presence thread could not be started");
        return false;
    }
    g_pProcessClient = std::move(pClient);
    return true;
}

void PresenceClient::StopProcessClient() {
    std::unique_ptr<PresenceClient> pClient;
    {
        std::lock_guard<std::mutex> uGuard(g_uProcessClientLock);
        pClient = std::move(g_pProcessClient);
    }
    if (pClient)
        pClient->Stop();
}

bool PresenceClient::IsProcessClientRunning() {
    std::lock_guard<std::mutex> uGuard(g_uProcessClientLock);
    return g_pProcessClient && g_pProcessClient->IsStarted();
}

PresenceClient::~PresenceClient() { Stop(); }

bool PresenceClient::Start() {
    m_bStop = false;
    ClientState::g_oPresenceQueue = &m_oQueue;
    m_bTimeCritical = false;
    if (!StartThreadAndWait()) {
        ClientState::g_oPresenceQueue = nullptr;
        return false;
    }
    return true;
}

void PresenceClient::Stop() {
    MeetingPacketQueue* pMine = &m_oQueue;
    ClientState::g_oPresenceQueue.compare_exchange_strong(pMine, nullptr);
    if (IsStarted()) {
        m_bStop = true;
        m_oQueue.Signal();
        Join();
    }
    m_oQueue.Clear();
}

void PresenceClient::PresenceClientMain() {
    LOG_WRITE("PresenceClient::PresenceClientMain", 0, "Enter");
    while (!m_bStop) {
        if (!m_oQueue.HasItems())
            m_oQueue.Wait(Event::INFINITE_WAIT);
        if (m_bStop)
            break;
        auto pList = m_oQueue.TakeAll();
        if (!pList)
            continue;
        for (const OwnedMeetingPacket& oPacket : *pList) {
            if (!m_bStop)
                ProcessPresencePacket(oPacket.get());
        }
    }
    m_bStop = false;
    LOG_WRITE("PresenceClient::PresenceClientMain", 0, "Exit");
}

bool PresenceClient::FillContact(const std::string& sLine, Contact& u) {
    const std::vector<std::string> v = ServerText::Split(sLine, '\r');
    if (v.size() != CONTACT_LINE_FIELDS)
        return false;
    u.m_iNumberF = ServerText::Number(v[0]);
    u.m_sTextE = v[1].substr(0, 127);
    u.m_iNumberG = ServerText::Number(v[2]);
    // Field 3 is read, then overwritten by field 4.
    u.m_iNumberH = ServerText::Number(v[3]);
    u.m_iNumberH = ServerText::Number(v[4]);
    u.m_iNumberJ = ServerText::Number(v[5]);
    u.m_uContactId = static_cast<uint32_t>(ServerText::Number(v[6]));
    u.m_iEmployeeId = ServerText::Number(v[8]);
    u.m_sTextA = v[9].substr(0, 511);
    u.m_sName = v[10].substr(0, 511);
    u.m_sEmail = v[11].substr(0, 511);
    u.m_iNumberB = ServerText::Number(v[12]);
    u.m_iNumberC = ServerText::Number(v[13]);
    u.m_iNumberD = ServerText::Number(v[14]);
    return true;
}

bool PresenceClient::GetContactFromServer(int iEmployeeId, int iPresenceStatus, Contact& uContact) {
    const char* kGet = "PresenceClient::GetContactFromServer";
    const std::string sPath = std::string(CONTACT_LIST_PATH) + "?contact_employee_id=" + std::to_string(iEmployeeId) +
                              "&client=" + std::to_string(ClientBase::m_iClientType);
    WebServerResult uResult;
    if (!AccountServerAccess::RequestPage(sPath, uResult)) {
        LOG_WRITE(kGet, 2, "GetContactFromServer page resturns invalid page\n\n%s",
                  TraceText() ? SecretMask::MaskText(uResult.m_sPage).c_str() : "");
        return false;
    }
    int iOffset = 0, iLength = 0;
    if (!XMLUtility::FindElement(uResult.m_sPage.c_str(), "__ContactList__", iOffset, iLength)) {
        LOG_WRITE(kGet, 2, "GetContactFromServer page resturns invalid page, containing no <__ContactList__>\n\n%s",
                  TraceText() ? SecretMask::MaskText(uResult.m_sPage).c_str() : "");
        return false;
    }
    std::string sList = uResult.m_sPage.substr(size_t(iOffset), size_t(iLength));
    // One contact was asked for: the first line is it.
    sList = sList.substr(0, sList.find('\n'));
    Contact u = uContact;
    if (!FillContact(sList, u)) {
        LOG_WRITE(kGet, 2, "Invalid aContactField.size() = %d", int(ServerText::Split(sList, '\r').size()));
        return false;
    }
    u.m_iStatus = iPresenceStatus;
    uContact = u;
    if (ProtectedGlobal* g = Global())
        g->UpdateContact(uContact);
    return true;
}

void PresenceClient::ProcessPresencePacket(MeetingPacket* oPacket) {
    if (!oPacket)
        return;
    ProtectedGlobal* g = Global();
    if (!g)
        return;
    const Values m(*oPacket);
    const int iMe = ClientBase::m_iEmployeeId;
    switch (oPacket->m_iCommand) {
    case PROUTER_PRESENCE_CONNECTED_PCLIENT:
        // A new presence connection: the peers' ids on the old one say nothing any more.
        m_oPeerIds.Clear();
        m_hPresenceUserId = oPacket->m_hToUserId;
        ApplyPresenceList(m, *g);
        break;
    case PROUTER_REMOVE_PARTICIPANT_PCLIENT:
        if (const int iRemoved = RemoveContact(m, *g, iMe); iRemoved != -1)
            m_oPeerIds.Forget(iRemoved);
        break;
    case PROUTER_UPDATE_PRESENCE_STATUS_PCLIENT:
        // The contact may speak from another connection now (gone, or back on a new one).
        m_oPeerIds.Forget(m.Number("ContactEmployeeId"));
        UpdateContactStatus(m, *g);
        break;
    case PCLIENT_INVITE_PCLIENT: {
        if (ContactTextRefused(*oPacket, m, *g, m_oPeerIds, iMe, "PCLIENT_INVITE_PCLIENT", "InviterEmployeeId"))
            break;
        const int iInviter = m.Number("InviterEmployeeId");
        m_oPeerIds.NoteClaim(PresencePeerIds::Claim::INVITER, iInviter, oPacket->m_hFromUserId);
        const std::string sName = m.Text("InviterName");
        PostText(GUI_INVITATION, ServerText::Element("InviterEmployeeId", iInviter) +
                                     ServerText::Element("InviteeEmployeeId", -1) +
                                     ServerText::Element("InvitationMessage", m.Text("InvitationMessage")));
        LOG_WRITE(kFunction, 0, "PCLIENT_INVITE_PCLIENT, iInviterEmployeeId = %d, iInviteeEmployeeId = %d, sInviterEmployeeName = %s",
                  iInviter, -1, Shown(sName));
        break;
    }
    case PCLIENT_ACCEPT_INVITATION_PCLIENT: {
        if (ContactTextRefused(*oPacket, m, *g, m_oPeerIds, iMe, "PCLIENT_ACCEPT_INVITATION_PCLIENT", "InviteeEmployeeId"))
            break;
        const int iInvitee = m.Number("InviteeEmployeeId");
        m_oPeerIds.NoteClaim(PresencePeerIds::Claim::INVITEE, iInvitee, oPacket->m_hFromUserId);
        const std::string sName = ShownName(*g, iInvitee, -1, m.Text("InviteeName"));
        PostText(GUI_INVITATION_ACCEPTED,
                 ServerText::Element("InviteeName", sName) + ServerText::Element("InviteeEmployeeId", iInvitee));
        LOG_WRITE(kFunction, 0, "PCLIENT_ACCEPT_INVITATION_PCLIENT, iInviteeEmployeeId = %d, sInviteeName = %s",
                  iInvitee, Shown(sName));
        break;
    }
    case PROUTER_CHAT_SESSION_CREATED_PALL:
        ConfirmChatPeers(CreateChatSession(m, *g, iMe), m_oPeerIds, iMe);
        break;
    case PPARTICIPANT_SEND_CHAT_PALL: {
        if (ChatLineRefused(*oPacket, m, *g, m_oPeerIds, iMe))
            break;
        const int iChatContact = m.Number("ChatContactId"), iFrom = m.Number("FromEmployeeId");
        const std::string sMessage = m.Text("ChatMessage");
        PostText(GUI_CHAT_MESSAGE, ServerText::Element("ChatContactId", iChatContact) +
                                       ServerText::Element("ContactType", m.Number("ContactType", 0)) +
                                       ServerText::Element("FromEmployeeId", iFrom) +
                                       ServerText::Element("ChatMessage", sMessage) +
                                       ServerText::Element("SenderName",
                                                           ShownName(*g, iFrom, iChatContact, m.Text("SenderName"))));
        LOG_WRITE(kFunction, 0, "PPARTICIPANT_SEND_CHAT_PALL, iChatContactId = %d, sMessage = %s", iChatContact,
                  Shown(sMessage));
        break;
    }
    case PPARTICIPANT_EXIT_CHAT_SESSION_PALL: {
        if (LeaveRefused(*oPacket, m, *g, m_oPeerIds))
            break;
        const int iSession = m.Number("ChatSessionId"), iFrom = m.Number("FromEmployeeId");
        PostText(GUI_CHAT_MEMBER_EXIT,
                 ServerText::Element("ChatSessionId", iSession) + ServerText::Element("FromEmployeeId", iFrom));
        LOG_WRITE(kFunction, 0, "PPARTICIPANT_EXIT_CHAT_SESSION_PALL, iChatSessionId = %d, iFromEmployeeId = %d",
                  iSession, iFrom);
        break;
    }
    case PHOST_END_CHAT_PALL:
        if (EndOfChatRefused(*oPacket, m, *g, m_oPeerIds, iMe))
            break;
        Post(GUI_CHAT_ENDED, 0, nullptr);
        LOG_WRITE(kFunction, 0, "PHOST_END_CHAT_PALL");
        break;
    case PHOST_START_MEETING_PALL:
        // Posted only for a listed contact as host (AnnounceContactMeeting), from that contact's
        // connection where the router confirmed it.
        if (StampRefused(*oPacket, m_oPeerIds, "PHOST_START_MEETING_PALL", "HostEmployeeId", m.Number("HostEmployeeId")))
            break;
        AnnounceContactMeeting(m, *g);
        break;
    default:
        // 301 and every other command: nothing.
        break;
    }
}
