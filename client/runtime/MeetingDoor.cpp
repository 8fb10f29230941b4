#include "client/runtime/MeetingDoor.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "client/ClientTiming.h"
#include "client/PacketText.h"
#include "support/MeetingCommands.h"
#include "support/MeetingUserIds.h"
#include "support/MyLog.h"
#include "support/Participant.h"

using namespace MeetingCommand;

namespace {

// The router's own packets carry this sender id; what it relays carries the sender's.
constexpr int kRouterSenderId = 0;

constexpr const char* kLogOwner = "ClientController::ProcessInboundMeetingPacket";

// A key's value in the packet's extra text, read as every handler will read it (PacketText).
// A value that the text's missing NUL may have cut short has none here: "UserId=12" would
// reach the handler as "UserId=1", so no check may pass on it.
std::optional<std::string> ExtraValue(const MeetingPacket& oPacket, std::string_view sKey) {
    const std::optional<PacketText::Value> uValue = PacketText(oPacket).Find(sKey);
    if (!uValue)
        return std::nullopt;
    if (uValue->bCut) {
        LOG_WRITE(kLogOwner, 2,
                  "command %d (%s) from m_hFromUserId = %d: its text lacks its end, so its %.*s may be cut short: not "
                  "taken",
                  oPacket.m_iCommand, MeetingCommandTable::Name(oPacket.m_iCommand), int(oPacket.m_hFromUserId),
                  int(sKey.size()), sKey.data());
        return std::nullopt;
    }
    return std::string(uValue->sText);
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

int64_t MeetingDoor::SteadyNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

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
        LOG_WRITE(kLogOwner, 2,
                  "command %d (%s) from m_hFromUserId = %d arrived from the network, but only this client queues it: "
                  "dropped",
                  iCommand, MeetingCommandTable::Name(iCommand), int(oPacket.m_hFromUserId));
        return false;
    }
    ReadTakenList();
    switch (JudgeAdmission(oPacket)) {
    case Admission::TAKEN: return true;
    case Admission::REFUSED: return false;
    case Admission::OUTSIDE: break;
    }
    const MeetingCommandTable::Senders cSenders = MeetingCommandTable::SendersOf(iCommand);
    MeetingCommandTable::SenderFacts uFacts = FactsAbout(oPacket.m_hFromUserId);
    if (iCommand == ROUTER_PRESENTER_READY_PARTICIPANT || iCommand == ROUTER_PRESENTER_READY_ALL)
        uFacts.bPresenter = MayAnnouncePresenter(oPacket);
    if (cSenders != 0 && !MeetingCommandTable::MaySend(iCommand, uFacts)) {
        LOG_WRITE(kLogOwner, 2,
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
            NoteAnswered(iCommand, *it);
            m_vAwaitedRequests.erase(it);
            return false;
        }
    } else {
        return false;
    }
    LOG_WRITE(kLogOwner, 2,
              "command %d (%s) from m_hFromUserId = %d answers no request this client waits for: dropped", iCommand,
              MeetingCommandTable::Name(iCommand), int(oPacket.m_hFromUserId));
    return true;
}

// A join the router accepted waits for the host's admission next; a 5 held for an earlier join
// is no word on this one. A newcomer whose connection came back while it waited is answered
// as a join too (31), and keeps waiting: the host's word is about this user under the id and
// uid that answer gives it, and the host learns of the newcomer again. Any other answer takes
// the client into a meeting that needs no admission, or out of one.
void MeetingDoor::NoteAnswered(int iAnswer, int iRequest) {
    if (iAnswer == ROUTER_JOIN_MEETING_ATTENDEE && iRequest == ATTENDEE_JOIN_MEETING_ROUTER) {
        CloseAdmission();
        m_bAwaitingAdmission = true;
        DropHeldRejection("the router accepted a new join");
        return;
    }
    if (iAnswer == ROUTER_JOIN_MEETING_ATTENDEE && MeetingCommandTable::IsReconnection(iRequest) && InAdmissionWindow()) {
        if (m_bAwaitingAdmission)
            LOG_WRITE(kLogOwner, 0,
                      "command %d (%s) answers this newcomer's reconnection: it still waits for the host's word about it",
                      iAnswer, MeetingCommandTable::Name(iAnswer));
        return;
    }
    CloseAdmission();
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
    case PARTICIPANT_CHANGE_PRESENTER_ALL:
        // A participant takes the presenter role for itself: its sender is the new presenter,
        // whatever id the text names.
        m_iAnnouncedPresenter = oPacket.m_hFromUserId;
        break;
    case ROUTER_PRESENTER_READY_PARTICIPANT:
    case ROUTER_PRESENTER_READY_ALL: m_iAnnouncedPresenter = 0; break;
    case PARTICIPANT_PARTICIPANT_LIST_UPDATE_PARTICIPANT: m_bListTaken = true; break;
    default: break;
    }
}

