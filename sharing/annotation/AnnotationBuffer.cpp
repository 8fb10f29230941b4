#include "sharing/annotation/AnnotationBuffer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "gui/GUI.h"
#include "support/ClientBase.h"
#include "support/LockedRecord.h"
#include "support/MyLog.h"
#include "support/Participant.h"
#include "support/ProtectedGlobal.h"
#include "support/SharedViewportRecord.h"
#include "support/Utility.h"

namespace {

constexpr const char* kOwner = "AnnotationBuffer::WriteBuffer";
constexpr int kPointerSize = AnnotationBuffer::POINTER_SIZE;
constexpr int kPointerHalf = kPointerSize / 2;

// One 32-bit pixel in the bitmap's byte order.
struct Pixel {
    uint8_t b, g, r, a;
};
constexpr Pixel kBackground = {0, 0, 255, 255};
constexpr Pixel kPointerDisc = {2, 2, 255, 127};
constexpr uint8_t kInkAlpha = 0;
constexpr uint8_t kHighlighterAlpha = 192;

constexpr std::array<AnnotationBuffer::Colour, 12> kPalette = {{
    {0, 0, 200}, {0, 200, 0}, {254, 0, 0}, {0, 220, 255}, {0, 0, 0}, {255, 0, 255},
    {255, 0, 176}, {0, 102, 255}, {51, 76, 127}, {153, 153, 153}, {255, 153, 0}, {0, 102, 20},
}};

// Coordinates after the shared area's shift: the shift of a 32-bit point must not wrap.
struct Point64 {
    int64_t x = 0;
    int64_t y = 0;
};

// A rectangle of pixels, right and bottom exclusive.
struct Box {
    int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool IsEmpty() const { return x0 >= x1 || y0 >= y1; }
    bool Contains(const Point64& p) const { return p.x >= x0 && p.x < x1 && p.y >= y0 && p.y < y1; }
    Box Intersect(const Box& o) const {
        return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
    }
};

// The bitmap and everything drawn on it, one per process.
struct Picture {
    // Guards every member below; WriteBuffer, InitBuffer and GetBuffer take it for one call.
    std::mutex m_uLock;
    bool m_bExists = false;
    ScreenBuffer m_uDescriptor;
    std::vector<uint8_t> m_vPixels;
    std::array<Pixel, kPointerSize * kPointerSize> m_aPointerImage{};
    std::array<Pixel, kPointerSize * kPointerSize> m_aSaveArea{};
    Point64 m_uPointerCentre;
    int m_iPointerOwner = 0;
    // Sender coordinates (before the shift) of each user's last point.
    std::map<int, POINT> m_mLastPoints;
    std::vector<AnnotationBuffer::Acknowledgement> m_vAcknowledgements;
    bool m_bAcknowledgementsOverflowLogged = false;

