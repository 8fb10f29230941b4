/*
 * Writes small recordings into memory and checks them at computed offsets, so that a shift in any
 * field shows up as a wrong byte. The layout test walks from the file header through one block,
 * while the override test checks that header fields can be falsified without altering the data
 * behind them. The remaining tests pin down the screen delta body and the clipping of the damage
 * helpers.
 */
#include <gtest/gtest.h>

#include "tools/FixtureBytes.h"
#include "tools/RecordingWriter.h"
#include "tools/ScreenDeltaBuilder.h"

// The writer's bytes against the recording layout, field by field.
namespace {

using Bytes = std::vector<uint8_t>;

// Big-endian read. The at() calls throw when the output is too short, so a truncated recording
// fails the test instead of reading out of bounds.
uint32_t Be32(const Bytes& b, size_t i) {
    return uint32_t(b.at(i)) << 24 | uint32_t(b.at(i + 1)) << 16 | uint32_t(b.at(i + 2)) << 8 | b.at(i + 3);
}

}  // namespace

TEST(RecordingWriterTest, HeaderAndBlockLayout) {
    RecordingWriter oWriter;
    oWriter.OpenMemory();
    RecordingWriter::Header uHeader;
    uHeader.iTimerInterval = 40;
    // An unset optional must leave its tag out of the header text altogether, which the second
    // find below confirms.
    uHeader.iBlockDurationInTimer = std::nullopt;
    ASSERT_TRUE(oWriter.WriteHeader(uHeader));
    std::string sText = RecordingWriter::HeaderText(uHeader);
    EXPECT_NE(sText.find("<__TimerInterval__>40</__TimerInterval__>"), std::string::npos);
    EXPECT_EQ(sText.find("BlockDurationInTimer"), std::string::npos);
    EXPECT_NE(sText.find("<__MeetingId__>123456789</__MeetingId__>"), std::string::npos);

    // The three sections get different lengths (2, 3, 4) and fill bytes, so swapped sections or
    // lengths cannot go unnoticed.
    oWriter.BeginBlock({3, Bytes(2, 0xA), Bytes(3, 0xB), Bytes(4, 0xC)});
    oWriter.Timer();
    oWriter.Voice({1, 2});
    oWriter.Chat("hi");
    oWriter.Timer();
    ASSERT_TRUE(oWriter.EndBlock());
    const Bytes& b = oWriter.Memory();

    ASSERT_EQ(std::string(b.begin(), b.begin() + 3), "GDB");
    EXPECT_EQ(Be32(b, 3), sText.size());
    // The first block follows 3 identifier bytes, a 4-byte length and the header text.
    size_t i = 7 + sText.size();
    EXPECT_EQ(std::string(b.begin() + long(i), b.begin() + long(i) + 3), "GDB");
    EXPECT_EQ(b[i + 3], 3);
    EXPECT_EQ(Be32(b, i + 4), 2u);
    EXPECT_EQ(Be32(b, i + 8), 3u);
    EXPECT_EQ(Be32(b, i + 12), 4u);
    EXPECT_EQ((b[i + 16] << 8) | b[i + 17], 2);  // T
    // Packets in call order: timer 0; voice 1 with a 16-bit length 2; chat 6 with a 32-bit length
    // 2; timer 0. That makes 1 + 5 + 7 + 1 = 14 bytes, and the two timers give T = 2.
    const Bytes oData = {0, 1, 0, 2, 1, 2, 6, 0, 0, 0, 2, 'h', 'i', 0};
    EXPECT_EQ(Be32(b, i + 18), oData.size());  // D
    // A block header takes 3 + 1 + 3 * 4 + 2 + 4 = 22 bytes.
    i += 22;
    EXPECT_EQ(Bytes(b.begin() + long(i), b.begin() + long(i) + 9), Bytes({0xA, 0xA, 0xB, 0xB, 0xB, 0xC, 0xC, 0xC, 0xC}));
    EXPECT_EQ(Bytes(b.begin() + long(i) + 9, b.end()), oData);
}

TEST(RecordingWriterTest, OverridesWriteTheDamagedForms) {
    RecordingWriter oWriter;
    oWriter.OpenMemory();
    oWriter.BeginBlock();
    oWriter.Timer();
    RecordingWriter::BlockOverrides uOverrides;
    uOverrides.sIdentifier = "GXB";
    uOverrides.lA = 0xFFFFFFFFu;
    uOverrides.hT = 9;
    uOverrides.lD = 77;
    ASSERT_TRUE(oWriter.EndBlock(uOverrides));
    const Bytes& b = oWriter.Memory();
    EXPECT_EQ(std::string(b.begin(), b.begin() + 3), "GXB");
    EXPECT_EQ(Be32(b, 4), 0xFFFFFFFFu);
    EXPECT_EQ((b[16] << 8) | b[17], 9);
    EXPECT_EQ(Be32(b, 18), 77u);
    // Only the header fields lie: the block still holds its 22 header bytes and the single timer
    // byte, whatever lA and lD claim.
    EXPECT_EQ(b.size(), 22u + 1u);
}

TEST(RecordingWriterTest, DeltaBodyLayout) {
    ScreenDeltaBuilder oDelta;
    oDelta.AddCopyRect(10, 20, 30, 40, -5, 6);
    oDelta.AddScreenVideo(1, 2, {7, 7, 7}, 17);
    Bytes b = oDelta.Build(true, 0x0102);
    // A 5-byte head, then a 14-byte item header with 8 bytes of copy data, then another with 3
    // bytes of video.
    ASSERT_EQ(b.size(), 5u + 14 + 8 + 14 + 3);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 5), Bytes({0, 2, 1, 1, 2}));
    // Item header: x, y, width, height, type, length; copy data: sign/magnitude of dx, dy.
    EXPECT_EQ(Bytes(b.begin() + 5, b.begin() + 27),
              Bytes({0, 10, 0, 20, 0, 30, 0, 40, 0, 6, 0, 0, 0, 8, 0, 1, 0, 5, 0, 0, 0, 6}));
    // Width and height are 0 for the video item; the type 17 comes from the last argument and the
    // length 3 from the data.
    EXPECT_EQ(Bytes(b.begin() + 27, b.begin() + 41), Bytes({0, 1, 0, 2, 0, 0, 0, 0, 0, 17, 0, 0, 0, 3}));
    // The third argument replaces the item count in the head, which would otherwise be 2.
    EXPECT_EQ(oDelta.Build(false, 1, 9)[1], 9);
}

TEST(RecordingWriterTest, DamageHelpers) {
    Bytes b = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(FixtureBytes::Truncate(b, 4), Bytes({1, 2, 3, 4}));
    EXPECT_EQ(FixtureBytes::Truncate(b, 100), b);
    // Only two of the ten requested bytes exist: 5 ^ 0xFF = 0xFA and 6 ^ 0xFF = 0xF9.
    FixtureBytes::XorBytes(b, 4, 10, 0xFF);
    EXPECT_EQ(b, Bytes({1, 2, 3, 4, 0xFA, 0xF9}));
    FixtureBytes::SetU32(b, 1, 0xA0B0C0D0u);
    EXPECT_EQ(b, Bytes({1, 0xA0, 0xB0, 0xC0, 0xD0, 0xF9}));
    std::mt19937 oRandom(1);
    // Mutate may flip and shorten but not lengthen. The fixed seed keeps the sequence of draws
    // repeatable.
    for (int i = 0; i < 50; ++i)
        EXPECT_LE(FixtureBytes::Mutate(b, oRandom, 4).size(), b.size());
}
