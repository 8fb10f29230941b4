#include "media/codecs/VpxFrameSizeReader.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include "support/MyLog.h"

namespace {

// A superframe index's marker: 0b110 in the top bits, then the bytes of each size less one
// (2 bits) and the frames less one (3 bits).
constexpr uint8_t SUPERFRAME_MARKER_MASK = 0xE0;
constexpr uint8_t SUPERFRAME_MARKER = 0xC0;
// What VP9 frames start with, and a key or intra-only frame's sync code.
constexpr uint32_t VP9_FRAME_MARKER = 2;
constexpr uint32_t VP9_SYNC_CODE = 0x498342;
constexpr uint32_t VP9_COLOUR_SPACE_RGB = 7;
// A VP8 key frame: the frame tag (3 bytes, its lowest bit clear), the start code, then the
// width and height in 14 bits each (two scaling bits above them).
constexpr uint8_t VP8_START_CODE[3] = {0x9D, 0x01, 0x2A};
constexpr size_t VP8_KEY_HEADER_BYTES = 10;

// Reads bits from the top of each byte; past the end every read fails.
class HeaderBits {
public:
    HeaderBits(const uint8_t* sData, size_t iLength) : m_sData(sData), m_iBits(iLength * 8) {}
    [[nodiscard]] bool Read(int n, uint32_t& u) {
        u = 0;
        if (size_t(n) > m_iBits - m_iBit)
            return false;
        for (; n > 0; --n, ++m_iBit)
            u = (u << 1) | ((m_sData[m_iBit / 8] >> (7 - m_iBit % 8)) & 1u);
        return true;
    }

private:
    const uint8_t* m_sData;
    size_t m_iBits;
    size_t m_iBit = 0;
};

using Kind = VpxFrameSizeReader::Kind;

// The colour format of a key frame (and of an intra-only frame above profile 0), as libvpx
// reads it, into rFrame's depth and chroma: false where libvpx stops (bits missing, a reserved
// bit set, a format the profile does not allow).
bool ReadColour(HeaderBits& b, uint32_t uProfile, VpxFrameSizeReader::Frame& rFrame) {
    uint32_t u = 0, uSpace = 0;
    rFrame.uBitDepth = 8;
    if (uProfile >= 2) {
        if (!b.Read(1, u))
            return false;
        rFrame.uBitDepth = u ? 12 : 10;
    }
    if (!b.Read(3, uSpace))
        return false;
    const bool bOddProfile = uProfile == 1 || uProfile == 3;
    if (uSpace != VP9_COLOUR_SPACE_RGB) {
        if (!b.Read(1, u))  // range
            return false;
        if (!bOddProfile) {
            rFrame.uChromaShiftX = rFrame.uChromaShiftY = 1;
            return true;
        }
        uint32_t uX = 0, uY = 0, uReserved = 0;
        if (!b.Read(1, uX) || !b.Read(1, uY) || !b.Read(1, uReserved))
            return false;
        rFrame.uChromaShiftX = uX;
        rFrame.uChromaShiftY = uY;
        return !(uX && uY) && !uReserved;  // 4:2:0 belongs to the even profiles
    }
    // RGB is 4:4:4, which only the odd profiles carry.
    rFrame.uChromaShiftX = rFrame.uChromaShiftY = 0;
    uint32_t uReserved = 0;
    return bOddProfile && b.Read(1, uReserved) && !uReserved;
}

VpxFrameSizeReader::Frame ReadVp9(const uint8_t* sData, size_t iLength) {
    VpxFrameSizeReader::Frame f;
    f.iLength = iLength;
    HeaderBits b(sData, iLength);
    uint32_t u = 0, uLow = 0, uHigh = 0;
    if (!b.Read(2, u) || u != VP9_FRAME_MARKER || !b.Read(1, uLow) || !b.Read(1, uHigh))
        return f;
    const uint32_t uProfile = (uHigh << 1) | uLow;
    // Profile 3 has one more bit, which must be clear (there is no profile 4).
    if (uProfile == 3 && (!b.Read(1, u) || u))
        return f;
    uint32_t uShowExisting = 0, uInter = 0, uShown = 0, uResilient = 0;
    if (!b.Read(1, uShowExisting))
        return f;
    if (uShowExisting) {
        f.eKind = Kind::SHOW_EXISTING;
        return f;
    }
    if (!b.Read(1, uInter) || !b.Read(1, uShown) || !b.Read(1, uResilient))
        return f;
    Kind eKind = Kind::KEY;
    if (!uInter) {
        if (!b.Read(24, u) || u != VP9_SYNC_CODE || !ReadColour(b, uProfile, f))
            return f;
    } else {
        uint32_t uIntraOnly = 0;
        if (!uShown && !b.Read(1, uIntraOnly))
            return f;
        if (!uResilient && !b.Read(2, u))  // which frame contexts are reset
            return f;
        if (uIntraOnly) {
            // Profile 0 leaves its colour format unsaid (4:2:0); the references to refresh follow.
            if (!b.Read(24, u) || u != VP9_SYNC_CODE || (uProfile > 0 && !ReadColour(b, uProfile, f)) || !b.Read(8, u))
                return f;
            eKind = Kind::INTRA_ONLY;
        } else {
            // The references to refresh, then three references of 3 bits and a sign bit each.
            if (!b.Read(8 + 3 * 4, u))
                return f;
            // One bit a reference, up to the first set: the size is that reference's.
            for (int i = 0; i < 3; ++i) {
                if (!b.Read(1, u))
                    return f;
                if (u) {
                    f.eKind = Kind::INTER_REFERENCE_SIZE;
                    return f;
                }
            }
            eKind = Kind::INTER_OWN_SIZE;
        }
    }
    uint32_t w = 0, h = 0;
    if (!b.Read(16, w) || !b.Read(16, h))
        return f;
    f.eKind = eKind;
    f.uWidth = w + 1;
    f.uHeight = h + 1;
    return f;
}

VpxFrameSizeReader::Frame ReadVp8(const uint8_t* sData, size_t iLength) {
    VpxFrameSizeReader::Frame f;
    f.iLength = iLength;
    if (iLength == 0)
        return f;
    if (sData[0] & 1) {
        // An inter frame: VP8 changes the picture size only in a key frame.
        f.eKind = Kind::INTER_REFERENCE_SIZE;
        return f;
    }
    // A key frame shorter than its header carries no size libvpx reads.
    if (iLength < VP8_KEY_HEADER_BYTES || sData[3] != VP8_START_CODE[0] || sData[4] != VP8_START_CODE[1] ||
        sData[5] != VP8_START_CODE[2])
        return f;
    f.eKind = Kind::KEY;
    f.uWidth = (sData[6] | (uint32_t(sData[7]) << 8)) & 0x3FFF;
    f.uHeight = (sData[8] | (uint32_t(sData[9]) << 8)) & 0x3FFF;
    return f;
}

}  // namespace

