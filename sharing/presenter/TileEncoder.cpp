#include "sharing/presenter/TileEncoder.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "gui/GUIEnvironment.h"
#include "media/ScreenBuffer.h"
#include "media/ScreenUpdateItem.h"
#include "media/codecs/CodecInterface.h"
#include "media/codecs/CxImage.h"
#include "sharing/MeetingInfoPage.h"
#include "sharing/MeetingInfoText.h"
#include "support/FileDeleter.h"
#include "support/MyLog.h"
#include "support/Utility.h"

namespace {

// What the image encoders hand back: a malloc() block.
struct FreeDeleter {
    void operator()(uint8_t* p) const noexcept { std::free(p); }
};
using EncodedBytes = std::unique_ptr<uint8_t, FreeDeleter>;

// A 32-bit row holds its length in bytes in 16 bits.
constexpr int MAX_PAGE_WIDTH = 0xFFFF / 4;

// The part of the rectangle inside the buffer (edges computed wide, so no corner overflows).
RECT ClipToBuffer(const RECT& rc, const ScreenBuffer& uBuffer) {
    const auto clamp = [](int64_t v, int64_t iHigh) { return int32_t(std::clamp<int64_t>(v, 0, iHigh)); };
    RECT uClipped;
    uClipped.left = clamp(rc.left, uBuffer.m_hWidth);
    uClipped.top = clamp(rc.top, uBuffer.m_hHeight);
    uClipped.right = std::max(clamp(rc.right, uBuffer.m_hWidth), uClipped.left);
    uClipped.bottom = std::max(clamp(rc.bottom, uBuffer.m_hHeight), uClipped.top);
    return uClipped;
}

bool IsEmpty(const RECT& rc) {
    return rc.left >= rc.right || rc.top >= rc.bottom;
}

// Whether the image encoders take a picture of this size at all; checked before any copy.
bool FitsImageEncoder(int64_t iWidth, int64_t iHeight) {
    return iWidth <= int64_t(CxImage::MAX_SIDE) && iHeight <= int64_t(CxImage::MAX_SIDE) &&
           uint64_t(iWidth) * uint64_t(iHeight) <= CxImage::MAX_PIXELS;
}

// 32-bit B, G, R, X rows of the rectangle (inside the buffer) for the image encoders, which
// read B, G, R and pass over the fourth byte (the screen's writers leave anything there).
// A 32-bit screen is read in place; a 16-bit RGB555 one is widened into vStore, each 5-bit
// channel at the top of its byte as the WebP encoder reads it.
struct Rows {
    const uint8_t* pFirst = nullptr;
    uint32_t uBytesPerLine = 0;
};
Rows ReadableRows(const ScreenBuffer& uBuffer, const RECT& rc, std::vector<uint8_t>& vStore) {
    const size_t uBytesPerPixel = uBuffer.m_hBitsPerPixel / 8;
    const uint8_t* pOrigin = uBuffer.m_pBits + size_t(rc.top) * uBuffer.m_hBytesPerLine + size_t(rc.left) * uBytesPerPixel;
    if (uBuffer.m_hBitsPerPixel == 32)
        return Rows{pOrigin, uBuffer.m_hBytesPerLine};
    const size_t w = size_t(rc.right - rc.left), h = size_t(rc.bottom - rc.top);
    vStore.resize(w * h * 4);
    for (size_t y = 0; y < h; ++y)
        ScreenBuffer::WidenRgb555Row(pOrigin + y * uBuffer.m_hBytesPerLine, &vStore[y * w * 4], w);
    return Rows{vStore.data(), uint32_t(w * 4)};
}

std::unique_ptr<ScreenUpdateItem> MakeItem(const RECT& rc, int iType, EncodedBytes pData, int32_t iLength) {
    auto pItem = std::make_unique<ScreenUpdateItem>();
    pItem->m_hX = int16_t(rc.left);
    pItem->m_hY = int16_t(rc.top);
    pItem->m_hWidth = uint16_t(rc.right - rc.left);
    pItem->m_hHeight = uint16_t(rc.bottom - rc.top);
    pItem->m_iType = iType;
    pItem->m_sData = pData.release();
    pItem->m_lLength = iLength;
    pItem->m_bOwnData = true;
    pItem->m_bDeleteData = false;
    return pItem;
}

// B, G, R, X rows as one of the image formats.
bool EncodeRows(const Rows& uRows, int iWidth, int iHeight, uint32_t uFormat, int iJpegQuality, EncodedBytes& pData,
                int32_t& iLength, std::string& sError) {
    CxImage oImage;
    uint8_t* pBytes = nullptr;
    bool bOk = false;
    switch (uFormat) {
    case CXIMAGE_FORMAT_JPG:
        oImage.SetJpegQuality(uint8_t(iJpegQuality));
        bOk = oImage.EncodeJpegFromArray(uRows.pFirst, uint32_t(iWidth), uint32_t(iHeight), uRows.uBytesPerLine, pBytes,
                                         iLength);
        break;
    case CXIMAGE_FORMAT_PNG:
        bOk = oImage.EncodePngFromArray(uRows.pFirst, uint32_t(iWidth), uint32_t(iHeight), uRows.uBytesPerLine, pBytes,
                                        iLength);
        break;
    default:
        // The GIF encoder takes only the colours, so whatever the fourth byte made of the
        // image's transparency is not looked at. A tile of at most 256 colours keeps them
        // exactly; a richer one is reduced by giflib's median cut, which maps each colour to
        // its nearest palette entry without diffusing the error into the neighbours (no
        // dither noise that would change with every update of the same area).
        bOk = oImage.CreateFromArray(uRows.pFirst, uint32_t(iWidth), uint32_t(iHeight), 32, uRows.uBytesPerLine,
                                     false) &&
              oImage.Encode(pBytes, iLength, uFormat);
        break;
    }
    pData.reset(pBytes);
    if (!bOk)
        sError = oImage.GetLastError();
    return bOk;
}

// Whether the rectangle (inside a 32-bit buffer) shows at most iLimit colours, judged on
// every SAMPLE_STEP-th pixel of every SAMPLE_STEP-th row: photo-like content passes the
// limit within its first rows, so the look costs little beside the encoding.
bool HasFewColours(const ScreenBuffer& uBuffer, const RECT& rc, int iLimit) {
    constexpr int SAMPLE_STEP = 3;
    // Open addressing over twice the limit's slots, rounded to a power of two.
    size_t iSlots = 1;
    while (iSlots < size_t(iLimit) * 2)
        iSlots <<= 1;
    std::vector<uint32_t> vSlots(iSlots, 0);
    std::vector<bool> vUsed(iSlots, false);
    int iColours = 0;
    for (int y = rc.top; y < rc.bottom; y += SAMPLE_STEP) {
        const uint8_t* pRow = uBuffer.m_pBits + size_t(y) * uBuffer.m_hBytesPerLine;
        for (int x = rc.left; x < rc.right; x += SAMPLE_STEP) {
            const uint8_t* p = pRow + size_t(x) * 4;
            // The fourth byte is the screen's and no colour.
            const uint32_t uColour = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
            size_t i = (uColour * 2654435761u) & (iSlots - 1);
            while (vUsed[i] && vSlots[i] != uColour)
                i = (i + 1) & (iSlots - 1);
            if (vUsed[i])
                continue;
            if (++iColours > iLimit)
                return false;
            vUsed[i] = true;
            vSlots[i] = uColour;
        }
    }
    return true;
}

std::unique_ptr<ScreenUpdateItem> EncodeWebP(const ScreenBuffer& uBuffer, int iLevel, const RECT& rc,
                                             int iJpegQuality, bool bGoodConnection, TileEncoder::Motion eMotion) {
    CodecRect uArea{rc.left, rc.top, rc.right, rc.bottom};
    // The encoder only reads the buffer; its signature predates const.
    std::unique_ptr<ScreenUpdateItem> pItem(CodecInterface::WebPEncoding(&uArea, const_cast<ScreenBuffer*>(&uBuffer),
                                                                         iJpegQuality, iLevel, 0, bGoodConnection,
                                                                         TileEncoder::WebPMethod(uBuffer, iLevel, rc, eMotion)));
    if (!pItem || !pItem->m_sData || pItem->m_lLength <= 0) {
        LOG_WRITE("TileEncoder::EncodeUpdatedRect", 2, "WebP encoding of (%d, %d)-(%d, %d) failed", rc.left, rc.top,
                  rc.right, rc.bottom);
        return nullptr;
    }
    return pItem;
}

std::unique_ptr<ScreenUpdateItem> EncodePicture(const ScreenBuffer& uBuffer, int iLevel, const RECT& rc,
                                                int iJpegQuality) {
    const int w = rc.right - rc.left, h = rc.bottom - rc.top;
    if (!FitsImageEncoder(w, h)) {
        LOG_WRITE("TileEncoder::EncodeUpdatedRect", 2, "tile of %dx%d is too large to encode", w, h);
        return nullptr;
    }
    // Level 2 GIF, 3 JPEG at a fixed quality, 4 JPEG at the caller's, 5 PNG.
    const uint32_t uFormat = iLevel == 2 ? CXIMAGE_FORMAT_GIF : iLevel == 5 ? CXIMAGE_FORMAT_PNG : CXIMAGE_FORMAT_JPG;
    const int iType = iLevel == 2   ? ScreenUpdateItem::GIF_IMAGE
                      : iLevel == 5 ? ScreenUpdateItem::PNG_IMAGE
                                    : ScreenUpdateItem::JPEG_IMAGE;
    const int iQuality = iLevel == 3 ? TileEncoder::LEVEL3_JPEG_QUALITY : std::clamp(iJpegQuality, 1, 100);
    EncodedBytes pData;
    int32_t iLength = 0;
    std::string sError;
    bool bOk = false;
    try {
        std::vector<uint8_t> vWidened;
        bOk = EncodeRows(ReadableRows(uBuffer, rc, vWidened), w, h, uFormat, iQuality, pData, iLength, sError);
    } catch (const std::bad_alloc&) {
        sError = "out of memory";
        bOk = false;
    }
    if (!bOk || !pData || iLength <= 0) {
        LOG_WRITE("TileEncoder::EncodeUpdatedRect", 2, "level %d tile (%d, %d)-(%d, %d) not encoded: %s", iLevel,
                  rc.left, rc.top, rc.right, rc.bottom, sError.c_str());
        return nullptr;
    }
    return MakeItem(rc, iType, std::move(pData), iLength);
}

}  // namespace