    Pixel* At(int64_t x, int64_t y) {
        return reinterpret_cast<Pixel*>(m_vPixels.data() + size_t(y) * m_uDescriptor.m_hBytesPerLine + size_t(x) * 4);
    }
    bool InBitmap(int64_t x, int64_t y) const {
        return m_bExists && x >= 0 && y >= 0 && x < m_uDescriptor.m_hWidth && y < m_uDescriptor.m_hHeight;
    }
};

Picture& ThePicture() {
    // Never destroyed: the presenter's threads may still read the pixels while the process ends.
    static Picture* p = new Picture;
    return *p;
}

// ---- Pointer ---------------------------------------------------------------------------------

void BuildPointerImage(Picture& o) {
    for (int y = 0; y < kPointerSize; ++y)
        for (int x = 0; x < kPointerSize; ++x) {
            // (x/16 - 1)^2 + (y/16 - 1)^2 <= 1, in integers.
            const int dx = x - kPointerHalf, dy = y - kPointerHalf;
            o.m_aPointerImage[size_t(y * kPointerSize + x)] =
                dx * dx + dy * dy <= kPointerHalf * kPointerHalf ? kPointerDisc : kBackground;
        }
}

bool OnDisc(const Picture& o, int x, int y) {
    return o.m_aPointerImage[size_t(y * kPointerSize + x)].a != kBackground.a;
}

// Copies the pointer's square between the bitmap and the save area (pixels off the bitmap skipped).
void CopyPointerSquare(Picture& o, bool bSave) {
    const int64_t x0 = o.m_uPointerCentre.x - kPointerHalf, y0 = o.m_uPointerCentre.y - kPointerHalf;
    for (int y = 0; y < kPointerSize; ++y)
        for (int x = 0; x < kPointerSize; ++x) {
            if (!o.InBitmap(x0 + x, y0 + y))
                continue;
            Pixel& uSaved = o.m_aSaveArea[size_t(y * kPointerSize + x)];
            Pixel* p = o.At(x0 + x, y0 + y);
            if (bSave)
                uSaved = *p;
            else
                *p = uSaved;
        }
}

void DrawPointer(Picture& o) {
    const int64_t x0 = o.m_uPointerCentre.x - kPointerHalf, y0 = o.m_uPointerCentre.y - kPointerHalf;
    for (int y = 0; y < kPointerSize; ++y)
        for (int x = 0; x < kPointerSize; ++x) {
            if (!OnDisc(o, x, y) || !o.InBitmap(x0 + x, y0 + y))
                continue;
            Pixel* p = o.At(x0 + x, y0 + y);
            p->b = uint8_t((p->b + kPointerDisc.b) / 2);
            p->g = uint8_t((p->g + kPointerDisc.g) / 2);
            p->r = uint8_t((p->r + kPointerDisc.r) / 2);
            if (p->a == 255)
                p->a = kPointerDisc.a;
        }
}

// ---- Wide strokes ----------------------------------------------------------------------------

// The pixels of one command's thin path (lines, ellipse outline, arrowhead), widened to pens of
// W x W pixels: every thin pixel (x, y) stands for the square from (x - o, y - o), o = (W + 1) / 2
// (0 for W of 1). Painting each square pixel by pixel costs W^2 per path pixel; the union of the
// squares is the path dilated by the square, worked out row by row and column by column with
// sliding counts, so a command costs the size of its box, whatever W is. Only thin pixels whose
// square can reach the drawing area are kept.
class Stamp {
public:
    Stamp(const Box& uDrawArea, int iWidth)
        : m_uDrawArea(uDrawArea), m_iWidth(iWidth), m_iOffset(iWidth == 1 ? 0 : (iWidth + 1) / 2) {
        // Thin pixels whose square touches the drawing area.
        m_uReach = {uDrawArea.x0 - (m_iWidth - 1 - m_iOffset), uDrawArea.y0 - (m_iWidth - 1 - m_iOffset),
                    uDrawArea.x1 + m_iOffset, uDrawArea.y1 + m_iOffset};
    }

    // Where a thin path may usefully run; segments are cut to a little more than this.
    const Box& Reach() const { return m_uReach; }

    // Declares the thin pixels' box before plotting (union of the shapes' boxes).
    void Include(const Box& uBox) {
        const Box b = uBox.Intersect(m_uReach);
        if (b.IsEmpty())
            return;
        if (m_uBox.IsEmpty())
            m_uBox = b;
        else
            m_uBox = {std::min(m_uBox.x0, b.x0), std::min(m_uBox.y0, b.y0), std::max(m_uBox.x1, b.x1),
                      std::max(m_uBox.y1, b.y1)};
    }
    // After the last Include: the mask of thin pixels.
    void Allocate() {
        if (m_uBox.IsEmpty())
            return;
        m_vMask.assign(size_t(m_uBox.x1 - m_uBox.x0) * size_t(m_uBox.y1 - m_uBox.y0), 0);
    }
    void Plot(int64_t x, int64_t y) {
        if (m_vMask.empty() || !m_uBox.Contains({x, y}))
            return;
        m_vMask[size_t(y - m_uBox.y0) * size_t(m_uBox.x1 - m_uBox.x0) + size_t(x - m_uBox.x0)] = 1;
    }