uint32_t VpxFrameSizeReader::Frame::BytesPerFourPixels() const {
    // Four luma samples, and of each chroma plane one sample per 2^(x + y) of them.
    const uint32_t uShift = std::min<uint32_t>(uChromaShiftX, 1) + std::min<uint32_t>(uChromaShiftY, 1);
    const uint32_t uSamples = 4 + 2 * (4 >> uShift);
    return uBitDepth > 8 ? 2 * uSamples : uSamples;
}

void VpxFrameSizeReader::Stated::Add(int iCodec, const uint8_t* sData, size_t iLength) {
    Packet uPacket;
    if (!Read(iCodec, sData, iLength, uPacket))
        return;
    for (const Frame& f : uPacket.vFrames) {
        if (f.StatesFormat())
            uBytesPerFourPixels = std::max(uBytesPerFourPixels, f.BytesPerFourPixels());
        if (!f.StatesSize())
            continue;
        uWidth = std::max(uWidth, f.uWidth);
        uHeight = std::max(uHeight, f.uHeight);
    }
}

VpxFrameSizeReader::Frame VpxFrameSizeReader::ReadFrame(int iCodec, const uint8_t* sData, size_t iLength) {
    if (!sData)
        iLength = 0;
    return iCodec == CODEC_VP8 ? ReadVp8(sData, iLength) : ReadVp9(sData, iLength);
}

