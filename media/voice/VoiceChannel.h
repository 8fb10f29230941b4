#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <webrtc/common_types.h>

#include "media/voice/VoiceDecoder.h"
#include "media/voice/VoiceEncoder.h"
#include "media/voice/VoiceJitterBuffer.h"
#include "media/voice/VoiceResampler.h"

namespace webrtc {
class Transport;
class VoEMediaProcess;
}

// One channel of the voice engine: the receive road (RTP, jitter buffer, decoder,
// concealment) that yields 10 ms of playout per call, and the send road (encoder, RTP
// packetiser) towards the channel's external transport. The engine calls it under its lock.
class VoiceChannel {
public:
    // What the receive road did, for the tests and the account at shutdown.
    struct Statistics {
        uint64_t m_uPackets = 0;          // accepted into the jitter buffer
        uint64_t m_uMalformed = 0;        // not RTP, or a payload type without decoder
        uint64_t m_uLate = 0;             // arrived after their playout time
        uint64_t m_uUndecodable = 0;      // payloads refused by the decoder
        uint64_t m_uConcealedMs = 0;      // concealment played (losses and underruns)
        uint64_t m_uUnderruns = 0;        // pulls that found the buffer empty
        uint64_t m_uAccelerations = 0;    // 10-ms cuts made to shorten the delay
        uint64_t m_uResets = 0;           // restarts after a time-stamp jump
        int m_iDelayMs = 0;               // audio held (jitter buffer and decoded)
        int m_iTargetDelayMs = 0;
        int m_iHeadroomMs = 0;            // what must be left when the next packet is due
    };

    explicit VoiceChannel(int iChannel);

    int Id() const { return m_iChannel; }

    // Receive road. iNowMs is the engine's playout clock; bClockRunning false when that clock
    // stands still (no playout pulled for a while: not yet started, a device reopened), so
    // the arrival says nothing about the network's jitter.
    int ReceivedRTPPacket(const uint8_t* pPacket, size_t iLength, int64_t iNowMs, bool bClockRunning = true);
    // 10 ms of playout into vOut; returns its sample rate.
    int GetPlayout(std::vector<int16_t>& vOut);
    const Statistics& GetStatistics();

    // Send road.
    int SetSendCodec(const webrtc::CodecInst& uCodec);
    const webrtc::CodecInst& GetSendCodec() const { return m_uSendCodec; }
    // 10 ms at iRate, after the engine's processing.
    void SendAudio(const int16_t* pSamples, int iRate);

    bool m_bReceiving = false;
    bool m_bPlaying = false;
    bool m_bSending = false;
    bool m_bRtcp = true;
    webrtc::Transport* m_pTransport = nullptr;
    webrtc::VoEMediaProcess* m_pPlayoutProcess = nullptr;
    // The last 10 ms of playout, and what brings it to the engine's mixing rate.
    std::vector<int16_t> m_vPlayoutBlock;
    VoiceResampler m_oMixResampler;
    uint64_t m_uSentPackets = 0;
    uint64_t m_uUnsentPackets = 0;  // no transport, or the transport refused

private:
    void FillOnce(int iFrame);
    // Drops iWanted samples (whole frames) from the front of what is to be played, decoding
    // ahead first so that the decoder's state carries on; at least a frame and the blend stay
    // after the cut, which is blended over iBlend samples so that it makes no click.
    void CutAhead(int iWanted, int iFrame, int iBlend);
    void Conceal(int iCount);
    VoiceDecoder* DecoderFor(int iPayloadType);
    void Restart(int iClockRate);

    int m_iChannel;

    // Receive state.
    VoiceJitterBuffer m_oJitterBuffer;
    std::map<int, std::unique_ptr<VoiceDecoder>> m_mDecoder;
    VoiceDecoder* m_pLastDecoder = nullptr;
    std::vector<int16_t> m_vDecoded;   // decoded or concealed, not yet played
    std::vector<int16_t> m_vScratch;
    bool m_bStarted = false;
    int64_t m_iPlayTimeStamp = 0;      // the time stamp of the next sample to decode
    int m_iRate = 16000;
    // The least audio held over the pulls of the current window (see GetPlayout).
    int m_iWindowPulls = 0;
    int m_iWindowLowestMs = 0;
    Statistics m_uStatistics;

    // Send state.
    webrtc::CodecInst m_uSendCodec {};
    std::unique_ptr<VoiceEncoder> m_pEncoder;
    VoiceResampler m_oSendResampler;
    std::vector<int16_t> m_vSendBlock;
    std::vector<uint8_t> m_vPayload;
    std::vector<uint8_t> m_vPacket;
    uint16_t m_hSequenceNumber = 0;
    uint32_t m_uTimeStamp = 0;
    uint32_t m_uSSRC = 0;
};
