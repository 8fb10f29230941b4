#include "tools/Vp9FrameEncoder.h"

#include <cstddef>

#include <libyuv.h>
#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

bool Vp9FrameEncoder::Init(int iWidth, int iHeight, int iFrameRate, int iBitrateKbps) {
    if (m_uCodec || iWidth <= 0 || iHeight <= 0)
        return false;
    vpx_codec_enc_cfg_t uConfig;
    if (vpx_codec_enc_config_default(vpx_codec_vp9_cx(), &uConfig, 0) != VPX_CODEC_OK)
        return false;
    uConfig.g_w = unsigned(iWidth);
    uConfig.g_h = unsigned(iHeight);
    uConfig.g_timebase.num = 1;
    uConfig.g_timebase.den = iFrameRate;
    uConfig.rc_target_bitrate = unsigned(iBitrateKbps);
    uConfig.g_lag_in_frames = 0;
    uConfig.rc_dropframe_thresh = 0;
    uConfig.rc_end_usage = VPX_CBR;
    uConfig.g_threads = 2;
    // Key frames only when asked for, as the screen-sharing encoder does.
    uConfig.kf_mode = VPX_KF_DISABLED;
    uConfig.g_error_resilient = 1;
    VpxCodecPtr uCodec = NewVpxCodec();
    if (!uCodec || vpx_codec_enc_init(uCodec.get(), vpx_codec_vp9_cx(), &uConfig, 0) != VPX_CODEC_OK)
        return false;
    vpx_codec_control(uCodec.get(), VP8E_SET_CPUUSED, 8);
    vpx_codec_control(uCodec.get(), VP9E_SET_TILE_COLUMNS, 0);
    VpxImagePtr uImage(vpx_img_alloc(nullptr, VPX_IMG_FMT_I420, unsigned(iWidth), unsigned(iHeight), 16));
    if (!uImage)
        return false;
    m_uCodec = std::move(uCodec);
    m_uImage = std::move(uImage);
    m_iWidth = iWidth;
    m_iHeight = iHeight;
    return true;
}

bool Vp9FrameEncoder::Encode(const uint8_t* pBgra, bool bKeyFrame, Frame& oFrame) {
    oFrame.m_oData.clear();
    oFrame.m_bKeyFrame = false;
    if (!m_uCodec || !pBgra)
        return false;
    vpx_image_t& uImage = *m_uImage;
    libyuv::ARGBToI420(pBgra, m_iWidth * 4, uImage.planes[0], uImage.stride[0], uImage.planes[1], uImage.stride[1],
                       uImage.planes[2], uImage.stride[2], m_iWidth, m_iHeight);
    // The very first frame must be a key frame for any decoder to start.
    vpx_enc_frame_flags_t iFlags = (bKeyFrame || m_iPts == 0) ? VPX_EFLAG_FORCE_KF : 0;
    if (vpx_codec_encode(m_uCodec.get(), &uImage, m_iPts++, 1, iFlags, VPX_DL_REALTIME) != VPX_CODEC_OK)
        return false;
    vpx_codec_iter_t pIter = nullptr;
    while (const vpx_codec_cx_pkt_t* pPacket = vpx_codec_get_cx_data(m_uCodec.get(), &pIter)) {
        if (pPacket->kind != VPX_CODEC_CX_FRAME_PKT)
            continue;
        const auto* pData = static_cast<const uint8_t*>(pPacket->data.frame.buf);
        oFrame.m_oData.insert(oFrame.m_oData.end(), pData, pData + pPacket->data.frame.sz);
        if (pPacket->data.frame.flags & VPX_FRAME_IS_KEY)
            oFrame.m_bKeyFrame = true;
    }
    return !oFrame.m_oData.empty();
}