bool VpxFrameSizeReader::Read(int iCodec, const uint8_t* sData, size_t iLength, Packet& rPacket) {
    rPacket = Packet();
    auto refuse = [&](const char* sWhy, size_t iAt) {
        rPacket.vFrames.clear();
        rPacket.sRefused = sWhy;
        rPacket.iRefusedAt = iAt;
        return false;
    };
    if (!sData || iLength == 0)
        return refuse("an empty packet", 0);
    const uint8_t cLast = sData[iLength - 1];
    if (iCodec == CODEC_VP8 || (cLast & SUPERFRAME_MARKER_MASK) != SUPERFRAME_MARKER) {
        rPacket.vFrames.push_back(ReadFrame(iCodec, sData, iLength));
        return true;
    }
    // libvpx takes a packet ending in a marker for a superframe: it refuses one whose index
    // does not fit or lacks its first marker, and decodes each frame the index lists at the
    // offset the sizes before it add up to, as long as it ends before the end of the packet
    // (index included).
    const size_t iFrames = (cLast & 7) + 1;
    const size_t iSizeBytes = ((cLast >> 3) & 3) + 1;
    const size_t iIndexBytes = 2 + iSizeBytes * iFrames;
    if (iIndexBytes > iLength)
        return refuse("a superframe index longer than its packet", 0);
    const size_t iIndexAt = iLength - iIndexBytes;
    if (sData[iIndexAt] != cLast)
        return refuse("a superframe index without its first marker", iIndexAt);
    rPacket.bIndexed = true;
    size_t iAt = 0;
    for (size_t i = 0; i < iFrames; ++i) {
        size_t iSize = 0;
        for (size_t k = 0; k < iSizeBytes; ++k)
            iSize |= size_t(sData[iIndexAt + 1 + i * iSizeBytes + k]) << (8 * k);
        if (iSize == 0)
            return refuse("a superframe index listing a frame of no bytes", iIndexAt + 1 + i * iSizeBytes);
        if (iSize > iIndexAt - iAt)
            return refuse("a superframe index whose frames run past the index", iIndexAt + 1 + i * iSizeBytes);
        Frame f = ReadFrame(iCodec, sData + iAt, iSize);
        f.iOffset = iAt;
        rPacket.vFrames.push_back(f);
        iAt += iSize;
    }
    if (iAt != iIndexAt)
        return refuse("a superframe index whose frames end before the index", iAt);
    return true;
}

VpxFrameSizeReader::VpxFrameSizeReader(int iCodec, uint32_t uMaxWidth, uint32_t uMaxHeight, const char* sOwner,
                                       std::string sSubject)
    : m_iCodec(iCodec == CODEC_VP8 ? CODEC_VP8 : CODEC_VP9),
      m_uMaxWidth(uMaxWidth),
      m_uMaxHeight(uMaxHeight),
      m_sOwner(sOwner),
      m_sSubject(std::move(sSubject)) {}

void VpxFrameSizeReader::AppendOneFrameIndex(std::vector<uint8_t>& rData, size_t iLength) {
    // Four bytes for the size: any packet a decoder takes fits.
    const uint8_t cMarker = SUPERFRAME_MARKER | (3 << 3);
    rData.push_back(cMarker);
    for (int k = 0; k < 4; ++k)
        rData.push_back(uint8_t(iLength >> (8 * k)));
    rData.push_back(cMarker);
}

