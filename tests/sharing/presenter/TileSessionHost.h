/*
 * Stands in for the presenter behind a viewer session: it answers each request with a fixed value
 * or a made-up tile and ignores keyboard, mouse and clipboard input. Sessions can thus run without
 * a screen, as both buffer getters return null and the encoder never looks at the buffer it is
 * given.
 */
#pragma once

#include <atomic>
#include <memory>

#include "sharing/presenter/PushRequester.h"
#include "sharing/presenter/ViewerSessionHost.h"

// A presenter of a 320 x 240 screen that encodes every rectangle as a small PNG tile (never
// cached), for sessions tested without a presenter processor.
class TileSessionHost : public ViewerSessionHost {
public:
    // Position and size come from the rectangle as passed, without clipping.
    std::unique_ptr<ScreenUpdateItem> EncodeUpdatedRect(const ScreenBuffer*, int, const RECT& rc, int, bool,
                                                        bool) override {
        auto o = std::make_unique<ScreenUpdateItem>();
        o->m_iType = ScreenUpdateItem::PNG_IMAGE;
        o->m_hX = int16_t(rc.left);
        o->m_hY = int16_t(rc.top);
        o->m_hWidth = uint16_t(rc.right - rc.left);
        o->m_hHeight = uint16_t(rc.bottom - rc.top);
        // The 64 zero bytes are no decodable PNG; they give the tile data and a length to be sent
        // and counted.
        o->m_sData = new uint8_t[64]();
        o->m_lLength = 64;
        return o;
    }
    std::unique_ptr<ScreenUpdateItem> DrawMeetingInfoImage(int, int) override { return nullptr; }
    const ScreenBuffer* GetFullScreenBuffer() override { return nullptr; }
    const ScreenBuffer* GetCurrentScreenBuffer() override { return nullptr; }
    int GetColorLevel() override { return 4; }
    RECT GetFullResolution() override { return RECT{0, 0, 320, 240}; }
    RECT GetViewportRect() override { return RECT{0, 0, 320, 240}; }
    bool IsSharingOneWindowOrMonitor() override { return false; }
    const CursorState* GetCursorRecord() override { return nullptr; }
    void ViewerKeyboardEvent(uint32_t, bool) override {}
    void ViewerMouseEvent(const RECT&, int, int, uint8_t) override {}
    void SetClipboard(std::unique_ptr<ClipboardRecord>) override {}
    PushRequester& GetPushRequester() override { return m_oPushRequester; }
    // Must stay declared before m_oPushRequester, whose constructor is handed this flag: members
    // are built in the order of declaration.
    std::atomic<bool> m_bShowing{true};
    PushRequester m_oPushRequester{[](const PushRequester::Request&) {}, m_bShowing};
};
