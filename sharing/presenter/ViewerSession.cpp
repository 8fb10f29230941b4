/*
 * Turns the changed parts of the shared screen into the packets one viewer receives, and applies
 * that viewer's input and requests. Changed rectangles gather in m_oChangedRegion; when a request
 * is open, ResponseUpdateRequest encodes them as tiles or screen video into
 * m_oImageVectorToFormDelta. StartFrame fixes the frame's id, kind and coordinates, TakeItems cuts
 * off as much as one delta may carry, and Serialize and the Write methods make packets of it. What
 * does not fit stays in the list and answers the next request before anything new is encoded. The
 * work is driven by m_bUpdateRequested: without an open request, changes only accumulate.
 */
#include "sharing/presenter/ViewerSession.h"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "Recording/Player/ScreenUpdateDelta.h"
#include "client/ClientState.h"
#include "client/MeetingOutbox.h"
#include "client/SharedFrameSink.h"
#include "client/connection/Client.h"
#include "gui/MeetingPacket.h"
#include "gui/OutboundPacket.h"
#include "media/codecs/SceenVideoEncoder.h"
#include "platform/PlatformPaths.h"
#include "sharing/presenter/PushRequester.h"
#include "sharing/presenter/ViewerSessionHost.h"
#include "sharing/wire/InteractiveElement.h"
#include "sharing/wire/SharingWire.h"
#include "support/ClientBase.h"
#include "support/ElementCommands.h"
#include "support/FileDeleter.h"
#include "support/MeetingCommands.h"
#include "support/MyLog.h"
#include "support/TraceBits.h"

const uint8_t ViewerSession::KEEP_ALIVE_GIF[KEEP_ALIVE_GIF_SIZE] = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0xDB, 0xDF,
    0xEF, 0x00, 0x00, 0x00, 0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00,
    0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};

namespace {

const char* YesNo(bool b) { return b ? "true" : "false"; }

// Geometry is narrowed to 16 bits. The marker items reuse these fields for plain values instead of
// a position, such as the full screen size in x and y, so code that moves items must run before
// markers are added.
std::unique_ptr<ScreenUpdateItem> NewItem(int iType, int iX, int iY, int iWidth, int iHeight) {
    auto o = std::make_unique<ScreenUpdateItem>();
    o->m_iType = iType;
    o->m_hX = int16_t(iX);
    o->m_hY = int16_t(iY);
    o->m_hWidth = uint16_t(iWidth);
    o->m_hHeight = uint16_t(iHeight);
    o->m_lLength = 0;
    o->m_sData = nullptr;
    o->m_iImageCacheOperation = ScreenUpdateItem::IMAGE_CACHE_NONE;
    return o;
}

// The block comes from new[], hence m_bDeleteData true, whereas the tile encoders hand over malloc
// blocks with the flag false; flag and allocation have to match. An empty source leaves the item
// without data.
void CopyData(ScreenUpdateItem& o, const uint8_t* p, size_t n) {
    o.ReleaseData();
    if (!p || n == 0)
        return;
    o.m_sData = new uint8_t[n];
    std::memcpy(o.m_sData, p, n);
    o.m_lLength = int32_t(n);
    o.m_bOwnData = true;
    o.m_bDeleteData = true;
}

// Raises an atomic to at least iValue; true when it was raised.
bool RaiseTo(std::atomic<int>& a, int iValue) {
    // A failed exchange reloads iNow, so the loop tests again against what another thread has just
    // stored and stops if that is already high enough. The value never goes down here.
    int iNow = a.load();
    while (iNow < iValue)
        if (a.compare_exchange_weak(iNow, iValue))
            return true;
    return false;
}

bool IsEmpty(const RECT& r) { return r.left >= r.right || r.top >= r.bottom; }

// Grows a rectangle by (ex, ey) and keeps it inside the viewport.
RECT ExpandInside(const RECT& r, int ex, int ey, const RECT& vp) {
    RECT o{r.left - ex, r.top - ey, r.right + ex, r.bottom + ey};
    o.left = std::max(o.left, vp.left);
    o.top = std::max(o.top, vp.top);
    o.right = std::min(o.right, vp.right);
    o.bottom = std::min(o.bottom, vp.bottom);
    // A rectangle wholly outside the viewport comes out of the clamping with right below left;
    // this makes it empty instead of inverted.
    o.right = std::max(o.right, o.left);
    o.bottom = std::max(o.bottom, o.top);
    return o;
}

bool Inside(const RECT& v, const RECT& w) {
    return v.left >= w.left && v.top >= w.top && v.right <= w.right && v.bottom <= w.bottom;
}

// The comparison is strict, so rectangles that merely share an edge do not overlap. The margins
// ClusterPass puts around its window are what bring neighbours together.
bool Overlaps(const RECT& v, const RECT& w) {
    return std::max(v.left, w.left) < std::min(v.right, w.right) && std::max(v.top, w.top) < std::min(v.bottom, w.bottom);
}

// One clustering pass: rectangles near a seed, and everything touching the growing window
// around them, become one bounding box.
MyRegion ClusterPass(std::vector<RECT> vList, int sx, int sy, int g, const RECT& vp) {
    MyRegion oResult;
    while (!vList.empty()) {
        const RECT uSeed = vList.front();
        vList.erase(vList.begin());
        // The window decides what joins the group, the group holds only real changes. The margins
        // sx and sy count once, around the seed; later growth uses the smaller step g.
        RECT uWindow = ExpandInside(uSeed, sx, sy, vp);
        MyRegion oGroup(uSeed);
        MyRegion oSearch(uWindow);
        bool bTook = true;
        // Another round is needed whenever something was taken, because a window that grew may now
        // reach rectangles passed over earlier. Each further round has taken at least one
        // rectangle out of the list, so the loop ends.
        while (bTook) {
            bTook = false;
            for (auto it = vList.begin(); it != vList.end();) {
                if (Inside(*it, uWindow)) {
                    oGroup.Union(MyRegion(*it));
                } else if (Overlaps(*it, uWindow)) {
                    // Far from the viewport's edges, seed (100,100,110,110) with margins of 20 has
                    // the window (80,80,130,130). A rectangle (125,100,140,110) crosses its edge,
                    // the search box becomes (80,80,140,130), and with g = 2 the new window is
                    // (78,78,142,132).
                    oSearch.Union(MyRegion(*it));
                    RECT uBox;
                    oSearch.GetBoundingRect(uBox);
                    uWindow = ExpandInside(uBox, g, g, vp);
                    oSearch.SetRect(uWindow);
                    oGroup.Union(MyRegion(*it));
                } else {
                    ++it;
                    continue;
                }
                it = vList.erase(it);
                bTook = true;
            }
        }
        // The result takes the group's bounding box, not the window's, so the search margins do
        // not add unchanged pixels to what is encoded.
        RECT uBox;
        oGroup.GetBoundingRect(uBox);
        oResult.Union(MyRegion(uBox));
    }
    return oResult;
}

std::vector<RECT> RectsOf(const MyRegion& o) {
    std::vector<RECT> v;
    o.GetRectList(v, true, true);
    return v;
}

}  // namespace

// ---- Construction ----------------------------------------------------------------------------

ViewerSession::ViewerSession(ViewerSessionHost* oHost, int iViewerUserId, int iViewerType, int iViewerClientType)
    : m_oPresenterProcessor(oHost),
      m_iViewerUserId(iViewerUserId),
      m_iViewerClientType(iViewerClientType),
      m_iViewerType(iViewerType),
      m_oImageCache(ClientBase::m_iMaxCachedImage.load(), iViewerType == RECORDER_VIEWER),
      m_oUpdpateClipboard(RecordAssembler::Kind::CLIPBOARD, SharingWire::DEFAULT_MAX_CLIPBOARD_SIZE) {
    constexpr const char* FN = "ViewerSession::ViewerSession";
    LOG_WRITE(FN, 0, "Enter");
    const int iGood = ClientBase::m_iDeltaSizeForGoodConnection.load();
    SetMaxDeltaSize(iGood > 0 ? iGood : DEFAULT_DELTA_SIZE_FOR_GOOD_CONNECTION);
    // Two clocks are in use. m_tLastSend and m_tLastKeepAlive follow the client's seconds clock,
    // m_tLastMouseEvent follows std::time; a difference is meaningful only within the same clock.
    m_tLastSend = m_tLastKeepAlive = ClockSeconds();
    m_tLastMouseEvent = int64_t(std::time(nullptr));
    m_oImageCache.SetWeightPerCacheReference(ViewerImageCache::ConfiguredWeightPerCacheReference());
    LOG_WRITE(FN, 0, "m_iMaxDeltaSize = %d, m_iMaxImageSize = %d, Exit", m_iMaxDeltaSize, m_iMaxImageSize);
}

ViewerSession::~ViewerSession() {
    // Members free the pending items, the cache and the encoder.
    LOG_WRITE("ViewerSession::~ViewerSession", 0, "m_iViewerUserId = %d, pending = %zu, cached = %zu", m_iViewerUserId,
              m_oImageVectorToFormDelta.size(), size_t(m_oImageCache.CachedImageCount()));
}

// The connection state has three effects: the delta size set here, the quality choice it is passed
// to in EncodeUpdatedRect, and the router command in WriteHTMeetingPacket. A configured size of
// zero or less means the default for that state.
void ViewerSession::SetConnection(bool bInGoodConnection) {
    m_bInGoodConnection = bInGoodConnection;
    const int iConfigured = bInGoodConnection ? ClientBase::m_iDeltaSizeForGoodConnection.load()
                                              : ClientBase::m_iDeltaSizeForPoorConnection.load();
    SetMaxDeltaSize(iConfigured > 0 ? iConfigured
                                    : bInGoodConnection ? DEFAULT_DELTA_SIZE_FOR_GOOD_CONNECTION
                                                        : DEFAULT_DELTA_SIZE_FOR_POOR_CONNECTION);
}

