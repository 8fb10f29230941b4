#pragma once

#include <atomic>
#include <memory>

#include "client/OwnedMeetingPacket.h"
#include "gui/CallRecord.h"

// What the controller needs of the two screen-sharing threads (the presenter and the viewer
// processor). They live above the client layer, so the controller reaches them through this
// base and a factory that the sharing layer installs; without a factory the controller runs
// without processors and discards sharing packets.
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
    // The processor owns the packet from here on.
    virtual void PushMeetingPacket(OwnedMeetingPacket oPacket, int iUserId) = 0;
    // Remote support: the viewer learns the presenter's machine and redraws its caption
    // buttons when its role changes; the presenter gives its desktop background back.
    // Processors without these matters keep the defaults.
    virtual void SetPresenterInfo(const CallRecord& uRecord) {}
    virtual void RefreshCaptionButtons() {}
    virtual void RestoreDesktopBackground() {}

    // Makes a processor of the kind; the viewer is made with -1 (no presenter yet).
    using Factory = std::unique_ptr<SharingProcessor> (*)(Kind eKind);
    static inline std::atomic<Factory> m_pFactory{nullptr};
};
