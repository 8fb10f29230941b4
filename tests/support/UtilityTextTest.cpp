/*
 * Pins down the text helpers of Utility: reading and replacing a value between tags, splitting and
 * replacing strings, parsing "key=value" lines into a map, and turning error numbers into text.
 * Most rules sit in tables whose rows carry a name that is printed when a check fails. Output
 * variables often start with a marker such as "stale" or "untouched", which shows whether a call
 * clears, overwrites or leaves its output. The helpers differ in this on failure, so callers
 * cannot carry the habit from one to another.
 */
#include "support/Utility.h"

#include <gtest/gtest.h>

#include <cstring>

#include "LogFixture.h"

namespace {
// One call of GetTagValue with its expected outcome. sValue is compared on failure too, where the
// output must be empty.
struct TagCase {
    const char* sName;
    const char* sText;
    const char* sOpen;
    const char* sClose;
    bool bResult;
    const char* sValue;
};

// The closing tag is sought only behind the end of the opening one. For "<ab>" with closing tag
// "b>", the match at index 2 lies inside the opening tag, which ends at 4, so nothing is found.
// The same rule lets an early closing tag be passed over.
const TagCase kTagCases[] = {
    {"configuration line", "<__LOG_LEVEL__>3</__LOG_LEVEL__>\n", "<__LOG_LEVEL__>",
     "</__LOG_LEVEL__>", true, "3"},
    {"empty value is found", "<__A__></__A__>", "<__A__>", "</__A__>", true, ""},
    {"closing tag missing", "<__A__>3", "<__A__>", "</__A__>", false, ""},
    {"opening tag missing", "3</__A__>", "<__A__>", "</__A__>", false, ""},
    {"first occurrence wins", "<__A__>1</__A__><__A__>2</__A__>", "<__A__>", "</__A__>", true, "1"},
    {"value ends at the first closing tag", "<__A__>x</__A__>y</__A__>", "<__A__>", "</__A__>",
     true, "x"},
    {"closing tag before the opening one is skipped", "</__A__><__A__>v</__A__>", "<__A__>",
     "</__A__>", true, "v"},
    {"closing tag inside the opening tag fails", "<ab>", "<ab>", "b>", false, ""},
    {"bytes copied as they are", "<t> &amp;\r\n </t>", "<t>", "</t>", true, " &amp;\r\n "},
};
}  // namespace

TEST(UtilityTagText, GetTagValueTable) {
    for (const TagCase& c : kTagCases) {
        std::string sOut = "stale";
        EXPECT_EQ(Utility::GetTagValue(c.sText, c.sOpen, c.sClose, sOut), c.bResult) << c.sName;
        EXPECT_EQ(sOut, c.sValue) << c.sName;
    }
}

TEST(UtilityTagText, GetTagValueMissingArgumentsEmptyTheOutput) {
    std::string sOut = "stale";
    EXPECT_FALSE(Utility::GetTagValue(nullptr, "<a>", "</a>", sOut));
    EXPECT_EQ(sOut, "");
    sOut = "stale";
    EXPECT_FALSE(Utility::GetTagValue("<a>1</a>", nullptr, "</a>", sOut));
    EXPECT_EQ(sOut, "");
    EXPECT_FALSE(Utility::GetTagValue("<a>1</a>", "<a>", nullptr, sOut));
}

TEST(UtilityTagText, ReplaceTagValueKeepsEverythingAroundTheValue) {
    std::string sOut;
    EXPECT_TRUE(Utility::ReplaceTagValue("x<__LOG_LEVEL__>3</__LOG_LEVEL__>\n", "5",
                                         "<__LOG_LEVEL__>", "</__LOG_LEVEL__>", sOut));
    EXPECT_EQ(sOut, "x<__LOG_LEVEL__>5</__LOG_LEVEL__>\n");
    // Only the first value changes; the new value is inserted verbatim.
    EXPECT_TRUE(Utility::ReplaceTagValue("<a>1</a><a>2</a>", "</a>", "<a>", "</a>", sOut));
    EXPECT_EQ(sOut, "<a></a></a><a>2</a>");
    EXPECT_TRUE(Utility::ReplaceTagValue("<a></a>", "long value", "<a>", "</a>", sOut));
    EXPECT_EQ(sOut, "<a>long value</a>");
}

