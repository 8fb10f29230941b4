#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "sharing/viewer/window/ViewerKeyTranslator.h"
#include "sharing/viewer/window/ViewerWindowGeometry.h"

// Forward declarations of Xlib's types, so this header needs no X include.
struct _XDisplay;
struct _XIM;
struct _XIC;
union _XEvent;

// The viewer window's remote control: while the presenter lets this viewer control the shared
// screen, the window's keys and pointer become the key and pointer records the viewer sends
// (internal commands 2101 and 2100 on the viewer's queue, which sends them on as elements).
//   - keys go through ViewerKeyTranslator (with the window's input context, so dead keys
//     compose); focus loss lets go of held Alt keys;
//   - the keyboard is grabbed while control is held and the window has the focus, so that
//     Alt+Tab, the Super keys and Print reach the presenter instead of this desktop; the grab
//     ends with the focus or with control;
//   - the pointer is mapped from the display area to the presenter's screen; buttons 1-3 are
//     the mask bits 0x01 (left), 0x02 (middle), 0x04 (right); the wheel (buttons 4 and 5) is
//     a press and release of 0x08 or 0x10 at the presenter's cursor, where the wheel acts;
//   - the local pointer is hidden while the presenter's cursor is drawn in its place;
//   - without control nothing is sent.
//
// Threading: everything runs on the window's thread, which owns the X connection; the state
// readers (HasFocus and the like) may be called from any thread.
class ViewerRemoteControl {
public:
    using Geometry = ViewerWindowGeometry;

    // Button mask bits of a pointer record.
    static constexpr uint8_t BUTTON_LEFT = 0x01;
    static constexpr uint8_t BUTTON_MIDDLE = 0x02;
    static constexpr uint8_t BUTTON_RIGHT = 0x04;
    static constexpr uint8_t WHEEL_FORWARD = 0x08;
    static constexpr uint8_t WHEEL_BACKWARD = 0x10;

    // Pushes an internal command with its record on the viewer's queue.
    using Push = std::function<void(int iCommand, std::vector<uint8_t> vData)>;

    struct PointerRecord {
        int x = 0;
        int y = 0;
        uint8_t iMask = 0;
        bool operator==(const PointerRecord&) const = default;
    };

    enum class PointerKind { PRESS, RELEASE, MOVE };

    // What a pointer event needs of the window besides the event.
    struct WindowState {
        Geometry::View uView;
        int iDisplayTop = 0;           // the caption strip above the display area
        Geometry::Point uCursor;       // the presenter's cursor, screen coordinates
        bool bCursorShown = false;     // the presenter's cursor image is drawn
        bool bStripHasPointer = false; // a press on the caption strip holds the pointer
    };

    // The records one pointer event gives: uWindow is the point in display-area coordinates,
    // iState the X button and modifier state before the event (X reports it so). A wheel
    // press gives two records at uCursor, anything the mask does not know gives none.
    static std::vector<PointerRecord> PointerRecords(PointerKind eKind, unsigned iButton, unsigned iState,
                                                     Geometry::Point uWindow, const Geometry::View& uView,
                                                     Geometry::Point uCursor);
    // The five bytes of a key record (symbol big-endian, 1 press / 0 release) and of a
    // pointer record (x, y big-endian 16-bit, mask); coordinates beyond 16 bits are held at
    // the edge of that range.
    static std::vector<uint8_t> KeyData(const ViewerKeyTranslator::KeyRecord& u);
    static std::vector<uint8_t> PointerData(const PointerRecord& u);

    ViewerRemoteControl() = default;
    ~ViewerRemoteControl();
    ViewerRemoteControl(const ViewerRemoteControl&) = delete;
    ViewerRemoteControl& operator=(const ViewerRemoteControl&) = delete;

    // Takes the window's key, focus and crossing events and makes its input context. Call
    // once the window exists; Detach before the window or the connection goes.
    void Attach(_XDisplay* pDisplay, unsigned long hWindow, Push fPush);
    void Detach();

    // One event of the window. Returns the point the presenter's cursor is to be drawn at
    // at once (the local echo of a move that the presenter confirms later), if any.
    std::optional<Geometry::Point> Event(_XEvent& uEvent, bool bControl, const WindowState& uWindow);
    // Follows a change of control or focus: takes or lets go of the keyboard grab, shows the
    // local pointer when control is gone. Called by the window's loop on every pass.
    void Follow(bool bControl);

    bool HasFocus() const { return m_bFocused.load(); }
    bool HasKeyboardGrab() const { return m_bGrabbed.load(); }
    // Another window of this connection took the keyboard grab and gave it up (a popup menu
    // of the window): the grab is gone, and the next Follow takes it again.
    void KeyboardGrabTaken() { m_bGrabbed = false; }
    bool LocalCursorHidden() const { return m_bCursorHidden.load(); }

private:
    void Key(_XEvent& uEvent);
    void TakeFocus();
    void LoseFocus(bool bControl);
    std::optional<Geometry::Point> Pointer(_XEvent& uEvent, bool bControl, const WindowState& uWindow);
    void ShowLocalCursor(bool bShow);
    void Grab(bool bGrab);
    void Send(int iCommand, std::vector<uint8_t> vData);

    _XDisplay* m_pDisplay = nullptr;
    unsigned long m_hWindow = 0;
    unsigned long m_hBlankCursor = 0;
    _XIM* m_hInputMethod = nullptr;
    _XIC* m_hInputContext = nullptr;
    Push m_fPush;
    std::unique_ptr<ViewerKeyTranslator> m_oTranslator;
    bool m_bGrabFailed = false;
    std::atomic<bool> m_bFocused{false};
    std::atomic<bool> m_bGrabbed{false};
    std::atomic<bool> m_bCursorHidden{false};
};
