#include "converter/ScreenCompositor.h"

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstring>

#include "Recording/Player/PlayTimePacket.h"
#include "Recording/Player/ScreenUpdateDelta.h"
#include "gui/VGUIInterface.h"
#include "converter/RowBands.h"
#include "media/video/MyVideoEngine.h"
#include "media/codecs/ScreenItemPainter.h"
#include "media/ScreenUpdateItem.h"
#include "support/MyLog.h"

namespace {
int RoundToInt(double v) { return static_cast<int>(v + 0.5); }
}  // namespace

ScreenCompositor::ScreenCompositor(FrameComposer& rCanvas, ConversionAccount& rAccount,
                                   MyScreenVideoCallback* pDecodedFrames, VGUIInterface& rFrontEnd,
                                   const std::atomic<bool>& rStop)
    : m_rCanvas(rCanvas),
      m_rAccount(rAccount),
      m_rFrontEnd(rFrontEnd),
      m_rStop(rStop),
      m_oPixels(rAccount),
      m_oScreenVideo(pDecodedFrames, &rStop) {}

ScreenCompositor::~ScreenCompositor() { Close(); }

void ScreenCompositor::Close() {
    m_uPending = PendingSizes();
    m_oPlan.Clear();
    m_uHeldCover.reset();
    m_oScreenVideo.Close();
    m_uScreenBuffer = ImageBuffer();
    m_oPixels.Release();
    m_bDesktopImageValid = false;
}

void ScreenCompositor::ApplySlot(PlayTimePacket* pSlot) {
    const std::vector<ScreenUpdateDelta*>& vDeltas = pSlot->m_oScreenUpdateDeltaList;
    if (vDeltas.empty())
        return;
    m_oPlan.Make(vDeltas, CurrentScreen());
    for (size_t d = 0; d < vDeltas.size(); ++d) {
        // A stopped conversion shows the deltas applied so far: the picture stays whole.
        if (m_rStop.load(std::memory_order_relaxed))
            break;
        ApplyDelta(vDeltas[d], d >= m_oPlan.FirstSeenDelta());
        Pulse();
        if (m_eFailure != ConversionFailure::NONE) {
            m_uHeldCover.reset();
            m_oPlan.Clear();
            return;
        }
    }
    // What was left out for a later item of the tick is drawn at that item's turn: a cover at
    // its own, a new screen when its delta makes it. Items still kept here were left out for
    // one never reached: Stop fell before it, and its delta was never applied, so nothing of
    // it may show, but the items left out for it were applied and must.
    DrawItemsLeftOut();
    m_oPlan.Clear();
    MakePendingScreen();
    LayOutPending();
    if (m_uScreenBuffer.m_pBits)
        DrawDesktop();
    m_rCanvas.m_bFrameChanged = true;
}

void ScreenCompositor::ScreenUpdate(ScreenUpdateDelta* pDelta) {
    ApplyDelta(pDelta);
    if (m_eFailure != ConversionFailure::NONE)
        return;
    MakePendingScreen();
    LayOutPending();
}

void ScreenCompositor::RunScreenVideoAhead(const std::vector<const PlayTimePacket*>& vAhead,
                                           const PlayTimePacket* pSlot) {
    // Each tick goes behind the one before it; one already queued is passed over.
    const PlayTimePacket* pBefore = pSlot;
    for (const PlayTimePacket* pAhead : vAhead) {
        if (!pAhead)
            break;
        m_oScreenVideo.RunAhead(pAhead, pBefore);
        pBefore = pAhead;
    }
}

float ScreenCompositor::DesktopScale() const {
    if (m_iViewportWidth <= 0 || m_iViewportHeight <= 0)
        return 0.0f;
    return std::min(static_cast<float>(m_rCanvas.m_uDesktopContainer.m_iWidth) / m_iViewportWidth,
                    static_cast<float>(m_rCanvas.m_uDesktopContainer.m_iHeight) / m_iViewportHeight);
}

bool ScreenCompositor::HasScreen() const {
    return m_uPending.bScreen ? m_uPending.iWidth > 0 && m_uPending.iHeight > 0 : m_uScreenBuffer.m_pBits != nullptr;
}

// A pending buffer that cannot be made leaves no buffer, as a failed InitScreenBuffer does.
int ScreenCompositor::ScreenWidth() const {
    return m_uPending.bScreen ? (HasScreen() ? m_uPending.iWidth : 0) : m_uScreenBuffer.m_hWidth;
}

int ScreenCompositor::ScreenHeight() const {
    return m_uPending.bScreen ? (HasScreen() ? m_uPending.iHeight : 0) : m_uScreenBuffer.m_hHeight;
}

TickDrawPlan::Screen ScreenCompositor::CurrentScreen() const {
    TickDrawPlan::Screen u;
    u.bHas = HasScreen();
    u.iWidth = ScreenWidth();
    u.iHeight = ScreenHeight();
    return u;
}

