#include "client/runtime/AdmissionWindow.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "client/MeetingCommandTable.h"
#include "support/MeetingCommands.h"
#include "support/MyLog.h"

using namespace MeetingCommand;

namespace {

constexpr const char* kLogOwner = "ClientController::ProcessInboundMeetingPacket";

using P = AdmissionWindow::Phase;
using E = AdmissionWindow::Event;
using S = AdmissionWindow::Sender;
using U = AdmissionWindow::Uid;
using V = AdmissionWindow::Verdict;

// The window's rules, one row each. Read top down: the first row whose phase and event are
// the step's, and whose sender and uid are the step's or ANY, is the step's. A closed window
// holds nothing, and only an unproven admission has an admitter for the list to tell of, so
// no row asks about held words in a closed window nor LIST outside ADMITTED_UNPROVEN.
constexpr AdmissionWindow::Transition kTable[] = {
    // No join waits for the host's word.
    {P::CLOSED, E::FOUR, S::ANY, U::ANY, V::OUTSIDE, P::CLOSED,
     "no join waits: a 4 is judged as any other (the listed host's alone)"},
    {P::CLOSED, E::FIVE, S::ANY, U::ANY, V::OUTSIDE, P::CLOSED,
     "no join waits: a 5 is judged as any other (the listed host's alone)"},
    {P::CLOSED, E::CUT, S::ANY, U::ANY, V::NOTHING, P::CLOSED, "no word waits for the host"},
    {P::CLOSED, E::REJOIN_ANSWER, S::ANY, U::ANY, V::NOTHING, P::CLOSED,
     "an admitted member's reconnection answered as a join opens no window"},
    {P::CLOSED, E::JOIN_ANSWER, S::ANY, U::ANY, V::FORGET, P::WAITING,
     "the router accepted a join: it waits for the host's word"},
    {P::CLOSED, E::OTHER_ANSWER, S::ANY, U::ANY, V::FORGET, P::CLOSED, "no join waits"},

    // The join waits for the host's word.
    {P::WAITING, E::FOUR, S::HOST, U::ANY, V::TAKE, P::CLOSED, "the listed host admits this user"},
    {P::WAITING, E::FIVE, S::HOST, U::ANY, V::TAKE, P::CLOSED, "the listed host turns this user away"},
    {P::WAITING, E::FOUR, S::NOT_HOST, U::ANY, V::OUTSIDE, P::WAITING,
     "the list knows the sender, not as host: judged as any 4 (the listed host's alone)"},
    {P::WAITING, E::FIVE, S::NOT_HOST, U::ANY, V::OUTSIDE, P::WAITING,
     "the list knows the sender, not as host: judged as any 5 (the listed host's alone)"},
    {P::WAITING, E::FOUR, S::UNKNOWN, U::PRIVATE, V::TAKE, P::ADMITTED_UNPROVEN,
     "only the router and the host learned this user's uid: a 4 under it admits, the host's word "
     "still counts until a list names its sender host"},
    {P::WAITING, E::FOUR, S::UNKNOWN, U::PUBLIC, V::HOLD, P::WAITING,
     "every participant heard this user's uid: a 4 from a sender no list names host is held"},
    {P::WAITING, E::FIVE, S::UNKNOWN, U::ANY, V::HOLD, P::WAITING,
     "a 5 carries nothing to check: held"},
    {P::WAITING, E::LIST_HELD, S::HOST, U::ANY, V::APPLY_HELD, P::CLOSED,
     "the list names the held word's sender host: the host's word, applied"},
    {P::WAITING, E::LIST_HELD, S::NOT_HOST, U::ANY, V::DROP_HELD, P::WAITING,
     "the list names the held word's sender, not as host: dropped"},
    {P::WAITING, E::LIST_HELD, S::UNKNOWN, U::ANY, V::KEEP_HELD, P::WAITING, "no list tells of the sender yet"},
    {P::WAITING, E::DUE_FIVE, S::ANY, U::ANY, V::APPLY_HELD, P::CLOSED,
     "the hold ended with no list: the 5 wins (a host who admits is followed by its list)"},
    {P::WAITING, E::DUE_FOURS, S::ANY, U::ANY, V::APPLY_HELD, P::ADMITTED_UNPROVEN,
     "the hold ended with no list and no 5: the first 4 held admits, the host's word still counts"},
    {P::WAITING, E::CUT, S::ANY, U::ANY, V::SUSPEND, P::WAITING,
     "the host is asked again after the reconnection: the hold waits for its answer"},
    {P::WAITING, E::REJOIN_ANSWER, S::ANY, U::ANY, V::REARM, P::WAITING,
     "still waiting; the router told every participant this user's uid and asks the host again"},
    {P::WAITING, E::JOIN_ANSWER, S::ANY, U::ANY, V::FORGET, P::WAITING, "a new join: what was held is about the old one"},
    {P::WAITING, E::OTHER_ANSWER, S::ANY, U::ANY, V::FORGET, P::CLOSED,
     "the router took this client into a meeting that needs no admission, or out of one"},

    // Admitted by a sender no list named host yet.
    {P::ADMITTED_UNPROVEN, E::FOUR, S::HOST, U::ANY, V::TAKE, P::CLOSED, "the listed host's 4: its settings stand"},
    {P::ADMITTED_UNPROVEN, E::FIVE, S::HOST, U::ANY, V::TAKE, P::CLOSED, "the listed host turns this user away"},
    {P::ADMITTED_UNPROVEN, E::FOUR, S::NOT_HOST, U::ANY, V::OUTSIDE, P::ADMITTED_UNPROVEN,
     "the list knows the sender, not as host: judged as any 4"},
    {P::ADMITTED_UNPROVEN, E::FIVE, S::NOT_HOST, U::ANY, V::OUTSIDE, P::ADMITTED_UNPROVEN,
     "the list knows the sender, not as host: judged as any 5"},
    {P::ADMITTED_UNPROVEN, E::FOUR, S::UNKNOWN, U::PRIVATE, V::REFUSE, P::ADMITTED_UNPROVEN,
     "this user is in already, and only the router's list can say which of the two is host"},
    {P::ADMITTED_UNPROVEN, E::FOUR, S::UNKNOWN, U::PUBLIC, V::HOLD, P::ADMITTED_UNPROVEN,
     "held until a list says whether its sender is host"},
    {P::ADMITTED_UNPROVEN, E::FIVE, S::UNKNOWN, U::ANY, V::HOLD, P::ADMITTED_UNPROVEN,
     "a 5 carries nothing to check: held"},
    {P::ADMITTED_UNPROVEN, E::LIST, S::HOST, U::ANY, V::FORGET, P::CLOSED,
     "the list names the admitter host: its 4 was the host's word"},
    {P::ADMITTED_UNPROVEN, E::LIST, S::NOT_HOST, U::ANY, V::NOTHING, P::ADMITTED_UNPROVEN,
     "the list does not name the admitter host: the listed host's 4 or 5 about this user still counts"},
    {P::ADMITTED_UNPROVEN, E::LIST, S::UNKNOWN, U::ANY, V::NOTHING, P::ADMITTED_UNPROVEN,
     "no list tells of the admitter yet"},
    {P::ADMITTED_UNPROVEN, E::LIST_HELD, S::HOST, U::ANY, V::APPLY_HELD, P::CLOSED,
     "the list names the held word's sender host: the host's word, applied"},
    {P::ADMITTED_UNPROVEN, E::LIST_HELD, S::NOT_HOST, U::ANY, V::DROP_HELD, P::ADMITTED_UNPROVEN,
     "the list names the held word's sender, not as host: dropped"},
    {P::ADMITTED_UNPROVEN, E::LIST_HELD, S::UNKNOWN, U::ANY, V::KEEP_HELD, P::ADMITTED_UNPROVEN,
     "no list tells of the sender yet"},
    {P::ADMITTED_UNPROVEN, E::DUE_FIVE, S::ANY, U::PRIVATE, V::DROP_HELD, P::ADMITTED_UNPROVEN,
     "this user was admitted under a uid only the host knew: that was the host's word, and a host who "
     "admits does not turn away"},
    {P::ADMITTED_UNPROVEN, E::DUE_FIVE, S::ANY, U::PUBLIC, V::APPLY_HELD, P::CLOSED,
     "the hold ended with no list: the 5 wins over the unproven admission"},
    {P::ADMITTED_UNPROVEN, E::DUE_FOURS, S::ANY, U::ANY, V::DROP_HELD, P::ADMITTED_UNPROVEN,
     "this user is in already: a later unproven 4 says no more"},
    {P::ADMITTED_UNPROVEN, E::CUT, S::ANY, U::ANY, V::SUSPEND, P::ADMITTED_UNPROVEN,
     "the hold waits for the reconnection's answer"},
    {P::ADMITTED_UNPROVEN, E::REJOIN_ANSWER, S::ANY, U::ANY, V::REARM, P::ADMITTED_UNPROVEN,
     "the router told every participant this user's uid"},
    {P::ADMITTED_UNPROVEN, E::JOIN_ANSWER, S::ANY, U::ANY, V::FORGET, P::WAITING,
     "a new join: what was held is about the old one"},
    {P::ADMITTED_UNPROVEN, E::OTHER_ANSWER, S::ANY, U::ANY, V::FORGET, P::CLOSED,
     "the router took this client into a meeting that needs no admission, or out of one"},
};

// The parts of a held word's log line.
const char* CommandName(const MeetingPacket& o) {
    return MeetingCommandTable::Name(o.m_iCommand);
}

}  // namespace

