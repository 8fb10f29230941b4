#pragma once

#include <cstdint>

class I420VideoFrame;

// Where a capture's pictures come from: a camera (V4L2) or, for tests and benchmarks, a
// recorded clip played in real time. Used by one capture thread at a time.
class VideoFrameSource {
public:
    // Largest side accepted from any source; buffers are sized only after this check.
    static constexpr int MAX_SIDE = 4096;

    enum ReadResult { READ_FRAME = 1, READ_TIMEOUT = 0, READ_FAILED = -1 };

    virtual ~VideoFrameSource() = default;
    // Starts delivering pictures as close to iWidth x iHeight every lIntervalNs as the source
    // can; false (logged) when it cannot start at all.
    virtual bool Open(int iWidth, int iHeight, int64_t lIntervalNs) = 0;
    // Waits up to iTimeoutMs for the next picture. READ_FAILED means the source is gone (the
    // camera was unplugged) and will deliver nothing more until it is opened again.
    virtual ReadResult ReadFrame(I420VideoFrame& oFrame, int iTimeoutMs) = 0;
    virtual void Close() = 0;
};
