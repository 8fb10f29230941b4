#include "client/runtime/AdmissionWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "client/ClientHarness.h"
#include "client/PacketText.h"
#include "support/LogFixture.h"
#include "support/MeetingCommands.h"

using namespace MeetingCommand;

namespace {

using W = AdmissionWindow;
using P = W::Phase;
using E = W::Event;
using S = W::Sender;
using U = W::Uid;
using L = W::Link;
using V = W::Verdict;

constexpr int64_t kHoldMs = 4000;
constexpr int64_t kWaitLimitMs = 60000;
// This user is 9 (uid-9); 2 admits it in the set-ups; 7 sends the word a row asks about.
constexpr uint16_t kAdmitter = 2;
constexpr uint16_t kOther = 7;

OwnedMeetingPacket Four(uint16_t hFrom, const std::string& sMore = "") {
    return OwnedMeetingPacket(
        MakeReceivedPacket(HOST_NEW_ATTENDEE_ALL, hFrom, 0, Extra("UserId=9\rUserUid=uid-9" + sMore)));
}

OwnedMeetingPacket Five(uint16_t hFrom) {
    return OwnedMeetingPacket(MakeReceivedPacket(HOST_REJECT_ATTENDEE, hFrom, 9));
}

std::unique_ptr<W> NewWindow() {
    return std::make_unique<W>([] { return kHoldMs; }, [] { return kWaitLimitMs; });
}

// A window whose join waits, and whose connection was cut and came back with eAnswer: the uid
// public, the link up.
std::unique_ptr<W> WindowBackWith(E eAnswer, int64_t lNowMs) {
    std::unique_ptr<W> o = NewWindow();
    o->Answer(E::JOIN_ANSWER, lNowMs);
    o->Answer(E::CUT, lNowMs);
    o->Answer(eAnswer, lNowMs);
    return o;
}

std::string Describe(const W::Transition& t) {
    return std::string(W::Name(t.ePhase)) + ", " + W::Name(t.eEvent) + ", " + W::Name(t.eSender) + ", " +
           W::Name(t.eUid) + ", " + W::Name(t.eLink) + " -> " + W::Name(t.eVerdict) + ", " + W::Name(t.eNext) + ": " +
           t.sWhy;
}

bool Admitted(P e) {
    return e == P::ADMITTED_PRIVATE || e == P::ADMITTED_UNPROVEN;
}

// A step as the window can meet it: a phase the window is in (never OPEN), the uid private only
// before any cut (so never with the link down, nor after the clock admitted), the list asked
// only about an admitter, nothing held in a closed window, the clock asked only with the link
// up and the wait's limit only with it down, 4s held only once the uid is public.
bool CanMeet(P ePhase, E eEvent, U eUid, L eLink) {
    if (ePhase == P::OPEN || (eUid == U::PRIVATE && (eLink == L::DOWN || ePhase == P::ADMITTED_UNPROVEN)))
        return false;
    if (ePhase == P::CLOSED)
        return eEvent != E::LIST && eEvent != E::LIST_HELD && eEvent != E::DUE_FIVE && eEvent != E::DUE_FOURS &&
               eEvent != E::WAIT_EXPIRED && eUid == U::PRIVATE && eLink == L::UP;
    switch (eEvent) {
    case E::LIST: return Admitted(ePhase);
    case E::DUE_FIVE: return eLink == L::UP;
    case E::DUE_FOURS: return eLink == L::UP && eUid == U::PUBLIC;
    case E::WAIT_EXPIRED: return eLink == L::DOWN;
    default: return true;
    }
}

// The window brought to a phase, uid and link through its own steps: the router's 31 to the
// join, an admission by 2 (under the private uid, or by the clock once a cut made the uid
// public), a cut, and the 28 that ends the reconnection's wait.
void Reach(W& w, P ePhase, U eUid, L eLink, int64_t& lNowMs) {
    if (ePhase == P::CLOSED)
        return;
    w.Answer(E::JOIN_ANSWER, lNowMs);
    if (ePhase == P::ADMITTED_PRIVATE) {
        ASSERT_EQ(w.Word(*Four(kAdmitter), S::UNKNOWN, lNowMs), V::TAKE);
    }
    if (eUid == U::PUBLIC) {
        w.Answer(E::CUT, lNowMs);
        w.Answer(E::REJOIN_NOTICE, lNowMs);
    }
    if (ePhase == P::ADMITTED_UNPROVEN) {
        ASSERT_EQ(w.Word(*Four(kAdmitter), S::UNKNOWN, lNowMs), V::HOLD);
        lNowMs += kHoldMs;
        ASSERT_NE(w.Decide([](int) { return S::UNKNOWN; }, lNowMs), nullptr);
    }
    if (eLink == L::DOWN)
        w.Answer(E::CUT, lNowMs);
    ASSERT_EQ(w.CurrentPhase(), ePhase);
    ASSERT_EQ(w.UidPublic(), eUid == U::PUBLIC);
    ASSERT_EQ(w.LinkDown(), eLink == L::DOWN);
}

// Takes the step of row t in the phase, uid and link given, with a window of its own, and
// checks that the step is the row's (not one above it), that its verdict does what it says,
// and that the window is in the row's next phase after it.
void TakeRow(const W::Transition& t, P ePhase, S eSender, U eUid, L eLink) {
    int64_t lNowMs = 1000;
    std::unique_ptr<W> oWindow = NewWindow();
    W& w = *oWindow;
    ASSERT_NO_FATAL_FAILURE(Reach(w, ePhase, eUid, eLink, lNowMs));
    // What the list says of a sender: the row's sender for 7 (and for the admitter, when the
    // row is about it), nothing of anybody else.
    auto fListed = [eSender](int iUserId) { return iUserId == kOther ? eSender : S::UNKNOWN; };
    switch (t.eEvent) {
    case E::FOUR:
    case E::FIVE: {
        OwnedMeetingPacket o = t.eEvent == E::FOUR ? Four(kOther) : Five(kOther);
        // A word held before: a TAKE drops it, nothing else does.
        if (ePhase != P::CLOSED) {
            ASSERT_EQ(w.Word(*Five(3), S::UNKNOWN, lNowMs), V::HOLD);
        }
        EXPECT_EQ(w.Word(*o, eSender, lNowMs), t.eVerdict);
        EXPECT_EQ(w.LastStep(), &t);
        if (ePhase != P::CLOSED) {
            EXPECT_EQ(w.HeldCount(), t.eVerdict == V::TAKE ? 0u : t.eVerdict == V::HOLD ? 2u : 1u);
        }
        if (t.eVerdict == V::TAKE && t.eNext == P::ADMITTED_PRIVATE) {
            EXPECT_EQ(w.Admitter(), kOther);
        }
        break;
    }
    case E::LIST: {
        ASSERT_EQ(w.Word(*Five(3), S::UNKNOWN, lNowMs), V::HOLD);
        w.Settle([eSender](int iUserId) { return iUserId == kAdmitter ? eSender : S::UNKNOWN; });
        EXPECT_EQ(w.LastStep(), &t);
        EXPECT_EQ(w.Holds(), t.eVerdict != V::FORGET);
        break;
    }
    case E::LIST_HELD: {
        ASSERT_EQ(w.Word(*Five(kOther), S::UNKNOWN, lNowMs), V::HOLD);
        OwnedMeetingPacket o = w.Decide(fListed, lNowMs);
        EXPECT_EQ(w.LastStep(), &t);
        EXPECT_EQ(o != nullptr, t.eVerdict == V::APPLY_HELD);
        if (o) {
            EXPECT_EQ(o->m_hFromUserId, kOther);
        }
        EXPECT_EQ(w.Holds(), t.eVerdict == V::KEEP_HELD);
        break;
    }
    case E::DUE_FIVE:
    case E::DUE_FOURS: {
        // Once the uid is public, a 4 held beside the 5 is decided with it.
        if (t.eEvent == E::DUE_FIVE && eUid == U::PUBLIC) {
            ASSERT_EQ(w.Word(*Four(3), S::UNKNOWN, lNowMs), V::HOLD);
        }
        OwnedMeetingPacket oWord = t.eEvent == E::DUE_FIVE ? Five(kOther) : Four(kOther);
        ASSERT_EQ(w.Word(*oWord, S::UNKNOWN, lNowMs), V::HOLD);
        EXPECT_EQ(w.Decide(fListed, lNowMs + kHoldMs - 1), nullptr) << "not before every word is due";
        lNowMs += kHoldMs;
        OwnedMeetingPacket o = w.Decide(fListed, lNowMs);
        EXPECT_EQ(w.LastStep(), &t);
        EXPECT_EQ(o != nullptr, t.eVerdict == V::APPLY_HELD);
        if (o) {
            EXPECT_EQ(o->m_iCommand, oWord->m_iCommand);
            EXPECT_EQ(o->m_hFromUserId, kOther);
        }
        EXPECT_FALSE(w.Holds()) << "everything held is decided when the clock decides";
        if (t.eNext == P::ADMITTED_UNPROVEN && ePhase == P::WAITING) {
            EXPECT_EQ(w.Admitter(), kOther);
        }
        break;
    }
    case E::WAIT_EXPIRED: {
        ASSERT_EQ(w.Word(*Five(kOther), S::UNKNOWN, lNowMs), V::HOLD);
        EXPECT_EQ(w.MsUntilDue(lNowMs), kWaitLimitMs);
        EXPECT_EQ(w.Decide(fListed, lNowMs + kWaitLimitMs - 1), nullptr);
        EXPECT_TRUE(w.Holds()) << "not before the limit";
        EXPECT_EQ(w.Decide(fListed, lNowMs + kWaitLimitMs), nullptr);
        EXPECT_EQ(w.LastStep(), &t);
        EXPECT_EQ(w.Holds(), t.eVerdict != V::DROP_HELD);
        break;
    }
    case E::CUT:
    case E::REJOIN_NOTICE:
    case E::REJOIN_ANSWER:
    case E::NOT_READY:
    case E::JOIN_ANSWER:
    case E::OTHER_ANSWER: {
        if (ePhase != P::CLOSED) {
            ASSERT_EQ(w.Word(*Five(kOther), S::UNKNOWN, lNowMs), V::HOLD);
        }
        const bool bPublicBefore = w.UidPublic(), bDownBefore = w.LinkDown();
        lNowMs += 10;
        w.Answer(t.eEvent, lNowMs);
        EXPECT_EQ(w.LastStep(), &t);
        switch (t.eVerdict) {
        case V::LINK_DOWN:
            EXPECT_TRUE(w.UidPublic());
            EXPECT_TRUE(w.LinkDown());
            EXPECT_TRUE(w.Holds());
            EXPECT_EQ(w.Decide(fListed, lNowMs + 10 * kHoldMs), nullptr) << "nothing applies while the link is down";
            break;
        case V::REARM:
            EXPECT_FALSE(w.LinkDown());
            EXPECT_EQ(w.MsUntilDue(lNowMs), kHoldMs) << "due a hold after the wait ended";
            break;
        case V::FORGET:
            EXPECT_FALSE(w.Holds());
            EXPECT_FALSE(w.UidPublic());
            EXPECT_FALSE(w.LinkDown());
            break;
        case V::NOTHING:
            EXPECT_EQ(w.UidPublic(), bPublicBefore);
            EXPECT_EQ(w.LinkDown(), bDownBefore);
            break;
        default: ADD_FAILURE() << "an answer's verdict";
        }
        break;
    }
    }
    EXPECT_EQ(w.CurrentPhase(), t.eNext == P::OPEN ? ePhase : t.eNext);
    if (w.CurrentPhase() == P::CLOSED) {
        EXPECT_FALSE(w.Holds()) << "a closed window holds nothing";
    }
}

const P kPhases[] = {P::CLOSED, P::WAITING, P::ADMITTED_PRIVATE, P::ADMITTED_UNPROVEN};
const E kEvents[] = {E::FOUR,        E::FIVE,          E::LIST,          E::LIST_HELD, E::DUE_FIVE,
                     E::DUE_FOURS,   E::WAIT_EXPIRED,  E::CUT,           E::REJOIN_NOTICE, E::REJOIN_ANSWER,
                     E::NOT_READY,   E::JOIN_ANSWER,   E::OTHER_ANSWER};
const S kSenders[] = {S::HOST, S::NOT_HOST, S::UNKNOWN};
const U kUids[] = {U::PRIVATE, U::PUBLIC};
const L kLinks[] = {L::UP, L::DOWN};

// Each row of the one table, taken in every step the window can meet that finds it.
TEST(AdmissionWindowTest, EveryTransitionOfTheTableIsTheOneItsStepTakes) {
    LogFixture uLog("admission-window-table");
    ASSERT_TRUE(uLog.Start());
    for (const W::Transition& t : W::Table()) {
        SCOPED_TRACE(Describe(t));
        int iTaken = 0;
        for (P ePhase : kPhases)
            for (S eSender : kSenders)
                for (U eUid : kUids)
                    for (L eLink : kLinks) {
                        // The clock and the answers are nobody's word: their steps name no sender.
                        const bool bNamesSender = t.eEvent == E::FOUR || t.eEvent == E::FIVE || t.eEvent == E::LIST ||
                                                  t.eEvent == E::LIST_HELD;
                        if (!CanMeet(ePhase, t.eEvent, eUid, eLink) || (!bNamesSender && eSender != S::UNKNOWN) ||
                            W::Find(ePhase, t.eEvent, eSender, eUid, eLink) != &t)
                            continue;
                        SCOPED_TRACE(std::string("in ") + W::Name(ePhase) + ", " + W::Name(eSender) + ", " + W::Name(eUid) +
                                     ", " + W::Name(eLink));
                        TakeRow(t, ePhase, eSender, eUid, eLink);
                        ++iTaken;
                        if (::testing::Test::HasFatalFailure())
                            return;
                    }
        EXPECT_GT(iTaken, 0) << "a row no step the window can meet finds";
    }
}

// The table answers every step the window can meet, and only the host's word closes an open
// window with a word taken at once.
TEST(AdmissionWindowTest, TheTableAnswersEveryStepTheWindowCanMeet) {
    for (P ePhase : kPhases)
        for (E eEvent : kEvents)
            for (S eSender : kSenders)
                for (U eUid : kUids)
                    for (L eLink : kLinks) {
                        if (!CanMeet(ePhase, eEvent, eUid, eLink))
                            continue;
                        SCOPED_TRACE(std::string(W::Name(ePhase)) + ", " + W::Name(eEvent) + ", " + W::Name(eSender) + ", " +
                                     W::Name(eUid) + ", " + W::Name(eLink));
                        EXPECT_NE(W::Find(ePhase, eEvent, eSender, eUid, eLink), nullptr);
                    }
    for (const W::Transition& t : W::Table()) {
        SCOPED_TRACE(Describe(t));
        if (t.eVerdict == V::TAKE && t.eNext == P::CLOSED) {
            EXPECT_EQ(t.eSender, S::HOST);
        }
        if (t.eUid == U::PUBLIC && (t.eEvent == E::FOUR || t.eEvent == E::FIVE)) {
            EXPECT_NE(t.eVerdict, V::TAKE) << "once the uid is public, only the listed host's word is taken at once";
        }
        if (t.eLink == L::DOWN) {
            EXPECT_NE(t.eVerdict, V::APPLY_HELD) << "nothing held applies while the link is down";
        }
        // The 28 about this user and the 31 end the reconnection's wait the same way.
        if (t.eEvent == E::REJOIN_NOTICE || t.eEvent == E::REJOIN_ANSWER) {
            const E eOther = t.eEvent == E::REJOIN_NOTICE ? E::REJOIN_ANSWER : E::REJOIN_NOTICE;
            for (P ePhase : kPhases)
                for (L eLink : kLinks) {
                    if (W::Find(ePhase, t.eEvent, S::ANY, U::PUBLIC, eLink) != &t)
                        continue;
                    const W::Transition* o = W::Find(ePhase, eOther, S::ANY, U::PUBLIC, eLink);
                    ASSERT_NE(o, nullptr);
                    EXPECT_EQ(o->eVerdict, t.eVerdict);
                    EXPECT_EQ(o->eNext, t.eNext);
                }
        }
    }
}

// Once the uid is public: words of several senders are held side by side, none drops
// another's; a sender's later word takes the place of its earlier one and keeps its time; a
// held 4 keeps the keys its handler reads.
TEST(AdmissionWindowTest, HeldWordsStaySideBySideOnePerSenderAsTheirHandlerReadsThem) {
    LogFixture uLog("admission-window-held");
    ASSERT_TRUE(uLog.Start());
    int64_t lNowMs = 1000;
    std::unique_ptr<W> oWindow = WindowBackWith(E::REJOIN_ANSWER, lNowMs);
    W& w = *oWindow;
    EXPECT_EQ(w.Word(*Five(1), S::UNKNOWN, lNowMs), V::HOLD);
    lNowMs += 100;
    EXPECT_EQ(w.Word(*Four(2, "\rAudioMode=2\rMutedByHost=Y"), S::UNKNOWN, lNowMs), V::HOLD);
    lNowMs += 100;
    EXPECT_EQ(w.Word(*Four(3, "\rAudioMode=3\rPassword=secret\rMutedByHost=N\rAudioMode=0"), S::UNKNOWN, lNowMs), V::HOLD);
    lNowMs += 100;
    EXPECT_EQ(w.Word(*Four(2, "\rAudioMode=0"), S::UNKNOWN, lNowMs), V::HOLD) << "in place of its sender's earlier word";
    EXPECT_EQ(w.HeldSenders(), (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(w.HoldsFive()) << "no 4 drops the 5";
    EXPECT_EQ(w.MsUntilDue(lNowMs), kHoldMs - 100) << "every word due: the last sender's, a hold after it was held";
    // The list names 2 host: its later 4 is applied, as its handler reads it.
    OwnedMeetingPacket o = w.Decide([](int i) { return i == 2 ? S::HOST : S::NOT_HOST; }, lNowMs);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->m_iCommand, HOST_NEW_ATTENDEE_ALL);
    EXPECT_EQ(o->m_hFromUserId, 2);
    EXPECT_EQ(std::string(o->m_sExtraCommand, o->m_hExtraCommandLength), Extra("UserUid=uid-9\rUserId=9\rAudioMode=0"));
    EXPECT_EQ(o->m_hTotalLength, int(MeetingPacket::HEADER_SIZE + o->m_hExtraCommandLength));
    EXPECT_FALSE(w.Holds());
    EXPECT_EQ(w.CurrentPhase(), P::CLOSED);
    // 3's 4: the keys its handler reads, each with the value the handler reads (the last one
    // given), nothing else.
    std::unique_ptr<W> oOther = WindowBackWith(E::REJOIN_NOTICE, lNowMs);
    ASSERT_EQ(oOther->Word(*Four(3, "\rAudioMode=3\rPassword=secret\rMutedByHost=N\rAudioMode=0"), S::UNKNOWN, lNowMs),
              V::HOLD);
    OwnedMeetingPacket o3 = oOther->Decide([](int i) { return i == 3 ? S::HOST : S::NOT_HOST; }, lNowMs);
    ASSERT_NE(o3, nullptr);
    const PacketText uText(*o3);
    EXPECT_FALSE(uText.Find("Password"));
    ASSERT_TRUE(uText.Find("AudioMode"));
    EXPECT_EQ(uText.Find("AudioMode")->sText, "0");
    EXPECT_EQ(uText.Find("MutedByHost")->sText, "N");
    EXPECT_EQ(uText.Find("UserUid")->sText, "uid-9");
}

// No count refuses a word: every sender id the door lets through has its place, and the
// host's word among thousands is still the one the list applies.
TEST(AdmissionWindowTest, NoCountOfSendersLocksTheHostsWordOut) {
    int64_t lNowMs = 1000;
    std::unique_ptr<W> oWindow = WindowBackWith(E::REJOIN_NOTICE, lNowMs);
    W& w = *oWindow;
    for (uint16_t h = 10; h < 3072; ++h) {
        ASSERT_EQ(w.Word(*Five(h), S::UNKNOWN, lNowMs), V::HOLD) << h;
    }
    ASSERT_EQ(w.Word(*Four(1, "\rAudioMode=3"), S::UNKNOWN, lNowMs), V::HOLD);
    EXPECT_EQ(w.HeldCount(), 3063u);
    OwnedMeetingPacket o = w.Decide([](int i) { return i == 1 ? S::HOST : S::NOT_HOST; }, lNowMs);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->m_hFromUserId, 1);
    EXPECT_EQ(o->m_iCommand, HOST_NEW_ATTENDEE_ALL);
}

// The clock waits for every held word to be due, but new senders cannot put it off for good:
// it decides at the latest three holds after the first word still held.
TEST(AdmissionWindowTest, TheClockDecidesAtTheLatestThreeHoldsAfterTheFirstWord) {
    int64_t lNowMs = 1000;
    const int64_t lFirstMs = lNowMs;
    std::unique_ptr<W> oWindow = NewWindow();
    W& w = *oWindow;
    auto fUnknown = [](int) { return S::UNKNOWN; };
    w.Answer(E::JOIN_ANSWER, lNowMs);
    // Four senders, nine tenths of a hold apart: the last is due 3.7 holds after the first.
    for (uint16_t h = 2; h <= 5; ++h) {
        if (h > 2)
            lNowMs += kHoldMs * 9 / 10;
        ASSERT_EQ(w.Word(*Five(h), S::UNKNOWN, lNowMs), V::HOLD);
        EXPECT_EQ(w.Decide(fUnknown, lNowMs), nullptr);
    }
    EXPECT_EQ(w.MsUntilDue(lNowMs), lFirstMs + 3 * kHoldMs - lNowMs);
    EXPECT_EQ(w.Decide(fUnknown, lFirstMs + 3 * kHoldMs - 1), nullptr);
    OwnedMeetingPacket o = w.Decide(fUnknown, lFirstMs + 3 * kHoldMs);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->m_hFromUserId, 2) << "the first 5";
    EXPECT_EQ(w.CurrentPhase(), P::CLOSED);
}