std::span<const AdmissionWindow::Transition> AdmissionWindow::Table() {
    return kTable;
}

const AdmissionWindow::Transition* AdmissionWindow::Find(Phase ePhase, Event eEvent, Sender eSender, Uid eUid) {
    for (const Transition& t : kTable)
        if (t.ePhase == ePhase && t.eEvent == eEvent && (t.eSender == Sender::ANY || t.eSender == eSender) &&
            (t.eUid == Uid::ANY || t.eUid == eUid))
            return &t;
    return nullptr;
}

const char* AdmissionWindow::Name(Phase e) {
    switch (e) {
    case Phase::CLOSED: return "closed";
    case Phase::WAITING: return "waiting";
    case Phase::ADMITTED_UNPROVEN: return "admitted unproven";
    }
    return "?";
}

const char* AdmissionWindow::Name(Event e) {
    switch (e) {
    case Event::FOUR: return "4";
    case Event::FIVE: return "5";
    case Event::LIST: return "list about the admitter";
    case Event::LIST_HELD: return "list about a held word";
    case Event::DUE_FIVE: return "hold ended, a 5 held";
    case Event::DUE_FOURS: return "hold ended, only 4s held";
    case Event::CUT: return "connection cut";
    case Event::REJOIN_ANSWER: return "31 to a reconnection";
    case Event::JOIN_ANSWER: return "31 to a join";
    case Event::OTHER_ANSWER: return "another answer";
    }
    return "?";
}

