// Which of this process's own windows viewers see as they are and which the composed picture
// leaves out, by class, meeting mode and whether the meeting panel is shown.

#include <gtest/gtest.h>

#include "sharing/presenter/PresenterOwnWindows.h"

// The rows are hand-written expectations, not values computed from the code under test, so a
// deliberate change to the listing rules has to be made here too.
TEST(PresenterOwnWindowsTest, EachClassIsListedAsTheTableSays) {
    using L = PresenterOwnWindows::OwnWindowList;
    struct Row {
        const char* sClass;
        L eList;
        bool bNormalMode;
        int iMeetingMode;
        bool bListed;
    };
    // False for one list does not imply true for the other: at mode 0 the board class is in
    // neither. Some rows differ in a single input to isolate it. The webcam container leaves
    // PlainCopy when only the mode goes from 0 to 3, and the annotation class leaves it when only
    // bNormalMode turns false.
    const Row aRows[] = {
        {PresenterOwnWindows::BOARD_WINDOW_CLASS, L::PlainCopy, true, 0, false},
        {PresenterOwnWindows::BOARD_WINDOW_CLASS, L::Exclusion, true, 0, false},
        {PresenterOwnWindows::MONITOR_LABEL_WINDOW_CLASS, L::Exclusion, true, 0, false},
        {PresenterOwnWindows::SHARE_REGION_WINDOW_CLASS, L::PlainCopy, true, 0, false},
        {PresenterOwnWindows::WEBCAM_CONTAINER_WINDOW_CLASS, L::PlainCopy, true, 0, true},
        {PresenterOwnWindows::WEBCAM_CONTAINER_WINDOW_CLASS, L::PlainCopy, true, 3, false},
        {PresenterOwnWindows::WEBCAM_CONTAINER_WINDOW_CLASS, L::Exclusion, true, 3, false},
        {PresenterOwnWindows::WEBCAM_CONTAINER_WINDOW_CLASS, L::Exclusion, false, 0, false},
        {PresenterOwnWindows::ANNOTATION_WINDOW_CLASS, L::PlainCopy, true, 0, true},
        {PresenterOwnWindows::ANNOTATION_WINDOW_CLASS, L::PlainCopy, false, 0, false},
        {PresenterOwnWindows::ANNOTATION_WINDOW_CLASS, L::Exclusion, true, 0, false},
        {PresenterOwnWindows::PREVIEW_VIDEO_WINDOW_CLASS, L::Exclusion, true, 0, false},
        {PresenterOwnWindows::PREVIEW_VIDEO_WINDOW_CLASS, L::PlainCopy, true, 0, true},
        {PresenterOwnWindows::VIDEO_WINDOW_CLASS, L::Exclusion, false, 3, true},
        {PresenterOwnWindows::BLACK_SCREEN_WINDOW_CLASS, L::PlainCopy, false, 0, true},
        {"", L::Exclusion, true, 0, true},
        {"", L::Exclusion, false, 0, false},
        {"SomethingElse", L::PlainCopy, true, 3, true},
    };
    // EXPECT lets the remaining rows run after a mismatch. All rows fail on the same source line,
    // so the streamed inputs are what tells them apart.
    for (const Row& r : aRows)
        EXPECT_EQ(PresenterOwnWindows::ListsOwnWindow(r.sClass, r.eList, r.bNormalMode, r.iMeetingMode), r.bListed)
            << r.sClass << " list " << int(r.eList) << " normal " << r.bNormalMode << " mode " << r.iMeetingMode;
}
