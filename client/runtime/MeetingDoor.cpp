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

MeetingDoor::MeetingDoor(const Meeting& oMeeting, Clock fNowMs)
    : m_oMeeting(oMeeting), m_fNowMs(std::move(fNowMs)),
      m_oWindow([] { return int64_t(ClientTiming::Get().m_iRejectionHoldMs); },
                [] { return int64_t(ClientTiming::Get().m_iRejoinWaitLimitMs); }) {}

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

// A join the router accepted waits for the host's admission next; what was held for an earlier
// join is no word on this one. A newcomer whose connection came back while it waited may be
// answered as a join (31) and keeps waiting: the host's word is about this user under the id
// and uid that answer gives it, and the host learns of the newcomer again. Any other answer
// takes the client into a meeting that needs no admission, or out of one. The window's table
// says what each does.
void MeetingDoor::NoteAnswered(int iAnswer, int iRequest) {
    const int64_t lNowMs = m_fNowMs();
    if (iAnswer == ROUTER_JOIN_MEETING_ATTENDEE && iRequest == ATTENDEE_JOIN_MEETING_ROUTER) {
        m_oWindow.Answer(AdmissionWindow::Event::JOIN_ANSWER, lNowMs);
        return;
    }
    if (iAnswer == ROUTER_JOIN_MEETING_ATTENDEE && MeetingCommandTable::IsReconnection(iRequest)) {
        NoteRejoined(iAnswer, AdmissionWindow::Event::REJOIN_ANSWER);
        return;
    }
    m_oWindow.Answer(AdmissionWindow::Event::OTHER_ANSWER, lNowMs);
}

// The reconnection of a newcomer that waits for the host's word, answered (a 31, or the
// reconnection notice about this user): it still waits, under the id the answer gives.
void MeetingDoor::NoteRejoined(int iAnswer, AdmissionWindow::Event eAnswer) {
    if (m_oWindow.Open())
        LOG_WRITE(kLogOwner, 0,
                  "command %d (%s) answers this newcomer's reconnection: it still waits for the host's word about it",
                  iAnswer, MeetingCommandTable::Name(iAnswer));
    m_oWindow.Answer(eAnswer, m_fNowMs());
}

