#pragma once

#include <cstdint>
#include <memory>

#include "media/CursorState.h"
#include "media/ScreenBuffer.h"
#include "media/ScreenUpdateItem.h"
#include "platform/WinGeometry.h"
#include "sharing/ClipboardRecord.h"

class PushRequester;

// What a ViewerSession needs from the presenter that owns it: the tile and picture encoders,
// the screen buffers, the geometry of the shared area, the cursor and the input sinks. The
// presenter processor implements it; every call comes from the presenter's thread, and the
// pointers it returns stay valid until that thread's next screen pass.
class ViewerSessionHost {
public:
    virtual ~ViewerSessionHost() = default;

    // One rectangle (left, top, right, bottom in screen-buffer coordinates) of the full buffer
    // as a new tile, or null when none can be made. bViewerWithoutWebP: the viewer takes GIF,
    // JPEG or PNG only.
    virtual std::unique_ptr<ScreenUpdateItem> EncodeUpdatedRect(const ScreenBuffer* pFullBuffer, int iColorLevel,
                                                                const RECT& rc, int iJpegQuality,
                                                                bool bViewerWithoutWebP, bool bGoodConnection) = 0;
    // The meeting-information picture of that size at (0, 0), or null.
    virtual std::unique_ptr<ScreenUpdateItem> DrawMeetingInfoImage(int iWidth, int iHeight) = 0;

    // The buffer tiles are cut from (the presenter's whole screen); null before the first capture.
    virtual const ScreenBuffer* GetFullScreenBuffer() = 0;
    // The presenter's current screen buffer (what screen video and the live stream take); null
    // when there is none.
    virtual const ScreenBuffer* GetCurrentScreenBuffer() = 0;
    // The colour level tiles are encoded with.
    virtual int GetColorLevel() = 0;

    // The full-resolution rectangle (desktop coordinates): its corner is the screen buffer's origin.
    virtual RECT GetFullResolution() = 0;
    // The area shared now, left, top, right, bottom in desktop coordinates.
    virtual RECT GetViewportRect() = 0;
    // One application window or one monitor is shared (rather than the whole desktop).
    virtual bool IsSharingOneWindowOrMonitor() = 0;

    // The presenter's cursor: position in desktop coordinates, hot spot, size, shape kind (3 or
    // 5) and the shape's bytes; null when there is none.
    virtual const CursorState* GetCursorRecord() = 0;

    // The viewer's input, handed to the presenter's desktop.
    virtual void ViewerKeyboardEvent(uint32_t uKeyCode, bool bDown) = 0;
    virtual void ViewerMouseEvent(const RECT& rcViewport, int x, int y, uint8_t bButtonMask) = 0;
    // A clipboard the viewer sent in full; ownership passes.
    virtual void SetClipboard(std::unique_ptr<ClipboardRecord> pRecord) = 0;

    // The presenter's push requester: a delta of many packets raises its busy threshold.
    virtual PushRequester& GetPushRequester() = 0;
};
