/*
 * Prints queued remote print jobs on a thread of its own. Run takes jobs from g_oPrintJobQueue and
 * hands them to PCMain one at a time, so a second job waits until the first is finished or
 * dropped. PCMain loads the printer list, lets the front end choose a printer, then decodes the
 * pages in order and writes each to one CUPS job. Stop works through the queue and
 * g_bStopPrintJobHandler, both shared with the loop.
 */
#include "facade/dialogs/VPrintJobHandler.h"

#include <string>
#include <vector>

#include "facade/printing/CupsPrintJob.h"
#include "facade/QueueWorker.h"
#include "gui/PrintJob.h"
#include "gui/VGUIInterface.h"
#include "gui/VirtualGUI.h"
#include "media/codecs/CxImage.h"
#include "support/InboundQueue.h"
#include "support/MyLog.h"
#include "support/PrinterList.h"

InboundQueue<PrintJob> g_oPrintJobQueue;
std::atomic<bool> g_bStopPrintJobHandler {false};

namespace {

// The product's own virtual printers: alone, they mean there is no real printer.
bool IsVirtualPrinter(const PrinterList::Printer& uPrinter) {
    return PrinterList::Matches(uPrinter, "Orlanmere Printer") || PrinterList::Matches(uPrinter, "Glimmerdock Printer");
}

}  // namespace

VPrintJobHandler::~VPrintJobHandler() {
    Stop();
}

void VPrintJobHandler::Stop() {
    StopQueueWorker(*this, g_oPrintJobQueue, g_bStopPrintJobHandler);
}

void VPrintJobHandler::Run() {
    LOG_WRITE("VPrintJobHandler::Run", 0, "Enter");
    // The lambda owns the job and lends PCMain a plain pointer, so the job is freed when PCMain
    // returns, by whichever path.
    RunQueueLoop(g_oPrintJobQueue, g_bStopPrintJobHandler, [this](std::unique_ptr<PrintJob> pJob) { PCMain(pJob.get()); });
    LOG_WRITE("VPrintJobHandler::Run", 0, "Exit");
}

VGUIInterface* VPrintJobHandler::FrontEnd() const {
    // Loaded once into p, so the pointer tested is also the one returned, even if SetFrontEnd
    // changes it in between.
    if (VGUIInterface* p = m_pFrontEnd.load())
        return p;
    VirtualGUI* pGUI = VirtualGUI::m_oVirtualGUISingleton;
    return pGUI ? pGUI->GetFrontEnd() : nullptr;
}

void VPrintJobHandler::ShowNoPrinterNotice() const {
    LOG_WRITE("VPrintJobHandler::PCMain", 2, "%s", NO_PRINTER_NOTICE);
    if (VGUIInterface* p = FrontEnd())
        p->ShowMessageBox("Error", NO_PRINTER_NOTICE, VGUIInterface::MESSAGE_BOX_NOTICE);
}

void VPrintJobHandler::PCMain(PrintJob* pJob) {
    if (!pJob)
        return;
    PrinterList oPrinters;
    if (!oPrinters.Load()) {
        // No print server: nothing here can print.
        LOG_WRITE("VPrintJobHandler::PCMain", 2, "job dropped: %s", oPrinters.LastError().c_str());
        ShowNoPrinterNotice();
        return;
    }
    std::vector<std::string> vNames;
    int i = 0;
    for (const PrinterList::Printer& u : oPrinters.Printers()) {
        LOG_WRITE("VPrintJobHandler::PCMain", 0, "Printer[%d]: %s", i++, u.m_sName.c_str());
        vNames.push_back(u.m_sName);
    }
    // Only the product's own virtual printer: no real one to print on. With no printer at all
    // the user is still asked (and may have one by then).
    if (oPrinters.Printers().size() == 1 && IsVirtualPrinter(oPrinters.Printers().front())) {
        ShowNoPrinterNotice();
        return;
    }
    // The default printer is the starting value. Without a front end nobody is asked and it is
    // used as it stands; an empty name drops the job below.
    std::string sPrinter = oPrinters.DefaultName();
    if (VGUIInterface* p = FrontEnd()) {
        if (!p->ChoosePrinter(vNames, sPrinter)) {
            LOG_WRITE("VPrintJobHandler::PCMain", 0, "printer choice cancelled: job dropped");
            return;
        }
    }
    if (sPrinter.empty()) {
        LOG_WRITE("VPrintJobHandler::PCMain", 2, "no printer chosen: job dropped");
        return;
    }

    CupsPrintJob oJob;
    if (!oJob.Start(sPrinter, JOB_TITLE)) {
        LOG_WRITE("VPrintJobHandler::PCMain", 2, "job dropped: %s", oJob.LastError().c_str());
        return;
    }
    // Each page leaves the list before it is decoded, so the memory held by the job shrinks as
    // printing goes on.
    while (!pJob->m_lPages.empty()) {
        std::unique_ptr<PrintPage> pPage = std::move(pJob->m_lPages.front());
        pJob->m_lPages.pop_front();
        LOG_WRITE("VPrintJobHandler::PCMain", 0, "Have received a complete job: page = %d, length = %ld",
                  pPage->m_iPageNumber, long(pPage->m_lPageLength));
        // A page that fails to decode leaves oImage invalid, and WritePage then gets null. It
        // still takes up a sheet, so the pages after it keep their places.
        CxImage oImage;
        std::string sError;
        if (!PageRasterWriter::DecodePage(pPage->m_vData.data(), size_t(pPage->m_lBytesReceived), CXIMAGE_FORMAT_PNG, oImage, sError))
            LOG_WRITE("VPrintJobHandler::PCMain", 2, "page %d prints blank: %s", pPage->m_iPageNumber, sError.c_str());
        // Frees the encoded page data before the sheet is written, so both forms are not held
        // during the write.
        pPage.reset();
        if (!oJob.WritePage(oImage.IsValid() ? &oImage : nullptr)) {
            LOG_WRITE("VPrintJobHandler::PCMain", 2, "printing stopped: %s", oJob.LastError().c_str());
            break;
        }
    }
    // Also reached after a failed WritePage: the count covers the sheets written until then, and
    // Finish still closes the job.
    const int iPages = oJob.PagesWritten();
    if (!oJob.Finish())
        LOG_WRITE("VPrintJobHandler::PCMain", 2, "job %d on %s not accepted: %s", oJob.JobId(), sPrinter.c_str(),
                  oJob.LastError().c_str());
    else
        LOG_WRITE("VPrintJobHandler::PCMain", 0, "job %d of %d sheets sent to %s", oJob.JobId(), iPages, sPrinter.c_str());
}
