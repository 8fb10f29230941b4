#include <gtest/gtest.h>

#include "facade/gui/GUITimer.h"
#include "facade/dialogs/VFileTransferDialog.h"
#include "support/InboundQueue.h"

namespace {

int TakeCheckRequests() {
    int n = 0;
    if (auto pList = g_oFileTransferQueue.TakeAll()) {
        for (const auto& pRequest : *pList)
            n += std::holds_alternative<FileTransferRequest::CheckBlocks>(pRequest->m_uWork);
    }
    return n;
}

TEST(GUITimerTest, TransferChecksAndStatusReportsFollowThePeriods) {
    TakeCheckRequests();
    g_iGUITimerTick = 0;
    GUITimer uTimer;  // not started: ticks are driven by hand
    for (int i = 0; i < 120; ++i)
        uTimer.Tick();
    EXPECT_EQ(TakeCheckRequests(), 0);
    uTimer.Tick();  // tick 121 ends the eleventh period
    EXPECT_EQ(TakeCheckRequests(), 1);
    EXPECT_EQ(uTimer.m_iPeriodCount, 0);
    // Eleven periods passed: the status report ran after period 6 (tick 66) and the counter
    // now stands at 5 (periods 7 to 11).
    EXPECT_EQ(uTimer.m_iStatusCount, 5);
    for (int i = 0; i < 11; ++i)
        uTimer.Tick();  // tick 132: the second report
    EXPECT_EQ(uTimer.m_iStatusCount, 0);
}

TEST(GUITimerTest, StartedTimerStopsAndJoinsTwice) {
    GUITimer uTimer;
    uTimer.Start();
    EXPECT_TRUE(uTimer.IsStarted());
    uTimer.Stop();
    uTimer.Stop();
    EXPECT_FALSE(uTimer.IsRunning());
    TakeCheckRequests();
}

}  // namespace
