/*
 * Runs the viewer's side of the request cycle on top of a WireMember: it sorts the packets the
 * member kept, feeds delta and cursor pieces to the WireScreen and asks for the next update. Pump
 * drives everything: Handle and HandleElement pick the packet apart, AfterDelta judges what the
 * screen made of a piece, and RequestUpdate sends only while m_iRequestId equals
 * m_iRequestIdReceived. The screen must have its size before a request can leave, so a set-up
 * comes first.
 */
#include "common/WireViewer.h"

#include <cstdlib>

#include "common/SharingCommands.h"
#include "sharing/wire/InteractiveElement.h"
#include "sharing/wire/SharingWire.h"
#include "support/ElementCommands.h"
#include "support/MyLog.h"

namespace {

constexpr const char* FN = "WireViewer";

// A decimal value of an extra text, or -1 when absent or not a number.
int NumberOf(const std::string& sExtra, const char* sKey) {
    // At most nine digits are taken, so the largest value, 999999999, fits an int and atoi cannot
    // overflow. A sign is no digit: "-5" gives -1, the same as a missing key.
    const std::string s = WireMember::Value(sExtra, sKey);
    if (s.empty() || s.size() > 9)
        return -1;
    for (char c : s)
        if (c < '0' || c > '9')
            return -1;
    return std::atoi(s.c_str());
}

}  // namespace

// The member is held by reference, so it must outlive the viewer. The quiet spell is measured from
// construction until something arrives.
WireViewer::WireViewer(WireMember& oMember, int iPresenterUserId, const Options& uOptions)
    : m_oMember(oMember),
      m_iPresenterUserId(iPresenterUserId),
      m_uOptions(uOptions),
      m_oScreen(uOptions.iCacheSlots),
      m_tLastUpdate(std::chrono::steady_clock::now()) {}

void WireViewer::Error(const std::string& sWhat) {
    LOG_WRITE(FN, 2, "%s", sWhat.c_str());
    m_vErrors.push_back(sWhat);
}

// The viewer's own errors come first, then the screen's, so the order is not that of arrival.
std::vector<std::string> WireViewer::Errors() const {
    std::vector<std::string> v = m_vErrors;
    v.insert(v.end(), m_oScreen.Errors().begin(), m_oScreen.Errors().end());
    return v;
}

bool WireViewer::SetUp(int iViewportWidth, int iViewportHeight) {
    if (!m_oScreen.SetUp(iViewportWidth, iViewportHeight))
        return false;
    RequestFirstFullScreen();
    return true;
}

// False means either a bad set-up or an unchanged size, so a caller that must know whether a
// screen exists asks IsSetUp instead.
bool WireViewer::SetUpFrom(const std::string& sText) {
    const int iScreenWidth = NumberOf(sText, "ScreenWidth"), iScreenHeight = NumberOf(sText, "ScreenHeight");
    const int iViewportWidth = NumberOf(sText, "ViewportWidth"), iViewportHeight = NumberOf(sText, "ViewportHeight");
    if (iScreenWidth < 0 || iScreenHeight < 0 || iViewportWidth < 0 || iViewportHeight < 0) {
        Error("a set-up without its four sizes: \"" + sText.substr(0, sText.find('\0')) + "\"");
        return false;
    }
    // The router repeats the sizes for each relay session; the same size changes nothing.
    if (m_oScreen.IsSetUp() && m_oScreen.Width() == iViewportWidth && m_oScreen.Height() == iViewportHeight)
        return false;
    return m_oScreen.SetUp(iViewportWidth, iViewportHeight);
}

void WireViewer::RequestFirstFullScreen() {
    m_bRequestedStill = true;
    // Making both numbers equal lifts the one-outstanding guard in RequestUpdate, even if the last
    // request was never answered. The next request then goes out with RequestId 1.
    m_iRequestId = m_iRequestIdReceived = 0;
    m_tLastUpdate = std::chrono::steady_clock::now();
    RequestUpdate();
}

bool WireViewer::SendElement(uint16_t hCommand, const std::vector<uint8_t>& vData, const std::string& sExtra) {
    W2Packet u;
    u.hCommand = VIEWER_SCREEN_PACKET_PRESENTER;
    u.hFrom = uint16_t(m_oMember.UserId());
    u.hTo = uint16_t(m_iPresenterUserId);
    u.sExtra = sExtra;
    // Data cut into several elements travels as one packet per element, each with the same extra
    // text. The first failed send ends the loop, so earlier elements may already have gone.
    for (const std::vector<uint8_t>& vElement : InteractiveElement::Cut(hCommand, vData.data(), vData.size())) {
        u.sData.assign(vElement.begin(), vElement.end());
        if (!m_oMember.Send(u))
            return false;
    }
    return true;
}

