#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <vector>

#include "gui/MeetingPacket.h"

// The admission window of a newcomer's join as one small state machine: from the router's
// acceptance (31) until the host's word about this user (a 4 admits, a 5 turns away). The
// door judges what a packet is (a 4 about this user under its uid, a 5 addressed to it, and
// who sent it as the router's list knows the sender) and asks the window; the window answers
// from its one table of transitions and keeps the words it holds meanwhile. Only the host's
// word decides, and the newcomer cannot tell the host before the router's list names it:
// - While this user's uid is known only to the router, the host and this user, a 4 under it
//   is the host's and admits at once (the window stays open, admitted privately, until a list
//   names its sender host). A 5 carries nothing to check and is held.
// - A cut while the window is open makes the uid public for the rest of the window: the
//   router tells every participant about the newcomer that comes back (28). A 4 proves
//   nothing then: every word from a sender no list names host is held, one per sender (a
//   sender's later word replaces its earlier one), and no word drops another's. A 4 taken
//   while the uid was private stays the host's word.
// - The link counts as down from the cut until an answer ends the reconnection's wait: the
//   28 about this user or a 31 (a not-ready notice passes the wait on to the next answer).
//   Nothing held is applied meanwhile; a wait longer than ClientTiming::m_iRejoinWaitLimitMs
//   drops what is held, and the newcomer keeps waiting.
// - A list that names a host applies that host's held word and drops the others'. Otherwise
//   the clock decides (ClientTiming::m_iRejectionHoldMs, H): a word is due H after it was
//   held or H after the reconnection's wait ended, whichever is later; the clock decides when
//   every held word is due, and at the latest 3H after the first word still held (counted
//   like its due time): a held 5 wins, else the first 4 admits.
// Used on the controller thread only.
class AdmissionWindow {
public:
    enum class Phase {
        CLOSED,             // no join waits for the host's word
        WAITING,            // the router accepted the join; no word admitted this user yet
        ADMITTED_PRIVATE,   // admitted by a 4 taken while the uid was private; no list named its sender host yet
        ADMITTED_UNPROVEN,  // admitted by the first 4 held when the clock decided; no list named its sender host yet
        OPEN,               // (a row for every phase but CLOSED; as the next phase: the phase stays)
    };
    enum class Event {
        FOUR,           // a 4 about this user under its own uid
        FIVE,           // a 5 addressed to this user
        LIST,           // the router's list tells of the sender whose 4 admitted this user
        LIST_HELD,      // the router's list tells of a held word's sender
        DUE_FIVE,       // the clock decided with no list deciding, a 5 among the held words
        DUE_FOURS,      // the clock decided with no list deciding, only 4s held
        WAIT_EXPIRED,   // no answer ended the reconnection's wait within its limit
        CUT,            // the connection closed
        REJOIN_NOTICE,  // the router's 28 about this user answers its reconnection
        REJOIN_ANSWER,  // the router's 31 answers this user's reconnection
        NOT_READY,      // a not-ready notice (45, 46): the client asks again, the next answer counts
        JOIN_ANSWER,    // the router's 31 answers this user's join
        OTHER_ANSWER,   // any other answer of the router to a join, start or reconnection
    };
    // The sender as the router's list knows it.
    enum class Sender {
        ANY,       // (a row for every sender)
        HOST,      // the listed host
        NOT_HOST,  // listed, not as host; or anybody when another is listed host
        UNKNOWN,   // nobody is listed host and the list does not hold the sender
    };
    // Whether every participant may have heard this user's uid: a cut while the window is
    // open made it public.
    enum class Uid { ANY, PRIVATE, PUBLIC };
    // Whether the connection is down: cut while the window is open, and no answer ended the
    // reconnection's wait yet.
    enum class Link { ANY, UP, DOWN };
    enum class Verdict {
        OUTSIDE,     // not the window's: the packet is judged as any other
        TAKE,        // taken now; every held word is dropped
        REFUSE,      // refused
        HOLD,        // held (or in place of its sender's held word) until a list or the clock decides it
        APPLY_HELD,  // the held word in question is applied now
        DROP_HELD,   // the held words in question are dropped
        KEEP_HELD,   // the held words stay held
        LINK_DOWN,   // the uid is public for the rest of the window; nothing held applies until the wait ends
        REARM,       // the reconnection's wait ended: nothing held is due before a hold from now
        FORGET,      // every held word is dropped
        NOTHING,
    };
    struct Transition {
        Phase ePhase;
        Event eEvent;
        Sender eSender;
        Uid eUid;
        Link eLink;
        Verdict eVerdict;
        Phase eNext;
        const char* sWhy;
    };
    // The one table: the first row that matches a step is the step's.
    static std::span<const Transition> Table();
    // The row for a step (eSender, eUid and eLink as they are, never ANY); null when none
    // matches.
    static const Transition* Find(Phase ePhase, Event eEvent, Sender eSender, Uid eUid, Link eLink);
    static const char* Name(Phase e);
    static const char* Name(Event e);
    static const char* Name(Sender e);
    static const char* Name(Uid e);
    static const char* Name(Link e);
    static const char* Name(Verdict e);