// ---- Every short sequence of the window's events, against what the document promises ----

// The events of a newcomer's window as a real meeting brings them: the host (1) or a
// participant (2) admits or turns away, a second participant (3) does, the connection is cut,
// an answer comes to the reconnection (the 28 about this user, a 31, a not-ready notice that
// passes the wait on), the router's list naming the host, and the clock reaching a due time.
enum class Ev { H4, H5, P4, P5, Q4, Q5, CUT, A28, A31, NOT_READY, LIST, CLOCK };
constexpr Ev kWalkEvents[] = {Ev::H4,  Ev::H5,  Ev::P4,        Ev::P5,   Ev::Q4,   Ev::Q5,
                              Ev::CUT, Ev::A28, Ev::A31, Ev::NOT_READY, Ev::LIST, Ev::CLOCK};
const char* EvName(Ev e) {
    static const char* const s_aNames[] = {"H4", "H5", "P4", "P5", "Q4", "Q5", "cut", "28", "31", "45", "list", "clock"};
    return s_aNames[int(e)];
}
constexpr int kHost = 1;
constexpr size_t kLongest = 6;
constexpr int64_t kNever = std::numeric_limits<int64_t>::min() / 2;

// What the newcomer shows: admitted with the settings of whose 4 (0: nobody's), turned away.
struct Shown {
    int iAdmittedBy = 0;
    bool bTurnedAway = false;
    bool operator==(const Shown&) const = default;
};

