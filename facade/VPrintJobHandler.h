#pragma once

#include <atomic>

#include "support/MyThread.h"

class InboundQueue;
struct PrintJob;

// Prints the remote print jobs that a front end pushes onto g_oPrintJobQueue, one at a time.
class VPrintJobHandler : public MyThread {
public:
    VPrintJobHandler() = default;
    ~VPrintJobHandler() override;

    // Sets the stop flag, wakes the thread and joins it. Safe when not started and twice.
    void Stop();
    // Prints one job. Not supported on Linux yet: printing a job needs a print system
    // interface; the job is logged and dropped.
    void PCMain(PrintJob* pJob);

protected:
    void Run() override;
};

// Completed jobs for the handler (PrintJob pointers; the handler deletes each).
extern InboundQueue g_oPrintJobQueue;
extern std::atomic<bool> g_bStopPrintJobHandler;
