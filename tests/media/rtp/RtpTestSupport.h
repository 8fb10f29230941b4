#pragma once

// Header-only helpers of the RTP transport tests: a clock the test moves, a seeded lossy link,
// a libvpx encoder whose rate and key frames the test steers, and a decoder that checks each
// frame against the picture it was made from.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include "common/WebcamTestSupport.h"
#include "media/I420VideoFrame.h"
#include "media/rtp/RtpClock.h"

namespace rtptest {

class FakeClock : public RtpClock {
public:
    int64_t NowMs() const override { return m_lNowMs; }
    void Advance(int64_t lMs) { m_lNowMs += lMs; }
    int64_t m_lNowMs = 1000000;
};

// One direction of a network path: each packet is lost, duplicated or held back by the
// seeded generator, and delivered when the clock passes its arrival time (in arrival order,
// so extra delay on one packet reorders it).
class LossyLink {
public:
    struct Settings {
        double m_dLoss = 0;        // probability a packet is lost
        double m_dDuplicate = 0;   // probability it arrives twice
        double m_dReorder = 0;     // probability it is held back by m_lReorderMs
        int64_t m_lDelayMs = 0;    // one-way delay
        int64_t m_lJitterMs = 0;   // uniform extra delay 0..jitter
        int64_t m_lReorderMs = 15;
        int64_t m_lBitRate = 0;    // bottleneck in bit/s, 0 for none (queues packets)
    };
    using Sink = std::function<void(const uint8_t*, size_t)>;

    LossyLink(const Settings& uSettings, uint32_t uSeed, const FakeClock* oClock)
        : m_uSettings(uSettings), m_oRandom(uSeed), m_oClock(oClock) {}

    // An extra rule (packet index, bytes) -> drop, applied before the random loss.
    std::function<bool(uint64_t, const std::vector<uint8_t>&)> m_fDropRule;

    void Send(const uint8_t* pData, size_t uSize)
    {
        std::vector<uint8_t> v(pData, pData + uSize);
        const uint64_t lIndex = m_lSent++;
        if (m_fDropRule && m_fDropRule(lIndex, v)) {
            ++m_lDropped;
            return;
        }
        if (Chance(m_uSettings.m_dLoss)) {
            ++m_lDropped;
            return;
        }
        int64_t lAt = m_oClock->NowMs() + m_uSettings.m_lDelayMs;
        if (m_uSettings.m_lBitRate > 0) {
            // A bottleneck queue: the packet leaves after those before it.
            const int64_t lStart = std::max(m_lQueueFreeMs, m_oClock->NowMs());
            m_lQueueFreeMs = lStart + int64_t(uSize) * 8 * 1000 / m_uSettings.m_lBitRate;
            lAt = m_lQueueFreeMs + m_uSettings.m_lDelayMs;
        }
        if (m_uSettings.m_lJitterMs > 0)
            lAt += std::uniform_int_distribution<int64_t>(0, m_uSettings.m_lJitterMs)(m_oRandom);
        if (Chance(m_uSettings.m_dReorder))
            lAt += m_uSettings.m_lReorderMs;
        m_mQueue.emplace(lAt, v);
        if (Chance(m_uSettings.m_dDuplicate))
            m_mQueue.emplace(lAt + 1, std::move(v));
    }
    // Delivers what has arrived by now.
    void Deliver(const Sink& fSink)
    {
        while (!m_mQueue.empty() && m_mQueue.begin()->first <= m_oClock->NowMs()) {
            const auto v = std::move(m_mQueue.begin()->second);
            m_mQueue.erase(m_mQueue.begin());
            fSink(v.data(), v.size());
        }
    }
    uint64_t Sent() const { return m_lSent; }
    uint64_t Dropped() const { return m_lDropped; }

private:
    bool Chance(double d) { return d > 0 && std::uniform_real_distribution<double>(0, 1)(m_oRandom) < d; }