// The rule as docs/who-may-say-what.md states it, read from the events alone (no phases, no
// table): a 4 under the private uid is the host's and is taken; once a cut made the uid
// public every word from a sender no list names host is held, one per sender, a later word in
// its sender's place; a list naming the host applies the host's held word and drops the
// others'; the clock decides when every held word is due (a hold after it was held or after
// the reconnection's wait ended, whichever is later) and at the latest three holds after the
// first: a held 5 wins, else the first 4; nothing held applies while the link is down, and a
// wait past its limit drops what is held.
struct Promise {
    struct Word {
        int iFrom;
        bool bFour;
        int64_t lAt;
    };
    bool bOpen = true, bPublic = false, bDown = false, bListed = false, bByClock = false;
    int64_t lCutAt = 0, lBackAt = kNever;
    std::vector<Word> vHeld;
    int iPrivateAdmitter = 0;
    Shown uShown;

    int64_t From(const Word& u) const { return std::max(u.lAt, lBackAt); }
    // When the clock decides, or the wait gives up; kNever when nothing is held.
    int64_t DecidesAt() const {
        if (vHeld.empty())
            return kNever;
        if (bDown)
            return lCutAt + kWaitLimitMs;
        int64_t lLast = kNever;
        for (const Word& u : vHeld)
            lLast = std::max(lLast, From(u) + kHoldMs);
        return std::min(lLast, From(vHeld.front()) + 3 * kHoldMs);
    }
    // The next moment a held word is due, the clock decides, or the wait gives up; kNever
    // when none comes after lNow.
    int64_t NextDueAfter(int64_t lNow) const {
        int64_t lNext = DecidesAt();
        if (lNext == kNever || bDown)
            return lNext > lNow ? lNext : kNever;
        for (const Word& u : vHeld)
            if (From(u) + kHoldMs > lNow)
                lNext = std::min(lNext, From(u) + kHoldMs);
        return lNext > lNow ? lNext : kNever;
    }
    void Apply(int iFrom, bool bFour) {
        if (bFour)
            uShown.iAdmittedBy = iFrom;
        else
            uShown.bTurnedAway = true;
    }
    void Close() {
        bOpen = false;
        vHeld.clear();
    }
    void Said(int iFrom, bool bFour, int64_t lNow) {
        if (!bOpen || bListed) {
            if (bListed && iFrom == kHost) {
                Apply(iFrom, bFour);
                Close();
            }
            return;
        }
        if (bFour && !bPublic) {
            if (iPrivateAdmitter == 0) {
                vHeld.clear();
                Apply(iFrom, true);
                iPrivateAdmitter = iFrom;
            }
            return;
        }
        for (Word& u : vHeld)
            if (u.iFrom == iFrom) {
                u.bFour = bFour;
                return;
            }
        vHeld.push_back({iFrom, bFour, lNow});
    }
    void Listed() {
        bListed = true;
        if (!bOpen)
            return;
        std::vector<Word> vAll;
        vAll.swap(vHeld);
        for (const Word& u : vAll)
            if (u.iFrom == kHost) {
                Apply(u.iFrom, u.bFour);
                Close();
                return;
            }
        if (iPrivateAdmitter == kHost || (bByClock && uShown.iAdmittedBy == kHost))
            Close();
    }
    void Clock(int64_t lNow) {
        if (!bOpen || vHeld.empty() || lNow < DecidesAt())
            return;
        if (bDown) {
            vHeld.clear();
            return;
        }
        auto itFive = std::find_if(vHeld.begin(), vHeld.end(), [](const Word& u) { return !u.bFour; });
        if (iPrivateAdmitter == 0 && itFive != vHeld.end()) {
            Apply(itFive->iFrom, false);
            Close();
            return;
        }
        if (iPrivateAdmitter == 0 && !bByClock) {
            Apply(vHeld.front().iFrom, true);
            bByClock = true;
        }
        vHeld.clear();
    }
    void Cut(int64_t lNow) {
        if (!bOpen)
            return;
        bPublic = true;
        if (!bDown)
            lCutAt = lNow;
        bDown = true;
    }
    void Back(int64_t lNow) {
        if (bOpen && bDown) {
            bDown = false;
            lBackAt = lNow;
        }
    }
    std::vector<int> HeldSenders() const {
        std::vector<int> v;
        for (const Word& u : vHeld)
            v.push_back(u.iFrom);
        return v;
    }
};

