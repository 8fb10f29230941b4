#pragma once

#include <atomic>

class I420VideoFrame;
class MyVideoEngineCallback;

// The sink for the rendered frames of one user: the local preview of a capture and the
// decoded pictures of that user's receive channel. Each frame is copied once and handed to
// the engine's callback (DeliverFrame). Shared by the engine's renderer table and whatever it
// is set on (std::shared_ptr); called on capture and channel threads.
class MyVideoRenderer {
public:
    MyVideoRenderer(int iUserId, MyVideoEngineCallback* oCallback);
    virtual ~MyVideoRenderer() = default;
    MyVideoRenderer(const MyVideoRenderer&) = delete;
    MyVideoRenderer& operator=(const MyVideoRenderer&) = delete;

    // A new size tells the callback (FrameSizeChanged); the same size returns at once.
    virtual bool SetSize(int iWidth, int iHeight, int iReserved);
    // A frame of another size than the last SetSize is dropped (false).
    virtual bool RenderFrame(const I420VideoFrame& oFrame);

    int UserId() const { return m_iUserId; }
    int Width() const { return m_iWidth; }
    int Height() const { return m_iHeight; }

private:
    int m_iUserId;
    // Written by SetSize on one thread, read by RenderFrame on another.
    std::atomic<int> m_iWidth {0};
    std::atomic<int> m_iHeight {0};
    MyVideoEngineCallback* m_oCallback;
};
