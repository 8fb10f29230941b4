#pragma once

#include <cstdint>

struct RawVideoFrame;

// What the video engine, its channels, captures and renderers and the webcam codecs report to
// their owner. The engine side only calls it; VideoEngineWrapper implements it.
class MyVideoEngineCallback {
public:
    virtual int SendPacket(int iCameraFeedId, const uint8_t* sData, int iLength) = 0;
    // iFractionLost 0..255 or -1, iBandwidth the available receive bandwidth or -1.
    virtual int SendRTCP(int iCameraFeedId, const uint8_t* sData, int iLength, int iFractionLost,
                         int iBandwidth) = 0;
    virtual void TraceText(const char* sText) = 0;
    virtual void SendStatistics(int iValue1, int iValue2, int iValue3) = 0;
    virtual void ReceiveStatistics(int iCameraFeedId, int iValue) = 0;
    virtual bool FrameSizeChanged(int iUserId, int iWidth, int iHeight) = 0;
    // True when the callee took the frame (and the image it points to).
    virtual bool DeliverFrame(bool bConvert, RawVideoFrame* uRawVideoFrame) = 0;
    // bFromChannel: 1 from a channel (iChannel its id), 0 from the webcam encoder (iChannel -1).
    virtual bool EncodedFrame(int iUserId, const uint8_t* sData, int iLength, bool bKeyFrame,
                              bool bFromChannel, int iChannel) = 0;
    // True when the callee took the frame; false leaves it with the caller.
    virtual bool DecodedImageCallback(RawVideoFrame* uRawVideoFrame) = 0;
    virtual ~MyVideoEngineCallback() = default;
};
