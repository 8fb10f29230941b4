/*
 * Judges the 4s and 5s that arrive while this user's join waits for the host's word. Events go
 * through Step, which finds one row of kTable by phase, event, sender, uid and link; the caller
 * then carries out the row's verdict and enters its next phase. Word judges a fresh 4 or 5 and may
 * hold a copy, Answer takes the router's replies and cuts, and Decide later returns a held packet
 * to apply or drops it, by the participant list first and the clock second. They share the phase,
 * the held words and the uid and link flags, so calls must not overlap.
 */
#include "client/runtime/AdmissionWindow.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>

#include "client/MeetingCommandTable.h"
#include "client/PacketText.h"
#include "client/handlers/MeetingLifecycleHandlers.h"
#include "support/MeetingCommands.h"
#include "support/MyLog.h"

using namespace MeetingCommand;

namespace {

constexpr const char* kLogOwner = "ClientController::ProcessInboundMeetingPacket";

using P = AdmissionWindow::Phase;
using E = AdmissionWindow::Event;
using S = AdmissionWindow::Sender;
using U = AdmissionWindow::Uid;
using L = AdmissionWindow::Link;
using V = AdmissionWindow::Verdict;

// The window's rules, one row each. Read top down: the first row whose phase and event are
// the step's (OPEN: any phase but CLOSED), and whose sender, uid and link are the step's or
// ANY, is the step's; a next phase of OPEN keeps the phase. A closed window holds nothing and
// has no admitter; the clock is asked only while the link is up, the wait's limit only while
// it is down.
constexpr AdmissionWindow::Transition kTable[] = {
    // No join waits for the host's word.
    {P::CLOSED, E::FOUR, S::ANY, U::ANY, L::ANY, V::OUTSIDE, P::CLOSED,
     "no join waits: a 4 is judged as any other (the listed host's alone)"},
    {P::CLOSED, E::FIVE, S::ANY, U::ANY, L::ANY, V::OUTSIDE, P::CLOSED,
     "no join waits: a 5 is judged as any other (the listed host's alone)"},
    {P::CLOSED, E::CUT, S::ANY, U::ANY, L::ANY, V::NOTHING, P::CLOSED, "no word waits for the host"},
    {P::CLOSED, E::REJOIN_NOTICE, S::ANY, U::ANY, L::ANY, V::NOTHING, P::CLOSED,
     "an admitted member's reconnection opens no window"},
    {P::CLOSED, E::REJOIN_ANSWER, S::ANY, U::ANY, L::ANY, V::NOTHING, P::CLOSED,
     "an admitted member's reconnection answered as a join opens no window"},
    {P::CLOSED, E::NOT_READY, S::ANY, U::ANY, L::ANY, V::NOTHING, P::CLOSED, "no word waits for the host"},
    {P::CLOSED, E::JOIN_ANSWER, S::ANY, U::ANY, L::ANY, V::FORGET, P::WAITING,
     "the router accepted a join: it waits for the host's word"},
    {P::CLOSED, E::OTHER_ANSWER, S::ANY, U::ANY, L::ANY, V::FORGET, P::CLOSED, "no join waits"},

    // The join waits for the host's word.
    {P::WAITING, E::FOUR, S::UNKNOWN, U::PRIVATE, L::ANY, V::TAKE, P::ADMITTED_PRIVATE,
     "only the router and the host learned this user's uid: a 4 under it admits, the host's word "
     "still counts until a list names its sender host"},
    {P::WAITING, E::DUE_FIVE, S::ANY, U::ANY, L::UP, V::APPLY_HELD, P::CLOSED,
     "the clock decided with no list: the 5 wins (a host who admits is followed by its list)"},
    {P::WAITING, E::DUE_FOURS, S::ANY, U::ANY, L::UP, V::APPLY_HELD, P::ADMITTED_UNPROVEN,
     "the clock decided with no list and no 5: the first 4 held admits, the host's word still counts"},

    // Admitted by a 4 taken while the uid was private: that was the host's word, and stays so
    // after a cut.
    {P::ADMITTED_PRIVATE, E::FOUR, S::UNKNOWN, U::PRIVATE, L::ANY, V::REFUSE, P::ADMITTED_PRIVATE,
     "this user is in already, and only the router's list can say which of the two is host"},
    {P::ADMITTED_PRIVATE, E::DUE_FIVE, S::ANY, U::ANY, L::UP, V::DROP_HELD, P::ADMITTED_PRIVATE,
     "this user was admitted under a uid only the host knew: that was the host's word, and a host who "
     "admits does not turn away"},
    {P::ADMITTED_PRIVATE, E::DUE_FOURS, S::ANY, U::ANY, L::UP, V::DROP_HELD, P::ADMITTED_PRIVATE,
     "this user is in already: a later unproven 4 says no more"},

    // Admitted by the first 4 held when the clock decided.
    {P::ADMITTED_UNPROVEN, E::DUE_FIVE, S::ANY, U::ANY, L::UP, V::APPLY_HELD, P::CLOSED,
     "the clock decided with no list: the 5 wins over the unproven admission"},
    {P::ADMITTED_UNPROVEN, E::DUE_FOURS, S::ANY, U::ANY, L::UP, V::DROP_HELD, P::ADMITTED_UNPROVEN,
     "this user is in already: a later unproven 4 says no more"},

    // Any open window.
    {P::OPEN, E::FOUR, S::HOST, U::ANY, L::ANY, V::TAKE, P::CLOSED, "the listed host admits this user: its settings stand"},
    {P::OPEN, E::FIVE, S::HOST, U::ANY, L::ANY, V::TAKE, P::CLOSED, "the listed host turns this user away"},
    {P::OPEN, E::FOUR, S::NOT_HOST, U::ANY, L::ANY, V::OUTSIDE, P::OPEN,
     "the list knows the sender, not as host: judged as any 4 (the listed host's alone)"},
    {P::OPEN, E::FIVE, S::NOT_HOST, U::ANY, L::ANY, V::OUTSIDE, P::OPEN,
     "the list knows the sender, not as host: judged as any 5 (the listed host's alone)"},
    {P::OPEN, E::FOUR, S::UNKNOWN, U::ANY, L::ANY, V::HOLD, P::OPEN,
     "every participant may have heard this user's uid: a 4 from a sender no list names host is held"},
    {P::OPEN, E::FIVE, S::UNKNOWN, U::ANY, L::ANY, V::HOLD, P::OPEN, "a 5 carries nothing to check: held"},
    {P::OPEN, E::LIST, S::HOST, U::ANY, L::ANY, V::FORGET, P::CLOSED,
     "the list names the admitter host: its 4 was the host's word"},
    {P::OPEN, E::LIST, S::NOT_HOST, U::ANY, L::ANY, V::NOTHING, P::OPEN,
     "the list does not name the admitter host: the listed host's 4 or 5 about this user still counts"},
    {P::OPEN, E::LIST, S::UNKNOWN, U::ANY, L::ANY, V::NOTHING, P::OPEN, "no list tells of the admitter yet"},
    {P::OPEN, E::LIST_HELD, S::ANY, U::ANY, L::DOWN, V::KEEP_HELD, P::OPEN,
     "no held word is applied while the link is down"},
    {P::OPEN, E::LIST_HELD, S::HOST, U::ANY, L::UP, V::APPLY_HELD, P::CLOSED,
     "the list names the held word's sender host: the host's word, applied"},
    {P::OPEN, E::LIST_HELD, S::NOT_HOST, U::ANY, L::UP, V::DROP_HELD, P::OPEN,
     "the list names the held word's sender, not as host: dropped"},
    {P::OPEN, E::LIST_HELD, S::UNKNOWN, U::ANY, L::UP, V::KEEP_HELD, P::OPEN, "no list tells of the sender yet"},
    {P::OPEN, E::WAIT_EXPIRED, S::ANY, U::ANY, L::DOWN, V::DROP_HELD, P::OPEN,
     "no answer ended the reconnection's wait within its limit: what was held is dropped, this user "
     "keeps waiting"},
    {P::OPEN, E::CUT, S::ANY, U::ANY, L::ANY, V::LINK_DOWN, P::OPEN,
     "the router tells every participant about a newcomer that comes back: the uid is public for the "
     "rest of the window, and nothing held applies until the reconnection's wait ends"},
    {P::OPEN, E::REJOIN_NOTICE, S::ANY, U::ANY, L::DOWN, V::REARM, P::OPEN,
     "the router's 28 ended the reconnection's wait: the host is asked again, and answers after it"},
    {P::OPEN, E::REJOIN_ANSWER, S::ANY, U::ANY, L::DOWN, V::REARM, P::OPEN,
     "the router's 31 ended the reconnection's wait: the host is asked again, and answers after it"},
    {P::OPEN, E::REJOIN_NOTICE, S::ANY, U::ANY, L::UP, V::NOTHING, P::OPEN, "no reconnection's wait to end"},
    {P::OPEN, E::REJOIN_ANSWER, S::ANY, U::ANY, L::UP, V::NOTHING, P::OPEN, "no reconnection's wait to end"},
    {P::OPEN, E::NOT_READY, S::ANY, U::ANY, L::ANY, V::NOTHING, P::OPEN,
     "the client asks again: the next answer ends the reconnection's wait"},
    {P::OPEN, E::JOIN_ANSWER, S::ANY, U::ANY, L::ANY, V::FORGET, P::WAITING,
     "a new join: what was held is about the old one"},
    {P::OPEN, E::OTHER_ANSWER, S::ANY, U::ANY, L::ANY, V::FORGET, P::CLOSED,
     "the router took this client into a meeting that needs no admission, or out of one"},
};

const char* CommandName(const MeetingPacket& o) {
    return MeetingCommandTable::Name(o.m_iCommand);
}

// A step in WAITING can match rows marked WAITING and rows marked OPEN; a step in CLOSED matches
// only rows marked CLOSED.
bool Matches(P eRow, P ePhase) {
    return eRow == ePhase || (eRow == P::OPEN && ePhase != P::CLOSED);
}

}  // namespace

