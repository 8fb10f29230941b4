#pragma once

#include <cstdint>
#include <memory>

class MyScreenVideoCallback;
class MySceenVideoEncoder;

// Turns 32-bit screen frames into VP9 frames for screen video; encoded frames reach the
// sink's EncodedImageCallback before Encode returns.
class SceenVideoEncoder {
public:
    SceenVideoEncoder(MyScreenVideoCallback* oCallback, int iKeyFrameInterval);
    virtual ~SceenVideoEncoder();
    SceenVideoEncoder(const SceenVideoEncoder&) = delete;
    SceenVideoEncoder& operator=(const SceenVideoEncoder&) = delete;

    bool InitEncode(int iWidth, int iHeight, uint8_t uMaxFramerate, uint32_t uBitRate,
                    uint32_t uMaxPayloadSize);
    bool Encode(const uint8_t* sFrame, int iWidth, int iHeight, bool bKeyFrame);

    MySceenVideoEncoder* GetEncoder() { return m_oMySceenVideoEncoder.get(); }

private:
    std::unique_ptr<MySceenVideoEncoder> m_oMySceenVideoEncoder;
};
