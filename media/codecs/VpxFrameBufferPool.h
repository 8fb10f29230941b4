#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>

#include <vpx/vpx_decoder.h>
#include <vpx/vpx_frame_buffer.h>

// The picture buffers a libvpx decoder decodes into, each at most a given size. libvpx takes
// every VP9 picture buffer from the pool it is given, for key, intra-only and inter frames
// alike and for each frame of a superframe, so a buffer beyond the bound is refused before
// anything is decoded into it. Idle buffers are reused; the list never grows beyond the
// buffers the decoder holds at once. The decoder must go before the pool.
class VpxFrameBufferPool {
public:
    // sOwner names the decoder in the refusal's log line.
    VpxFrameBufferPool(size_t uMaxBuffer, const char* sOwner) : m_uMaxBuffer(uMaxBuffer), m_sOwner(sOwner) {}
    VpxFrameBufferPool(const VpxFrameBufferPool&) = delete;
    VpxFrameBufferPool& operator=(const VpxFrameBufferPool&) = delete;

    // Gives the decoder its buffers from this pool; false when libvpx refuses.
    bool InstallOn(vpx_codec_ctx_t* pDecoder);
    // Frees every buffer (after the decoder that held them has gone).
    void Clear() { m_oBuffers.clear(); }

private:
    struct FrameBuffer {
        std::unique_ptr<uint8_t[]> pData;
        size_t uSize = 0;
        bool bInUse = false;
    };
    static int GetFrameBuffer(void* pPrivate, size_t uMinSize, vpx_codec_frame_buffer_t* pBuffer);
    static int ReleaseFrameBuffer(void* pPrivate, vpx_codec_frame_buffer_t* pBuffer);
    int Get(size_t uMinSize, vpx_codec_frame_buffer_t* pBuffer);

    const size_t m_uMaxBuffer;
    const char* const m_sOwner;
    std::list<FrameBuffer> m_oBuffers;
};