std::span<const AdmissionWindow::Transition> AdmissionWindow::Table() {
    return kTable;
}

// Since the first match wins, a narrow row must stand above the OPEN row it overrides. In WAITING,
// a 4 from an unknown sender under a private uid meets the TAKE row. With the uid public that row
// no longer fits, and the search goes on to the OPEN row that holds the word.
const AdmissionWindow::Transition* AdmissionWindow::Find(Phase ePhase, Event eEvent, Sender eSender, Uid eUid, Link eLink) {
    for (const Transition& t : kTable)
        if (Matches(t.ePhase, ePhase) && t.eEvent == eEvent && (t.eSender == Sender::ANY || t.eSender == eSender) &&
            (t.eUid == Uid::ANY || t.eUid == eUid) && (t.eLink == Link::ANY || t.eLink == eLink))
            return &t;
    // Some combinations have no row, such as a list event in a closed window. Callers must take
    // null as no step: Word refuses, Decide keeps the held word or returns nothing, and Answer and
    // Settle leave the window as it is.
    return nullptr;
}

// These names serve the log. The switches have no default case, so a compiler can warn about a
// missing enumerator, and the final return covers a value outside the enum.
const char* AdmissionWindow::Name(Phase e) {
    switch (e) {
    case Phase::CLOSED: return "closed";
    case Phase::WAITING: return "waiting";
    case Phase::ADMITTED_PRIVATE: return "admitted under the private uid";
    case Phase::ADMITTED_UNPROVEN: return "admitted unproven";
    // Used in table rows only as a pattern or as "stay": EnterPhase does not store it as the
    // window's phase.
    case Phase::OPEN: return "open";
    }
    return "?";
}

