#pragma once

#include <memory>
#include <vector>

#include "platform/XHandleDeleters.h"
#include "sharing/viewer/window/ViewerCaptionButtons.h"

struct _XDisplay;
union _XEvent;
class ChatTextRenderer;

// A popup menu of the viewer window on Xlib: an override-redirect window of its own at the
// pointer that holds the pointer and the keyboard while it is open. An item is chosen by a
// button released over it, or by Up, Down and Return; Escape, or a press outside the menu,
// dismisses it. It does not block: the viewer window's loop hands it the connection's events
// and it says when it closed and with which item.
//
// The viewer window's thread owns it and the connection; it is closed before the connection.
class ViewerPopupMenu {
public:
    using Item = ViewerCaptionButtons::MenuItem;

    // Item rows: the text's line height plus this above and below; a check column at left.
    static constexpr int ITEM_PADDING = 3;
    static constexpr int CHECK_COLUMN = 20;
    static constexpr int RIGHT_MARGIN = 16;
    static constexpr int BORDER = 1;

    enum class Outcome { NotMine, Consumed, Chosen, Dismissed };

    ViewerPopupMenu();
    ~ViewerPopupMenu();
    ViewerPopupMenu(const ViewerPopupMenu&) = delete;
    ViewerPopupMenu& operator=(const ViewerPopupMenu&) = delete;

    // Opens with the top-left at (iRootX, iRootY), moved to stay on the screen; iTag says what
    // it was opened for. An open menu is closed first. False (logged) when no window or no
    // grab could be had: nothing is open then.
    bool Open(_XDisplay* pDisplay, int iRootX, int iRootY, std::vector<Item> vItems, int iTag);
    // Releases the grabs and the window; nothing when closed.
    void Close();
    bool IsOpen() const { return m_hWindow != 0; }
    unsigned long XWindow() const { return m_hWindow; }
    int Tag() const { return m_iTag; }
    // The highlighted item's index, -1 for none.
    int Highlighted() const { return m_iHighlighted; }
    const std::vector<Item>& Items() const { return m_vItems; }

    // One event of the connection. Chosen: the menu closed with *pChosenId; Dismissed: it
    // closed without a choice; Consumed: the menu took it and stays open; NotMine: not the
    // menu's (also whenever it is closed).
    Outcome Event(const _XEvent& uEvent, int* pChosenId);

    // The menu's layout (menu coordinates): its size and the row of an item; the item under
    // a point, -1 for none.
    int Width() const { return m_iWidth; }
    int Height() const { return m_iHeight; }
    int RowHeight() const { return m_iRowHeight; }
    int ItemAt(int x, int y) const;

private:
    void Paint();
    void Highlight(int iIndex);

    _XDisplay* m_pDisplay = nullptr;
    unsigned long m_hWindow = 0;
    XGCPtr m_hGC;
    std::vector<Item> m_vItems;
    int m_iTag = 0;
    int m_iHighlighted = -1;
    int m_iWidth = 0;
    int m_iHeight = 0;
    int m_iRowHeight = 0;
    std::unique_ptr<ChatTextRenderer> m_oText;
    std::vector<uint32_t> m_vPixels;
};
