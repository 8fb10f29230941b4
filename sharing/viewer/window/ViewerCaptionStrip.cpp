/*
 * Lays out, tracks and draws a right-to-left row of buttons along the top of a 32-bit buffer. No
 * rectangle is stored: painting and hit testing both derive places from the strip width, the
 * button widths and the spacings, so they agree as long as the owner keeps the strip width equal
 * to the painted width. A pointer gesture runs Press, Move, then Release or Cancel, sharing one
 * armed index and one mouse-down flag. Each button's pressed flag affects only its look; the armed
 * index decides which command a release gives.
 */
#include "sharing/viewer/window/ViewerCaptionStrip.h"

#include <algorithm>
#include <utility>

#include "support/MyLog.h"

namespace {

// The classic push-button colours, so the strip reads as buttons without any theme.
constexpr uint32_t COLOUR_FACE = 0xFFD4D0C8;
constexpr uint32_t COLOUR_LIGHT = 0xFFFFFFFF;
constexpr uint32_t COLOUR_SHADOW = 0xFF808080;
constexpr uint32_t COLOUR_DARK = 0xFF404040;

// Width of a button's frame on each side; the picture sits in the face inside it.
constexpr int FRAME = 2;

// Clips everything to the buffer, so Paint can draw buttons that lie partly or wholly outside a
// narrow window without testing bounds itself. It borrows the pixels, which must outlive it.
class Canvas {
public:
    Canvas(uint32_t* pBits, int iWidth, int iHeight, int iBytesPerLine)
        : m_pBits(pBits), m_iWidth(iWidth), m_iHeight(iHeight), m_iStride(iBytesPerLine / 4) {}

    // Right and bottom are exclusive.
    void Fill(int iLeft, int iTop, int iRight, int iBottom, uint32_t uColour) {
        iLeft = std::max(iLeft, 0);
        iTop = std::max(iTop, 0);
        iRight = std::min(iRight, m_iWidth);
        iBottom = std::min(iBottom, m_iHeight);
        // After clamping, a rectangle beside the buffer has left at or past right, and std::fill
        // must not get a reversed range. The row loop handles an empty vertical range by itself.
        if (iLeft >= iRight)
            return;
        for (int y = iTop; y < iBottom; ++y)
            std::fill(m_pBits + size_t(y) * size_t(m_iStride) + size_t(iLeft),
                      m_pBits + size_t(y) * size_t(m_iStride) + size_t(iRight), uColour);
    }
    void Put(int x, int y, uint32_t uColour) {
        if (x >= 0 && y >= 0 && x < m_iWidth && y < m_iHeight)
            m_pBits[size_t(y) * size_t(m_iStride) + size_t(x)] = uColour;
    }

private:
    uint32_t* m_pBits;
    int m_iWidth;
    int m_iHeight;
    // Counted in pixels, not bytes, and may exceed the width when rows are padded.
    int m_iStride;
};

}  // namespace

bool ViewerCaptionStrip::InsertButton(int iCommandId, int iSpacing, std::optional<Picture> oPicture) {
    if (int(m_vButtons.size()) >= MAX_BUTTONS) {
        LOG_WRITE("ViewerCaptionStrip::InsertButton", 2, "button %d ignored: %d buttons already", iCommandId,
                  MAX_BUTTONS);
        return true;
    }
    // The sides are tested for being positive before the casts, and the product is taken in size_t
    // so that large sides do not overflow int. Paint indexes the pixels relying on this match.
    if (oPicture && (oPicture->iWidth <= 0 || oPicture->iHeight <= 0 ||
                     oPicture->vPixels.size() != size_t(oPicture->iWidth) * size_t(oPicture->iHeight))) {
        LOG_WRITE("ViewerCaptionStrip::InsertButton", 3, "button %d: picture of %d x %d with %zu pixels refused",
                  iCommandId, oPicture->iWidth, oPicture->iHeight, oPicture->vPixels.size());
        oPicture.reset();
    }
    Button uButton;
    uButton.iCommandId = iCommandId;
    // A negative spacing would make neighbouring buttons overlap, and HitTest would then always
    // favour the earlier one.
    uButton.iSpacing = std::max(iSpacing, 0);
    // A picture larger than a caption button would push the strip's neighbours away; it is
    // shown as a centred cut-out instead.
    uButton.iWidth = oPicture ? std::min(oPicture->iWidth, 4 * CAPTION_BUTTON_SIZE) : EMPTY_BUTTON_SIZE;
    uButton.iHeight = oPicture ? std::min(oPicture->iHeight, EMPTY_BUTTON_SIZE) : EMPTY_BUTTON_SIZE;
    // Moved only now, because the sizes above are still read from the picture.
    uButton.oPicture = std::move(oPicture);
    m_vButtons.push_back(std::move(uButton));
    return true;
}

