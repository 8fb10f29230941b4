/*
 * Checks how GUIMeeting turns a tagged text of system information into its lists, and that its
 * simple setters store what they get. Each row parses one section into a new GUIMeeting and
 * compares a single list with the expected lines.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "facade/GUIMeeting.h"
#include "gui/GUIEnvironment.h"

namespace {

// The parser takes a writable char pointer, so literals are copied into a new[] buffer. The tests
// hand that buffer over and do not free it themselves.
char* HeapText(const char* s) {
    char* p = new char[std::strlen(s) + 1];
    std::strcpy(p, s);
    return p;
}

TEST(GUIMeetingTest, SystemInformationSectionsAreSplitAndSortedWhereTheyShouldBe) {
    // A pointer to member lets each row name the list it checks. In the application row case is
    // ignored: "ab" is a prefix of the other two and comes first, then '0' sorts before 'c', which
    // puts "AB0" ahead of "abc".
    struct Row {
        const char* sName;
        const char* sText;
        std::vector<std::string> GUIMeeting::*pList;
        std::vector<std::string> vExpected;
    } aRows[] = {
        {"processes are sorted ignoring A-Z case", "<__PROCESS__>Zeta\nalpha\nBeta</__PROCESS__>",
         &GUIMeeting::m_lProcesses, {"alpha", "Beta", "Zeta"}},
        {"drives keep their order", "<__DRIVE__>Zeta\nalpha\nBeta</__DRIVE__>", &GUIMeeting::m_lDrives,
         {"Zeta", "alpha", "Beta"}},
        {"applications are sorted, shorter first", "<__APPLICATION__>abc\nab\nAB0</__APPLICATION__>",
         &GUIMeeting::m_lApplications, {"ab", "AB0", "abc"}},
        {"services are sorted", "<__SERVICE__>b\na</__SERVICE__>", &GUIMeeting::m_lServices, {"a", "b"}},
        {"empty lines add nothing", "<__EVENTLOG__>\n\none\n\ntwo\n</__EVENTLOG__>",
         &GUIMeeting::m_lEventLog, {"one", "two"}},
        {"summary keeps its order", "<__SYSSUM__>x\nA</__SYSSUM__>", &GUIMeeting::m_lSystemSummary,
         {"x", "A"}},
        {"an unclosed section stays empty", "<__PROCESS__>a\nb", &GUIMeeting::m_lProcesses, {}},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        GUIMeeting uMeeting;
        // The old entry must vanish: a parsed section replaces the list instead of adding to it,
        // and in the last row even an unclosed section leaves it empty.
        uMeeting.m_lProcesses = {"stale"};
        uMeeting.ParseRemoteSystemInformation(HeapText(r.sText));
        EXPECT_EQ(uMeeting.*(r.pList), r.vExpected);
    }
}

// Unlike an unclosed section, a null text leaves an existing list as it was.
TEST(GUIMeetingTest, NullTextChangesNothing) {
    GUIMeeting uMeeting;
    uMeeting.m_lDrives = {"C"};
    uMeeting.ParseRemoteSystemInformation(nullptr);
    EXPECT_EQ(uMeeting.m_lDrives, (std::vector<std::string> {"C"}));
}

TEST(GUIMeetingTest, SettersStoreTheirValues) {
    GUIMeeting uMeeting;
    EXPECT_EQ(uMeeting.m_iFrontEndChoice, 1);
    uMeeting.SetFrontEndChoice(2);
    uMeeting.SetScheduleEditFlag(true);
    uMeeting.SetChangedFlag();
    uMeeting.SetStatusText("speakers");
    EXPECT_EQ(uMeeting.m_iFrontEndChoice, 2);
    EXPECT_TRUE(uMeeting.m_bScheduleEditFlag);
    EXPECT_TRUE(uMeeting.m_bChanged);
    EXPECT_EQ(uMeeting.GetStatusText(), "speakers");
    EXPECT_FALSE(uMeeting.IsHideMeeting(false));
}

}  // namespace
