/*
 * Drives DamageSpan over recordings whose bytes were changed in known places and compares what it
 * says of them with what was changed. One test hands byte ranges straight to DamageSpan::Read; the
 * other takes a span through Open, NoteOn and NoteAtEnd and looks at the block or the
 * PlayController fields it wrote to. Both read through a SpanFile, which needs a living
 * RecordingFileFixture, since that sets the recording path. The index break fields are static, so
 * the second test resets them before and after use.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "PlayReaderFixtures.h"
#include "Recording/Player/BlockScan.h"
#include "Recording/Player/DamageSpan.h"
#include "Recording/Player/RecordingFile.h"

namespace {

using Bytes = FixtureBytes::Bytes;

// The file being read, and a scan over it for the span to read through.
struct SpanFile {
    // The bytes are written before the file is opened, so the scan sees this row's data. EXPECT is
    // used because gtest's ASSERT macros return from the function, which a constructor does not
    // allow.
    SpanFile(RecordingFileFixture& rFixture, const Bytes& oData) {
        EXPECT_TRUE(rFixture.Write(oData));
        EXPECT_TRUE(oFile.Open("DamageSpanTest"));
    }
    RecordingFile oFile;
    // Declared after oFile because members are initialised in that order and the scan is built
    // from it; the file itself is opened later, in the constructor's body.
    BlockScan oScan {oFile, nullptr, {}};
};

}  // namespace

// Why bytes hold no block, and how many timer packets lie in them: counted by walking them as
// blocks whose packets fill them exactly, never taken from a damaged header's count; not known
// when they do not read so.
TEST(DamageSpanTest, TheTicksOfTheDamagedBytesAreCountedOrNotKnown) {
    RecordingFileFixture oFixture("damagespan-read");
    const Bytes oWhole = Recording(3, 4);
    const std::vector<size_t> O = FixtureBytes::BlockOffsets(oWhole);
    ASSERT_EQ(O.size(), 3u);
    const int64_t N = int64_t(oWhole.size());
    // Works on a fresh copy each time, so the damage of one row never reaches the next.
    auto Changed = [&](const std::function<void(Bytes&)>& fChange) {
        Bytes o = oWhole;
        fChange(o);
        return o;
    };
    // The range runs from lStart up to but not including lEnd: O1 to O2 is exactly block 1. An
    // iTicks of -1 stands for not known.
    struct Row {
        std::string sWhat;
        Bytes oData;
        int64_t lStart;
        int64_t lEnd;
        RecordingBreak eWhy;
        int64_t iTicks;
    };
    const int64_t O1 = int64_t(O[1]), O2 = int64_t(O[2]);
    const Row rows[] = {
        {"a block's identifier damaged", Changed([&](Bytes& o) { o[O[1]] = 'X'; }), O1, O2,
         RecordingBreak::BLOCK_DAMAGED, 4},
        {"its identifier and its count of 65,535 ticks damaged",
         Changed([&](Bytes& o) {
             o[O[1]] = 'X';
             // The tick count is the two bytes at offset 16 of the block header. The packets are
             // left whole, so 4 is still expected, not 65,535.
             FixtureBytes::SetU16(o, O[1] + 16, 0xFFFF);
         }),
         O1, O2, RecordingBreak::BLOCK_DAMAGED, 4},
        {"its identifier and its count of 0 ticks damaged",
         Changed([&](Bytes& o) {
             o[O[1]] = 'X';
             FixtureBytes::SetU16(o, O[1] + 16, 0);
         }),
         O1, O2, RecordingBreak::BLOCK_DAMAGED, 4},
        {"its identifier and a packet's type damaged",
         Changed([&](Bytes& o) {
             o[O[1]] = 'X';
             // With a packet type that does not read, the walk cannot fill the range exactly, and
             // no count is given rather than a partial one.
             o[FixtureBytes::TimerPacketOffset(o, O[1], 2)] = 0x63;
         }),
         O1, O2, RecordingBreak::BLOCK_DAMAGED, -1},
        {"two blocks' identifiers damaged, to the end of the file",
         Changed([&](Bytes& o) {
             o[O[1]] = 'X';
             // Two blocks of four ticks lie in the range, so the walk must go on from one to the
             // next: 4 + 4 = 8.
             o[O[2]] = 'X';
         }),
         O1, N, RecordingBreak::BLOCK_DAMAGED, 8},
        {"a block's data length 5 too short: the 5 bytes after it", oWhole, O2 - 5, O2, RecordingBreak::BLOCK_DAMAGED,
         -1},
        {"100 zero bytes between blocks (zeros read as empty blocks are none)",
         Changed([&](Bytes& o) { o.insert(o.begin() + std::ptrdiff_t(O[1]), 100, 0); }), O1, O1 + 100,
         RecordingBreak::BLOCK_DAMAGED, -1},
        {"100 zero bytes after the last block", Changed([&](Bytes& o) { o.resize(o.size() + 100, 0); }), N, N + 100,
         RecordingBreak::NO_BLOCK_AFTER, -1},
        {"the first two bytes of an identifier at the end", Changed([&](Bytes& o) { o.insert(o.end(), {'G', 'D'}); }),
         N, N + 2, RecordingBreak::FILE_ENDS_EARLY, -1},
        {"the last block cut short", FixtureBytes::Truncate(oWhole, size_t(N) - 5), O2, N - 5,
         RecordingBreak::FILE_ENDS_EARLY, -1},
        {"the last block's identifier damaged", Changed([&](Bytes& o) { o[O[2]] = 'X'; }), O2, N,
         RecordingBreak::BLOCK_DAMAGED, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sWhat);
        SpanFile f(oFixture, row.oData);
        const DamageSpan::Reading r = DamageSpan::Read(row.lStart, row.lEnd, f.oScan);
        EXPECT_EQ(r.eWhy, row.eWhy);
        EXPECT_EQ(r.iTicks, row.iTicks);
    }
}

// A span keeps the first byte that could not be read, notes itself once on the block after it or
// as where the index breaks off, and is closed by it.
TEST(DamageSpanTest, ASpanNotesItselfOnTheNextBlockOrAtTheEnd) {
    RecordingFileFixture oFixture("damagespan-note");
    Bytes oData = Recording(3, 4);
    const std::vector<size_t> O = FixtureBytes::BlockOffsets(oData);
    oData[O[1]] = 'X';
    // These zeros come after the offsets were taken and form a second damaged stretch, used by
    // NoteAtEnd below.
    oData.resize(oData.size() + 10, 0);
    SpanFile f(oFixture, oData);

    DamageSpan oSpan;
    EXPECT_FALSE(oSpan.IsOpen());
    oSpan.Open(int64_t(O[1]));
    oSpan.Open(int64_t(O[1]) + 7);
    EXPECT_EQ(oSpan.Start(), int64_t(O[1])) << "a span open keeps its start";
    RecordBlock oBlock;
    // The span ends where the block after it starts, at O[2], so the bytes noted are O[2] - O[1],
    // the whole of block 1.
    oSpan.NoteOn(oBlock, 1, int64_t(O[2]), f.oScan);
    EXPECT_FALSE(oSpan.IsOpen());
    EXPECT_EQ(oBlock.m_eDamageBefore, RecordingBreak::BLOCK_DAMAGED);
    EXPECT_EQ(oBlock.m_lDamageOffset, int64_t(O[1]));
    EXPECT_EQ(oBlock.m_lDamageBytes, int64_t(O[2] - O[1]));
    EXPECT_EQ(oBlock.m_iDamageTicks, 4);

    RecordBlock oUntouched;
    oSpan.NoteOn(oUntouched, 2, int64_t(O[2]), f.oScan);
    EXPECT_EQ(oUntouched.m_eDamageBefore, RecordingBreak::NONE) << "a closed span notes nothing";

    PlayController::m_eIndexBreak = RecordingBreak::NONE;
    // The span was closed by NoteOn, so this call must leave the index break as it was set just
    // above.
    oSpan.NoteAtEnd(f.oScan);
    EXPECT_EQ(PlayController::m_eIndexBreak, RecordingBreak::NONE);
    // The file grew by 10 bytes, so this is where the last block ends and the zeros begin.
    const int64_t lTail = int64_t(oData.size()) - 10;
    oSpan.Open(lTail);
    oSpan.NoteAtEnd(f.oScan);
    EXPECT_FALSE(oSpan.IsOpen());
    EXPECT_EQ(PlayController::m_eIndexBreak, RecordingBreak::NO_BLOCK_AFTER);
    EXPECT_EQ(PlayController::m_lIndexBreakOffset, lTail);
    EXPECT_EQ(PlayController::m_lIndexBreakBytes, 10);
    PlayController::m_eIndexBreak = RecordingBreak::NONE;
}