    Settings m_uSettings;
    std::mt19937 m_oRandom;
    const FakeClock* m_oClock;
    std::multimap<int64_t, std::vector<uint8_t>> m_mQueue;
    int64_t m_lQueueFreeMs = 0;
    uint64_t m_lSent = 0;
    uint64_t m_lDropped = 0;
};

// A real-time libvpx encoder (VP8 or VP9) whose bit rate and key frames the test controls.
class Encoder {
public:
    Encoder(bool bVp9, int iWidth, int iHeight, int iKbps, int iFps = 30) : m_iWidth(iWidth), m_iHeight(iHeight)
    {
        vpx_codec_iface_t* pInterface = bVp9 ? vpx_codec_vp9_cx() : vpx_codec_vp8_cx();
        vpx_codec_enc_config_default(pInterface, &m_uConfig, 0);
        m_uConfig.g_w = unsigned(iWidth);
        m_uConfig.g_h = unsigned(iHeight);
        m_uConfig.g_timebase = {1, iFps};
        m_uConfig.rc_target_bitrate = unsigned(iKbps);
        m_uConfig.rc_end_usage = VPX_CBR;
        m_uConfig.g_lag_in_frames = 0;
        m_uConfig.g_error_resilient = 1;
        m_uConfig.kf_mode = VPX_KF_DISABLED; // key frames only when asked
        m_uConfig.g_threads = 2;
        m_bOk = vpx_codec_enc_init(&m_oCodec, pInterface, &m_uConfig, 0) == VPX_CODEC_OK;
        if (m_bOk)
            vpx_codec_control(&m_oCodec, VP8E_SET_CPUUSED, 8);
        m_oPicture.Allocate(iWidth, iHeight);
    }
    ~Encoder()
    {
        if (m_bOk)
            vpx_codec_destroy(&m_oCodec);
    }
    void SetKbps(int iKbps)
    {
        m_uConfig.rc_target_bitrate = unsigned(std::max(1, iKbps));
        vpx_codec_enc_config_set(&m_oCodec, &m_uConfig);
    }
    void RequestKeyFrame() { m_bKeyWanted = true; }
    // Encodes picture iIndex (webcamtest::FillPicture); false when nothing came out.
    bool Encode(int iIndex, std::vector<uint8_t>& vOut, bool& bKey)
    {
        vOut.clear();
        if (!m_bOk)
            return false;
        webcamtest::FillPicture(m_oPicture, iIndex);
        vpx_image_t uImage;
        vpx_img_wrap(&uImage, VPX_IMG_FMT_I420, unsigned(m_iWidth), unsigned(m_iHeight), 1, m_oPicture.DataY());
        uImage.planes[VPX_PLANE_U] = m_oPicture.DataU();
        uImage.planes[VPX_PLANE_V] = m_oPicture.DataV();
        uImage.stride[VPX_PLANE_Y] = m_oPicture.StrideY();
        uImage.stride[VPX_PLANE_U] = m_oPicture.StrideU();
        uImage.stride[VPX_PLANE_V] = m_oPicture.StrideV();
        const vpx_enc_frame_flags_t iFlags = (m_bKeyWanted || m_lFrames == 0) ? VPX_EFLAG_FORCE_KF : 0;
        if (vpx_codec_encode(&m_oCodec, &uImage, m_lFrames++, 1, iFlags, VPX_DL_REALTIME) != VPX_CODEC_OK)
            return false;
        m_bKeyWanted = false;
        vpx_codec_iter_t pIterator = nullptr;
        bKey = false;
        while (const vpx_codec_cx_pkt_t* p = vpx_codec_get_cx_data(&m_oCodec, &pIterator))
            if (p->kind == VPX_CODEC_CX_FRAME_PKT) {
                const auto* b = static_cast<const uint8_t*>(p->data.frame.buf);
                vOut.insert(vOut.end(), b, b + p->data.frame.sz);
                bKey = bKey || (p->data.frame.flags & VPX_FRAME_IS_KEY);
            }
        return !vOut.empty();
    }

private:
    int m_iWidth;
    int m_iHeight;
    vpx_codec_enc_cfg_t m_uConfig {};
    vpx_codec_ctx_t m_oCodec {};
    bool m_bOk = false;
    bool m_bKeyWanted = false;
    int64_t m_lFrames = 0;
    I420VideoFrame m_oPicture;
};

// A libvpx decoder that reports the PSNR of each decoded frame against picture iIndex.
class Decoder {
public:
    explicit Decoder(bool bVp9)
    {
        vpx_codec_dec_cfg_t uConfig {};
        uConfig.threads = 1;
        m_bOk = vpx_codec_dec_init(&m_oCodec, bVp9 ? vpx_codec_vp9_dx() : vpx_codec_vp8_dx(), &uConfig, 0) == VPX_CODEC_OK;
    }
    ~Decoder()
    {
        if (m_bOk)
            vpx_codec_destroy(&m_oCodec);
    }
    // -1 when the frame does not decode.
    double Decode(const uint8_t* pData, size_t uSize, int iIndex)
    {
        if (!m_bOk || vpx_codec_decode(&m_oCodec, pData, unsigned(uSize), nullptr, 0) != VPX_CODEC_OK)
            return -1;
        vpx_codec_iter_t pIterator = nullptr;
        const vpx_image_t* pImage = vpx_codec_get_frame(&m_oCodec, &pIterator);
        if (pImage == nullptr)
            return -1;
        I420VideoFrame oSource;
        oSource.Allocate(int(pImage->d_w), int(pImage->d_h));
        webcamtest::FillPicture(oSource, iIndex);
        return webcamtest::Psnr(oSource.DataY(), oSource.StrideY(), pImage->planes[VPX_PLANE_Y],
                                pImage->stride[VPX_PLANE_Y], int(pImage->d_w), int(pImage->d_h));
    }

private:
    vpx_codec_ctx_t m_oCodec {};
    bool m_bOk = false;
};

} // namespace rtptest
