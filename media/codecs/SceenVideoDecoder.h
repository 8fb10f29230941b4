#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "media/codecs/MyScreenVideoCallback.h"
#include "media/codecs/VpxFrameSizeReader.h"

class MySceenVideoDecoder;

// Turns screen-video frames back into 32-bit frames; decoded frames reach the sink's
// DecodedImageCallback before Decode returns. Never re-initialised: after a failed Decode
// its users delete it and make a new one for the current screen size.
class SceenVideoDecoder {
public:
    explicit SceenVideoDecoder(MyScreenVideoCallback* oCallback);
    virtual ~SceenVideoDecoder();
    SceenVideoDecoder(const SceenVideoDecoder&) = delete;
    SceenVideoDecoder& operator=(const SceenVideoDecoder&) = delete;

    bool InitDecode(int iWidth, int iHeight);
    // One complete encoded frame (all screen-video pieces of one delta joined).
    bool Decode(const uint8_t* sData, int iLength, bool bKeyFrame);
    // Asked between the frames of a packet (MySceenVideoDecoder::SetStopCheck): once true, the
    // rest of the packet is left and Decode gives no picture.
    void SetStopCheck(std::function<bool()> fStopped);
    // libvpx said the last Decode's data was damaged (MySceenVideoDecoder::DamagedInLastDecode).
    bool DamagedInLastDecode() const;
    // What the decoder holds once its stream stated uStated (MySceenVideoDecoder::Memory).
    size_t Memory(const VpxFrameSizeReader::Stated& uStated) const;
    // The 32-bit pixels of a decoded picture (rows of iWidth * 4 bytes into sPixels), the same
    // the decoder hands to DecodedImageCallback.
    static void ToPixels(const MyScreenVideoCallback::Planes& uPlanes, uint8_t* sPixels);

private:
    std::unique_ptr<MySceenVideoDecoder> m_oMySceenVideoDecoder;
};
