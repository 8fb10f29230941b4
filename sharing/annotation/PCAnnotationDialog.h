#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/OverlayWindow.h"
#include "platform/WinGeometry.h"

class SharedApplicationState;

class GUIAnnotation;

// The presenter's annotation window: a frozen picture of the screen (or of the shared
// application's board) laid exactly over it, on which the presenter draws with a pen, a
// highlighter or a pointer while the real screen below goes on being captured and shared.
// It shows the working picture; the frozen one is kept to clear back to.
//
// Everything runs on the window's thread (CAnnotationWindowThread), which owns the
// connection the window lives on.
class PCAnnotationDialog {
public:
    // The class the window is marked with, by which the capture and the tracking know it.
    static constexpr const char* WINDOW_CLASS = "GlimmerdockAnnotationWindowClass";

    enum Tool { TOOL_NONE = 0, TOOL_PEN = 1, TOOL_HIGHLIGHTER = 2, TOOL_IDLE_CURSOR = 3, TOOL_POINTER = 4 };

    // The pen width when the preference is out of range (0 or less, 100 or more).
    static constexpr int DEFAULT_PEN_SIZE = 4;
    static constexpr int MAX_PEN_SIZE = 100;
    static constexpr int HIGHLIGHTER_WIDTH = 22;
    // The highlighter's colour, ANDed into the picture: light areas turn yellow, dark stay.
    static constexpr uint8_t HIGHLIGHTER_RED = 238;
    static constexpr uint8_t HIGHLIGHTER_GREEN = 244;
    static constexpr uint8_t HIGHLIGHTER_BLUE = 119;
    // The pointer picture's side; a click inside the square of this side centred on the
    // pointer does not move it.
    static constexpr int POINTER_SIZE = 32;
    // Pictures larger than this on either side are not frozen (no screen is that large; a
    // window reporting such a size is not believed).
    static constexpr int MAX_SIDE = 32768;

    enum class Freeze {
        // The picture is frozen and the window may show.
        FROZEN,
        // The shared application is minimised and its board hidden: nothing to cover.
        NOTHING_TO_COVER,
        // The picture could not be taken (the reason is logged).
        FAILED,
    };

    // Freezes the picture of what the window will cover, read through oWindow's connection
    // (its place) and the desktop capture (its pixels). The window is not made yet. pShared:
    // the shared application's state, read once here (null: nothing is shared).
    PCAnnotationDialog(OverlayWindow& oWindow, int iTool, const SharedApplicationState* pShared);
    PCAnnotationDialog(const PCAnnotationDialog&) = delete;
    PCAnnotationDialog& operator=(const PCAnnotationDialog&) = delete;

    Freeze FreezeResult() const { return m_eFreeze; }
    // False when no window may be shown (see Freeze).
    bool ShowFlag() const { return m_eFreeze == Freeze::FROZEN; }

    // Makes and shows the window over the rectangle. False, with the reason in sError, when
    // no window could be made.
    bool OnInitDialog(std::string& sError);
    // One input from the window.
    void OnInput(const OverlayWindow::Input& uInput);
    // One tool message (AnnotationWindowThread::MESSAGE_PEN and the others).
    void OnToolMessage(int iMessage);
    // True when a key is swallowed before the window sees it (Enter never ends the window).
    static bool PreTranslateMessage(uint32_t iKeysym);

private:
    void OnLeftButtonDown(int x, int y);
    void OnMouseMove(int x, int y, bool bLeftHeld);
    void OnPaint(const RECT& rcArea);
    void PaintAll();
    void PaintPointerSquare(POINT pt);
    void SetTool(int iTool);
    void ReadPen();
    // Where the pointer picture lies for a pointer at pt, in window coordinates.
    static RECT PointerSquare(POINT pt);
    bool HasPointer() const { return m_ptPointer.x >= 0 && m_ptPointer.y >= 0; }

    OverlayWindow& m_oWindow;
    int m_iTool = TOOL_NONE;
    // The shared application and its board when the picture was frozen (0: none).
    intptr_t m_hSharedApplication = 0;
    intptr_t m_hBoard = 0;
    Freeze m_eFreeze = Freeze::FAILED;
    // Screen coordinates of what the window covers.
    RECT m_rcCovered;
    int m_iWidth = 0;
    int m_iHeight = 0;
    // B, G, R, X pixels, m_iWidth * 4 bytes a row: the picture as frozen, and the one the
    // tools draw on and the window shows.
    std::vector<uint8_t> m_vFrozen;
    std::vector<uint8_t> m_vWorking;
    // Scratch rows for painting the pointer over the working picture.
    std::vector<uint8_t> m_vPaint;
    // (-1, -1) while there is none.
    POINT m_ptPointer{-1, -1};
    // The stroke's last point: a stroke joins the points of moves with the button held,
    // never the point where the button went down.
    POINT m_ptPrevious{0, 0};
    bool m_bPreviousValid = false;
    // The pen of the stroke under way, read from the preferences when the button goes down.
    int m_iPenWidth = DEFAULT_PEN_SIZE;
    uint8_t m_aPenColour[3] = {0, 0, 0};  // B, G, R
};
