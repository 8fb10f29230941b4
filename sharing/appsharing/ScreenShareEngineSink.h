#pragma once

#include <cstdint>
#include <string>

// What the application-sharing engine tells the rest of the client: the facade (what window
// is shared, lost, minimised) and, through the bridge, the front end (the shared item's
// title). All calls come on the engine's thread, the bridge's. The bridge listens; tests
// record.
class ScreenShareEngineSink {
public:
    // The window shared now (the board; 0 for the desktop); bLost: the shared application
    // went away on its own.
    virtual void ChangeSharingWindow(intptr_t hWindow, bool bLost) = 0;
    virtual void NotifyMeetingStatus(bool bPaused, bool bMinimized) = 0;
    // The text the front end shows for what is shared (the bridge's message 4073).
    virtual void SharedTitle(const std::string& sText) = 0;

protected:
    ScreenShareEngineSink() = default;
    ~ScreenShareEngineSink() = default;
};
