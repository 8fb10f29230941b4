#pragma once

#include <array>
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
// a copy of what it hands over; the streaming thread deletes it, and with it the data. Each
// kind of data has its own owning member; only the one of the event's type is set.
struct StreamingEvent {
    int m_iType = STREAMING_EVENT_TIMER;
    int m_iSize = 0;

    // An event without data.
    explicit StreamingEvent(int iType = STREAMING_EVENT_TIMER);
    // STREAMING_EVENT_AUDIO: iSize bytes of 16-bit samples.
    StreamingEvent(std::unique_ptr<int16_t[]> pSamples, int iSize);
    // STREAMING_EVENT_CAMERA_FRAME (iSize: the frame's pixel bytes).
    StreamingEvent(std::unique_ptr<CameraFrame> pFrame, int iSize);
    // STREAMING_EVENT_SCREEN_BUFFER (iSize: the copied bytes).
    StreamingEvent(std::unique_ptr<StreamingScreenCopy> pScreen, int iSize);
    // STREAMING_EVENT_CURSOR.
    explicit StreamingEvent(std::unique_ptr<CursorState> pCursor);
    // STREAMING_EVENT_SHARED_RECT: left, top, right, bottom.
    explicit StreamingEvent(const std::array<int, 4>& aRect);
    StreamingEvent(const StreamingEvent&) = delete;
    StreamingEvent& operator=(const StreamingEvent&) = delete;
    ~StreamingEvent();

    // The data by type (null for another type).
    const int16_t* Samples() const;
    CameraFrame* Frame() const;
    StreamingScreenCopy* Screen() const;
    CursorState* Cursor() const;
    const int* Rect() const;
    // Hands a cursor event's state over to the caller.
    std::unique_ptr<CursorState> TakeCursor();

private:
    std::unique_ptr<int16_t[]> m_pSamples;
    std::unique_ptr<CameraFrame> m_pFrame;
    std::unique_ptr<StreamingScreenCopy> m_pScreen;
    std::unique_ptr<CursorState> m_pCursor;
    std::array<int, 4> m_aRect {};
};
