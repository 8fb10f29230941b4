#include "client/runtime/AdmissionWindow.h"

#include <gtest/gtest.h>

#include <string>

#include "client/ClientHarness.h"
#include "support/LogFixture.h"
#include "support/MeetingCommands.h"

using namespace MeetingCommand;

namespace {

using W = AdmissionWindow;
using P = W::Phase;
using E = W::Event;
using S = W::Sender;
using U = W::Uid;
using V = W::Verdict;

constexpr int64_t kHoldMs = 4000;
// This user is 9 (uid-9); 2 admits it unproven in the set-ups; 7 sends the word a row asks about.
constexpr uint16_t kAdmitter = 2;
constexpr uint16_t kOther = 7;

OwnedMeetingPacket Four(uint16_t hFrom, const std::string& sMore = "") {
    return OwnedMeetingPacket(
        MakeReceivedPacket(HOST_NEW_ATTENDEE_ALL, hFrom, 0, Extra("UserId=9\rUserUid=uid-9" + sMore)));
}

OwnedMeetingPacket Five(uint16_t hFrom) {
    return OwnedMeetingPacket(MakeReceivedPacket(HOST_REJECT_ATTENDEE, hFrom, 9));
}

std::string Describe(const W::Transition& t) {
    return std::string(W::Name(t.ePhase)) + ", " + W::Name(t.eEvent) + ", " + W::Name(t.eSender) + ", " +
           W::Name(t.eUid) + " -> " + W::Name(t.eVerdict) + ", " + W::Name(t.eNext) + ": " + t.sWhy;
}

// The window brought to a phase through its own steps: the router's 31 to the join, an
// unproven admission by 2 while the uid is private, the 31 to a reconnection that makes it
// public.
void Reach(W& w, P ePhase, bool bPublic, int64_t lNowMs) {
    if (ePhase == P::CLOSED)
        return;
    w.Answer(E::JOIN_ANSWER, lNowMs);
    if (ePhase == P::ADMITTED_UNPROVEN) {
        ASSERT_EQ(w.Word(*Four(kAdmitter), S::UNKNOWN, lNowMs), V::TAKE);
    }
    if (bPublic)
        w.Answer(E::REJOIN_ANSWER, lNowMs);
    ASSERT_EQ(w.CurrentPhase(), ePhase);
    ASSERT_EQ(w.UidPublic(), bPublic);
}

// Each row of the one table, reached through the window's steps and taken: the step is the
// row's (not one above it), its verdict does what it says, and the window is in the row's next
// phase after it.
TEST(AdmissionWindowTest, EveryTransitionOfTheTableIsTheOneItsStepTakes) {
    LogFixture uLog("admission-window-table");
    ASSERT_TRUE(uLog.Start());
    for (const W::Transition& t : W::Table()) {
        SCOPED_TRACE(Describe(t));
        int64_t lNowMs = 1000;
        W w([] { return kHoldMs; });
        // A 4 can be held only once the uid is public.
        const bool bPublic = t.eUid == U::PUBLIC || t.eEvent == E::DUE_FOURS;
        Reach(w, t.ePhase, bPublic, lNowMs);
        if (::testing::Test::HasFatalFailure())
            return;
        const S eSender = t.eSender == S::ANY ? S::UNKNOWN : t.eSender;
        // What the list says of a sender: the row's sender for 7, nothing of anybody else.
        auto fListed = [eSender](int iUserId) { return iUserId == kOther ? eSender : S::UNKNOWN; };
        switch (t.eEvent) {
        case E::FOUR:
        case E::FIVE: {
            OwnedMeetingPacket o = t.eEvent == E::FOUR ? Four(kOther) : Five(kOther);
            // A word held before: a TAKE drops it, nothing else does.
            if (t.ePhase != P::CLOSED) {
                ASSERT_EQ(w.Word(*Five(3), S::UNKNOWN, lNowMs), V::HOLD);
            }
            EXPECT_EQ(w.Word(*o, eSender, lNowMs), t.eVerdict);
            EXPECT_EQ(w.LastStep(), &t);
            if (t.ePhase != P::CLOSED) {
                EXPECT_EQ(w.HeldCount(), t.eVerdict == V::TAKE ? 0u : t.eVerdict == V::HOLD ? 2u : 1u);
            }
            if (t.eNext == P::ADMITTED_UNPROVEN && t.ePhase == P::WAITING) {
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
            if (t.eEvent == E::DUE_FIVE && bPublic) {
                ASSERT_EQ(w.Word(*Four(3), S::UNKNOWN, lNowMs), V::HOLD);
            }
            OwnedMeetingPacket oWord = t.eEvent == E::DUE_FIVE ? Five(kOther) : Four(kOther);
            ASSERT_EQ(w.Word(*oWord, S::UNKNOWN, lNowMs), V::HOLD);
            EXPECT_EQ(w.Decide(fListed, lNowMs + kHoldMs - 1), nullptr) << "not before the hold ends";
            lNowMs += kHoldMs;
            OwnedMeetingPacket o = w.Decide(fListed, lNowMs);
            EXPECT_EQ(w.LastStep(), &t);
            EXPECT_EQ(o != nullptr, t.eVerdict == V::APPLY_HELD);
            if (o) {
                EXPECT_EQ(o->m_iCommand, oWord->m_iCommand);
                EXPECT_EQ(o->m_hFromUserId, kOther);
            }
            EXPECT_FALSE(w.Holds()) << "everything held is decided when the hold ends";
            if (t.eNext == P::ADMITTED_UNPROVEN && t.ePhase == P::WAITING) {
                EXPECT_EQ(w.Admitter(), kOther);
            }
            break;
        }
        case E::CUT:
        case E::REJOIN_ANSWER:
        case E::JOIN_ANSWER:
        case E::OTHER_ANSWER: {
            if (t.ePhase != P::CLOSED) {
                ASSERT_EQ(w.Word(*Five(kOther), S::UNKNOWN, lNowMs), V::HOLD);
            }
            lNowMs += 10;
            w.Answer(t.eEvent, lNowMs);
            EXPECT_EQ(w.LastStep(), &t);
            switch (t.eVerdict) {
            case V::SUSPEND:
                EXPECT_TRUE(w.Holds());
                EXPECT_EQ(w.MsUntilDue(lNowMs), -1);
                EXPECT_EQ(w.Decide(fListed, lNowMs + 10 * kHoldMs), nullptr);
                break;
            case V::REARM:
                EXPECT_TRUE(w.UidPublic());
                EXPECT_EQ(w.MsUntilDue(lNowMs), kHoldMs);
                break;
            case V::FORGET:
                EXPECT_FALSE(w.Holds());
                EXPECT_FALSE(w.UidPublic());
                break;
            default: break;
            }
            break;
        }
        }
        EXPECT_EQ(w.CurrentPhase(), t.eNext);
        if (t.eNext == P::CLOSED) {
            EXPECT_FALSE(w.Holds()) << "a closed window holds nothing";
        }
    }
}

// The table answers every step the window can take, and none it cannot: a closed window holds
// nothing, and only an unproven admission has an admitter for the list to tell of.
TEST(AdmissionWindowTest, TheTableAnswersEveryStepTheWindowCanTake) {
    const P aPhases[] = {P::CLOSED, P::WAITING, P::ADMITTED_UNPROVEN};
    const E aEvents[] = {E::FOUR,          E::FIVE,        E::LIST,        E::LIST_HELD, E::DUE_FIVE,
                         E::DUE_FOURS,     E::CUT,         E::REJOIN_ANSWER, E::JOIN_ANSWER, E::OTHER_ANSWER};
    for (P ePhase : aPhases)
        for (E eEvent : aEvents)
            for (S eSender : {S::HOST, S::NOT_HOST, S::UNKNOWN})
                for (U eUid : {U::PRIVATE, U::PUBLIC}) {
                    const bool bAsked =
                        !(ePhase == P::CLOSED && (eEvent == E::LIST || eEvent == E::LIST_HELD || eEvent == E::DUE_FIVE ||
                                                  eEvent == E::DUE_FOURS)) &&
                        !(ePhase == P::WAITING && eEvent == E::LIST);
                    SCOPED_TRACE(std::string(W::Name(ePhase)) + ", " + W::Name(eEvent) + ", " + W::Name(eSender) + ", " +
                                 W::Name(eUid));
                    EXPECT_EQ(W::Find(ePhase, eEvent, eSender, eUid) != nullptr, bAsked);
                }
    // Only the host's word closes the window with a word taken at once, and nothing but a
    // host listed, the hold or a closing answer ends the wait.
    for (const W::Transition& t : W::Table()) {
        SCOPED_TRACE(Describe(t));
        if (t.eVerdict == V::TAKE && t.eNext == P::CLOSED) {
            EXPECT_EQ(t.eSender, S::HOST);
        }
        if (t.eUid == U::PUBLIC && (t.eEvent == E::FOUR || t.eEvent == E::FIVE)) {
            EXPECT_NE(t.eVerdict, V::TAKE) << "once the uid is public, only the listed host's word is taken at once";
        }
    }
}

// Once the uid is public: words of several senders are held side by side, none drops
// another's, one per sender, each kept as it was read.
TEST(AdmissionWindowTest, HeldWordsStaySideBySideOnePerSenderAsTheyWereRead) {
    LogFixture uLog("admission-window-held");
    ASSERT_TRUE(uLog.Start());
    int64_t lNowMs = 1000;
    W w([] { return kHoldMs; });
    w.Answer(E::JOIN_ANSWER, lNowMs);
    w.Answer(E::REJOIN_ANSWER, lNowMs);
    EXPECT_EQ(w.Word(*Five(1), S::UNKNOWN, lNowMs), V::HOLD);
    lNowMs += 100;
    EXPECT_EQ(w.Word(*Four(2, "\rAudioMode=2\rMutedByHost=Y"), S::UNKNOWN, lNowMs), V::HOLD);
    EXPECT_EQ(w.Word(*Four(2, "\rAudioMode=0"), S::UNKNOWN, lNowMs), V::REFUSE) << "one word per sender";
    EXPECT_EQ(w.Word(*Four(1), S::UNKNOWN, lNowMs), V::REFUSE) << "one word per sender";
    EXPECT_EQ(w.Word(*Four(3, "\rAudioMode=3"), S::UNKNOWN, lNowMs), V::HOLD);
    EXPECT_EQ(w.HeldCount(), 3u);
    EXPECT_TRUE(w.HoldsFive()) << "no 4 drops the 5";
    EXPECT_EQ(w.MsUntilDue(lNowMs), kHoldMs - 100) << "the hold counts from the first word held";
    // The list names 3 host: its 4 is applied, whole, and the others are dropped with the window.
    OwnedMeetingPacket o = w.Decide([](int i) { return i == 3 ? S::HOST : S::NOT_HOST; }, lNowMs);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->m_iCommand, HOST_NEW_ATTENDEE_ALL);
    EXPECT_EQ(o->m_hFromUserId, 3);
    EXPECT_EQ(std::string(o->m_sExtraCommand, o->m_hExtraCommandLength), Extra("UserId=9\rUserUid=uid-9\rAudioMode=3"));
    EXPECT_EQ(o->m_hTotalLength, int(MeetingPacket::HEADER_SIZE + o->m_hExtraCommandLength));
    EXPECT_FALSE(w.Holds());
    EXPECT_EQ(w.CurrentPhase(), P::CLOSED);
    // More senders than a meeting has members are refused, not kept.
    W wFull([] { return kHoldMs; });
    wFull.Answer(E::JOIN_ANSWER, lNowMs);
    for (size_t i = 0; i < W::MAX_HELD; ++i) {
        ASSERT_EQ(wFull.Word(*Five(uint16_t(10 + i)), S::UNKNOWN, lNowMs), V::HOLD);
    }
    EXPECT_EQ(wFull.Word(*Five(uint16_t(10 + W::MAX_HELD)), S::UNKNOWN, lNowMs), V::REFUSE);
    EXPECT_EQ(wFull.HeldCount(), W::MAX_HELD);
}

}  // namespace