// A reconnection is mostly answered with the reconnection notice about this user (27 for the
// host, 28 for an attendee) or with a not-ready notice (45, 46, after which the helper thread
// asks again with a wait of its own). Once that came, a later 31 or 32 answers nothing. For
// the admission window the 28 about this user ends the reconnection's wait as a 31 does, and a
// not-ready notice passes it on to the next answer.
void MeetingDoor::NoteTaken(const MeetingPacket& oPacket) {
    switch (oPacket.m_iCommand) {
    case ROUTER_HOST_RECONNECTED_ALL:
        std::erase_if(m_vAwaitedRequests, IsHostReconnection);
        break;
    case ROUTER_ATTENDEE_RECONNECTED_ALL: {
        const std::optional<std::string> sUid = ExtraValue(oPacket, "UserUid");
        const std::string sMine = m_oMeeting.MyUserUid();
        if (sUid && !sMine.empty() && *sUid == sMine) {
            std::erase_if(m_vAwaitedRequests, [](int iRequest) {
                return MeetingCommandTable::IsReconnection(iRequest) && !IsHostReconnection(iRequest);
            });
            NoteRejoined(oPacket.m_iCommand, AdmissionWindow::Event::REJOIN_NOTICE);
        }
        break;
    }
    case ROUTER_NOT_READY_CLEANUP_OLD_USER_RECORD_PARTICIPANT:
    case ROUTER_NOT_READY_MEETING_NOTEXIST_PARTICIPANT:
        ForgetReconnections();
        m_oWindow.Answer(AdmissionWindow::Event::NOT_READY, m_fNowMs());
        break;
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
// may come from a participant id the newcomer cannot judge. The door checks what it can (a 4
// only under this user's own uid; never from the router's ids or this user's own) and asks
// the admission window, whose table says what the word does: taken, held, refused, or judged
// as any other packet (AdmissionWindow). A 4 or 5 about anybody else leaves the window as it
// is and is judged as ever (the listed host's alone).
MeetingDoor::Admission MeetingDoor::JudgeAdmission(const MeetingPacket& oPacket) {
    const int iCommand = oPacket.m_iCommand;
    m_oWindow.Settle([this](int iSender) { return ListedAs(iSender); });
    if (m_oWindow.CurrentPhase() == AdmissionWindow::Phase::CLOSED ||
        (iCommand != HOST_NEW_ATTENDEE_ALL && iCommand != HOST_REJECT_ATTENDEE))
        return Admission::OUTSIDE;
    // An answer taken since the last word may have changed this user's id: what was held
    // about the old one goes before this word is judged, so it cannot stand in this word's way.
    DropStale();
    const bool bAdmits = iCommand == HOST_NEW_ATTENDEE_ALL;
    const int iMe = m_oMeeting.MyUserId();
    const int iAbout = bAdmits ? ExtraId(oPacket, "UserId") : int(oPacket.m_hToUserId);
    if (iMe <= kRouterSenderId || iAbout != iMe)
        return Admission::OUTSIDE;
    const int iSender = oPacket.m_hFromUserId;
    if (iSender == kRouterSenderId || iSender > MAX_USER_ID || iSender == iMe)
        return Admission::OUTSIDE;
    const AdmissionWindow::Sender eSender = ListedAs(iSender);
    if (bAdmits && eSender != AdmissionWindow::Sender::NOT_HOST) {
        const std::string sMine = m_oMeeting.MyUserUid();
        const std::optional<std::string> sNamed = ExtraValue(oPacket, "UserUid");
        if (sMine.empty() || !sNamed || *sNamed != sMine) {
            LOG_WRITE(kLogOwner, 2,
                      "command %d (%s) from m_hFromUserId = %d names this user (UserId = %d) without this user's uid: "
                      "dropped",
                      iCommand, MeetingCommandTable::Name(iCommand), iSender, iMe);
            return Admission::REFUSED;
        }
    }
    switch (m_oWindow.Word(oPacket, eSender, m_fNowMs())) {
    case AdmissionWindow::Verdict::TAKE: return Admission::TAKEN;
    case AdmissionWindow::Verdict::OUTSIDE: return Admission::OUTSIDE;
    default: return Admission::REFUSED;
    }
}

AdmissionWindow::Sender MeetingDoor::ListedAs(int iSender) const {
    const MeetingCommandTable::SenderFacts uFacts = FactsAbout(iSender);
    if (uFacts.bHost && !uFacts.bSelf)
        return AdmissionWindow::Sender::HOST;
    if (uFacts.bParticipant || m_oMeeting.HostListed())
        return AdmissionWindow::Sender::NOT_HOST;
    return AdmissionWindow::Sender::UNKNOWN;
}

bool MeetingDoor::AboutMe(const MeetingPacket& oPacket) const {
    const int iMe = m_oMeeting.MyUserId();
    if (oPacket.m_iCommand != HOST_NEW_ATTENDEE_ALL)
        return int(oPacket.m_hToUserId) == iMe;
    const std::string sMine = m_oMeeting.MyUserUid();
    const std::optional<std::string> sNamed = ExtraValue(oPacket, "UserUid");
    return ExtraId(oPacket, "UserId") == iMe && !sMine.empty() && sNamed && *sNamed == sMine;
}

int64_t MeetingDoor::MsUntilRejectionDue() const {
    return m_oWindow.MsUntilDue(m_fNowMs());
}

OwnedMeetingPacket MeetingDoor::TakeDecidedWord() {
    return TakeDecidedWord(m_fNowMs());
}

// The router's list decides a held word as soon as it tells anything of its sender (the
// host's applied, another's dropped); otherwise the clock does, and only once everything that
// arrived before its moment has been judged (lJudgedUpToMs): the host's word queued behind a
// busy controller is still read first.
OwnedMeetingPacket MeetingDoor::TakeDecidedWord(int64_t lJudgedUpToMs) {
    if (!m_oWindow.Holds() && !m_oWindow.Admitted())
        return nullptr;
    DropStale();
    return m_oWindow.Decide([this](int iSender) { return ListedAs(iSender); }, lJudgedUpToMs);
}

void MeetingDoor::DropStale() {
    if (m_oWindow.Holds())
        m_oWindow.DropStale([this](const MeetingPacket& o) { return AboutMe(o); },
                            "it is addressed to an id that is not this user's any more");
}

void MeetingDoor::DropHeldWords(const char* sWhy) {
    m_oWindow.DropHeld(sWhy);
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
    m_oWindow.Answer(AdmissionWindow::Event::CUT, m_fNowMs());
    m_vAwaitedPresenterExits.clear();
}

bool MeetingDoor::AwaitsAnswerTo(int iRequest) const {
    return std::find(m_vAwaitedRequests.begin(), m_vAwaitedRequests.end(), iRequest) != m_vAwaitedRequests.end();
}

bool MeetingDoor::AwaitsPresenterExitOf(int iPresenter) const {
    return std::find(m_vAwaitedPresenterExits.begin(), m_vAwaitedPresenterExits.end(), iPresenter) !=
           m_vAwaitedPresenterExits.end();
}
