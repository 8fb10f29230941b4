/*
 * Builds the events of the streaming queue and lends out their data. Each data constructor moves
 * or copies its argument into the matching member and sets the type itself, so type and payload
 * agree. The accessors return plain pointers that the event still owns, so they must not be used
 * after it is deleted.
 */
#include "facade/streaming/StreamingEvent.h"

#include "media/CameraFrame.h"
#include "media/CursorState.h"

StreamingEvent::StreamingEvent(int iType) : m_iType(iType) {}

StreamingEvent::StreamingEvent(std::unique_ptr<int16_t[]> pSamples, int iSize)
    : m_iType(STREAMING_EVENT_AUDIO), m_iSize(iSize), m_pSamples(std::move(pSamples)) {}

StreamingEvent::StreamingEvent(std::unique_ptr<CameraFrame> pFrame, int iSize)
    : m_iType(STREAMING_EVENT_CAMERA_FRAME), m_iSize(iSize), m_pFrame(std::move(pFrame)) {}

StreamingEvent::StreamingEvent(std::unique_ptr<StreamingScreenCopy> pScreen, int iSize)
    : m_iType(STREAMING_EVENT_SCREEN_BUFFER), m_iSize(iSize), m_pScreen(std::move(pScreen)) {}

StreamingEvent::StreamingEvent(std::unique_ptr<CursorState> pCursor)
    : m_iType(STREAMING_EVENT_CURSOR), m_iSize(int(sizeof(CursorState))), m_pCursor(std::move(pCursor)) {}

StreamingEvent::StreamingEvent(const std::array<int, 4>& aRect)
    : m_iType(STREAMING_EVENT_SHARED_RECT), m_iSize(int(sizeof(aRect))), m_aRect(aRect) {}

// Defaulted here rather than in the header, because destroying the unique_ptr members needs
// CameraFrame and CursorState to be complete types.
StreamingEvent::~StreamingEvent() = default;

const int16_t* StreamingEvent::Samples() const { return m_pSamples.get(); }

CameraFrame* StreamingEvent::Frame() const { return m_pFrame.get(); }

StreamingScreenCopy* StreamingEvent::Screen() const { return m_pScreen.get(); }

CursorState* StreamingEvent::Cursor() const { return m_pCursor.get(); }

const int* StreamingEvent::Rect() const {
    // The array exists in every event, so only the type tells whether it was filled.
    return m_iType == STREAMING_EVENT_SHARED_RECT ? m_aRect.data() : nullptr;
}

// Afterwards Cursor() gives null, although m_iType still says STREAMING_EVENT_CURSOR.
std::unique_ptr<CursorState> StreamingEvent::TakeCursor() { return std::move(m_pCursor); }
