/*
 * Fixes the behaviour of the small XML reader and of the time parser in XMLUtility. The element
 * tests go from finding one tag pair by offset, through reading the next tag name, to collecting
 * the children of a parent as name and content pairs. The time tests feed text and format into a
 * struct tm, then check that StringToTime builds the same moment from two date orders. Inputs with
 * missing tags, null text or values out of range show what each call leaves in its output.
 */
#include "support/XMLUtility.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

TEST(XMLUtilityElements, FindElementReportsContentOffsetAndLength) {
    int iOffset = -1, iLength = -1;
    ASSERT_TRUE(XMLUtility::FindElement("xx<a>hello</a>", "a", iOffset, iLength));
    // The offset points behind the opening tag, at the content: two characters plus the three of
    // "<a>" make 5.
    EXPECT_EQ(iOffset, 5);
    EXPECT_EQ(iLength, 5);
    EXPECT_FALSE(XMLUtility::FindElement("<a>hello", "a", iOffset, iLength));
    // Failure sets the length back to 0, so the 5 from the call before does not linger.
    EXPECT_EQ(iLength, 0);
    EXPECT_FALSE(XMLUtility::FindElement("hello</a>", "a", iOffset, iLength));
    EXPECT_FALSE(XMLUtility::FindElement(nullptr, "a", iOffset, iLength));
}

TEST(XMLUtilityElements, GetNextTagNameSkipsCommentsAndClosingTags) {
    std::string sName;
    ASSERT_TRUE(XMLUtility::GetNextTagName("  <!-- c --></x><item id=3>", 100, sName));
    EXPECT_EQ(sName, "item id=3");  // attributes included
    // The '<' must start within the limit.
    EXPECT_FALSE(XMLUtility::GetNextTagName("0123<a>", 4, sName));
    EXPECT_TRUE(XMLUtility::GetNextTagName("0123<a>", 5, sName));
    EXPECT_FALSE(XMLUtility::GetNextTagName("<a", 10, sName));
    EXPECT_FALSE(XMLUtility::GetNextTagName("no tags", 10, sName));
    // The tag is complete and starts at once, yet it is refused: the length of a name is capped.
    std::string sLong = "<" + std::string(600, 'n') + ">";
    EXPECT_FALSE(XMLUtility::GetNextTagName(sLong.c_str(), 10, sName));
}

TEST(XMLUtilityElements, ParseElementListWithTrimming) {
    // The last "a" stands behind the closing tag of List and must not be collected; the comment
    // between b and c is no child either.
    const char* sText = "<List><a>1</a>\n <b> 2 </b><!-- note --><c>x</c><d>\r\n</d></List><a>9</a>";
    std::vector<XMLUtility::Element> v;
    XMLUtility::ParseElementList(sText, "List", true, v);
    std::vector<XMLUtility::Element> vExpected = {
        {"a", "1"}, {"b", "2"}, {"c", "x"}, {"d", "\r\n"}};  // blanks only: unchanged
    EXPECT_EQ(v, vExpected);

    std::vector<XMLUtility::Element> vRaw;
    XMLUtility::ParseElementList(sText, "List", false, vRaw);
    // Guards the access to vRaw[1] below.
    ASSERT_EQ(vRaw.size(), 4u);
    EXPECT_EQ(vRaw[1].second, " 2 ");
}

TEST(XMLUtilityElements, ParseElementListStopsCleanly) {
    std::vector<XMLUtility::Element> v;
    XMLUtility::ParseElementList(nullptr, "List", true, v);
    XMLUtility::ParseElementList("<Other></Other>", "List", true, v);
    EXPECT_TRUE(v.empty());
    // A child whose closing tag is missing ends the list; one outside the parent is not taken.
    XMLUtility::ParseElementList("<L><a>1</a><b>2</L></b>", "L", true, v);
    EXPECT_EQ(v, (std::vector<XMLUtility::Element> {{"a", "1"}}));
    v.clear();
    XMLUtility::ParseElementList("<L></L>", "L", true, v);
    EXPECT_TRUE(v.empty());
}