std::unique_ptr<ScreenUpdateItem> TileEncoder::EncodeUpdatedRect(const ScreenBuffer* pFullBuffer, int iColorLevel,
                                                                 const RECT& rc, int iJpegQuality,
                                                                 bool bViewerWithoutWebP, bool bGoodConnection,
                                                                 Motion eMotion) {
    if (IsEmpty(rc))
        return nullptr;
    if (!pFullBuffer) {
        LOG_WRITE("TileEncoder::EncodeUpdatedRect", 2, "m_hFullScreenBuffer == NULL");
        return nullptr;
    }
    // A palette screen (8 bits or less) would always be sent as level 2; the descriptor has
    // no room for a palette, so such a screen never gets here as a usable buffer.
    if (!pFullBuffer->IsUsable()) {
        LOG_WRITE("TileEncoder::EncodeUpdatedRect", 2, "screen buffer %ux%u at %u bits cannot be read",
                  unsigned(pFullBuffer->m_hWidth), unsigned(pFullBuffer->m_hHeight),
                  unsigned(pFullBuffer->m_hBitsPerPixel));
        return nullptr;
    }
    if (iColorLevel < 2 || iColorLevel > 5) {
        LOG_WRITE("TileEncoder::EncodeUpdatedRect", 2, "colour level %d is not one of 2 to 5", iColorLevel);
        return nullptr;
    }
    // Rectangles come from change tracking and may hang over the buffer's edge (a screen
    // that shrank since): only what lies inside is read.
    const RECT uClipped = ClipToBuffer(rc, *pFullBuffer);
    if (IsEmpty(uClipped)) {
        LOG_WRITE("TileEncoder::EncodeUpdatedRect", 1, "(%d, %d)-(%d, %d) lies outside the %ux%u screen", rc.left,
                  rc.top, rc.right, rc.bottom, unsigned(pFullBuffer->m_hWidth), unsigned(pFullBuffer->m_hHeight));
        return nullptr;
    }
    if (!bViewerWithoutWebP)
        return EncodeWebP(*pFullBuffer, iColorLevel, uClipped, iJpegQuality, bGoodConnection, eMotion);
    return EncodePicture(*pFullBuffer, iColorLevel, uClipped, iJpegQuality);
}