const char* AdmissionWindow::Name(Sender e) {
    switch (e) {
    case Sender::ANY: return "any sender";
    case Sender::HOST: return "the listed host";
    case Sender::NOT_HOST: return "not the host";
    case Sender::UNKNOWN: return "unknown to the list";
    }
    return "?";
}

const char* AdmissionWindow::Name(Uid e) {
    switch (e) {
    case Uid::ANY: return "uid either";
    case Uid::PRIVATE: return "uid private";
    case Uid::PUBLIC: return "uid public";
    }
    return "?";
}

const char* AdmissionWindow::Name(Verdict e) {
    switch (e) {
    case Verdict::OUTSIDE: return "outside";
    case Verdict::TAKE: return "take";
    case Verdict::REFUSE: return "refuse";
    case Verdict::HOLD: return "hold";
    case Verdict::APPLY_HELD: return "apply held";
    case Verdict::DROP_HELD: return "drop held";
    case Verdict::KEEP_HELD: return "keep held";
    case Verdict::SUSPEND: return "suspend";
    case Verdict::REARM: return "rearm";
    case Verdict::FORGET: return "forget";
    case Verdict::NOTHING: return "nothing";
    }
    return "?";
}

const AdmissionWindow::Transition* AdmissionWindow::Step(Event eEvent, Sender eSender, int iSender) {
    const Uid eUid = m_bUidPublic ? Uid::PUBLIC : Uid::PRIVATE;
    const Transition* t = Find(m_ePhase, eEvent, eSender, eUid);
    if (!t) {
        LOG_WRITE(kLogOwner, 3, "admission window: no rule for %s, %s (m_hFromUserId = %d) in %s, %s", Name(eEvent),
                  Name(eSender), iSender, Name(m_ePhase), Name(eUid));
        return nullptr;
    }
    m_pLastStep = t;
    // Steps that change nothing are taken after every read: not logged.
    if (t->eVerdict != Verdict::NOTHING && t->eVerdict != Verdict::KEEP_HELD)
        LOG_WRITE(kLogOwner, 0, "admission window %s, %s, %s (m_hFromUserId = %d), %s: %s, %s (%s)", Name(m_ePhase),
                  Name(eEvent), Name(eSender), iSender, Name(eUid), Name(t->eVerdict), Name(t->eNext), t->sWhy);
    return t;
}