void ViewerSession::SetMaxDeltaSize(int iMaxDeltaSize) {
    // A limit smaller than the header room would make every tile "too large".
    m_iMaxDeltaSize = std::max(iMaxDeltaSize, 2 * DELTA_OVERHEAD);
    // The image limit is the delta limit less the header room. At the smallest delta allowed,
    // twice DELTA_OVERHEAD, exactly DELTA_OVERHEAD bytes remain for one image, so the limit stays
    // positive.
    m_iMaxImageSize = m_iMaxDeltaSize - DELTA_OVERHEAD;
}

int ViewerSession::TraceFlags() {
    // The global pointer is read once into a local, so the test and the use see the same client.
    // Without a client no trace bit is set.
    const Client* oClient = g_oClient;
    return oClient ? oClient->m_iTraceFlags.load() : 0;
}

// The client's seconds clock, which the heart-beat keeps: the presenter processor reads the
// same one when it decides that a keep-alive is due.
int ViewerSession::ClockSeconds() { return int(ClientState::m_lSecondsClock.load()); }

// ---- Image cache -----------------------------------------------------------------------------

ViewerImageCache::TraceContext ViewerSession::CacheTraceContext() const {
    ViewerImageCache::TraceContext u;
    u.bTrace = (TraceFlags() & TraceBit::SCREEN_CACHE) != 0;
    u.bInGoodConnection = m_bInGoodConnection;
    u.iCurrentDeltaId = m_iCurrentDeltaId;
    u.iFrameId = m_hFrameId;
    return u;
}

void ViewerSession::AddImageToDelta(std::unique_ptr<ScreenUpdateItem> oItem) {
    if (!oItem)
        return;
    // The serializer writes only data that exists; a length without data would make the
    // header's sizes disagree with the bytes that follow.
    if (!oItem->m_sData || oItem->m_lLength < 0) {
        oItem->m_sData = nullptr;
        oItem->m_lLength = 0;
    }
    // The pending list itself goes to the cache, which takes an empty list as the start of a delta
    // and may then queue a reset or evictions ahead of this tile. Tiles therefore have to be added
    // in the order in which they are to be sent.
    m_oImageCache.AddImage(std::move(oItem), m_oImageVectorToFormDelta, CacheTraceContext());
}

// TakeEmptied clears its mark, so the send methods call this only after they know that the delta
// has items; an abandoned delta would otherwise use up the announcement.
void ViewerSession::MarkCacheReset(DeltaDraft& d) {
    if (m_oImageCache.TakeEmptied())
        d.m_hDeltaType |= ScreenUpdateDelta::CACHE_RESET;
}

// ---- Delta assembly ----------------------------------------------------------------------------

void ViewerSession::ShiftPendingToViewport() {
    const RECT v = m_oPresenterProcessor->GetViewportRect();
    const RECT f = m_oPresenterProcessor->GetFullResolution();
    // Tiles are encoded in buffer coordinates, while the viewer counts from the viewport's corner.
    // With the full area starting at x = -1920 and the viewport at 0, dx is 1920 and a tile at
    // 2000 moves to 80.
    const int dx = v.left - f.left, dy = v.top - f.top;
    if (dx == 0 && dy == 0)
        return;
    for (auto& o : m_oImageVectorToFormDelta) {
        o->m_hX = int16_t(o->m_hX - dx);
        o->m_hY = int16_t(o->m_hY - dy);
    }
}

// The markers go to the front, ahead of cache commands and tiles, so that the viewer learns the
// frame's size and scope before it draws. SCREEN_SIZE carries the full size in x and y and the
// viewport's size in width and height; SHARING_SCOPE carries 1 in x for a single window or
// monitor.
void ViewerSession::AddFrameMarkers() {
    ItemList vMarkers;
    if (m_iViewerType == RECORDER_VIEWER) {
        const RECT f = m_oPresenterProcessor->GetFullResolution();
        const RECT v = m_oPresenterProcessor->GetViewportRect();
        vMarkers.push_back(NewItem(ScreenUpdateItem::SCREEN_SIZE, f.right - f.left, f.bottom - f.top, v.right - v.left,
                                   v.bottom - v.top));
    }
    vMarkers.push_back(
        NewItem(ScreenUpdateItem::SHARING_SCOPE, m_oPresenterProcessor->IsSharingOneWindowOrMonitor() ? 1 : 0, 0, 0, 0));
    m_oImageVectorToFormDelta.insert(m_oImageVectorToFormDelta.begin(), std::make_move_iterator(vMarkers.begin()),
                                     std::make_move_iterator(vMarkers.end()));
}

// Runs once per frame, before its first TakeItems. A view-only viewer's frame is a still when one
// was forced or requested, the other viewers' frames only when forced. With bSkipStillRule the
// caller has already set m_bIsStill, and a forced update stays pending for a later frame.
void ViewerSession::StartFrame(bool bViewOnly, bool bSkipStillRule) {
    if (!bSkipStillRule) {
        m_bIsStill = bViewOnly ? (m_bForceFullUpdate || m_bRequestedStill || m_bRequestedStillByBrowserAgent)
                               : m_bForceFullUpdate;
        m_bForceFullUpdate = false;
    }
    m_hFrameId = SharingWire::NextFrameId(m_hFrameId);
    // The shift belongs to the frame's start alone: tiles left for the following deltas are
    // already in viewport coordinates, and a second shift would move them again. Screen video
    // items are left where EncodedImageCallback put them.
    if (TilesInUse())
        ShiftPendingToViewport();
    // The markers must come after the shift, which would otherwise change the sizes and the scope
    // stored in their x and y fields.
    if (m_bIsStill)
        AddFrameMarkers();
}

// Takes items strictly from the front, because a cache command must not be overtaken by the tiles
// that follow it. With a limit of 100,000 and items of 60,000, 30,000 and 20,000 bytes, the first
// two go and the third waits for the next delta. A cache hit adds no bytes to the sum, and a
// recorder gets everything at once.
ViewerSession::DeltaDraft ViewerSession::TakeItems(bool bNewFrame) {
    DeltaDraft d;
    const bool bAll = m_iViewerType == RECORDER_VIEWER;
    const int64_t lMax = m_iMaxDeltaSize;
    size_t iTaken = 0;
    for (; iTaken < m_oImageVectorToFormDelta.size(); ++iTaken) {
        const ScreenUpdateItem& o = *m_oImageVectorToFormDelta[iTaken];
        const int64_t lLength = std::max<int32_t>(o.m_lLength, 0);
        const bool bExisted = o.m_iImageCacheOperation == ScreenUpdateItem::IMAGE_CACHE_EXISTED;
        const bool bFits = bAll || (bExisted ? d.m_lBytesSent <= lMax : d.m_lBytesSent + lLength <= lMax);
        if (!bFits) {
            if (iTaken > 0)
                break;
            // An item larger than the whole delta would otherwise wait at the head for ever and
            // hold back everything behind it: it goes alone.
            LOG_WRITE("ViewerSession::TakeItems", 2, "item of %lld bytes above m_iMaxDeltaSize = %d goes alone",
                      static_cast<long long>(lLength), m_iMaxDeltaSize);
            d.m_lTotal += lLength;
            d.m_lBytesSent += lLength;
            // The loop is left before its increment, so the count of taken items is set by hand.
            iTaken = 1;
            break;
        }
        // m_lTotal counts a cache hit at its full length and m_lBytesSent leaves it out; Serialize
        // needs both to state the size with and without the cache.
        d.m_lTotal += lLength;
        if (!bExisted)
            d.m_lBytesSent += lLength;
    }
    d.m_vItems.assign(std::make_move_iterator(m_oImageVectorToFormDelta.begin()),
                      std::make_move_iterator(m_oImageVectorToFormDelta.begin() + std::ptrdiff_t(iTaken)));
    m_oImageVectorToFormDelta.erase(m_oImageVectorToFormDelta.begin(),
                                    m_oImageVectorToFormDelta.begin() + std::ptrdiff_t(iTaken));
    d.m_bAllTaken = m_oImageVectorToFormDelta.empty();
    // Only a frame's first delta gets a type here. In later ones it stays 0, which FinishDeltaType
    // reads as the sign of a middle or last delta.
    if (bNewFrame)
        d.m_hDeltaType = m_bIsStill ? ScreenUpdateDelta::STILL_FIRST : ScreenUpdateDelta::INCREMENTAL_FIRST;
    return d;
}

// A frame that fits one delta ends up with FIRST and LAST together; one of three deltas gets
// FIRST, then MIDDLE, then LAST. TakeItems must have set m_bAllTaken before.
void ViewerSession::FinishDeltaType(DeltaDraft& d) const {
    // A frame's first sub-delta carries only its FIRST flag unless it is also the last.
    if (d.m_bAllTaken)
        d.m_hDeltaType |= m_bIsStill ? ScreenUpdateDelta::STILL_LAST : ScreenUpdateDelta::INCREMENTAL_LAST;
    else if (d.m_hDeltaType == 0)
        d.m_hDeltaType |= m_bIsStill ? ScreenUpdateDelta::STILL_MIDDLE : ScreenUpdateDelta::INCREMENTAL_MIDDLE;
}