bool ScreenCompositor::ApplyScreenSize(const ScreenUpdateItem& u) {
    // x and y carry the presenter's screen size (unsigned on the wire).
    const int iWidth = static_cast<uint16_t>(u.m_hX);
    const int iHeight = static_cast<uint16_t>(u.m_hY);
    TickDrawPlan::Screen uScreen = CurrentScreen();
    if (TickDrawPlan::MakesNewScreen(uScreen, iWidth, iHeight)) {
        if (IsScreenTooLarge(iWidth, iHeight)) {
            InitScreenBuffer(iWidth, iHeight);  // refuses it, logging the size
            return false;
        }
        m_uPending.bScreen = true;
        m_uPending.iWidth = iWidth;
        m_uPending.iHeight = iHeight;
        // What was left out before this item was drawn into the screen it replaces: nothing of
        // it can show any more, whether the tick goes on or is stopped.
        m_oPlan.ForgetLeftOut();
        // The new screen's layout comes after any clear asked for before it.
        m_uPending.bClearAfterLayout = false;
    }
    m_uPending.bViewerSizes = true;
    m_uPending.iViewerScreenWidth = iWidth;
    m_uPending.iViewerScreenHeight = iHeight;
    m_uPending.iViewerWidth = u.m_hWidth;
    m_uPending.iViewerHeight = u.m_hHeight;
    ApplyViewport(u.m_hWidth, u.m_hHeight);
    return true;
}

void ScreenCompositor::ApplyViewport(int iWidth, int iHeight) {
    if (iWidth == m_iViewportWidth && iHeight == m_iViewportHeight)
        return;
    m_iViewportWidth = iWidth;
    m_iViewportHeight = iHeight;
    m_uPending.bClear = true;
    m_uPending.bLayout = true;
    m_uPending.bClearAfterLayout = false;
    // The layout gives the viewer the frame's sizes: those of the items before it are spent.
    m_uPending.bViewerSizes = false;
}

void ScreenCompositor::MakePendingScreen() {
    // A new screen asks for a layout; the viewer's sizes its item gave still come after it.
    if (m_uPending.bScreen && InitScreenBuffer(m_uPending.iWidth, m_uPending.iHeight))
        m_uPending.bLayout = true;
}

void ScreenCompositor::LayOutPending() {
    const PendingSizes u = m_uPending;
    m_uPending.bClear = m_uPending.bLayout = m_uPending.bClearAfterLayout = m_uPending.bViewerSizes = false;
    // A clear before the layout is left to the clear after it when there is no layout between.
    if (u.bClear && (u.bLayout || !u.bClearAfterLayout)) {
        ++m_rAccount.iScreenFrameClears;
        m_rCanvas.Clear();
    }
    if (u.bLayout) {
        ++m_rAccount.iScreenLayouts;
        m_rFrontEnd.UpdateDisplayFormat();
    }
    if (u.bClearAfterLayout) {
        ++m_rAccount.iScreenFrameClears;
        m_rCanvas.Clear();
    }
    if (u.bViewerSizes)
        FrameComposer::SetViewerSizes(u.iViewerScreenWidth, u.iViewerScreenHeight, u.iViewerWidth, u.iViewerHeight);
}

