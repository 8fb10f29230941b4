#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <functional>
#include <string>
#include <vector>

#include "PlayReaderFixtures.h"
#include "Recording/Player/BlockScan.h"
#include "Recording/Player/RecordingFile.h"

namespace {

using Bytes = FixtureBytes::Bytes;
using LengthDamage = RecordBlock::LengthDamage;

// A block's header fields, from the block's first byte.
constexpr size_t T_FIELD = 16;
constexpr size_t A_FIELD = 4;
constexpr size_t B_FIELD = 8;
constexpr size_t C_FIELD = 12;
constexpr size_t D_FIELD = 18;

// Adds iMore to the 32-bit field at iOffset.
void AddTo(Bytes& oData, size_t iOffset, int64_t iMore) {
    FixtureBytes::SetU32(oData, iOffset, uint32_t(int64_t(FixtureBytes::U32At(oData, iOffset)) + iMore));
}

// Three blocks of four ticks, and where their parts lie.
struct ThreeBlocks {
    Bytes oWhole = Recording(3, 4);
    std::vector<size_t> O = FixtureBytes::BlockOffsets(oWhole);
    int64_t N = int64_t(oWhole.size());
    int64_t DataOffset(size_t b) const { return int64_t(FixtureBytes::BlockDataOffset(oWhole, O[b])); }
    uint32_t DataLength(size_t b) const { return FixtureBytes::U32At(oWhole, O[b] + D_FIELD); }
    Bytes Changed(const std::function<void(Bytes&)>& fChange) const {
        Bytes o = oWhole;
        fChange(o);
        return o;
    }
};

// The file being read and a scan over it.
class ScanOf {
public:
    ScanOf(RecordingFileFixture& rFixture, const Bytes& oData, const std::atomic<bool>* pStop = nullptr,
           BlockScan::Pulse fPulse = {}) {
        EXPECT_TRUE(rFixture.Write(oData));
        EXPECT_TRUE(m_oFile.Open("BlockScanTest"));
        m_oScan = std::make_unique<BlockScan>(m_oFile, pStop, std::move(fPulse));
    }
    BlockScan& operator*() { return *m_oScan; }
    BlockScan* operator->() { return m_oScan.get(); }

private:
    RecordingFile m_oFile;
    std::unique_ptr<BlockScan> m_oScan;
};

}  // namespace

