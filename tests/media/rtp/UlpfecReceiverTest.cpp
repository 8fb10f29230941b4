/*
 * Checks that lost RTP packets are rebuilt byte for byte from ULPFEC parity, and that damaged or
 * outdated FEC rebuilds nothing. The helpers make media packets and encode real FEC over them; a
 * test then hands the receiver everything but the lost packets and calls Recover. Media and FEC
 * may arrive in either order, and Recover does the rebuilding once both are in.
 */
#include "media/rtp/UlpfecReceiver.h"

#include <vector>

#include <gtest/gtest.h>

#include "media/rtp/RtpPacket.h"
#include "media/rtp/UlpfecEncoder.h"

namespace {

// iCount media packets from hFirst with sizes that differ, so the length recovery matters.
std::vector<std::vector<uint8_t>> MediaPackets(uint16_t hFirst, int iCount)
{
    std::vector<std::vector<uint8_t>> v;
    for (int i = 0; i < iCount; ++i) {
        std::vector<uint8_t> p;
        // Only the last packet carries the marker and the timestamp moves on after three packets,
        // so a rebuilt header cannot simply be copied from a neighbour. The cast wraps the number:
        // 65533 + 3 becomes 0.
        RtpPacket::WriteHeader(p, i == iCount - 1, 101, uint16_t(hFirst + i), 90000u * 7 + uint32_t(i / 3), 0xabc);
        for (int b = 0; b < 100 + (37 * i) % 900; ++b)
            p.push_back(uint8_t(b * (i + 3)));
        v.push_back(std::move(p));
    }
    return v;
}

std::vector<uint8_t> Fec(const std::vector<std::vector<uint8_t>>& vMedia)
{
    // The group points into vMedia and does not own the packets, so it must not outlive them.
    std::vector<const std::vector<uint8_t>*> vGroup;
    for (const auto& p : vMedia)
        vGroup.push_back(&p);
    std::vector<uint8_t> v;
    // An EXPECT, because the fatal ASSERT macros cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(UlpfecEncoder::Encode(vGroup, v));
    return v;
}

struct LossCase {
    const char* m_sName;
    uint16_t m_hFirst;
    int m_iCount;
    std::vector<int> m_vLost;
    bool m_bFecFirst; // FEC arrives before the media it protects
    size_t m_uRecovered;
};

TEST(UlpfecReceiver, RebuildsExactlyOneLostPacketPerFecPacket)
{
    // A FEC packet is the XOR of its group, so it can solve for one unknown packet and no more.
    // The short mask has 16 bits, which makes sixteen packets its limit; a group of 48 needs the
    // long mask.
    const LossCase aCases[] = {
        {"first of four lost", 1000, 4, {0}, false, 1},
        {"last of four lost", 1000, 4, {3}, false, 1},
        {"middle of sixteen lost", 500, 16, {9}, false, 1},
        {"long mask, 40th of 48 lost", 500, 48, {39}, false, 1},
        {"across the sequence wrap", 65533, 6, {3}, false, 1},
        {"FEC before the media", 10, 4, {2}, true, 1},
        {"nothing lost", 10, 4, {}, false, 0},
        {"two lost: not recoverable", 10, 4, {1, 2}, false, 0},
    };
    for (const auto& c : aCases) {
        const auto vMedia = MediaPackets(c.m_hFirst, c.m_iCount);
        const auto vFec = Fec(vMedia);
        UlpfecReceiver oReceiver;
        // Unwrapped sequence numbers agree with the 16-bit ones modulo 65536.
        const int64_t lBase = 2 * 65536 + c.m_hFirst;
        auto AddFec = [&] {
            // A failed ASSERT leaves only this lambda, not the test, so the checks further down
            // still run for the case.
            ASSERT_TRUE(oReceiver.AddFec(lBase + c.m_iCount, 0xabc, vFec.data(), vFec.size())) << c.m_sName;
        };
        if (c.m_bFecFirst)
            AddFec();
        for (int i = 0; i < c.m_iCount; ++i)
            if (std::find(c.m_vLost.begin(), c.m_vLost.end(), i) == c.m_vLost.end())
                oReceiver.AddMedia(lBase + i, vMedia[i].data(), vMedia[i].size());
        if (!c.m_bFecFirst)
            AddFec();
        std::vector<std::vector<uint8_t>> vRecovered;
        oReceiver.Recover(vRecovered);
        // Fatal, because the comparison below indexes the first recovered packet.
        ASSERT_EQ(vRecovered.size(), c.m_uRecovered) << c.m_sName;
        if (c.m_uRecovered == 1) {
            EXPECT_EQ(vRecovered[0], vMedia[c.m_vLost[0]]) << c.m_sName << ": the rebuilt packet is the lost one";
        }
        // Used up: a second pass gives nothing more.
        vRecovered.clear();
        oReceiver.Recover(vRecovered);
        EXPECT_TRUE(vRecovered.empty()) << c.m_sName;
    }
}

TEST(UlpfecReceiver, OneRecoveryEnablesTheNext)
{
    // FEC A covers packets 0..3, FEC B covers 3..4; packets 3 and 4 are lost. B misses two,
    // so only after A has rebuilt 3 can B rebuild 4.
    const auto vMedia = MediaPackets(200, 5);
    const auto vFecA = Fec({vMedia[0], vMedia[1], vMedia[2], vMedia[3]});
    const auto vFecB = Fec({vMedia[3], vMedia[4]});
    UlpfecReceiver oReceiver;
    for (int i = 0; i < 3; ++i)
        oReceiver.AddMedia(200 + i, vMedia[i].data(), vMedia[i].size());
    // B goes in before A on purpose: going through the FEC packets once in order of arrival would
    // pass B while it still misses two packets. A single Recover call has to come back to it.
    ASSERT_TRUE(oReceiver.AddFec(210, 0xabc, vFecB.data(), vFecB.size()));
    ASSERT_TRUE(oReceiver.AddFec(211, 0xabc, vFecA.data(), vFecA.size()));
    std::vector<std::vector<uint8_t>> vRecovered;
    oReceiver.Recover(vRecovered);
    ASSERT_EQ(vRecovered.size(), 2u);
    EXPECT_EQ(vRecovered[0], vMedia[3]);
    EXPECT_EQ(vRecovered[1], vMedia[4]);
}

struct Malformed {
    const char* m_sName;
    std::vector<uint8_t> m_vPayload;
};

TEST(UlpfecReceiver, MalformedFecIsRefusedAndHostileFecRebuildsNothingUnsafe)
{
    const auto vMedia = MediaPackets(10, 2);
    auto vGood = Fec(vMedia);
    // Offsets follow the ULPFEC layout: bytes 0 to 9 are the FEC header with the length recovery
    // in 8 and 9, bytes 10 and 11 the protection length, and 12 and 13 the short mask.
    auto Edit = [&](size_t uAt, uint8_t uValue) {
        auto v = vGood;
        v[uAt] = uValue;
        return v;
    };
    auto Cut = [&](size_t uSize) { return std::vector<uint8_t>(vGood.begin(), vGood.begin() + uSize); };
    const Malformed aCases[] = {
        {"empty", {}},
        {"header cut short", Cut(9)},
        {"level header missing", Cut(10)},
        {"mask cut short", Cut(13)},
        {"extension flag", Edit(0, uint8_t(vGood[0] | 0x80))},
        {"protection length past the payload", Edit(10, 0xff)},
        {"long mask flag without the long mask", Cut(14)},
        {"empty mask", [&] {
             auto v = vGood;
             v[12] = v[13] = 0;
             return v;
         }()},
    };
    for (const auto& c : aCases) {
        UlpfecReceiver oReceiver;
        EXPECT_FALSE(oReceiver.AddFec(20, 1, c.m_vPayload.data(), c.m_vPayload.size())) << c.m_sName;
    }
    // A length recovery that claims more bytes than were protected rebuilds nothing.
    auto vLying = vGood;
    // This bit is worth 16384 in the length recovery. The field is an XOR of packet lengths, so
    // the lie shows only once the media is combined with it; AddFec therefore still accepts the
    // packet and Recover has to notice.
    vLying[8] ^= 0x40;
    UlpfecReceiver oReceiver;
    oReceiver.AddMedia(10, vMedia[0].data(), vMedia[0].size());
    ASSERT_TRUE(oReceiver.AddFec(12, 0xabc, vLying.data(), vLying.size()));
    std::vector<std::vector<uint8_t>> vRecovered;
    oReceiver.Recover(vRecovered);
    EXPECT_TRUE(vRecovered.empty());
}

// Packet 1 is missing and would be rebuilt from packet 0 and the FEC if Recover ran before the
// jump to sequence number 1000.
TEST(UlpfecReceiver, PacketsOutsideTheWindowAreNotUsed)
{
    const auto vMedia = MediaPackets(0, 2);
    const auto vFec = Fec(vMedia);
    UlpfecReceiver oReceiver;
    oReceiver.AddMedia(0, vMedia[0].data(), vMedia[0].size());
    ASSERT_TRUE(oReceiver.AddFec(2, 0xabc, vFec.data(), vFec.size()));
    // Much later traffic pushes both out of the window.
    const auto vLater = MediaPackets(1000, 1);
    oReceiver.AddMedia(1000, vLater[0].data(), vLater[0].size());
    std::vector<std::vector<uint8_t>> vRecovered;
    oReceiver.Recover(vRecovered);
    EXPECT_TRUE(vRecovered.empty());
}

} // namespace