void ScreenCompositor::ApplyDelta(ScreenUpdateDelta* pDelta, bool bSeen) {
    if (!pDelta || !pDelta->m_oScreenUpdateItem)
        return;
    ++m_rAccount.iDeltas;
    ScreenUpdateItem* aItems = pDelta->m_oScreenUpdateItem;
    const int iCount = pDelta->m_hNumberOfImage;

    // Pass 1: state items. A shape's bytes are kept for the last shape alone.
    const ScreenUpdateItem* pShape = nullptr;
    for (int i = 0; i < iCount && !m_rStop.load(std::memory_order_relaxed); ++i) {
        ScreenUpdateItem& u = aItems[i];
        switch (u.m_iType) {
            case ScreenUpdateItem::CURSOR_SHAPE:
            case ScreenUpdateItem::CURSOR_SHAPE2: {
                if (!u.m_sData || u.m_lLength <= 0)
                    break;
                if (!m_uCursorState)
                    m_uCursorState = std::make_unique<CursorState>();
                m_uCursorState->m_hX = u.m_hX;
                m_uCursorState->m_hY = u.m_hY;
                m_uCursorState->m_bHotSpotX = 0;
                m_uCursorState->m_bHotSpotY = 0;
                m_uCursorState->m_bWidth = static_cast<uint8_t>(u.m_hWidth);
                m_uCursorState->m_bHeight = static_cast<uint8_t>(u.m_hHeight);
                m_uCursorState->m_iType = u.m_iType;
                pShape = &u;
                break;
            }
            case ScreenUpdateItem::CURSOR_POSITION:
                if (m_uCursorState) {
                    m_uCursorState->m_hX = u.m_hX;
                    m_uCursorState->m_hY = u.m_hY;
                    m_uCursorState->m_bHotSpotX = 0;
                    m_uCursorState->m_bHotSpotY = 0;
                }
                break;
            case ScreenUpdateItem::SCREEN_SIZE:
                if (!ApplyScreenSize(u))
                    return;
                break;
            case ScreenUpdateItem::VIEWPORT:
                m_uPending.bViewerSizes = true;
                m_uPending.iViewerScreenWidth = ScreenWidth();
                m_uPending.iViewerScreenHeight = ScreenHeight();
                m_uPending.iViewerWidth = u.m_hWidth;
                m_uPending.iViewerHeight = u.m_hHeight;
                ApplyViewport(u.m_hWidth, u.m_hHeight);
                break;
            default:
                break;
        }
    }
    if (pShape) {
        m_uCursorState->m_sData.assign(pShape->m_sData, pShape->m_sData + pShape->m_lLength);
        m_bCursorShapeToLoad = true;
    }
    if (m_rStop.load(std::memory_order_relaxed))
        return;

    // The buffer is made before this delta's screen-video pictures or drawing items reach it; a
    // delta without them (or whose drawing is not seen) leaves it to the next one or to the end
    // of the tick.
    bool bUsesScreen = false;
    for (int i = 0; i < iCount && !bUsesScreen; ++i)
        bUsesScreen = (bSeen && ScreenItemPainter::IsDrawingItem(aItems[i].m_iType)) ||
                      (aItems[i].m_iType >= ScreenUpdateItem::SCREEN_VIDEO &&
                       aItems[i].m_iType <= ScreenUpdateItem::SCREEN_VIDEO3 && aItems[i].m_sData &&
                       aItems[i].m_lLength > 0);
    if (bUsesScreen)
        MakePendingScreen();

    // Pass 2: screen video.
    bool bFailed = false;
    ReplayScreenVideo(pDelta, bFailed);
    if (bFailed)
        return;

    // Pass 3: drawing items.
    for (int i = 0; i < iCount && !m_rStop.load(std::memory_order_relaxed); ++i) {
        ScreenUpdateItem& u = aItems[i];
        if (!ScreenItemPainter::IsDrawingItem(u.m_iType))
            continue;
        if (!bSeen || IsCoveredLater(u)) {
            // Kept, in order, until the new screen's delta or the cover's turn: a Stop before it
            // leaves them to be drawn at the tick's end.
            ++m_rAccount.iDrawingItemsUnseen;
            m_oPlan.NoteLeftOut(u);
            continue;
        }
        m_bDesktopImageValid = false;
        // Tiles and moves write inside their rectangle alone (positions unsigned on the wire).
        m_oPixels.MarkDrawn(static_cast<uint16_t>(u.m_hX), static_cast<uint16_t>(u.m_hY), u.m_hWidth, u.m_hHeight);
        ScreenItemPainter::Result eResult;
        if (m_uHeldCover && m_uHeldCover->pItem == &u) {
            eResult = ScreenItemPainter::Draw(*m_uHeldCover, m_uScreenBuffer);
            m_uHeldCover.reset();
            m_oPlan.ForgetLeftOut();
        } else {
            eResult = ScreenItemPainter::Paint(u, m_uScreenBuffer);
            m_oPlan.NoteDrawn(u);
        }
        switch (eResult) {
            case ScreenItemPainter::Result::DRAWN: ++m_rAccount.iTilesDrawn; break;
            case ScreenItemPainter::Result::FAILED:
                ++m_rAccount.iTilesFailed;
                ++m_rAccount.iPicturesDamaged;  // a tile that did not decode whole
                break;
            case ScreenItemPainter::Result::NOTHING: break;
        }
        Pulse();
    }
}

bool ScreenCompositor::IsCoveredLater(const ScreenUpdateItem& u) {
    const ScreenUpdateItem* pCover = m_oPlan.CoverOf(&u);
    if (!pCover)
        return false;
    if (!m_uHeldCover || m_uHeldCover->pItem != pCover) {
        // One cover is held at a time (it may be a whole screen's pixels): while another waits
        // for its turn, this tile is drawn.
        if (m_uHeldCover)
            return false;
        m_uHeldCover.emplace(ScreenItemPainter::Prepare(*pCover, m_uScreenBuffer));
        Pulse();
    }
    // A cover that does not decode covers nothing: what lies under it is drawn.
    return m_uHeldCover->eResult == ScreenItemPainter::Result::DRAWN && !m_uHeldCover->vPixels.empty();
}

