#pragma once

#include <cstdint>

struct RawVideoFrame;

// How the video engine, its channels and the webcam codecs report to their owner (the video
// engine wrapper). The engine side only calls it.
class MyVideoEngineCallback {
public:
    virtual int SendPacket(int iCameraFeedId, const uint8_t* sData, int iLength) = 0;
    // iFractionLost 0..255 or -1, iAvailableBandwidth or -1.
    virtual int SendRTCP(int iCameraFeedId, const uint8_t* sData, int iLength, int iFractionLost,
                         int iAvailableBandwidth) = 0;
    virtual void TraceText(const char* sText) = 0;
    virtual void SendStatistics(int iValue1, int iValue2, int iValue3) = 0;
    virtual void ReceiveStatistics(int iCameraFeedId, int iValue) = 0;
    virtual bool FrameSizeChanged(int iUserId, int iWidth, int iHeight) = 0;
    // True when the callee took the frame (and with it the I420 image it carries).
    virtual bool DeliverFrame(bool bConvert, RawVideoFrame* pFrame) = 0;
    virtual bool EncodedFrame(int iUserId, const uint8_t* sData, int iLength, bool bKeyFrame,
                              bool bFromChannel, int iChannelId) = 0;
    // True when the callee took the frame; false leaves it with the caller.
    virtual bool DecodedImageCallback(RawVideoFrame* pFrame) = 0;
    virtual ~MyVideoEngineCallback() = default;
};
