/*
 * Feeds made-up time stamps and positions to a delay recorder and compares its text reports with
 * literal strings or line counts. Records are kept per time stamp in separate speaker, microphone
 * and jitter buffer maps, and a report prints them with differences between neighbouring positions
 * and from the record before. Each test builds its own recorder, so no state passes between tests.
 * The expected strings are exact, so a change of spacing in the report breaks them.
 */
#include <gtest/gtest.h>

#include <string>

#include "MediaUtility/DelayMeasure.h"

namespace {

// Steps on by one character after each match, so overlapping matches count too; a needle that is
// absent gives 0.
size_t CountLines(const std::string& s, const std::string& sNeedle)
{
    size_t n = 0;
    for (size_t i = s.find(sNeedle); i != std::string::npos; i = s.find(sNeedle, i + 1))
        ++n;
    return n;
}

}  // namespace

TEST(DelayMeasureTest, SpeakerReportFillsGapsWithMissedLines)
{
    DelayMeasure oMeasure;
    oMeasure.SetSpeakerPositions(0, {100, 110, 130, 160, 200});
    oMeasure.SetSpeakerPositions(120, {220, 230, 250, 280, 320});
    oMeasure.SetSpeakerPositions(160, {260, 275, 290, 320, 360});
    const std::vector<std::string> v = oMeasure.SpeakerRecordReport();
    ASSERT_EQ(v.size(), 1u);
    // Stamps are expected 40 apart, so 0 to 120 leaves 40 and 80 missed. Delays are gaps within a
    // record (110 - 100 = 10), periods are gaps from the previous record (275 - 230 = 45), and the
    // first record has no predecessor, hence its zeros.
    const std::string sExpected =
        "size = 3\n"
        "Speaker: timestamp = 0, positions: (100, 110, 130, 160, 200), period: (0, 0, 0, 0, 0), delays: (10, 20, 30, 40)\n"
        "Speaker: timestamp = 40, missed, current stamp = 120\n"
        "Speaker: timestamp = 80, missed, current stamp = 120\n"
        "Speaker: timestamp = 120, positions: (220, 230, 250, 280, 320), period: (120, 120, 120, 120, 120), delays: (10, 20, 30, 40)\n"
        "Speaker: timestamp = 160, positions: (260, 275, 290, 320, 360), period: (40, 45, 40, 40, 40), delays: (15, 15, 30, 40)\n";
    EXPECT_EQ(v[0], sExpected);
}

TEST(DelayMeasureTest, ReportsSplitAndEmptyMaps)
{
    struct Case {
        const char* sName;
        int iRecords;
        std::vector<size_t> vLines;
    };
    const Case vCases[] = {
        {"empty map: no speaker record", 0, {}},
        {"999 lines: one record", 999, {999}},
        {"2,500 lines: 1,000, 1,000 and 500", 2500, {1000, 1000, 500}},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.sName);
        DelayMeasure oMeasure;
        // Stamps exactly 40 apart add no missed lines, so the line count equals the record count.
        for (int i = 0; i < c.iRecords; ++i)
            oMeasure.SetSpeakerPositions(uint32_t(i) * 40, {1, 2, 3, 4, 5});
        const std::vector<std::string> v = oMeasure.SpeakerRecordReport();
        ASSERT_EQ(v.size(), c.vLines.size());
        for (size_t i = 0; i < v.size(); ++i)
            EXPECT_EQ(CountLines(v[i], "Speaker: "), c.vLines[i]);
    }
    // An empty microphone or jitter buffer map still gives one string, unlike the speaker report,
    // which gives an empty vector.
    DelayMeasure oEmpty;
    EXPECT_EQ(oEmpty.MicRecordReport(), std::vector<std::string> {"size = 0\n "});
    EXPECT_EQ(oEmpty.JitterBufferRecordReport(), std::vector<std::string> {"size = 0\n "});
}

TEST(DelayMeasureTest, MicReportComparesWithThePreviousRecord)
{
    DelayMeasure oMeasure;
    oMeasure.SetMicPositions(40, {10, 12, 15, 20, 0});
    oMeasure.SetMicPositions(80, {50, 55, 56, 70, 0});
    // Four positions are printed here, not five: the trailing 0 that was set does not appear. The
    // second period is 55 - 12 = 43.
    EXPECT_EQ(oMeasure.MicRecordReport()[0],
              "size = 2\n Mic: timestamp = 40, positions: (10, 12, 15, 20), period: (0, 0, 0, 0), delays: (2, 3, 5)\n"
              "Mic: timestamp = 80, positions: (50, 55, 56, 70), period: (40, 43, 41, 50), delays: (5, 1, 14)\n");
}

// Time stamps come from the network: a gap of four billion does not write a billion lines,
// and a key at the top of the range does not wrap the expected stamp back to zero.
TEST(DelayMeasureTest, HostileTimeStampGapsStayBounded)
{
    DelayMeasure oMeasure;
    oMeasure.SetSpeakerPositions(0, {1, 2, 3, 4, 5});
    // Steps of 40 would need over 107 million missed lines to get here, and 4294967280 + 40 wraps
    // to 24 in 32 bits.
    oMeasure.SetSpeakerPositions(4294967280u, {1, 2, 3, 4, 5});
    const std::vector<std::string> v = oMeasure.SpeakerRecordReport();
    size_t iLines = 0;
    for (const std::string& s : v)
        iLines += CountLines(s, "Speaker: ");
    // Two record lines plus at most 10,000 missed lines.
    EXPECT_LE(iLines, 10002u);
    // The real record after the gap must still be written, in the last string and apart from the
    // first record.
    EXPECT_EQ(CountLines(v.back(), "positions"), 1u);
}

TEST(DelayMeasureTest, RecordsSetPositionsAndClearEmptiesEveryMap)
{
    DelayMeasure oMeasure;
    oMeasure.SpeakerRecord(40, 1);
    oMeasure.SpeakerRecord(40, 7);  // no such position: ignored
    oMeasure.MicRecord(80, 2);
    oMeasure.JitterBufferRecord(120, 0);
    EXPECT_EQ(CountLines(oMeasure.SpeakerRecordReport()[0], "Speaker: "), 1u);
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // report begins with this text.
    EXPECT_EQ(oMeasure.MicRecordReport()[0].rfind("size = 1\n", 0), 0u);
    EXPECT_EQ(oMeasure.JitterBufferRecordReport()[0].rfind("size = 1\n", 0), 0u);
    oMeasure.Clear();
    EXPECT_TRUE(oMeasure.SpeakerRecordReport().empty());
    EXPECT_EQ(oMeasure.MicRecordReport()[0], "size = 0\n ");
    EXPECT_EQ(oMeasure.JitterBufferRecordReport()[0], "size = 0\n ");
}