    // How the list knows a sender id now (the door answers from the meeting).
    using SenderOf = std::function<Sender(int iUserId)>;
    // A time in milliseconds, read whenever it is needed (tests set the timing before the
    // client runs).
    using Milliseconds = std::function<int64_t()>;
    // The hold (H) and the longest wait for the reconnection's answer.
    AdmissionWindow(Milliseconds fHoldMs, Milliseconds fWaitLimitMs)
        : m_fHoldMs(std::move(fHoldMs)), m_fWaitLimitMs(std::move(fWaitLimitMs)) {}
    AdmissionWindow(const AdmissionWindow&) = delete;
    AdmissionWindow& operator=(const AdmissionWindow&) = delete;

    // A 4 (its uid checked) or a 5 about this user from iSender: TAKE, REFUSE, HOLD or
    // OUTSIDE. A held 4 is kept with the keys its handler reads (HeldFourKeys); a 5 without
    // text.
    Verdict Word(const MeetingPacket& oPacket, Sender eSender, int64_t lNowMs);
    // CUT, REJOIN_NOTICE, REJOIN_ANSWER, NOT_READY, JOIN_ANSWER or OTHER_ANSWER.
    void Answer(Event eAnswer, int64_t lNowMs);
    // The list as it stands now tells of the admitter (LIST).
    void Settle(const SenderOf& fSenderOf);
    // The list, then the clock: the held word decided to apply, or null. The clock decides
    // only once every packet that arrived before its moment has been judged (lJudgedUpToMs).
    OwnedMeetingPacket Decide(const SenderOf& fSenderOf, int64_t lJudgedUpToMs);
    // Held words that are not about this user any more (its id or uid changed) are dropped.
    void DropStale(const std::function<bool(const MeetingPacket&)>& fAboutMe, const char* sWhy);
    // Every held word dropped, the phase as it is (the client stops).
    void DropHeld(const char* sWhy);

    Phase CurrentPhase() const { return m_ePhase; }
    bool Open() const { return m_ePhase != Phase::CLOSED; }
    bool Admitted() const { return m_ePhase == Phase::ADMITTED_PRIVATE || m_ePhase == Phase::ADMITTED_UNPROVEN; }
    bool UidPublic() const { return m_bUidPublic; }
    bool LinkDown() const { return m_bLinkDown; }
    bool Holds() const { return !m_vHeld.empty(); }
    bool HoldsFive() const;
    size_t HeldCount() const { return m_vHeld.size(); }
    // The senders of the held words, in the order they were first held.
    std::vector<int> HeldSenders() const;
    int Admitter() const { return m_iAdmitter; }
    // Milliseconds until the clock decides what is held (0: it may now), or until the wait for
    // the reconnection's answer passes its limit; -1 when nothing is held.
    int64_t MsUntilDue(int64_t lNowMs) const;
    // The row of the latest step.
    const Transition* LastStep() const { return m_pLastStep; }

    // The keys of a 4 that its handler reads about this user, and the uid the door checks: a
    // held 4 keeps these alone.
    static std::span<const char* const> HeldFourKeys();

private:
    struct Held {
        OwnedMeetingPacket oPacket;
        int iSender = 0;
        // When its sender's first word still held was held: a later word keeps it.
        int64_t lHeldAtMs = 0;
    };
    static constexpr int64_t NEVER = std::numeric_limits<int64_t>::min();
    // The clock decides at the latest this many holds after the first word still held.
    static constexpr int64_t MAX_HOLDS = 3;
    // Finds the row and logs the step; null (logged) when none matches.
    const Transition* Step(Event eEvent, Sender eSender, int iSender);
    void EnterPhase(Phase eNext);
    // The uid private again, the link up, no reconnection's wait ended: a new window.
    void Reset();
    void Hold(const MeetingPacket& oPacket, int iSender, int64_t lNowMs);
    void Drop(size_t iIndex, const char* sWhy);
    OwnedMeetingPacket Release(size_t iIndex, const char* sWhy);
    static OwnedMeetingPacket Copy(const MeetingPacket& oPacket);
    // When a held word counts from: when it was held, or when the reconnection's wait
    // ended, whichever is later.
    int64_t CountsFromMs(const Held& h) const { return std::max(h.lHeldAtMs, m_lWaitEndedAtMs); }
    // When the clock decides what is held (the link up, something held).
    int64_t DecidesAtMs() const;

    int64_t HoldMsNow() const { return std::max<int64_t>(0, m_fHoldMs()); }
    int64_t WaitLimitMsNow() const { return std::max<int64_t>(0, m_fWaitLimitMs()); }

    const Milliseconds m_fHoldMs;
    const Milliseconds m_fWaitLimitMs;
    Phase m_ePhase = Phase::CLOSED;
    bool m_bUidPublic = false;
    bool m_bLinkDown = false;
    // When the link went down; meaningless while it is up.
    int64_t m_lCutAtMs = 0;
    // When an answer last ended the reconnection's wait in this window; NEVER: none did.
    int64_t m_lWaitEndedAtMs = NEVER;
    // The sender of the 4 that admitted this user while unproven; 0: none.
    int m_iAdmitter = 0;
    // The list named another host than m_iAdmitter (logged once).
    bool m_bAdmitterDisowned = false;
    // The held words, one per sender, in the order their senders were first held.
    std::vector<Held> m_vHeld;
    const Transition* m_pLastStep = nullptr;
};
