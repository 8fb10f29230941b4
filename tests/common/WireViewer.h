#pragma once

// A viewer of a presenter's shared screen that speaks the wire itself, for end-to-end tests:
// a member of the fake router's meeting room (a WireMember that entered the meeting) that
// asks the presenter for updates and rebuilds its screen (WireScreen), so a test can compare
// what a viewer would show with the presenter's desktop.
//
// Interactive: the presenter's set-up (element 2207 in 21) sizes the screen; the viewer
// answers with its own set-up (2005) and a full request (2004), and after each delta that
// completes asks again (2003, or 2004 when a still is wanted), every request inside 49 with
// the request keys. View-only: the router's set-up (107, or 113) sizes the screen; requests go
// as 108 to the presenter's id and the deltas come back from the router as 111. In push mode
// the viewer asks for nothing and takes what is pushed. As the viewer does, a new request
// leaves only when the last one was answered ("RequestId" of the answer, or a still frame),
// and after a quiet spell a first full request starts the cycle again.
//
// The room's payload cipher must be off: the viewer reads the data as it comes. Owned by one
// thread: everything happens inside Pump and WaitFor.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/WireMember.h"
#include "common/WireScreen.h"

class WireViewer {
public:
    enum class Mode { INTERACTIVE, VIEW_ONLY };
    struct Options {
        Mode eMode = Mode::INTERACTIVE;
        // Push mode: no requests; frames come as the presenter pushes them.
        bool bPushMode = false;
        // Slots of the image cache (the meeting server's value on both sides).
        int iCacheSlots = 1024;
        int iMachineType = 0;
        // A first full request goes again when nothing arrived for this long (0: never).
        int iQuietRestartMs = 5000;
    };

    WireViewer(WireMember& oMember, int iPresenterUserId, const Options& uOptions);

    // Sizes the screen without a set-up message (a view-only viewer whose router sends none)
    // and starts the request cycle.
    bool SetUp(int iViewportWidth, int iViewportHeight);
    // Starts the request cycle again with a still request.
    void RequestFirstFullScreen();

    // Handles what arrived within iWaitMs; false when the connection ended.
    bool Pump(int iWaitMs);
    // Pumps until fCondition holds (checked after every batch) or iWaitMs passed.
    bool WaitFor(const std::function<bool()>& fCondition, int iWaitMs);
    // Waits for iCount more complete frames.
    bool WaitForFrames(int iCount, int iWaitMs);

    const WireScreen& Screen() const { return m_oScreen; }
    // Faults of what the presenter sent (the screen's refusals, malformed set-ups).
    std::vector<std::string> Errors() const;
    int Requests() const { return m_iRequestsSent; }
    int RequestId() const { return m_iRequestId; }

private:
    void Handle(const W2Packet& u);
    void HandleElement(const W2Packet& u);
    // Sizes the screen from a set-up text; true when it took a new size.
    bool SetUpFrom(const std::string& sText);
    void AfterDelta(WireScreen::Outcome e);
    void RequestUpdate();
    bool SendElement(uint16_t hCommand, const std::vector<uint8_t>& vData, const std::string& sExtra);
    void Error(const std::string& sWhat);

    WireMember& m_oMember;
    const int m_iPresenterUserId;
    const Options m_uOptions;
    WireScreen m_oScreen;
    std::vector<std::string> m_vErrors;
    int m_iRequestId = 0;
    int m_iRequestIdReceived = 0;
    bool m_bRequestedStill = false;
    int m_iRequestsSent = 0;
    std::chrono::steady_clock::time_point m_tLastUpdate;
};
