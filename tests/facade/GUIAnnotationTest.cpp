/*
 * Checks which command numbers the annotation controller's DoCommand accepts, and that it reports
 * itself inactive after each of them and after a reset.
 */
#include <gtest/gtest.h>

#include "facade/GUIAnnotation.h"

namespace {

TEST(GUIAnnotationTest, InactiveControllerAnswersByTheTable) {
    struct Row {
        int iCommand;
        bool bResult;
    } aRows[] = {{0, false}, {5, true}, {6, true}, {7, true}, {8, true}, {9, false}, {-1, false}};
    // One object serves all rows, so state left by an earlier command would show in a later row.
    GUIAnnotation uAnnotation;
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.iCommand);
        EXPECT_EQ(uAnnotation.DoCommand(r.iCommand), r.bResult);
        EXPECT_FALSE(uAnnotation.IsActive());
    }
    uAnnotation.Reset();
    EXPECT_FALSE(uAnnotation.IsActive());
}

}  // namespace
