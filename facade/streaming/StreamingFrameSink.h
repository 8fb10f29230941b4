#pragma once

#include "client/SharedFrameSink.h"

// The live stream as the consumer of the shared screen: what screen sharing hands over goes
// onto the streaming client's event queue, copied, while this client is a broadcast meeting's
// host.
class StreamingFrameSink : public SharedFrameSink {
public:
    // Installs the process's one sink (again: nothing changes).
    static void Install();

    bool IsBroadcasting() override;
    void SharedFrame(const ImageBuffer& uFrame) override;
    void SharedCursor(std::unique_ptr<CursorState> pCursor) override;
    void SharedRect(const int aRect[4]) override;
};