std::vector<uint8_t> ViewerSession::Serialize(DeltaDraft& d, uint16_t hDeltaId, bool bSupportBrowser,
                                              bool bRequestedStill, bool bRequestedStillByBrowserAgent,
                                              int16_t hFrameId) {
    // The header's values only: the items are written straight from the draft.
    ScreenUpdateDelta oDelta;
    const size_t n = d.m_vItems.size();
    // The size counts one item header for every item, hits included, but only the data bytes that
    // really travel. It has to agree with what EncodeDelta writes, so m_lBytesSent must be kept up
    // to date whenever an item is added to the draft.
    const int64_t lPacketSize = int64_t(ScreenUpdateDelta::LIVE_DELTA_HEADER_SIZE) +
                                int64_t(ScreenUpdateItem::LIVE_ITEM_HEADER_SIZE) * int64_t(n) + d.m_lBytesSent;
    oDelta.m_hFrameId = hFrameId;
    oDelta.m_bSupportBrowser = bSupportBrowser;
    oDelta.m_hDeltaType = d.m_hDeltaType;
    oDelta.m_bIsStill = m_bIsStill;
    oDelta.m_lTotalSize = int32_t(lPacketSize);
    oDelta.m_hDeltaIdReceivedByPresenter = hDeltaId;
    oDelta.m_bRequestedStill = bRequestedStill;
    oDelta.m_bRequestedStillByBrowserAgent = bRequestedStillByBrowserAgent;
    // Adds back the data the hits saved: with 50,000 bytes in total and 30,000 sent, this value is
    // 20,000 above the packet size.
    oDelta.m_lSizeWithoutCache = int32_t(lPacketSize + (d.m_lTotal - d.m_lBytesSent));
    std::vector<uint8_t> v = SharingWire::EncodeDelta(oDelta, d.m_vItems);
    // The dump has to run while the draft still owns its items, as they are freed at the end of
    // this method.
    if (TraceFlags() & TraceBit::PRESENTER_ITEMS)
        DumpItems(d.m_vItems, m_iViewerType != VIEW_ONLY_VIEWER);
    if ((TraceFlags() & TraceBit::PRESENTER_DETAIL) || ClientBase::m_iTraceLevel.load() > 3)
        LOG_WRITE("ViewerSession::Serialize", 0,
                  "%zu rects, totalsize = %zu, uDelta.m_hDeltaIdReceivedByPresenter = %d, uDelta.m_bSupportBrowser = %d, "
                  "uDelta.m_bIsStill = %d, uDelta.m_bRequestedStill = %d, uDelta.m_bRequestedStillByBrowserAgent = %d, "
                  "m_hDeltaType = %d",
                  n, v.size(), int(hDeltaId), int(bSupportBrowser), int(m_bIsStill), int(bRequestedStill),
                  int(bRequestedStillByBrowserAgent), int(d.m_hDeltaType));
    // Items are freed once copied; what the cache keeps is its own copy.
    d.m_vItems.clear();
    return v;
}

void ViewerSession::HandToRecorder(DeltaDraft& d, int16_t hFrameId) {
    // No meeting recorder is made in this client, so the recorder's deltas are freed here.
    if (TraceFlags() & TraceBit::PRESENTER_DETAIL)
        LOG_WRITE("ViewerSession::HandToRecorder", 0, "no recorder: delta of %zu items (frame %d, type %d) freed",
                  d.m_vItems.size(), int(hFrameId), int(d.m_hDeltaType));
    d.m_vItems.clear();
}

void ViewerSession::DumpItems(const ItemList& vItems, bool bInteractive) {
    const std::string sFolder = PlatformPaths::GetTempFolder();
    if (sFolder.empty())
        return;
    // Items without data, such as cache hits and bare cursor positions, leave no dump. The file
    // name is appended directly to the folder text, so that text has to end with its separator.
    for (const auto& o : vItems) {
        if (!o->m_sData || o->m_lLength <= 0)
            continue;
        const char* sExt = nullptr;
        switch (o->m_iType) {
        case ScreenUpdateItem::GIF_IMAGE:
        case ScreenUpdateItem::CURSOR_SHAPE2: sExt = "gif"; break;
        case ScreenUpdateItem::JPEG_IMAGE: sExt = "jpg"; break;
        case ScreenUpdateItem::PNG_IMAGE:
        case ScreenUpdateItem::CURSOR_SHAPE: sExt = "png"; break;
        case ScreenUpdateItem::PGF_IMAGE: sExt = bInteractive ? "ppp" : nullptr; break;
        case ScreenUpdateItem::WEBP_IMAGE: sExt = "www"; break;
        default: break;
        }
        char sName[160];
        // The counter keeps two dumps apart when they share viewer, delta and rectangle. It also
        // advances for a type that is then skipped, so gaps in the numbers are normal.
        const int iCounter = ++m_iDumpCounter;
        if (sExt)
            std::snprintf(sName, sizeof(sName), "%d-%d-%d-%dX%d-%dX%d.%s", m_iViewerUserId, m_iCurrentDeltaId, iCounter,
                          int(o->m_hX), int(o->m_hY), int(o->m_hWidth), int(o->m_hHeight), sExt);
        else if (o->m_iType == ScreenUpdateItem::IMAGE_CACHE_CONTROL)
            std::snprintf(sName, sizeof(sName), "%d-%d-%d-%d-%d.cache", m_iViewerUserId, m_iCurrentDeltaId, iCounter,
                          o->m_iImageCacheOperation, int(o->m_hCacheIndex));
        else if (o->m_iType >= ScreenUpdateItem::SCREEN_VIDEO && o->m_iType <= ScreenUpdateItem::SCREEN_VIDEO3)
            std::snprintf(sName, sizeof(sName), "%d-%d-%d-%d-%d.sv", m_iViewerUserId, m_iCurrentDeltaId, iCounter,
                          o->m_iImageCacheOperation, int(o->m_hCacheIndex));
        else
            continue;
        if (FilePtr f{std::fopen((sFolder + sName).c_str(), "wb")})
            std::fwrite(o->m_sData, 1, size_t(o->m_lLength), f.get());
    }
}

// Sends one delta to a view-only viewer: the first of a new frame, or the next part of the one in
// progress. False means that nothing was sent, and the caller then leaves the request open.
bool ViewerSession::SendHTImage(bool bNewFrame) {
    if (bNewFrame) {
        bool bHeldFrame = false;
        if (m_oImageVectorToFormDelta.empty() && !m_oImageVectorAdditionToStillRequestDelta.empty()) {
            // The changes collected beside a still frame follow it as a frame of their own.
            m_oImageVectorToFormDelta.swap(m_oImageVectorAdditionToStillRequestDelta);
            // The held changes form an incremental frame, so the still marks are dropped here and
            // StartFrame is told not to apply its own rule. Otherwise a forced update would label
            // these partial tiles as a whole picture.
            m_bIsStill = m_bRequestedStill = m_bRequestedStillByBrowserAgent = false;
            bHeldFrame = true;
        }
        StartFrame(true, bHeldFrame);
    }
    DeltaDraft d = TakeItems(bNewFrame);
    // The cursor rides along whenever there is something to send, and it can be the only content.
    // It is added after TakeItems has measured the delta, so it neither waits for room nor counts
    // as an image left over.
    if (!d.m_vItems.empty() || m_bCursorShapeChanged || m_bCursorMoved || m_bIsStill) {
        // A still forces the cursor's shape, since a viewer that starts with this frame has not
        // received it yet. The two marks are cleared only when an item was really made; outside
        // the viewport they stay set.
        if (auto oCursor = GetCursorItem(m_bIsStill)) {
            d.m_lTotal += oCursor->m_lLength;
            d.m_lBytesSent += oCursor->m_lLength;
            d.m_vItems.push_back(std::move(oCursor));
            m_bCursorShapeChanged = m_bCursorMoved = false;
        }
    }
    if (d.m_vItems.empty())
        return false;
    FinishDeltaType(d);
    if (bNewFrame)
        MarkCacheReset(d);
    // The request marks are echoed only for tiles and only while they are not suppressed.
    // Suppression covers a whole frame and is lifted with the delta that carries a LAST flag.
    const bool bMarks = !m_bUseScreenVideo && !m_bStillMarksSuppressed;
    if (TraceFlags() & TraceBit::SCREEN_CACHE)
        LOG_WRITE("ViewerSession::SendHTImage", 0,
                  "m_bInGoodConnection = %s, m_iCurrentDeltaId = %d, m_hFrameId = %d, m_bIsStill = %s, m_hDeltaType = %d ",
                  YesNo(m_bInGoodConnection), m_iCurrentDeltaId, int(m_hFrameId), YesNo(m_bIsStill), int(d.m_hDeltaType));
    const uint16_t hType = d.m_hDeltaType;
    std::vector<uint8_t> v = Serialize(d, uint16_t(m_iCurrentDeltaId), m_bSupportBrowser,
                                       bMarks && m_bRequestedStill, bMarks && m_bRequestedStillByBrowserAgent, m_hFrameId);
    const bool bSent = WriteHTMeetingPacket(v.data(), v.size());
    if (hType & (ScreenUpdateDelta::STILL_LAST | ScreenUpdateDelta::INCREMENTAL_LAST))
        m_bStillMarksSuppressed = false;
    return bSent;
}

// The counterpart of SendHTImage for the other viewer types. No cursor item is added, because
// interactive viewers get the cursor in a packet of its own from SendCursorOnly.
bool ViewerSession::SendInteractiveImage(bool bNewFrame) {
    if (bNewFrame)
        StartFrame(false, false);
    DeltaDraft d = TakeItems(bNewFrame);
    if (d.m_vItems.empty())
        return false;
    FinishDeltaType(d);
    if (bNewFrame)
        MarkCacheReset(d);
    bool bSent = true;
    if (m_iViewerType == RECORDER_VIEWER) {
        HandToRecorder(d, m_hFrameId);
    } else {
        const bool bMarks = !m_bUseScreenVideo;
        std::vector<uint8_t> v = Serialize(d, uint16_t(m_iCurrentDeltaId), false, bMarks && m_bRequestedStill,
                                           bMarks && m_bRequestedStillByBrowserAgent, m_hFrameId);
        bSent = WriteInteractiveMeetingPacket(PRESENTER_CHANGE_IMAGE_VIEWER, v.data(), v.size());
    }
    // The id moves on only after a delta was handed over, so a refused one does not leave a gap.
    // SendHTImage does not count: a view-only viewer's id arrives with its request in
    // ApplyViewOnlyRequest.
    if (bSent)
        ++m_iCurrentDeltaId;
    return bSent;
}