// What lies where a block is expected: the block and where its data lie, where the next one
// begins and what damage lies between. A length that does not add up with where the next block
// that reads true begins is told from the others by whether the data's length fits before that
// block after the header (a list's or the snapshot's length is damaged) or not (the data
// length is).
TEST(BlockScanTest, NextBlockSaysWhereItsDataLieAndWhichLengthIsDamaged) {
    RecordingFileFixture oFixture("blockscan-next");
    const ThreeBlocks r;
    ASSERT_EQ(r.O.size(), 3u);
    const size_t O1 = r.O[1], O2 = r.O[2];
    const int64_t D1 = r.DataLength(1), D2 = r.DataLength(2);
    struct Row {
        std::string sWhat;
        Bytes oData;
        size_t b;  // the block asked about
        bool bBlock;
        LengthDamage eDamage;
        int64_t lDataOffset;
        int64_t lDataLength;
        int64_t lNext;
        int64_t lDamageFrom = -1;
        bool bCutShort = false;
    };
    const Row rows[] = {
        {"a whole block ends where the next begins", r.oWhole, 1, true, LengthDamage::NONE, r.DataOffset(1), D1,
         int64_t(O2)},
        {"the last block ends where the file does", r.oWhole, 2, true, LengthDamage::NONE, r.DataOffset(2), D2, r.N},
        {"a damaged identifier: the look goes on to the next block",
         r.Changed([&](Bytes& o) { o[O1] = 'X'; }), 1, false, LengthDamage::NONE, 0, 0, int64_t(O2)},
        {"the data length 100 too long", r.Changed([&](Bytes& o) { AddTo(o, O1 + D_FIELD, 100); }), 1, true,
         LengthDamage::DATA_LENGTH, r.DataOffset(1), D1, int64_t(O2)},
        // Both readings fit after the header (the lists and snapshot are 15 bytes): the packets
        // tell which one is true.
        {"the data length 10 too long, fewer bytes than the lists hold",
         r.Changed([&](Bytes& o) { AddTo(o, O1 + D_FIELD, 10); }), 1, true, LengthDamage::DATA_LENGTH,
         r.DataOffset(1), D1, int64_t(O2)},
        {"the data length running to the file's end over the block after it",
         r.Changed([&](Bytes& o) { FixtureBytes::SetU32(o, O1 + D_FIELD, uint32_t(r.N - r.DataOffset(1))); }), 1,
         true, LengthDamage::DATA_LENGTH, r.DataOffset(1), D1, int64_t(O2)},
        {"the camera list 1 byte too long", r.Changed([&](Bytes& o) { AddTo(o, O1 + A_FIELD, 1); }), 1, true,
         LengthDamage::SECTION_LENGTHS, r.DataOffset(1), D1, int64_t(O2)},
        {"the participant list 1 byte too long", r.Changed([&](Bytes& o) { AddTo(o, O1 + B_FIELD, 1); }), 1, true,
         LengthDamage::SECTION_LENGTHS, r.DataOffset(1), D1, int64_t(O2)},
        {"the snapshot 1 byte too long", r.Changed([&](Bytes& o) { AddTo(o, O1 + C_FIELD, 1); }), 1, true,
         LengthDamage::SECTION_LENGTHS, r.DataOffset(1), D1, int64_t(O2)},
        {"the snapshot too long by the next block, ending where the file does",
         r.Changed([&](Bytes& o) { AddTo(o, O1 + C_FIELD, r.N - int64_t(O2)); }), 1, true,
         LengthDamage::SECTION_LENGTHS, r.DataOffset(1), D1, int64_t(O2)},
        {"the snapshot too long by 10 MB, far past the file's end",
         r.Changed([&](Bytes& o) { AddTo(o, O1 + C_FIELD, 10 << 20); }), 1, true, LengthDamage::SECTION_LENGTHS,
         r.DataOffset(1), D1, int64_t(O2)},
        {"the data length 5 too short: the bytes after it hold no block",
         r.Changed([&](Bytes& o) { AddTo(o, O1 + D_FIELD, -5); }), 1, true, LengthDamage::NONE, r.DataOffset(1),
         D1 - 5, int64_t(O2), int64_t(O2) - 5},
        {"neither the data length nor the lists fit before the next block",
         r.Changed([&](Bytes& o) {
             AddTo(o, O1 + A_FIELD, 10 << 20);
             AddTo(o, O1 + D_FIELD, 10 << 20);
         }),
         1, false, LengthDamage::NONE, 0, 0, int64_t(O2)},
        {"the last block cut short by the end of the file", FixtureBytes::Truncate(r.oWhole, size_t(r.N) - 5), 2,
         true, LengthDamage::NONE, r.DataOffset(2), D2, r.N - 5, -1, true},
        {"the last block's snapshot 1 byte too long, its packets whole before the file's end",
         r.Changed([&](Bytes& o) { AddTo(o, O2 + C_FIELD, 1); }), 2, true, LengthDamage::SECTION_LENGTHS,
         r.DataOffset(2), D2, r.N},
        {"the last block's header cut short", FixtureBytes::Truncate(r.oWhole, O2 + 10), 2, false,
         LengthDamage::NONE, 0, 0, int64_t(O2) + 10},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sWhat);
        ScanOf oScan(oFixture, row.oData);
        const BlockScan::Step s = oScan->NextBlock(int64_t(r.O[row.b]), row.b);
        EXPECT_FALSE(oScan->Stopped());
        EXPECT_EQ(s.bBlock, row.bBlock);
        EXPECT_EQ(s.lNext, row.lNext);
        if (!row.bBlock)
            continue;
        EXPECT_EQ(int(s.eLengthDamage), int(row.eDamage));
        EXPECT_EQ(s.lDataOffset, row.lDataOffset);
        EXPECT_EQ(int64_t(s.lDataLength), row.lDataLength);
        EXPECT_EQ(s.lDamageFrom, row.lDamageFrom);
        EXPECT_EQ(s.bCutShort, row.bCutShort);
        EXPECT_EQ(s.uHeader.cDisplayFormat, uint8_t(row.b));
    }
}

namespace {

// A block's identifier and header, written as they stand.
Bytes BlockHeader(uint32_t lA, uint32_t lB, uint32_t lC, uint16_t hT, uint32_t lD) {
    Bytes o = {'G', 'D', 'B', 0};
    FixtureBytes::PutU32(o, lA);
    FixtureBytes::PutU32(o, lB);
    FixtureBytes::PutU32(o, lC);
    FixtureBytes::PutU16(o, hT);
    FixtureBytes::PutU32(o, lD);
    return o;
}

// The recording's first block, iJunk bytes written by fJunk (given the junk's offset in the file
// and the file's size), then the recording's last two blocks.
Bytes WithJunkAfterTheFirstBlock(const ThreeBlocks& r, size_t iJunk,
                                 const std::function<void(Bytes&, int64_t, int64_t)>& fJunk) {
    Bytes o(r.oWhole.begin(), r.oWhole.begin() + std::ptrdiff_t(r.O[1]));
    Bytes oJunk(iJunk, 0xEE);
    fJunk(oJunk, int64_t(r.O[1]), int64_t(r.oWhole.size() + iJunk));
    o.insert(o.end(), oJunk.begin(), oJunk.end());
    o.insert(o.end(), r.oWhole.begin() + std::ptrdiff_t(r.O[1]), r.oWhole.end());
    return o;
}

}  // namespace