// One sequence walked through the window beside the promise, step by step, as the door and
// the controller drive it: a word judged, what the window takes at once applied, what it
// leaves outside taken only from the listed host, then the list and the clock asked.
class Walk {
public:
    Walk() : m_oWindow(NewWindow()) { m_oWindow->Answer(E::JOIN_ANSWER, m_lNow); }

    // False when a real meeting does not bring the event now (the walk does not go on there).
    bool Allowed(Ev e) const {
        if (m_uShown.bTurnedAway)
            return false;
        const bool bHostWord = e == Ev::H4 || e == Ev::H5;
        switch (e) {
        case Ev::H4:
        case Ev::H5:
        case Ev::P5:
        case Ev::Q5:
        case Ev::P4:
        case Ev::Q4:
            // Participants send a 4 only once the uid is public; the host answers every ask
            // alike; a host's word more than two holds after the first held word is not covered.
            if (!m_bUp || ((e == Ev::P4 || e == Ev::Q4) && !m_bCutSeen))
                return false;
            if (bHostWord && m_iHostSaid != 0 && m_iHostSaid != (e == Ev::H4 ? 4 : 5))
                return false;
            if (bHostWord && m_uPromise.bOpen && !m_uPromise.bListed && !m_uPromise.vHeld.empty() &&
                m_lNow + 1 - m_uPromise.From(m_uPromise.vHeld.front()) > 2 * kHoldMs)
                return false;
            return true;
        case Ev::CUT: return m_bUp;
        case Ev::A28:
        case Ev::A31:
        case Ev::NOT_READY: return !m_bUp;
        // The host's 4 is followed by its list; the host's 5 by none.
        case Ev::LIST: return m_bUp && m_bListDue;
        // The list comes within a hold of the host's 4.
        case Ev::CLOCK: {
            const int64_t lNext = m_uPromise.NextDueAfter(m_lNow);
            return lNext != kNever && !(m_bListDue && lNext >= m_lHostFourAt + kHoldMs);
        }
        }
        return false;
    }

