/*
 * Passes the video frames of one user on to the engine's callback. SetSize has to come first: it
 * stores the size that RenderFrame compares each frame with, and that size starts at 0 x 0.
 * RenderFrame then wraps a private copy in a RawVideoFrame record, whose width and height are
 * those of the picture after rotation.
 */
#include "media/video/MyVideoRenderer.h"

#include <memory>

#include "media/I420VideoFrame.h"
#include "media/RawVideoFrame.h"
#include "media/codecs/MyVideoEngineCallback.h"
#include "support/MyLog.h"

MyVideoRenderer::MyVideoRenderer(int iUserId, MyVideoEngineCallback* oCallback)
    : m_iUserId(iUserId), m_oCallback(oCallback)
{
}

bool MyVideoRenderer::SetSize(int iWidth, int iHeight, int /*iReserved*/)
{
    const int iOldWidth = m_iWidth.load();
    const int iOldHeight = m_iHeight.load();
    if (iOldWidth == iWidth && iOldHeight == iHeight)
        return true;
    LOG_WRITE("MyVideoRenderer::SetSize", 0, "(%d, %d) -> (%d, %d)", iOldWidth, iOldHeight, iWidth, iHeight);
    m_iWidth = iWidth;
    m_iHeight = iHeight;
    if (m_oCallback != nullptr)
        m_oCallback->FrameSizeChanged(m_iUserId, iWidth, iHeight);
    return true;
}

bool MyVideoRenderer::RenderFrame(const I420VideoFrame& oFrame)
{
    if (oFrame.Width() != m_iWidth || oFrame.Height() != m_iHeight) {
        LOG_WRITE("MyVideoRenderer::RenderFrame", 2,
                  "frame->GetWidth() = %d, m_iWidth = %d, frame->GetHeight() = %d, m_iHeight = %d", oFrame.Width(),
                  m_iWidth.load(), oFrame.Height(), m_iHeight.load());
        return false;
    }
    // The record keeps its sizes in 16 bits, so a side above 65535 would be cut by the casts
    // below.
    if (oFrame.IsEmpty() || oFrame.Width() > 0xffff || oFrame.Height() > 0xffff) {
        LOG_WRITE("MyVideoRenderer::RenderFrame", 2, "oCopy is NULL");
        return false;
    }
    auto oCopy = std::make_unique<I420VideoFrame>(oFrame);
    RawVideoFrame uRecord;
    uRecord.m_hUserId = static_cast<uint16_t>(m_iUserId);
    const bool bSwap = oFrame.m_iRotation == 90 || oFrame.m_iRotation == 270;
    uRecord.m_hWidth = static_cast<uint16_t>(bSwap ? oCopy->Height() : oCopy->Width());
    uRecord.m_hHeight = static_cast<uint16_t>(bSwap ? oCopy->Width() : oCopy->Height());
    uRecord.m_sImage = oCopy.get();
    if (m_oCallback == nullptr || !m_oCallback->DeliverFrame(true, &uRecord))
        return false;
    // A true answer from DeliverFrame means the receiver now owns the copy; on false, oCopy still
    // holds it and frees it.
    oCopy.release();
    return true;
}