void AdmissionWindow::EnterPhase(Phase eNext) {
    if (eNext != Phase::ADMITTED_UNPROVEN) {
        m_iAdmitter = 0;
        m_bAdmitterDisowned = false;
    }
    if (eNext == Phase::CLOSED) {
        while (!m_vHeld.empty())
            Drop(0, "the window closed");
        m_bUidPublic = false;
        m_bSuspended = false;
    }
    m_ePhase = eNext;
}

AdmissionWindow::Verdict AdmissionWindow::Word(const MeetingPacket& oPacket, Sender eSender, int64_t lNowMs) {
    const int iSender = oPacket.m_hFromUserId;
    const Event eEvent = oPacket.m_iCommand == HOST_NEW_ATTENDEE_ALL ? Event::FOUR : Event::FIVE;
    const Transition* t = Step(eEvent, eSender, iSender);
    if (!t)
        return Verdict::REFUSE;
    switch (t->eVerdict) {
    case Verdict::TAKE:
        while (!m_vHeld.empty())
            Drop(0, eEvent == Event::FOUR && eSender == Sender::UNKNOWN ? "a 4 about this user under its own uid came first"
                                                                        : "the listed host's word came");
        EnterPhase(t->eNext);
        if (t->eNext == Phase::ADMITTED_UNPROVEN) {
            m_iAdmitter = iSender;
            LOG_WRITE(kLogOwner, 0,
                      "this user admitted by the 4 of m_hFromUserId = %d while no host is listed: the listed host's word "
                      "about this user still counts until the router's list names m_hFromUserId = %d host",
                      iSender, iSender);
        }
        return Verdict::TAKE;
    case Verdict::HOLD: {
        const bool bSenderHolds = std::any_of(m_vHeld.begin(), m_vHeld.end(),
                                              [iSender](const Held& h) { return h.iSender == iSender; });
        if (bSenderHolds || m_vHeld.size() >= MAX_HELD) {
            LOG_WRITE(kLogOwner, 1, "command %d (%s) from m_hFromUserId = %d: %s: dropped", oPacket.m_iCommand,
                      CommandName(oPacket), iSender,
                      bSenderHolds ? "a word of its sender is held already" : "too many words are held");
            return Verdict::REFUSE;
        }
        if (m_vHeld.empty() && !m_bSuspended)
            m_lDueMs = lNowMs + HoldMsNow();
        m_vHeld.push_back({Copy(oPacket), iSender});
        LOG_WRITE(kLogOwner, 0,
                  "command %d (%s) from m_hFromUserId = %d, no host listed yet: held for %lld ms (%d word(s) held); this "
                  "user still waits for the host's word",
                  oPacket.m_iCommand, CommandName(oPacket), iSender, (long long)std::max<int64_t>(0, m_lDueMs - lNowMs),
                  int(m_vHeld.size()));
        return Verdict::HOLD;
    }
    case Verdict::REFUSE:
        LOG_WRITE(kLogOwner, 1, "command %d (%s) from m_hFromUserId = %d: %s: dropped", oPacket.m_iCommand,
                  CommandName(oPacket), iSender, t->sWhy);
        return Verdict::REFUSE;
    default: return Verdict::OUTSIDE;
    }
}