void ScreenCompositor::DrawItemsLeftOut() {
    // The cover goes first: it may hold a whole screen's pixels.
    m_uHeldCover.reset();
    if (!m_oPlan.HasLeftOut())
        return;
    // Left out for a new screen, the items were drawn into the one pending.
    MakePendingScreen();
    if (!m_uScreenBuffer.m_pBits)
        return;
    const int64_t W = m_uScreenBuffer.m_hWidth, H = m_uScreenBuffer.m_hHeight;
    const TickDrawPlan::AtStop uStop = m_oPlan.LeftOutAtStop(static_cast<int>(W), static_cast<int>(H));
    const TickDrawPlan::Box& uArea = uStop.uArea;
    if (uArea.IsEmpty())
        return;
    // Drawn now, after Stop, the items cost what they would have at their turn, and a few bytes
    // may ask for a great deal of it: fifty moves of a whole 8,192 x 4,096 screen (a kilobyte)
    // took 2.8 s in the sanitizer build. The work is bounded by the screen instead: once the
    // pixels decoded, moved or drawn pass the budget, the items left out after that stay out,
    // so the last picture shows the screen as the items before them left it.
    const int64_t iBudget = std::max(STOP_DRAWING_SCREENS * W * H, STOP_DRAWING_MIN_PIXELS);
    int64_t iSpent = 0;
    size_t iPastBudget = 0;
    auto Cost = [&](const ScreenUpdateItem& u) {
        // A tile is decoded whole wherever it lies; a move writes inside the screen alone.
        const TickDrawPlan::Box b = TickDrawPlan::Box::Of(u);
        if (u.m_iType != ScreenUpdateItem::COPY_RECT)
            return b.Area();
        return std::max<int64_t>(0, std::min(b.x1, W) - b.x0) * std::max<int64_t>(0, std::min(b.y1, H) - b.y0);
    };
    // Whether a cover decodes, asked once each (-1: not yet asked). One that does is drawn
    // whatever the budget, its cost counted when asked: the items it covers stay out for it.
    std::vector<int8_t> vDecodes(uStop.vMet.size(), -1);
    auto CoverDecodes = [&](size_t c) {
        if (vDecodes[c] < 0) {
            const ScreenUpdateItem& uCover = *uStop.vMet[c].pItem;
            iSpent += Cost(uCover);
            const ScreenItemPainter::Prepared uTrial = ScreenItemPainter::Prepare(uCover, m_uScreenBuffer);
            vDecodes[c] = uTrial.eResult == ScreenItemPainter::Result::DRAWN && !uTrial.vPixels.empty();
            if (vDecodes[c] == 1)
                iSpent += Cost(uCover);
            Pulse();
        }
        return vDecodes[c] == 1;
    };

    // Where items left out were drawn, for the items drawn after them (none when all were left
    // out, as for a new screen: then nothing is marked).
    std::vector<uint8_t> vMask;
    if (uStop.bAnyDrawn)
        vMask.assign(static_cast<size_t>(uArea.Area()), 0);
    bool bMarked = false;
    for (size_t i = 0; i < uStop.vMet.size(); ++i) {
        const TickDrawPlan::Met& m = uStop.vMet[i];
        ScreenUpdateItem& u = *m.pItem;
        if (!m.bLeftOut) {
            // Needed whatever the budget, or a tile left out would lie on top of it; counted all
            // the same, so that fewer of the later ones are drawn.
            if (bMarked && RedrawWhereMarked(u, vMask, uArea))
                iSpent += Cost(u);
            continue;
        }
        const bool bPromised = vDecodes[i] == 1;
        if (iSpent >= iBudget && !bPromised) {
            ++iPastBudget;
            continue;
        }
        if (m.iCover >= 0 && CoverDecodes(static_cast<size_t>(m.iCover)))
            continue;
        if (!bPromised)
            iSpent += Cost(u);
        const TickDrawPlan::Box b = TickDrawPlan::Box::Of(u);
        m_bDesktopImageValid = false;
        m_oPixels.MarkDrawn(b.x0, b.y0, u.m_hWidth, u.m_hHeight);
        --m_rAccount.iDrawingItemsUnseen;
        switch (ScreenItemPainter::Paint(u, m_uScreenBuffer)) {
            case ScreenItemPainter::Result::DRAWN: ++m_rAccount.iTilesDrawn; break;
            case ScreenItemPainter::Result::FAILED:
                ++m_rAccount.iTilesFailed;
                ++m_rAccount.iPicturesDamaged;
                continue;
            case ScreenItemPainter::Result::NOTHING:
                // A move is made and counts as neither; anything else wrote nothing.
                if (u.m_iType != ScreenUpdateItem::COPY_RECT)
                    continue;
                break;
        }
        Pulse();
        if (vMask.empty())
            continue;
        const int64_t x0 = std::max(b.x0, uArea.x0), x1 = std::min(b.x1, uArea.x1), iAreaWidth = uArea.x1 - uArea.x0;
        for (int64_t y = std::max(b.y0, uArea.y0); y < std::min(b.y1, uArea.y1) && x0 < x1; ++y)
            std::fill_n(vMask.begin() + (y - uArea.y0) * iAreaWidth + (x0 - uArea.x0), x1 - x0, uint8_t(1));
        bMarked = true;
    }
    if (iPastBudget > 0)
        LOG_WRITE("ScreenCompositor::DrawItemsLeftOut", 2,
                  "after Stop, of the drawing items left out of the tick, %zu stay out: drawing them would pass %lld "
                  "pixels of work on a screen of %lld x %lld (the last picture shows the screen as the items before "
                  "them left it)",
                  iPastBudget, static_cast<long long>(iBudget), static_cast<long long>(W), static_cast<long long>(H));
}