bool VpxFrameSizeReader::AdmitFrames(const uint8_t* sData, size_t iLength, Packet& rPacket) {
    // libvpx takes a length of 32 bits, and the index added below one of as many.
    if (iLength > MAX_PACKET_BYTES) {
        rPacket = Packet();
        LOG_WRITE(m_sOwner, 2, "%s: a packet of %zu bytes, more than a decoder takes, refused", m_sSubject.c_str(),
                  iLength);
        return false;
    }
    if (!Read(m_iCodec, sData, iLength, rPacket)) {
        LOG_WRITE(m_sOwner, 2, "%s: a packet of %zu bytes refused before decoding: %s (offset %zu)", m_sSubject.c_str(),
                  iLength, rPacket.sRefused, rPacket.iRefusedAt);
        return false;
    }
    for (const Frame& f : rPacket.vFrames) {
        if (f.StatesSize() && (f.uWidth > m_uMaxWidth || f.uHeight > m_uMaxHeight)) {
            LOG_WRITE(m_sOwner, 2, "%s: a frame announcing %u x %u, more than %u x %u, refused before decoding",
                      m_sSubject.c_str(), f.uWidth, f.uHeight, m_uMaxWidth, m_uMaxHeight);
            return false;
        }
    }
    return true;
}

const uint8_t* VpxFrameSizeReader::FrameToDecode(const uint8_t* sData, const Packet& rPacket, size_t i,
                                                 size_t& rLength) {
    rLength = 0;
    if (i >= rPacket.vFrames.size())
        return nullptr;
    const Frame& f = rPacket.vFrames[i];
    if (m_iCodec == CODEC_VP8) {
        rLength = f.iLength;
        return sData + f.iOffset;
    }
    m_vWithIndex.assign(sData + f.iOffset, sData + f.iOffset + f.iLength);
    AppendOneFrameIndex(m_vWithIndex, f.iLength);
    rLength = m_vWithIndex.size();
    return m_vWithIndex.data();
}

const uint8_t* VpxFrameSizeReader::Admit(const uint8_t* sData, size_t iLength, size_t& rAdmittedLength) {
    rAdmittedLength = 0;
    Packet uPacket;
    if (!AdmitFrames(sData, iLength, uPacket))
        return nullptr;
    if (m_iCodec == CODEC_VP8 || uPacket.bIndexed) {
        rAdmittedLength = iLength;
        return sData;
    }
    return FrameToDecode(sData, uPacket, 0, rAdmittedLength);
}

bool VpxFrameSizeReader::WatchReads(vpx_codec_ctx* pDecoder) {
    if (m_iCodec != CODEC_VP9 || !pDecoder)
        return false;
    vpx_decrypt_init uHook {&VpxFrameSizeReader::NoteRead, &m_uWatch};
    if (vpx_codec_control(pDecoder, VPXD_SET_DECRYPTOR, &uHook) != VPX_CODEC_OK) {
        LOG_WRITE(m_sOwner, 2, "%s: libvpx refused the read hook: a decode ending short of its frame is not seen",
                  m_sSubject.c_str());
        return false;
    }
    m_bWatching = true;
    return true;
}

void VpxFrameSizeReader::NoteRead(void* pWatch, const unsigned char* pInput, unsigned char* pOutput, int iCount) {
    if (iCount <= 0)
        return;
    std::memcpy(pOutput, pInput, static_cast<size_t>(iCount));
    auto* pNotes = static_cast<ReadWatch*>(pWatch);
    const uintptr_t uFrom = reinterpret_cast<uintptr_t>(pInput);
    // The frame's index lies after it: reads there say nothing of the frame's decode.
    if (uFrom < pNotes->uBegin || uFrom >= pNotes->uEnd)
        return;
    const uintptr_t uTo = std::min(uFrom + static_cast<uintptr_t>(iCount), pNotes->uEnd);
    std::atomic<uintptr_t>& rFurthest = uFrom == pNotes->uBegin ? pNotes->uHeaderFurthest : pNotes->uFurthest;
    uintptr_t uFurthest = rFurthest.load(std::memory_order_relaxed);
    while (uTo > uFurthest && !rFurthest.compare_exchange_weak(uFurthest, uTo, std::memory_order_relaxed))
        ;
}

