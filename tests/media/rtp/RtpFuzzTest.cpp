// A fixed-seed mutation loop over every parser of the RTP transport: packets a real sender
// and receiver produce are bit-flipped, cut, stretched, spliced and given hostile length
// fields, then fed to the parsers and to a whole receiver and sender. Under the sanitizers
// any read past a buffer fails the run; the checks below hold the allocation caps.

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "media/rtp/RtcpPacket.h"
#include "media/rtp/RtpPacket.h"
#include "media/rtp/RtpRedPacket.h"
#include "media/rtp/RtpVideoReceiver.h"
#include "media/rtp/RtpVideoSender.h"
#include "media/rtp/RtpVp8Descriptor.h"
#include "media/rtp/RtpVp9Descriptor.h"
#include "media/rtp/UlpfecReceiver.h"
#include "media/rtp/VideoFrameAssembler.h"
#include "RtpTestSupport.h"

namespace {

// Shared by the recorded streams, the feedback and the receiver and sender under test, so that
// traffic is not turned away merely for a foreign SSRC.
constexpr uint32_t SSRC = 0x5eed;

// RTP and RTCP are kept apart so that a splice joins two packets of the same kind and the result
// still gets some way into its parser.
struct Corpus {
    std::vector<std::vector<uint8_t>> m_vRtp;
    std::vector<std::vector<uint8_t>> m_vRtcp;
};

// Real traffic: VP9 and VP8 streams with RED and FEC, and every kind of RTCP we read.
Corpus MakeCorpus()
{
    Corpus u;
    rtptest::FakeClock oClock;
    for (int iCodec = 0; iCodec < 2; ++iCodec) {
        RtpVideoSender::Config c;
        c.m_uSSRC = SSRC;
        c.m_iCodecIndex = iCodec;
        // A low limit, so that a frame larger than this has to be spread over several packets.
        c.m_uMaxPacketSize = 300;
        c.m_bRed = iCodec == 1;
        c.m_sCName = "fuzz";
        RtpVideoSender oSender(
            c, &oClock, [&](const uint8_t* p, size_t n) { u.m_vRtp.emplace_back(p, p + n); },
            [&](const uint8_t* p, size_t n) { u.m_vRtcp.emplace_back(p, p + n); }, nullptr);
        rtptest::Encoder oEncoder(iCodec == 1, 160, 120, 200);
        for (int i = 0; i < 12; ++i) {
            std::vector<uint8_t> vFrame;
            bool bKey = false;
            // A call that yields no frame sends nothing, but the clock and Process below still
            // move on.
            if (oEncoder.Encode(i, vFrame, bKey))
                oSender.SendFrame(vFrame.data(), vFrame.size(), bKey, uint32_t(i) * 3000, 160, 120);
            oClock.Advance(1000);
            oSender.Process();
        }
    }
    // One compound with every feedback type built by hand, so that a mutated length in the middle
    // also shifts where the later packets are looked for. The six NACK numbers take three items: 1
    // with 2 and 5, 30 with 31, and 400.
    std::vector<uint8_t> v;
    RtcpPacket::ReportBlock uBlock;
    uBlock.m_uSSRC = SSRC;
    uBlock.m_uFractionLost = 20;
    RtcpPacket::AppendReceiverReport(v, SSRC, {uBlock, uBlock});
    RtcpPacket::AppendCName(v, SSRC, "receiver");
    RtcpPacket::AppendNack(v, SSRC, SSRC, {1, 2, 5, 30, 31, 400});
    RtcpPacket::AppendPli(v, SSRC, SSRC);
    RtcpPacket::AppendFir(v, SSRC, SSRC, 3);
    RtcpPacket::AppendRemb(v, SSRC, 1234567, {SSRC, 1, 2});
    u.m_vRtcp.push_back(v);
    return u;
}

// Makes damaged copies of packets. Its only state is the generator, so a run repeats for the same
// seed, corpus and order of calls; one extra call to Next changes every packet after it.
class Mutator {
public:
    explicit Mutator(uint32_t uSeed) : m_oRandom(uSeed) {}