int TileEncoder::WebPMethod(const ScreenBuffer& uBuffer, int iColorLevel, const RECT& rc, Motion eMotion) {
    // Only a still area at the lossless level, and only on a 32-bit screen (a 16-bit one is
    // photo-poor anyway and rare), is looked at.
    if (eMotion == Motion::KEEPS_CHANGING || iColorLevel != 5 || uBuffer.m_hBitsPerPixel != 32 ||
        !uBuffer.IsUsable())
        return FAST_WEBP_METHOD;
    const RECT uClipped = ClipToBuffer(rc, uBuffer);
    if (IsEmpty(uClipped))
        return FAST_WEBP_METHOD;
    return HasFewColours(uBuffer, uClipped, FEW_COLOURS) ? DENSE_WEBP_METHOD : FAST_WEBP_METHOD;
}

std::unique_ptr<ScreenUpdateItem> TileEncoder::DrawMeetingInfoImage(int iWidth, int iHeight) {
    if (iWidth <= 0 || iHeight <= 0 || iWidth > MAX_PAGE_WIDTH || !FitsImageEncoder(iWidth, iHeight)) {
        LOG_WRITE("TileEncoder::DrawMeetingInfoImage", 2, "no page of %dx%d", iWidth, iHeight);
        return nullptr;
    }
    // Left uninitialised: the page fills every pixel.
    std::unique_ptr<uint8_t[]> pPixels(new (std::nothrow) uint8_t[size_t(iWidth) * size_t(iHeight) * 4]);
    if (!pPixels) {
        LOG_WRITE("TileEncoder::DrawMeetingInfoImage", 2, "out of memory for a page of %dx%d", iWidth, iHeight);
        return nullptr;
    }
    ScreenBuffer uPage;
    uPage.m_hWidth = uint16_t(iWidth);
    uPage.m_hHeight = uint16_t(iHeight);
    uPage.m_hBitsPerPixel = 32;
    uPage.m_hBytesPerLine = uint16_t(iWidth * 4);
    uPage.m_pBits = pPixels.get();

    MeetingInfoText::Texts uTexts;
    GetMeetingInfoText(uTexts.m_sWelcome, uTexts.m_sHost, uTexts.m_sSubject, uTexts.m_sConferenceNumber,
                       uTexts.m_sAccessCode);
    MeetingInfoPage oPage;
    if (!oPage.Draw(uPage, uTexts, MeetingInfoPage::CurrentLabels()))
        return nullptr;

    EncodedBytes pData;
    int32_t iLength = 0;
    std::string sError;
    const bool bOk = EncodeRows(Rows{uPage.m_pBits, uPage.m_hBytesPerLine}, iWidth, iHeight, CXIMAGE_FORMAT_PNG, 0,
                                pData, iLength, sError);
    if (!bOk || !pData || iLength <= 0) {
        LOG_WRITE("TileEncoder::DrawMeetingInfoImage", 2, "page of %dx%d not encoded: %s", iWidth, iHeight,
                  sError.c_str());
        return nullptr;
    }
    return MakeItem(RECT{0, 0, iWidth, iHeight}, ScreenUpdateItem::PNG_IMAGE, std::move(pData), iLength);
}

