/*
 * Covers the date and time helpers of Utility: rewriting a "year/month/day time" text for a
 * locale, formatting seconds as local time, the zone offset and the clocks. Tests whose result
 * depends on the time zone set it through ZoneScope first, since both formatting and parsing use
 * the zone of the whole process. The scope object puts the old zone back when it ends, so later
 * tests see the zone they started with.
 */
#include "support/Utility.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "LogFixture.h"
#include "support/XMLUtility.h"

namespace {
// Sets the process time zone for one test (POSIX TZ strings need no zone database).
class ZoneScope {
public:
    explicit ZoneScope(const char* sZone) {
        const char* sOld = std::getenv("TZ");
        // Remembers whether TZ existed at all, and copies its value below because setenv may
        // invalidate the pointer from getenv.
        m_bHad = sOld != nullptr;
        if (m_bHad)
            m_sOld = sOld;
        setenv("TZ", sZone, 1);
        // Makes the C library read the new TZ; localtime_r, for one, is not required to do so
        // itself.
        tzset();
    }
    // Runs also when a failed ASSERT leaves the test early, so the zone never leaks into the next
    // test.
    ~ZoneScope() {
        if (m_bHad)
            setenv("TZ", m_sOld.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool m_bHad = false;
    std::string m_sOld;
};
}  // namespace

TEST(UtilityDate, ConvertDateTimeFormatTable) {
    // On a 12-hour locale an hour from 12 on has 12 taken off: 14 becomes 2, and noon becomes 0 in
    // the hour field although the text still shows 12. Morning hours keep their leading zero.
    // Seconds appear only if the input has them.
    struct Case {
        const char* sName;
        const char* sInput;
        int iLocale;
        bool bDesignatorFirst;
        const char* sDate;
        const char* sTime;
        const char* sMarker;
        bool b24;
        int iHour;
    } cases[] = {
        {"US English", "2015/03/07 14:05:09", 1033, false, "03/07/2015", "2:05:09 PM", "PM", false, 2},
        {"German", "2015/03/07 14:05:09", 1031, false, "07.03.2015", "14:05:09", "", true, 14},
        {"Japanese", "2015/03/07 14:05:09", 1041, false, "2015/03/07", "14:05:09", "", true, 14},
        {"Arabic sets the date only", "2015/03/07 14:05:09", 1025, false, "2015-03-07", "", "", true, 14},
        {"noon is PM with hour 0", "2015/03/07 12:30", 1033, false, "03/07/2015", "12:30 PM", "PM", false, 0},
        {"midnight is AM", "2015/03/07 00:10:00", 1033, false, "03/07/2015", "00:10:00 AM", "AM", false, 0},
        {"designator first", "2015/03/07 14:05", 1042, true, "2015-03-07", "PM 2:05", "PM", false, 2},
        {"Farsi year day month", "2015/03/07 09:00", 1074, false, "2015/07/03", "09:00 AM", "AM", false, 9},
        {"unknown locale falls back to US", "2015/03/07 09:00", 99999, false, "03/07/2015", "09:00 AM", "AM", false, 9},
        {"month day year with dots", "2015/03/07 09:00", 1157, false, "03.07.2015", "09:00", "", true, 9},
    };
    for (const Case& c : cases) {
        DateTimeFormatRequest r;
        ASSERT_TRUE(Utility::ConvertDateTimeFormat(c.sInput, c.iLocale, "AM", "PM", c.bDesignatorFirst, r))
            << c.sName;
        EXPECT_EQ(r.m_sDate, c.sDate) << c.sName;
        EXPECT_EQ(r.m_sTime, c.sTime) << c.sName;
        EXPECT_EQ(r.m_sMarker, c.sMarker) << c.sName;
        EXPECT_EQ(r.m_b24Hour, c.b24) << c.sName;
        EXPECT_EQ(r.m_hHour, c.iHour) << c.sName;
    }
}

TEST(UtilityDate, ConvertDateTimeFormatKeepsUnchangedCopies) {
    DateTimeFormatRequest r;
    ASSERT_TRUE(Utility::ConvertDateTimeFormat("2015/03/07 14:05:09", 1033, "AM", "PM", false, r));
    EXPECT_EQ(r.m_hYear, 2015);
    EXPECT_EQ(r.m_hMonth, 3);
    EXPECT_EQ(r.m_hDay, 7);
    EXPECT_EQ(r.m_hMinute, 5);
    EXPECT_EQ(r.m_hSecond, 9);
    // The 24-hour copy keeps 14, while the hour field holds 2 for this locale.
    EXPECT_EQ(r.m_hHour24, 14);
    EXPECT_EQ(r.m_hMinute24, 5);

    // This overload reads the text and the locale from the request and writes its results into the
    // same object.
    DateTimeFormatRequest q;
    q.m_sInput = "2015/03/07 14:05:09";
    q.m_iLocaleId = 1031;
    ASSERT_TRUE(Utility::ConvertDateTimeFormat(q));
    EXPECT_EQ(q.m_sDate, "07.03.2015");
}

TEST(UtilityDate, ConvertDateTimeFormatRejectsMalformedInput) {
    // Accepted input is three date parts, a single blank, and two or three time parts, all
    // numeric. A second blank is already an error, and a rejected text leaves date and time empty.
    const char* cases[] = {"2015/03/07", "2015/03 14:05", "2015/03/07 1:2:3:4", "2015/03/07 14",
                           "a/b/c 1:2", "2015/03/07  14:05", nullptr};
    for (const char* s : cases) {
        DateTimeFormatRequest r;
        EXPECT_FALSE(Utility::ConvertDateTimeFormat(s, 1033, "AM", "PM", false, r)) << (s ? s : "null");
        EXPECT_EQ(r.m_sDate, "");
        EXPECT_EQ(r.m_sTime, "");
    }
}

TEST(UtilityDate, InToStringTime) {
    LogFixture log("time");
    ASSERT_TRUE(log.Start());
    EXPECT_EQ(Utility::InToStringTime(0), "");
    EXPECT_EQ(Utility::InToStringTime(-5), "");
    EXPECT_NE(log.LogText().find("invalid iTimeInSecond = -5"), std::string::npos);
    // Must come before the formatting, as the expected text is local time; UTC makes it the same
    // on every machine.
    ZoneScope zone("UTC0");
    EXPECT_EQ(Utility::InToStringTime(1425737109), "2015/03/07 14:05:09");
    // And back through the parser.
    EXPECT_EQ(XMLUtility::StringToTime("2015/03/07 14:05:09", "YYYY/MM/DD"), 1425737109);
}

TEST(UtilityDate, TimeZoneOffsetIsTruncatedToWholeHours) {
    {
        // POSIX zone strings count hours west of Greenwich, so the sign is the reverse of the
        // usual one. Each block ends its scope before the next zone is set.
        ZoneScope zone("IST-5:30");  // UTC+5:30
        EXPECT_EQ(Utility::GetTimeZoneOffset(), 5);
    }
    {
        ZoneScope zone("NST3:30");  // UTC-3:30
        // Cutting goes towards zero: -3.5 gives -3, where rounding down would give -4.
        EXPECT_EQ(Utility::GetTimeZoneOffset(), -3);
    }
    {
        ZoneScope zone("UTC0");
        EXPECT_EQ(Utility::GetTimeZoneOffset(), 0);
    }
}

TEST(UtilityClock, ClocksNeverGoBack) {
    int64_t a = Utility::GetMilliseconds();
    uint32_t u1 = Utility::GetElapsedMicroseconds();
    int64_t b = Utility::GetMilliseconds();
    uint32_t u2 = Utility::GetElapsedSeconds();
    // Equality is allowed because both readings may fall into the same millisecond.
    EXPECT_LE(a, b);
    EXPECT_LE(u1, u2);
}