// The router's list is read by its handler after the door took it, and before the door judges
// the next packet: the list then shows whom the router counts as presenter. A presenter other
// than this user in it ends what the last 10 said (a 10 that the router has not followed, or
// one the list has overtaken, names nobody the meeting shows presenting).
void MeetingDoor::ReadTakenList() {
    if (!m_bListTaken)
        return;
    m_bListTaken = false;
    const int iListed = m_oMeeting.ListedPresenter();
    if (m_iAnnouncedPresenter == 0 || iListed == 0)
        return;
    if (iListed != m_iAnnouncedPresenter)
        LOG_WRITE(kLogOwner, 0, "the router's list names participant %d presenter: the 10 of participant %d no longer counts",
                  iListed, m_iAnnouncedPresenter);
    m_iAnnouncedPresenter = 0;
}

// A router may stamp its presenter notices with the presenter's id rather than its own: from
// a participant, 35 and 41 are taken when the sender is the presenter (the one the last 10
// named, or else the one the list names) and the text names the sender by its own id and its
// own uid, as the list holds it. The handler marks as presenter the record of the text's uid,
// so an id without its uid would let the sender name another. A sender the list does not
// hold yet has no uid to compare with and is refused: the router's own stamp needs none. Any
// other participant announcing a presenter is refused.
bool MeetingDoor::MayAnnouncePresenter(const MeetingPacket& oPacket) const {
    const int iSender = oPacket.m_hFromUserId;
    if (iSender == kRouterSenderId || iSender > MAX_USER_ID)
        return false;
    const int iPresenter = m_iAnnouncedPresenter != 0 ? m_iAnnouncedPresenter : m_oMeeting.ListedPresenter();
    if (iPresenter == 0 || iSender != iPresenter)
        return false;
    std::string sSenderUid;
    const bool bListed = m_oMeeting.ListedUserUid(iSender, sSenderUid) && !sSenderUid.empty();
    const std::optional<std::string> sNamedUid = ExtraValue(oPacket, "UserUid");
    if (ExtraId(oPacket, "UserId") == iSender && bListed && sNamedUid && *sNamedUid == sSenderUid)
        return true;
    LOG_WRITE(kLogOwner, 2,
              "command %d (%s) from the presenter m_hFromUserId = %d %s: dropped", oPacket.m_iCommand,
              MeetingCommandTable::Name(oPacket.m_iCommand), iSender,
              !bListed ? "whose uid this client's list does not hold yet"
                       : "names another participant than its sender (UserId and UserUid must be the sender's own)");
    return false;
}