    // Calls fSet(x, y) once for every pixel of the widened path inside the drawing area.
    template <typename F>
    void Paint(F&& fSet) const {
        if (m_vMask.empty())
            return;
        const int64_t iMaskWidth = m_uBox.x1 - m_uBox.x0, iMaskHeight = m_uBox.y1 - m_uBox.y0;
        const Box uOut = Box{m_uBox.x0 - m_iOffset, m_uBox.y0 - m_iOffset, m_uBox.x1 - m_iOffset + m_iWidth - 1,
                             m_uBox.y1 - m_iOffset + m_iWidth - 1}
                             .Intersect(m_uDrawArea);
        if (uOut.IsEmpty())
            return;
        const int64_t iOutWidth = uOut.x1 - uOut.x0;
        // Rows: a run of thin pixels [a, b] covers the output columns [a - o, b - o + W - 1].
        // Each row keeps the extent of what it covers, so that thin paths cost their width.
        std::vector<uint8_t> vRows(size_t(iMaskHeight) * size_t(iOutWidth), 0);
        std::vector<int64_t> vFirst(size_t(iMaskHeight), iOutWidth), vLast(size_t(iMaskHeight), -1);
        for (int64_t r = 0; r < iMaskHeight; ++r) {
            const uint8_t* pMask = &m_vMask[size_t(r * iMaskWidth)];
            uint8_t* pRow = &vRows[size_t(r * iOutWidth)];
            for (int64_t i = 0; i < iMaskWidth;) {
                const void* pHit = std::memchr(pMask + i, 1, size_t(iMaskWidth - i));
                if (!pHit)
                    break;
                const int64_t a = static_cast<const uint8_t*>(pHit) - pMask;
                int64_t b = a;
                while (b + 1 < iMaskWidth && pMask[b + 1])
                    ++b;
                const int64_t x0 = std::max(m_uBox.x0 + a - m_iOffset, uOut.x0) - uOut.x0;
                const int64_t x1 = std::min(m_uBox.x0 + b - m_iOffset + m_iWidth - 1, uOut.x1 - 1) - uOut.x0;
                if (x0 <= x1) {
                    std::memset(pRow + x0, 1, size_t(x1 - x0 + 1));
                    vFirst[size_t(r)] = std::min(vFirst[size_t(r)], x0);
                    vLast[size_t(r)] = std::max(vLast[size_t(r)], x1);
                }
                i = b + 1;
            }
        }
        // Columns: output y is covered by thin rows y' in [y + o - W + 1, y + o]; a sliding
        // count per column over that window of rows.
        std::vector<uint16_t> vCount(size_t(iOutWidth), 0);
        auto AddRow = [&](int64_t yThin, int iSign) {
            if (yThin < m_uBox.y0 || yThin >= m_uBox.y1)
                return;
            const size_t r = size_t(yThin - m_uBox.y0);
            const uint8_t* pRow = &vRows[r * size_t(iOutWidth)];
            for (int64_t i = vFirst[r]; i <= vLast[r]; ++i)
                vCount[size_t(i)] = uint16_t(vCount[size_t(i)] + iSign * pRow[i]);
        };
        for (int64_t yThin = uOut.y0 + m_iOffset - m_iWidth + 1; yThin <= uOut.y0 + m_iOffset; ++yThin)
            AddRow(yThin, 1);
        for (int64_t y = uOut.y0; y < uOut.y1; ++y) {
            if (y > uOut.y0) {
                AddRow(y + m_iOffset - m_iWidth, -1);
                AddRow(y + m_iOffset, 1);
            }
            int64_t iLow = iOutWidth, iHigh = -1;
            const int64_t r0 = std::max(y + m_iOffset - m_iWidth + 1, m_uBox.y0) - m_uBox.y0;
            const int64_t r1 = std::min(y + m_iOffset, m_uBox.y1 - 1) - m_uBox.y0;
            for (int64_t r = r0; r <= r1; ++r) {
                iLow = std::min(iLow, vFirst[size_t(r)]);
                iHigh = std::max(iHigh, vLast[size_t(r)]);
            }
            for (int64_t i = iLow; i <= iHigh; ++i)
                if (vCount[size_t(i)])
                    fSet(uOut.x0 + i, y);
        }
    }

private:
    Box m_uDrawArea;
    int64_t m_iWidth;
    int64_t m_iOffset;
    Box m_uReach;
    Box m_uBox;
    std::vector<uint8_t> m_vMask;
};

// A segment cut to the neighbourhood of the area it may draw in. Ends inside it are kept as they
// are, so such a line has exactly its pixels; an end far outside (a hostile point list) is moved
// onto the neighbourhood's edge, so that no line walks billions of pixels.
bool CutSegment(const Box& uReach, Point64& p0, Point64& p1) {
    const Box uNear{uReach.x0 - 2, uReach.y0 - 2, uReach.x1 + 2, uReach.y1 + 2};
    if (uNear.Contains(p0) && uNear.Contains(p1))
        return true;
    // Liang-Barsky on the closed box.
    const double x0 = double(p0.x), y0 = double(p0.y), dx = double(p1.x - p0.x), dy = double(p1.y - p0.y);
    double t0 = 0.0, t1 = 1.0;
    const double aP[4] = {-dx, dx, -dy, dy};
    const double aQ[4] = {x0 - double(uNear.x0), double(uNear.x1 - 1) - x0, y0 - double(uNear.y0),
                          double(uNear.y1 - 1) - y0};
    for (int i = 0; i < 4; ++i) {
        if (aP[i] == 0.0) {
            if (aQ[i] < 0.0)
                return false;
            continue;
        }
        const double t = aQ[i] / aP[i];
        if (aP[i] < 0.0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
        if (t0 > t1)
            return false;
    }
    const Point64 q0{int64_t(std::llround(x0 + t0 * dx)), int64_t(std::llround(y0 + t0 * dy))};
    const Point64 q1{int64_t(std::llround(x0 + t1 * dx)), int64_t(std::llround(y0 + t1 * dy))};
    p0 = q0;
    p1 = q1;
    return true;
}

// The integer Bresenham line, both ends included.
template <typename F>
void Bresenham(Point64 p0, const Point64& p1, F&& fPlot) {
    const int64_t dx = std::llabs(p1.x - p0.x), dy = -std::llabs(p1.y - p0.y);
    const int64_t sx = p0.x < p1.x ? 1 : -1, sy = p0.y < p1.y ? 1 : -1;
    int64_t err = dx + dy;
    for (;;) {
        fPlot(p0.x, p0.y);
        if (p0.x == p1.x && p0.y == p1.y)
            break;
        const int64_t e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            p0.x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            p0.y += sy;
        }
    }
}

// The shapes of one command, gathered first (their boxes size the stamp), then plotted.
struct Shapes {
    std::vector<std::pair<Point64, Point64>> vSegments;
    std::vector<std::array<Point64, 3>> vTriangles;
    bool bEllipse = false;
    Point64 uEllipse0, uEllipse1;
};

// Ellipses larger than any screen come only from hostile point lists; bounding them keeps the
// error terms (products of three sizes) inside 64 bits and the walk short.
constexpr int64_t kMaxEllipseSize = int64_t(1) << 18;

template <typename F>
void EllipseRect(int64_t x0, int64_t y0, int64_t x1, int64_t y1, F&& fPlot) {
    int64_t a = std::llabs(x1 - x0), b = std::llabs(y1 - y0), b1 = b & 1;
    int64_t dx = 4 * (1 - a) * b * b, dy = 4 * (b1 + 1) * a * a;
    int64_t err = dx + dy + b1 * a * a;
    if (x0 > x1) {
        x0 = x1;
        x1 += a;
    }
    if (y0 > y1)
        y0 = y1;
    y0 += (b + 1) / 2;
    y1 = y0 - b1;
    a *= 8 * a;
    b1 = 8 * b * b;
    do {
        fPlot(x1, y0);
        fPlot(x0, y0);
        fPlot(x0, y1);
        fPlot(x1, y1);
        const int64_t e2 = 2 * err;
        if (e2 <= dy) {
            ++y0;
            --y1;
            dy += a;
            err += dy;
        }
        if (e2 >= dx || 2 * err > dy) {
            ++x0;
            --x1;
            dx += b1;
            err += dx;
        }
    } while (x0 <= x1);
    // Flat ellipses stop early: finish their tips.
    while (y0 - y1 < b) {
        fPlot(x0 - 1, y0);
        fPlot(x1 + 1, y0++);
        fPlot(x0 - 1, y1);
        fPlot(x1 + 1, y1--);
    }
}

template <typename F>
void FillTriangle(const std::array<Point64, 3>& t, const Box& uLimit, F&& fPlot) {
    const Point64 &A = t[0], &B = t[1], &C = t[2];
    const Box uBox = Box{std::min({A.x, B.x, C.x}), std::min({A.y, B.y, C.y}), std::max({A.x, B.x, C.x}),
                         std::max({A.y, B.y, C.y})}
                         .Intersect(uLimit);
    for (int64_t y = uBox.y0; y < uBox.y1; ++y)
        for (int64_t x = uBox.x0; x < uBox.x1; ++x) {
            const int64_t u = (y - A.y) * (B.x - A.x) - (B.y - A.y) * (x - A.x);
            const int64_t tt = (y - A.y) * (C.x - A.x) - (C.y - A.y) * (x - A.x);
            const int64_t v = (C.x - B.x) * (y - B.y) - (x - B.x) * (C.y - B.y);
            if ((tt > 0) != (u > 0) && (v > 0) == (u > 0))
                fPlot(x, y);
        }
}

Box BoxOf(const Point64& a, const Point64& b) {
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x) + 1, std::max(a.y, b.y) + 1};
}