void AdmissionWindow::Answer(Event eAnswer, int64_t lNowMs) {
    const Transition* t = Step(eAnswer, Sender::ANY, 0);
    if (!t)
        return;
    switch (t->eVerdict) {
    case Verdict::SUSPEND: m_bSuspended = true; break;
    case Verdict::REARM:
        m_bUidPublic = true;
        m_bSuspended = false;
        m_lDueMs = lNowMs + HoldMsNow();
        if (!m_vHeld.empty())
            LOG_WRITE(kLogOwner, 0, "admission window: %d held word(s) due in %lld ms, counted from this reconnection's answer",
                      int(m_vHeld.size()), (long long)(m_lDueMs - lNowMs));
        break;
    case Verdict::FORGET:
        while (!m_vHeld.empty())
            Drop(0, eAnswer == Event::JOIN_ANSWER ? "the router accepted a new join" : "the router's answer ends the window");
        m_bUidPublic = false;
        m_bSuspended = false;
        break;
    default: break;
    }
    EnterPhase(t->eNext);
}

void AdmissionWindow::Settle(const SenderOf& fSenderOf) {
    if (m_ePhase != Phase::ADMITTED_UNPROVEN)
        return;
    const Sender eAdmitter = fSenderOf(m_iAdmitter);
    const Transition* t = Step(Event::LIST, eAdmitter, m_iAdmitter);
    if (!t)
        return;
    if (eAdmitter == Sender::NOT_HOST && !m_bAdmitterDisowned) {
        m_bAdmitterDisowned = true;
        LOG_WRITE(kLogOwner, 2,
                  "the router's list does not name m_hFromUserId = %d host, whose 4 admitted this user: the listed host's "
                  "4 or 5 about this user is taken",
                  m_iAdmitter);
    }
    EnterPhase(t->eNext);
}

OwnedMeetingPacket AdmissionWindow::Decide(const SenderOf& fSenderOf, int64_t lJudgedUpToMs) {
    Settle(fSenderOf);
    for (size_t i = 0; i < m_vHeld.size();) {
        const Transition* t = Step(Event::LIST_HELD, fSenderOf(m_vHeld[i].iSender), m_vHeld[i].iSender);
        const Verdict eVerdict = t ? t->eVerdict : Verdict::KEEP_HELD;
        if (eVerdict == Verdict::APPLY_HELD) {
            OwnedMeetingPacket o = Release(i, "the router's list names its sender host");
            EnterPhase(t->eNext);
            return o;
        }
        if (eVerdict == Verdict::DROP_HELD) {
            Drop(i, "its sender is listed now, and not as the host");
            continue;
        }
        ++i;
    }
    if (m_vHeld.empty() || m_bSuspended || lJudgedUpToMs < m_lDueMs)
        return nullptr;
    const bool bFive = HoldsFive();
    const Transition* t = Step(bFive ? Event::DUE_FIVE : Event::DUE_FOURS, Sender::ANY, 0);
    if (!t)
        return nullptr;
    OwnedMeetingPacket o;
    if (t->eVerdict == Verdict::APPLY_HELD) {
        const int iWanted = bFive ? HOST_REJECT_ATTENDEE : HOST_NEW_ATTENDEE_ALL;
        auto it = std::find_if(m_vHeld.begin(), m_vHeld.end(),
                               [iWanted](const Held& h) { return h.oPacket->m_iCommand == iWanted; });
        const bool bAlone = m_vHeld.size() == 1;
        const int iSender = it->iSender;
        o = Release(size_t(it - m_vHeld.begin()),
                    bFive ? (bAlone ? "no 4 about this user came, taken"
                                    : "the hold ended with no list, and a 5 wins over the 4s held beside it, taken")
                          : "the hold ended with no list and nothing else held, taken");
        if (!bFive)
            m_iAdmitter = iSender;
    }
    // Whatever else was held is decided with it.
    while (!m_vHeld.empty())
        Drop(0, t->sWhy);
    EnterPhase(t->eNext);
    return o;
}

