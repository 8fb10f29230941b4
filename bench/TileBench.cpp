// The presenter's picture costs on one core: a 256 x 256 tile of a 1920 x 1080 screen encoded
// for each colour level and viewer kind, and the 1920 x 1080 meeting-information picture.
// Targets: JPEG and lossy WebP tiles within 3 ms, the picture within 20 ms. Prints the median
// of many runs in milliseconds. Run by hand from a Release build.
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "gui/GUIEnvironment.h"
#include "media/ScreenBuffer.h"
#include "media/ScreenUpdateItem.h"
#include "media/codecs/ChatTextRenderer.h"
#include "sharing/presenter/TileEncoder.h"
#include "support/ClientBase.h"

namespace {
using Clock = std::chrono::steady_clock;

// Keeps the process on the first processor it may use: the figures are for one core.
void PinToOneCore() {
    cpu_set_t uAllowed;
    CPU_ZERO(&uAllowed);
    if (sched_getaffinity(0, sizeof(uAllowed), &uAllowed) != 0) return;
    for (int i = 0; i < CPU_SETSIZE; ++i)
        if (CPU_ISSET(i, &uAllowed)) {
            cpu_set_t uOne;
            CPU_ZERO(&uOne);
            CPU_SET(i, &uOne);
            sched_setaffinity(0, sizeof(uOne), &uOne);
            return;
        }
}

// A desktop: light background with text lines, a shaded window and a photo-like area with
// grain, so tiles hold both sharp edges and many colours.
std::vector<uint8_t> Desktop(int w, int h) {
    std::vector<uint8_t> v(size_t(w) * h * 4);
    unsigned uSeed = 2024;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &v[(size_t(y) * w + x) * 4];
            uint8_t b = 235, g = 232, r = 228;
            if ((y / 5) % 4 == 1 && (x / 7) % 6 != 5) b = g = r = 35;
            if (x >= 128 && x < 384 && y >= 300 && y < 556) {
                uSeed = uSeed * 1103515245u + 12345u;
                const int n = int((uSeed >> 16) & 15) - 8;
                const double d = std::hypot(x - 256.0, y - 428.0);
                b = uint8_t(std::clamp(int(120 + 80 * std::sin(d / 14)) + n, 0, 255));
                g = uint8_t(std::clamp(int(90 + x / 4) + n, 0, 255));
                r = uint8_t(std::clamp(int(60 + y / 5) + n, 0, 255));
            }
            p[0] = b, p[1] = g, p[2] = r, p[3] = 0;
        }
    return v;
}

double MedianMs(int iRuns, const std::function<void()>& fWork) {
    fWork();  // warm-up: first-use set-up (font configuration, encoder tables) is not counted
    std::vector<double> v;
    for (int i = 0; i < iRuns; ++i) {
        const auto t0 = Clock::now();
        fWork();
        v.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void Row(const char* sWhat, double dMs, double dTargetMs, size_t uBytes) {
    if (uBytes == 0)
        std::printf("%-46s %8.3f ms\n", sWhat, dMs);
    else if (dTargetMs > 0)
        std::printf("%-46s %8.3f ms  %7zu bytes  (target %.0f ms: %s)\n", sWhat, dMs, uBytes, dTargetMs,
                    dMs <= dTargetMs ? "met" : "MISSED");
    else
        std::printf("%-46s %8.3f ms  %7zu bytes\n", sWhat, dMs, uBytes);
}
}  // namespace

int main() {
    PinToOneCore();
    const int W = 1920, H = 1080;
    std::vector<uint8_t> vPixels = Desktop(W, H);
    ScreenBuffer uScreen;
    uScreen.m_hWidth = W;
    uScreen.m_hHeight = H;
    uScreen.m_hBitsPerPixel = 32;
    uScreen.m_hBytesPerLine = W * 4;
    uScreen.m_pBits = vPixels.data();
    // Half text, half photo.
    const RECT rcTile{256, 300, 512, 556};

    std::printf("TileBench: median milliseconds, one core, 256 x 256 tile of a 1920 x 1080 screen\n");
    struct Kind {
        const char* sWhat;
        int iLevel;
        bool bBrowser;
        double dTargetMs;
    } kinds[] = {
        {"level 2, browser: GIF", 2, true, 0},
        {"level 3, browser: JPEG 50", 3, true, 3},
        {"level 4, browser: JPEG 75", 4, true, 3},
        {"level 5, browser: PNG", 5, true, 0},
        {"level 2, WebP viewer: lossy 75", 2, false, 3},
        {"level 3, WebP viewer: lossy 25", 3, false, 3},
        {"level 4, WebP viewer: lossy 75", 4, false, 3},
        {"level 5, WebP viewer: lossless", 5, false, 0},
    };
    for (const Kind& k : kinds) {
        size_t uBytes = 0;
        const double dMs = MedianMs(100, [&] {
            std::unique_ptr<ScreenUpdateItem> p = TileEncoder::EncodeUpdatedRect(&uScreen, k.iLevel, rcTile, 75, k.bBrowser, true);
            uBytes = p ? size_t(p->m_lLength) : 0;
        });
        Row(k.sWhat, dMs, k.dTargetMs, uBytes);
    }

    GUIEnvironment::ClientValues v = GUIEnvironment::GetClientValues();
    v.m_sClientName = "Quillora";
    v.m_sCurrentMeetingTopic = "Quarterly budget review";
    v.m_sConferenceNumber = "US +1 555 0100\r\nUK +44 20 7946 0000\r\nDE +49 30 1234567";
    v.m_sAttendeeAccessCode = "4321";
    GUIEnvironment::SetClientValues(v);
    ClientBase::m_sHostFirstName.Set("Ana");
    ClientBase::m_sHostLastName.Set("Lima");
    size_t uBytes = 0;
    // The process's first picture also sets up fontconfig (shown, not part of the target).
    const auto t0 = Clock::now();
    TileEncoder::DrawMeetingInfoImage(W, H);
    Row("first picture, font set-up included", std::chrono::duration<double, std::milli>(Clock::now() - t0).count(), 0,
        0);
    const double dPageMs = MedianMs(30, [&] {
        std::unique_ptr<ScreenUpdateItem> p = TileEncoder::DrawMeetingInfoImage(W, H);
        uBytes = p ? size_t(p->m_lLength) : 0;
    });
    Row("meeting-information picture 1920 x 1080 (PNG)", dPageMs, 20, uBytes);
    ChatTextRenderer::ReleaseFontConfiguration();
    return 0;
}