// Used for deltas outside the frame sequence: a lone cursor, the keep-alive and the meeting
// information. They carry NO_FRAME_ID and leave m_hFrameId and m_iCurrentDeltaId as they are, so
// an ordinary frame can follow without a break.
bool ViewerSession::SendFramelessDelta(DeltaDraft& d, bool bStillMarks, const char* sFunction) {
    if (m_iViewerType == RECORDER_VIEWER) {
        HandToRecorder(d, SharingWire::NO_FRAME_ID);
        return true;
    }
    const bool bStill = bStillMarks && m_bRequestedStill;
    const bool bStillByBrowser = bStillMarks && m_bRequestedStillByBrowserAgent;
    if (TraceFlags() & TraceBit::PRESENTER_DETAIL)
        LOG_WRITE(sFunction, 0, "%s: %zu rects, m_iCurrentDeltaId = %d, m_hDeltaType = %d",
                  m_iViewerType == VIEW_ONLY_VIEWER ? "VIEW_ONLY_VIEWER" : "NOT VIEW_ONLY_VIEWER", d.m_vItems.size(),
                  m_iCurrentDeltaId, int(d.m_hDeltaType));
    std::vector<uint8_t> v =
        Serialize(d, uint16_t(m_iCurrentDeltaId), true, bStill, bStillByBrowser, SharingWire::NO_FRAME_ID);
    if (m_iViewerType == VIEW_ONLY_VIEWER)
        return WriteHTMeetingPacket(v.data(), v.size());
    return WriteInteractiveMeetingPacket(PRESENTER_CHANGE_IMAGE_VIEWER, v.data(), v.size());
}

// ---- Packets -------------------------------------------------------------------------------------

bool ViewerSession::QueuePacket(int iCommand, uint16_t hToUserId, const std::string& sExtra, const uint8_t* pData,
                                size_t iLength) {
    // The packet only borrows the caller's text and bytes, so both must stay alive until this
    // method returns.
    MeetingPacket oPacket;
    oPacket.m_iCommand = iCommand;
    oPacket.m_hToUserId = hToUserId;
    oPacket.m_hFromUserId = uint16_t(ClientBase::m_iUserId.load());
    oPacket.m_iSocketIndex = ClientBase::m_iSocketIndex.load();
    // The number is cut to 16 bits, so 0 follows 65535.
    oPacket.m_hSequenceNumber = uint16_t(++m_iPacketSequence);
    // Extra texts travel with their terminating NUL.
    oPacket.m_hExtraCommandLength = sExtra.empty() ? 0 : uint16_t(sExtra.size() + 1);
    oPacket.m_sExtraCommand = sExtra.empty() ? nullptr : const_cast<char*>(sExtra.c_str());
    oPacket.m_lDataLength = pData ? uint32_t(iLength) : 0;
    oPacket.m_sData = reinterpret_cast<char*>(const_cast<uint8_t*>(pData));
    // Each packet restarts the quiet time, so SendKeepAliveIfQuiet stays silent while ordinary
    // data is flowing.
    m_tLastSend = ClockSeconds();
    return QueueOnSocket(oPacket);
}

bool ViewerSession::QueueOnSocket(MeetingPacket& oPacket) {
    // When the header cannot be written the packet goes no further, and any buffer made for it is
    // released here.
    if (!oPacket.WriteHeader(nullptr)) {
        delete[] oPacket.m_sPacketBuffer;
        oPacket.m_sPacketBuffer = nullptr;
        return false;
    }
    // A socket without an outbound queue drops the packet.
    return MeetingOutbox::Send(oPacket);
}

// Adapts the limits to how many packets one delta needs, so that a large delta is not taken for a
// congested queue. Five packets ask for a busy queue size of 7 and raise the shared viewer delay
// to at least 12; a smaller delta later does not lower that delay.
void ViewerSession::Pace(int iPackets) {
    PushRequester& oPushRequester = m_oPresenterProcessor->GetPushRequester();
    const bool bRaised = oPushRequester.RaiseBusyQueueSize(iPackets + 2);
    const bool bDelay = RaiseTo(ClientBase::m_iMaxPushViewerDelay, 2 * iPackets + 2);
    if (bRaised || bDelay)
        LOG_WRITE("ViewerSession::Pace", 0,
                  "PushRequester::m_iMinOutboundQueueSizeWhenSocketIsBusyForPush = %d, ClientBase::m_iMaxPushViewerDelay "
                  "= %d, iNumberOfPacketInOneDelta = %d",
                  oPushRequester.GetBusyQueueSize(), ClientBase::m_iMaxPushViewerDelay.load(), iPackets);
}

// Cuts a delta into packets for the router, addressed to user 0 instead of to a single viewer.
// False means a wrong viewer type or id; true says that the pieces were handed on, not that the
// socket accepted each of them.
bool ViewerSession::WriteHTMeetingPacket(const uint8_t* sData, size_t iLength) {
    if (m_iViewerType != VIEW_ONLY_VIEWER || m_iViewerUserId == RECORDER_VIEWER_USER_ID) {
        LOG_WRITE("ViewerSession::WriteHTMeetingPacket", 2,
                  "!!!! illegal call to WriteHTMeetingPacket(). m_iViewerType = %d, m_iViewerUserId = %d", m_iViewerType,
                  m_iViewerUserId);
        return false;
    }
    const int iCommand = m_bInGoodConnection ? MeetingCommand::PRESENTER_RESPOND_FAST_VOVIEWER_ROUTER
                                             : MeetingCommand::PRESENTER_RESPOND_SLOW_VOVIEWER_ROUTER;
    if (TraceFlags() & TraceBit::PRESENTER_DETAIL)
        LOG_WRITE("ViewerSession::WriteHTMeetingPacket", 0, "%s, m_iViewerDelay = %d",
                  m_bInGoodConnection ? "PRESENTER_RESPOND_FAST_VOVIEWER_ROUTER" : "PRESENTER_RESPOND_SLOW_VOVIEWER_ROUTER",
                  ClientBase::m_iMaxPushViewerDelay.load());
    int iPackets = 0;
    size_t iAt = 0;
    if (sData && iLength > 0)
        for (size_t n : InteractiveElement::PieceSizes(iLength, 0, false)) {
            QueuePacket(iCommand, 0, std::string(), sData + iAt, n);
            // The piece sizes are consumed in order and iAt marks where the next piece begins, so
            // the packets follow the order of the bytes.
            iAt += n;
            ++iPackets;
        }
    Pace(iPackets);
    return true;
}

// Sends image deltas, cursor, clipboard and notices straight to the viewer's user id. Recorder and
// streaming viewers are refused by type as well as by id, since they have no connection that such
// a packet could reach.
bool ViewerSession::WriteInteractiveMeetingPacket(uint16_t hCommand, const uint8_t* sData, size_t iLength) {
    if (m_iViewerType == RECORDER_VIEWER || m_iViewerType == STREAMING_VIEWER ||
        m_iViewerUserId == RECORDER_VIEWER_USER_ID || m_iViewerUserId == STREAMING_VIEWER_USER_ID) {
        LOG_WRITE("ViewerSession::WriteInteractiveMeetingPacket", 2,
                  "!!!! illegal call to WriteInteractiveMeetingPacket(). m_iViewerType = %d, m_iViewerUserId = %d, "
                  "hCommand = %d",
                  m_iViewerType, m_iViewerUserId, int(hCommand));
        return false;
    }
    int iPackets = 0;
    if (sData && iLength > 0) {
        for (const std::vector<uint8_t>& v : InteractiveElement::Cut(hCommand, sData, iLength)) {
            // Only the first packet of an image delta carries the text with the request id;
            // further pieces and other commands go without it.
            const std::string sExtra =
                iPackets == 0 && hCommand == PRESENTER_CHANGE_IMAGE_VIEWER ? SharingWire::DeltaHeaderText(m_iRequestId)
                                                                           : std::string();
            if (TraceFlags() & TraceBit::PRESENTER_DETAIL)
                LOG_WRITE("ViewerSession::WriteInteractiveMeetingPacket", 0,
                          "PRESENTER_SCREEN_PACKET_VIEWER %d: m_iRequestId = %d, hCommand = %d, m_hTotalLength = %zu",
                          sExtra.empty() ? 2 : 1, m_iRequestId, int(hCommand), v.size());
            QueuePacket(MeetingCommand::PRESENTER_SCREEN_PACKET_VIEWER, uint16_t(m_iViewerUserId), sExtra, v.data(),
                        v.size());
            ++iPackets;
        }
    }
    Pace(iPackets);
    return true;
}

// ---- Cursor --------------------------------------------------------------------------------------

