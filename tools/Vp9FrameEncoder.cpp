#include "tools/Vp9FrameEncoder.h"

#include "tools/TestPattern.h"

#include <algorithm>
#include <cstddef>

#include <libyuv.h>
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

bool Vp9FrameEncoder::Init(int iWidth, int iHeight, int iFrameRate, int iBitrateKbps, Format eFormat) {
    if (m_uCodec || iWidth <= 0 || iHeight <= 0)
        return false;
    vpx_codec_enc_cfg_t uConfig;
    if (vpx_codec_enc_config_default(vpx_codec_vp9_cx(), &uConfig, 0) != VPX_CODEC_OK)
        return false;
    const bool bDeep = eFormat == Format::I444_12_BIT;
    if (bDeep) {
        uConfig.g_profile = 3;
        uConfig.g_bit_depth = VPX_BITS_12;
        uConfig.g_input_bit_depth = 12;
    }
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
    if (!uCodec ||
        vpx_codec_enc_init(uCodec.get(), vpx_codec_vp9_cx(), &uConfig, bDeep ? VPX_CODEC_USE_HIGHBITDEPTH : 0) !=
            VPX_CODEC_OK)
        return false;
    vpx_codec_control(uCodec.get(), VP8E_SET_CPUUSED, 8);
    vpx_codec_control(uCodec.get(), VP9E_SET_TILE_COLUMNS, 0);
    // HiddenIntraOnlyFrame reads the header up to its end, segmentation parameters excepted.
    vpx_codec_control(uCodec.get(), VP9E_SET_AQ_MODE, 0);
    VpxImagePtr uImage(vpx_img_alloc(nullptr, bDeep ? VPX_IMG_FMT_I44416 : VPX_IMG_FMT_I420, unsigned(iWidth),
                                     unsigned(iHeight), 16));
    if (!uImage)
        return false;
    m_eFormat = eFormat;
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
    if (m_eFormat == Format::I444_12_BIT) {
        // Full-resolution chroma in 8 bits, then every sample widened to 12 (the low bits
        // copied from the high ones, so white stays white).
        const size_t iPlane = size_t(m_iWidth) * m_iHeight;
        std::vector<uint8_t> vPlanes(iPlane * 3);
        libyuv::ARGBToI444(pBgra, m_iWidth * 4, vPlanes.data(), m_iWidth, vPlanes.data() + iPlane, m_iWidth,
                           vPlanes.data() + 2 * iPlane, m_iWidth, m_iWidth, m_iHeight);
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < m_iHeight; ++y) {
                auto* pRow = reinterpret_cast<uint16_t*>(uImage.planes[p] + size_t(y) * uImage.stride[p]);
                const uint8_t* pFrom = vPlanes.data() + p * iPlane + size_t(y) * m_iWidth;
                for (int x = 0; x < m_iWidth; ++x)
                    pRow[x] = uint16_t((pFrom[x] << 4) | (pFrom[x] >> 4));
            }
    } else {
        libyuv::ARGBToI420(pBgra, m_iWidth * 4, uImage.planes[0], uImage.stride[0], uImage.planes[1],
                           uImage.stride[1], uImage.planes[2], uImage.stride[2], m_iWidth, m_iHeight);
    }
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
    VpxImagePtr uImage(vpx_img_alloc(nullptr, m_eFormat == Format::I444_12_BIT ? VPX_IMG_FMT_I44416 : VPX_IMG_FMT_I420,
                                     unsigned(iWidth), unsigned(iHeight), 16));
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

