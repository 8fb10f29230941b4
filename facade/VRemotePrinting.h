#pragma once

#include <atomic>

#include "platform/Event.h"
#include "support/MyThread.h"

// The virtual printer hand-off. Built with the GUI layer; its thread is started only by the
// GUI command that starts the service (command 12) when the service does not start.
class VRemotePrinting : public MyThread {
public:
    VRemotePrinting();
    ~VRemotePrinting() override;

    // Starts the thread unless it runs already.
    bool Start();
    // Sets the stop flag, wakes the thread and joins it. Safe when not started and twice.
    void Stop();

    std::atomic<bool> m_bPrintJobPending {false};

protected:
    void Run() override;
    // Not supported on Linux: the product's virtual printer driver and its named events do
    // not exist, so the driver protocol waits (once a second, as for a printer that is not
    // installed) until the stop flag is set.
    void PCMain();

private:
    Event m_hStopEvent;
};

extern std::atomic<bool> g_bStopRemotePrinting;
