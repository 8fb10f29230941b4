#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <cups/raster.h>

class CxImage;

// Turns page images into PWG raster sheets: 8-bit sRGB at 300 dpi on the printer's media,
// each image stretched over the printable area (no aspect correction, as a page drawn into a
// printer's device context), the margins white. A page without a valid image is a white sheet.
class PageRasterWriter {
public:
    static constexpr int RESOLUTION = 300;
    // Page images come from another participant: larger pictures are refused before any
    // pixel is allocated (A3 at 600 dpi fits).
    static constexpr uint32_t MAX_PAGE_SIDE = 10000;
    static constexpr uint64_t MAX_PAGE_PIXELS = uint64_t(72) << 20;

    // A sheet: the PWG media name, its size and the margins that bound the printable area,
    // in hundredths of a millimetre (the unit CUPS reports them in).
    struct Media {
        std::string m_sName = "iso_a4_210x297mm";
        int m_iWidth = 21000;
        int m_iLength = 29700;
        int m_iLeft = 0;
        int m_iRight = 0;
        int m_iTop = 0;
        int m_iBottom = 0;
    };

    // Sets up the sheet header for the media; false when the sizes make no sheet.
    bool SetMedia(const Media& uMedia);
    const cups_page_header2_t& Header() const { return m_uHeader; }
    // The printable area in pixels.
    int PrintableLeft() const { return m_iLeft; }
    int PrintableTop() const { return m_iTop; }
    int PrintableWidth() const { return m_iWidth; }
    int PrintableHeight() const { return m_iHeight; }

    // Writes one sheet: the header, then every line. A null or empty image gives a white
    // sheet. False when the stream refuses a write.
    bool WritePage(cups_raster_t* pRaster, const CxImage* pImage);

    // Decodes a page image (PNG or BMP) after checking the size its header announces against
    // MAX_PAGE_SIDE and MAX_PAGE_PIXELS. False, with the image left empty and the reason in
    // sError, for data that is not such an image or too large.
    static bool DecodePage(const uint8_t* pData, size_t iSize, uint32_t uFormat, CxImage& oImage, std::string& sError);

private:
    // One output line from image row iRow (premultiplied over white where the image has alpha).
    void FillLine(const CxImage& oImage, uint32_t uRow);

    cups_page_header2_t m_uHeader {};
    int m_iLeft = 0;
    int m_iTop = 0;
    int m_iWidth = 0;
    int m_iHeight = 0;
    std::vector<uint8_t> m_vLine;
    std::vector<uint32_t> m_vColumnMap;
};
