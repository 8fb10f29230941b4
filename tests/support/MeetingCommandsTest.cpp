/*
 * Checks that a sample of command constants keep their wire numbers, and that the two list macros,
 * both expanded with one counting macro, repeat no number between them and hold at least 267 rows.
 */
#include "support/MeetingCommands.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// The names code writes stand for the numbers on the wire.
TEST(MeetingCommandsTest, NamesStandForTheProtocolNumbers) {
    struct Row {
        int iName;
        int iNumber;
    };
    const Row aRows[] = {
        {MeetingCommand::INIT_CONNECT_TO_ROUTER_SERVER, 0},
        {MeetingCommand::ROUTER_JOIN_MEETING_HOST, 30},
        {MeetingCommand::GUI_XML_IN_COMMAND_ATTENDEE_JOIN_MEETING, 51},
        {MeetingCommand::CLIENT_EXIT, 64},
        {MeetingCommand::PRESENTER_KEEP_ALIVE_VIEWER, 132},
        {MeetingCommand::WRITE_LOG_TEXT, 211},
        {MeetingCommand::PARTICIPANT_TUNNELING_VROUTER, 245},
        {MeetingCommand::START_OWN_CAMERA, 276},
        {MeetingCommand::VIEWER_HEART_BEAT, 2107},
        {MeetingCommand::PRESENTER_START_OPERATING, 2315},
        {MeetingCommand::PARTICIPANT_VOICE_TO_AUDIO_SERVER, 4014},
        {MeetingCommand::ACROUTER_RAISE_HAND_WCCLIENT, 4036},
    };
    for (const Row& r : aRows)
        EXPECT_EQ(r.iName, r.iNumber);
}

TEST(MeetingCommandsTest, EveryNumberHasOneName) {
    std::set<int> sNumbers;
    int iRows = 0;
// The variadic tail swallows whatever further columns a row has. insert().second is false for a
// number already in the set, and #sName puts the name of the repeated row into the failure
// message.
#define QL_TEST_COMMAND(sName, iNumber, ...) \
    ++iRows;                                 \
    EXPECT_TRUE(sNumbers.insert(iNumber).second) << #sName;
    QL_MEETING_COMMAND_LIST(QL_TEST_COMMAND)
    QL_MEETING_INTERNAL_COMMAND_LIST(QL_TEST_COMMAND)
#undef QL_TEST_COMMAND
    EXPECT_EQ(int(sNumbers.size()), iRows);
    EXPECT_GE(iRows, 267);
}

}  // namespace