bool ViewerCaptionStrip::RemoveLastButton() {
    if (m_vButtons.empty())
        return true;
    // The armed index must not outlive its button: a button inserted later would take the same
    // index and be treated as armed.
    if (m_iPressedIndex == int(m_vButtons.size()) - 1)
        Cancel();
    m_vButtons.pop_back();
    return true;
}

int ViewerCaptionStrip::CommandId(int iIndex) const {
    return iIndex >= 0 && iIndex < Count() ? m_vButtons[size_t(iIndex)].iCommandId : 0;
}

bool ViewerCaptionStrip::IsPressed(int iIndex) const {
    return iIndex >= 0 && iIndex < Count() && m_vButtons[size_t(iIndex)].bPressed;
}

int ViewerCaptionStrip::StripHeight() const {
    return m_vButtons.empty() ? 0 : CAPTION_BUTTON_SIZE + 2 * STRIP_MARGIN;
}

// Walks from the right edge past every earlier button, its frame and its spacing, which is the gap
// on its left. With a strip width of 800, a first button 20 wide with spacing 6 spans x 772 to
// 796, and the second ends at 796 - 24 - 6 = 766.
ViewerCaptionStrip::Rect ViewerCaptionStrip::ButtonRect(int iIndex) const {
    if (iIndex < 0 || iIndex >= Count())
        return {};
    int iRight = m_iStripWidth - RIGHT_MARGIN;
    for (int i = 0; i < iIndex; ++i)
        iRight -= m_vButtons[size_t(i)].iWidth + 2 * FRAME + m_vButtons[size_t(i)].iSpacing;
    const Button& b = m_vButtons[size_t(iIndex)];
    return {iRight - b.iWidth - 2 * FRAME, STRIP_MARGIN, iRight, STRIP_MARGIN + CAPTION_BUTTON_SIZE};
}

// Grows only vertically, from 2..26 to 0..28, which is the full strip height. A bad index still
// has zero width here, so no point is inside it.
ViewerCaptionStrip::Rect ViewerCaptionStrip::HitRect(int iIndex) const {
    Rect r = ButtonRect(iIndex);
    r.iTop -= HIT_SLOP;
    r.iBottom += HIT_SLOP;
    return r;
}

bool ViewerCaptionStrip::Inside(const Rect& r, int x, int y) {
    return x >= r.iLeft && x < r.iRight && y >= r.iTop && y < r.iBottom;
}

int ViewerCaptionStrip::HitTest(int x, int y) const {
    for (int i = 0; i < Count(); ++i)
        if (Inside(HitRect(i), x, y))
            return i;
    return -1;
}

// A press that misses leaves an already armed button as it was.
bool ViewerCaptionStrip::Press(int x, int y) {
    const int i = HitTest(x, y);
    if (i < 0)
        return false;
    // A second press while one is armed (another button held down) re-arms on the new one.
    if (m_iPressedIndex >= 0 && m_iPressedIndex < Count())
        m_vButtons[size_t(m_iPressedIndex)].bPressed = false;
    m_iPressedIndex = i;
    m_bMouseDown = true;
    m_vButtons[size_t(i)].bPressed = true;
    return true;
}

bool ViewerCaptionStrip::Move(int x, int y) {
    if (!m_bMouseDown || m_iPressedIndex < 0 || m_iPressedIndex >= Count())
        return false;
    Button& b = m_vButtons[size_t(m_iPressedIndex)];
    const bool bInside = Inside(HitRect(m_iPressedIndex), x, y);
    // Reports only a crossing of the button's edge, so motion within or outside it causes no
    // repaint.
    if (b.bPressed == bInside)
        return false;
    b.bPressed = bInside;
    return true;
}

std::optional<int> ViewerCaptionStrip::Release(int x, int y) {
    if (!m_bMouseDown)
        return std::nullopt;
    std::optional<int> oCommand;
    if (m_iPressedIndex >= 0 && m_iPressedIndex < Count()) {
        // Judged by the release point, not by the pressed look, so the result is right even if no
        // Move came just before.
        if (Inside(HitRect(m_iPressedIndex), x, y))
            oCommand = m_vButtons[size_t(m_iPressedIndex)].iCommandId;
        m_vButtons[size_t(m_iPressedIndex)].bPressed = false;
    }
    m_bMouseDown = false;
    m_iPressedIndex = -1;
    return oCommand;
}

void ViewerCaptionStrip::Cancel() {
    if (m_iPressedIndex >= 0 && m_iPressedIndex < Count())
        m_vButtons[size_t(m_iPressedIndex)].bPressed = false;
    m_bMouseDown = false;
    m_iPressedIndex = -1;
}

