#pragma once

// What the viewer tests share: live deltas written with the protocol's own writer, the
// screen packets that carry them, and a viewer window that paints with the shared item
// painter and records what it was posted.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "Recording/Player/ScreenUpdateDelta.h"
#include "client/ClientHarness.h"
#include "media/codecs/CxImage.h"
#include "media/codecs/ScreenItemPainter.h"
#include "sharing/viewer/ViewerScreenBuffers.h"
#include "sharing/viewer/ViewerWindowSink.h"
#include "sharing/wire/InteractiveElement.h"
#include "sharing/wire/SharingWire.h"
#include "support/ElementCommands.h"

namespace viewertest {

using Bytes = std::vector<uint8_t>;

struct LiveItem {
    int16_t x = 0, y = 0;
    uint16_t w = 0, h = 0;
    int iType = ScreenUpdateItem::PNG_IMAGE;
    int iOperation = ScreenUpdateItem::IMAGE_CACHE_NONE;
    uint16_t hIndex = 0xFFFF;
    Bytes vData;
};

// One delta as the presenter writes it.
inline Bytes Delta(const std::vector<LiveItem>& vItems, uint16_t hDeltaType = 0x28, uint16_t hDeltaId = 1,
                   int16_t hFrameId = 0) {
    ScreenUpdateDelta oDelta;
    oDelta.m_hNumberOfImage = uint16_t(vItems.size());
    oDelta.m_hDeltaType = hDeltaType;
    oDelta.m_hDeltaIdReceivedByPresenter = hDeltaId;
    oDelta.m_hFrameId = hFrameId;
    std::vector<Bytes> vKeep;
    if (!vItems.empty())
        oDelta.m_oScreenUpdateItem = new ScreenUpdateItem[vItems.size()];
    for (size_t i = 0; i < vItems.size(); ++i) {
        ScreenUpdateItem& u = oDelta.m_oScreenUpdateItem[i];
        const LiveItem& r = vItems[i];
        u.m_hX = r.x;
        u.m_hY = r.y;
        u.m_hWidth = r.w;
        u.m_hHeight = r.h;
        u.m_iType = r.iType;
        u.m_iImageCacheOperation = r.iOperation;
        u.m_hCacheIndex = r.hIndex;
        u.m_bOwnData = false;
        u.m_sData = r.vData.empty() ? nullptr : const_cast<uint8_t*>(r.vData.data());
        u.m_lLength = int32_t(r.vData.size());
    }
    return SharingWire::EncodeDelta(oDelta);
}

inline std::string Str(const Bytes& v) {
    return std::string(v.begin(), v.end());
}

// The screen packets (21) that carry one element, cut as the presenter cuts them; the first
// of a delta carries the delta-header mark.
inline std::vector<OwnedMeetingPacket> ScreenPackets(uint16_t hElement, const Bytes& vPayload, int iRequestId = 1,
                                                     uint16_t hFrom = 2, size_t iMaxPiece = 0) {
    std::vector<OwnedMeetingPacket> v;
    auto vElements = InteractiveElement::Cut(hElement, vPayload.data(), vPayload.size(), iMaxPiece);
    for (size_t i = 0; i < vElements.size(); ++i) {
        const std::string sExtra = i == 0 && hElement == PRESENTER_CHANGE_IMAGE_VIEWER
                                       ? Extra(SharingWire::DeltaHeaderText(iRequestId))
                                       : std::string();
        v.emplace_back(MakeReceivedPacket(21, hFrom, 1, sExtra, Str(vElements[i])));
    }
    return v;
}

inline OwnedMeetingPacket Packet(int iCommand, const std::string& sExtra = "", const Bytes& vData = {},
                                 uint16_t hFrom = 2) {
    return OwnedMeetingPacket(MakeReceivedPacket(iCommand, hFrom, 1, sExtra.empty() ? "" : Extra(sExtra), Str(vData)));
}

// Polls fDone every 10 ms until it holds or the time is up (a window's thread, an X server).
inline bool WaitFor(const std::function<bool()>& fDone, int iTimeoutMs = 5000) {
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
    while (!fDone()) {
        if (std::chrono::steady_clock::now() > tEnd)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A 32-bit picture of one colour, encoded as a PNG tile.
inline Bytes PngTile(int w, int h, uint32_t uBgra) {
    std::vector<uint8_t> v(size_t(w) * h * 4);
    for (size_t i = 0; i < v.size(); i += 4) {
        v[i] = uint8_t(uBgra);
        v[i + 1] = uint8_t(uBgra >> 8);
        v[i + 2] = uint8_t(uBgra >> 16);
        v[i + 3] = uint8_t(uBgra >> 24);
    }
    uint8_t* p = nullptr;
    int32_t n = 0;
    CxImage o;
    if (!o.CreateFromArray(v.data(), uint32_t(w), uint32_t(h), 32, uint32_t(w * 4), false) ||
        !o.Encode(p, n, CXIMAGE_FORMAT_PNG))
        return {};
    Bytes vOut(p, p + n);
    std::free(p);
    return vOut;
}

// A viewer window without a screen: it draws each frame's items into the front buffer with
// the shared painter (under its lock, as the real window does), records every message, and
// paints (marks the front painted) only when told to, or after every frame when bAutoPaint.
class TestViewerSink : public ViewerWindowSink {
public:
    struct Record {
        int iMessage;
        intptr_t wParam;
        intptr_t lParam;
        size_t iItems;
        std::vector<int> vItemLengths;
        bool bCursor;
        int iCursorX, iCursorY;
    };

    static inline std::atomic<bool> s_bAutoPaint{true};
    static inline std::atomic<bool> s_bFailCreate{false};
    static inline std::mutex s_uLock;
    static inline std::vector<Record> s_vRecords;
    static inline std::atomic<int> s_iCreated{0};
    static inline ViewerScreenBuffers* s_pBuffers = nullptr;
    // The paint lock of every sink: the kernel draws and swaps the buffers under it, so a test
    // reads s_pBuffers' pixels holding it, then s_uLock (always in that order).
    static inline std::mutex s_uPaintLock;

    static std::unique_ptr<ViewerWindowSink> Make() { return std::make_unique<TestViewerSink>(); }
    static void Install() {
        std::lock_guard<std::mutex> g(s_uLock);
        s_vRecords.clear();
        s_iCreated = 0;
        s_bAutoPaint = true;
        s_bFailCreate = false;
        ViewerWindowSink::m_pFactory = &TestViewerSink::Make;
    }
    static void Uninstall() { ViewerWindowSink::m_pFactory = nullptr; }
    static std::vector<Record> Records() {
        std::lock_guard<std::mutex> g(s_uLock);
        return s_vRecords;
    }
    static std::vector<int> Messages() {
        std::vector<int> v;
        for (const Record& r : Records())
            v.push_back(r.iMessage);
        return v;
    }

    ~TestViewerSink() override {
        std::lock_guard<std::mutex> g(s_uLock);
        if (s_pBuffers == m_pBuffers)
            s_pBuffers = nullptr;
    }
    bool Create(const Setup& uSetup) override {
        if (s_bFailCreate)
            return false;
        m_pBuffers = uSetup.pBuffers;
        std::lock_guard<std::mutex> g(s_uLock);
        s_pBuffers = m_pBuffers;
        ++s_iCreated;
        return true;
    }
    bool HasHandle() const override { return true; }
    void Post(ViewerWindowMessage u) override {
        Record r{u.iMessage, u.wParam, u.lParam, 0, {}, bool(u.oCursor), 0, 0};
        if (u.oCursor) {
            r.iCursorX = u.oCursor->m_hX;
            r.iCursorY = u.oCursor->m_hY;
        }
        if (u.oItems) {
            r.iItems = u.oItems->size();
            for (auto& o : *u.oItems)
                r.vItemLengths.push_back(o->m_sData ? o->m_lLength : -1);
            std::lock_guard<std::mutex> g(s_uPaintLock);
            if (m_pBuffers && m_pBuffers->Exists()) {
                ScreenBuffer& uFront = m_pBuffers->Buffer(m_pBuffers->Front());
                for (auto& o : *u.oItems)
                    ScreenItemPainter::Paint(*o, uFront);
                m_pBuffers->SetReady(m_pBuffers->Front());
                if (s_bAutoPaint)
                    m_pBuffers->SetFrontPainted();
            }
        }
        std::lock_guard<std::mutex> g(s_uLock);
        s_vRecords.push_back(std::move(r));
    }
    void BecomeController(bool) override {}
    void PointerPosition(int& x, int& y) const override { x = 7, y = 9; }
    std::mutex& PaintLock() override { return s_uPaintLock; }

    // The window's paint of the front buffer.
    void Paint() {
        std::lock_guard<std::mutex> g(s_uPaintLock);
        if (m_pBuffers)
            m_pBuffers->SetFrontPainted();
    }

private:
    ViewerScreenBuffers* m_pBuffers = nullptr;
};

}  // namespace viewertest