// The host admits a newcomer with 4 (or turns it away with 5) before the router sends the
// newcomer its list, so the newcomer does not know the host yet; while its join waits for
// admission, the word about this user (a 4 whose UserId is this user's, a 5 addressed to it)
// may come from a participant id the newcomer cannot judge:
// - A 4 carries this user's uid, which only the router, the host (from the router's 30) and
//   this user (from the router's 31) know before the admission: it is taken only under this
//   user's own uid, and admits. But a reconnection's 28 tells every participant the uid, so a
//   4 from a sender that no list names as host proves less: the window stays open, and once
//   the router's list names a host other than that sender, the host's own 4 or 5 about this
//   user is still taken and wins. Meanwhile a second 4 is refused (this user is in already).
// - A 5 carries nothing to check. When no host is listed it is held (ClientTiming::
//   m_iRejectionHoldMs): the host answers a 30 at once with a 4 or a 5, never both, so a 4
//   that passes the check above meanwhile drops it, and it is taken only when none came.
//   Held after such a 4, only the router's list decides it (TakeDueRejection).
// - With a host listed (a reconnection answered as a join, or the list that follows an
//   admission), the word is the listed host's alone, and its 5 is taken at once.
// A 4 or 5 about anybody else leaves the window open and is judged as ever (the listed host's
// alone).
MeetingDoor::Admission MeetingDoor::JudgeAdmission(const MeetingPacket& oPacket) {
    const int iCommand = oPacket.m_iCommand;
    SettleUnprovenAdmission();
    if (!InAdmissionWindow() || (iCommand != HOST_NEW_ATTENDEE_ALL && iCommand != HOST_REJECT_ATTENDEE))
        return Admission::OUTSIDE;
    const bool bAdmits = iCommand == HOST_NEW_ATTENDEE_ALL;
    const int iMe = m_oMeeting.MyUserId();
    const int iAbout = bAdmits ? ExtraId(oPacket, "UserId") : int(oPacket.m_hToUserId);
    if (iMe <= kRouterSenderId || iAbout != iMe)
        return Admission::OUTSIDE;
    const int iSender = oPacket.m_hFromUserId;
    if (iSender == kRouterSenderId || iSender > MAX_USER_ID || iSender == iMe)
        return Admission::OUTSIDE;
    const bool bHostListed = m_oMeeting.HostListed();
    if (bHostListed && !FactsAbout(iSender).bHost)
        return Admission::OUTSIDE;
    if (bAdmits) {
        const std::string sMine = m_oMeeting.MyUserUid();
        const std::optional<std::string> sNamed = ExtraValue(oPacket, "UserUid");
        if (sMine.empty() || !sNamed || *sNamed != sMine) {
            LOG_WRITE(kLogOwner, 2,
                      "command %d (%s) from m_hFromUserId = %d names this user (UserId = %d) without this user's uid: "
                      "dropped",
                      iCommand, MeetingCommandTable::Name(iCommand), iSender, iMe);
            return Admission::REFUSED;
        }
        if (!bHostListed && m_iUnprovenAdmitter != 0) {
            LOG_WRITE(kLogOwner, 1,
                      "command %d (%s) from m_hFromUserId = %d: this user was admitted by m_hFromUserId = %d already, and "
                      "only the router's list can say which of the two is host: dropped",
                      iCommand, MeetingCommandTable::Name(iCommand), iSender, m_iUnprovenAdmitter);
            return Admission::REFUSED;
        }
        DropHeldRejection("a 4 about this user under its own uid came first");
        CloseAdmission();
        if (!bHostListed) {
            m_iUnprovenAdmitter = iSender;
            LOG_WRITE(kLogOwner, 0,
                      "this user admitted by the 4 of m_hFromUserId = %d while no host is listed: the listed host's word "
                      "about this user still counts until the router's list names m_hFromUserId = %d host",
                      iSender, iSender);
        }
        return Admission::TAKEN;
    }
    if (bHostListed) {
        CloseAdmission();
        return Admission::TAKEN;
    }
    if (m_uHeldRejection) {
        LOG_WRITE(kLogOwner, 1,
                  "command %d (%s) from m_hFromUserId = %d while the one from m_hFromUserId = %d is held: dropped",
                  iCommand, MeetingCommandTable::Name(iCommand), iSender, m_uHeldRejection->iFromUserId);
        return Admission::REFUSED;
    }
    const int iHoldMs = std::max(0, ClientTiming::Get().m_iRejectionHoldMs);
    HeldRejection u;
    u.iFromUserId = iSender;
    u.iToUserId = oPacket.m_hToUserId;
    u.iMeetingId = oPacket.m_iMeetingId;
    u.iSocketIndex = oPacket.m_iSocketIndex;
    u.hSequenceNumber = oPacket.m_hSequenceNumber;
    u.lDueMs = m_fNowMs() + iHoldMs;
    m_uHeldRejection = u;
    if (m_iUnprovenAdmitter != 0)
        LOG_WRITE(kLogOwner, 0,
                  "command %d (%s) from m_hFromUserId = %d after the 4 of m_hFromUserId = %d, no host listed yet: held "
                  "until the router's list names the host",
                  iCommand, MeetingCommandTable::Name(iCommand), iSender, m_iUnprovenAdmitter);
    else
        LOG_WRITE(kLogOwner, 0,
                  "command %d (%s) from m_hFromUserId = %d, no host listed yet: held for %d ms, a 4 about this user "
                  "under its own uid drops it",
                  iCommand, MeetingCommandTable::Name(iCommand), iSender, iHoldMs);
    return Admission::REFUSED;
}

