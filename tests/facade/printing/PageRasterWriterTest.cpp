// Page images to raster sheets: sizes checked before decoding, the printable area, and a
// fixed-seed loop over damaged PNG and BMP pages.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "PageImages.h"
#include "facade/printing/PageRasterWriter.h"
#include "media/codecs/CxImage.h"

namespace {

// A raster stream into memory.
struct MemoryRaster {
    std::vector<uint8_t> vBytes;
    cups_raster_t* pRaster = nullptr;
    // CUPS keeps this pointer as the context for Write, so the object must stay at its address
    // while the stream is open.
    MemoryRaster() { pRaster = cupsRasterOpenIO(Write, this, CUPS_RASTER_WRITE_PWG); }
    ~MemoryRaster() { Close(); }
    // May be called twice: Read closes the stream, and the destructor then finds a null pointer.
    void Close() {
        if (pRaster)
            cupsRasterClose(pRaster);
        pRaster = nullptr;
    }
    static ssize_t Write(void* p, unsigned char* pData, size_t n) {
        auto* o = static_cast<MemoryRaster*>(p);
        o->vBytes.insert(o->vBytes.end(), pData, pData + n);
        return ssize_t(n);
    }
    // The sheets, read back.
    std::vector<std::pair<cups_page_header2_t, std::vector<uint8_t>>> Read() {
        // Ends the writing side first, so vBytes no longer changes while it is read. No sheet can
        // be written after this.
        Close();
        size_t iPos = 0;
        auto Reader = [](void* p, unsigned char* pOut, size_t n) -> ssize_t {
            auto* u = static_cast<std::pair<MemoryRaster*, size_t*>*>(p);
            // Hands out at most what is left and then 0, which CUPS takes as the end, so the
            // header loop below stops.
            const size_t iLeft = u->first->vBytes.size() - *u->second;
            n = std::min(n, iLeft);
            std::memcpy(pOut, u->first->vBytes.data() + *u->second, n);
            *u->second += n;
            return ssize_t(n);
        };
        std::pair<MemoryRaster*, size_t*> uContext {this, &iPos};
        cups_raster_t* r = cupsRasterOpenIO(Reader, &uContext, CUPS_RASTER_READ);
        std::vector<std::pair<cups_page_header2_t, std::vector<uint8_t>>> v;
        cups_page_header2_t h;
        while (r && cupsRasterReadHeader2(r, &h)) {
            std::vector<uint8_t> vPixels(size_t(h.cupsBytesPerLine) * h.cupsHeight);
            // A sheet with too few pixels ends the reading and is left out, so a caller notices it
            // by the count.
            if (cupsRasterReadPixels(r, vPixels.data(), unsigned(vPixels.size())) != vPixels.size())
                break;
            v.emplace_back(h, std::move(vPixels));
        }
        if (r)
            cupsRasterClose(r);
        return v;
    }
};

// A small sheet keeps the loops fast: 20 x 30 mm.
PageRasterWriter::Media SmallMedia(int iMargin = 0) {
    PageRasterWriter::Media u;
    u.m_sName = "custom_small_20x30mm";
    // Sizes are in hundredths of a millimetre: 2000 is 20 mm, and a margin of 200 is 2 mm.
    u.m_iWidth = 2000;
    u.m_iLength = 3000;
    u.m_iLeft = u.m_iRight = u.m_iTop = u.m_iBottom = iMargin;
    return u;
}

TEST(PageRasterWriter, PageImagesAreCheckedBeforeDecoding) {
    std::vector<uint8_t> vHugePng = SolidPng(4, 4, 1, 2, 3);
    // IHDR width and height at bytes 16 and 20: 2^31 x 2^31.
    for (int i : {16, 20}) {
        vHugePng[i] = 0x80;
        vHugePng[i + 1] = vHugePng[i + 2] = vHugePng[i + 3] = 0;
    }
    std::vector<uint8_t> vTooWide = SolidBmp(2, 2, 1, 2, 3);
    // The width is stored low byte first, so 0x11, 0x27 read as 0x2711. The two upper bytes are
    // already 0 from the old width of 2.
    vTooWide[18] = 0x11;
    vTooWide[19] = 0x27;  // 10,001
    // The PNG cut to 33 bytes keeps the 8-byte signature and the 25-byte IHDR chunk, so its size
    // can be read but no pixels follow.
    const struct {
        const char* sWhat;
        std::vector<uint8_t> vData;
        uint32_t uFormat;
        bool bDecodes;
    } aCases[] = {
        {"a PNG page", SolidPng(30, 40, 10, 20, 30), CXIMAGE_FORMAT_PNG, true},
        {"a bottom-up bitmap", SolidBmp(30, 40, 10, 20, 30), CXIMAGE_FORMAT_BMP, true},
        {"a top-down bitmap", SolidBmp(30, -40, 10, 20, 30), CXIMAGE_FORMAT_BMP, true},
        {"a PNG claiming 2^31 x 2^31 pixels", vHugePng, CXIMAGE_FORMAT_PNG, false},
        {"a bitmap wider than the cap", vTooWide, CXIMAGE_FORMAT_BMP, false},
        {"a bitmap of width 0", [] { auto v = SolidBmp(2, 2, 0, 0, 0); v[18] = 0; v[19] = 0; return v; }(), CXIMAGE_FORMAT_BMP, false},
        {"a PNG cut after its header", [] { auto v = SolidPng(30, 40, 1, 1, 1); v.resize(33); return v; }(), CXIMAGE_FORMAT_PNG, false},
        {"a bitmap read as PNG", SolidBmp(3, 3, 0, 0, 0), CXIMAGE_FORMAT_PNG, false},
        {"nothing", {}, CXIMAGE_FORMAT_PNG, false},
    };
    for (const auto& c : aCases) {
        CxImage o;
        std::string sError;
        EXPECT_EQ(PageRasterWriter::DecodePage(c.vData.data(), c.vData.size(), c.uFormat, o, sError), c.bDecodes) << c.sWhat;
        // Return value, image and error text must agree: a refused page leaves no valid image and
        // gives a reason, a decoded one leaves the text empty.
        EXPECT_EQ(o.IsValid(), c.bDecodes) << c.sWhat;
        EXPECT_EQ(sError.empty(), c.bDecodes) << c.sWhat << ": " << sError;
    }
}

TEST(PageRasterWriter, TheImageFillsThePrintableAreaAndTheMarginsStayWhite) {
    PageRasterWriter oWriter;
    // 2 mm margins: 24 pixels at 300 dpi.
    ASSERT_TRUE(oWriter.SetMedia(SmallMedia(200)));
    EXPECT_EQ(oWriter.PrintableLeft(), 24);
    EXPECT_EQ(oWriter.PrintableTop(), 24);
    CxImage o;
    std::string sError;
    const std::vector<uint8_t> v = SolidPng(7, 5, 200, 100, 50);
    ASSERT_TRUE(PageRasterWriter::DecodePage(v.data(), v.size(), CXIMAGE_FORMAT_PNG, o, sError));
    MemoryRaster m;
    ASSERT_TRUE(oWriter.WritePage(m.pRaster, &o));
    // A null image still produces a sheet, all white, in the same stream.
    ASSERT_TRUE(oWriter.WritePage(m.pRaster, nullptr));
    const auto vSheets = m.Read();
    ASSERT_EQ(vSheets.size(), 2u);
    const auto& h = vSheets[0].first;
    // At 300 dpi, 20 mm is 20 / 25.4 * 300 = 236.2 and 30 mm is 354.3, which give 236 and 354
    // pixels.
    EXPECT_EQ(h.cupsWidth, 236u);
    EXPECT_EQ(h.cupsHeight, 354u);
    auto At = [&](size_t iSheet, unsigned x, unsigned y) {
        // Both sheets use the same media, so the line length from the first header fits the second
        // too. A pixel is three bytes, red first.
        const uint8_t* p = vSheets[iSheet].second.data() + size_t(y) * h.cupsBytesPerLine + size_t(x) * 3;
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    const std::array<int, 3> kWhite {255, 255, 255}, kColour {200, 100, 50};
    EXPECT_EQ(At(0, 23, 100), kWhite) << "left margin";
    EXPECT_EQ(At(0, 24, 100), kColour) << "first printable column";
    // The 7 x 5 image is stretched to 236 - 48 = 188 by 354 - 48 = 306 pixels, so the last
    // coloured column is 211 and the right margin starts at 212.
    EXPECT_EQ(At(0, 236 - 25, 354 - 25), kColour) << "last printable pixel";
    EXPECT_EQ(At(0, 236 - 24, 100), kWhite) << "right margin";
    EXPECT_EQ(At(0, 100, 23), kWhite) << "top margin";
    EXPECT_EQ(At(0, 100, 354 - 24), kWhite) << "bottom margin";
    EXPECT_EQ(At(1, 118, 177), kWhite) << "a sheet without an image";
}

TEST(PageRasterWriter, DamagedPagesFailCleanlyOrPrint) {
    // The fixed seed gives the same damage on each run, so a round number in a failure can be
    // repeated.
    std::mt19937 uRandom(20261215);
    // The third seed covers stored padding and row order: 17 pixels take 51 bytes, filled up to
    // 52, and the negative height means top-down rows.
    const std::vector<std::pair<std::vector<uint8_t>, uint32_t>> vSeeds = {
        {SolidPng(40, 30, 9, 99, 199), CXIMAGE_FORMAT_PNG},
        {SolidBmp(40, 30, 9, 99, 199), CXIMAGE_FORMAT_BMP},
        {SolidBmp(17, -9, 1, 2, 3), CXIMAGE_FORMAT_BMP},
    };
    PageRasterWriter oWriter;
    ASSERT_TRUE(oWriter.SetMedia(SmallMedia()));
    // Counted so that the loop cannot pass with damage that is always refused or never noticed.
    int iPrinted = 0, iRefused = 0;
    for (int iRound = 0; iRound < 600; ++iRound) {
        const auto& uSeed = vSeeds[size_t(iRound) % vSeeds.size()];
        std::vector<uint8_t> v = uSeed.first;
        switch (uRandom() % 4) {
        case 0:  // bytes flipped anywhere
            // Changes one to eight places. The XOR value is 1 to 255, never 0, so each step really
            // alters its byte.
            for (int k = 0, n = 1 + int(uRandom() % 8); k < n; ++k)
                v[uRandom() % v.size()] ^= uint8_t(1 + uRandom() % 255);
            break;
        case 1:  // cut short
            // The new length runs from 0 to one less than the old, so the empty page is among the
            // cases.
            v.resize(uRandom() % v.size());
            break;
        case 2: {  // a size field of the header overwritten with a large or odd value
            // Width or height: bytes 16 and 20 in a PNG, 18 and 22 in a bitmap.
            const size_t i = uSeed.second == CXIMAGE_FORMAT_PNG ? 16 + 4 * (uRandom() % 2) : 18 + 4 * (uRandom() % 2);
            // Either within 4096 of the 32-bit maximum, which a signed reading turns into -1 to
            // -4096, or 0 to 39,999. The bytes are written low first, so a PNG, which stores high
            // first, sees them swapped: 1 becomes 0x01000000.
            const uint32_t x = uRandom() % 2 ? 0xFFFFFFFFu - uRandom() % 4096 : uRandom() % 40000;
            for (int k = 0; k < 4; ++k)
                v[i + size_t(k)] = uint8_t(x >> (8 * k));
            break;
        }
        default:  // the body damaged past the header
            for (size_t i = 40; i < v.size(); i += 1 + uRandom() % 16)
                v[i] = uint8_t(uRandom());
            break;
        }
        CxImage o;
        std::string sError;
        const bool bDecoded = PageRasterWriter::DecodePage(v.data(), v.size(), uSeed.second, o, sError);
        EXPECT_EQ(bDecoded, o.IsValid());
        if (bDecoded) {
            // Multiplied in 64 bits, because the product of two 32-bit sizes could wrap and look
            // small.
            EXPECT_LE(uint64_t(o.GetWidth()) * o.GetHeight(), PageRasterWriter::MAX_PAGE_PIXELS);
            ++iPrinted;
        } else {
            ++iRefused;
        }
        MemoryRaster m;
        // The same writer serves all rounds, so trouble left behind by one page would show in a
        // later one. A refused page still has to give exactly one blank sheet.
        ASSERT_TRUE(oWriter.WritePage(m.pRaster, bDecoded ? &o : nullptr)) << "round " << iRound;
        ASSERT_EQ(m.Read().size(), 1u) << "round " << iRound;
    }
    // Both outcomes occur.
    EXPECT_GT(iPrinted, 0);
    EXPECT_GT(iRefused, 0);
}

}  // namespace
