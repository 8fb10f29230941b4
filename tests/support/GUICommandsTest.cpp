#include "support/GUICommands.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// A front end that logs a message it does not handle prints the name the list gives it.
TEST(GUICommandsTest, AMessageIsNamedAsTheListWritesIt) {
    const struct {
        int iMessageId;
        const char* sName;
    } aRows[] = {
        {VLoginDialog_LOGIN_FAILED_PhysicalGUI, "VLoginDialog_LOGIN_FAILED_PhysicalGUI"},
        {5077, "VirtualGUI_ALERT_PhysicalGUI"},
        {5098, "VirtualGUI_SET_SPEAKER_STATUS_PhysicalGUI"},
        {5050, "GUI_MESSAGE_5050"},
        {MyViewerWindow_FIRST_UPDATE_PhysicalGUI, "MyViewerWindow_FIRST_UPDATE_PhysicalGUI"},
        {PCRemotePrintingBridge_PRINT_PAGES_READY_PhysicalGUI, "PCRemotePrintingBridge_PRINT_PAGES_READY_PhysicalGUI"},
    };
    for (const auto& r : aRows) {
        ASSERT_NE(GUIMessageName(r.iMessageId), nullptr) << r.iMessageId;
        EXPECT_STREQ(GUIMessageName(r.iMessageId), r.sName) << r.iMessageId;
    }
}

// A number the list does not hold has no name: a gap in the range, one outside it, and the
// remote-printing bridges' own messages, which never reach a front end.
TEST(GUICommandsTest, ANumberOutsideTheListHasNoName) {
    for (int iMessageId : {5041, 5039, 5182, 0, -1, int(WM_PRINT_BRIDGE_QUERY), int(WM_PRINT_BRIDGE_SEND_PAGES)})
        EXPECT_EQ(GUIMessageName(iMessageId), nullptr) << iMessageId;
}

TEST(GUICommandsTest, EveryListedMessageHasOneNumberAndItsOwnName) {
    std::set<int> oNumbers;
    int iRows = 0;
#define QL_TEST_MESSAGE(sName, iNumber)                        \
    ++iRows;                                                    \
    EXPECT_TRUE(oNumbers.insert(iNumber).second) << #sName;     \
    EXPECT_GE(iNumber, 5040) << #sName;                         \
    EXPECT_LE(iNumber, 5181) << #sName;                         \
    EXPECT_STREQ(GUIMessageName(sName), #sName);
    QL_GUI_MESSAGE_LIST(QL_TEST_MESSAGE)
#undef QL_TEST_MESSAGE
    EXPECT_GT(iRows, 100);
}

}  // namespace
