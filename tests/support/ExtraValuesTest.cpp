#include "support/ExtraValues.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <string>

namespace {

// Both kinds of map a handler keeps read the same way.
const std::map<std::string, const char*> kBorrowed = {
    {"Plain", "42"}, {"Negative", "-7"}, {"Trailing", "12abc"}, {"Word", "abc"},
    {"Spaced", " 5 "}, {"Empty", ""}, {"Null", nullptr}, {"Huge", "99999999999999999999"}};
const std::map<std::string, std::string> kOwned = {
    {"Plain", "42"}, {"Negative", "-7"}, {"Trailing", "12abc"}, {"Word", "abc"},
    {"Spaced", " 5 "}, {"Empty", ""}};

TEST(ExtraValuesTest, IntReadsLeadingDigitsAndFallsBackOnlyWhenTheKeyIsMissing) {
    struct Row {
        const char* sKey;
        int iExpected;
        bool bFound;
    };
    const Row aRows[] = {
        {"Plain", 42, true},     {"Negative", -7, true}, {"Trailing", 12, true}, {"Word", 0, true},
        {"Spaced", 5, true},     {"Empty", 0, true},     {"Missing", -1, false},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sKey);
        bool bFound = !r.bFound;
        EXPECT_EQ(ExtraValues::Int(kBorrowed, r.sKey, -1, &bFound), r.iExpected);
        EXPECT_EQ(bFound, r.bFound);
        bFound = !r.bFound;
        EXPECT_EQ(ExtraValues::Int(kOwned, r.sKey, -1, &bFound), r.iExpected);
        EXPECT_EQ(bFound, r.bFound);
    }
    // A key without a value is there, but gives the default.
    bool bFound = false;
    EXPECT_EQ(ExtraValues::Int(kBorrowed, "Null", 9, &bFound), 9);
    EXPECT_TRUE(bFound);
}

TEST(ExtraValuesTest, WholeInRangeRefusesAnythingButOneNumberInRange) {
    struct Row {
        const char* sKey;
        bool bAccepted;
        int iExpected;
    };
    const Row aRows[] = {
        {"Plain", true, 42},     {"Negative", false, 0}, {"Trailing", false, 0}, {"Word", false, 0},
        {"Spaced", true, 5},     {"Empty", false, 0},    {"Null", false, 0},     {"Huge", false, 0},
        {"Missing", false, 0},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sKey);
        int iOut = 1234;
        EXPECT_EQ(ExtraValues::WholeInRange(kBorrowed, r.sKey, 0, 100, iOut), r.bAccepted);
        EXPECT_EQ(iOut, r.bAccepted ? r.iExpected : 1234);
    }
    int iOut = 0;
    EXPECT_FALSE(ExtraValues::WholeInRange(kOwned, "Plain", 0, 41, iOut));
    EXPECT_TRUE(ExtraValues::WholeInRange(kOwned, "Negative", INT_MIN, 0, iOut));
    EXPECT_EQ(iOut, -7);
}

}  // namespace
