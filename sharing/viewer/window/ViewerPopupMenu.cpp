/*
 * Shows a popup menu as a bare X window of its own and reports what the user does with it. Open
 * sizes and places the window, grabs pointer and keyboard, and paints; the owner then passes X
 * events to Event, which moves the highlight, chooses an item or dismisses the menu. A nonzero
 * m_hWindow means the menu is open, and Close, which choosing and dismissing both go through,
 * resets it. Each change of highlight repaints the whole menu from memory.
 */
#include "sharing/viewer/window/ViewerPopupMenu.h"

#include <algorithm>
#include <cstring>

#include "media/codecs/ChatTextRenderer.h"
#include "support/MyLog.h"

// Last: Xlib's macros would rename words of the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

constexpr const char* FN = "ViewerPopupMenu";

// The classic menu colours (0xRRGGBB), so the menu reads as one without any theme.
constexpr uint32_t COLOUR_FACE = 0xFFF0F0F0;
constexpr uint32_t COLOUR_BORDER = 0xFF808080;
constexpr uint32_t COLOUR_HIGHLIGHT = 0xFF3399FF;
// The renderer takes B, G, R in the low three bytes.
constexpr uint32_t TEXT_BLACK = 0x00000000;
constexpr uint32_t TEXT_WHITE = 0x00FFFFFF;
// Without a font the rows keep a usable height and width.
constexpr int FALLBACK_LINE = 16;
constexpr int FALLBACK_WIDTH = 120;

// The stride is in pixels, not bytes, and the height follows from the vector's size: 6000 pixels
// at stride 200 make 30 rows. Edges are clamped to that, so a rectangle reaching outside is cut.
void Fill(std::vector<uint32_t>& v, int iStride, int iLeft, int iTop, int iRight, int iBottom, uint32_t uColour) {
    const int iHeight = iStride > 0 ? int(v.size()) / iStride : 0;
    iLeft = std::max(iLeft, 0);
    iTop = std::max(iTop, 0);
    iRight = std::min(iRight, iStride);
    iBottom = std::min(iBottom, iHeight);
    for (int y = iTop; y < iBottom; ++y)
        for (int x = iLeft; x < iRight; ++x)
            v[size_t(y) * size_t(iStride) + size_t(x)] = uColour;
}

}  // namespace

ViewerPopupMenu::ViewerPopupMenu() = default;

ViewerPopupMenu::~ViewerPopupMenu() {
    // Gives back the grabs and the window if the menu is still open. That uses the display passed
    // to Open, so the connection must outlive an open menu.
    Close();
}

