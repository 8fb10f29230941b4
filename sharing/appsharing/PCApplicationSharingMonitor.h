#pragma once

#include <memory>
#include <mutex>

#include "sharing/SharingTarget.h"
#include "sharing/annotation/AnnotationSwitch.h"
#include "sharing/appsharing/ApplicationSharingBridgeListener.h"
#include "support/Participant.h"

class CApplicationSharingBridgeThread;

// The GUI layer's entry point for choosing what the presenter shares: a monitor, one
// application, or the desktop. Built with the GUI layer; its construction starts the
// application-sharing bridge, which runs the application-sharing engine on its own thread.
// Called from the GUI layer's threads and the front end.
class PCApplicationSharingMonitor final : public ApplicationSharingBridgeListener {
public:
    PCApplicationSharingMonitor();
    ~PCApplicationSharingMonitor();
    PCApplicationSharingMonitor(const PCApplicationSharingMonitor&) = delete;
    PCApplicationSharingMonitor& operator=(const PCApplicationSharingMonitor&) = delete;

    // Stops and joins the bridge thread. Safe twice.
    void Stop();
    void OnBridgeReady() override;
    void OnBridgeExit() override;
    bool IsBridgeReady();
    // Hands a heap copy of this user's record to the bridge (message 5025) when the bridge is
    // ready; false when there is none.
    bool PostMyParticipant(Participant uMe);
    // The record the bridge holds (the latest posted), for the sharing engine.
    bool GetBridgeParticipant(Participant& uOut);

    // The annotation to stop before what is shared changes; none until given.
    void SetAnnotation(std::unique_ptr<AnnotationSwitch> pAnnotation);
    // Shares uTarget; bNotify: tell the application-sharing engine and the front end as well.
    // Always true.
    bool ChangeSharingApplication(const SharingTarget& uTarget, bool bNotify);
    // Shares monitor iMonitor (1-based, in the meeting's monitor list), or no monitor for 0.
    // False, nothing changed, for a number beyond the list.
    bool SelectMonitor(int iMonitor);

    // The bridge, for tests that drive it; null once stopped.
    CApplicationSharingBridgeThread* BridgeForTesting();

private:
    void StopAnnotation();

    CApplicationSharingBridgeThread* m_pBridgeThread = nullptr;
    // Guards m_pBridgeThread, m_bReady and m_pAnnotation. PostMyParticipant and
    // GetBridgeParticipant hold it while they take the bridge's m_uParticipantLock, and the
    // selections while they hand a message to the bridge: this one first.
    std::mutex m_uLock;
    bool m_bReady = false;
    std::unique_ptr<AnnotationSwitch> m_pAnnotation;
};