    // Takes the event; empty when the window and the promise agree after it, else the fault.
    std::string Take(Ev e) {
        W& w = *m_oWindow;
        if (e == Ev::CLOCK)
            m_lNow = m_uPromise.NextDueAfter(m_lNow);
        else
            ++m_lNow;
        switch (e) {
        case Ev::H4:
        case Ev::H5:
        case Ev::P4:
        case Ev::P5:
        case Ev::Q4:
        case Ev::Q5: {
            const int iFrom = e == Ev::H4 || e == Ev::H5 ? kHost : e == Ev::P4 || e == Ev::P5 ? 2 : 3;
            const bool bFour = e == Ev::H4 || e == Ev::P4 || e == Ev::Q4;
            if (iFrom == kHost) {
                m_iHostSaid = bFour ? 4 : 5;
                if (bFour && !m_bListed) {
                    m_bListDue = true;
                    m_lHostFourAt = m_lNow;
                }
            }
            OwnedMeetingPacket o = bFour ? Four(uint16_t(iFrom), "\rAudioMode=" + std::to_string(iFrom)) : Five(uint16_t(iFrom));
            const S eSender = SenderOf(iFrom);
            w.Settle([this](int i) { return SenderOf(i); });
            const V eVerdict = w.Word(*o, eSender, m_lNow);
            if (eVerdict == V::TAKE || (eVerdict == V::OUTSIDE && eSender == S::HOST))
                Apply(*o);
            m_uPromise.Said(iFrom, bFour, m_lNow);
            break;
        }
        case Ev::CUT:
            m_bUp = false;
            m_bCutSeen = true;
            w.Answer(E::CUT, m_lNow);
            m_uPromise.Cut(m_lNow);
            break;
        case Ev::A28:
        case Ev::A31:
            m_bUp = true;
            w.Answer(e == Ev::A28 ? E::REJOIN_NOTICE : E::REJOIN_ANSWER, m_lNow);
            m_uPromise.Back(m_lNow);
            break;
        case Ev::NOT_READY: w.Answer(E::NOT_READY, m_lNow); break;
        case Ev::LIST:
            m_bListed = true;
            m_bListDue = false;
            m_uPromise.Listed();
            break;
        case Ev::CLOCK: break;
        }
        if (OwnedMeetingPacket o = w.Decide([this](int i) { return SenderOf(i); }, m_lNow))
            Apply(*o);
        m_uPromise.Clock(m_lNow);
        if (!(m_uShown == m_uPromise.uShown))
            return "shows " + Text(m_uShown) + ", the document promises " + Text(m_uPromise.uShown);
        if (m_uPromise.bOpen && w.HeldSenders() != m_uPromise.HeldSenders())
            return "holds the words of " + Text(w.HeldSenders()) + ", the document " + Text(m_uPromise.HeldSenders());
        // The controller sleeps until the window's due time: it must wake by the promise's.
        const int64_t lDecidesAt = m_uPromise.bOpen ? m_uPromise.DecidesAt() : kNever;
        const int64_t lDueMs = w.MsUntilDue(m_lNow);
        if (lDecidesAt != kNever && (lDueMs < 0 || lDueMs > lDecidesAt - m_lNow))
            return "wakes the controller in " + std::to_string(lDueMs) + " ms, the clock decides in " +
                   std::to_string(lDecidesAt - m_lNow) + " ms";
        return {};
    }

private:
    S SenderOf(int iFrom) const { return !m_bListed ? S::UNKNOWN : iFrom == kHost ? S::HOST : S::NOT_HOST; }
    void Apply(const MeetingPacket& o) {
        if (o.m_iCommand == HOST_NEW_ATTENDEE_ALL)
            m_uShown.iAdmittedBy = o.m_hFromUserId;
        else
            m_uShown.bTurnedAway = true;
    }
    static std::string Text(const Shown& u) {
        return u.bTurnedAway ? "turned away" : u.iAdmittedBy ? "admitted by " + std::to_string(u.iAdmittedBy) : "waiting";
    }
    static std::string Text(const std::vector<int>& v) {
        std::string s;
        for (int i : v)
            s += (s.empty() ? "" : ",") + std::to_string(i);
        return "{" + s + "}";
    }