bool VpxFrameSizeReader::EndsShort(const uint8_t* pFrame, const Packet& rPacket, size_t i) {
    const Frame& f = rPacket.vFrames[i];
    uintptr_t uFurthest = m_uWatch.uFurthest.load(std::memory_order_relaxed);
    if (uFurthest == m_uWatch.uBegin)
        uFurthest = m_uWatch.uHeaderFurthest.load(std::memory_order_relaxed);
    const size_t iRead = uFurthest - m_uWatch.uBegin;
    const uint8_t* pEnd = pFrame + f.iLength;
    const uint8_t* pUnread = std::find_if(pFrame + iRead, pEnd, [](uint8_t c) { return c != 0; });
    if (pUnread == pEnd)
        return false;
    LOG_WRITE(m_sOwner, 2,
              "%s: libvpx decoded frame %zu of %zu of a packet (%zu bytes at offset %zu) without reading its bytes "
              "from %zu on: damaged data (its picture is kept)",
              m_sSubject.c_str(), i + 1, rPacket.vFrames.size(), f.iLength, f.iOffset, iRead);
    return true;
}

VpxFrameSizeReader::Decoded VpxFrameSizeReader::DecodeFrames(vpx_codec_ctx* pDecoder, const uint8_t* sData,
                                                             const Packet& rPacket,
                                                             const std::function<bool()>& fStopped,
                                                             size_t& rFramesDecoded) {
    rFramesDecoded = 0;
    m_bEndedShort = false;
    const size_t iFrames = rPacket.vFrames.size();
    for (size_t i = 0; i < iFrames; ++i) {
        if (i > 0 && fStopped && fStopped()) {
            // The stream stands between two frames of a packet: nothing after it decodes
            // against that.
            LOG_WRITE(m_sOwner, 1, "%s: Stop between the frames of a packet: %zu of its %zu frames decoded",
                      m_sSubject.c_str(), i, iFrames);
            return Decoded::STOPPED;
        }
        size_t iLength = 0;
        const uint8_t* pFrame = FrameToDecode(sData, rPacket, i, iLength);
        if (m_bWatching) {
            // Set before libvpx starts its threads for the frame, read by them after.
            m_uWatch.uBegin = reinterpret_cast<uintptr_t>(pFrame);
            m_uWatch.uEnd = m_uWatch.uBegin + rPacket.vFrames[i].iLength;
            m_uWatch.uFurthest.store(m_uWatch.uBegin, std::memory_order_relaxed);
            m_uWatch.uHeaderFurthest.store(m_uWatch.uBegin, std::memory_order_relaxed);
        }
        if (vpx_codec_decode(pDecoder, pFrame, static_cast<unsigned int>(iLength), nullptr, 0) != VPX_CODEC_OK) {
            const char* sDetail = vpx_codec_error_detail(pDecoder);
            LOG_WRITE(m_sOwner, 2, "%s: libvpx refused frame %zu of %zu of a packet (%zu bytes at offset %zu): %s%s%s",
                      m_sSubject.c_str(), i + 1, iFrames, rPacket.vFrames[i].iLength, rPacket.vFrames[i].iOffset,
                      vpx_codec_error(pDecoder), sDetail ? ": " : "", sDetail ? sDetail : "");
            return Decoded::REFUSED;
        }
        if (m_bWatching && EndsShort(pFrame, rPacket, i))
            m_bEndedShort = true;
        ++rFramesDecoded;
    }
    return Decoded::WHOLE;
}

bool VpxFrameSizeReader::PictureCorrupt(vpx_codec_ctx* pDecoder) {
    // VP8 keeps decoding past damage it notices (a partition running out, a reference that was
    // damaged) and only flags the picture; VP9 mostly refuses such a frame instead.
    int iCorrupt = 0;
    if (vpx_codec_control(pDecoder, VP8D_GET_FRAME_CORRUPTED, &iCorrupt) != VPX_CODEC_OK || !iCorrupt) {
        m_bCorruptLogged = false;
        return false;
    }
    if (!m_bCorruptLogged)
        LOG_WRITE(m_sOwner, 2, "%s: libvpx decoded a picture it says is corrupt (the summary counts those after it)",
                  m_sSubject.c_str());
    m_bCorruptLogged = true;
    return true;
}
