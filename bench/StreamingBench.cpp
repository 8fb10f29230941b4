// The streaming client's tick: what one tick costs the streaming thread when a new screen
// arrived, with both streams (high and low) encoded and the sound of the tick. A broadcast
// host ticks every 40 ms, so a tick must stay below that.
//
// Each tick is queued as one batch (four 10-ms sound chunks, a screen buffer, the tick) and
// timed from the queuing to the moment the thread has handled it.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "client/web/ClientUtility.h"
#include "client/SharingMediaHooks.h"
#include "facade/FacadeSettings.h"
#include "facade/streaming/StreamingClient.h"
#include "facade/streaming/StreamingEvent.h"
#include "facade/streaming/StreamingTimer.h"
#include "media/codecs/ChatTextRenderer.h"
#include "platform/PlatformPaths.h"
#include "support/ClientBase.h"

namespace {

using Clock = std::chrono::steady_clock;

StreamingEvent* ScreenEvent(int w, int h, int iTick, bool bWhole) {
    auto pCopy = std::make_unique<StreamingScreenCopy>();
    const size_t iBytes = size_t(w) * h * 4;
    pCopy->m_sPixels.reset(new uint8_t[iBytes]);
    uint8_t* p = pCopy->m_sPixels.get();
    // A desktop of text-like stripes; a small change moves one box, a whole change scrolls
    // every row by one.
    for (int y = 0; y < h; ++y) {
        const int yy = bWhole ? y + iTick : y;
        for (int x = 0; x < w; ++x) {
            uint8_t* q = p + (size_t(y) * w + x) * 4;
            const uint8_t v = ((yy / 3) % 5 == 0 && (x / 7) % 3 != 0) ? 40 : 235;
            q[0] = q[1] = q[2] = v;
            q[3] = 255;
        }
    }
    if (!bWhole) {
        const int bx = (iTick * 16) % (w - 64), by = h / 3;
        for (int y = by; y < by + 64; ++y)
            for (int x = bx; x < bx + 64; ++x) {
                uint8_t* q = p + (size_t(y) * w + x) * 4;
                q[0] = 200;
                q[1] = 60;
                q[2] = 20;
            }
    }
    pCopy->m_uImage.m_hWidth = uint16_t(w);
    pCopy->m_uImage.m_hHeight = uint16_t(h);
    pCopy->m_uImage.m_hBitsPerPixel = 32;
    pCopy->m_uImage.m_hBytesPerLine = uint16_t(w * 4);
    pCopy->m_uImage.m_pBits = p;
    return new StreamingEvent(std::move(pCopy), int(iBytes));
}

void WaitHandled(uint64_t lCount) {
    while (StreamingClient::m_lEventsHandled.load() < lCount)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
}

void Run(int iMonitorWidth, int iMonitorHeight, bool bWhole) {
    static int s_iWidth, s_iHeight;
    s_iWidth = iMonitorWidth;
    s_iHeight = iMonitorHeight;
    StreamingClient::m_pPrimaryMonitorSize = [](int& w, int& h) {
        w = s_iWidth;
        h = s_iHeight;
    };
    // The frame takes the monitor's size (a streaming request).
    SharingMediaHooks::m_bStreamingRequested = true;
    StreamingClient::m_bAdaptiveStreaming = true;
    StreamingClient::m_iStreamingBandwidthHigh = 524288;
    StreamingClient::m_iStreamingBandwidthLow = 262144;

    InboundQueue<StreamingEvent>& q = StreamingClient::EventQueue();
    uint64_t lPosted = StreamingClient::m_lEventsHandled.load();
    StreamingClient oClient;
    oClient.StartStreaming();
    lPosted += 2;  // the START and the display format it queues
    WaitHandled(lPosted);
    const int aRect[4] = {0, 0, iMonitorWidth, iMonitorHeight};
    StreamingClient::PostSharedRect(aRect);
    WaitHandled(++lPosted);

    const int iTicks = 250, iWarmUp = 10;
    std::vector<double> vMs;
    std::vector<int16_t> vSound(480);
    int iChunk = 0;
    for (int t = 0; t < iTicks; ++t) {
        std::vector<StreamingEvent*> vBatch;
        for (int c = 0; c < 4; ++c, ++iChunk) {
            auto s = std::make_unique<int16_t[]>(480);
            for (int i = 0; i < 480; ++i)
                s[i] = int16_t(6000 * std::sin(2 * M_PI * 440 * (iChunk * 480 + i) / 48000.0));
            vBatch.push_back(new StreamingEvent(std::move(s), 960));
        }
        vBatch.push_back(ScreenEvent(iMonitorWidth, iMonitorHeight, t, bWhole));
        vBatch.push_back(new StreamingEvent(STREAMING_EVENT_TIMER));
        const auto t0 = Clock::now();
        for (StreamingEvent* e : vBatch)
            q.Push(std::unique_ptr<StreamingEvent>(e));
        lPosted += vBatch.size();
        WaitHandled(lPosted);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (t >= iWarmUp)
            vMs.push_back(ms);
    }
    oClient.StopStreaming();
    oClient.Join();
    std::filesystem::remove(oClient.GetSavedPath());

    std::sort(vMs.begin(), vMs.end());
    double dSum = 0;
    for (double d : vMs)
        dSum += d;
    std::printf("%4d x %-4d %-22s frame %4d x %-4d ticks %zu  mean %6.2f ms  median %6.2f  p95 %6.2f  max %6.2f\n",
                iMonitorWidth, iMonitorHeight, bWhole ? "whole screen scrolls" : "one box moves",
                StreamingClient::m_iStreamingWidth.load(), StreamingClient::m_iStreamingHeight.load(), vMs.size(),
                dSum / double(vMs.size()), vMs[vMs.size() / 2], vMs[vMs.size() * 95 / 100], vMs.back());
}

}  // namespace

int main() {
    const std::string sRoot = PlatformPaths::GetTempFolder() + "streaming-bench-" + std::to_string(getpid());
    std::filesystem::create_directories(sRoot + "/data");
    std::filesystem::create_directories(sRoot + "/store");
    setenv("XDG_DATA_HOME", (sRoot + "/data").c_str(), 1);
    FacadeSettings::m_sRecordingStorageFilePath.Set(sRoot + "/store");
    StreamingTimer::m_bQueueTicks = false;
    StreamingClient::m_iBandwidthCheckMs = 0;
    StreamingClient::m_iEndWaitMs = 0;
    // A broadcast host: the 40-ms tick and the encoder's rate for it (its messages find no
    // connection here and are dropped after they were built).
    ClientBase::m_iJoinMeetingType = 5;
    ClientBase::m_iUserType = 0x01;
    ClientUtility::m_bAverageUploadBandwidthReady = true;
    ClientUtility::m_iAverageUploadBandwidth = 4000;
    unsigned iCores = std::thread::hardware_concurrency();
    double aLoad[3] = {0, 0, 0};
    if (getloadavg(aLoad, 3) > 0)
        std::printf("machine: %u processors, load %.1f\n", iCores, aLoad[0]);
    for (bool bWhole : {false, true}) {
        Run(1366, 768, bWhole);
        Run(1920, 1080, bWhole);
    }
    if (getloadavg(aLoad, 3) > 0)
        std::printf("load at the end %.1f\n", aLoad[0]);
    std::filesystem::remove_all(sRoot);
    ChatTextRenderer::ReleaseFontConfiguration();
    return 0;
}