void WireViewer::RequestUpdate() {
    if (m_uOptions.bPushMode || !m_oScreen.IsSetUp())
        return;
    // One request outstanding at a time; a quiet spell restarts the cycle.
    if (m_iRequestIdReceived != m_iRequestId)
        return;
    ++m_iRequestId;
    // Before the first delta there is nothing to name, so both CurrentDeltaId and FrameId go out
    // as -1.
    const bool bAny = m_oScreen.Counts().iDeltas > 0;
    const std::string sText = "RequestedStill=" + std::string(m_bRequestedStill ? "1" : "0") + "\rCurrentDeltaId=" +
                              std::to_string(bAny ? int(m_oScreen.Last().hDeltaId) : -1) +
                              "\rRequestedStillByBrowserAgent=0\rRequestId=" + std::to_string(m_iRequestId) +
                              "\rFrameId=" + std::to_string(bAny ? int(m_oScreen.Last().hFrameId) : -1);
    if (m_uOptions.eMode == Mode::VIEW_ONLY) {
        W2Packet u;
        u.hCommand = VOVIEWER_UPDATE_REQUEST_ROUTER;
        u.hFrom = uint16_t(m_oMember.UserId());
        u.hTo = uint16_t(m_iPresenterUserId);
        u.sExtra = WireMember::Extra(sText);
        m_oMember.Send(u);
    } else {
        SendElement(m_bRequestedStill ? VIEWER_FULL_SCREEN_UPDATE_REQUEST_PRESENTER
                                      : VIEWER_INCREMENTAL_SCREEN_UPDATE_REQUEST_PRESENTER,
                    {0}, WireMember::Extra(sText));
    }
    ++m_iRequestsSent;
    // The still wish is used up by the request that carried it. The early returns above leave it
    // set, so a wish raised while a request is outstanding waits for the next one.
    m_bRequestedStill = false;
}

// Every outcome counts as activity and puts off the quiet restart, but an incomplete delta asks
// for nothing yet.
void WireViewer::AfterDelta(WireScreen::Outcome e) {
    m_tLastUpdate = std::chrono::steady_clock::now();
    switch (e) {
    case WireScreen::Outcome::INCOMPLETE:
        return;
    case WireScreen::Outcome::REFUSED:
        // The stream is out of step: start again from a still frame.
        RequestFirstFullScreen();
        return;
    case WireScreen::Outcome::EMPTY:
    case WireScreen::Outcome::SUB_DELTA:
    case WireScreen::Outcome::FRAME:
        // A still frame answers whatever request is outstanding.
        if (m_oScreen.Last().bStill)
            m_iRequestIdReceived = m_iRequestId;
        // With request 3 unanswered and 2 the last number received, a still frame lifts the latter
        // to 3 and request 4 leaves here. Without a still frame the guard holds it back.
        RequestUpdate();
        return;
    }
}

void WireViewer::HandleElement(const W2Packet& u) {
    InteractiveElement uElement;
    WireFault uFault;
    const auto* pData = reinterpret_cast<const uint8_t*>(u.sData.data());
    if (!uElement.Read(pData, u.sData.size(), &uFault)) {
        Error(std::string("a screen packet without a whole element: ") + (uFault ? uFault.sWhat : ""));
        return;
    }
    const uint8_t* p = uElement.m_pData;
    const size_t n = uElement.m_lDataLength;
    switch (uElement.m_hCommand) {
    case PRESENTER_SETUP_VIEWER: {
        // The result is ignored on purpose: a repeated set-up of the same size is still answered
        // and restarts the cycle, as long as the screen has a size.
        SetUpFrom(SharingWire::ElementText(p, n));
        if (!m_oScreen.IsSetUp())
            return;
        const std::vector<uint8_t> vSetup = SharingWire::TextWithNul("MachineType=" + std::to_string(m_uOptions.iMachineType));
        SendElement(VIEWER_SETUP_PRESENTER, vSetup, "");
        RequestFirstFullScreen();
        return;
    }
    case PRESENTER_CHANGE_RESOLUTION_VIEWER:
        // Only marks the wish; the next request that passes the guard goes out as a full one.
        m_bRequestedStill = true;
        return;
    case PRESENTER_CHANGE_IMAGE_VIEWER: {
        const bool bHead = WireMember::Value(u.sExtra, "DeltaHeader") == "Y";
        AfterDelta(m_oScreen.AddDeltaPiece(p, n, bHead ? RecordAssembler::Piece::HEAD : RecordAssembler::Piece::CONTINUATION));
        return;
    }
    case PRESENTER_CHANGE_CURSOR_VIEWER:
        m_tLastUpdate = std::chrono::steady_clock::now();
        m_oScreen.AddCursorPiece(p, n);
        return;
    default:
        // Clipboard and colour map: nothing a rebuilt screen shows.
        return;
    }
}

