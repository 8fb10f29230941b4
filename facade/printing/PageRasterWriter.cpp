/*
 * Scales a page image onto a sheet of 8-bit sRGB pixels and writes it line by line to a CUPS
 * raster stream. SetMedia fixes the sheet header, the printable area in pixels and a white line
 * buffer, and must have succeeded before WritePage is used. WritePage picks source columns and
 * rows by position and leaves the conversion of a row to FillLine. DecodePage stands apart from
 * that: it reads the picture's size from the file header and applies the limits before the codec
 * runs.
 */
#include "facade/printing/PageRasterWriter.h"

#include <algorithm>
#include <cstring>

#include "media/codecs/CxImage.h"
#include "support/ByteReader.h"

namespace {

// One inch is 2540 hundredths of a millimetre. The product is formed in 64 bits, as a large size
// times the resolution may not fit an int.
int HundredthsMmToPixels(int iValue) {
    // Rounded to the nearest pixel: 21000 (210 mm) gives 2480 at 300 dpi.
    return int((int64_t(iValue) * PageRasterWriter::RESOLUTION + 1270) / 2540);
}

bool SizeAllowed(uint64_t uWidth, uint64_t uHeight, std::string& sError) {
    if (uWidth == 0 || uHeight == 0 || uWidth > PageRasterWriter::MAX_PAGE_SIDE || uHeight > PageRasterWriter::MAX_PAGE_SIDE ||
        uWidth * uHeight > PageRasterWriter::MAX_PAGE_PIXELS) {
        sError = "page image of " + std::to_string(uWidth) + " x " + std::to_string(uHeight) + " pixels refused";
        return false;
    }
    return true;
}

// PNG: the signature, then the IHDR chunk (length, type, width, height; big-endian).
bool PngSize(const uint8_t* pData, size_t iSize, uint32_t& uWidth, uint32_t& uHeight) {
    static const uint8_t aSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    ByteReader oReader(pData, iSize);
    uint8_t aHead[8];
    uint32_t uLength = 0;
    uint8_t aType[4];
    // The reads run in order and stop at the first that fails. The chunk length is read just to
    // step over it; width and height lie at bytes 16 and 20.
    return oReader.ReadBytes(aHead, 8) && std::memcmp(aHead, aSignature, 8) == 0 && oReader.ReadU32(uLength) &&
           oReader.ReadBytes(aType, 4) && std::memcmp(aType, "IHDR", 4) == 0 && oReader.ReadU32(uWidth) &&
           oReader.ReadU32(uHeight);
}

// BMP: "BM", the file header (14 bytes), then the info header's size, width and height
// (little-endian; a negative height is a top-down bitmap).
bool BmpSize(const uint8_t* pData, size_t iSize, uint32_t& uWidth, uint32_t& uHeight) {
    ByteReader oReader(pData, iSize);
    uint8_t aMagic[2];
    uint32_t uInfoSize = 0, uW = 0, uH = 0;
    // The 12 skipped bytes complete the file header, which puts the width at byte 18 and the
    // height at byte 22.
    if (!oReader.ReadBytes(aMagic, 2) || aMagic[0] != 'B' || aMagic[1] != 'M' || !oReader.Skip(12) ||
        !oReader.ReadU32LE(uInfoSize) || !oReader.ReadU32LE(uW) || !oReader.ReadU32LE(uH))
        return false;
    const int32_t iW = int32_t(uW), iH = int32_t(uH);
    // INT32_MIN has no positive counterpart, so the negation below would overflow.
    if (iW <= 0 || iH == 0 || iH == INT32_MIN)
        return false;
    uWidth = uint32_t(iW);
    uHeight = uint32_t(iH < 0 ? -iH : iH);
    return true;
}

}  // namespace

bool PageRasterWriter::SetMedia(const Media& uMedia) {
    const int iSheetWidth = HundredthsMmToPixels(uMedia.m_iWidth);
    const int iSheetHeight = HundredthsMmToPixels(uMedia.m_iLength);
    if (iSheetWidth <= 0 || iSheetHeight <= 0 || iSheetWidth > 20000 || iSheetHeight > 40000)
        return false;
    pwg_media_t* pMedia = pwgMediaForPWG(uMedia.m_sName.c_str());
    pwg_media_t uOwn {};
    if (!pMedia || pMedia->width != uMedia.m_iWidth || pMedia->length != uMedia.m_iLength) {
        // A custom size: the header takes the sizes, not the name.
        uOwn.pwg = uMedia.m_sName.c_str();
        uOwn.width = uMedia.m_iWidth;
        uOwn.length = uMedia.m_iLength;
        pMedia = &uOwn;
    }
    if (!cupsRasterInitPWGHeader(&m_uHeader, pMedia, "srgb_8", RESOLUTION, RESOLUTION, "one-sided", nullptr))
        return false;
    // The header's sizes are the sheet's; the printable area lies inside the margins.
    m_iLeft = std::min(HundredthsMmToPixels(uMedia.m_iLeft), int(m_uHeader.cupsWidth) - 1);
    m_iTop = std::min(HundredthsMmToPixels(uMedia.m_iTop), int(m_uHeader.cupsHeight) - 1);
    m_iWidth = std::max(1, int(m_uHeader.cupsWidth) - m_iLeft - HundredthsMmToPixels(uMedia.m_iRight));
    m_iHeight = std::max(1, int(m_uHeader.cupsHeight) - m_iTop - HundredthsMmToPixels(uMedia.m_iBottom));
    // FillLine writes the printable columns only, so the margins in this line stay white from here
    // on.
    m_vLine.assign(m_uHeader.cupsBytesPerLine, 0xFF);
    return true;
}