bool ScreenCompositor::RedrawWhereMarked(const ScreenUpdateItem& u, const std::vector<uint8_t>& vMask,
                                         const TickDrawPlan::Box& uMarked) {
    const TickDrawPlan::Box uTileBox = TickDrawPlan::Box::Of(u);
    const int64_t x0 = uTileBox.x0, y0 = uTileBox.y0, x1 = uTileBox.x1, y1 = uTileBox.y1;
    // The part of u inside the marked rectangle, and whether anything in it is marked.
    const int64_t kx0 = std::max(x0, uMarked.x0), ky0 = std::max(y0, uMarked.y0);
    const int64_t kx1 = std::min(x1, uMarked.x1), ky1 = std::min(y1, uMarked.y1);
    if (kx0 >= kx1 || ky0 >= ky1)
        return false;
    auto Marked = [&](int64_t x, int64_t y) {
        return vMask[static_cast<size_t>((y - uMarked.y0) * (uMarked.x1 - uMarked.x0) + (x - uMarked.x0))] != 0;
    };
    bool bAny = false;
    for (int64_t y = ky0; y < ky1 && !bAny; ++y)
        for (int64_t x = kx0; x < kx1 && !bAny; ++x)
            bAny = Marked(x, y);
    if (!bAny)
        return false;
    const ScreenItemPainter::Prepared uTile = ScreenItemPainter::Prepare(u, m_uScreenBuffer);
    if (uTile.eResult != ScreenItemPainter::Result::DRAWN)
        return true;
    const int64_t iRowBytes = m_uScreenBuffer.m_hBytesPerLine;
    uint8_t* pScreen = m_uScreenBuffer.m_pBits;
    if (uTile.oImage.IsValid()) {
        // A GIF, JPEG or PNG tile may blend with what lies under it: it is drawn into a copy of
        // that part of the screen (as the tile left out left it), and only the marked pixels go
        // back.
        const int64_t kw = kx1 - kx0, kh = ky1 - ky0;
        std::vector<uint8_t> vPart(static_cast<size_t>(kw * kh * 4));
        for (int64_t y = ky0; y < ky1; ++y)
            std::memcpy(&vPart[static_cast<size_t>((y - ky0) * kw * 4)], pScreen + y * iRowBytes + kx0 * 4,
                        static_cast<size_t>(kw * 4));
        ScreenBuffer uPart;
        uPart.m_hWidth = static_cast<uint16_t>(kw);
        uPart.m_hHeight = static_cast<uint16_t>(kh);
        uPart.m_hBitsPerPixel = 32;
        uPart.m_hBytesPerLine = static_cast<uint16_t>(kw * 4);
        uPart.m_pBits = vPart.data();
        uTile.oImage.Draw(&uPart, static_cast<long>(x0 - kx0), static_cast<long>(y0 - ky0), u.m_hWidth, u.m_hHeight);
        for (int64_t y = ky0; y < ky1; ++y)
            for (int64_t x = kx0; x < kx1; ++x)
                if (Marked(x, y))
                    std::memcpy(pScreen + y * iRowBytes + x * 4,
                                &vPart[static_cast<size_t>(((y - ky0) * kw + x - kx0) * 4)], 4);
    } else if (!uTile.vPixels.empty() && x1 <= m_uScreenBuffer.m_hWidth && y1 <= m_uScreenBuffer.m_hHeight &&
               uTile.vPixels.size() >= static_cast<size_t>((x1 - x0) * (y1 - y0) * 4)) {
        // A PGF or WebP tile writes its rectangle whole, opaque.
        for (int64_t y = ky0; y < ky1; ++y)
            for (int64_t x = kx0; x < kx1; ++x)
                if (Marked(x, y))
                    std::memcpy(pScreen + y * iRowBytes + x * 4,
                                &uTile.vPixels[static_cast<size_t>(((y - y0) * (x1 - x0) + x - x0) * 4)], 4);
    }
    Pulse();
    return true;
}