    // Applies one to four steps, each to the result of the one before, so damage adds up. The
    // input stays as it was, and the result may be empty.
    std::vector<uint8_t> Mutate(const std::vector<uint8_t>& vInput, const std::vector<uint8_t>& vOther)
    {
        std::vector<uint8_t> v = vInput;
        const int iSteps = 1 + int(Next(4));
        for (int s = 0; s < iSteps; ++s) {
            switch (Next(8)) {
            case 0: // flip a bit
                if (!v.empty())
                    v[Next(v.size())] ^= uint8_t(1u << Next(8));
                break;
            case 1: // a byte to an edge value
                if (!v.empty()) {
                    static const uint8_t aEdges[] = {0, 1, 0x7f, 0x80, 0xfe, 0xff};
                    v[Next(v.size())] = aEdges[Next(6)];
                }
                break;
            case 2: // cut
                // The new size runs from 0 to the current size, both included, so a cut may empty
                // the packet or leave it whole.
                v.resize(Next(v.size() + 1));
                break;
            case 3: // stretch with random bytes
                for (size_t n = Next(64); n > 0; --n)
                    v.push_back(uint8_t(Next(256)));
                break;
            case 4: // a 16-bit field (a length, often) to a hostile value
                if (v.size() >= 2) {
                    // At most size - 2, which leaves room for the second byte: a 2-byte packet
                    // gives 0. With a single byte Next(0) would also give 0 and the write to uAt +
                    // 1 would miss the buffer, hence the check above.
                    const size_t uAt = Next(v.size() - 1);
                    const uint16_t h = Next(2) ? 0xffff : uint16_t(Next(65536));
                    v[uAt] = uint8_t(h >> 8);
                    v[uAt + 1] = uint8_t(h);
                }
                break;
            case 5: // splice with another packet
                if (!vOther.empty()) {
                    // Keeps a random front part and adds the tail of the other packet. uFrom is
                    // below its size, so at least one byte is added.
                    v.resize(Next(v.size() + 1));
                    const size_t uFrom = Next(vOther.size());
                    v.insert(v.end(), vOther.begin() + long(uFrom), vOther.end());
                }
                break;
            case 6: // remove a byte
                if (!v.empty())
                    v.erase(v.begin() + long(Next(v.size())));
                break;
            default: // random byte
                if (!v.empty())
                    v[Next(v.size())] = uint8_t(Next(256));
                break;
            }
        }
        return v;
    }
    // A zero range gives 0 instead of dividing by zero. That is no valid index into an empty
    // vector, so callers that index check for emptiness first.
    size_t Next(size_t uRange) { return uRange ? size_t(m_oRandom() % uRange) : 0; }

private:
    std::mt19937 m_oRandom;
};

// An empty range passes whatever its pointer, which may then be null. Otherwise both ends must lie
// in v: in 10 bytes, offset 8 with size 2 passes and with size 3 does not.
bool Within(const uint8_t* p, size_t n, const std::vector<uint8_t>& v)
{
    return n == 0 || (p >= v.data() && p + n <= v.data() + v.size());
}

TEST(RtpFuzz, ParsersNeverReadPastTheirInputOrOverAllocate)
{
    const Corpus uCorpus = MakeCorpus();
    ASSERT_GT(uCorpus.m_vRtp.size(), 20u);
    // One entry is built by hand, so more than three means that the senders delivered at least
    // three of their own.
    ASSERT_GT(uCorpus.m_vRtcp.size(), 3u);
    Mutator oMutator(20261214);
    // Lives through all rounds, so that recovery works on media and FEC gathered from many
    // different damaged packets.
    UlpfecReceiver oFec;
    for (int i = 0; i < 300000; ++i) {
        const auto& vBase = uCorpus.m_vRtp[oMutator.Next(uCorpus.m_vRtp.size())];
        const auto& vOther = uCorpus.m_vRtp[oMutator.Next(uCorpus.m_vRtp.size())];
        // An exact-size heap copy, so any over-read lands outside the allocation.
        const std::vector<uint8_t> v = oMutator.Mutate(vBase, vOther);
        RtpPacket uPacket;
        if (RtpPacket::Parse(v.data(), v.size(), uPacket)) {
            ASSERT_TRUE(Within(uPacket.m_pPayload, uPacket.m_uPayloadSize, v));
            // Checked as a sum, since each part could fit alone while together they claim more
            // bytes than arrived.
            ASSERT_LE(uPacket.m_uHeaderSize + uPacket.m_uPayloadSize + uPacket.m_uPaddingSize, v.size());
            // Copied out of v because the padding behind the payload would otherwise hide a short
            // over-read by the payload parsers.
            const std::vector<uint8_t> vPayload(uPacket.m_pPayload, uPacket.m_pPayload + uPacket.m_uPayloadSize);
            std::vector<RtpRedPacket::Block> vBlocks;
            // The payload goes through the RED, VP9 and VP8 parsers in turn, whatever its payload
            // type says, so each also meets data of the other formats.
            if (RtpRedPacket::Parse(vPayload.data(), vPayload.size(), vBlocks))
                for (const auto& b : vBlocks) {
                    ASSERT_TRUE(Within(b.m_pData, b.m_uSize, vPayload));
                    oFec.AddFec(i, SSRC, b.m_pData, b.m_uSize);
                }
            oFec.AddMedia(i, v.data(), v.size());
            std::vector<std::vector<uint8_t>> vRecovered;
            oFec.Recover(vRecovered);
            for (const auto& r : vRecovered)
                ASSERT_LE(r.size(), RtpPacket::MAX_PACKET_SIZE);
            size_t uHeader = 0;
            RtpVp9Descriptor u9;
            if (RtpVp9Descriptor::Parse(vPayload.data(), vPayload.size(), u9, uHeader)) {
                ASSERT_LE(uHeader, vPayload.size());
            }
            RtpVp8Descriptor u8;
            if (RtpVp8Descriptor::Parse(vPayload.data(), vPayload.size(), u8, uHeader)) {
                ASSERT_LE(uHeader, vPayload.size());
            }
        }
    }
    for (int i = 0; i < 300000; ++i) {
        const auto& vBase = uCorpus.m_vRtcp[oMutator.Next(uCorpus.m_vRtcp.size())];
        const auto& vOther = uCorpus.m_vRtcp[oMutator.Next(uCorpus.m_vRtcp.size())];
        const std::vector<uint8_t> v = oMutator.Mutate(vBase, vOther);
        RtcpPacket u;
        if (RtcpPacket::Parse(v.data(), v.size(), u)) {
            // Summed over all NACKs, so the cap holds for the compound and not just for one
            // packet. Each 4-byte item can expand to 17 numbers.
            size_t uNacked = 0;
            for (const auto& n : u.m_vNacks)
                uNacked += n.m_vSequenceNumbers.size();
            ASSERT_LE(uNacked, RtcpPacket::MAX_NACKED);
            ASSERT_LE(u.m_vReportBlocks.size(), RtcpPacket::MAX_REPORT_BLOCKS);
            ASSERT_LE(u.m_vRembSSRCs.size(), RtcpPacket::MAX_REMB_SSRCS);
            for (const auto& c : u.m_vCNames)
                ASSERT_LE(c.second.size(), 255u);
        }
        uint32_t uSSRC = 0;
        // Runs on refused packets too. The result is ignored, as only the reading is under test.
        RtcpPacket::PeekSenderSSRC(v.data(), v.size(), uSSRC);
    }
}

TEST(RtpFuzz, ReceiverAndSenderSurviveHostileTraffic)
{
    const Corpus uCorpus = MakeCorpus();
    rtptest::FakeClock oClock;
    RtpVideoReceiver::Config c;
    c.m_uRemoteSSRC = SSRC;
    c.m_uLocalSSRC = SSRC;
    uint64_t lFrameBytes = 0;
    RtpVideoReceiver oReceiver(
        c, &oClock,
        [&](const VideoFrameAssembler::Frame& f) {
            // A failed assertion leaves just this callback, not the loop, but the test still
            // counts as failed.
            ASSERT_LE(f.m_vData.size(), VideoFrameAssembler::MAX_FRAME_BYTES);
            lFrameBytes += f.m_vData.size();
        },
        [](const uint8_t*, size_t) {});
    RtpVideoSender::Config s;
    s.m_uSSRC = SSRC;
    int iKeyRequests = 0;
    RtpVideoSender oSender(s, &oClock, [](const uint8_t*, size_t) {}, [](const uint8_t*, size_t) {},
                           [&] { ++iKeyRequests; });
    Mutator oMutator(777);
    for (int i = 0; i < 200000; ++i) {
        // Mostly good traffic in order, with hostile packets mixed in, as an attacker who
        // knows the SSRC would send.
        const auto& vBase = uCorpus.m_vRtp[size_t(i) % uCorpus.m_vRtp.size()];
        if (oMutator.Next(3) == 0) {
            const auto v = oMutator.Mutate(vBase, uCorpus.m_vRtp[oMutator.Next(uCorpus.m_vRtp.size())]);
            oReceiver.ReceiveRtp(v.data(), v.size());
        } else {
            oReceiver.ReceiveRtp(vBase.data(), vBase.size());
        }
        const auto& vRtcp = uCorpus.m_vRtcp[oMutator.Next(uCorpus.m_vRtcp.size())];
        const auto v = oMutator.Mutate(vRtcp, vRtcp);
        oReceiver.ReceiveRtcp(v.data(), v.size());
        // The same damaged bytes go to both ends, since each reads RTCP of its own interest from
        // the compound.
        oSender.ReceiveRtcp(v.data(), v.size());
        // Time moves only here, by 7 for every ten packets, so the periodic work runs between
        // packets and over state that damaged input has shaped.
        if (i % 10 == 0) {
            oClock.Advance(7);
            oReceiver.Process();
            oSender.Process();
        }
    }
    // Guards the test itself: with no drops, the damaged packets would not have been reaching the
    // checks.
    EXPECT_GT(oReceiver.PacketsDropped(), 0u);
    EXPECT_GT(lFrameBytes, 0u) << "good frames still get through";
    EXPECT_GE(oSender.TargetBitRate(), 30000) << "stays within its limits";
}

} // namespace