// The look through bytes that hold no block stops at the first block that reads true: not at a
// false block whose lengths run to the file's end over whole blocks, and not at one whose end
// misses an identifier however far off it lies (beyond what the look holds in memory, a page
// read there); at one whose end is an identifier, near or far.
TEST(BlockScanTest, TheLookStopsAtTheFirstBlockThatReadsTrue) {
    RecordingFileFixture oFixture("blockscan-look");
    const ThreeBlocks r;
    const size_t O1 = r.O[1];
    const int64_t lFar = 6 << 20;
    struct Row {
        std::string sWhat;
        Bytes oData;
        int64_t lFound;
    };
    // Junk of lFar bytes after block 0, holding a false block at its start whose end lies
    // iEndShift bytes from where block 1 then begins.
    auto FarEnd = [&](int64_t iEndShift) {
        return WithJunkAfterTheFirstBlock(r, size_t(lFar), [&](Bytes& o, int64_t, int64_t) {
            const Bytes h = BlockHeader(uint32_t(lFar - 22 + iEndShift), 0, 0, 0, 0);
            std::copy(h.begin(), h.end(), o.begin());
        });
    };
    const Row rows[] = {
        {"junk holding a false identifier, then a block",
         WithJunkAfterTheFirstBlock(r, 1000, [](Bytes& o, int64_t, int64_t) { std::copy_n("GDB", 3, o.begin() + 500); }),
         int64_t(O1) + 1000},
        {"a false block whose lengths run to the file's end over the blocks after it",
         WithJunkAfterTheFirstBlock(r, 100,
                                    [](Bytes& o, int64_t lAt, int64_t lSize) {
                                        const Bytes h = BlockHeader(0, 0, 0, 30, uint32_t(lSize - lAt - 40 - 22));
                                        std::copy(h.begin(), h.end(), o.begin() + 40);
                                    }),
         int64_t(O1) + 100},
        {"a false block ending 6 MB on, on the next block's identifier", FarEnd(0), int64_t(O1)},
        {"a false block ending 6 MB on, a byte short of the next block's identifier", FarEnd(-1),
         int64_t(O1) + lFar},
        {"5 MB of false blocks, their ends scattered over them, none on an identifier",
         WithJunkAfterTheFirstBlock(r, 5 << 20,
                                    [](Bytes& o, int64_t lAt, int64_t) {
                                        for (size_t u = 0; u + 22 <= o.size(); u += 22) {
                                            // Ends scattered over the junk, 4 bytes into a unit.
                                            const int64_t lUnits = int64_t(o.size()) / 22 - 1;
                                            const int64_t k = int64_t(u / 22) * 7919 % lUnits;
                                            const int64_t lEnd = std::max(lAt + k * 22 + 4, lAt + int64_t(u) + 26);
                                            const Bytes h =
                                                BlockHeader(uint32_t(lEnd - (lAt + int64_t(u)) - 22), 0, 0, 0, 0);
                                            std::copy(h.begin(), h.end(), o.begin() + std::ptrdiff_t(u));
                                        }
                                    }),
         int64_t(O1) + (5 << 20)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sWhat);
        ScanOf oScan(oFixture, row.oData);
        EXPECT_EQ(oScan->FindBlock(int64_t(O1)), row.lFound);
        EXPECT_FALSE(oScan->Stopped());
        EXPECT_EQ(oScan->LookedThrough(), row.lFound - int64_t(O1));
    }
}

// The look reports how far it got as it goes, and a stop ends it with nothing found.
TEST(BlockScanTest, TheLookReportsItsWayAndHearsStop) {
    RecordingFileFixture oFixture("blockscan-pulse");
    const ThreeBlocks r;
    const Bytes oData = WithJunkAfterTheFirstBlock(r, 5 << 20, [](Bytes&, int64_t, int64_t) {});
    std::vector<int64_t> vLooked;
    {
        ScanOf oScan(oFixture, oData, nullptr, [&](int64_t l) { vLooked.push_back(l); });
        EXPECT_EQ(oScan->FindBlock(int64_t(r.O[1])), int64_t(r.O[1]) + (5 << 20));
    }
    ASSERT_GE(vLooked.size(), 5u);
    EXPECT_TRUE(std::is_sorted(vLooked.begin(), vLooked.end()));
    EXPECT_GE(vLooked.back(), 4 << 20);

    std::atomic<bool> bStop {false};
    int iPulses = 0;
    ScanOf oScan(oFixture, oData, &bStop, [&](int64_t) {
        if (++iPulses == 2)
            bStop = true;
    });
    EXPECT_EQ(oScan->FindBlock(int64_t(r.O[1])), -1);
    EXPECT_TRUE(oScan->Stopped());
    EXPECT_EQ(iPulses, 2);
    EXPECT_EQ(oScan->FindBlock(int64_t(r.O[1])), -1) << "a stopped scan looks no further";
}
