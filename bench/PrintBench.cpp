// Remote printing: a received PNG page (A4 at 150 dpi, a document-like picture) to an A4
// sheet of PWG raster at 300 dpi. Measures the conversion alone (decode, stretch, raster into
// memory) and whole jobs submitted to a private CUPS scheduler through the print-job handler.
// Prints pages per second. Run a Release build; the goal is at least 5 pages per second.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cups/cups.h>
#include <string>
#include <vector>

#include "common/PrivateCupsd.h"
#include "facade/printing/PageRasterWriter.h"
#include "facade/dialogs/VPrintJobHandler.h"
#include "gui/PrintJob.h"
#include "media/codecs/CxImage.h"
#include "platform/PlatformPaths.h"

namespace {

using Clock = std::chrono::steady_clock;

// Text-like rows and a coloured block, so that the PNG compresses like a printed page.
std::vector<uint8_t> DocumentPng() {
    const uint32_t w = 1240, h = 1754;
    std::vector<uint8_t> v(size_t(w) * h * 3, 255);
    for (uint32_t y = 100; y < h - 100; ++y)
        for (uint32_t x = 100; x < w - 100; ++x) {
            uint8_t* p = &v[(size_t(y) * w + x) * 3];
            if ((y / 12) % 3 == 0 && ((x * 7 + y * 3) % 11) < 5)
                p[0] = p[1] = p[2] = 20;
            if (y > 1200 && y < 1500 && x > 300 && x < 900) {
                p[0] = uint8_t(x);
                p[1] = uint8_t(y);
                p[2] = 128;
            }
        }
    CxImage o;
    o.CreateFromArray(v.data(), w, h, 24, w * 3, false);
    uint8_t* p = nullptr;
    int32_t n = 0;
    o.Encode(p, n, CXIMAGE_FORMAT_PNG);
    std::vector<uint8_t> vOut(p, p + n);
    std::free(p);
    return vOut;
}

ssize_t Discard(void*, unsigned char*, size_t n) {
    return ssize_t(n);
}

}  // namespace

int main() {
    const std::vector<uint8_t> vPng = DocumentPng();
    std::printf("page: 1240 x 1754 PNG, %zu bytes\n", vPng.size());

    // The conversion alone.
    {
        PageRasterWriter oWriter;
        oWriter.SetMedia(PageRasterWriter::Media());
        cups_raster_t* pRaster = cupsRasterOpenIO(Discard, nullptr, CUPS_RASTER_WRITE_PWG);
        const int iPages = 40;
        const auto t0 = Clock::now();
        for (int i = 0; i < iPages; ++i) {
            CxImage o;
            std::string sError;
            PageRasterWriter::DecodePage(vPng.data(), vPng.size(), CXIMAGE_FORMAT_PNG, o, sError);
            oWriter.WritePage(pRaster, &o);
        }
        const double fSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
        cupsRasterClose(pRaster);
        std::printf("PNG page to A4 300 dpi raster (memory): %.1f pages/s, %.1f ms/page\n", iPages / fSeconds,
                    1000 * fSeconds / iPages);
    }

    // Whole jobs through a private scheduler.
    if (!PrivateCupsd::Available()) {
        std::printf("cupsd not installed: job submission not measured\n");
        return 0;
    }
    std::string sFolder = PlatformPaths::GetTempFolder() + "printbench-XXXXXX";
    if (!mkdtemp(sFolder.data()))
        return 1;
    {
        PrivateCupsd oCupsd(sFolder);
        if (!oCupsd.Start() || !oCupsd.AddQueue("Bench") || !oCupsd.SetDefault("Bench")) {
            std::printf("private cupsd did not start\n");
            return 1;
        }
        ::setenv("CUPS_SERVER", oCupsd.Socket().c_str(), 1);
        cupsSetServer(nullptr);
        VPrintJobHandler oHandler;
        const int iJobs = 4, iPagesPerJob = 10;
        const auto t0 = Clock::now();
        for (int j = 0; j < iJobs; ++j) {
            PrintJob oJob(1, iPagesPerJob);
            for (int i = 0; i < iPagesPerJob; ++i) {
                oJob.AddPage(i, iPagesPerJob, int64_t(vPng.size()));
                oJob.AppendToLastPage(vPng.data(), int64_t(vPng.size()));
            }
            oHandler.PCMain(&oJob);
        }
        const double fSubmitted = std::chrono::duration<double>(Clock::now() - t0).count();
        const bool bAll = oCupsd.WaitForJobs("Bench", iJobs, 120000);
        const double fCaptured = std::chrono::duration<double>(Clock::now() - t0).count();
        std::printf("submitted to cupsd: %d jobs of %d pages: %.1f pages/s submitted, %.1f pages/s until captured%s\n", iJobs,
                    iPagesPerJob, iJobs * iPagesPerJob / fSubmitted, iJobs * iPagesPerJob / fCaptured,
                    bAll ? "" : " (not all jobs captured)");
        oCupsd.Stop();
    }
    std::filesystem::remove_all(sFolder);
    return 0;
}