bool ViewerCaptionStrip::Paint(uint32_t* pBits, int iWidth, int iHeight, int iBytesPerLine) const {
    // The stride must divide evenly because Canvas counts it in pixels, and must hold a full row;
    // a negative stride fails this too.
    if (!pBits || iWidth <= 0 || iHeight <= 0 || iBytesPerLine % 4 != 0 || iBytesPerLine / 4 < iWidth) {
        LOG_WRITE("ViewerCaptionStrip::Paint", 3, "buffer %d x %d with %d bytes per line refused", iWidth, iHeight,
                  iBytesPerLine);
        return false;
    }
    if (m_vButtons.empty())
        return true;
    Canvas uCanvas(pBits, iWidth, iHeight, iBytesPerLine);
    uCanvas.Fill(0, 0, iWidth, StripHeight(), COLOUR_FACE);
    for (int i = 0; i < Count(); ++i) {
        const Button& b = m_vButtons[size_t(i)];
        const Rect r = ButtonRect(i);
        // Raised: light above and left, dark below and right; pressed the other way round.
        const uint32_t uOuterLight = b.bPressed ? COLOUR_DARK : COLOUR_LIGHT;
        const uint32_t uOuterDark = b.bPressed ? COLOUR_LIGHT : COLOUR_DARK;
        // One inner edge pair always has the face colour, so the visible inner shadow lies at the
        // lower right when raised and at the upper left when pressed.
        const uint32_t uInnerDark = b.bPressed ? COLOUR_FACE : COLOUR_SHADOW;
        const uint32_t uInnerLight = b.bPressed ? COLOUR_SHADOW : COLOUR_FACE;
        uCanvas.Fill(r.iLeft, r.iTop, r.iRight, r.iTop + 1, uOuterLight);
        uCanvas.Fill(r.iLeft, r.iTop, r.iLeft + 1, r.iBottom, uOuterLight);
        // The dark edges are drawn after the light ones and so own the shared bottom-left and
        // top-right corners.
        uCanvas.Fill(r.iLeft, r.iBottom - 1, r.iRight, r.iBottom, uOuterDark);
        uCanvas.Fill(r.iRight - 1, r.iTop, r.iRight, r.iBottom, uOuterDark);
        uCanvas.Fill(r.iLeft + 1, r.iTop + 1, r.iRight - 1, r.iTop + 2, uInnerLight);
        uCanvas.Fill(r.iLeft + 1, r.iTop + 1, r.iLeft + 2, r.iBottom - 1, uInnerLight);
        uCanvas.Fill(r.iLeft + 1, r.iBottom - 2, r.iRight - 1, r.iBottom - 1, uInnerDark);
        uCanvas.Fill(r.iRight - 2, r.iTop + 1, r.iRight - 1, r.iBottom - 1, uInnerDark);
        const Rect uFace{r.iLeft + FRAME, r.iTop + FRAME, r.iRight - FRAME, r.iBottom - FRAME};
        uCanvas.Fill(uFace.iLeft, uFace.iTop, uFace.iRight, uFace.iBottom, COLOUR_FACE);
        if (!b.oPicture)
            continue;
        // Centred in the face: a smaller picture whole, a larger one as a centred cut-out;
        // pressed, it moves by one pixel down and right like the frame's light.
        const Picture& p = *b.oPicture;
        const int iShift = b.bPressed ? 1 : 0;
        const int iFaceWidth = uFace.iRight - uFace.iLeft;
        const int iFaceHeight = uFace.iBottom - uFace.iTop;
        // Negative when the picture exceeds the face, which skips its outer pixels. A picture 30
        // high in the 20 high face gives my = -5, so rows 5 to 24 are shown.
        const int mx = (iFaceWidth - p.iWidth) / 2;
        const int my = (iFaceHeight - p.iHeight) / 2;
        for (int fy = 0; fy < iFaceHeight; ++fy) {
            const int py = fy - my;
            if (py < 0 || py >= p.iHeight)
                continue;
            for (int fx = 0; fx < iFaceWidth; ++fx) {
                const int px = fx - mx;
                if (px < 0 || px >= p.iWidth)
                    continue;
                const uint32_t uPixel = p.vPixels[size_t(py) * size_t(p.iWidth) + size_t(px)];
                // The pictures are drawn without blending: a mostly transparent pixel shows
                // the face.
                if ((uPixel >> 24) >= 0x80)
                    uCanvas.Put(uFace.iLeft + fx + iShift, uFace.iTop + fy + iShift, uPixel | 0xFF000000u);
            }
        }
    }
    return true;
}
