#pragma once

#include <cstdint>
#include <string>

#include "platform/WinGeometry.h"
#include "platform/XConnection.h"
#include "platform/XHandleDeleters.h"

// A borderless window laid over a rectangle of the screen that shows pixels its owner keeps
// and hands back the mouse and the keys. Override-redirect: no window manager frames, moves
// or restacks it, so it covers its rectangle exactly. It has a connection of its own; the
// owner uses it from one thread only, waits on ConnectionFd and takes the input with Next.
//
// Only the usual 24-bit true-colour screen (32 bits a pixel, red, green and blue bytes) is
// shown: on any other layout Create fails and says so.
class OverlayWindow {
public:
    // Key symbols of the Enter keys (X keysyms), as Input gives them.
    static constexpr uint32_t KEY_RETURN = 0xFF0D;
    static constexpr uint32_t KEY_KEYPAD_ENTER = 0xFF8D;

    struct Input {
        enum class Kind {
            BUTTON_DOWN,
            BUTTON_UP,
            MOTION,
            KEY,
            // A part of the window must be drawn again.
            EXPOSE,
            // The window was destroyed by someone else (a kill from another client).
            GONE,
        };
        Kind eKind = Kind::MOTION;
        // The pointer in window coordinates (buttons and motion).
        int x = 0;
        int y = 0;
        // 1 left, 2 middle, 3 right (buttons).
        int iButton = 0;
        // The left button is held (motion).
        bool bLeftHeld = false;
        // The key's symbol without modifiers (keys).
        uint32_t iKeysym = 0;
        // Window coordinates (expose).
        RECT rcArea;
    };

    // Another window's place on the screen and whether it shows.
    struct WindowState {
        RECT rcWindow;
        // Mapped, and every ancestor too.
        bool bViewable = false;
        // Its client state is Iconic (WM_STATE): a window manager minimised it.
        bool bIconic = false;
    };

    OverlayWindow() = default;
    ~OverlayWindow();
    OverlayWindow(const OverlayWindow&) = delete;
    OverlayWindow& operator=(const OverlayWindow&) = delete;

    // Connects to $DISPLAY. False with the reason in sError.
    bool Open(std::string& sError);
    // Destroys the window (when there is one) and closes the connection.
    void Close();
    // The connection's descriptor, to wait on; -1 when closed.
    int ConnectionFd() const;
    // The server dropped the connection: nothing more will come.
    bool IsLost() const;

    // The virtual screen (the root window, every monitor) in screen coordinates.
    bool VirtualScreen(RECT& rc);
    // The place and state of uWindow; false when no such window exists (any more).
    bool QueryWindow(uint64_t uWindow, WindowState& uState);

    // Makes the window on rc (screen coordinates), titled sTitle and marked with sOwnClass
    // (WindowTable::OWN_CLASS_PROPERTY), and shows it: at the top of the stack when uAbove is
    // 0, else directly above uAbove. Nothing is drawn until the owner puts pixels. False with
    // the reason in sError.
    bool Create(const RECT& rc, const std::string& sTitle, const std::string& sOwnClass, uint64_t uAbove,
                std::string& sError);
    // The X window; 0 before Create and after Close.
    uint64_t Handle() const { return m_uWindow; }

    // Shows a block of pixels (B, G, R and a byte of no meaning, rows iBytesPerLine apart)
    // at (x, y) of the window.
    void Put(int x, int y, int iWidth, int iHeight, const uint8_t* pPixels, int iBytesPerLine);
    // The idle cursor (a plain arrow) over the window, or the inherited one.
    void SetIdleCursor(bool bIdle);
    // Sends what was drawn and asked to the server.
    void Flush();

    // The next input that matters, when one has arrived; reads the connection without
    // waiting.
    bool Next(Input& uInput);

private:
    XConnection m_oX;
    uint64_t m_uWindow = 0;
    // Declared after the connection, so it goes first. The cursor is an id, kept as a number
    // to keep Xlib out of this header.
    XGCPtr m_pGC;
    uint64_t m_uIdleCursor = 0;
    // The screen's visual and depth, checked by Create.
    void* m_pVisual = nullptr;
    int m_iDepth = 0;
};
