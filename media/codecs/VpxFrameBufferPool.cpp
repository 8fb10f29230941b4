/*
 * Lends libvpx its picture buffers through two static callbacks. The pool travels as the private
 * pointer that Get is reached by, and each lent buffer carries its list entry in priv, so a
 * release finds the entry without a search.
 */
#include "media/codecs/VpxFrameBufferPool.h"

#include <new>

#include "support/MyLog.h"

bool VpxFrameBufferPool::InstallOn(vpx_codec_ctx_t* pDecoder)
{
    return vpx_codec_set_frame_buffer_functions(pDecoder, GetFrameBuffer, ReleaseFrameBuffer, this) == VPX_CODEC_OK;
}

int VpxFrameBufferPool::GetFrameBuffer(void* pPrivate, size_t uMinSize, vpx_codec_frame_buffer_t* pBuffer)
{
    return static_cast<VpxFrameBufferPool*>(pPrivate)->Get(uMinSize, pBuffer);
}

int VpxFrameBufferPool::Get(size_t uMinSize, vpx_codec_frame_buffer_t* pBuffer)
{
    if (uMinSize == 0 || uMinSize > m_uMaxBuffer) {
        LOG_WRITE(m_sOwner, 2, "a picture buffer of %zu bytes, more than the %zu the largest accepted picture takes, refused",
                  uMinSize, m_uMaxBuffer);
        return -1;
    }
    FrameBuffer* pFree = nullptr;
    for (FrameBuffer& b : m_oBuffers)
        if (!b.bInUse && b.uSize >= uMinSize) {
            pFree = &b;
            break;
        }
    if (!pFree) {
        // libvpx wants a buffer zeroed when it is first handed out.
        std::unique_ptr<uint8_t[]> pData(new (std::nothrow) uint8_t[uMinSize]());
        // A null return rather than an exception, which must not unwind through libvpx's C code.
        if (!pData)
            return -1;
        // An idle buffer too small for the new size goes rather than the list growing.
        m_oBuffers.remove_if([](const FrameBuffer& b) { return !b.bInUse; });
        // A std::list keeps its entries in place, so the priv pointers of lent buffers survive
        // this insertion and the removal above.
        m_oBuffers.push_back(FrameBuffer {std::move(pData), uMinSize, false});
        pFree = &m_oBuffers.back();
    }
    pFree->bInUse = true;
    pBuffer->data = pFree->pData.get();
    // The full capacity, which in a reused buffer may exceed uMinSize.
    pBuffer->size = pFree->uSize;
    pBuffer->priv = pFree;
    return 0;
}

int VpxFrameBufferPool::ReleaseFrameBuffer(void*, vpx_codec_frame_buffer_t* pBuffer)
{
    // Only marks the entry idle; its memory stays for a later Get.
    if (pBuffer && pBuffer->priv)
        static_cast<FrameBuffer*>(pBuffer->priv)->bInUse = false;
    return 0;
}