std::unique_ptr<ScreenUpdateItem> ViewerSession::GetCursorItem(bool bForceShape) {
    const CursorState* c = m_oPresenterProcessor->GetCursorRecord();
    if (!c)
        return nullptr;
    const RECT v = m_oPresenterProcessor->GetViewportRect();
    // The viewport is half open: a pointer at v.right or v.bottom is already outside. Returning
    // null keeps the caller's cursor marks set, so the cursor is sent once it comes back.
    if (c->m_hX < v.left || c->m_hX >= v.right || c->m_hY < v.top || c->m_hY >= v.bottom)
        return nullptr;
    // The item's position is the picture's corner, not the pointer's tip. A pointer at x = 500
    // with hot spot 4 in a viewport starting at 100 gives 396; one at 102 would give -2 and is
    // held at 0.
    const int x = std::max(0, int(c->m_hX) - int(c->m_bHotSpotX) - v.left);
    const int y = std::max(0, int(c->m_hY) - int(c->m_bHotSpotY) - v.top);
    auto o = NewItem(ScreenUpdateItem::CURSOR_POSITION, x, y, c->m_bWidth, c->m_bHeight);
    // The picture travels only when it is new or forced. Otherwise the item stays a
    // CURSOR_POSITION without data, and the viewer keeps the shape it has.
    if (m_bCursorShapeChanged || bForceShape) {
        o->m_iType = c->m_iType;
        CopyData(*o, c->m_sData.data(), c->m_sData.size());
    }
    return o;
}

// Sends the cursor without images and returns false when there is none or it lies outside the
// viewport. The cursor marks are left alone here, so the caller clears them after a true result.
// bCursorOnly reaches only the interactive record and says whether images will follow.
bool ViewerSession::SendCursorOnly(bool bCursorOnly) {
    const CursorState* c = m_oPresenterProcessor->GetCursorRecord();
    if (!c)
        return false;
    const RECT v = m_oPresenterProcessor->GetViewportRect();
    if (c->m_hX < v.left || c->m_hX >= v.right || c->m_hY < v.top || c->m_hY >= v.bottom)
        return false;
    // View-only viewers and the recorder take the cursor as an item of a small incremental delta,
    // complete in itself.
    if (m_iViewerType == VIEW_ONLY_VIEWER || m_iViewerType == RECORDER_VIEWER) {
        auto oItem = GetCursorItem(false);
        if (!oItem)
            return false;
        DeltaDraft d;
        d.m_lTotal = d.m_lBytesSent = oItem->m_lLength;
        d.m_vItems.push_back(std::move(oItem));
        d.m_hDeltaType = ScreenUpdateDelta::INCREMENTAL_FIRST | ScreenUpdateDelta::INCREMENTAL_LAST;
        return SendFramelessDelta(d, true, "ViewerSession::SendCursorOnly");
    }
    CursorState u;
    // Unlike in GetCursorItem, the hot spot is not subtracted: this record carries it in fields of
    // its own, so subtracting it would count it twice.
    u.m_hX = int16_t(c->m_hX - v.left);
    u.m_hY = int16_t(c->m_hY - v.top);
    u.m_bHotSpotX = c->m_bHotSpotX;
    u.m_bHotSpotY = c->m_bHotSpotY;
    u.m_bWidth = c->m_bWidth;
    u.m_bHeight = c->m_bHeight;
    if (m_bCursorShapeChanged) {
        u.m_iType = c->m_iType;
        u.m_sData = c->m_sData;
        if (TraceFlags() & TraceBit::PRESENTER_DETAIL)
            LOG_WRITE("ViewerSession::SendCursorOnly", 0, "New Cursor: uCursor->m_iCursorPixelLength = %zu",
                      c->m_sData.size());
    } else {
        u.m_iType = ScreenUpdateItem::CURSOR_POSITION;
        if (TraceFlags() & TraceBit::PRESENTER_DETAIL)
            LOG_WRITE("ViewerSession::SendCursorOnly", 0, "CURSOR_POSITION");
    }
    const std::vector<uint8_t> vRecord = SharingWire::EncodeCursor(u, bCursorOnly);
    return WriteInteractiveMeetingPacket(PRESENTER_CHANGE_CURSOR_VIEWER, vRecord.data(), vRecord.size());
}

// ---- Viewer input ---------------------------------------------------------------------------------

bool ViewerSession::ViewerKeyboardEvent(const uint8_t* sData, size_t iLength) {
    SharingWire::KeyboardInput u;
    // A record that does not parse is skipped, yet the method reports true, as ViewerMouseEvent
    // does.
    if (SharingWire::ParseKeyboard(sData, iLength, u))
        m_oPresenterProcessor->ViewerKeyboardEvent(u.m_uKeyCode, u.m_bFlag != 0);
    return true;
}

bool ViewerSession::ViewerMouseEvent(const uint8_t* sData, size_t iLength) {
    SharingWire::MouseInput u;
    if (!SharingWire::ParseMouse(sData, iLength, u))
        return true;
    // Only a valid event sets this time. MarkCursor compares against it to hold back the
    // presenter's own cursor while the viewer is moving the pointer.
    m_tLastMouseEvent = int64_t(std::time(nullptr));
    m_oPresenterProcessor->ViewerMouseEvent(m_oPresenterProcessor->GetViewportRect(), u.m_hX, u.m_hY, u.m_bEvent);
    return true;
}

bool ViewerSession::UpdateClipboard(const uint8_t* sData, size_t iLength) {
    constexpr const char* FN = "ViewerSession::UpdateClipboard";
    LOG_WRITE(FN, 0, "Enter");
    // The state is read before Add, since afterwards the first piece can no longer be told from a
    // later one; it serves only to log the announced size once.
    const bool bFirst = !m_oUpdpateClipboard.InProgress();
    const RecordAssembler::Result eResult = m_oUpdpateClipboard.Add(sData, iLength);
    if (bFirst && m_oUpdpateClipboard.InProgress())
        LOG_WRITE(FN, 0, "m_uUpdpateClipboard->m_lLength = %zu",
                  size_t(m_oUpdpateClipboard.Total()) - SharingWire::CLIPBOARD_HEAD_SIZE);
    // A refused head's remaining pieces are passed over by count, so none of them is taken
    // for the head of a new transfer.
    if (eResult == RecordAssembler::Result::REFUSED || eResult == RecordAssembler::Result::DROPPED) {
        LOG_WRITE(FN, 2, "the viewer's clipboard transfer was refused and dropped");
        return true;
    }
    // An unfinished transfer is normal: the pieces stay in the assembler and the method returns
    // until the last one has arrived.
    if (eResult != RecordAssembler::Result::COMPLETE)
        return true;
    const std::vector<uint8_t> vRecord = m_oUpdpateClipboard.Take();
    auto pRecord = std::make_unique<ClipboardRecord>();
    // Only a record that parses reaches the host, which then owns it; a complete transfer with bad
    // content ends here without effect.
    if (SharingWire::ParseClipboard(vRecord.data(), vRecord.size(), SharingWire::DEFAULT_MAX_CLIPBOARD_SIZE, *pRecord))
        m_oPresenterProcessor->SetClipboard(std::move(pRecord));
    return true;
}

// ---- Notices -------------------------------------------------------------------------------------

bool ViewerSession::SendClipboard(const ClipboardRecord* pRecord) {
    if (!pRecord)
        return false;
    const std::vector<uint8_t> v = SharingWire::EncodeClipboard(*pRecord);
    return WriteInteractiveMeetingPacket(PRESENTER_CHANGE_CLIPBOARD_VIEWER, v.data(), v.size());
}

bool ViewerSession::SendResolution(const RECT& rc) {
    const std::vector<uint8_t> v = SharingWire::TextWithNul(SharingWire::ResolutionText(rc.right - rc.left, rc.bottom - rc.top));
    return WriteInteractiveMeetingPacket(PRESENTER_CHANGE_RESOLUTION_VIEWER, v.data(), v.size());
}

bool ViewerSession::SendSetup(int iScreenWidth, int iScreenHeight, int iViewportWidth, int iViewportHeight) {
    const std::vector<uint8_t> v = SharingWire::TextWithNul(
        SharingWire::PresenterSetupText(ClientBase::m_iColorLevel.load(), iScreenWidth, iScreenHeight, iViewportWidth,
                                        iViewportHeight, ClientBase::m_iMachineType.load(), m_bRemoteControl));
    WriteInteractiveMeetingPacket(PRESENTER_SETUP_VIEWER, v.data(), v.size());
    return true;
}

void ViewerSession::SendScreenSetting(int iScreenWidth, int iScreenHeight, int iViewportWidth, int iViewportHeight) {
    const std::string s = SharingWire::ScreenSettingText(iScreenWidth, iScreenHeight, iViewportWidth, iViewportHeight);
    // This goes to the outbox directly and not through QueuePacket, so it does not restart the
    // quiet time before a keep-alive.
    MeetingOutbox::Send(MeetingCommand::PRESENTER_VIEW_ONLY_SIZES_ROUTER, 0, s);
}

bool ViewerSession::SendKeepAliveUpdate() {
    constexpr const char* FN = "ViewerSession::SendKeepAliveUpdate";
    m_tLastKeepAlive = ClockSeconds();
    // Pending images mean that a frame is half sent, and a foreign delta must not come between its
    // parts.
    if (!m_oImageVectorToFormDelta.empty()) {
        LOG_WRITE(FN, 2, "ERROR: this function should not be called within sub-deltas");
        return false;
    }
    // A viewer waiting for a still must not be put off with a keep-alive: the caller would take a
    // true result as the answer and close the request.
    if (m_bRequestedStill || m_bRequestedStillByBrowserAgent)
        return false;
    auto oItem = NewItem(ScreenUpdateItem::GIF_IMAGE, 0, 0, 1, 1);
    CopyData(*oItem, KEEP_ALIVE_GIF, KEEP_ALIVE_GIF_SIZE);
    DeltaDraft d;
    d.m_lTotal = d.m_lBytesSent = oItem->m_lLength;
    d.m_vItems.push_back(std::move(oItem));
    d.m_hDeltaType = ScreenUpdateDelta::INCREMENTAL_FIRST | ScreenUpdateDelta::INCREMENTAL_LAST;
    // A keep-alive touches no frame id, delta id or cache: it only tells the viewer that the
    // presenter is still there.
    SendFramelessDelta(d, false, FN);
    return true;
}