// Closes an earlier menu first, even when the new one is then refused. The members that mark the
// menu as open are set only after the pointer grab has succeeded, so false leaves it closed.
bool ViewerPopupMenu::Open(Display* pDisplay, int iRootX, int iRootY, std::vector<Item> vItems, int iTag) {
    Close();
    if (!pDisplay || vItems.empty())
        return false;
    // The renderer is kept from one opening to the next, and its Init is tried only at the first.
    // IsReady decides from then on whether texts are measured and drawn.
    if (!m_oText) {
        m_oText = std::make_unique<ChatTextRenderer>();
        if (!m_oText->Init())
            LOG_WRITE(FN, 2, "no font: the menu's items are shown without their texts");
    }
    const bool bFont = m_oText->IsReady();
    const int iLine = bFont ? m_oText->GetLineHeight() : FALLBACK_LINE;
    int iTextWidth = FALLBACK_WIDTH;
    if (bFont)
        for (const Item& u : vItems)
            iTextWidth = std::max(iTextWidth, m_oText->MeasureBlock(ChatTextRenderer::DecodeUtf8(u.sText)).iWidth);
    m_iRowHeight = iLine + 2 * ITEM_PADDING;
    m_iWidth = 2 * BORDER + CHECK_COLUMN + iTextWidth + RIGHT_MARGIN;
    m_iHeight = 2 * BORDER + m_iRowHeight * int(vItems.size());

    const int iScreen = DefaultScreen(pDisplay);
    const int iScreenWidth = DisplayWidth(pDisplay, iScreen);
    const int iScreenHeight = DisplayHeight(pDisplay, iScreen);
    // Shifts the menu back onto the screen: on a 1920-wide screen, a 200-wide menu asked for at
    // 1800 opens at 1720. The outer max keeps the left edge visible if the menu is wider than the
    // screen.
    const int x = std::max(0, std::min(iRootX, iScreenWidth - m_iWidth));
    const int y = std::max(0, std::min(iRootY, iScreenHeight - m_iHeight));
    XSetWindowAttributes a{};
    // Keeps the window manager from framing, placing or delaying the window, so it is mapped as
    // soon as the server handles the request.
    a.override_redirect = True;
    a.save_under = True;
    a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask;
    a.background_pixel = COLOUR_FACE & 0xFFFFFF;
    const Window hWindow =
        XCreateWindow(pDisplay, RootWindow(pDisplay, iScreen), x, y, unsigned(m_iWidth), unsigned(m_iHeight), 0,
                      CopyFromParent, InputOutput, CopyFromParent,
                      CWOverrideRedirect | CWSaveUnder | CWEventMask | CWBackPixel, &a);
    if (!hWindow) {
        LOG_WRITE(FN, 3, "the menu's window cannot be made");
        return false;
    }
    XMapRaised(pDisplay, hWindow);
    // A window must be viewable before it can be grabbed; the sync waits until the server has
    // handled the mapping.
    XSync(pDisplay, False);
    // The grabs make a press anywhere else reach the menu, which then closes: without them a
    // menu could stay open over other programs' windows.
    const int iPointer = XGrabPointer(pDisplay, hWindow, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                                      GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    const int iKeyboard = XGrabKeyboard(pDisplay, hWindow, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (iPointer != GrabSuccess) {
        LOG_WRITE(FN, 2, "the pointer cannot be grabbed (%d): no menu", iPointer);
        // The members are not set yet, so Close would do nothing here; the keyboard grab and the
        // window are undone by hand.
        if (iKeyboard == GrabSuccess)
            XUngrabKeyboard(pDisplay, CurrentTime);
        XDestroyWindow(pDisplay, hWindow);
        XFlush(pDisplay);
        return false;
    }
    if (iKeyboard != GrabSuccess)
        LOG_WRITE(FN, 1, "the keyboard cannot be grabbed (%d): the menu takes the pointer only", iKeyboard);
    m_pDisplay = pDisplay;
    m_hWindow = hWindow;
    m_hGC = CreateXGC(pDisplay, hWindow);
    m_vItems = std::move(vItems);
    m_iTag = iTag;
    // No row is lit at first, so Enter does nothing until the pointer or an arrow key has picked
    // one.
    m_iHighlighted = -1;
    Paint();
    return true;
}

// May be called at any time, as a closed menu returns at once. Ungrabbing a keyboard this client
// does not hold has no effect, so a failed keyboard grab needs no record.
void ViewerPopupMenu::Close() {
    if (!m_hWindow)
        return;
    XUngrabPointer(m_pDisplay, CurrentTime);
    XUngrabKeyboard(m_pDisplay, CurrentTime);
    m_hGC.reset();
    XDestroyWindow(m_pDisplay, m_hWindow);
    // Sends the requests now; otherwise the grabs could last until something else flushed the
    // connection.
    XFlush(m_pDisplay);
    m_hWindow = 0;
    m_pDisplay = nullptr;
    m_vItems.clear();
    m_iHighlighted = -1;
}

int ViewerPopupMenu::ItemAt(int x, int y) const {
    if (m_iRowHeight <= 0 || x < BORDER || x >= m_iWidth - BORDER || y < BORDER || y >= m_iHeight - BORDER)
        return -1;
    // With rows 20 high, a point 45 below the inner top edge gives 45 / 20 = 2, the third item.
    // The border counts as no item.
    const int i = (y - BORDER) / m_iRowHeight;
    return i < int(m_vItems.size()) ? i : -1;
}

void ViewerPopupMenu::Highlight(int iIndex) {
    // Motion events come in numbers; moving within one row stops here without a repaint.
    if (iIndex == m_iHighlighted)
        return;
    m_iHighlighted = iIndex;
    Paint();
}

ViewerPopupMenu::Outcome ViewerPopupMenu::Event(const XEvent& uEvent, int* pChosenId) {
    if (!m_hWindow || uEvent.xany.window != m_hWindow)
        return Outcome::NotMine;
    auto Choose = [&](int iIndex) {
        // The id is read before Close, which empties m_vItems.
        const int iId = m_vItems[size_t(iIndex)].iId;
        Close();
        if (pChosenId)
            *pChosenId = iId;
        return Outcome::Chosen;
    };
    switch (uEvent.type) {
    case Expose:
        // Exposures come in series and count tells how many follow. As Paint redraws everything,
        // only the last one needs it.
        if (uEvent.xexpose.count == 0)
            Paint();
        return Outcome::Consumed;
    case MotionNotify:
        Highlight(ItemAt(uEvent.xmotion.x, uEvent.xmotion.y));
        return Outcome::Consumed;
    case ButtonPress:
        // The grab reports presses anywhere relative to the menu: outside it, it closes.
        if (uEvent.xbutton.x < 0 || uEvent.xbutton.y < 0 || uEvent.xbutton.x >= m_iWidth ||
            uEvent.xbutton.y >= m_iHeight) {
            Close();
            return Outcome::Dismissed;
        }
        // A press inside chooses nothing yet. The release decides, so the user can press on one
        // item, drag to another and choose that.
        return Outcome::Consumed;
    case ButtonRelease: {
        const int i = ItemAt(uEvent.xbutton.x, uEvent.xbutton.y);
        // A release off the items leaves the menu open.
        return i >= 0 ? Choose(i) : Outcome::Consumed;
    }
    case KeyPress: {
        // XLookupKeysym wants a pointer it may write through, while the event is const, hence the
        // copy.
        XKeyEvent uKey = uEvent.xkey;
        const KeySym uSym = XLookupKeysym(&uKey, 0);
        // At least 1 while the menu is open, since Open refuses an empty list; the remainder below
        // relies on that.
        const int n = int(m_vItems.size());
        if (uSym == XK_Escape) {
            Close();
            return Outcome::Dismissed;
        }
        // Both directions wrap round. With three items, Down goes from 2 to 0 and from none to 0;
        // Up goes from 0, or from none, to 2.
        if (uSym == XK_Down || uSym == XK_KP_Down)
            Highlight(m_iHighlighted < 0 ? 0 : (m_iHighlighted + 1) % n);
        else if (uSym == XK_Up || uSym == XK_KP_Up)
            Highlight(m_iHighlighted <= 0 ? n - 1 : m_iHighlighted - 1);
        else if ((uSym == XK_Return || uSym == XK_KP_Enter) && m_iHighlighted >= 0)
            return Choose(m_iHighlighted);
        return Outcome::Consumed;
    }
    default:
        return Outcome::Consumed;
    }
}

void ViewerPopupMenu::Paint() {
    if (!m_hWindow)
        return;
    // Later fills cover earlier ones, so the order matters: face, border, highlight, check mark,
    // then text. The window gets the finished picture in one request and shows no half-drawn
    // state.
    m_vPixels.assign(size_t(m_iWidth) * size_t(m_iHeight), COLOUR_FACE);
    Fill(m_vPixels, m_iWidth, 0, 0, m_iWidth, BORDER, COLOUR_BORDER);
    Fill(m_vPixels, m_iWidth, 0, m_iHeight - BORDER, m_iWidth, m_iHeight, COLOUR_BORDER);
    Fill(m_vPixels, m_iWidth, 0, 0, BORDER, m_iHeight, COLOUR_BORDER);
    Fill(m_vPixels, m_iWidth, m_iWidth - BORDER, 0, m_iWidth, m_iHeight, COLOUR_BORDER);
    for (int i = 0; i < int(m_vItems.size()); ++i) {
        const int iTop = BORDER + i * m_iRowHeight;
        const bool bHighlighted = i == m_iHighlighted;
        if (bHighlighted)
            Fill(m_vPixels, m_iWidth, BORDER, iTop, m_iWidth - BORDER, iTop + m_iRowHeight, COLOUR_HIGHLIGHT);
        const uint32_t uInk = bHighlighted ? 0xFFFFFFFF : 0xFF000000;
        if (m_vItems[size_t(i)].bChecked) {
            // A small filled square stands for the check mark.
            const int cx = BORDER + CHECK_COLUMN / 2, cy = iTop + m_iRowHeight / 2;
            // The right and bottom edges are exclusive, so the square is 6 x 6 pixels around the
            // centre of the check column.
            Fill(m_vPixels, m_iWidth, cx - 3, cy - 3, cx + 3, cy + 3, uInk);
        }
        if (m_oText && m_oText->IsReady()) {
            // Set anew for each row, since the highlighted row needs white and the others black
            // from the same renderer.
            m_oText->SetTextColour(bHighlighted ? TEXT_WHITE : TEXT_BLACK);
            m_oText->DrawBlock(reinterpret_cast<uint8_t*>(m_vPixels.data()), m_iWidth, m_iHeight, m_iWidth * 4,
                               BORDER + CHECK_COLUMN, iTop + ITEM_PADDING,
                               ChatTextRenderer::DecodeUtf8(m_vItems[size_t(i)].sText));
        }
    }
    const int iScreen = DefaultScreen(m_pDisplay);
    Visual* pVisual = DefaultVisual(m_pDisplay, iScreen);
    const int iDepth = DefaultDepth(m_pDisplay, iScreen);
    if (iDepth < 24 || pVisual->red_mask != 0xFF0000 || pVisual->green_mask != 0xFF00 || pVisual->blue_mask != 0xFF)
        return;  // the face colour of the window's background stays
    // The pixels are ours: only the header goes back to Xlib.
    const XBorrowedImagePtr pImage(XCreateImage(m_pDisplay, pVisual, unsigned(iDepth), ZPixmap, 0,
                                                reinterpret_cast<char*>(m_vPixels.data()), unsigned(m_iWidth),
                                                unsigned(m_iHeight), 32, m_iWidth * 4));
    if (!pImage)
        return;
    // The server decides how many bits a pixel of this depth takes. Only 32 matches the rows of
    // four-byte words in m_vPixels.
    if (pImage->bits_per_pixel == 32)
        XPutImage(m_pDisplay, m_hWindow, m_hGC.get(), pImage.get(), 0, 0, 0, 0, unsigned(m_iWidth),
                  unsigned(m_iHeight));
    XFlush(m_pDisplay);
}
