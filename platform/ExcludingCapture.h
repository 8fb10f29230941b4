#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/DesktopCapture.h"
#include "platform/WinGeometry.h"
#include "platform/XConnection.h"

// Captures the screen as it would look without some windows (the product's toolbars, video
// windows, the black screen over a remotely controlled presenter), so viewers see what lies
// beneath them. Two ways, chosen once by Start:
// - Composite: every top-level window is redirected (automatically: the screen still shows
//   them), and a picture is composed from the desktop background and the pictures of the
//   windows that are not excluded, bottom to top; a window of another depth than the
//   screen's (an ARGB window) as the screen shows it, laid over what lies beneath when a
//   compositing manager runs.
// - Plain, when the server has no Composite: the screen is read as it is and the excluded
//   windows' rectangles are blacked out; the caller must then show the meeting panel,
//   since its own windows can no longer be hidden.
// Both calls are synchronous. One connection of its own; the owner uses it from one thread
// at a time.
class ExcludingCapture {
public:
    enum class Mode { NotStarted, Composite, Plain };
    // Excluded: the windows are left out. Blacked: they are covered with black instead (the
    // caller shows the meeting panel). Failed: nothing usable was read (reason given).
    enum class Outcome { Failed, Excluded, Blacked };

    ExcludingCapture() = default;
    ~ExcludingCapture();
    ExcludingCapture(const ExcludingCapture&) = delete;
    ExcludingCapture& operator=(const ExcludingCapture&) = delete;

    // Connects to the display named sDisplay ($DISPLAY when null) and redirects the windows
    // when the server can compose. The plain way reads the screen through DesktopCapture,
    // which reads $DISPLAY: a caller naming another display must name the same. False, with the reason, when capture is refused or the
    // display cannot be opened.
    bool Start(const char* sDisplay, std::string& sError);
    Mode GetMode() const { return m_eMode; }

    // The part of rcArea inside the target, all of it, into the target.
    Outcome InitScreenBuffer(const std::vector<uint64_t>& vExcluded, const RECT& rcArea,
                             const DesktopCapture::Target& uTarget, std::string& sError);
    // The bounding box of vRegion (clipped to the target) into the target; nothing to do, and
    // success, when the region lies outside it.
    Outcome GetUpdatedScreenBuffer(const std::vector<uint64_t>& vExcluded, const std::vector<RECT>& vRegion,
                                   const DesktopCapture::Target& uTarget, std::string& sError);

private:
    Outcome Capture(const std::vector<uint64_t>& vExcluded, const RECT& rcBox, const DesktopCapture::Target& uTarget,
                    std::string& sError);
    bool ComposeInto(const std::vector<uint64_t>& vExcluded, const RECT& rcBox, const DesktopCapture::Target& uTarget,
                     std::string& sError);
    // The top-level windows (children of the root) holding each excluded window.
    std::vector<uint64_t> ExcludedTopLevels(const std::vector<uint64_t>& vExcluded);

    XConnection m_oX;
    Mode m_eMode = Mode::NotStarted;
};