bool Vp9FrameEncoder::AnnounceKeyFrameSize(std::vector<uint8_t>& oFrame, int iWidth, int iHeight) {
    // Byte 0: frame marker 2, profile bits 0 0, not a shown-existing frame, key frame; bytes
    // 1 to 3 the sync code; then the colour space (3 bits, 7 is RGB), the colour range (1 bit)
    // and the width and height less one, 16 bits each, from bit 36.
    if (iWidth < 1 || iWidth > 65536 || iHeight < 1 || iHeight > 65536 || oFrame.size() < 11 ||
        (oFrame[0] & 0xFC) != 0x80 || oFrame[1] != 0x49 || oFrame[2] != 0x83 || oFrame[3] != 0x42 ||
        (oFrame[4] >> 5) == 7)
        return false;
    auto put = [&](size_t iBit, uint32_t uValue) {
        for (int k = 15; k >= 0; --k, ++iBit) {
            const uint8_t uMask = uint8_t(0x80 >> (iBit % 8));
            if ((uValue >> k) & 1)
                oFrame[iBit / 8] |= uMask;
            else
                oFrame[iBit / 8] &= uint8_t(~uMask);
        }
    };
    put(36, uint32_t(iWidth - 1));
    put(52, uint32_t(iHeight - 1));
    return true;
}

bool Vp9FrameEncoder::Resize(int iWidth, int iHeight) {
    if (!m_uCodec || iWidth <= 0 || iHeight <= 0)
        return false;
    vpx_codec_enc_cfg_t uConfig = *m_uCodec->config.enc;
    uConfig.g_w = unsigned(iWidth);
    uConfig.g_h = unsigned(iHeight);
    if (vpx_codec_enc_config_set(m_uCodec.get(), &uConfig) != VPX_CODEC_OK)
        return false;
    VpxImagePtr uImage(vpx_img_alloc(nullptr, VPX_IMG_FMT_I420, unsigned(iWidth), unsigned(iHeight), 16));
    if (!uImage)
        return false;
    m_uImage = std::move(uImage);
    m_iWidth = iWidth;
    m_iHeight = iHeight;
    return true;
}

bool Vp9FrameEncoder::AnnounceInterFrameSize(std::vector<uint8_t>& oFrame, int iWidth, int iHeight) {
    // The uncompressed header, bit by bit from the first byte's top bit: frame marker 2 bits,
    // profile 2 bits (0 here), shown-existing frame, frame type (1: not a key frame), shown,
    // error resilient; then intra-only (only when not shown) and the frame-context reset (2
    // bits, only when not error resilient). An intra-only frame goes on with the 24-bit sync
    // code and the refresh flags (8 bits) before its size; an inter frame with the refresh flags
    // and three reference slots of 4 bits, then one found-reference bit per reference, up to
    // the first set one. A size of its own follows three clear ones: width and height less
    // one, 16 bits each.
    if (iWidth < 1 || iWidth > 65536 || iHeight < 1 || iHeight > 65536 || oFrame.size() < 12)
        return false;
    size_t iBit = 0;
    auto bit = [&]() -> int {
        const int b = (oFrame[iBit / 8] >> (7 - iBit % 8)) & 1;
        ++iBit;
        return b;
    };
    auto bits = [&](int n) {
        uint32_t u = 0;
        while (n-- > 0)
            u = (u << 1) | uint32_t(bit());
        return u;
    };
    if (bits(2) != 2 || bits(2) != 0 || bit() != 0 || bit() != 1)
        return false;
    const int iShown = bit();
    const int iErrorResilient = bit();
    const int iIntraOnly = iShown ? 0 : bit();
    if (!iErrorResilient)
        bits(2);
    if (iIntraOnly) {
        if (bits(24) != 0x498342)
            return false;
        bits(8);
    } else {
        bits(8 + 3 * 4);
        for (int i = 0; i < 3; ++i)
            if (bit())
                return false;  // the size is a reference's
    }
    if (iBit + 32 > oFrame.size() * 8)
        return false;
    auto put = [&](uint32_t uValue) {
        for (int k = 15; k >= 0; --k, ++iBit) {
            const uint8_t uMask = uint8_t(0x80 >> (iBit % 8));
            if ((uValue >> k) & 1)
                oFrame[iBit / 8] |= uMask;
            else
                oFrame[iBit / 8] &= uint8_t(~uMask);
        }
    };
    put(uint32_t(iWidth - 1));
    put(uint32_t(iHeight - 1));
    return true;
}