// Unlike GetTagValue, a tag that is not found leaves the output as it was. The early closing tag,
// which GetTagValue skips, is a failure here: "</a>" is found at 0, before "<a>" at 4. Only a null
// tag argument writes the output, and it still returns false.
TEST(UtilityTagText, ReplaceTagValueFailures) {
    std::string sOut = "untouched";
    EXPECT_FALSE(Utility::ReplaceTagValue("<a>1", "5", "<a>", "</a>", sOut));
    EXPECT_EQ(sOut, "untouched");
    // Both tags are sought from the start: a closing tag first means failure.
    EXPECT_FALSE(Utility::ReplaceTagValue("</a><a>1</a>", "5", "<a>", "</a>", sOut));
    EXPECT_EQ(sOut, "untouched");
    // A missing tag argument copies the text unchanged.
    EXPECT_FALSE(Utility::ReplaceTagValue("<a>1</a>", "5", nullptr, "</a>", sOut));
    EXPECT_EQ(sOut, "<a>1</a>");
}

// Each delimiter found adds one piece, so the three commas of "a,,b," give four pieces, two of
// them empty. The search resumes behind a match: in "aaa" the delimiter "aa" matches at 0, and the
// "a" at index 2 remains.
TEST(UtilityText, SplitStringTable) {
    struct Case {
        const char* sName;
        std::string sText, sDelimiter;
        std::vector<std::string> vExpected;
    } cases[] = {
        {"empty pieces kept", "a,,b,", ",", {"a", "", "b", ""}},
        {"leading delimiter", ",a", ",", {"", "a"}},
        {"no delimiter", "abc", ",", {"abc"}},
        {"multi-character delimiter", "a::b::c", "::", {"a", "b", "c"}},
        {"occurrences do not overlap", "aaa", "aa", {"", "a"}},
        {"empty delimiter", "abc", "", {"abc"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> v;
        Utility::SplitString(c.sText, c.sDelimiter, v);
        EXPECT_EQ(v, c.vExpected) << c.sName;
    }
}

// A caller that reuses a vector must clear it first, or the old entries stay in front of the new
// pieces. Empty text is the exception, as it empties the vector.
TEST(UtilityText, SplitStringAppendsButEmptyTextClears) {
    std::vector<std::string> v = {"x"};
    Utility::SplitString("a,b", ",", v);
    EXPECT_EQ(v, (std::vector<std::string> {"x", "a", "b"}));
    Utility::SplitString("", ",", v);
    EXPECT_TRUE(v.empty());
    v = {"x"};
    Utility::SplitString("a", "", v);
    EXPECT_EQ(v, (std::vector<std::string> {"x", "a"}));
}

TEST(UtilityText, ReplaceAllTable) {
    // The scan goes on behind the inserted text. Were it to look at that text again, replacing "a"
    // by "aa" would never end.
    EXPECT_EQ(Utility::ReplaceAll("aaa", "a", "aa"), "aaaaaa");
    EXPECT_EQ(Utility::ReplaceAll("a.b.c", ".", ""), "abc");
    EXPECT_EQ(Utility::ReplaceAll("", "a", "b"), "");
    EXPECT_EQ(Utility::ReplaceAll("abc", "", "x"), "abc");
    EXPECT_EQ(Utility::ReplaceAll("abab", "ab", "b"), "bb");
}

namespace {
using Map = std::map<std::string, std::string>;

Map Parse(const std::string& sText) {
    Map m;
    // The length counts the terminating NUL, so these calls take the normal path and not the one
    // for unterminated text.
    Utility::ParseExtraCommand(sText.c_str(), static_cast<int>(sText.size() + 1), m);
    return m;
}
}  // namespace

TEST(UtilityExtraCommand, ParsingTable) {
    // Only a carriage return ends a line, which is why a line feed becomes part of the next key. A
    // line needs exactly one equals sign: "A=1=2" is dropped as a whole, while "B=" is stored with
    // an empty value.
    struct Case {
        const char* sName;
        std::string sText;
        Map mExpected;
    } cases[] = {
        {"two lines", "A=1\rB=2", {{"A", "1"}, {"B", "2"}}},
        {"first occurrence wins", "A=1\rA=2", {{"A", "1"}}},
        {"empty line and trailing CR change nothing", "A=1\r\rB=2\r", {{"A", "1"}, {"B", "2"}}},
        {"line without equals skipped", "A=1\rnoequals\rB=2", {{"A", "1"}, {"B", "2"}}},
        {"two equals skip the line only", "A=1=2\rB=", {{"B", ""}}},
        {"empty key", "=v", {{"", "v"}}},
        {"line feed stays in the next key", "A=1\r\nB=2", {{"A", "1"}, {"\nB", "2"}}},
        {"no trimming", " A = 1 ", {{" A ", " 1 "}}},
        {"empty text", "", {}},
        {"UTF-8 value", "Name=J\xC3\xBCrgen", {{"Name", "J\xC3\xBCrgen"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Parse(c.sText), c.mExpected) << c.sName;
}

TEST(UtilityExtraCommand, ExistingEntriesAreKept) {
    Map m = {{"A", "old"}};
    // Nine characters and the NUL make the length 10. An entry already in the map counts as the
    // first occurrence, so the new A is ignored.
    Utility::ParseExtraCommand("A=new\rB=2", 10, m);
    EXPECT_EQ(m, (Map {{"A", "old"}, {"B", "2"}}));
}

TEST(UtilityExtraCommand, MissingArgumentsDoNothing) {
    Map m;
    Utility::ParseExtraCommand(nullptr, 5, m);
    Utility::ParseExtraCommand("A=1", 0, m);
    Utility::ParseExtraCommand("A=1", -3, m);
    EXPECT_TRUE(m.empty());
}

TEST(UtilityExtraCommand, TextWithoutTerminatorIsCutAtLengthAndLoggedOnce) {
    LogFixture log("extra");
    ASSERT_TRUE(log.Start());
    // Six characters with no NUL inside the stated length, followed by a byte that is not
    // NUL: parsed as the six characters, nothing changed, one warning.
    char sBuffer[] = {'A', '=', '1', '\r', 'B', '=', 'X', '\0'};
    Map m;
    // Length 6 covers "A=1\rB=" and stops before the X at index 6, so B gets an empty value
    // instead of "X".
    Utility::ParseExtraCommand(sBuffer, 6, m);
    EXPECT_EQ(m, (Map {{"A", "1"}, {"B", ""}}));
    // The caller's buffer must not be changed, for example by writing a terminator at the cut.
    EXPECT_EQ(sBuffer[6], 'X');
    std::string sLog = log.LogText();
    EXPECT_NE(sLog.find("iLength = 6"), std::string::npos) << sLog;
    size_t iFirst = sLog.find("Utility::ParseExtraCommand");
    // Has to stop the test here: npos + 1 wraps to 0, and the next search would then start from
    // the beginning.
    ASSERT_NE(iFirst, std::string::npos);
    EXPECT_EQ(sLog.find("Utility::ParseExtraCommand", iFirst + 1), std::string::npos);

    // A terminated text within the length is parsed without a warning.
    MyLog::ResetForTesting();
    // A log of its own name, so that the warning from the first half cannot turn up in the text
    // searched below.
    LogFixture log2("extra2");
    ASSERT_TRUE(log2.Start());
    Map m2;
    // Six characters and the NUL: the terminator lies just inside the length.
    Utility::ParseExtraCommand("A=1\rB=", 7, m2);
    EXPECT_EQ(m2, (Map {{"A", "1"}, {"B", ""}}));
    EXPECT_EQ(log2.LogText().find("ParseExtraCommand"), std::string::npos);
}

TEST(UtilityErrorText, FixedAndSystemTexts) {
    // Numbers with an entry in the fixed table get its text, and the rest go to the system. A
    // number unknown to both gives empty text, not a null pointer, since EXPECT_STREQ treats null
    // and "" as different.
    EXPECT_STREQ(Utility::GetErrorText(10054), "Connection reset by peer.");
    EXPECT_STREQ(Utility::GetErrorText(10038), "MySocket operation on nonsocket.");
    EXPECT_STREQ(Utility::GetErrorText(11004), "Valid name, no data record of requested type.");
    // Between the table's entries: the system's text, which has none for 10059.
    EXPECT_STREQ(Utility::GetErrorText(10059), "");
    // A system number gets the system's text.
    EXPECT_STREQ(Utility::GetErrorText(2), strerror(2));
    EXPECT_STREQ(Utility::GetErrorText(987654), "");
}
