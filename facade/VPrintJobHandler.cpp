/*
 * Takes print jobs from a global queue on its own thread, logs the page count of each and deletes
 * it. Stop ends the loop through the stop flag and the queue, and the destructor calls it too.
 */
#include "facade/VPrintJobHandler.h"

#include "gui/PrintJob.h"
#include "facade/QueueWorker.h"
#include "support/InboundQueue.h"
#include "support/MyLog.h"

InboundQueue g_oPrintJobQueue;
// Declared after the queue and therefore destroyed before it, so the queue still exists when the
// drain runs.
static QueueDrainAtExit<PrintJob> g_uPrintJobQueueDrain(g_oPrintJobQueue);
std::atomic<bool> g_bStopPrintJobHandler {false};

VPrintJobHandler::~VPrintJobHandler() {
    Stop();
}

void VPrintJobHandler::Stop() {
    StopQueueWorker(*this, g_oPrintJobQueue, g_bStopPrintJobHandler);
}

void VPrintJobHandler::Run() {
    LOG_WRITE("VPrintJobHandler::Run", 0, "Enter");
    RunQueueLoop(g_oPrintJobQueue, g_bStopPrintJobHandler, [this](void* pItem) {
        auto* pJob = static_cast<PrintJob*>(pItem);
        PCMain(pJob);
        delete pJob;
    });
    LOG_WRITE("VPrintJobHandler::Run", 0, "Exit");
}

void VPrintJobHandler::PCMain(PrintJob* pJob) {
    LOG_WRITE("VPrintJobHandler::PCMain", 2, "no printer interface: job of %d pages dropped",
              static_cast<int>(pJob->m_lPages.size()));
}
