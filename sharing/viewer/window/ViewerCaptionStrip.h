#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// The extra buttons of a standalone viewer window (zoom, Ctrl+Alt+Del, reboot, monitor, lock):
// a strip along the top of the client area, the shared screen shown below it. Buttons stand
// right to left in the order they were added; a press arms a button, leaving it shows it
// raised, coming back shows it pressed again, and only a release over the armed button
// gives its command. No window of its own: the viewer window feeds it pointer positions in
// client coordinates and paints it into its own 32-bit buffer.
//
// The owner calls it from one thread at a time (the viewer window's thread).
class ViewerCaptionStrip {
public:
    // The commands of the viewer window's buttons, as a click reports them.
    enum CaptionCommand : int {
        CAPTION_ZOOM = 121,
        CAPTION_CONTROL_ALT_DELETE = 124,
        CAPTION_FORCE_REBOOT = 125,
        CAPTION_LOCK_CLOSE_SUPPORTEE = 126,
        CAPTION_MULTI_MONITOR_SELECT = 127,
    };

    // A button's picture: 32-bit 0xAARRGGBB pixels, top-down, width * height of them.
    struct Picture {
        int iWidth = 0;
        int iHeight = 0;
        std::vector<uint32_t> vPixels;
    };

    static constexpr int MAX_BUTTONS = 8;
    // A button without a picture has the caption-button size less 4 pixels.
    static constexpr int CAPTION_BUTTON_SIZE = 24;
    static constexpr int EMPTY_BUTTON_SIZE = CAPTION_BUTTON_SIZE - 4;
    // The strip's margin above and below its buttons.
    static constexpr int STRIP_MARGIN = 2;
    // Pointer positions this far above or below a button still count as on it.
    static constexpr int HIT_SLOP = 2;
    // Distance from the strip's right edge to the first button.
    static constexpr int RIGHT_MARGIN = 4;

    struct Rect {
        int iLeft = 0;
        int iTop = 0;
        int iRight = 0;
        int iBottom = 0;
        bool operator==(const Rect&) const = default;
    };

    // Appends a button; a picture whose size does not match its pixels is treated as none.
    // Buttons beyond MAX_BUTTONS are ignored (and logged); the answer is true either way.
    bool InsertButton(int iCommandId, int iSpacing, std::optional<Picture> oPicture = std::nullopt);
    // Removes the last button added (the viewer processor's "remove caption button"); with
    // none left nothing happens. Releases an armed press of that button. Always true.
    bool RemoveLastButton();

    int Count() const { return int(m_vButtons.size()); }
    int CommandId(int iIndex) const;
    bool IsPressed(int iIndex) const;
    bool IsMouseDown() const { return m_bMouseDown; }

    // The width the strip is laid out in (the client width); changes the buttons' places.
    void SetStripWidth(int iWidth) { m_iStripWidth = iWidth; }
    // The height the strip takes at the top of the client area: 0 without buttons, so that
    // the shared screen then uses the whole client area.
    int StripHeight() const;
    // Button iIndex's rectangle in client coordinates (empty for a bad index).
    Rect ButtonRect(int iIndex) const;
    // The button under a point (grown by HIT_SLOP above and below), or -1.
    int HitTest(int x, int y) const;

    // Pointer input in client coordinates. Press: true when it landed on a button (the window
    // then grabs the pointer and sends the event nowhere else). Move: true when the armed
    // button's look changed (repaint the strip). Release: the command of the armed button
    // when released over it; nothing otherwise (also when no press was armed).
    bool Press(int x, int y);
    bool Move(int x, int y);
    std::optional<int> Release(int x, int y);
    // The pointer grab was lost (focus change, window unmapped): the press is dropped.
    void Cancel();

    // Paints the strip into a 32-bit top-down buffer of the client area; everything outside
    // the buffer is left out. False (nothing drawn) for a buffer that cannot be right.
    bool Paint(uint32_t* pBits, int iWidth, int iHeight, int iBytesPerLine) const;

private:
    struct Button {
        int iCommandId = 0;
        int iSpacing = 0;
        std::optional<Picture> oPicture;
        bool bPressed = false;
        int iWidth = 0;
        int iHeight = 0;
    };

    static bool Inside(const Rect& r, int x, int y);
    Rect HitRect(int iIndex) const;

    std::vector<Button> m_vButtons;
    int m_iStripWidth = 0;
    bool m_bMouseDown = false;
    int m_iPressedIndex = -1;
};
