// The shared application's state between the tracking (the bridge's thread), which adds what
// it finds covered and publishes the covered and minimised states, and the presenter's
// kernel, which takes the covered region at each capture and reads the states meanwhile.
#include "sharing/SharedApplicationState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

constexpr int kRects = 2000;

TEST(SharedApplicationStateTest, WhatTheTrackingFindsReachesTheCaptureWholeWhileBothRun) {
    auto pState = std::make_shared<SharedApplicationState>();
    std::atomic<bool> bDone{false};
    std::thread oTracking([&] {
        for (int i = 0; i < kRects; ++i) {
            pState->AddCovered(MyRegion(RECT{i, 0, i + 1, 1}));
            const bool b = i % 2 == 0;
            pState->SetCover({b, b});
            pState->SetSelectedApplication(i + 1);
        }
        bDone = true;
    });
    // The kernel's side: every capture takes what was found since the last one.
    MyRegion oSeen;
    int iTorn = 0;
    auto Capture = [&] {
        bool bNewlyBlocked = false;
        pState->TakeCovered(bNewlyBlocked);
        oSeen.Union(pState->Blackout());
        const SharedApplicationState::Cover u = pState->GetCover();
        iTorn += u.m_bSharedApplicationOverlapped != u.m_bSharedApplicationMinimized;
    };
    while (!bDone)
        Capture();
    oTracking.join();
    Capture();
    EXPECT_EQ(MyRegion(RECT{0, 0, kRects, 1}).GetDifference(oSeen).GetRectCount(), 0)
        << "a covered part found between two captures was never blacked out";
    EXPECT_EQ(iTorn, 0) << "the two states were read half-published";
    EXPECT_EQ(pState->SelectedApplication(), kRects);
}

TEST(SharedApplicationStateTest, OnlyTheRunningBridgesStateIsHandedOutAndARefreshEndsWithIt) {
    auto pOld = std::make_shared<SharedApplicationState>();
    auto pNew = std::make_shared<SharedApplicationState>();
    SharedApplicationState::Install(pOld);
    SharedApplicationState::Install(pNew);
    SharedApplicationState::Uninstall(pOld.get());
    EXPECT_EQ(SharedApplicationState::Running(), pNew) << "an older bridge's end took the newer one away";
    pNew->SetRefresh([] { return true; });
    EXPECT_TRUE(pNew->Refresh());
    SharedApplicationState::Uninstall(pNew.get());
    pNew->SetRefresh(nullptr);
    EXPECT_EQ(SharedApplicationState::Running(), nullptr);
    EXPECT_FALSE(pNew->Refresh()) << "a kernel still holding the state reaches no bridge";
}

}  // namespace