TEST(XMLUtilityElements, GetElementCopiesContent) {
    XMLUtility::Element e {"untouched", "untouched"};
    // On failure the element keeps its old name as well as its old content.
    EXPECT_FALSE(XMLUtility::GetElement("<a>1", "a", e));
    EXPECT_EQ(e.first, "untouched");
    EXPECT_TRUE(XMLUtility::GetElement("<r><a>1</a></r>", "a", e));
    EXPECT_EQ(e, (XMLUtility::Element {"a", "1"}));
}

TEST(XMLUtilityTime, ParseTimeTextTable) {
    // Values are those of struct tm: years since 1900 and months from 0, so 2015/03 is 115 and 2.
    // Two-digit years below 69 belong to the 2000s: 15 gives 115 and 70 gives 70. Text that ends
    // before the format is a success and leaves the other fields alone. A failure keeps what was
    // read before it: "24" as the hour still leaves year and month set.
    struct Case {
        const char* sName;
        const char* sText;
        const char* sFormat;
        bool bResult;
        int iYear, iMon, iDay, iHour, iMin, iSec;
    } cases[] = {
        {"full date", "2015/03/07 14:05:09", "%Y/%m/%d %H:%M:%S", true, 115, 2, 7, 14, 5, 9},
        {"single digits", "2015/3/7 4:5:9", "%Y/%m/%d %H:%M:%S", true, 115, 2, 7, 4, 5, 9},
        {"month out of range", "2015/13/07 14:05:09", "%Y/%m/%d %H:%M:%S", false, 115, 0, 0, 0, 0, 0},
        {"hour out of range", "2015/03/07 24:05:09", "%Y/%m/%d %H:%M:%S", false, 115, 2, 7, 0, 0, 0},
        {"literal mismatch", "2015-03-07", "%Y/%m/%d", false, 115, 0, 0, 0, 0, 0},
        {"text ends early", "2015/03", "%Y/%m/%d %H:%M:%S", true, 115, 2, 0, 0, 0, 0},
        {"two-digit year below 69", "07/03/15", "%d/%m/%y", true, 115, 2, 7, 0, 0, 0},
        {"two-digit year from 69", "07/03/70", "%d/%m/%y", true, 70, 2, 7, 0, 0, 0},
        {"percent literal", "%5", "%%%M", true, 0, 0, 0, 0, 5, 0},
        {"not a digit", "x", "%H", false, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Zeroed for each row, so that a field the parser never reached compares as 0.
        struct tm t {};
        EXPECT_EQ(XMLUtility::ParseTimeText(c.sText, c.sFormat, t), c.bResult) << c.sName;
        EXPECT_EQ(t.tm_year, c.iYear) << c.sName;
        EXPECT_EQ(t.tm_mon, c.iMon) << c.sName;
        // After a failure only the year and month are compared; the remaining fields are not
        // checked.
        if (!c.bResult)
            continue;
        EXPECT_EQ(t.tm_mday, c.iDay) << c.sName;
        EXPECT_EQ(t.tm_hour, c.iHour) << c.sName;
        EXPECT_EQ(t.tm_min, c.iMin) << c.sName;
        EXPECT_EQ(t.tm_sec, c.iSec) << c.sName;
    }
}

TEST(XMLUtilityTime, StringToTimeReadsBothDateOrders) {
    int64_t a = XMLUtility::StringToTime("03/07/2015 14:05:09", "MM/DD/YYYY");
    int64_t b = XMLUtility::StringToTime("2015/03/07 14:05:09", "YYYY/MM/DD");
    EXPECT_EQ(a, b);
    struct tm t {};
    time_t tt = static_cast<time_t>(b);
    // Converting back in the same zone that StringToTime used makes the check hold in whatever
    // zone the tests run.
    localtime_r(&tt, &t);
    EXPECT_EQ(t.tm_year, 115);
    EXPECT_EQ(t.tm_mon, 2);
    EXPECT_EQ(t.tm_mday, 7);
    EXPECT_EQ(t.tm_hour, 14);
    // Text that is empty or null gives 0, which is also the value of the epoch itself, so callers
    // cannot tell the two apart.
    EXPECT_EQ(XMLUtility::StringToTime("", "YYYY/MM/DD"), 0);
    EXPECT_EQ(XMLUtility::StringToTime(nullptr, "YYYY/MM/DD"), 0);
}