namespace {

// The bits of a frame header, from the first byte's top bit; past the end every read gives 0
// and marks the reader failed.
class HeaderBitReader {
public:
    explicit HeaderBitReader(const std::vector<uint8_t>& v) : m_v(v) {}
    uint32_t Bits(int n) {
        uint32_t u = 0;
        for (; n > 0; --n, ++m_iBit) {
            if (m_iBit / 8 >= m_v.size()) {
                m_bFailed = true;
                return 0;
            }
            u = (u << 1) | ((m_v[m_iBit / 8] >> (7 - m_iBit % 8)) & 1u);
        }
        return u;
    }
    size_t Position() const { return m_iBit; }
    bool Failed() const { return m_bFailed; }

private:
    const std::vector<uint8_t>& m_v;
    size_t m_iBit = 0;
    bool m_bFailed = false;
};

class HeaderBitWriter {
public:
    void Put(uint32_t u, int n) {
        for (int k = n - 1; k >= 0; --k, ++m_iBit) {
            if (m_iBit / 8 == m_v.size())
                m_v.push_back(0);
            if ((u >> k) & 1)
                m_v[m_iBit / 8] |= uint8_t(0x80 >> (m_iBit % 8));
        }
    }
    // The bits [iFrom, iTo) of v.
    void Copy(const std::vector<uint8_t>& v, size_t iFrom, size_t iTo) {
        for (size_t i = iFrom; i < iTo; ++i)
            Put((v[i / 8] >> (7 - i % 8)) & 1u, 1);
    }
    std::vector<uint8_t>& Bytes() { return m_v; }

private:
    std::vector<uint8_t> m_v;
    size_t m_iBit = 0;
};

// Where a key frame's profile ends (after profile 3's reserved bit), or 0 when it is not a key
// frame. rProfile gets the profile.
size_t KeyFrameProfileEnd(const std::vector<uint8_t>& v, uint32_t& rProfile) {
    HeaderBitReader r(v);
    if (r.Bits(2) != 2)
        return 0;
    const uint32_t uLow = r.Bits(1), uHigh = r.Bits(1);
    rProfile = (uHigh << 1) | uLow;
    if (rProfile == 3 && r.Bits(1) != 0)
        return 0;
    const size_t iEnd = r.Position();
    if (r.Bits(1) != 0 || r.Bits(1) != 0 || r.Failed())  // shows an existing frame; not a key frame
        return 0;
    return iEnd;
}

}  // namespace

bool Vp9FrameEncoder::HideAnyKeyFrame(std::vector<uint8_t>& oKeyFrame) {
    uint32_t uProfile = 0;
    const size_t iShown = KeyFrameProfileEnd(oKeyFrame, uProfile) + 2;  // after the two bits read
    if (iShown == 2 || oKeyFrame.size() < 9)
        return false;
    oKeyFrame[iShown / 8] &= uint8_t(~(0x80 >> (iShown % 8)));
    return true;
}