bool Vp9FrameEncoder::HideKeyFrame(std::vector<uint8_t>& oKeyFrame) {
    // Byte 0: frame marker 2, profile bits 0 0, not a shown-existing frame, key frame, then the
    // show-frame bit (0x02) and error resilience; bytes 1 to 3 the sync code.
    if (oKeyFrame.size() < 9 || (oKeyFrame[0] & 0xFC) != 0x80 || oKeyFrame[1] != 0x49 || oKeyFrame[2] != 0x83 ||
        oKeyFrame[3] != 0x42)
        return false;
    oKeyFrame[0] &= uint8_t(~0x02);
    return true;
}

std::vector<uint8_t> Vp9FrameEncoder::IntraOnlyFrame(const std::vector<uint8_t>& oKeyFrame, int iWidth,
                                                     int iHeight) {
    // A key frame of this encoder: frame marker 2, profile 0, not a shown-existing frame, key
    // frame, then shown and error resilient; the sync code; colour space and range (4 bits);
    // its size from bit 36 to bit 68.
    if (iWidth < 1 || iWidth > 65536 || iHeight < 1 || iHeight > 65536 || oKeyFrame.size() < 9 ||
        (oKeyFrame[0] & 0xFC) != 0x80 || oKeyFrame[1] != 0x49 || oKeyFrame[2] != 0x83 || oKeyFrame[3] != 0x42 ||
        (oKeyFrame[4] >> 5) == 7)
        return {};
    const bool bResilient = oKeyFrame[0] & 1;
    std::vector<uint8_t> o;
    size_t iBit = 0;
    auto put = [&](uint32_t uValue, int iBits) {
        for (int k = iBits - 1; k >= 0; --k, ++iBit) {
            if (iBit / 8 == o.size())
                o.push_back(0);
            if ((uValue >> k) & 1)
                o[iBit / 8] |= uint8_t(0x80 >> (iBit % 8));
        }
    };
    // Frame marker, profile 0, not shown-existing, not a key frame, not shown, resilience as the
    // key frame's, intra-only; the frame-context reset when not resilient; the sync code; every
    // reference refreshed; the size.
    put(2, 2);
    put(0, 2);
    put(0, 1);
    put(1, 1);
    put(0, 1);
    put(bResilient ? 1 : 0, 1);
    put(1, 1);
    if (!bResilient)
        put(0, 2);
    put(0x498342, 24);
    put(0xFF, 8);
    put(uint32_t(iWidth - 1), 16);
    put(uint32_t(iHeight - 1), 16);
    for (size_t iFrom = 68; iFrom < oKeyFrame.size() * 8; ++iFrom)
        put((oKeyFrame[iFrom / 8] >> (7 - iFrom % 8)) & 1, 1);
    return o;
}

std::vector<uint8_t> Vp9FrameEncoder::Superframe(const std::vector<std::vector<uint8_t>>& vFrames) {
    std::vector<uint8_t> o;
    if (vFrames.empty() || vFrames.size() > 8)
        return o;
    for (const std::vector<uint8_t>& f : vFrames)
        o.insert(o.end(), f.begin(), f.end());
    // 0b110, size bytes less one (2 bits: 3), frames less one (3 bits).
    const uint8_t cMarker = uint8_t(0xC0 | (3 << 3) | (vFrames.size() - 1));
    o.push_back(cMarker);
    for (const std::vector<uint8_t>& f : vFrames)
        for (int k = 0; k < 4; ++k)
            o.push_back(uint8_t(f.size() >> (8 * k)));
    o.push_back(cMarker);
    return o;
}