// The router's list names a host: an admission taken from that host was its word, and the
// window closes. Taken from another sender, it stays open for the host's own 4 or 5.
void MeetingDoor::SettleUnprovenAdmission() {
    if (m_iUnprovenAdmitter == 0 || !m_oMeeting.HostListed())
        return;
    if (FactsAbout(m_iUnprovenAdmitter).bHost) {
        CloseAdmission();
        return;
    }
    if (!m_bUnprovenAdmitterDisowned) {
        m_bUnprovenAdmitterDisowned = true;
        LOG_WRITE(kLogOwner, 2,
                  "the router's list does not name m_hFromUserId = %d host, whose 4 admitted this user: the listed host's "
                  "4 or 5 about this user is taken",
                  m_iUnprovenAdmitter);
    }
}

void MeetingDoor::CloseAdmission() {
    m_bAwaitingAdmission = false;
    m_iUnprovenAdmitter = 0;
    m_bUnprovenAdmitterDisowned = false;
}

int64_t MeetingDoor::MsUntilRejectionDue() const {
    if (!m_uHeldRejection || m_iUnprovenAdmitter != 0)
        return -1;
    return std::max<int64_t>(0, m_uHeldRejection->lDueMs - m_fNowMs());
}

OwnedMeetingPacket MeetingDoor::TakeDueRejection() {
    return TakeDueRejection(m_fNowMs());
}

// The held 5 is decided by the router's list as soon as the list tells anything of its sender
// (a host, or the sender as a participant); otherwise by the clock, and only once everything
// that arrived before its due time has been judged (lJudgedUpToMs): the host's 4 queued
// behind a busy controller still drops it. After a 4 from a sender no list named host, the
// clock decides nothing: one of the two is not the host's, and only the list tells which.
OwnedMeetingPacket MeetingDoor::TakeDueRejection(int64_t lJudgedUpToMs) {
    if (!m_uHeldRejection)
        return nullptr;
    SettleUnprovenAdmission();
    const HeldRejection u = *m_uHeldRejection;
    // What the list has told since the 5 was held: a participant other than the host, or
    // anybody but the host once a host is listed, speaks for nobody.
    const MeetingCommandTable::SenderFacts uFacts = FactsAbout(u.iFromUserId);
    const bool bHostListed = m_oMeeting.HostListed();
    if (!bHostListed && !uFacts.bParticipant && (m_iUnprovenAdmitter != 0 || lJudgedUpToMs < u.lDueMs))
        return nullptr;
    if (u.iToUserId != m_oMeeting.MyUserId()) {
        DropHeldRejection("it is addressed to an id that is not this user's any more");
        return nullptr;
    }
    if (!uFacts.bHost && (uFacts.bParticipant || bHostListed)) {
        DropHeldRejection("its sender is listed now, and not as the host");
        return nullptr;
    }
    m_uHeldRejection.reset();
    CloseAdmission();
    LOG_WRITE(kLogOwner, 0,
              bHostListed ? "command %d (%s) from m_hFromUserId = %d held for the admission window: the router's list names "
                            "its sender host, taken"
                          : "command %d (%s) from m_hFromUserId = %d held for the admission window: no 4 about this user "
                            "came, taken",
              HOST_REJECT_ATTENDEE, MeetingCommandTable::Name(HOST_REJECT_ATTENDEE), u.iFromUserId);
    OwnedMeetingPacket oPacket(new MeetingPacket);
    oPacket->m_iCommand = HOST_REJECT_ATTENDEE;
    oPacket->m_iMeetingId = u.iMeetingId;
    oPacket->m_hTotalLength = MeetingPacket::HEADER_SIZE;
    oPacket->m_hFromUserId = uint16_t(u.iFromUserId);
    oPacket->m_hToUserId = uint16_t(u.iToUserId);
    oPacket->m_hSequenceNumber = u.hSequenceNumber;
    oPacket->m_iSocketIndex = u.iSocketIndex;
    return oPacket;
}

void MeetingDoor::DropHeldRejection(const char* sWhy) {
    if (!m_uHeldRejection)
        return;
    LOG_WRITE(kLogOwner, 0, "command %d (%s) from m_hFromUserId = %d held for the admission window is dropped: %s",
              HOST_REJECT_ATTENDEE, MeetingCommandTable::Name(HOST_REJECT_ATTENDEE), m_uHeldRejection->iFromUserId, sWhy);
    m_uHeldRejection.reset();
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
    ReadTakenList();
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