std::vector<uint8_t> Vp9FrameEncoder::HiddenIntraOnlyFrame(const std::vector<uint8_t>& oKeyFrame, uint8_t uRefresh) {
    // The key frame's uncompressed header, field by field as libvpx reads it.
    uint32_t uProfile = 0;
    const size_t iProfileEnd = KeyFrameProfileEnd(oKeyFrame, uProfile);
    if (iProfileEnd == 0)
        return {};
    HeaderBitReader r(oKeyFrame);
    r.Bits(int(iProfileEnd) + 3);  // up to the show-frame bit
    const uint32_t uResilient = r.Bits(1);
    if (r.Bits(24) != 0x498342)
        return {};
    const size_t iColourFrom = r.Position();
    if (uProfile >= 2)
        r.Bits(1);  // 10 or 12 bits
    const bool bOdd = uProfile == 1 || uProfile == 3;
    if (r.Bits(3) != 7) {  // not RGB
        r.Bits(1);  // range
        if (bOdd)
            r.Bits(3);  // chroma subsampling in x and y, reserved
    } else if (bOdd) {
        r.Bits(1);  // reserved
    }
    const size_t iColourTo = r.Position();
    const uint32_t uWidth = r.Bits(16) + 1;
    r.Bits(16);
    if (r.Bits(1))
        r.Bits(32);  // the render size
    if (!uResilient)
        r.Bits(2);  // refresh the frame context, parallel decoding
    r.Bits(2);  // frame context
    r.Bits(6 + 3);  // loop filter level and sharpness
    if (r.Bits(1) && r.Bits(1)) {  // loop filter deltas enabled, updated
        for (int i = 0; i < 4 + 2; ++i)
            if (r.Bits(1))
                r.Bits(7);
    }
    r.Bits(8);  // base quantizer
    for (int i = 0; i < 3; ++i)
        if (r.Bits(1))
            r.Bits(5);
    if (r.Bits(1))
        return {};  // segmentation
    // Tile columns: as many bits as the picture's width allows above its least, up to a 0.
    const uint32_t uSb64Columns = (((uWidth + 7) >> 3) + 7) >> 3;
    int iMinLog2 = 0, iMaxLog2 = 1;
    while ((64u << iMinLog2) < uSb64Columns)
        ++iMinLog2;
    while ((uSb64Columns >> iMaxLog2) >= 4)
        ++iMaxLog2;
    --iMaxLog2;
    for (int iOnes = iMaxLog2 - iMinLog2; iOnes > 0 && r.Bits(1); --iOnes) {
    }
    if (r.Bits(1))
        r.Bits(1);  // tile rows
    const size_t iFromSize = iColourTo;
    r.Bits(16);  // the compressed header's size
    const size_t iHeaderEnd = r.Position();
    if (r.Failed())
        return {};

    HeaderBitWriter w;
    w.Copy(oKeyFrame, 0, iProfileEnd);
    w.Put(0, 1);  // not an existing frame shown
    w.Put(1, 1);  // not a key frame
    w.Put(0, 1);  // hidden
    w.Put(uResilient, 1);
    w.Put(1, 1);  // intra-only
    if (!uResilient)
        w.Put(0, 2);  // no frame context reset
    w.Put(0x498342, 24);
    if (uProfile > 0)
        w.Copy(oKeyFrame, iColourFrom, iColourTo);
    w.Put(uRefresh, 8);
    w.Copy(oKeyFrame, iFromSize, iHeaderEnd);
    std::vector<uint8_t> o = std::move(w.Bytes());
    o.insert(o.end(), oKeyFrame.begin() + long((iHeaderEnd + 7) / 8), oKeyFrame.end());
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

bool Vp9FrameEncoder::OverwriteWhereOnlyTheEndShows(std::vector<uint8_t>& oKeyFrame, size_t iBytes, uint8_t cFill) {
    // Each try on a decoder of its own: a key frame needs nothing decoded before it.
    auto decodes = [](const std::vector<uint8_t>& v) {
        VpxCodecPtr uDecoder = NewVpxCodec();
        vpx_codec_dec_cfg_t uConfig {};
        uConfig.threads = 1;
        return uDecoder && vpx_codec_dec_init(uDecoder.get(), vpx_codec_vp9_dx(), &uConfig, 0) == VPX_CODEC_OK &&
               vpx_codec_decode(uDecoder.get(), v.data(), unsigned(v.size()), nullptr, 0) == VPX_CODEC_OK;
    };
    const size_t n = oKeyFrame.size();
    if (iBytes == 0 || n < 4 * iBytes || !decodes(oKeyFrame))
        return false;
    const size_t iMiddle = n / 2 - iBytes / 2;
    for (size_t k = 0; k < n / 2 - iBytes; ++k) {
        // Middle, one byte before, one after, two before...
        const size_t iAt = k % 2 == 0 ? iMiddle - k / 2 : iMiddle + k / 2 + 1;
        std::vector<uint8_t> v = oKeyFrame;
        std::fill_n(v.begin() + long(iAt), iBytes, cFill);
        if (decodes(v) || !decodes(Superframe({v})))
            continue;
        oKeyFrame = std::move(v);
        return true;
    }
    return false;
}

std::vector<std::vector<uint8_t>> Vp9FrameEncoder::HiddenKeyFramesThenShown(int iCount) {
    std::vector<std::vector<uint8_t>> vFrames;
    for (int i = 0; i < iCount; ++i) {
        Frame uKey;
        if (!Encode(TestPattern::Camera(m_iWidth, m_iHeight, 0, i).data(), true, uKey) ||
            (i + 1 < iCount && !HideKeyFrame(uKey.m_oData)))
            return {};
        vFrames.push_back(std::move(uKey.m_oData));
    }
    return vFrames;
}

std::vector<std::vector<uint8_t>> Vp9FrameEncoder::AlternateReferenceStream(int iWidth, int iHeight, int iFrames) {
    if (iWidth <= 0 || iHeight <= 0 || iFrames <= 0)
        return {};
    vpx_codec_enc_cfg_t uConfig;
    if (vpx_codec_enc_config_default(vpx_codec_vp9_cx(), &uConfig, 0) != VPX_CODEC_OK)
        return {};
    uConfig.g_w = unsigned(iWidth);
    uConfig.g_h = unsigned(iHeight);
    uConfig.g_timebase.num = 1;
    uConfig.g_timebase.den = 10;
    uConfig.rc_target_bitrate = 300;
    uConfig.g_threads = 1;
    // One pass at good quality writes no alternate reference: the second pass of two does.
    uConfig.g_lag_in_frames = 16;
    VpxImagePtr uImage(vpx_img_alloc(nullptr, VPX_IMG_FMT_I420, unsigned(iWidth), unsigned(iHeight), 16));
    if (!uImage)
        return {};
    std::vector<uint8_t> vStats;
    std::vector<std::vector<uint8_t>> vPackets;
    auto pass = [&](vpx_enc_pass ePass) {
        uConfig.g_pass = ePass;
        if (ePass == VPX_RC_LAST_PASS) {
            uConfig.rc_twopass_stats_in.buf = vStats.data();
            uConfig.rc_twopass_stats_in.sz = vStats.size();
        }
        VpxCodecPtr uCodec = NewVpxCodec();
        if (!uCodec || vpx_codec_enc_init(uCodec.get(), vpx_codec_vp9_cx(), &uConfig, 0) != VPX_CODEC_OK)
            return false;
        vpx_codec_control(uCodec.get(), VP8E_SET_CPUUSED, 5);
        vpx_codec_control(uCodec.get(), VP8E_SET_ENABLEAUTOALTREF, 1);
        std::vector<uint8_t> vStatsOut;
        auto drain = [&] {
            vpx_codec_iter_t pIter = nullptr;
            while (const vpx_codec_cx_pkt_t* pPacket = vpx_codec_get_cx_data(uCodec.get(), &pIter)) {
                if (pPacket->kind == VPX_CODEC_CX_FRAME_PKT && ePass == VPX_RC_LAST_PASS) {
                    const auto* p = static_cast<const uint8_t*>(pPacket->data.frame.buf);
                    vPackets.emplace_back(p, p + pPacket->data.frame.sz);
                } else if (pPacket->kind == VPX_CODEC_STATS_PKT) {
                    const auto* p = static_cast<const uint8_t*>(pPacket->data.twopass_stats.buf);
                    vStatsOut.insert(vStatsOut.end(), p, p + pPacket->data.twopass_stats.sz);
                }
            }
        };
        vpx_image_t& u = *uImage;
        for (int i = 0; i < iFrames; ++i) {
            const TestPattern::Picture uPicture = TestPattern::Gradient(iWidth, iHeight, i);
            libyuv::ARGBToI420(uPicture.data(), iWidth * 4, u.planes[0], u.stride[0], u.planes[1], u.stride[1],
                               u.planes[2], u.stride[2], iWidth, iHeight);
            if (vpx_codec_encode(uCodec.get(), &u, i, 1, 0, VPX_DL_GOOD_QUALITY) != VPX_CODEC_OK)
                return false;
            drain();
        }
        // Flushed until the look-ahead is empty.
        for (int i = 0; i <= int(uConfig.g_lag_in_frames); ++i) {
            if (vpx_codec_encode(uCodec.get(), nullptr, 0, 1, 0, VPX_DL_GOOD_QUALITY) != VPX_CODEC_OK)
                return false;
            drain();
        }
        if (ePass == VPX_RC_FIRST_PASS)
            vStats = std::move(vStatsOut);
        return true;
    };
    if (!pass(VPX_RC_FIRST_PASS) || !pass(VPX_RC_LAST_PASS))
        return {};
    return vPackets;
}
