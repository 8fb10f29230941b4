#include "client/runtime/MeetingDoor.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "support/MeetingCommands.h"
#include "support/MeetingUserIds.h"
#include "support/MyLog.h"
#include "support/Participant.h"

using namespace MeetingCommand;

namespace {

// The router's own packets carry this sender id; what it relays carries the sender's.
constexpr int kRouterSenderId = 0;

// A key's value in the packet's extra text ("key=value\r..."), read from a bounded copy: the
// text comes from the peer and may lack its NUL. The last value of a key wins, as in the
// handlers' own reading.
std::optional<std::string> ExtraValue(const MeetingPacket& oPacket, std::string_view sKey) {
    if (!oPacket.m_sExtraCommand || oPacket.m_hExtraCommandLength == 0)
        return std::nullopt;
    const std::string_view sText(oPacket.m_sExtraCommand,
                                 strnlen(oPacket.m_sExtraCommand, oPacket.m_hExtraCommandLength));
    std::optional<std::string> sValue;
    size_t iAt = 0;
    while (iAt <= sText.size()) {
        size_t iEnd = sText.find('\r', iAt);
        if (iEnd == std::string_view::npos)
            iEnd = sText.size();
        const std::string_view sLine = sText.substr(iAt, iEnd - iAt);
        const size_t iEqual = sLine.find('=');
        if (iEqual != std::string_view::npos && sLine.substr(0, iEqual) == sKey)
            sValue = std::string(sLine.substr(iEqual + 1));
        iAt = iEnd + 1;
    }
    return sValue;
}

// A decimal id in the text; -1 when the key is missing or holds no id.
int ExtraId(const MeetingPacket& oPacket, std::string_view sKey) {
    const std::optional<std::string> s = ExtraValue(oPacket, sKey);
    if (!s || s->empty() || s->size() > 6 || s->find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::atoi(s->c_str());
}

bool IsHostReconnection(int iRequest) {
    return iRequest == HOST_RECONNECTED_AS_PRESENTER_ROUTER || iRequest == HOST_RECONNECTED_AS_VIEWER_ROUTER;
}

}  // namespace

// Every packet is judged by who sent it before any handler or key step sees it:
// - A number only this client's own threads queue is refused whoever sent it: its handler acts
//   for the local user (grants control, pauses or stops sharing, joins a meeting) and trusts
//   whoever queued it; from the wire, that would be anybody in the meeting.
// - A received command comes only from the senders its row of the sender list names (the
//   router as 0, the host, the presenter, any participant; MeetingCommandTable::SendersOf).
//   The router sets the sender id of what it passes on, so an id is who sent the packet; an
//   id that no listed participant holds is nobody's, never the router's. Before a joining
//   attendee has its list, only the router and this user are known.
// - An answer to this client's start, join or reconnection request is the router's alone and
//   answers one request: taken when no such request waits, it would carry the client into or
//   out of a meeting in the middle of another (a refused creation ends the client). The old
//   presenter's 11 answers this client's 10 alone: unasked, it would start sharing this
//   user's screen without the user's word.
bool MeetingDoor::Admits(const MeetingPacket& oPacket) {
    const int iCommand = oPacket.m_iCommand;
    if (MeetingCommandTable::IsInternalOnly(iCommand)) {
        LOG_WRITE("ClientController::ProcessInboundMeetingPacket", 2,
                  "command %d (%s) from m_hFromUserId = %d arrived from the network, but only this client queues it: "
                  "dropped",
                  iCommand, MeetingCommandTable::Name(iCommand), int(oPacket.m_hFromUserId));
        return false;
    }
    if (IsAwaitedAdmission(oPacket))
        return true;
    const MeetingCommandTable::Senders cSenders = MeetingCommandTable::SendersOf(iCommand);
    MeetingCommandTable::SenderFacts uFacts = FactsAbout(oPacket.m_hFromUserId);
    if (iCommand == ROUTER_PRESENTER_READY_PARTICIPANT || iCommand == ROUTER_PRESENTER_READY_ALL)
        uFacts.bPresenter = MayAnnouncePresenter(oPacket);
    if (cSenders != 0 && !MeetingCommandTable::MaySend(iCommand, uFacts)) {
        LOG_WRITE("ClientController::ProcessInboundMeetingPacket", 2,
                  "command %d (%s) from m_hFromUserId = %d, but only %s sends it: dropped", iCommand,
                  MeetingCommandTable::Name(iCommand), int(oPacket.m_hFromUserId),
                  MeetingCommandTable::SendersText(cSenders).c_str());
        return false;
    }
    if (RefusedUnasked(oPacket))
        return false;
    NoteTaken(oPacket);
    return true;
}

bool MeetingDoor::RefusedUnasked(const MeetingPacket& oPacket) {
    const int iCommand = oPacket.m_iCommand;
    if (iCommand == PARTICIPANT_CURRENT_PRESENTER_EXITED_PARTICIPANT) {
        auto it = std::find(m_vAwaitedPresenterExits.begin(), m_vAwaitedPresenterExits.end(), int(oPacket.m_hFromUserId));
        if (it != m_vAwaitedPresenterExits.end()) {
            m_vAwaitedPresenterExits.erase(it);
            return false;
        }
    } else if (MeetingCommandTable::IsAnswer(iCommand)) {
        auto it = std::find_if(m_vAwaitedRequests.begin(), m_vAwaitedRequests.end(),
                               [iCommand](int iRequest) { return MeetingCommandTable::Answers(iCommand, iRequest); });
        if (it != m_vAwaitedRequests.end()) {
            // A join the router accepted waits for the host's admission next.
            m_bAwaitingAdmission = iCommand == ROUTER_JOIN_MEETING_ATTENDEE && *it == ATTENDEE_JOIN_MEETING_ROUTER;
            m_vAwaitedRequests.erase(it);
            return false;
        }
    } else {
        return false;
    }
    LOG_WRITE("ClientController::ProcessInboundMeetingPacket", 2,
              "command %d (%s) from m_hFromUserId = %d answers no request this client waits for: dropped", iCommand,
              MeetingCommandTable::Name(iCommand), int(oPacket.m_hFromUserId));
    return true;
}

// A reconnection is mostly answered with the reconnection notice about this user (27 for the
// host, 28 for an attendee) or with a not-ready notice (45, 46, after which the helper thread
// asks again with a wait of its own). Once that came, a later 31 or 32 answers nothing.
void MeetingDoor::NoteTaken(const MeetingPacket& oPacket) {
    switch (oPacket.m_iCommand) {
    case ROUTER_HOST_RECONNECTED_ALL:
        std::erase_if(m_vAwaitedRequests, IsHostReconnection);
        break;
    case ROUTER_ATTENDEE_RECONNECTED_ALL: {
        const std::optional<std::string> sUid = ExtraValue(oPacket, "UserUid");
        const std::string sMine = m_oMeeting.MyUserUid();
        if (sUid && !sMine.empty() && *sUid == sMine)
            std::erase_if(m_vAwaitedRequests, [](int iRequest) {
                return MeetingCommandTable::IsReconnection(iRequest) && !IsHostReconnection(iRequest);
            });
        break;
    }
    case ROUTER_NOT_READY_CLEANUP_OLD_USER_RECORD_PARTICIPANT:
    case ROUTER_NOT_READY_MEETING_NOTEXIST_PARTICIPANT: ForgetReconnections(); break;
    case PARTICIPANT_CHANGE_PRESENTER_ALL: {
        // The new presenter names itself; without a name, its sender is meant.
        const int iNamed = ExtraId(oPacket, "UserId");
        m_iAnnouncedPresenter = iNamed > 0 ? iNamed : int(oPacket.m_hFromUserId);
        break;
    }
    case ROUTER_PRESENTER_READY_PARTICIPANT:
    case ROUTER_PRESENTER_READY_ALL: m_iAnnouncedPresenter = 0; break;
    default: break;
    }
}

// A router may stamp its presenter notices with the presenter's id rather than its own: from
// a participant, 35 and 41 are taken when the sender is the presenter (the one the list names,
// or after a hand-over the one the last 10 named) and the text names the sender itself. Any
// other participant announcing a presenter is refused.
bool MeetingDoor::MayAnnouncePresenter(const MeetingPacket& oPacket) const {
    const int iSender = oPacket.m_hFromUserId;
    if (iSender == kRouterSenderId || iSender > MAX_USER_ID)
        return false;
    const int iPresenter = m_iAnnouncedPresenter != 0 ? m_iAnnouncedPresenter : m_oMeeting.ListedPresenter();
    return iPresenter != 0 && iSender == iPresenter && ExtraId(oPacket, "UserId") == iSender;
}

// The host admits a newcomer with 4 (or turns it away with 5) before the router sends the
// newcomer its list, so the newcomer does not know the host yet: while its join waits for
// admission, a 4 naming this user (its UserId) or a 5 addressed to it is taken from a
// participant's id when no listed participant is host, and from the listed host otherwise.
// A 4 or 5 about anybody else leaves the window open and is judged as ever (the listed host's
// alone).
bool MeetingDoor::IsAwaitedAdmission(const MeetingPacket& oPacket) {
    const int iCommand = oPacket.m_iCommand;
    if (!m_bAwaitingAdmission || (iCommand != HOST_NEW_ATTENDEE_ALL && iCommand != HOST_REJECT_ATTENDEE))
        return false;
    const int iMe = m_oMeeting.MyUserId();
    const int iAbout = iCommand == HOST_NEW_ATTENDEE_ALL ? ExtraId(oPacket, "UserId") : int(oPacket.m_hToUserId);
    if (iMe <= kRouterSenderId || iAbout != iMe)
        return false;
    const int iSender = oPacket.m_hFromUserId;
    if (iSender == kRouterSenderId || iSender > MAX_USER_ID || iSender == iMe)
        return false;
    if (m_oMeeting.HostListed() && !FactsAbout(iSender).bHost)
        return false;
    m_bAwaitingAdmission = false;
    return true;
}

MeetingCommandTable::SenderFacts MeetingDoor::FactsAbout(int iSender) const {
    MeetingCommandTable::SenderFacts u;
    u.bRouter = iSender == kRouterSenderId;
    u.bRouterVirtual = iSender == ROUTER_USER_ID || iSender == RELAY_POOR_CONNECTION_ID;
    u.bInnerViewer = iSender == RECORDER_VIEWER_USER_ID || iSender == STREAMING_VIEWER_USER_ID;
    u.bAboveParticipants = iSender > MAX_USER_ID;
    if (iSender == kRouterSenderId || iSender > MAX_USER_ID)
        return u;
    const bool bMe = iSender == m_oMeeting.MyUserId();
    int iListedType = 0;
    const bool bListed = !bMe && m_oMeeting.ListedUserType(iSender, iListedType);
    u.bParticipant = bMe || bListed;
    u.bSelf = bMe;
    const int iType = bMe ? m_oMeeting.MyUserType() : bListed ? iListedType : 0;
    u.bHost = (iType & USER_TYPE_HOST) != 0;
    u.bController = (iType & USER_TYPE_CONTROLLER) != 0;
    u.bPanelist = (iType & USER_TYPE_PANELIST) != 0;
    u.bServedViewer = m_oMeeting.ServesViewer(iSender);
    // The presenter this client views is known before every list shows it.
    const int iViewed = m_oMeeting.ViewedPresenter();
    u.bPresenter = (iType & USER_TYPE_PRESENTER) != 0 || (iViewed != kRouterSenderId && iSender == iViewed);
    return u;
}

void MeetingDoor::AwaitAnswerTo(int iRequest) {
    if (std::find(m_vAwaitedRequests.begin(), m_vAwaitedRequests.end(), iRequest) == m_vAwaitedRequests.end())
        m_vAwaitedRequests.push_back(iRequest);
}

void MeetingDoor::AwaitPresenterExit(int iPresenter) {
    if (iPresenter <= kRouterSenderId || iPresenter > MAX_USER_ID) {
        iPresenter = m_iAnnouncedPresenter != 0 ? m_iAnnouncedPresenter : m_oMeeting.ListedPresenter();
        if (iPresenter == 0)
            iPresenter = m_oMeeting.ViewedPresenter();
    }
    // Nobody presents: no client stops sharing, so no 11 answers this 10.
    if (iPresenter <= kRouterSenderId || iPresenter > MAX_USER_ID || iPresenter == m_oMeeting.MyUserId())
        return;
    if (!AwaitsPresenterExitOf(iPresenter))
        m_vAwaitedPresenterExits.push_back(iPresenter);
}

void MeetingDoor::ForgetReconnections() {
    std::erase_if(m_vAwaitedRequests, [](int iRequest) { return MeetingCommandTable::IsReconnection(iRequest); });
}

void MeetingDoor::ForgetConnection() {
    ForgetReconnections();
    m_vAwaitedPresenterExits.clear();
}

bool MeetingDoor::AwaitsAnswerTo(int iRequest) const {
    return std::find(m_vAwaitedRequests.begin(), m_vAwaitedRequests.end(), iRequest) != m_vAwaitedRequests.end();
}

bool MeetingDoor::AwaitsPresenterExitOf(int iPresenter) const {
    return std::find(m_vAwaitedPresenterExits.begin(), m_vAwaitedPresenterExits.end(), iPresenter) !=
           m_vAwaitedPresenterExits.end();
}
