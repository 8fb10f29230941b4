#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "client/OwnedMeetingPacket.h"
#include "gui/CallRecord.h"

// What the controller needs of the two screen-sharing threads (the presenter and the viewer
// processor). They live above the client layer, so the controller reaches them through this
// base and a factory that the sharing layer installs; without a factory the controller runs
// without processors and discards sharing packets.
//
// The entry points below the common ones belong to one side each; the other side ignores them
// (the base's bodies do nothing), so the dispatcher calls them on whichever object it holds.
class SharingProcessor {
public:
    enum Kind { PRESENTER = 0, VIEWER = 1 };

    virtual ~SharingProcessor() = default;

    // Starts the thread and waits until it runs; false when it could not be started.
    virtual bool Start() = 0;
    // Ends the thread and joins it. Safe to call twice.
    virtual void Stop() = 0;
    // The running flag: true while the processor operates (presents or views).
    virtual bool IsOperating() const = 0;
    virtual void StartToOperate(bool bRun, int iPresenterUserId) = 0;
    virtual void ShowViewer(bool bShow) = 0;
    // The processor owns the packet from here on. iUserId is the packet's real sender (the
    // presenter takes remote input only from the viewer that holds control).
    virtual void PushMeetingPacket(OwnedMeetingPacket oPacket, int iUserId) = 0;
    // A recording started: the processor records from now on.
    virtual void NotifyRecorderStart() {}

    // ---- Presenter side -----------------------------------------------------------------
    virtual void AddViewer(int /*iUserId*/, int /*iClientType*/, int /*iViewerType*/, bool /*bInGoodConnection*/) {}
    virtual void RemoveViewer(int /*iUserId*/) {}
    // True while the presenter keeps a screen session for the viewer iUserId (added when its
    // connection was taken, until the viewer is removed or presenting stops). Any thread may
    // ask; the answer counts a viewer from the moment AddViewer returns.
    virtual bool ServesViewer(int /*iUserId*/) const { return false; }
    virtual void SetSharedWindow(intptr_t /*hWindow*/) {}
    virtual void SetSharedMonitor(int /*iMonitor*/) {}
    virtual void SetDisplayMeetingPanel(bool /*bDisplay*/) {}
    // Takes ClientBase::m_iScreenUpdateInterval as the full-screen update interval.
    virtual void SetFullScreenUpdateInterval() {}
    // The controller's keep-alive tick (every heart-beat item while presenting): viewers that
    // have waited long for an update get one that keeps their connection alive.
    virtual void KeepViewersAlive() {}

    // ---- Viewer side --------------------------------------------------------------------
    // The controller's heart-beat tick (every heart-beat item while viewing a ready
    // presenter): the update watchdog asks anew when the presenter has been silent too long.
    virtual void HeartBeat() {}
    // The presenter this viewer shows (-1: none).
    virtual int GetPresenterUserId() const { return -1; }
    // 1: the shared content shows; 0: minimised or paused.
    virtual void ChangeSharingState(int /*iState*/) {}
    virtual void OwnerSetNewPosition(intptr_t /*hOwnerWindow*/) {}
    virtual void OwnerSetNewScale(int /*iScaleCode*/) {}
    virtual void PostAnnotationStopped() {}
    virtual void SetPresenterWindowSize(uint16_t /*hWidth*/, int /*iHeight*/) {}
    virtual void SetViewerControlAbility(bool /*bEnable*/) {}
    virtual void SwitchToSlowConnection(bool /*bSlow*/) {}
    // Remote support: the viewer learns the presenter's machine and redraws its caption
    // buttons when its role changes; the presenter gives its desktop background back.
    // Processors without these matters keep the defaults.
    virtual void SetPresenterInfo(const CallRecord& /*uRecord*/) {}
    virtual void RefreshCaptionButtons() {}
    virtual void RestoreDesktopBackground() {}

    // Makes a processor of the kind; the viewer is made with -1 (no presenter yet).
    using Factory = std::unique_ptr<SharingProcessor> (*)(Kind eKind);
    static inline std::atomic<Factory> m_pFactory{nullptr};

    // The media client and the streaming client belong to the facade; until it installs
    // these, recording and streaming commands change only the client-wide flags.
    // Tells the media client that presenting stopped (when one exists).
    static inline std::atomic<void (*)()> m_pPresenterStopped{nullptr};
};