bool ViewerSession::SendMeetingInfoImage() {
    constexpr const char* FN = "ViewerSession::SendMeetingInfoImage()";
    // When the client streams the meeting there is no page to send. The true result lets
    // AnswerWithMeetingInfo close the request all the same.
    if (ClientStreamsMeeting())
        return true;
    const RECT v = m_oPresenterProcessor->GetViewportRect();
    auto oPicture = m_oPresenterProcessor->DrawMeetingInfoImage(v.right - v.left, v.bottom - v.top);
    if (oPicture && (!oPicture->m_sData || oPicture->m_lLength <= 0)) {
        oPicture->m_sData = nullptr;
        oPicture->m_lLength = 0;
    }
    if (!oPicture && ClientBase::m_iCameraDisplayFormat.load() == 0)
        return false;
    // The still state is worked out here because no StartFrame runs for this delta.
    // m_bForceFullUpdate is read but not cleared, so the next real frame is still a full one.
    const bool bStill = m_bForceFullUpdate || m_bRequestedStill || m_bRequestedStillByBrowserAgent;
    DeltaDraft d;
    d.m_hDeltaType = bStill ? (ScreenUpdateDelta::STILL_FIRST | ScreenUpdateDelta::STILL_LAST)
                            : (ScreenUpdateDelta::INCREMENTAL_FIRST | ScreenUpdateDelta::INCREMENTAL_LAST);
    MarkCacheReset(d);
    if (oPicture) {
        // The page bypasses the image cache and takes no slot, so it can be sent without
        // disturbing the viewer's slot numbers.
        oPicture->m_iImageCacheOperation = ScreenUpdateItem::IMAGE_CACHE_NONE;
        d.m_lTotal = d.m_lBytesSent = oPicture->m_lLength;
        d.m_vItems.push_back(std::move(oPicture));
    }
    if (bStill) {
        if (m_iViewerType == RECORDER_VIEWER) {
            const RECT f = m_oPresenterProcessor->GetFullResolution();
            d.m_vItems.push_back(NewItem(ScreenUpdateItem::SCREEN_SIZE, f.right - f.left, f.bottom - f.top,
                                         v.right - v.left, v.bottom - v.top));
        }
        d.m_vItems.push_back(NewItem(ScreenUpdateItem::SHARING_SCOPE,
                                     m_oPresenterProcessor->IsSharingOneWindowOrMonitor() ? 1 : 0, 0, 0, 0));
    }
    SendFramelessDelta(d, true, FN);
    return true;
}

// ---- Screen video ----------------------------------------------------------------------------------

bool ViewerSession::InitScreenVideoEncode() {
    constexpr const char* FN = "ViewerSession::InitScreenVideoEncode";
    m_oSceenVideoEncoder.reset();
    const ScreenBuffer* b = m_oPresenterProcessor->GetCurrentScreenBuffer();
    if (!b || !b->IsUsable()) {
        LOG_WRITE(FN, 0, "Old codec");
        return false;
    }
    // The session passes itself to the encoder, whose output comes back through
    // EncodedImageCallback into the pending list.
    m_oSceenVideoEncoder = std::make_unique<SceenVideoEncoder>(this, 0);
    if (!m_oSceenVideoEncoder->InitEncode(b->m_hWidth, b->m_hHeight, SCREEN_VIDEO_MAX_FRAMERATE, SCREEN_VIDEO_BITRATE,
                                          uint32_t(std::max(m_iMaxImageSize, 1)))) {
        m_oSceenVideoEncoder.reset();
        m_bUseScreenVideo = false;
        LOG_WRITE(FN, 0, "Old codec");
        return false;
    }
    LOG_WRITE(FN, 0, "New codec");
    return true;
}

bool ViewerSession::ScreenVideoEncode(bool bKeyFrame) {
    const ScreenBuffer* b = m_oPresenterProcessor->GetCurrentScreenBuffer();
    if (!b || !b->IsUsable())
        return false;
    // The encoder is made on first need, and again after a failure has dropped it.
    if (!m_oSceenVideoEncoder && !InitScreenVideoEncode())
        return false;
    bool bOk = false;
    // A row of 1366 pixels takes 5464 bytes; a buffer with longer lines goes through the packing
    // branch. Any depth other than 32 bits leaves bOk false and ends as a failed encode.
    const size_t iRow = size_t(b->m_hWidth) * 4;
    if (b->m_hBitsPerPixel == 32 && b->m_hBytesPerLine == iRow) {
        bOk = m_oSceenVideoEncoder->Encode(b->m_pBits, b->m_hWidth, b->m_hHeight, bKeyFrame);
    } else if (b->m_hBitsPerPixel == 32) {
        // The encoder reads rows of exactly width x 4 bytes; a padded buffer is packed first.
        std::vector<uint8_t> vPacked(iRow * b->m_hHeight);
        for (size_t y = 0; y < b->m_hHeight; ++y)
            std::memcpy(vPacked.data() + y * iRow, b->m_pBits + y * size_t(b->m_hBytesPerLine), iRow);
        bOk = m_oSceenVideoEncoder->Encode(vPacked.data(), b->m_hWidth, b->m_hHeight, bKeyFrame);
    }
    if (bOk)
        return true;
    if (TraceFlags() & TraceBit::PRESENTER_DETAIL)
        LOG_WRITE("ViewerSession::ScreenVideoEncode", 0, "m_oSceenVideoEncoder->Encode() failed.");
    // After a failure screen video is switched off for this session. The caller reports false and
    // keeps its changes.
    m_oSceenVideoEncoder.reset();
    m_bUseScreenVideo = false;
    return false;
}

void ViewerSession::EncodedImageCallback(const uint8_t* sData, int iLength, bool bKeyFrame) {
    // The recorder's frame must count as a still when it holds a key frame, and for that viewer
    // type StartFrame looks only at this flag.
    if (m_iViewerType == RECORDER_VIEWER && bKeyFrame)
        m_bForceFullUpdate = true;
    if (!sData || iLength <= 0)
        return;
    const RECT v = m_oPresenterProcessor->GetViewportRect();
    const RECT f = m_oPresenterProcessor->GetFullResolution();
    // A recorder has no delta limit and gets the encoded frame in one piece. For the others the
    // piece size is the image limit, so that TakeItems can spread a large frame over several
    // deltas.
    const size_t iPiece = m_iViewerType == RECORDER_VIEWER ? size_t(iLength) : size_t(std::max(m_iMaxImageSize, 1));
    size_t iAt = 0;
    for (size_t n : InteractiveElement::PieceSizes(size_t(iLength), iPiece, false)) {
        auto o = NewItem(ScreenUpdateItem::SCREEN_VIDEO2, v.left - f.left, v.top - f.top, v.right - v.left,
                         v.bottom - v.top);
        CopyData(*o, sData + iAt, n);
        iAt += n;
        // Video pieces go straight into the list and not through AddImageToDelta, as the image
        // cache accepts only JPEG and WebP tiles.
        m_oImageVectorToFormDelta.push_back(std::move(o));
    }
}

// ---- Change tracking and the answer to a request --------------------------------------------------

bool ViewerSession::AddChangedRegion(const MyRegion& oRegion) {
    m_oChangedRegion.Union(oRegion);
    return true;
}

bool ViewerSession::ClearRegions() {
    m_oChangedRegion.Clear();
    return true;
}

bool ViewerSession::SplitTooLarge(const RECT& rc, std::vector<RECT>& vParts) {
    const int h = rc.bottom - rc.top, w = rc.right - rc.left;
    vParts.clear();
    if (h > 3) {
        // Halves overlapping by two rows, as the tile encoders' edges expect.
        const int mid = rc.top + h / 2;
        // Rows 0 to 100 become 0 to 51 and 49 to 100. Four rows become two parts of three, still
        // smaller; with three rows the second part would be as large as the whole, and the
        // splitting would never end.
        vParts.push_back({rc.left, rc.top, rc.right, mid + 1});
        vParts.push_back({rc.left, mid - 1, rc.right, rc.bottom});
        return true;
    }
    // Halving three rows or fewer with that overlap no longer makes them smaller: cut across
    // the width, then into single rows.
    if (w > 1) {
        const int mid = rc.left + w / 2;
        vParts.push_back({rc.left, rc.top, mid, rc.bottom});
        vParts.push_back({mid, rc.top, rc.right, rc.bottom});
        return true;
    }
    if (h > 1) {
        const int mid = rc.top + h / 2;
        vParts.push_back({rc.left, rc.top, rc.right, mid});
        vParts.push_back({rc.left, mid, rc.right, rc.bottom});
        return true;
    }
    // Only a single pixel gets this far, and the caller then has to send the tile whatever it
    // weighs.
    return false;
}

std::deque<RECT> ViewerSession::BandsThatFit(const RECT& rc) const {
    const int64_t lPixels = int64_t(rc.right - rc.left) * (rc.bottom - rc.top);
    const double dTarget = double(m_iMaxImageSize) * BAND_FILL;
    const double dExpected = m_dTileBytesPerPixel * double(lPixels);
    const int iRows = rc.bottom - rc.top;
    // At 0.5 bytes per pixel, a million pixels are expected to weigh 500,000 bytes; with a target
    // of 90,000 that makes 6 bands. Before the first measurement the rate is 0 and only the pixel
    // limit can call for more than one band.
    const double dBandsToFit = m_dTileBytesPerPixel > 0 ? std::ceil(dExpected / dTarget) : 1;
    const double dBands = std::max(dBandsToFit, std::ceil(double(lPixels) / double(MAX_BAND_PIXELS)));
    if (dBands <= 1 || iRows < 2 * BAND_OVERLAP + 2)
        return {rc};
    // Bands overlap as the halves of a tile that came out too large do.
    const int iBands = int(std::min<double>(dBands, iRows / 2));
    // Rounding up makes the bands cover all rows: 100 rows in 3 bands give 34, 34 and 32. The cap
    // at half the rows keeps each band at two rows or more before the overlap.
    const int iBandRows = (iRows + iBands - 1) / iBands;
    std::deque<RECT> vBands;
    for (int iTop = rc.top; iTop < rc.bottom; iTop += iBandRows) {
        const int iBottom = std::min<int>(iTop + iBandRows, rc.bottom);
        // Inner edges are widened by half the overlap on either side; the outer edges stay at the
        // rectangle, so nothing outside it is encoded.
        vBands.push_back(RECT{rc.left, iTop == rc.top ? iTop : iTop - BAND_OVERLAP / 2, rc.right,
                              iBottom == rc.bottom ? iBottom : iBottom + BAND_OVERLAP / 2});
    }
    return vBands;
}

