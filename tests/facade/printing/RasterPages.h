#pragma once

// Reads back the PWG raster a print queue captured: each sheet's header and pixels (8-bit
// sRGB only, as the print-job handler writes them).

#include <cups/raster.h>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

struct RasterSheet {
    cups_page_header2_t uHeader {};
    std::vector<uint8_t> vPixels;

    // The colour at a point given as a fraction of the sheet's width and height.
    void At(double fx, double fy, int& r, int& g, int& b) const {
        const unsigned x = unsigned(fx * (uHeader.cupsWidth - 1)), y = unsigned(fy * (uHeader.cupsHeight - 1));
        const uint8_t* p = vPixels.data() + size_t(y) * uHeader.cupsBytesPerLine + size_t(x) * 3;
        r = p[0];
        g = p[1];
        b = p[2];
    }
    bool AllWhite() const {
        for (uint8_t v : vPixels)
            if (v != 0xFF)
                return false;
        return true;
    }
};

// The sheets of a raster file; empty when it is not PWG raster of 24-bit colour.
inline std::vector<RasterSheet> ReadRasterSheets(const std::string& sPath) {
    std::vector<RasterSheet> v;
    const int fd = ::open(sPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return v;
    cups_raster_t* pRaster = cupsRasterOpen(fd, CUPS_RASTER_READ);
    RasterSheet u;
    while (pRaster && cupsRasterReadHeader2(pRaster, &u.uHeader)) {
        if (u.uHeader.cupsBitsPerPixel != 24 || u.uHeader.cupsBytesPerLine == 0 || u.uHeader.cupsHeight > 20000) {
            v.clear();
            break;
        }
        u.vPixels.assign(size_t(u.uHeader.cupsBytesPerLine) * u.uHeader.cupsHeight, 0);
        if (cupsRasterReadPixels(pRaster, u.vPixels.data(), unsigned(u.vPixels.size())) != u.vPixels.size()) {
            v.clear();
            break;
        }
        v.push_back(u);
    }
    if (pRaster)
        cupsRasterClose(pRaster);
    ::close(fd);
    return v;
}