// Draws the shapes with pens of width iWidth in one pixel value.
void DrawShapes(Picture& o, const Box& uDrawArea, int iWidth, Shapes& uShapes, const Pixel& uInk) {
    if (iWidth <= 0 || uDrawArea.IsEmpty())
        return;
    Stamp uStamp(uDrawArea, iWidth);
    std::vector<std::pair<Point64, Point64>> vCut;
    for (auto [p0, p1] : uShapes.vSegments)
        if (CutSegment(uStamp.Reach(), p0, p1)) {
            vCut.push_back({p0, p1});
            uStamp.Include(BoxOf(p0, p1));
        }
    for (const auto& t : uShapes.vTriangles)
        uStamp.Include({std::min({t[0].x, t[1].x, t[2].x}), std::min({t[0].y, t[1].y, t[2].y}),
                        std::max({t[0].x, t[1].x, t[2].x}), std::max({t[0].y, t[1].y, t[2].y})});
    if (uShapes.bEllipse) {
        const Point64 &a = uShapes.uEllipse0, &b = uShapes.uEllipse1;
        // The flat tips reach one pixel beyond the rectangle.
        uStamp.Include({std::min(a.x, b.x) - 1, std::min(a.y, b.y) - 1, std::max(a.x, b.x) + 2, std::max(a.y, b.y) + 2});
    }
    uStamp.Allocate();
    auto fPlot = [&](int64_t x, int64_t y) { uStamp.Plot(x, y); };
    for (const auto& [p0, p1] : vCut)
        Bresenham(p0, p1, fPlot);
    for (const auto& t : uShapes.vTriangles)
        FillTriangle(t, uStamp.Reach(), fPlot);
    if (uShapes.bEllipse)
        EllipseRect(uShapes.uEllipse0.x, uShapes.uEllipse0.y, uShapes.uEllipse1.x, uShapes.uEllipse1.y, fPlot);
    uStamp.Paint([&](int64_t x, int64_t y) { *o.At(x, y) = uInk; });
}

