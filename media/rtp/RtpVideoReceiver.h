#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "media/rtp/ReceiveBandwidthEstimator.h"
#include "media/rtp/RtpNackTracker.h"
#include "media/rtp/UlpfecReceiver.h"
#include "media/rtp/Unwrapper.h"
#include "media/rtp/VideoFrameAssembler.h"

class RtpClock;
class RtpPacket;

// The receive side of one video stream: RTP packets of the stream's one SSRC (others are
// dropped) are parsed, RED is unwrapped, ULPFEC rebuilds single losses, the frame assembler
// hands complete frames on in decoding order, gaps are NACKed, a frame that cannot be
// completed brings a PLI, and every second a receiver report with the estimate as REMB goes
// back. Every length in every packet is checked before it is used; a refused packet is dropped
// with a log line and changes nothing.
//
// Not thread safe: the owner calls it from one thread at a time (the channel's), and the sinks
// are called on that thread, from inside the call that caused them.
class RtpVideoReceiver {
public:
    static constexpr int64_t REPORT_INTERVAL_MS = 1000;
    static constexpr int64_t MIN_PLI_INTERVAL_MS = 300;

    struct Config {
        uint32_t m_uRemoteSSRC = 0; // the stream's SSRC
        uint32_t m_uLocalSSRC = 0;  // the sender SSRC of our RTCP
        bool m_bNack = true;
        int64_t m_lMaxWaitMs = VideoFrameAssembler::DEFAULT_MAX_WAIT_MS;
        int64_t m_lInitialRttMs = 100;
        int64_t m_lStartBitRate = 300000;
        std::string m_sCName;
    };
    using FrameSink = std::function<void(const VideoFrameAssembler::Frame& uFrame)>;
    using PacketSink = std::function<void(const uint8_t* pData, size_t uSize)>;

    RtpVideoReceiver(const Config& uConfig, RtpClock* oClock, FrameSink fFrame, PacketSink fRtcp);

    // False when the packet was dropped (malformed, another SSRC, a payload type not ours).
    bool ReceiveRtp(const uint8_t* pData, size_t uSize);
    // RTCP from the sender (its sender reports, for the round trip in our reports).
    bool ReceiveRtcp(const uint8_t* pData, size_t uSize);
    // NACKs, key-frame requests and the periodic report; call every 5 to 20 ms.
    void Process();
    // A PLI now (the owner's own request for a key frame).
    void RequestKeyFrame();

    // Statistics of the last report interval.
    double FractionLost() const { return m_dFractionLost; }
    // Fraction lost x 256, clamped to 255, or -1 before the first report.
    int LossValue() const;
    int64_t AvailableBandwidth() const { return m_oEstimator.Estimate(); }
    uint64_t FramesDelivered() const { return m_lFramesDelivered; }
    uint64_t PacketsReceived() const { return m_lPacketsReceived; }
    uint64_t PacketsRecovered() const { return m_oFec.RecoveredCount(); }
    uint64_t PacketsDropped() const { return m_lPacketsDropped; }
    uint64_t NacksSent() const { return m_lNacksSent; }
    uint64_t KeyFrameRequestsSent() const { return m_lKeyFrameRequests; }
    int64_t RttMs() const { return m_oNack.RttMs(); }

private:
    bool Drop(const char* sWhat);
    bool HandleMedia(const RtpPacket& uPacket, int64_t lSequence, int iCodec, const uint8_t* pPayload, size_t uSize);
    void HandleRecovered();
    void DeliverFrames();
    void SendReport(int64_t lNowMs, bool bWithRemb);
    // A key-frame request of our own making, at most one per MIN_PLI_INTERVAL_MS, so hostile
    // packets cannot turn into a PLI each.
    void RequestKeyFrameLimited();
    void AppendReceiverReport(std::vector<uint8_t>& vOut, int64_t lNowMs);
    int CodecOf(uint8_t uPayloadType) const;

    Config m_uConfig;
    RtpClock* m_oClock;
    FrameSink m_fFrame;
    PacketSink m_fRtcp;
    Unwrapper<uint16_t> m_oSequence;
    UlpfecReceiver m_oFec;
    RtpNackTracker m_oNack;
    VideoFrameAssembler m_oAssembler;
    ReceiveBandwidthEstimator m_oEstimator;
    std::vector<VideoFrameAssembler::Frame> m_vFrames;
    std::vector<std::vector<uint8_t>> m_vRecovered;
    std::vector<uint8_t> m_vPlain;
    std::vector<uint16_t> m_vNackList;

    // Reception statistics (RFC 3550 A.3 and A.8).
    bool m_bHasBase = false;
    int64_t m_lBaseSequence = 0;
    int64_t m_lHighestSequence = 0;
    uint64_t m_lReceivedCount = 0;
    int64_t m_lExpectedPrior = 0;
    uint64_t m_lReceivedPrior = 0;
    double m_dJitter = 0;
    bool m_bHasTransit = false;
    int64_t m_lLastTransit = 0;
    double m_dFractionLost = 0;
    uint8_t m_uFractionLostCache = 0;
    bool m_bHasReport = false;
    uint32_t m_uLastSR = 0;
    int64_t m_lLastSRArrivalMs = 0;
    bool m_bHasSR = false;
    int64_t m_lLastReportMs = INT64_MIN / 2;
    int64_t m_lLastPliMs = INT64_MIN / 2;

    uint64_t m_lFramesDelivered = 0;
    uint64_t m_lPacketsReceived = 0;
    uint64_t m_lPacketsDropped = 0;
    uint64_t m_lNacksSent = 0;
    uint64_t m_lKeyFrameRequests = 0;
};