bool TileEncoder::SaveAnnotation(const ScreenBuffer* pFullBuffer, const RECT& rcFull, const RECT& rcViewport) {
    if (!pFullBuffer || !pFullBuffer->IsUsable()) {
        LOG_WRITE("TileEncoder::SaveAnnotation", 2, "no screen buffer to save");
        return false;
    }
    // The viewport relative to the buffer's origin, edges kept within 32 bits.
    const auto relative = [](int64_t v) {
        return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    };
    const RECT uRelative{relative(int64_t(rcViewport.left) - rcFull.left),
                         relative(int64_t(rcViewport.top) - rcFull.top),
                         relative(int64_t(rcViewport.right) - rcFull.left),
                         relative(int64_t(rcViewport.bottom) - rcFull.top)};
    LOG_WRITE("TileEncoder::SaveAnnotation", 0, "viewport: (%d, %d)-(%d, %d)", uRelative.left, uRelative.top,
              uRelative.right, uRelative.bottom);
    const RECT uArea = ClipToBuffer(uRelative, *pFullBuffer);
    const int w = uArea.right - uArea.left, h = uArea.bottom - uArea.top;
    if (IsEmpty(uArea) || !FitsImageEncoder(w, h)) {
        LOG_WRITE("TileEncoder::SaveAnnotation", 2, "nothing of the %ux%u screen to save", unsigned(pFullBuffer->m_hWidth),
                  unsigned(pFullBuffer->m_hHeight));
        return false;
    }
    EncodedBytes pData;
    int32_t iLength = 0;
    std::string sError;
    bool bOk = false;
    try {
        std::vector<uint8_t> vWidened;
        bOk = EncodeRows(ReadableRows(*pFullBuffer, uArea, vWidened), w, h, CXIMAGE_FORMAT_PNG, 0, pData, iLength,
                         sError);
    } catch (const std::bad_alloc&) {
        sError = "out of memory";
    }
    if (!bOk || !pData || iLength <= 0) {
        LOG_WRITE("TileEncoder::SaveAnnotation", 2, "snapshot of %dx%d not encoded: %s", w, h, sError.c_str());
        return false;
    }

    std::string sCurrentDirectory, sCurrentFile, sUserFolder, sTemp, sStartMenu, sDesktop, sDocuments;
    bool bAccessible = false, bSystemUser = false;
    Utility::GetUserDirectory(GUIEnvironment::GetClientValues().m_sClientName.c_str(), sCurrentDirectory, sCurrentFile,
                              sUserFolder, sTemp, sStartMenu, sDesktop, bAccessible, bSystemUser, sDocuments);
    if (!bAccessible || sUserFolder.empty()) {
        LOG_WRITE("TileEncoder::SaveAnnotation", 2, "no user folder for the snapshot");
        return false;
    }
    const std::time_t uNow = std::time(nullptr);
    std::tm uLocal{};
    localtime_r(&uNow, &uLocal);
    char sStamp[64];
    std::snprintf(sStamp, sizeof(sStamp), "-%d-%02d-%d-%02d-%02d-%02d", uLocal.tm_year + 1900, uLocal.tm_mon + 1,
                  uLocal.tm_mday, uLocal.tm_hour, uLocal.tm_min, uLocal.tm_sec);
    const std::string sPath = sUserFolder + "/annotation" + sStamp + ".png";

    FilePtr pFile(std::fopen(sPath.c_str(), "wb"));
    if (!pFile) {
        LOG_WRITE("TileEncoder::SaveAnnotation", 2, "cannot open %s: %d", sPath.c_str(), errno);
        return false;
    }
    // A full disk shows in the write or only in the close: the snapshot counts as saved when
    // both succeeded.
    const bool bWritten = std::fwrite(pData.get(), 1, size_t(iLength), pFile.get()) == size_t(iLength);
    const bool bClosed = std::fclose(pFile.release()) == 0;
    if (!bWritten || !bClosed) {
        LOG_WRITE("TileEncoder::SaveAnnotation", 2, "writing %s failed", sPath.c_str());
        // A cut-off picture is no snapshot: it goes rather than stay behind looking like one.
        std::remove(sPath.c_str());
        return false;
    }
    return true;
}