// The arrowhead's corners beside the tip (X2, Y2), as the viewer's window draws them.
std::array<Point64, 3> ArrowHead(const Point64& p1, const Point64& p2, int iWidth) {
    const double dx = double(p2.x - p1.x), dy = double(p2.y - p1.y);
    const double k = double(3 * iWidth + 20) / std::sqrt(dx * dx + dy * dy);
    const double x2 = double(p2.x), y2 = double(p2.y);
    const Point64 B{int64_t(x2 - (0.866 * dx - 0.5 * dy) * k - 0.5), int64_t(y2 - (0.5 * dx + 0.866 * dy) * k - 0.5)};
    const Point64 C{int64_t(x2 - (0.866 * dx + 0.5 * dy) * k - 0.5), int64_t(y2 - (0.866 * dy - 0.5 * dx) * k - 0.5)};
    return {p2, B, C};
}

// The bitmap with the shared area: where ink may land.
Box DrawArea(const Picture& o, const SharedViewportRecord& uShared) {
    if (!o.m_bExists)
        return {};
    const Box uBitmap{0, 0, o.m_uDescriptor.m_hWidth, o.m_uDescriptor.m_hHeight};
    return uBitmap.Intersect({uShared.iLeft, uShared.iTop, int64_t(uShared.iLeft) + uShared.iWidth,
                              int64_t(uShared.iTop) + uShared.iHeight});
}

