#pragma once

#include <cstdint>
#include <memory>

#include "media/ScreenBuffer.h"

struct CameraFrame;
struct CursorState;

enum StreamingEventType {
    STREAMING_EVENT_TIMER = 0,
    STREAMING_EVENT_AUDIO = 1,
    STREAMING_EVENT_CAMERA_FRAME = 2,
    STREAMING_EVENT_SCREEN_BUFFER = 3,
    STREAMING_EVENT_CURSOR = 5,
    STREAMING_EVENT_DISPLAY_FORMAT = 6,
    STREAMING_EVENT_SHARED_RECT = 7,
    STREAMING_EVENT_START = 8,
    STREAMING_EVENT_STOP = 9,
};

// A copy of the presenter's screen buffer: the descriptor points into the pixels held here.
struct StreamingScreenCopy {
    ImageBuffer m_uImage;
    std::unique_ptr<uint8_t[]> m_sPixels;
};

// One item of the streaming client's event queue {type, data, size}. The poster makes it with
// a copy of what it hands over; the streaming thread deletes it, and with it the data, which
// the type says how to free.
struct StreamingEvent {
    int m_iType = STREAMING_EVENT_TIMER;
    void* m_pData = nullptr;
    int m_iSize = 0;

    StreamingEvent() = default;
    StreamingEvent(int iType, void* pData, int iSize) : m_iType(iType), m_pData(pData), m_iSize(iSize) {}
    StreamingEvent(const StreamingEvent&) = delete;
    StreamingEvent& operator=(const StreamingEvent&) = delete;
    ~StreamingEvent();

    // The data by type (null for another type).
    const int16_t* Samples() const;
    CameraFrame* Frame() const;
    StreamingScreenCopy* Screen() const;
    CursorState* Cursor() const;
    const int* Rect() const;
    // Hands the data over to the caller (the event then frees nothing).
    void* Release();
};
