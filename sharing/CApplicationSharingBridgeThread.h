#pragma once

#include "platform/Event.h"
#include "support/MyThread.h"

class PCApplicationSharingMonitor;

// The application-sharing bridge's thread. The bridge window and the sharing engine it runs
// come with screen sharing; until then the thread reports itself ready and waits to be
// stopped.
class CApplicationSharingBridgeThread : public MyThread {
public:
    explicit CApplicationSharingBridgeThread(PCApplicationSharingMonitor* pMonitor);
    ~CApplicationSharingBridgeThread() override;

    // Ends the thread and joins it. Safe when not started and twice.
    void Stop();

protected:
    void Run() override;

private:
    PCApplicationSharingMonitor* m_pMonitor;
    Event m_hQuitEvent;
};
