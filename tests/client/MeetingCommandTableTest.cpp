#include "client/MeetingCommandTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace {

using Handling = MeetingCommandTable::Handling;

TEST(MeetingCommandTableTest, RowsOfTheVocabulary) {
    struct Row {
        int iNumber;
        const char* sName;
        uint8_t cDirections;
        Handling eHandling;
    };
    constexpr uint8_t kIn = MeetingCommandTable::kIn, kOut = MeetingCommandTable::kOut, kInt = MeetingCommandTable::kInternal;
    const Row aRows[] = {
        {0, "INIT_CONNECT_TO_ROUTER_SERVER", kOut, Handling::NOT_DISPATCHED},
        {9, "PARTICIPANT_ASSIGN_NEW_PRESENTER_PARTICIPANT", kIn | kOut, Handling::HELPER},
        {14, "PARTICIPANT_HEART_BEAT_ROUTER", kOut, Handling::NOT_DISPATCHED},
        {21, "PRESENTER_SCREEN_PACKET_VIEWER", kIn, Handling::VIEWER},
        {44, "ROUTER_HEART_BEAT_PARTICIPANT", kIn, Handling::DISPATCHER},
        {45, "ROUTER_NOT_READY_CLEANUP_OLD_USER_RECORD_PARTICIPANT", kIn, Handling::HELPER},
        {49, "VIEWER_SCREEN_PACKET_PRESENTER", kIn | kOut, Handling::PRESENTER_OR_VIEWER},
        {50, "GUI_XML_IN_HOST_MEETING", kInt, Handling::DISPATCHER},
        {113, "ROUTER_PRESENTER_SETTING_CHANGE_ALL", kIn, Handling::VIEWER_PASS_ON},
        {128, "RECORDER_START", kIn | kInt, Handling::PRESENTER_OR_VIEWER},
        {170, "PARTICIPANT_EXIT_CALL_VERIFIER", kInt, Handling::NOT_DISPATCHED},
        {174, "MEDIA_ROUTER_TUNNELING_PARTICIPANT", kIn, Handling::MEDIA_PASS_ON},
        {199, "", kOut, Handling::NOT_DISPATCHED},
        {211, "", kInt, Handling::NOT_DISPATCHED},
        {291, "PROUTER_CHAT_SESSION_CREATED_PALL", kIn, Handling::PRESENCE},
        {301, "", kIn, Handling::PRESENCE},
        {2107, "VIEWER_HEART_BEAT", kInt, Handling::NOT_DISPATCHED},
        {2313, "PRESENTER_SET_WEBCAM_RECT", kInt, Handling::PRESENTER},
        {4013, "ACROUTER_MEDIA_PACKET_WCCLIENT", kIn, Handling::MEDIA_PASS_ON},
        {4036, "ACROUTER_RAISE_HAND_WCCLIENT", kIn, Handling::DISPATCHER},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.iNumber);
        const MeetingCommandTable::Entry* p = MeetingCommandTable::Find(r.iNumber);
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(MeetingCommandTable::Name(r.iNumber), r.sName);
        EXPECT_EQ(p->m_cDirections, r.cDirections);
        EXPECT_EQ(p->m_eHandling, r.eHandling);
    }
}

TEST(MeetingCommandTableTest, UnknownNumbersHaveNoEntry) {
    for (int i : {-1, 1, 12, 290, 293, 294, 347, 2105, 4004, 4037, 5000, 65535, 70000}) {
        EXPECT_EQ(MeetingCommandTable::Find(i), nullptr) << i;
        EXPECT_STREQ(MeetingCommandTable::Name(i), "") << i;
    }
}

TEST(MeetingCommandTableTest, NamesAreUniqueAndHandOffFamiliesComplete) {
    std::set<std::string> sNames;
    int iUnnamed = 0;
    std::set<int> sHelper;
    for (const auto& e : MeetingCommandTable::kEntries) {
        if (e.m_sName)
            EXPECT_TRUE(sNames.insert(e.m_sName).second) << e.m_sName;
        else
            ++iUnnamed;
        EXPECT_NE(e.m_cDirections, 0) << e.m_hNumber;
        if (e.m_eHandling == Handling::HELPER)
            sHelper.insert(e.m_hNumber);
    }
    EXPECT_EQ(sHelper, (std::set<int>{9, 45, 46, 69, 70, 71, 72, 73, 82, 83, 216}));
    EXPECT_GE(iUnnamed, 11);
}

TEST(MeetingCommandTableTest, InternalOnlyNumbersAreTheQueuedOnesNeverReceived) {
    const std::pair<int, bool> aRows[] = {
        {55, true},     // the GUI's control grant
        {237, true},    // the GUI's stop, handed to the presenter
        {64, true},     // not dispatched, still never received
        {2100, true},   // an item of the viewer processor's own queue
        {4014, true},   // the voice the client sends to the audio server
        {128, false},   // queued by the client and also received
        {180, false},
        {21, false},    // received only
        {8, false},     // sent only
        {12, false},    // unknown
        {70000, false},
    };
    for (const auto& [iNumber, bInternalOnly] : aRows)
        EXPECT_EQ(MeetingCommandTable::IsInternalOnly(iNumber), bInternalOnly) << iNumber;
}

TEST(MeetingCommandTableTest, TheRoutersAnswersNameTheRequestTheyAnswer) {
    const std::pair<int, int> aRows[] = {
        {25, 8},    // the start refused
        {32, 8},    // the meeting created
        {29, 2},    // the join refused
        {31, 2},    // the join accepted
        {30, -1},   // the host hears of a join it did not ask for
        {34, -1},   // the router closes the meeting whatever was asked
        {45, -1},   // the not-ready notices answer a reconnection
        {8, -1},    // the requests themselves
        {2, -1},
        {70000, -1},
    };
    for (const auto& [iNumber, iRequest] : aRows)
        EXPECT_EQ(MeetingCommandTable::RequestAnswered(iNumber), iRequest) << iNumber;
}

}  // namespace