void ScreenCompositor::ReplayScreenVideo(ScreenUpdateDelta* pDelta, bool& bFailed) {
    ScreenUpdateItem* aItems = pDelta->m_oScreenUpdateItem;
    const int iCount = pDelta->m_hNumberOfImage;
    bool bOriginChanged = false;
    bool bData = false;
    for (int i = 0; i < iCount; ++i) {
        const ScreenUpdateItem& u = aItems[i];
        if (u.m_iType < ScreenUpdateItem::SCREEN_VIDEO || u.m_iType > ScreenUpdateItem::SCREEN_VIDEO3)
            continue;
        if (u.m_hX != m_iScreenVideoX || u.m_hY != m_iScreenVideoY) {
            m_iScreenVideoX = u.m_hX;
            m_iScreenVideoY = u.m_hY;
            bOriginChanged = true;
        }
        bData = bData || (u.m_sData && u.m_lLength > 0);
    }
    if (bOriginChanged) {
        // The frame is zeroed after the layout the sizes before it asked for, as they came; but
        // not at once: nothing is drawn into the frame before the tick ends, so a tick of
        // thousands of moving origins zeroes it once (a later layout zeroes it anyway).
        m_uPending.bClearAfterLayout = true;
    }
    if (!bData)
        return;
    if (!m_oScreenVideo.HasDecoder()) {
        // No screen size has come yet: there is nothing to decode into.
        return;
    }
    const bool bDecoded = m_oScreenVideo.Decode(pDelta);
    m_rAccount.iReplayWaitedForScreenVideoUs = m_oScreenVideo.WaitedMicroseconds();
    if (m_oScreenVideo.LastDecodeDamaged())
        ++m_rAccount.iPicturesDamaged;
    const int64_t iReckoned = static_cast<int64_t>(std::min<size_t>(m_oScreenVideo.ReckonedMemory(), INT64_MAX));
    m_rAccount.iScreenVideoBytesMost = std::max(m_rAccount.iScreenVideoBytesMost, iReckoned);
    m_rAccount.iDecoderBytesMost = std::max(m_rAccount.iDecoderBytesMost, iReckoned);
    if (!bDecoded) {
        LOG_WRITE("ConverterCore::ScreenUpdate", 2, "m_oSceenVideoDecoder->Decode() return false.");
        ++m_rAccount.iScreenVideoFailures;
        m_oScreenVideo.Reset(m_uScreenBuffer.m_hWidth, m_uScreenBuffer.m_hHeight);
        bFailed = true;
    }
}

bool ScreenCompositor::InitScreenBuffer(int iWidth, int iHeight) {
    m_uPending.bScreen = false;
    m_bDesktopImageValid = false;
    m_oScreenVideo.Reset(iWidth, iHeight);
    m_uScreenBuffer = ImageBuffer();
    if (iWidth <= 0 || iHeight <= 0) {
        LOG_WRITE("ConverterCore::InitScreenBuffer()", 3, "CreateDIBSection() failed. Error: %d, %s", EINVAL,
                  "screen size out of range");
        m_oScreenVideo.Close();
        m_oPixels.Release();
        return false;
    }
    if (IsScreenTooLarge(iWidth, iHeight)) {
        LOG_WRITE("ConverterCore::InitScreenBuffer()", 3,
                  "a screen of %d x %d is too large (at most %lld pixels, %d wide, %d high)", iWidth, iHeight,
                  static_cast<long long>(ScreenItemPainter::MAX_SCREEN_PIXELS), MAX_SCREEN_WIDTH, MAX_SCREEN_HEIGHT);
        m_oScreenVideo.Close();
        m_oPixels.Release();
        m_eFailure = ConversionFailure::SCREEN_TOO_LARGE;
        return false;
    }
    if (!m_oPixels.Make(iWidth, iHeight)) {
        LOG_WRITE("ConverterCore::InitScreenBuffer()", 3, "CreateDIBSection() failed. Error: %d, %s", ENOMEM,
                  "out of memory");
        m_oScreenVideo.Close();
        return false;
    }
    m_uScreenBuffer.m_hWidth = static_cast<uint16_t>(iWidth);
    m_uScreenBuffer.m_hHeight = static_cast<uint16_t>(iHeight);
    m_uScreenBuffer.m_hBitsPerPixel = 32;
    m_uScreenBuffer.m_hBytesPerLine = static_cast<uint16_t>(iWidth * 4);
    m_uScreenBuffer.m_pBits = m_oPixels.Data();
    ++m_rAccount.iScreenBuffersMade;
    return true;
}