int ParseLeadingNumber(const std::string& s) {
    size_t i = 0;
    bool bNegative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        bNegative = s[i++] == '-';
    int64_t v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        v = std::min<int64_t>(v * 10 + (s[i] - '0'), int64_t(INT32_MAX) + 1);
    v = bNegative ? -v : v;
    return int(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

void Post(int iValue, int iPenType, bool bWithPenType) {
    if (GUI* oGUI = GUI::m_oGUI)
        oGUI->PostGUIMessage(AnnotationBuffer::ANNOTATION_CHANGED_MESSAGE, iValue,
                             bWithPenType ? reinterpret_cast<char*>(intptr_t(iPenType)) : nullptr);
}

}  // namespace

AnnotationBuffer::Colour AnnotationBuffer::PaletteColour(int iAnnotationColor) {
    if (iAnnotationColor < 0 || size_t(iAnnotationColor) >= kPalette.size())
        return {0, 0, 0};
    return kPalette[size_t(iAnnotationColor)];
}

std::string AnnotationBuffer::AcknowledgementText(int iSequenceId) {
    char sText[64];
    std::snprintf(sText, sizeof(sText), "Command=%d\rSequenceId=%d", 5, iSequenceId);
    return sText;
}

std::vector<POINT> AnnotationBuffer::ReadPointList(const AnnotationCommand& u) {
    std::vector<POINT> vPoints;
    // The size comes from the sender and the landed copy may fill the whole area without a NUL.
    const size_t iLimit = size_t(std::clamp(u.m_iDataSize, 0, AnnotationCommand::DATA_CAPACITY - 1));
    const std::string sText(u.m_sData, strnlen(u.m_sData, iLimit));
    if (sText.empty())
        return vPoints;
    std::vector<std::string> vPieces;
    Utility::SplitString(sText, ";", vPieces);
    std::vector<std::string> vParts;
    for (const std::string& sPiece : vPieces) {
        vParts.clear();
        Utility::SplitString(sPiece, ",", vParts);
        if (vParts.size() != 2)
            continue;
        vPoints.push_back({ParseLeadingNumber(vParts[0]), ParseLeadingNumber(vParts[1])});
    }
    return vPoints;
}

void AnnotationBuffer::InitBuffer(const ScreenBuffer& uScreen) {
    Picture& o = ThePicture();
    std::lock_guard<std::mutex> g(o.m_uLock);
    if (o.m_bExists && o.m_uDescriptor.m_hWidth == uScreen.m_hWidth && o.m_uDescriptor.m_hHeight == uScreen.m_hHeight)
        return;
    // The bitmap is 32-bit whatever the screen's depth; rows as the screen's when they hold that.
    const uint32_t iMinimumLine = uint32_t(uScreen.m_hWidth) * 4;
    if (uScreen.m_hWidth == 0 || uScreen.m_hHeight == 0 || iMinimumLine > UINT16_MAX) {
        LOG_WRITE("AnnotationBuffer::InitBuffer", 2, "no annotation bitmap for a screen of %d x %d", uScreen.m_hWidth,
                  uScreen.m_hHeight);
        return;
    }
    o.m_uDescriptor = uScreen;
    o.m_uDescriptor.m_hBitsPerPixel = 32;
    if (uScreen.m_hBitsPerPixel != 32 || uScreen.m_hBytesPerLine < iMinimumLine)
        o.m_uDescriptor.m_hBytesPerLine = uint16_t(iMinimumLine);
    std::vector<uint8_t>().swap(o.m_vPixels);
    o.m_vPixels.resize(size_t(o.m_uDescriptor.m_hHeight) * o.m_uDescriptor.m_hBytesPerLine);
    o.m_uDescriptor.m_pBits = o.m_vPixels.data();
    o.m_bExists = true;
    for (int64_t y = 0; y < o.m_uDescriptor.m_hHeight; ++y)
        for (int64_t x = 0; x < o.m_uDescriptor.m_hWidth; ++x)
            *o.At(x, y) = kBackground;
    BuildPointerImage(o);
    o.m_aSaveArea.fill(kBackground);
    o.m_uPointerCentre = {};
    o.m_iPointerOwner = 0;
    o.m_vAcknowledgements.clear();
    o.m_mLastPoints.clear();
}

void AnnotationBuffer::GetBuffer(const BitmapReader& fRead, std::vector<Acknowledgement>& vAcknowledgements) {
    Picture& o = ThePicture();
    std::lock_guard<std::mutex> g(o.m_uLock);
    if (!o.m_bExists)
        return;
    fRead(o.m_uDescriptor);
    vAcknowledgements.clear();
    vAcknowledgements.swap(o.m_vAcknowledgements);
    o.m_bAcknowledgementsOverflowLogged = false;
}

void AnnotationBuffer::WriteBuffer(int iUserId, int iAnnotationCommand, const AnnotationCommand& u) {
    ProtectedGlobal* oGlobal = ProtectedGlobal::GetInstance();
    Participant uSender;
    if (!oGlobal || !oGlobal->GetParticipant(iUserId, uSender)) {
        LOG_WRITE(kOwner, 2, "unknown sender, iUserId = %d", iUserId);
        return;
    }
    // The record's own user id is the sender's word: acknowledgements, the pointer's owner and
    // the joined strokes follow the packet's sender. This client's own commands (the
    // controller's tick passes a fresh record) are not a viewer's claim.
    const bool bOwn = iUserId == ClientBase::m_iUserId.load();
    if (u.m_hUserId != iUserId && !bOwn)
        LOG_WRITE(kOwner, 1, "command %d from user %d names user %d; taken as the sender's", iAnnotationCommand,
                  iUserId, int(u.m_hUserId));

    Picture& o = ThePicture();
    std::lock_guard<std::mutex> g(o.m_uLock);
    if (!bOwn) {
        if (o.m_vAcknowledgements.size() < MAX_PENDING_ACKNOWLEDGEMENTS) {
            o.m_vAcknowledgements.push_back({iUserId, u.m_iSequenceId});
        } else if (!o.m_bAcknowledgementsOverflowLogged) {
            o.m_bAcknowledgementsOverflowLogged = true;
            LOG_WRITE(kOwner, 2, "%zu acknowledgements wait already; user %d's sequence %d is not acknowledged",
                      o.m_vAcknowledgements.size(), iUserId, u.m_iSequenceId);
        }
    }
    if (iAnnotationCommand < 0 || iAnnotationCommand > MAX_COMMAND) {
        LOG_WRITE(kOwner, 0, "invalid command, iAnnotationCommand = %d", iAnnotationCommand);
        return;
    }
    if (iAnnotationCommand == CLEAR_COMMAND) {
        if (o.m_bExists)
            for (int64_t y = 0; y < o.m_uDescriptor.m_hHeight; ++y)
                for (int64_t x = 0; x < o.m_uDescriptor.m_hWidth; ++x)
                    *o.At(x, y) = kBackground;
        o.m_aSaveArea.fill(kBackground);
        Post(0, 0, false);
        return;
    }

    const Colour uColour = PaletteColour(u.m_iAnnotationColor);
    std::vector<POINT> vPoints = ReadPointList(u);
    if (u.m_iDataSize > 0 && u.m_sData[0] != '\0') {
        if (iAnnotationCommand == 1) {
            auto it = o.m_mLastPoints.find(iUserId);
            if (it != o.m_mLastPoints.end())
                vPoints.insert(vPoints.begin(), it->second);
        }
        if (!vPoints.empty())
            o.m_mLastPoints[iUserId] = vPoints.back();
    }

    // Lock order: the buffer's lock, then the shared area's (its writer never takes ours).
    const SharedViewportRecord uShared = LockedRecord<SharedViewportRecord>::Get();
    auto Shift = [&](int64_t x, int64_t y) { return Point64{x + uShared.iLeft, y + uShared.iTop}; };
    const Point64 p1 = Shift(u.m_hX1, u.m_hY1), p2 = Shift(u.m_hX2, u.m_hY2);
    std::vector<Point64> vShifted;
    vShifted.reserve(vPoints.size());
    for (const POINT& p : vPoints)
        vShifted.push_back(Shift(p.x, p.y));

    if (o.m_bExists)
        CopyPointerSquare(o, false);

    const int iPenType = u.m_iAnnotationPenType;
    const int iWidth = std::min<int>(u.m_hWidth, MAX_PEN_WIDTH);
    const Box uDrawArea = DrawArea(o, uShared);
    const Pixel uInk{uColour.b, uColour.g, uColour.r, kInkAlpha};
    Shapes uShapes;
    auto Polyline = [&](const std::vector<Point64>& v, bool bClosed) {
        for (size_t i = 1; i < v.size(); ++i)
            uShapes.vSegments.push_back({v[i - 1], v[i]});
        if (bClosed && v.size() > 2)
            uShapes.vSegments.push_back({v.back(), v.front()});
    };
    switch (iPenType) {
    case PEN_FREEHAND:
        Polyline(vShifted, false);
        DrawShapes(o, uDrawArea, iWidth, uShapes, uInk);
        break;
    case PEN_HIGHLIGHTER:
        Polyline(vShifted, false);
        DrawShapes(o, uDrawArea, iWidth, uShapes, {uColour.b, uColour.g, uColour.r, kHighlighterAlpha});
        break;
    case PEN_ERASER:
        Polyline(vShifted, false);
        DrawShapes(o, uDrawArea, iWidth, uShapes, kBackground);
        break;
    case PEN_LINE:
    case PEN_ARROW:
        if (p1.x == p2.x && p1.y == p2.y)
            break;
        uShapes.vSegments.push_back({p1, p2});
        if (iPenType == PEN_ARROW)
            uShapes.vTriangles.push_back(ArrowHead(p1, p2, iWidth));
        DrawShapes(o, uDrawArea, iWidth, uShapes, uInk);
        break;
    case PEN_ELLIPSE: {
        // The viewer's window sends ellipses and rectangles with their corners in X1 to Y2 and
        // no point list.
        const std::vector<Point64> v = vPoints.empty() ? std::vector<Point64>{p1, p2} : vShifted;
        if (v.size() < 2)
            break;
        if (std::llabs(v[1].x - v[0].x) > kMaxEllipseSize || std::llabs(v[1].y - v[0].y) > kMaxEllipseSize) {
            LOG_WRITE(kOwner, 2, "ellipse of user %d from (%lld, %lld) to (%lld, %lld) is too large; not drawn",
                      iUserId, (long long)v[0].x, (long long)v[0].y, (long long)v[1].x, (long long)v[1].y);
            break;
        }
        uShapes.bEllipse = true;
        uShapes.uEllipse0 = v[0];
        uShapes.uEllipse1 = v[1];
        DrawShapes(o, uDrawArea, iWidth, uShapes, uInk);
        break;
    }
    case PEN_RECTANGLE: {
        const std::vector<Point64> v =
            vPoints.empty() ? std::vector<Point64>{p1, {p2.x, p1.y}, p2, {p1.x, p2.y}} : vShifted;
        if (v.size() < 4)
            break;
        Polyline({v[0], v[1], v[2], v[3]}, true);
        DrawShapes(o, uDrawArea, iWidth, uShapes, uInk);
        break;
    }
    case PEN_POINTER:
        o.m_iPointerOwner = iUserId;
        o.m_uPointerCentre = {p1.x + kPointerHalf, p1.y + kPointerHalf};
        if (o.m_bExists) {
            CopyPointerSquare(o, true);
            DrawPointer(o);
        }
        break;
    default:
        break;
    }

    if (iPenType != PEN_POINTER) {
        if (o.m_bExists)
            CopyPointerSquare(o, true);
        if (o.m_iPointerOwner == iUserId)
            o.m_iPointerOwner = 0;
        else if (o.m_iPointerOwner != 0 && o.m_bExists)
            DrawPointer(o);
    }
    Post(iUserId, iPenType, true);
}