// The source has four bytes per pixel, blue first; the line wants three, red first.
void PageRasterWriter::FillLine(const CxImage& oImage, uint32_t uRow) {
    const uint8_t* pRow = oImage.GetBits() + size_t(uRow) * oImage.GetWidth() * 4;
    uint8_t* pOut = m_vLine.data() + size_t(m_iLeft) * 3;
    const bool bAlpha = oImage.AlphaIsValid();
    for (int x = 0; x < m_iWidth; ++x, pOut += 3) {
        const uint8_t* p = pRow + size_t(m_vColumnMap[x]) * 4;
        if (bAlpha && p[3] != 255) {
            // Over white paper.
            const unsigned a = p[3];
            // A black pixel with alpha 128 becomes (0 * 128 + 255 * 127) / 255 = 127, a middle
            // grey.
            pOut[0] = uint8_t((p[2] * a + 255 * (255 - a)) / 255);
            pOut[1] = uint8_t((p[1] * a + 255 * (255 - a)) / 255);
            pOut[2] = uint8_t((p[0] * a + 255 * (255 - a)) / 255);
        } else {
            pOut[0] = p[2];
            pOut[1] = p[1];
            pOut[2] = p[0];
        }
    }
}

bool PageRasterWriter::WritePage(cups_raster_t* pRaster, const CxImage* pImage) {
    if (!pRaster || m_vLine.empty() || !cupsRasterWriteHeader2(pRaster, &m_uHeader))
        return false;
    const bool bImage = pImage && pImage->IsValid();
    if (bImage) {
        m_vColumnMap.resize(size_t(m_iWidth));
        // The column is rounded down: 4 source columns on 8 give 0 0 1 1 2 2 3 3. As x stays below
        // m_iWidth, the index stays below the image's width.
        for (int x = 0; x < m_iWidth; ++x)
            m_vColumnMap[x] = uint32_t(uint64_t(x) * pImage->GetWidth() / uint64_t(m_iWidth));
    }
    std::vector<uint8_t> vWhite(m_vLine.size(), 0xFF);
    const int iSheetHeight = int(m_uHeader.cupsHeight);
    // No row yet: m_vLine may still hold the previous page, so the first row has to be converted
    // anew.
    int64_t iFilledRow = -1;
    for (int y = 0; y < iSheetHeight; ++y) {
        const bool bInside = bImage && y >= m_iTop && y < m_iTop + m_iHeight;
        if (!bInside) {
            // Lines outside the printable area are written too, as the stream expects as many
            // lines as the header announced.
            if (cupsRasterWritePixels(pRaster, vWhite.data(), unsigned(vWhite.size())) == 0)
                return false;
            continue;
        }
        const uint32_t uRow = uint32_t(uint64_t(y - m_iTop) * pImage->GetHeight() / uint64_t(m_iHeight));
        // Enlarged pictures repeat rows: a row already in the line is not converted again.
        if (int64_t(uRow) != iFilledRow) {
            FillLine(*pImage, uRow);
            iFilledRow = uRow;
        }
        if (cupsRasterWritePixels(pRaster, m_vLine.data(), unsigned(m_vLine.size())) == 0)
            return false;
    }
    return true;
}

bool PageRasterWriter::DecodePage(const uint8_t* pData, size_t iSize, uint32_t uFormat, CxImage& oImage, std::string& sError) {
    // Emptied first, so a refusal below leaves no earlier picture behind.
    oImage.Destroy();
    uint32_t uWidth = 0, uHeight = 0;
    const bool bHeader = uFormat == CXIMAGE_FORMAT_PNG   ? PngSize(pData, iSize, uWidth, uHeight)
                         : uFormat == CXIMAGE_FORMAT_BMP ? BmpSize(pData, iSize, uWidth, uHeight)
                                                         : false;
    if (!bHeader) {
        sError = "not a page image";
        return false;
    }
    if (!SizeAllowed(uWidth, uHeight, sError))
        return false;
    if (iSize > UINT32_MAX || !oImage.Decode(pData, uint32_t(iSize), uFormat)) {
        sError = std::string("undecodable page image: ") + oImage.GetLastError();
        oImage.Destroy();
        return false;
    }
    return true;
}