const char* AdmissionWindow::Name(Event e) {
    switch (e) {
    case Event::FOUR: return "4";
    case Event::FIVE: return "5";
    case Event::LIST: return "list about the admitter";
    case Event::LIST_HELD: return "list about a held word";
    case Event::DUE_FIVE: return "clock decides, a 5 held";
    case Event::DUE_FOURS: return "clock decides, only 4s held";
    case Event::WAIT_EXPIRED: return "reconnection's wait past its limit";
    case Event::CUT: return "connection cut";
    case Event::REJOIN_NOTICE: return "28 to a reconnection";
    case Event::REJOIN_ANSWER: return "31 to a reconnection";
    case Event::NOT_READY: return "not-ready notice";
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

const char* AdmissionWindow::Name(Link e) {
    switch (e) {
    case Link::ANY: return "link either";
    case Link::UP: return "link up";
    case Link::DOWN: return "link down";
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
    case Verdict::LINK_DOWN: return "link down";
    case Verdict::REARM: return "rearm";
    case Verdict::FORGET: return "forget";
    case Verdict::NOTHING: return "nothing";
    }
    return "?";
}

// Finds and logs the rule but changes neither the phase nor the held words; the caller must carry
// out the verdict and then call EnterPhase. iSender only serves the log, as rows match on eSender.
const AdmissionWindow::Transition* AdmissionWindow::Step(Event eEvent, Sender eSender, int iSender) {
    // The flags are turned into match keys at each step, so a cut or an answer counts from the
    // very next event.
    const Uid eUid = m_bUidPublic ? Uid::PUBLIC : Uid::PRIVATE;
    const Link eLink = m_bLinkDown ? Link::DOWN : Link::UP;
    const Transition* t = Find(m_ePhase, eEvent, eSender, eUid, eLink);
    if (!t) {
        LOG_WRITE(kLogOwner, 3, "admission window: no rule for %s, %s (m_hFromUserId = %d) in %s, %s, %s", Name(eEvent),
                  Name(eSender), iSender, Name(m_ePhase), Name(eUid), Name(eLink));
        return nullptr;
    }
    // Points into the static table, so it stays valid. A step without a rule returned above and
    // leaves the former value in place.
    m_pLastStep = t;
    // Steps that change nothing are taken after every read: not logged.
    if (t->eVerdict != Verdict::NOTHING && t->eVerdict != Verdict::KEEP_HELD)
        LOG_WRITE(kLogOwner, 0, "admission window %s, %s, %s (m_hFromUserId = %d), %s, %s: %s, %s (%s)", Name(m_ePhase),
                  Name(eEvent), Name(eSender), iSender, Name(eUid), Name(eLink), Name(t->eVerdict),
                  Name(t->eNext == Phase::OPEN ? m_ePhase : t->eNext), t->sWhy);
    return t;
}

// Moves the window and clears what the new phase must not inherit. Verdicts that take a held
// packet out have to do so before this call, because entering CLOSED drops whatever is still held.
void AdmissionWindow::EnterPhase(Phase eNext) {
    // OPEN means stay, so this returns before anything is cleared.
    if (eNext == Phase::OPEN)
        return;
    // The admitter belongs to the two admitted phases. A step that stays in one of them, such as a
    // later 4 dropped by the clock, keeps both the id and the disowned mark; WAITING and CLOSED
    // forget them.
    if (eNext != Phase::ADMITTED_PRIVATE && eNext != Phase::ADMITTED_UNPROVEN) {
        m_iAdmitter = 0;
        m_bAdmitterDisowned = false;
    }
    // A closed window starts the next join afresh: nothing held, uid private, link up.
    if (eNext == Phase::CLOSED) {
        DropHeld("the window closed");
        Reset();
    }
    m_ePhase = eNext;
}

// m_lCutAtMs is left alone: it is read only while m_bLinkDown is set, and the cut that sets the
// flag also sets the time.
void AdmissionWindow::Reset() {
    m_bUidPublic = false;
    m_bLinkDown = false;
    m_lWaitEndedAtMs = NEVER;
}

// Expects a 4 or a 5, as whatever is not HOST_NEW_ATTENDEE_ALL is judged as a 5. The result tells
// the caller what to do with its packet: TAKE to apply it, HOLD when a copy is kept here, REFUSE
// to drop it, OUTSIDE to judge it by the ordinary rules.
AdmissionWindow::Verdict AdmissionWindow::Word(const MeetingPacket& oPacket, Sender eSender, int64_t lNowMs) {
    const int iSender = oPacket.m_hFromUserId;
    const Event eEvent = oPacket.m_iCommand == HOST_NEW_ATTENDEE_ALL ? Event::FOUR : Event::FIVE;
    const Transition* t = Step(eEvent, eSender, iSender);
    // An event without a rule neither admits nor turns away: the word is refused.
    if (!t)
        return Verdict::REFUSE;
    switch (t->eVerdict) {
    case Verdict::TAKE:
        // The word taken now settles what the held ones were waiting to settle, so they go first,
        // with the reason in the log.
        DropHeld(eSender == Sender::UNKNOWN ? "a 4 about this user under its own uid came first" : "the listed host's word came");
        EnterPhase(t->eNext);
        // Only this admission needs its sender remembered. A 4 from unknown user 7 in WAITING
        // under a private uid leads here and stores 7; the listed host's 4 closes the window, and
        // no admitter remains.
        if (m_ePhase == Phase::ADMITTED_PRIVATE) {
            m_iAdmitter = iSender;
            LOG_WRITE(kLogOwner, 0,
                      "this user admitted by the 4 of m_hFromUserId = %d while no host is listed: the listed host's word "
                      "about this user still counts until the router's list names m_hFromUserId = %d host",
                      iSender, iSender);
        }
        return Verdict::TAKE;
    case Verdict::HOLD:
        Hold(oPacket, iSender, lNowMs);
        return Verdict::HOLD;
    case Verdict::REFUSE:
        LOG_WRITE(kLogOwner, 1, "command %d (%s) from m_hFromUserId = %d: %s: dropped", oPacket.m_iCommand,
                  CommandName(oPacket), iSender, t->sWhy);
        return Verdict::REFUSE;
    // The rows for a 4 or a 5 have just one verdict besides the three above, and it is OUTSIDE.
    default: return Verdict::OUTSIDE;
    }
}

// One word per sender: a later word takes the place of the earlier one and keeps its time, so
// a sender cannot push its own word, or the clock, later by speaking again.
void AdmissionWindow::Hold(const MeetingPacket& oPacket, int iSender, int64_t lNowMs) {
    auto it = std::find_if(m_vHeld.begin(), m_vHeld.end(), [iSender](const Held& h) { return h.iSender == iSender; });
    if (it != m_vHeld.end()) {
        LOG_WRITE(kLogOwner, 0,
                  "command %d (%s) from m_hFromUserId = %d, no host listed yet: held in place of its sender's command %d, "
                  "due when that one was (%d word(s) held); this user still waits for the host's word",
                  oPacket.m_iCommand, CommandName(oPacket), iSender, it->oPacket->m_iCommand, int(m_vHeld.size()));
        // Only the packet is replaced. If user 7's 4 was held at 1000 and its 5 comes at 1800, one
        // held 5 remains that still counts from 1000. Its place in the vector stays too, and that
        // place decides which 4 is the first.
        it->oPacket = Copy(oPacket);
        return;
    }
    // Appended in order of arrival, so the front is the oldest word. DecidesAtMs takes its upper
    // bound from the front, and Decide picks the first 4 in this order.
    m_vHeld.push_back({Copy(oPacket), iSender, lNowMs});
    if (m_bLinkDown)
        LOG_WRITE(kLogOwner, 0,
                  "command %d (%s) from m_hFromUserId = %d, no host listed yet: held until a hold after the end of the "
                  "reconnection's wait (%d word(s) held); this user still waits for the host's word",
                  oPacket.m_iCommand, CommandName(oPacket), iSender, int(m_vHeld.size()));
    else
        LOG_WRITE(kLogOwner, 0,
                  "command %d (%s) from m_hFromUserId = %d, no host listed yet: held for %lld ms (%d word(s) held); this "
                  "user still waits for the host's word",
                  oPacket.m_iCommand, CommandName(oPacket), iSender,
                  (long long)(CountsFromMs(m_vHeld.back()) + HoldMsNow() - lNowMs), int(m_vHeld.size()));
}

// Takes events that have no sender to judge: the router's replies, the not-ready notice and a cut
// of the connection. The verdict is carried out first and the phase entered last, whatever the
// verdict was.
void AdmissionWindow::Answer(Event eAnswer, int64_t lNowMs) {
    const Transition* t = Step(eAnswer, Sender::ANY, 0);
    if (!t)
        return;
    switch (t->eVerdict) {
    case Verdict::LINK_DOWN:
        // Stays set when the link comes back; only Reset clears it. A 4 from an unknown sender
        // that would have been taken in WAITING before the cut is therefore held after it.
        m_bUidPublic = true;
        // A second cut while the link is already down keeps the first time. With cuts at 1000 and
        // 4000 the wait's limit still runs from 1000, so repeated cuts cannot stretch it.
        if (!m_bLinkDown) {
            m_bLinkDown = true;
            m_lCutAtMs = lNowMs;
        }
        break;
    case Verdict::REARM:
        m_bLinkDown = false;
        // The held words are kept, and their hold is counted anew from this moment, which gives
        // the host time to answer again before the clock decides.
        m_lWaitEndedAtMs = lNowMs;
        if (!m_vHeld.empty())
            LOG_WRITE(kLogOwner, 0, "admission window: %d held word(s) due in %lld ms, counted from this reconnection's answer",
                      int(m_vHeld.size()), (long long)HoldMsNow());
        break;
    // Dropping and resetting happen here and are not left to EnterPhase: the next phase may be
    // WAITING, for which EnterPhase clears neither the held words nor the uid and link flags.
    case Verdict::FORGET:
        DropHeld(eAnswer == Event::JOIN_ANSWER ? "the router accepted a new join" : "the router's answer ends the window");
        Reset();
        break;
    default: break;
    }
    EnterPhase(t->eNext);
}

// Checks the standing admission against the list. If the list names the admitter host, the row's
// next phase is CLOSED, which forgets the admitter and drops what is held. Otherwise the window
// stays open for the listed host's word.
void AdmissionWindow::Settle(const SenderOf& fSenderOf) {
    if (!Admitted())
        return;
    const Sender eAdmitter = fSenderOf(m_iAdmitter);
    const Transition* t = Step(Event::LIST, eAdmitter, m_iAdmitter);
    if (!t)
        return;
    // Decide comes here on each call, so the mark limits this warning to one per admission.
    // EnterPhase clears it with the admitter.
    if (eAdmitter == Sender::NOT_HOST && !m_bAdmitterDisowned) {
        m_bAdmitterDisowned = true;
        LOG_WRITE(kLogOwner, 2,
                  "the router's list does not name m_hFromUserId = %d host, whose 4 admitted this user: the listed host's "
                  "4 or 5 about this user is taken",
                  m_iAdmitter);
    }
    EnterPhase(t->eNext);
}

// Returns at most one packet, now owned by the caller and meant to be applied, or null when
// nothing is due. The list goes first, as it can prove a word at once; the clock decides only
// about words the list left undecided. Apart from null for nothing due, null also comes back when
// words were merely dropped.
OwnedMeetingPacket AdmissionWindow::Decide(const SenderOf& fSenderOf, int64_t lJudgedUpToMs) {
    // This may close the window and empty m_vHeld. The loop then has nothing to do and the
    // function returns null.
    Settle(fSenderOf);
    // The index moves only past a word that stays: Drop erases at i, and the next word slides into
    // that place.
    for (size_t i = 0; i < m_vHeld.size();) {
        const Transition* t = Step(Event::LIST_HELD, fSenderOf(m_vHeld[i].iSender), m_vHeld[i].iSender);
        // A word without a rule is kept, so a gap in the table does not discard it.
        const Verdict eVerdict = t ? t->eVerdict : Verdict::KEEP_HELD;
        if (eVerdict == Verdict::APPLY_HELD) {
            // Taken out before EnterPhase, which closes the window and would drop this word along
            // with the others.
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
    if (m_vHeld.empty())
        return nullptr;
    // With the link down the hold does not run and only the wait's limit counts; the table has
    // rows for the clock's decisions with the link up only.
    if (m_bLinkDown) {
        // After a cut at 10000 and with a limit of 30000, calls judged up to a time before 40000
        // return null and keep the words.
        if (lJudgedUpToMs - m_lCutAtMs < WaitLimitMsNow())
            return nullptr;
        const Transition* t = Step(Event::WAIT_EXPIRED, Sender::ANY, 0);
        if (t && t->eVerdict == Verdict::DROP_HELD) {
            LOG_WRITE(kLogOwner, 1,
                      "admission window: no answer ended the reconnection's wait within %lld ms: %d held word(s) dropped; "
                      "this user keeps waiting for the host's word",
                      (long long)WaitLimitMsNow(), int(m_vHeld.size()));
            DropHeld(t->sWhy);
        }
        if (t)
            EnterPhase(t->eNext);
        return nullptr;
    }
    // m_vHeld cannot be empty here, which DecidesAtMs requires.
    if (lJudgedUpToMs < DecidesAtMs())
        return nullptr;
    // A single 5 outweighs any number of 4s: with 4, 4 and 5 held, the event is DUE_FIVE. What
    // follows depends on the phase, since ADMITTED_PRIVATE drops the words while WAITING applies
    // the 5.
    const bool bFive = HoldsFive();
    const Transition* t = Step(bFive ? Event::DUE_FIVE : Event::DUE_FOURS, Sender::ANY, 0);
    if (!t)
        return nullptr;
    OwnedMeetingPacket o;
    int iAdmitter = 0;
    if (t->eVerdict == Verdict::APPLY_HELD) {
        // A held 5 wins, else the first 4.
        const int iWanted = bFive ? HOST_REJECT_ATTENDEE : HOST_NEW_ATTENDEE_ALL;
        // The search finds a word, because m_vHeld is not empty and holds only 4s and 5s, and
        // iWanted is the 5 just when one is held.
        auto it = std::find_if(m_vHeld.begin(), m_vHeld.end(),
                               [iWanted](const Held& h) { return h.oPacket->m_iCommand == iWanted; });
        // Counted before Release takes the word out and shortens the vector.
        const bool bAlone = m_vHeld.size() == 1;
        // Read before Release erases the element. A 5 admits nobody, so the id then stays 0.
        if (!bFive)
            iAdmitter = it->iSender;
        o = Release(size_t(it - m_vHeld.begin()),
                    bFive ? (bAlone ? "no 4 about this user came, taken"
                                    : "the hold ended with no list, and a 5 wins over the 4s held beside it, taken")
                          : (bAlone ? "the hold ended with no list and nothing else held, taken"
                                    : "the hold ended with no list and no 5, and the first 4 held is taken"));
    }
    // Whatever else was held is decided with it.
    DropHeld(t->sWhy);
    // By now the word to apply is in o, so closing the window cannot drop it.
    EnterPhase(t->eNext);
    // Zero means that no 4 was applied. The admitter already on record then stays, as when an
    // admitted user's later 4s are merely dropped.
    if (iAdmitter != 0)
        m_iAdmitter = iAdmitter;
    return o;
}

// Removes the held words for which fAboutMe is false and logs sWhy for each. The phase and the
// times of the remaining words stay as they are, though losing the oldest word can move the moment
// the clock decides.
void AdmissionWindow::DropStale(const std::function<bool(const MeetingPacket&)>& fAboutMe, const char* sWhy) {
    for (size_t i = 0; i < m_vHeld.size();) {
        if (fAboutMe(*m_vHeld[i].oPacket))
            ++i;
        else
            Drop(i, sWhy);
    }
}

// Goes through Drop one word at a time, so each one gets its own log line with the common reason.
void AdmissionWindow::DropHeld(const char* sWhy) {
    while (!m_vHeld.empty())
        Drop(0, sWhy);
}

bool AdmissionWindow::HoldsFive() const {
    return std::any_of(m_vHeld.begin(), m_vHeld.end(),
                       [](const Held& h) { return h.oPacket->m_iCommand == HOST_REJECT_ATTENDEE; });
}

// In order of arrival and without duplicates, since Hold keeps one word per sender.
std::vector<int> AdmissionWindow::HeldSenders() const {
    std::vector<int> v;
    for (const Held& h : m_vHeld)
        v.push_back(h.iSender);
    return v;
}

// Every held word is due a hold after it counts from; the clock waits for all of them, so that
// a word of the host's held after another's is due before the clock decides. The first word
// still held bounds the wait: new senders cannot put the decision off for good.
int64_t AdmissionWindow::DecidesAtMs() const {
    // Needs at least one held word, because front() is read below; Decide and MsUntilDue both
    // check this before they call.
    int64_t lLast = NEVER;
    for (const Held& h : m_vHeld)
        lLast = std::max(lLast, CountsFromMs(h));
    const int64_t lHold = HoldMsNow();
    // Take a hold of 2000 ms and suppose MAX_HOLDS were 3. Words counting from 1000 and 2500 are
    // decided at 4500, as the bound is 1000 + 6000 = 7000. Further words at 4000 and 5500 would
    // move the decision to 7500, but the bound keeps it at 7000.
    return std::min(lLast + lHold, CountsFromMs(m_vHeld.front()) + MAX_HOLDS * lHold);
}

// Tells how long a caller may wait before Decide can have something to do by the clock: -1 when
// nothing is held, 0 when the moment has passed. With a decision at 4500, asking at 4000 gives 500
// and asking at 5000 gives 0.
int64_t AdmissionWindow::MsUntilDue(int64_t lNowMs) const {
    if (m_vHeld.empty())
        return -1;
    // Has to use the same two moments as Decide, the wait's limit while the link is down and the
    // hold while it is up. If they differed, a caller would wake too early or too late.
    const int64_t lAtMs = m_bLinkDown ? m_lCutAtMs + WaitLimitMsNow() : DecidesAtMs();
    return std::max<int64_t>(0, lAtMs - lNowMs);
}

void AdmissionWindow::Drop(size_t iIndex, const char* sWhy) {
    const MeetingPacket& o = *m_vHeld[iIndex].oPacket;
    // Logged before the erase, since o refers to the packet that the erase destroys.
    LOG_WRITE(kLogOwner, 0, "command %d (%s) from m_hFromUserId = %d held for the admission window is dropped: %s",
              o.m_iCommand, CommandName(o), int(o.m_hFromUserId), sWhy);
    m_vHeld.erase(m_vHeld.begin() + std::ptrdiff_t(iIndex));
}

OwnedMeetingPacket AdmissionWindow::Release(size_t iIndex, const char* sWhy) {
    // The packet is moved out first, so the erase removes an element that no longer owns it. The
    // caller becomes the owner.
    OwnedMeetingPacket o = std::move(m_vHeld[iIndex].oPacket);
    m_vHeld.erase(m_vHeld.begin() + std::ptrdiff_t(iIndex));
    LOG_WRITE(kLogOwner, 0, "command %d (%s) from m_hFromUserId = %d held for the admission window: %s", o->m_iCommand,
              CommandName(*o), int(o->m_hFromUserId), sWhy);
    return o;
}

// The word as its handler will read it: the header, and for a 4 the keys its handler reads
// about this user (with the uid the door checks), each value as the handler would read it
// from the packet; a 5 carries no text that counts. Whatever else a sender wrote is not kept.
OwnedMeetingPacket AdmissionWindow::Copy(const MeetingPacket& oPacket) {
    // A packet of its own, so a held word does not depend on what the caller does with the
    // received one.
    OwnedMeetingPacket o(new MeetingPacket);
    o->m_iCommand = oPacket.m_iCommand;
    o->m_iMeetingId = oPacket.m_iMeetingId;
    o->m_hFromUserId = oPacket.m_hFromUserId;
    o->m_hToUserId = oPacket.m_hToUserId;
    o->m_hSequenceNumber = oPacket.m_hSequenceNumber;
    o->m_iSocketIndex = oPacket.m_iSocketIndex;
    std::string sText;
    if (oPacket.m_iCommand == HOST_NEW_ATTENDEE_ALL) {
        // A key the packet lacks is left out rather than written empty, so the handler can still
        // tell a missing value from an empty one.
        const PacketText uText(oPacket);
        for (const char* sKey : HeldFourKeys())
            if (const std::optional<PacketText::Value> u = uText.Find(sKey)) {
                // The separator goes in only between entries, so the text has no leading carriage
                // return even if the first keys are missing.
                if (!sText.empty())
                    sText += '\r';
                sText.append(sKey).append("=").append(u->sText);
            }
    }
    // A 5, or a 4 with none of the keys, stays at this length: a header's worth, with no buffer
    // allocated.
    o->m_hTotalLength = int(MeetingPacket::HEADER_SIZE);
    if (!sText.empty()) {
        // No longer than the text it comes from, with its NUL.
        sText += '\0';
        // The length includes the NUL: 20 characters of text count as 21, and the total becomes
        // HEADER_SIZE + 21.
        o->m_hTotalLength += int(sText.size());
        // One allocation holds both header and text, and m_sExtraCommand points into it, so the
        // text must not be freed separately. The header's bytes stay zero here; the values set
        // above live in the object's fields.
        o->m_sPacketBuffer = new char[size_t(o->m_hTotalLength)]();
        o->m_sExtraCommand = o->m_sPacketBuffer + MeetingPacket::HEADER_SIZE;
        std::memcpy(o->m_sExtraCommand, sText.data(), sText.size());
        o->m_hExtraCommandLength = uint16_t(sText.size());
    }
    return o;
}

// Built on the first call, with UserUid in front of the keys that MeetingLifecycleHandlers names.
// A key added there is thus kept in held 4s without a change here. The vector is static, so the
// span stays valid.
std::span<const char* const> AdmissionWindow::HeldFourKeys() {
    static const std::vector<const char*> s_vKeys = [] {
        std::vector<const char*> v{"UserUid"};
        for (const char* sKey : MeetingLifecycleHandlers::OwnAdmissionKeys())
            v.push_back(sKey);
        return v;
    }();
    return s_vKeys;
}