void ScreenCompositor::OnScreenVideoFrame(uint8_t* sImage, int w, int h) {
    std::unique_ptr<uint8_t[]> uFrame(sImage);
    ++m_rAccount.iScreenVideoFrames;
    if (!sImage || w <= 0 || h <= 0 || !m_uScreenBuffer.m_pBits)
        return;
    m_bDesktopImageValid = false;
    // A picture writes every pixel of the screen (those outside the viewport are zeroed): the
    // items left out before it could not show whatever comes after.
    m_oPlan.ForgetLeftOut();
    const int64_t iBufferWidth = m_uScreenBuffer.m_hWidth, iBufferHeight = m_uScreenBuffer.m_hHeight;
    if (iBufferWidth == m_iViewportWidth && m_iViewportWidth == w && iBufferHeight == m_iViewportHeight &&
        m_iViewportHeight == h && m_iScreenVideoX == 0 && m_iScreenVideoY == 0) {
        // The frame covers the whole buffer: it becomes the buffer, and the old pixels go back to
        // the screen video, which makes the next picture in them: nothing may point at them from
        // here on.
        std::unique_ptr<uint8_t[]> sOld = m_oPixels.Replace(std::move(uFrame));
        m_uScreenBuffer.m_pBits = m_oPixels.Data();
        m_oScreenVideo.Recycle(std::move(sOld), m_oPixels.Bytes());
        return;
    }
    std::fill(m_oPixels.Data(), m_oPixels.Data() + m_oPixels.Bytes(), 0);
    m_oPixels.MarkAllDrawn();
    const int64_t iFrameEnd = static_cast<int64_t>(w) * h * 4;
    const int64_t iBufferEnd = iBufferWidth * iBufferHeight * 4;
    const int64_t iRowBytes = static_cast<int64_t>(m_iViewportWidth) * 4;
    if (iRowBytes <= 0 || m_iScreenVideoX < 0 || m_iScreenVideoY < 0)
        return;
    for (int64_t i = 0; i < m_iViewportHeight; ++i) {
        const int64_t iSrc = ((m_iScreenVideoY + i) * w + m_iScreenVideoX) * 4;
        const int64_t iDst = i * iBufferWidth * 4;
        // The source row must end inside the frame (and within its own row), the destination
        // inside the buffer; the first row that fails ends the copy.
        if (iSrc + iRowBytes >= iFrameEnd + 1 || m_iScreenVideoX + m_iViewportWidth > w ||
            iDst + iRowBytes >= iBufferEnd + 1 || m_iViewportWidth > iBufferWidth)
            break;
        std::memcpy(m_uScreenBuffer.m_pBits + iDst, sImage + iSrc, static_cast<size_t>(iRowBytes));
    }
}

void ScreenCompositor::DrawDesktop() {
    m_rCanvas.m_bFrameChanged = true;
    const int vw = m_iViewportWidth, vh = m_iViewportHeight;
    if (vw <= 0 || vh <= 0 || !m_uScreenBuffer.m_pBits)
        return;
    if (IsScreenTooLarge(vw, vh)) {
        // The viewport is cut out into a buffer of its own size.
        LOG_WRITE("ConverterCore::DrawDesktop", 3,
                  "a viewport of %d x %d is too large (at most %lld pixels, %d wide, %d high)", vw, vh,
                  static_cast<long long>(ScreenItemPainter::MAX_SCREEN_PIXELS), MAX_SCREEN_WIDTH, MAX_SCREEN_HEIGHT);
        m_eFailure = ConversionFailure::SCREEN_TOO_LARGE;
        return;
    }
    const LayoutWindow& uContainer = m_rCanvas.m_uDesktopContainer;
    const float s =
        std::min(static_cast<float>(uContainer.m_iWidth) / vw, static_cast<float>(uContainer.m_iHeight) / vh);
    const int w2 = static_cast<int>(vw * s + 0.5f), h2 = static_cast<int>(vh * s + 0.5f);
    if (w2 <= 0 || h2 <= 0)
        return;
    const int x0 = m_iScreenVideoX, y0 = m_iScreenVideoY;
    const int x = uContainer.m_iX + (uContainer.m_iWidth - w2) / 2;
    const int y = uContainer.m_iY + (uContainer.m_iHeight - h2) / 2;
    const DesktopGeometry uGeometry {vw, vh, x0, y0, m_uScreenBuffer.m_hWidth, m_uScreenBuffer.m_hHeight,
                                     x, y, w2, h2};
    if (m_bDesktopImageValid && m_rCanvas.m_bDesktopInFrame && uGeometry == m_uDesktopGeometry) {
        // Only the cursor has been drawn over the desktop since it was set: put back what lay
        // under it (the same pixels a full redraw would write).
        if (m_iCursorDrawnX0 < m_iCursorDrawnX1 && m_iCursorDrawnY0 < m_iCursorDrawnY1)
            m_rCanvas.SetPixels(m_sDesktopImage.data(), w2, h2, x, y, m_iCursorDrawnX0, m_iCursorDrawnY0,
                                m_iCursorDrawnX1 - m_iCursorDrawnX0, m_iCursorDrawnY1 - m_iCursorDrawnY0, nullptr, 0);
        m_iCursorDrawnX0 = m_iCursorDrawnX1 = 0;
        return;
    }
    m_bDesktopImageValid = false;
    const int iCropWidth = std::min(vw, m_uScreenBuffer.m_hWidth - x0);
    const int iCropHeight = std::min(vh, m_uScreenBuffer.m_hHeight - y0);
    const uint8_t* pViewport = m_uScreenBuffer.m_pBits;
    if (x0 != 0 || y0 != 0 || vw != m_uScreenBuffer.m_hWidth || vh != m_uScreenBuffer.m_hHeight) {
        // The viewport is not the whole screen: cut it out first (black where it runs past).
        m_sViewport.assign(static_cast<size_t>(vw) * vh * 4, 0);
        if (iCropWidth > 0 && iCropHeight > 0 && x0 >= 0 && y0 >= 0)
            MyVideoEngine::CropImage(m_uScreenBuffer.m_pBits, 0, m_sViewport.data(), vw * 4, x0, y0,
                                     m_uScreenBuffer.m_hWidth, m_uScreenBuffer.m_hHeight, iCropWidth, iCropHeight);
        pViewport = m_sViewport.data();
    }
    m_sDesktopImage.resize(static_cast<size_t>(w2) * h2 * 4);
    uint8_t* pDesktop = m_sDesktopImage.data();
    // The largest piece of a tick's drawing: scaled in bands where the bands give the same rows.
    const bool bScaled =
        m_pRowBands && w2 < vw && h2 < vh
            ? m_pRowBands->Run(h2, 1,
                               [&](int iFirst, int iEnd) {
                                   return MyVideoEngine::ScaleImageRows(pViewport, vw * 4, vw, vh, pDesktop, w2 * 4,
                                                                        w2, h2, iFirst, iEnd);
                               })
            : MyVideoEngine::ScaleImage(pViewport, vw * 4, vw, vh, pDesktop, w2 * 4, w2, h2);
    if (!bScaled)
        return;
    m_rCanvas.SetPixels(m_sDesktopImage.data(), w2, h2, x, y, 0, 0, m_rCanvas.m_iTargetWidth,
                        m_rCanvas.m_iTargetHeight, nullptr, 0);
    m_uDesktopGeometry = uGeometry;
    m_bDesktopImageValid = true;
    m_rCanvas.m_bDesktopInFrame = true;
    m_iCursorDrawnX0 = m_iCursorDrawnX1 = 0;
}