void WireViewer::Handle(const W2Packet& u) {
    const int iRequestId = NumberOf(u.sExtra, "RequestId");
    switch (u.hCommand) {
    case PRESENTER_SCREEN_PACKET_VIEWER:
        // Noted before the piece is applied, because AfterDelta may call RequestUpdate, which
        // compares this number. A packet without the key gives -1 and leaves the number alone.
        if (iRequestId >= 0)
            m_iRequestIdReceived = iRequestId;
        HandleElement(u);
        return;
    case ROUTER_RESPOND_REQUEST_VOVIEWER:
        if (iRequestId >= 0)
            m_iRequestIdReceived = iRequestId;
        if (u.sData.empty()) {
            Error("a relayed delta piece without data");
            return;
        }
        AfterDelta(m_oScreen.AddDeltaPiece(reinterpret_cast<const uint8_t*>(u.sData.data()), u.sData.size(),
                                           RecordAssembler::Piece::UNMARKED));
        return;
    case ROUTER_PRESENTER_SETTING_VOVIEWER:
        if (SetUpFrom(u.sExtra))
            RequestFirstFullScreen();
        return;
    case ROUTER_PRESENTER_SETTING_CHANGE_ALL:
        if (SetUpFrom(u.sExtra))
            m_bRequestedStill = true;
        return;
    case ROUTER_PRESENTER_CURSOR_PUSHING_ALL:
        m_tLastUpdate = std::chrono::steady_clock::now();
        m_oScreen.AddCursorPushPiece(reinterpret_cast<const uint8_t*>(u.sData.data()), u.sData.size());
        return;
    default:
        return;
    }
}

bool WireViewer::Pump(int iWaitMs) {
    // The result is returned only at the end, so packets kept before the connection closed are
    // still handled.
    const bool bOpen = m_oMember.Pump(iWaitMs);
    auto& vKept = m_oMember.Kept();
    while (!vKept.empty()) {
        const W2Packet u = std::move(vKept.front());
        vKept.pop_front();
        Handle(u);
    }
    // The restart resets m_tLastUpdate, so a silent presenter is asked once per interval rather
    // than on every Pump.
    if (m_uOptions.iQuietRestartMs > 0 && m_oScreen.IsSetUp() && !m_uOptions.bPushMode &&
        std::chrono::steady_clock::now() - m_tLastUpdate > std::chrono::milliseconds(m_uOptions.iQuietRestartMs))
        RequestFirstFullScreen();
    return bOpen;
}

// The condition is tested before the time, so a wait of 0 ms still checks once. Pump gets slices
// of at most 100 ms: 250 ms left allows 100, and the last slice is cut to what remains.
bool WireViewer::WaitFor(const std::function<bool()>& fCondition, int iWaitMs) {
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(iWaitMs);
    for (;;) {
        if (fCondition())
            return true;
        const auto iLeft = std::chrono::duration_cast<std::chrono::milliseconds>(tEnd - std::chrono::steady_clock::now()).count();
        if (iLeft <= 0)
            return false;
        if (!Pump(int(std::min<int64_t>(iLeft, 100))))
            return fCondition();
    }
}

bool WireViewer::WaitForFrames(int iCount, int iWaitMs) {
    // Counted from now: with 3 frames already complete and iCount 2, the wait ends at 5.
    const int iTarget = m_oScreen.Counts().iFrames + iCount;
    return WaitFor([&] { return m_oScreen.Counts().iFrames >= iTarget; }, iWaitMs);
}
