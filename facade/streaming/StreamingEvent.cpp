#include "facade/streaming/StreamingEvent.h"

#include "media/CameraFrame.h"
#include "media/CursorState.h"

StreamingEvent::~StreamingEvent() {
    switch (m_iType) {
    case STREAMING_EVENT_AUDIO: delete[] static_cast<int16_t*>(m_pData); break;
    case STREAMING_EVENT_CAMERA_FRAME: delete static_cast<CameraFrame*>(m_pData); break;
    case STREAMING_EVENT_SCREEN_BUFFER: delete static_cast<StreamingScreenCopy*>(m_pData); break;
    case STREAMING_EVENT_CURSOR: delete static_cast<CursorState*>(m_pData); break;
    case STREAMING_EVENT_SHARED_RECT: delete[] static_cast<int*>(m_pData); break;
    default: break;
    }
}

const int16_t* StreamingEvent::Samples() const {
    return m_iType == STREAMING_EVENT_AUDIO ? static_cast<const int16_t*>(m_pData) : nullptr;
}

CameraFrame* StreamingEvent::Frame() const {
    return m_iType == STREAMING_EVENT_CAMERA_FRAME ? static_cast<CameraFrame*>(m_pData) : nullptr;
}

StreamingScreenCopy* StreamingEvent::Screen() const {
    return m_iType == STREAMING_EVENT_SCREEN_BUFFER ? static_cast<StreamingScreenCopy*>(m_pData) : nullptr;
}

CursorState* StreamingEvent::Cursor() const {
    return m_iType == STREAMING_EVENT_CURSOR ? static_cast<CursorState*>(m_pData) : nullptr;
}

const int* StreamingEvent::Rect() const {
    return m_iType == STREAMING_EVENT_SHARED_RECT ? static_cast<const int*>(m_pData) : nullptr;
}

void* StreamingEvent::Release() {
    void* p = m_pData;
    m_pData = nullptr;
    return p;
}
