#include "facade/VPrintJobHandler.h"

#include "facade/PrintJob.h"
#include "support/InboundQueue.h"
#include "support/MyLog.h"

InboundQueue g_oPrintJobQueue;
std::atomic<bool> g_bStopPrintJobHandler {false};

VPrintJobHandler::~VPrintJobHandler() {
    Stop();
}

void VPrintJobHandler::Stop() {
    if (!IsStarted())
        return;
    g_bStopPrintJobHandler = true;
    g_oPrintJobQueue.Signal();
    Join();
}

void VPrintJobHandler::Run() {
    LOG_WRITE("VPrintJobHandler::Run", 0, "Enter");
    while (!g_bStopPrintJobHandler.load()) {
        if (!g_oPrintJobQueue.HasItems())
            g_oPrintJobQueue.Wait(Event::INFINITE_WAIT);
        auto pList = g_oPrintJobQueue.TakeAll();
        if (!pList)
            continue;
        for (void* pItem : *pList) {
            auto* pJob = static_cast<PrintJob*>(pItem);
            PCMain(pJob);
            delete pJob;
        }
    }
    LOG_WRITE("VPrintJobHandler::Run", 0, "Exit");
}

void VPrintJobHandler::PCMain(PrintJob* pJob) {
    LOG_WRITE("VPrintJobHandler::PCMain", 2, "no printer interface: job of %d pages dropped",
              static_cast<int>(pJob->m_lPages.size()));
}
