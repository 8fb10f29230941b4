#pragma once

#include <mutex>

#include "sharing/ApplicationSharingBridgeListener.h"
#include "support/Participant.h"

class CApplicationSharingBridgeThread;

// The GUI layer's entry point for choosing what the presenter shares. Built with the GUI
// layer; its construction starts the application-sharing bridge thread. Choosing monitors and
// applications comes with screen sharing.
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

private:
    CApplicationSharingBridgeThread* m_pBridgeThread = nullptr;
    // Guards m_pBridgeThread and m_bReady. PostMyParticipant and GetBridgeParticipant hold it
    // while they take the bridge's m_uParticipantLock: this one first.
    std::mutex m_uLock;
    bool m_bReady = false;
};
