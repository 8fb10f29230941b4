#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "media/rtp/RtpSendHistory.h"
#include "media/rtp/SendRateController.h"
#include "media/rtp/VideoPacketizer.h"

class RtpClock;

// The send side of one video stream on one SSRC: encoded frames become RTP packets (VP9 or
// VP8 payload, inside RED, with ULPFEC packets after each frame's groups), every packet is
// kept for a second to answer NACKs, PLI and FIR reach the owner as key-frame requests, and
// REMB and receiver reports steer the target bit rate. Every packet it sends carries its one
// SSRC; RTCP from the peer about other SSRCs is ignored.
//
// Not thread safe: the owner calls it from one thread at a time (the channel's), and the sinks
// are called on that thread, from inside the call that caused them.
class RtpVideoSender {
public:
    static constexpr uint8_t VP8_PAYLOAD_TYPE = 100;
    static constexpr uint8_t VP9_PAYLOAD_TYPE = 101;
    static constexpr uint8_t RED_PAYLOAD_TYPE = 96;
    static constexpr uint8_t ULPFEC_PAYLOAD_TYPE = 97;
    static constexpr int64_t REPORT_INTERVAL_MS = 1000;
    static constexpr int MAX_GROUP_FRAMES = 3;

    struct Config {
        uint32_t m_uSSRC = 0;
        int m_iCodecIndex = VideoPacketizer::CODEC_VP9; // 0 VP8, 1 VP9
        size_t m_uMaxPacketSize = 1200;                  // whole RTP packet
        bool m_bRed = true;
        bool m_bFec = true;
        size_t m_uFecGroupSize = 4; // media packets per FEC packet
        int64_t m_lMinBitRate = 30000;
        int64_t m_lStartBitRate = 300000;
        int64_t m_lMaxBitRate = -1;
        std::string m_sCName;
        // -1: a random start, as RFC 3550 asks; tests pin them to cross the wrap.
        int m_iFirstSequence = -1;
        int m_iFirstPictureId = -1;
    };
    using PacketSink = std::function<void(const uint8_t* pData, size_t uSize)>;
    using KeyFrameSink = std::function<void()>;

    RtpVideoSender(const Config& uConfig, RtpClock* oClock, PacketSink fRtp, PacketSink fRtcp, KeyFrameSink fKeyFrame);

    // uTimeStamp on the 90 kHz RTP clock. False for an empty frame.
    bool SendFrame(const uint8_t* pFrame, size_t uSize, bool bKeyFrame, uint32_t uTimeStamp, int iWidth, int iHeight);
    // A compound RTCP packet from the receiver. False (logged) when it does not parse.
    bool ReceiveRtcp(const uint8_t* pData, size_t uSize);
    // Sends the sender report when it is due; call at least every 100 ms.
    void Process();

    void SetBitRateLimits(int64_t lMin, int64_t lStart, int64_t lMax) { m_oRate.SetLimits(lMin, lStart, lMax); }
    // What the whole stream may use on the wire (bit/s).
    int64_t TargetBitRate() const { return m_oRate.TargetBitRate(); }
    // What the encoder may produce so that, with RTP, RED and FEC around it, the stream stays
    // within the target: the target scaled by the share of frame bytes in what was sent
    // lately, and by a correction learnt each second from how far the stream actually went
    // over the target (encoders overshoot a low rate).
    int64_t EncoderBitRate() const;
    // Bit/s sent over the last second, resends included.
    int64_t SentBitRate();
    int64_t LastRemb() const { return m_oRate.LastRemb(); }
    int64_t RttMs() const { return m_lRttMs; }
    uint64_t PacketsSent() const { return m_lPacketsSent; }
    uint64_t PacketsResent() const { return m_lPacketsResent; }
    uint64_t ResendsRefused() const { return m_lResendsRefused; }
    uint64_t FecPacketsSent() const { return m_lFecSent; }
    uint64_t KeyFrameRequests() const { return m_lKeyFrameRequests; }
    uint32_t SSRC() const { return m_uConfig.m_uSSRC; }

private:
    void SendPacket(std::vector<uint8_t>& vPacket);
    void CountSent(size_t uBytes);
    void UpdateCorrection(int64_t lNowMs);
    void FlushFecGroups(bool bKeyFrame, uint32_t uTimeStamp);
    void SendFec(const std::vector<const std::vector<uint8_t>*>& vGroup, uint32_t uTimeStamp);
    void SendSenderReport(int64_t lNowMs);

    Config m_uConfig;
    RtpClock* m_oClock;
    PacketSink m_fRtp;
    PacketSink m_fRtcp;
    KeyFrameSink m_fKeyFrame;
    VideoPacketizer m_oPacketizer;
    RtpSendHistory m_oHistory;
    SendRateController m_oRate;
    uint16_t m_hSequence;
    uint32_t m_uLastTimeStamp = 0;
    int64_t m_lLastFrameMs = 0;
    bool m_bHasSent = false;
    int64_t m_lLastReportMs = INT64_MIN / 2;
    int64_t m_lRttMs = 100;
    bool m_bHasFirSequence = false;
    uint8_t m_uLastFirSequence = 0;
    uint64_t m_lPacketsSent = 0;
    uint64_t m_lOctetsSent = 0;
    uint64_t m_lWireBytes = 0;
    // Resends are paid from a budget that fills at the target rate and holds one second of
    // it: a receiver NACKing the whole history cannot make us send megabytes back.
    double m_dResendBudget = 0;
    int64_t m_lBudgetMs = INT64_MIN;
    uint64_t m_lResendsRefused = 0;
    uint64_t m_lPacketsResent = 0;
    uint64_t m_lFecSent = 0;
    uint64_t m_lKeyFrameRequests = 0;
    double m_dMediaShare = 1.0; // frame bytes / bytes on the wire, smoothed over frames
    double m_dCorrection = 1.0;
    int64_t m_lCorrectionTarget = 0;
    int64_t m_lLastCorrectionMs = INT64_MIN / 2;
    std::deque<std::pair<int64_t, size_t>> m_dqSent; // last second: (time, bytes)
    uint64_t m_lWindowBytes = 0;
    // Reused from frame to frame.
    std::vector<std::vector<uint8_t>> m_vPayloads;
    std::vector<std::vector<uint8_t>> m_vGroup; // the open FEC group's plain media packets
    size_t m_uGroupCount = 0;
    int m_iGroupFrames = 0;
    std::vector<uint8_t> m_vPacket;
    std::vector<uint8_t> m_vFec;
};
