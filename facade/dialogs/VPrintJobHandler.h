#pragma once

#include <atomic>

#include "support/InboundQueueFwd.h"
#include "support/MyThread.h"

class VGUIInterface;
struct PrintJob;

// Prints the remote print jobs that a front end pushes onto g_oPrintJobQueue, one at a time,
// through the print server (CUPS): the front end chooses the printer, each page image becomes
// one sheet of a job "Glimmerdock Remote Printing".
class VPrintJobHandler : public MyThread {
public:
    static constexpr const char* JOB_TITLE = "Glimmerdock Remote Printing";
    static constexpr const char* NO_PRINTER_NOTICE = "No printer installed, can't perform remote printing.";

    VPrintJobHandler() = default;
    ~VPrintJobHandler() override;

    // Sets the stop flag, wakes the thread and joins it. Safe when not started and twice.
    void Stop();
    // Prints one job; the job stays the caller's. A job that cannot be printed is dropped
    // with a log record saying why.
    void PCMain(PrintJob* pJob);
    // The front end asked for the printer and shown the notices; null: the one registered
    // with the GUI layer.
    void SetFrontEnd(VGUIInterface* pFrontEnd) { m_pFrontEnd = pFrontEnd; }

protected:
    void Run() override;

private:
    VGUIInterface* FrontEnd() const;
    void ShowNoPrinterNotice() const;

    std::atomic<VGUIInterface*> m_pFrontEnd {nullptr};
};

// Completed jobs for the handler; jobs still queued when the process ends are freed.
extern InboundQueue<PrintJob> g_oPrintJobQueue;
extern std::atomic<bool> g_bStopPrintJobHandler;
