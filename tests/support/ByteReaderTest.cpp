/*
 * Checks a cursor that reads integers and raw byte runs out of a buffer it does not copy. The
 * tests pin one contract: a read that fits gives its value and advances by its width, and a read
 * that does not fit returns false and leaves the position where it was. Later steps depend on
 * that, since they carry on with the same reader after a refused call.
 */
#include "support/ByteReader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace {

const std::vector<uint8_t> kBytes = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};

// Every read of a given width, big- and little-endian, at the start of kBytes, with what it
// must give; then the same read with one byte too few, which must fail and move nothing.
TEST(ByteReaderTest, ReadsBothByteOrdersAndFailsWithoutMovingWhenShort) {
    struct Row {
        const char* sName;
        size_t iWidth;
        std::function<bool(ByteReader&, uint32_t&)> fRead;
        uint32_t uExpected;
    } rows[] = {
        {"u8", 1,
         [](ByteReader& r, uint32_t& v) {
             // The narrow value is widened into v only after success, so a failed read leaves v as
             // the caller set it.
             uint8_t u = 0;
             if (!r.ReadU8(u))
                 return false;
             v = u;
             return true;
         },
         0x12},
        {"u16 big-endian", 2,
         [](ByteReader& r, uint32_t& v) {
             uint16_t u = 0;
             if (!r.ReadU16(u))
                 return false;
             v = u;
             return true;
         },
         0x1234},
        {"u16 little-endian", 2,
         [](ByteReader& r, uint32_t& v) {
             uint16_t u = 0;
             if (!r.ReadU16LE(u))
                 return false;
             v = u;
             return true;
         },
         0x3412},
        {"u32 big-endian", 4, [](ByteReader& r, uint32_t& v) { return r.ReadU32(v); }, 0x12345678u},
        {"u32 little-endian", 4, [](ByteReader& r, uint32_t& v) { return r.ReadU32LE(v); }, 0x78563412u},
    };
    for (const Row& row : rows) {
        ByteReader oWhole(kBytes.data(), kBytes.size());
        uint32_t v = 0;
        ASSERT_TRUE(row.fRead(oWhole, v)) << row.sName;
        EXPECT_EQ(v, row.uExpected) << row.sName;
        EXPECT_EQ(oWhole.position(), row.iWidth) << row.sName;
        EXPECT_EQ(oWhole.remaining(), kBytes.size() - row.iWidth) << row.sName;

        // One byte short of the width: three bytes for a u32, none at all for a u8.
        ByteReader oShort(kBytes.data(), row.iWidth - 1);
        v = 0xDEADBEEF;
        EXPECT_FALSE(row.fRead(oShort, v)) << row.sName;
        EXPECT_EQ(v, 0xDEADBEEFu) << row.sName << ": a failed read leaves the value alone";
        EXPECT_EQ(oShort.position(), 0u) << row.sName << ": a failed read moves nothing";
    }
}

// Counts that would wrap a naive "position + count <= size" check are refused.
TEST(ByteReaderTest, HugeCountsNeverWrapPastTheEnd) {
    ByteReader r(kBytes.data(), kBytes.size());
    ASSERT_TRUE(r.Skip(2));
    const uint8_t* pStart = nullptr;
    uint8_t aOut[8] = {};
    // From position 2 the first two counts wrap a plain sum to 1 and 0, both below the size of 6.
    // The third, 5, wraps nothing and is just one more than the 4 bytes left.
    for (size_t iCount : {std::numeric_limits<size_t>::max(), std::numeric_limits<size_t>::max() - 1,
                          kBytes.size() - 1}) {
        EXPECT_FALSE(r.CanRead(iCount)) << iCount;
        EXPECT_FALSE(r.Skip(iCount)) << iCount;
        EXPECT_FALSE(r.Take(iCount, pStart)) << iCount;
        EXPECT_EQ(r.position(), 2u);
    }
    EXPECT_FALSE(r.ReadBytes(aOut, kBytes.size()));
    // Starts at 0x56, the byte at position 2, which also shows that the refused six-byte read took
    // nothing.
    ASSERT_TRUE(r.ReadBytes(aOut, 4));
    EXPECT_EQ(aOut[0], 0x56);
    EXPECT_TRUE(r.AtEnd());
    EXPECT_FALSE(r.Seek(kBytes.size() + 1));
    ASSERT_TRUE(r.Seek(1));
    ASSERT_TRUE(r.Take(2, pStart));
    // Take hands out a pointer into the caller's buffer, so it is valid only as long as that
    // buffer.
    EXPECT_EQ(pStart, kBytes.data() + 1);
}

TEST(ByteReaderTest, NoBytesMeansNothingToRead) {
    // A null buffer counts as empty whatever length is claimed, here 100. Skipping zero bytes
    // still succeeds.
    ByteReader r(nullptr, 100);
    uint8_t u = 0;
    EXPECT_EQ(r.size(), 0u);
    EXPECT_FALSE(r.ReadU8(u));
    EXPECT_TRUE(r.Skip(0));
}

}  // namespace
