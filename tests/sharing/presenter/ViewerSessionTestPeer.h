#pragma once

#include <cstdint>

#include "sharing/presenter/ViewerSession.h"

// The session's own state where no verb of the presenter's reaches it: a frame id just before
// its wrap, a still mark of an earlier request, a packet sequence to read the next one against.
class ViewerSessionTestPeer {
public:
    explicit ViewerSessionTestPeer(ViewerSession& s) : m_s(s) {}
    ViewerImageCache& m_oImageCache() { return m_s.m_oImageCache; }
    bool& m_bForceFullUpdate() { return m_s.m_bForceFullUpdate; }
    int16_t& m_hFrameId() { return m_s.m_hFrameId; }
    int& m_iCurrentDeltaId() { return m_s.m_iCurrentDeltaId; }
    bool& m_bSupportBrowser() { return m_s.m_bSupportBrowser; }
    int& m_iPacketSequence() { return m_s.m_iPacketSequence; }
    int& m_tLastKeepAlive() { return m_s.m_tLastKeepAlive; }
    bool& m_bRequestedStill() { return m_s.m_bRequestedStill; }
    bool& m_bRequestedStillByBrowserAgent() { return m_s.m_bRequestedStillByBrowserAgent; }
    bool& m_bCursorMoved() { return m_s.m_bCursorMoved; }
    bool& m_bCursorShapeChanged() { return m_s.m_bCursorShapeChanged; }
    bool& m_bRemoteControl() { return m_s.m_bRemoteControl; }
    bool& m_bUseScreenVideo() { return m_s.m_bUseScreenVideo; }
    bool m_bNeedRefreshCache() const { return m_s.m_oImageCache.RefreshPending(); }

private:
    ViewerSession& m_s;
};
