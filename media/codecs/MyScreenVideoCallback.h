#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

// Where the screen-video codecs deliver their output; implemented by the presenter's viewer
// session, the viewer kernel and the conversion core. Called on the caller's thread from
// inside SceenVideoEncoder::Encode and SceenVideoDecoder::Decode.
class MyScreenVideoCallback {
public:
    // One encoded frame; the bytes belong to the encoder and live only during the call.
    virtual void EncodedImageCallback(const uint8_t* sData, int iLength, bool bKeyFrame) {}
    // One decoded frame of iWidth x iHeight 32-bit pixels (rows of iWidth * 4 bytes); the
    // receiver owns the buffer and frees it with delete[]. A sink that does not override this
    // still must not leak the frame, so the default frees it.
    virtual void DecodedImageCallback(uint8_t* sBuffer, int iWidth, int iHeight) { delete[] sBuffer; }
    // Where a decoder takes the buffer for its next frame (iBytes, freed with delete[]; its bytes
    // are all overwritten), on the decoding thread: a sink that gets its frames' buffers back
    // can lend one out again instead of a new allocation each frame. Null when memory is short.
    virtual uint8_t* NewImageBuffer(size_t iBytes) { return new (std::nothrow) uint8_t[iBytes]; }

    // One decoded 4:2:0 picture as the decoder holds it: the planes live only during the call.
    struct Planes {
        const uint8_t* pY = nullptr;
        const uint8_t* pU = nullptr;
        const uint8_t* pV = nullptr;
        int iStrideY = 0;
        int iStrideU = 0;
        int iStrideV = 0;
        int iWidth = 0;
        int iHeight = 0;
    };
    // A sink that turns the pictures into 32-bit pixels itself (later, on another thread, with
    // SceenVideoDecoder::ToPixels) copies the planes here and returns true; then neither
    // NewImageBuffer nor DecodedImageCallback is called for the picture. By default the decoder
    // converts it on the decoding thread.
    virtual bool DecodedPlanesCallback(const Planes&) { return false; }
    virtual ~MyScreenVideoCallback() = default;
};
