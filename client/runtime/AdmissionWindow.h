#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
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
//   is the host's and admits at once (the window stays open, admitted but unproven, until a
//   list names its sender host). A 5 carries nothing to check and is held.
// - Once a reconnection's 28 has told every participant the uid (the router answers a
//   waiting newcomer's reconnection with a 31 and tells the others), a 4 proves nothing
//   either: every word from a sender no list names host is held, one per sender, and no word
//   drops another's. A list that names a host applies that host's held word and drops the
//   others', whichever came first.
// - A held word is decided within the hold (ClientTiming::m_iRejectionHoldMs): when it ends
//   with no list, a held 5 wins (a host who admits is followed by its list), else the first
//   held 4 admits. The hold stops counting while the connection is cut and counts afresh from
//   the 31 that answers the reconnection: the host, asked again, answers after that.
// Used on the controller thread only.
class AdmissionWindow {
public:
    enum class Phase {
        CLOSED,             // no join waits for the host's word
        WAITING,            // the router accepted the join; no word admitted this user yet
        ADMITTED_UNPROVEN,  // admitted by a sender no list named host yet
    };
    enum class Event {
        FOUR,           // a 4 about this user under its own uid
        FIVE,           // a 5 addressed to this user
        LIST,           // the router's list tells of the sender whose 4 admitted this user
        LIST_HELD,      // the router's list tells of a held word's sender
        DUE_FIVE,       // the hold ended with no list deciding, a 5 among the held words
        DUE_FOURS,      // the hold ended with no list deciding, only 4s held
        CUT,            // the connection closed
        REJOIN_ANSWER,  // the router's 31 answers this user's reconnection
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
    // Whether every participant has heard this user's uid.
    enum class Uid { ANY, PRIVATE, PUBLIC };
    enum class Verdict {
        OUTSIDE,     // not the window's: the packet is judged as any other
        TAKE,        // taken now; every held word is dropped
        REFUSE,      // refused
        HOLD,        // held until a list or the hold decides it
        APPLY_HELD,  // the held word in question is applied now
        DROP_HELD,   // the held words in question are dropped
        KEEP_HELD,   // the held words stay held
        SUSPEND,     // the hold stops counting until the reconnection's answer
        REARM,       // the hold counts afresh from now; the uid is public from now
        FORGET,      // every held word is dropped
        NOTHING,
    };
    struct Transition {
        Phase ePhase;
        Event eEvent;
        Sender eSender;
        Uid eUid;
        Verdict eVerdict;
        Phase eNext;
        const char* sWhy;
    };
    // The one table: the first row that matches a step is the step's.
    static std::span<const Transition> Table();
    // The row for a step (eSender and eUid as they are, never ANY); null when none matches.
    static const Transition* Find(Phase ePhase, Event eEvent, Sender eSender, Uid eUid);
    static const char* Name(Phase e);
    static const char* Name(Event e);
    static const char* Name(Sender e);
    static const char* Name(Uid e);
    static const char* Name(Verdict e);

    // How the list knows a sender id now (the door answers from the meeting).
    using SenderOf = std::function<Sender(int iUserId)>;

    // The hold, read whenever a hold starts (tests set the timing before the client runs).
    using HoldMs = std::function<int64_t()>;
    explicit AdmissionWindow(HoldMs fHoldMs) : m_fHoldMs(std::move(fHoldMs)) {}
    AdmissionWindow(const AdmissionWindow&) = delete;
    AdmissionWindow& operator=(const AdmissionWindow&) = delete;

    // A 4 (its uid checked) or a 5 about this user from iSender: TAKE, REFUSE, HOLD or
    // OUTSIDE. A held word is kept as it was read.
    Verdict Word(const MeetingPacket& oPacket, Sender eSender, int64_t lNowMs);
    // CUT, REJOIN_ANSWER, JOIN_ANSWER or OTHER_ANSWER.
    void Answer(Event eAnswer, int64_t lNowMs);
    // The list as it stands now tells of the admitter (LIST).
    void Settle(const SenderOf& fSenderOf);
    // The list, then the clock: the held word decided to apply, or null. The clock decides only
    // once every packet that arrived before the hold ended has been judged (lJudgedUpToMs).
    OwnedMeetingPacket Decide(const SenderOf& fSenderOf, int64_t lJudgedUpToMs);
    // Held words that are not about this user any more (its id or uid changed) are dropped.
    void DropStale(const std::function<bool(const MeetingPacket&)>& fAboutMe, const char* sWhy);
    // Every held word dropped, the phase as it is (the client stops).
    void DropHeld(const char* sWhy);

    Phase CurrentPhase() const { return m_ePhase; }
    bool UidPublic() const { return m_bUidPublic; }
    bool Holds() const { return !m_vHeld.empty(); }
    bool HoldsFive() const;
    size_t HeldCount() const { return m_vHeld.size(); }
    int Admitter() const { return m_iAdmitter; }
    // Milliseconds until the hold ends (0: ended); -1 when nothing is held or the hold waits
    // for the reconnection's answer.
    int64_t MsUntilDue(int64_t lNowMs) const;
    // The row of the latest step.
    const Transition* LastStep() const { return m_pLastStep; }

    // Words held at most (one per sender): more senders than a meeting's members are refused.
    static constexpr size_t MAX_HELD = 64;

private:
    struct Held {
        OwnedMeetingPacket oPacket;
        int iSender = 0;
    };
    // Finds the row, logs the step, moves to its next phase; null (logged) when none matches.
    const Transition* Step(Event eEvent, Sender eSender, int iSender);
    void EnterPhase(Phase eNext);
    void Drop(size_t iIndex, const char* sWhy);
    OwnedMeetingPacket Release(size_t iIndex, const char* sWhy);
    static OwnedMeetingPacket Copy(const MeetingPacket& oPacket);

    int64_t HoldMsNow() const { return std::max<int64_t>(0, m_fHoldMs()); }

    const HoldMs m_fHoldMs;
    Phase m_ePhase = Phase::CLOSED;
    bool m_bUidPublic = false;
    // The sender of the 4 that admitted this user while unproven; 0: none.
    int m_iAdmitter = 0;
    // The list named another host than m_iAdmitter (logged once).
    bool m_bAdmitterDisowned = false;
    // The held words, in the order they came; at most one per sender.
    std::vector<Held> m_vHeld;
    // When the hold ends (door's clock); meaningless while nothing is held.
    int64_t m_lDueMs = 0;
    // The connection was cut: the hold waits for the reconnection's answer.
    bool m_bSuspended = false;
    const Transition* m_pLastStep = nullptr;
};
