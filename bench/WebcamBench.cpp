// The recorded webcam road: one 'V' image packet through the video client in player mode
// (VP9 decode, I420 copy, conversion to 32-bit pixels, hand-over to the front end), and the
// webcam encoder, at 640 x 360 and 1280 x 720. Prints milliseconds per frame. Run a Release
// build.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "media/CameraFrame.h"
#include "media/I420VideoFrame.h"
#include "media/codecs/MyVideoEngineCallback.h"
#include "media/codecs/MyWebcamVideoEncoder.h"
#include "media/RawVideoFrame.h"
#include "media/video/VideoClientController.h"
#include "support/ClientBase.h"

namespace {

using Clock = std::chrono::steady_clock;

// Run sets this back to zero before the playback, so the printed count belongs to one picture
// size.
int g_iFramesDrawn = 0;

// Takes the place of the front end. Command 63 brings a CameraFrame pointer cast to an integer,
// and this callback owns that frame, so without the delete each drawn picture would leak. Other
// commands are ignored.
void DrawCameraFrame(int iCommand, intptr_t pArgument)
{
    if (iCommand == 63) {
        ++g_iFramesDrawn;
        delete reinterpret_cast<CameraFrame*>(pArgument);
    }
}

// Keeps the encoder's output in memory so that Run can time encoding and playback apart. A frame
// and its key flag share one index in the two vectors; the remaining callbacks give fixed answers.
struct EncodedSink : public MyVideoEngineCallback {
    int SendPacket(int, const uint8_t*, int n) override { return n; }
    int SendRTCP(int, const uint8_t*, int n, int, int) override { return n; }
    void TraceText(const char*) override {}
    void SendStatistics(int, int, int) override {}
    void ReceiveStatistics(int, int) override {}
    bool FrameSizeChanged(int, int, int) override { return true; }
    bool DeliverFrame(bool, RawVideoFrame*) override { return false; }
    bool EncodedFrame(int, const uint8_t* p, int n, bool bKey, bool, int) override
    {
        // Copies the bytes, so the packets built after the encoding do not depend on the encoder's
        // buffer.
        m_vFrames.emplace_back(p, p + n);
        m_vKey.push_back(bKey);
        return true;
    }
    bool DecodedImageCallback(RawVideoFrame*) override { return false; }
    std::vector<std::vector<uint8_t>> m_vFrames;
    std::vector<bool> m_vKey;
};

// Draws a wave that moves with i, so successive pictures differ and the encoder has motion to
// code. Brightness stays within 110 - 60 = 50 and 110 + 60 = 170, which fits a byte without
// wrapping.
void FillPicture(I420VideoFrame& oFrame, int i)
{
    for (int y = 0; y < oFrame.Height(); ++y)
        for (int x = 0; x < oFrame.Width(); ++x)
            oFrame.DataY()[y * oFrame.StrideY() + x] =
                uint8_t(110 + 60 * std::sin((x + 3 * i) / 23.0) * std::cos((y + i) / 17.0));
}

void Run(int iWidth, int iHeight, int iFrames)
{
    EncodedSink oSink;
    MyWebcamVideoEncoder oEncoder(true, -1, &oSink);
    std::vector<I420VideoFrame> vPictures(static_cast<size_t>(iFrames));
    // All pictures are drawn before the clock starts, so the sine and cosine work is not counted
    // as encoding time.
    for (int i = 0; i < iFrames; ++i) {
        vPictures[size_t(i)].Allocate(iWidth, iHeight);
        FillPicture(vPictures[size_t(i)], i);
    }
    auto t0 = Clock::now();
    for (int i = 0; i < iFrames; ++i) {
        RawVideoFrame uFrame;
        uFrame.m_sImage = &vPictures[size_t(i)];
        oEncoder.Encode(&uFrame);
    }
    const double dEncode = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / iFrames;

    VideoClientController oClient;
    oClient.Start();
    std::vector<std::vector<uint8_t>> vPackets;
    // Wrapping the frames into packets also stays outside both timings; the key flag travels as 1
    // or 0.
    for (size_t i = 0; i < oSink.m_vFrames.size(); ++i)
        vPackets.push_back(VideoClientController::WriteVideoPacket(
            7, VideoClientController::VPRESENTER_SEND_IMAGE_VVIEWER, oSink.m_vKey[i] ? 1 : 0, nullptr,
            oSink.m_vFrames[i].data(), int(oSink.m_vFrames[i].size())));
    g_iFramesDrawn = 0;
    t0 = Clock::now();
    for (const auto& vPacket : vPackets) {
        VideoClientController::VideoCommand uCommand;
        // Parsing is part of the measured time. A packet that does not parse is skipped but still
        // counts in the average's divisor.
        if (VideoClientController::ParseVideoPacket(vPacket.data(), int64_t(vPacket.size()), uCommand))
            oClient.ProcessVideoCommand(uCommand);
    }
    const double dPlay = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / double(vPackets.size());
    oClient.Stop();
    std::printf("%4d x %-4d  encode %.2f ms/frame   player road (decode + 32-bit + front end) %.2f ms/frame  (%d of %zu drawn)\n",
                iWidth, iHeight, dEncode, dPlay, g_iFramesDrawn, vPackets.size());
}

} // namespace

int main()
{
    // The player mode and the drawing callback are set before the first Run, since its playback
    // relies on both.
    g_bRecordPlay = true;
    ClientBase::m_pExecuteGUI = &DrawCameraFrame;
    Run(640, 360, 150);
    Run(1280, 720, 100);
    return 0;
}
