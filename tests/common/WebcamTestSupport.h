#pragma once

// Header-only helpers of the webcam tests: a moving test picture, PSNR, and a callback that
// keeps what the webcam codecs hand it.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <libyuv.h>

#include "media/CameraFrame.h"
#include "media/I420VideoFrame.h"
#include "media/codecs/MyVideoEngineCallback.h"
#include "media/codecs/MyWebcamVideoEncoder.h"
#include "media/RawVideoFrame.h"

namespace webcamtest {

// A smooth picture with a bright square that moves with iIndex, so delta frames carry motion.
inline void FillPicture(I420VideoFrame& oFrame, int iIndex)
{
    const int w = oFrame.Width(), h = oFrame.Height();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double v = 110 + 60 * std::sin((x + 2 * iIndex) / 23.0) * std::cos((y + iIndex) / 17.0);
            const int sx = (iIndex * 4) % (w > 32 ? w - 32 : 1), sy = h / 3;
            if (x >= sx && x < sx + 32 && y >= sy && y < sy + 32)
                v = 230;
            oFrame.DataY()[y * oFrame.StrideY() + x] = static_cast<uint8_t>(v);
        }
    for (int y = 0; y < (h + 1) / 2; ++y)
        for (int x = 0; x < (w + 1) / 2; ++x) {
            oFrame.DataU()[y * oFrame.StrideU() + x] = static_cast<uint8_t>(100 + (x + iIndex) % 40);
            oFrame.DataV()[y * oFrame.StrideV() + x] = static_cast<uint8_t>(150 - (y % 40));
        }
}

inline double Psnr(const uint8_t* a, int iStrideA, const uint8_t* b, int iStrideB, int iRowBytes, int iRows)
{
    double dSum = 0;
    for (int y = 0; y < iRows; ++y)
        for (int x = 0; x < iRowBytes; ++x) {
            const double d = double(a[y * iStrideA + x]) - double(b[y * iStrideB + x]);
            dSum += d * d;
        }
    const double dMse = dSum / (double(iRowBytes) * iRows);
    return dMse <= 1e-9 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / dMse);
}

struct EncodedFrameCopy {
    int m_iUserId = 0;
    bool m_bKeyFrame = false;
    std::vector<uint8_t> m_vData;
};

struct DecodedFrameCopy {
    int m_iUserId = 0;
    int m_iWidth = 0;
    int m_iHeight = 0;
    I420VideoFrame m_oFrame;
};

// Keeps encoded frames and copies of decoded frames; DecodedImageCallback answers
// m_bTakeDecoded (true: it takes and frees the frame itself).
class RecordingCallback : public MyVideoEngineCallback {
public:
    int SendPacket(int, const uint8_t*, int iLength) override { return iLength; }
    int SendRTCP(int, const uint8_t*, int iLength, int, int) override { return iLength; }
    void TraceText(const char*) override {}
    void SendStatistics(int, int, int) override {}
    void ReceiveStatistics(int, int) override {}
    bool FrameSizeChanged(int, int, int) override { return true; }
    bool DeliverFrame(bool, RawVideoFrame*) override { return false; }
    bool EncodedFrame(int iUserId, const uint8_t* sData, int iLength, bool bKeyFrame, bool, int) override
    {
        EncodedFrameCopy uCopy;
        uCopy.m_iUserId = iUserId;
        uCopy.m_bKeyFrame = bKeyFrame;
        uCopy.m_vData.assign(sData, sData + iLength);
        m_vEncoded.push_back(std::move(uCopy));
        return true;
    }
    bool DecodedImageCallback(RawVideoFrame* uFrame) override
    {
        DecodedFrameCopy uCopy;
        uCopy.m_iUserId = uFrame->m_hUserId;
        uCopy.m_iWidth = uFrame->m_hWidth;
        uCopy.m_iHeight = uFrame->m_hHeight;
        uCopy.m_oFrame = *static_cast<const I420VideoFrame*>(uFrame->m_sImage);
        m_vDecoded.push_back(std::move(uCopy));
        if (m_bTakeDecoded) {
            delete static_cast<I420VideoFrame*>(uFrame->m_sImage);
            return true;
        }
        return false;
    }

    bool m_bTakeDecoded = false;
    std::vector<EncodedFrameCopy> m_vEncoded;
    std::vector<DecodedFrameCopy> m_vDecoded;
};

// One encoded test picture: the VP9 frame and what it shows (FillPicture index, size).
struct EncodedPicture {
    std::vector<uint8_t> m_vData;
    bool m_bKeyFrame;
    int m_iIndex;
    int m_iWidth;
    int m_iHeight;
};

// iCount pictures of iWidth x iHeight (indexes from iFirst) through the real webcam encoder.
inline std::vector<EncodedPicture> EncodeClip(int iWidth, int iHeight, int iCount, int iFirst = 0)
{
    RecordingCallback oSink;
    MyWebcamVideoEncoder oEncoder(true, -1, &oSink);
    std::vector<EncodedPicture> vOut;
    for (int i = 0; i < iCount; ++i) {
        I420VideoFrame oPicture;
        oPicture.Allocate(iWidth, iHeight);
        FillPicture(oPicture, iFirst + i);
        RawVideoFrame uFrame;
        uFrame.m_sImage = &oPicture;
        EXPECT_TRUE(oEncoder.Encode(&uFrame));
        if (oSink.m_vEncoded.empty())
            break;
        vOut.push_back({oSink.m_vEncoded.back().m_vData, oSink.m_vEncoded.back().m_bKeyFrame, iFirst + i, iWidth,
                        iHeight});
    }
    return vOut;
}

// PSNR of a delivered 32-bit camera frame against the picture of index iIndex.
inline double PsnrAgainstSource(const CameraFrame& uFrame, int iIndex)
{
    I420VideoFrame oSource;
    oSource.Allocate(uFrame.m_hWidth, uFrame.m_hHeight);
    FillPicture(oSource, iIndex);
    std::vector<uint8_t> vExpected(size_t(uFrame.m_hWidth) * uFrame.m_hHeight * 4);
    libyuv::I420ToARGB(oSource.DataY(), oSource.StrideY(), oSource.DataU(), oSource.StrideU(), oSource.DataV(),
                       oSource.StrideV(), vExpected.data(), uFrame.m_hWidth * 4, uFrame.m_hWidth, uFrame.m_hHeight);
    return Psnr(vExpected.data(), uFrame.m_hWidth * 4, uFrame.m_pPixels, uFrame.m_hWidth * 4, uFrame.m_hWidth * 4,
                uFrame.m_hHeight);
}

} // namespace webcamtest
