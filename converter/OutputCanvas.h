#pragma once

#include <cstdint>
#include <vector>

#include "gui/LayoutWindow.h"
#include "media/ScreenBuffer.h"

// The output frame every stage of a conversion draws into, and its layout: where the
// presenter's desktop, the cameras and the chat go. Set up once per conversion; the layout is
// recomputed whenever the display format, the screen or the viewport changes. Drawn on the
// core's thread only; the output stage takes the rows that changed per encoded tick.
class OutputCanvas {
public:
    // Output sizes beyond this are refused before anything is allocated.
    static constexpr int MAX_SIDE = 16384;

    OutputCanvas(int iTargetWidth, int iTargetHeight);

    // Allocates the frame (black). False for a size the frame cannot have.
    bool Setup();
    // Recomputes the layout for the current display format through the GUI layer's layout
    // service and clears the frame when a layout came back. False when no layout service
    // exists (nothing changed).
    bool Relayout();
    // Black everywhere.
    void Clear();
    // Sets the w x h 32-bit image into the frame at (x, y), only the part inside both the frame
    // and the clip rectangle, leaving out the excluded rectangle (moved down by iExcludeDy)
    // when one is given.
    void SetPixels(const uint8_t* pImage, int w, int h, int x, int y, int iClipX, int iClipY, int iClipW,
                   int iClipH, const LayoutWindow* pExclude, int iExcludeDy);
    // Tells the GUI layer's viewer the presenter's screen and viewport sizes.
    static void SetViewerSizes(int iScreenWidth, int iScreenHeight, int iViewportWidth, int iViewportHeight);

    // Every step that draws says which rows it drew, so that only those rows are converted
    // and handed to the encoder. [iFirstRow, iEndRow), clipped to the frame.
    void MarkRowsChanged(int iFirstRow, int iEndRow);
    // The rows drawn since the last call (empty: iFirstRow == iEndRow), then forgets them.
    void TakeChangedRows(int& iFirstRow, int& iEndRow);

    bool HasFrame() const { return m_uOutputFrame.m_sBuffer != nullptr; }
    const std::vector<uint8_t>& GetPixels() const { return m_sOutputPixels; }

    int m_iTargetWidth = 0;
    int m_iTargetHeight = 0;
    ImageBuffer m_uOutputFrame;

    int m_iLayoutWidth = 0;
    int m_iLayoutHeight = 0;
    LayoutWindow m_uSmallCameraContainer;
    LayoutWindow m_uDesktopContainer;
    LayoutWindow m_uVideoContainer;
    LayoutWindow m_uChatContainer;
    LayoutWindow m_uSpotlightCameraWindow;
    // Filled by the desktop-sharing layout; nothing draws into it.
    LayoutWindow m_uFurtherWindow;
    std::vector<LayoutWindow> m_uSmallCameraWindowList;

    // Set by every drawing step, cleared when the frame goes to the encoder.
    bool m_bFrameChanged = false;
    // The frame holds the scaled desktop everywhere but under the cursor drawn since (the
    // screen compositor's shortcut); any other drawing clears it.
    bool m_bDesktopInFrame = false;

private:
    std::vector<uint8_t> m_sOutputPixels;
    int m_iChangedFirstRow = 0;
    int m_iChangedEndRow = 0;
};
