#pragma once

#include "platform/CriticalSection.h"

class CApplicationSharingBridgeThread;

// The GUI layer's entry point for choosing what the presenter shares. Built with the GUI
// layer; its construction starts the application-sharing bridge thread. Choosing monitors and
// applications comes with screen sharing.
class PCApplicationSharingMonitor {
public:
    PCApplicationSharingMonitor();
    ~PCApplicationSharingMonitor();
    PCApplicationSharingMonitor(const PCApplicationSharingMonitor&) = delete;
    PCApplicationSharingMonitor& operator=(const PCApplicationSharingMonitor&) = delete;

    // Stops and joins the bridge thread. Safe twice.
    void Stop();
    void OnBridgeReady();
    void OnBridgeExit();
    bool IsBridgeReady();

private:
    CApplicationSharingBridgeThread* m_pBridgeThread = nullptr;
    CriticalSection m_uLock;
    bool m_bReady = false;
};