void AdmissionWindow::DropStale(const std::function<bool(const MeetingPacket&)>& fAboutMe, const char* sWhy) {
    for (size_t i = 0; i < m_vHeld.size();) {
        if (fAboutMe(*m_vHeld[i].oPacket))
            ++i;
        else
            Drop(i, sWhy);
    }
}

void AdmissionWindow::DropHeld(const char* sWhy) {
    while (!m_vHeld.empty())
        Drop(0, sWhy);
}

bool AdmissionWindow::HoldsFive() const {
    return std::any_of(m_vHeld.begin(), m_vHeld.end(),
                       [](const Held& h) { return h.oPacket->m_iCommand == HOST_REJECT_ATTENDEE; });
}

int64_t AdmissionWindow::MsUntilDue(int64_t lNowMs) const {
    if (m_vHeld.empty() || m_bSuspended)
        return -1;
    return std::max<int64_t>(0, m_lDueMs - lNowMs);
}

void AdmissionWindow::Drop(size_t iIndex, const char* sWhy) {
    const MeetingPacket& o = *m_vHeld[iIndex].oPacket;
    LOG_WRITE(kLogOwner, 0, "command %d (%s) from m_hFromUserId = %d held for the admission window is dropped: %s",
              o.m_iCommand, CommandName(o), int(o.m_hFromUserId), sWhy);
    m_vHeld.erase(m_vHeld.begin() + std::ptrdiff_t(iIndex));
}

OwnedMeetingPacket AdmissionWindow::Release(size_t iIndex, const char* sWhy) {
    OwnedMeetingPacket o = std::move(m_vHeld[iIndex].oPacket);
    m_vHeld.erase(m_vHeld.begin() + std::ptrdiff_t(iIndex));
    LOG_WRITE(kLogOwner, 0, "command %d (%s) from m_hFromUserId = %d held for the admission window: %s", o->m_iCommand,
              CommandName(*o), int(o->m_hFromUserId), sWhy);
    return o;
}

// The word as it was read: header and extra text (a 4's settings; a 5 carries none that counts),
// in a buffer of its own.
OwnedMeetingPacket AdmissionWindow::Copy(const MeetingPacket& oPacket) {
    OwnedMeetingPacket o(new MeetingPacket);
    o->m_iCommand = oPacket.m_iCommand;
    o->m_iMeetingId = oPacket.m_iMeetingId;
    o->m_hFromUserId = oPacket.m_hFromUserId;
    o->m_hToUserId = oPacket.m_hToUserId;
    o->m_hSequenceNumber = oPacket.m_hSequenceNumber;
    o->m_iSocketIndex = oPacket.m_iSocketIndex;
    const size_t iText = oPacket.m_iCommand == HOST_NEW_ATTENDEE_ALL && oPacket.m_sExtraCommand ? oPacket.m_hExtraCommandLength : 0;
    o->m_hTotalLength = int(MeetingPacket::HEADER_SIZE + iText);
    if (iText > 0) {
        o->m_sPacketBuffer = new char[size_t(o->m_hTotalLength) + 1]();
        o->m_sExtraCommand = o->m_sPacketBuffer + MeetingPacket::HEADER_SIZE;
        std::memcpy(o->m_sExtraCommand, oPacket.m_sExtraCommand, iText);
        o->m_hExtraCommandLength = uint16_t(iText);
    }
    return o;
}