// Encodes a rectangle into pending tiles that each fit the image limit where they can. Bands are
// planned from the last measured rate, a band that proves too large is split and tried again, and
// the result of this run becomes the rate for the next.
void ViewerSession::EncodeRect(const RECT& rc, int iQuality) {
    if (IsEmpty(rc))
        return;
    const ScreenBuffer* pFull = m_oPresenterProcessor->GetFullScreenBuffer();
    const int iColorLevel = m_oPresenterProcessor->GetColorLevel();
    // Cut by what the last tiles weighed, so that each pixel is normally encoded once; a band
    // that still comes out too large is halved as before.
    std::deque<RECT> vWork = BandsThatFit(rc);
    std::vector<RECT> vParts;
    int64_t lBytes = 0, lPixels = 0;
    while (!vWork.empty()) {
        const RECT r = vWork.front();
        vWork.pop_front();
        auto oTile =
            m_oPresenterProcessor->EncodeUpdatedRect(pFull, iColorLevel, r, iQuality, m_bSupportBrowser, m_bInGoodConnection);
        if (!oTile)
            continue;
        // Measured before the tile is moved away. A tile that gets split counts with its bytes and
        // its pixels alike, and so do its parts, so the ratio remains bytes per encoded pixel.
        lBytes += std::max<int32_t>(oTile->m_lLength, 0);
        lPixels += int64_t(r.right - r.left) * (r.bottom - r.top);
        if (uint32_t(oTile->m_lLength) > uint32_t(m_iMaxImageSize)) {
            if (SplitTooLarge(r, vParts)) {
                ++m_iTileSplits;
                // The parts go to the front of the queue, which keeps the tiles in top-down order.
                vWork.insert(vWork.begin(), vParts.begin(), vParts.end());
                continue;
            }
            LOG_WRITE("ViewerSession::EncodeRect", 2,
                      "a 1 x 1 tile at (%d, %d) is %d bytes, above m_iMaxImageSize = %d: sent as it is", r.left, r.top,
                      oTile->m_lLength, m_iMaxImageSize);
        }
        AddImageToDelta(std::move(oTile));
    }
    // Small rectangles weigh more per pixel (each tile has its own header) and would cut the
    // next large one finer than it needs.
    if (lPixels >= MIN_PIXELS_TO_LEARN)
        m_dTileBytesPerPixel = double(lBytes) / double(lPixels);
}

// The buffer begins at the full area's top-left corner, which can be negative on the virtual
// screen. With the full area at x = -1920 and the viewport at 0, the viewport starts at 1920 in
// the buffer.
RECT ViewerSession::ViewportInBuffer() {
    const RECT v = m_oPresenterProcessor->GetViewportRect();
    const RECT f = m_oPresenterProcessor->GetFullResolution();
    return {v.left - f.left, v.top - f.top, v.right - f.left, v.bottom - f.top};
}

// Merges scattered changes into fewer, larger rectangles, at the price of some unchanged pixels in
// between. Changes outside the viewport are cut off first.
bool ViewerSession::GroupChangedRects() {
    const RECT vp = ViewportInBuffer();
    m_oChangedRegion.Intersect(MyRegion(vp));
    // A viewport 1920 pixels wide with a divisor of 10 searches 192 pixels around each seed. A
    // divisor of zero or less means no margin, and also avoids the division.
    const int mx = m_iGroupDivisorX > 0 ? (vp.right - vp.left) / m_iGroupDivisorX : 0;
    const int my = m_iGroupDivisorY > 0 ? (vp.bottom - vp.top) / m_iGroupDivisorY : 0;
    const MyRegion oFirst = ClusterPass(RectsOf(m_oChangedRegion), mx, my, 2, vp);
    // The second pass works on the boxes of the first, which may have come to overlap or nearly
    // touch; its margin of 2 joins only such close neighbours.
    m_oChangedRegion = ClusterPass(RectsOf(oFirst), 2, 2, 1, vp);
    return true;
}

bool ViewerSession::ClientStreamsMeeting() const { return SharedFrameSink::Broadcasting() != nullptr; }

// Hands the streaming sink the raw buffer and the shared rectangle in place of encoded tiles. The
// rectangle goes first, so the sink knows it when the frame arrives. Without an installed sink
// nothing happens.
void ViewerSession::AnswerStreamingViewer() {
    SharedFrameSink* pSink = SharedFrameSink::Installed();
    if (!pSink)
        return;
    if (const ScreenBuffer* b = m_oPresenterProcessor->GetCurrentScreenBuffer()) {
        const RECT v = ViewportInBuffer();
        const int aRect[4] = {v.left, v.top, v.right, v.bottom};
        pSink->SharedRect(aRect);
        pSink->SharedFrame(*b);
    }
    const CursorState* c = m_oPresenterProcessor->GetCursorRecord();
    if (c && (m_bCursorShapeChanged || m_bCursorMoved)) {
        const RECT f = m_oPresenterProcessor->GetFullResolution();
        auto p = std::make_unique<CursorState>();
        // The position is relative to the buffer, matching the uncropped frame given above, and
        // not to the viewport as for the other viewers.
        p->m_hX = int16_t(c->m_hX - f.left);
        p->m_hY = int16_t(c->m_hY - f.top);
        p->m_bHotSpotX = c->m_bHotSpotX;
        p->m_bHotSpotY = c->m_bHotSpotY;
        p->m_bWidth = c->m_bWidth;
        p->m_bHeight = c->m_bHeight;
        p->m_iType = c->m_iType;
        // The pixels are copied only for a new shape, while the type is always filled in; a mere
        // move therefore arrives with a shape type and no data.
        if (m_bCursorShapeChanged)
            p->m_sData = c->m_sData;
        pSink->SharedCursor(std::move(p));
        m_bCursorShapeChanged = m_bCursorMoved = false;
    }
}

// The cache account is not touched: slots given to the dropped tiles stay recorded although the
// viewer never received them. ApplyViewOnlyRequest therefore asks for a cache reset right after
// this call.
void ViewerSession::DropUnsentImages() {
    m_oImageVectorToFormDelta.clear();
    m_oImageVectorAdditionToStillRequestDelta.clear();
}

bool ViewerSession::SendNewFrameOrContinuation(bool bNewFrame) {
    return m_iViewerType == VIEW_ONLY_VIEWER ? SendHTImage(bNewFrame) : SendInteractiveImage(bNewFrame);
}