    std::unique_ptr<W> m_oWindow;
    Promise m_uPromise;
    Shown m_uShown;
    int64_t m_lNow = 1000;
    bool m_bUp = true, m_bCutSeen = false, m_bListed = false, m_bListDue = false;
    int m_iHostSaid = 0;
    int64_t m_lHostFourAt = 0;
};

// Every sequence of up to six events a real meeting can bring (the walk does not go past one
// that ends the newcomer's join), each step compared with the promise: what the newcomer
// shows, which words it holds, and when it wakes to decide.
TEST(AdmissionWindowTest, EverySequenceOfUpToSixEventsEndsAsTheDocumentPromises) {
    std::vector<Ev> vPath;
    size_t iSequences = 0;
    int iFaults = 0;
    // The walk so far, replayed (a window is not copied); each prefix agreed when it was taken.
    auto Replayed = [&vPath](Walk& u) {
        for (Ev p : vPath)
            u.Take(p);
    };
    std::function<void()> fExtend = [&] {
        if (vPath.size() == kLongest || iFaults >= 5)
            return;
        std::vector<Ev> vNext;
        {
            Walk uWalk;
            Replayed(uWalk);
            for (Ev e : kWalkEvents)
                if (uWalk.Allowed(e))
                    vNext.push_back(e);
        }
        for (Ev e : vNext) {
            Walk uWalk;
            Replayed(uWalk);
            vPath.push_back(e);
            ++iSequences;
            const std::string sFault = uWalk.Take(e);
            if (!sFault.empty()) {
                std::string sPath;
                for (Ev p : vPath)
                    sPath += std::string(sPath.empty() ? "" : " ") + EvName(p);
                ADD_FAILURE() << sPath << ": the window " << sFault;
                ++iFaults;
            } else {
                fExtend();
            }
            vPath.pop_back();
        }
    };
    fExtend();
    EXPECT_GT(iSequences, 10000u);
    std::printf("%zu sequences walked\n", iSequences);
}

}  // namespace