void ScreenCompositor::DrawCursor(float s) {
    if (!m_uCursorState)
        return;
    const int cx = m_uCursorState->m_hX - m_uCursorState->m_bHotSpotX;
    const int cy = m_uCursorState->m_hY - m_uCursorState->m_bHotSpotY;
    const int x0 = m_iScreenVideoX, y0 = m_iScreenVideoY;
    const int vw = m_iViewportWidth, vh = m_iViewportHeight;
    if (cx < x0 || cx >= x0 + vw || cy < y0 || cy >= y0 + vh)
        return;
    if (m_bCursorShapeToLoad) {
        // A shape that does not load leaves no cursor, as it would have on arrival.
        m_bCursorShapeToLoad = false;
        const std::vector<uint8_t>& sShape = m_uCursorState->m_sData;
        if (!m_oCursorImage.Load(sShape.data(), static_cast<uint32_t>(sShape.size())))
            LOG_WRITE("ConverterCore::DrawCursor", 2, "cursor shape (type %d, %zu bytes) not drawn: %s",
                      m_uCursorState->m_iType, sShape.size(), m_oCursorImage.LastError().c_str());
    }
    if (!m_oCursorImage.IsValid())
        return;
    const LayoutWindow& uContainer = m_rCanvas.m_uDesktopContainer;
    const int x = uContainer.m_iX + (uContainer.m_iWidth - RoundToInt(vw * s)) / 2 + RoundToInt((cx - x0) * s);
    const int y = uContainer.m_iY + (uContainer.m_iHeight - RoundToInt(vh * s)) / 2 + RoundToInt((cy - y0) * s);
    const int w = RoundToInt(m_oCursorImage.GetWidth() * s);
    const int h = RoundToInt(m_oCursorImage.GetHeight() * s);
    int iDrawnW = 0, iDrawnH = 0;
    m_rCanvas.DrawCursor(m_oCursorImage, x, y, w, h, iDrawnW, iDrawnH);
    if (iDrawnW <= 0 || iDrawnH <= 0)
        return;
    if (m_iCursorDrawnX0 >= m_iCursorDrawnX1) {
        m_iCursorDrawnX0 = x, m_iCursorDrawnY0 = y;
        m_iCursorDrawnX1 = x + iDrawnW, m_iCursorDrawnY1 = y + iDrawnH;
    } else {
        m_iCursorDrawnX0 = std::min(m_iCursorDrawnX0, x);
        m_iCursorDrawnY0 = std::min(m_iCursorDrawnY0, y);
        m_iCursorDrawnX1 = std::max(m_iCursorDrawnX1, x + iDrawnW);
        m_iCursorDrawnY1 = std::max(m_iCursorDrawnY1, y + iDrawnH);
    }
}