// Answers an open request with the first thing that is ready: the rest of an unfinished frame,
// then changes held beside a still, then a lone cursor, then a newly encoded frame. If nothing is
// due, the request stays open for a later call. False is returned only when screen video could not
// be encoded.
bool ViewerSession::ResponseUpdateRequest() {
    constexpr const char* FN = "ViewerSession::ResponseUpdateRequest";
    if (!m_bUpdateRequested)
        return true;
    if ((TraceFlags() & TraceBit::PRESENTER_DETAIL) && (m_bRequestedStill || m_bForceFullUpdate))
        LOG_WRITE(FN, 0, "m_bRequestedStill = %s, m_bForceFullUpdate = %s", YesNo(m_bRequestedStill),
                  YesNo(m_bForceFullUpdate));

    if (m_iViewerType == STREAMING_VIEWER && ClientStreamsMeeting()) {
        AnswerStreamingViewer();
        ClearUpdateRequest();
        return true;
    }
    const bool bCursorDue = m_oPresenterProcessor->GetCursorRecord() && (m_bCursorShapeChanged || m_bCursorMoved);
    const bool bViewOnly = m_iViewerType == VIEW_ONLY_VIEWER;
    if (bViewOnly) {
        // An unfinished frame has precedence, because its remaining tiles and cache commands must
        // arrive before anything encoded later.
        if (!m_oImageVectorToFormDelta.empty() && SendHTImage(false)) {
            ClearUpdateRequest();
            return true;
        }
        if (!m_oImageVectorAdditionToStillRequestDelta.empty()) {
            if (TraceFlags() & TraceBit::PRESENTER_DETAIL)
                LOG_WRITE(FN, 0, "send m_oImageVectorAdditionToStillRequestDelta.size() = %zu",
                          m_oImageVectorAdditionToStillRequestDelta.size());
            if (SendHTImage(true)) {
                ClearUpdateRequest();
                return true;
            }
        }
        if (!m_bRequestedStill && !m_bRequestedStillByBrowserAgent) {
            const bool bChanged = m_oChangedRegion.GetRectCount() > 0;
            if (bChanged && !m_bUseScreenVideo && m_bSupportBrowser && ClientBase::m_bHasClientType8.load())
                GroupChangedRects();
            // For a view-only viewer the cursor delta is itself the answer and closes the request.
            if (!bChanged && bCursorDue && SendCursorOnly(false)) {
                ClearUpdateRequest();
                m_bCursorShapeChanged = m_bCursorMoved = false;
                return true;
            }
        }
    } else {
        // For the other viewers the cursor has a packet of its own and does not use up the
        // request, so the code goes on to the images. The argument tells the viewer whether any
        // are to follow.
        if (bCursorDue &&
            SendCursorOnly(m_oChangedRegion.GetRectCount() == 0 && m_oImageVectorToFormDelta.empty()))
            m_bCursorShapeChanged = m_bCursorMoved = false;
        if (!m_oImageVectorToFormDelta.empty() && SendInteractiveImage(false)) {
            ClearUpdateRequest();
            return true;
        }
    }

    // A forced update already covers the whole screen through the changed region, and StartFrame
    // makes a still of it. Dropping the request marks leads it into the ordinary path below, so
    // the picture is not encoded twice.
    if (m_bForceFullUpdate)
        m_bRequestedStill = m_bRequestedStillByBrowserAgent = false;

    std::vector<RECT> vChanged;
    if (bViewOnly && (m_bRequestedStill || m_bRequestedStillByBrowserAgent)) {
        if (TilesInUse()) {
            EncodeRect(ViewportInBuffer(), STILL_QUALITY);
        } else if (!ScreenVideoEncode(true)) {
            LOG_WRITE(FN, 2, "ScreenVideoEncode(true) failed.");
            return false;
        }
        // The encoders append to m_oImageVectorToFormDelta, so the lists change places: the
        // finished still is set aside and the changed rectangles are encoded into the other list.
        // The second swap restores the roles, the still goes out first, and the changes follow as
        // a frame of their own.
        m_oImageVectorToFormDelta.swap(m_oImageVectorAdditionToStillRequestDelta);
        if (TilesInUse()) {
            m_oChangedRegion.GetRectList(vChanged, true, true);
            for (const RECT& r : vChanged)
                EncodeRect(r, STILL_QUALITY);
        } else if (!ScreenVideoEncode(true)) {
            LOG_WRITE(FN, 2, "ScreenVideoEncode(true) failed.");
            return false;
        }
        // The changes now exist as held images, so keeping the region would encode them again for
        // the next request.
        m_oChangedRegion.Clear();
        m_oImageVectorToFormDelta.swap(m_oImageVectorAdditionToStillRequestDelta);
        if (!m_oImageVectorToFormDelta.empty() && SendHTImage(true))
            ClearUpdateRequest();
        return true;
    }

    if (m_oChangedRegion.GetRectCount() > 0) {
        if (TilesInUse()) {
            m_oChangedRegion.GetRectList(vChanged, true, true);
            for (const RECT& r : vChanged) {
                // The recorder's tiles are neither banded nor split, as TakeItems applies no size
                // limit to that viewer.
                if (m_iViewerType == RECORDER_VIEWER)
                    AddImageToDelta(m_oPresenterProcessor->EncodeUpdatedRect(
                        m_oPresenterProcessor->GetFullScreenBuffer(), m_oPresenterProcessor->GetColorLevel(), r,
                        STILL_QUALITY, m_bSupportBrowser, m_bInGoodConnection));
                else
                    EncodeRect(r, STILL_QUALITY);
            }
        } else if (!ScreenVideoEncode(m_bForceFullUpdate)) {
            if (TraceFlags() & TraceBit::PRESENTER_DETAIL)
                LOG_WRITE(FN, 0, "ScreenVideoEncode(%s) failed.", YesNo(m_bForceFullUpdate));
            // Leaving here keeps the changed region, so the next call can encode the same changes
            // by the other route.
            return false;
        }
        if (SendNewFrameOrContinuation(true))
            ClearUpdateRequest();
        // The region is cleared whether or not the delta went out: its content is now in the
        // pending list, from which the next request continues.
        m_oChangedRegion.Clear();
    }
    return true;
}

// ---- What the presenter processor asks ------------------------------------------------------------

bool ViewerSession::StartScreenVideo() {
    // The flag is set only once an encoder exists, so a failed start leaves the session with what
    // it used before.
    if (!InitScreenVideoEncode())
        return false;
    m_bUseScreenVideo = true;
    return true;
}

// Replaces the collected changes with the whole screen, which contains them. rcScreen has to be in
// buffer coordinates, like the other rectangles in the region.
void ViewerSession::ForceFullFrame(const RECT& rcScreen) {
    m_bForceFullUpdate = true;
    ClearRegions();
    AddChangedRegion(MyRegion(rcScreen));
}

void ViewerSession::ScheduleStill(const RECT& rcScreen) {
    ForceFullFrame(rcScreen);
    m_bCursorShapeChanged = true;
}

// Opens a request on the viewer's behalf, so the next answer sends the full picture without
// waiting to be asked.
void ViewerSession::RequestFullUpdate(const RECT& rcScreen) {
    m_bUpdateRequested = true;
    ScheduleStill(rcScreen);
}

void ViewerSession::MarkCursor(bool bShapeChanged, bool bMoved, int64_t tNow) {
    if (bShapeChanged)
        m_bCursorShapeChanged = true;
    // A move held back earlier is taken up again even when the pointer has rested since; otherwise
    // the viewer would keep an outdated position. tNow must come from the same clock as std::time,
    // which stamps the mouse events.
    if (!bMoved && !m_bCursorMoveDeferred)
        return;
    // The viewer's own pointer leads while it moves it.
    if (tNow - m_tLastMouseEvent <= MOUSE_QUIET_SECONDS) {
        m_bCursorMoveDeferred = true;
    } else {
        m_bCursorMoved = true;
        m_bCursorMoveDeferred = false;
    }
}

// Takes over what a view-only request asks for and, if images are already waiting, answers at
// once. The delta id comes from the request, and the quiet time before a keep-alive starts afresh
// with it.
void ViewerSession::ApplyViewOnlyRequest(const ViewOnlyRequest& u, const RECT& rcScreen, int tNow) {
    constexpr const char* FN = "PresenterProcessor::PresenterMain";
    m_iCurrentDeltaId = u.iCurrentDeltaId;
    m_tLastSend = tNow;
    if (u.iRequestedStill > 0)
        ScheduleStill(rcScreen);
    m_bUpdateRequested = true;
    m_bRequestedStill = u.iRequestedStill > 0;
    m_bRequestedStillByBrowserAgent = u.iRequestedStillByBrowserAgent > 0;
    // Acts only on the first request that reports a browser; later ones find the flag set and do
    // not force another full picture.
    if (u.iSupportBrowser != 0 && !m_bSupportBrowser) {
        LOG_WRITE(FN, 0, "ROUTER_VOVIEWER_REQUEST_PRESENTER: iSupportBrowser == 1");
        // A browser agent draws tiles only: the relay's screen video ends and a whole tiled
        // picture replaces it.
        m_bSupportBrowser = true;
        m_bUseScreenVideo = false;
        ScheduleStill(rcScreen);
    }
    if (m_oImageCache.RefreshPending() && (ClientBase::m_iTraceLevel.load() & TraceBit::SCREEN_CACHE))
        LOG_WRITE(FN, 0, "ROUTER_VOVIEWER_REQUEST_PRESENTER: m_bNeedRefreshCache: true");
    // A refresh mark is applied when the answer's frame starts: the cache reset must lead the
    // frame, never land behind tiles that still reference the old slots.
    if (!m_bRequestedStill && !m_bRequestedStillByBrowserAgent) {
        // An ordinary request first gets what is left of the current frame; new changes wait for
        // the presenter's next pass.
        ContinueFrame();
    } else {
        // A still is what a member who has nothing yet asks for: its tiles must not point
        // into cache slots that member never received, so the cache starts afresh with it.
        // What was left of an unfinished frame goes too: the still replaces it, and its
        // images may have taken slots nobody received.
        DropUnsentImages();
        m_oImageCache.RefreshWithNextFrame();
    }
}

// Sends only images that are already encoded or held. True means that the request was closed by
// it, so the caller need not answer again.
bool ViewerSession::ContinueFrame() {
    if (!m_bUpdateRequested || (m_oImageVectorToFormDelta.empty() && m_oImageVectorAdditionToStillRequestDelta.empty()))
        return false;
    ResponseUpdateRequest();
    return !m_bUpdateRequested;
}

void ViewerSession::AnswerIfWaiting(int tNow) {
    if (!m_bUpdateRequested)
        return;
    // The result is not needed: if the request is still open afterwards, for whatever reason, the
    // keep-alive check decides what the viewer gets.
    ResponseUpdateRequest();
    SendKeepAliveIfQuiet(tNow);
}

void ViewerSession::KeepAliveIfQuiet(int tNow) {
    // Recorder and streaming viewers are left out, since they have no waiting connection to keep
    // up.
    if (m_iViewerType == INTERACTIVE_VIEWER || m_iViewerType == VIEW_ONLY_VIEWER)
        SendKeepAliveIfQuiet(tNow);
}

void ViewerSession::SendKeepAliveIfQuiet(int tNow) {
    // The comparison is strict, so exactly KEEP_ALIVE_AFTER_SECONDS is not yet enough. A
    // keep-alive counts as the answer and closes the request; a refused one leaves it open.
    if (m_bUpdateRequested && tNow - m_tLastSend > KEEP_ALIVE_AFTER_SECONDS && SendKeepAliveUpdate())
        m_bUpdateRequested = false;
}

bool ViewerSession::AnswerWithMeetingInfo() {
    // The order of the tests matters, because the last one sends. When it fails, both flags stay
    // set and the page is tried again on a later call.
    if (!m_bMeetingInfoPending || !m_bUpdateRequested || !SendMeetingInfoImage())
        return false;
    m_bUpdateRequested = false;
    m_bMeetingInfoPending = false;
    return true;
}

void ViewerSession::LogCacheSaving() const { m_oImageCache.LogSaving(m_iViewerUserId); }
