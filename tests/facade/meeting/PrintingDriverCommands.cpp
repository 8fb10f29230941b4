// The meeting driver's remote printing: "--print-folder <dir>" runs the virtual printer
// hand-off with its bridge in that folder (its job announcements are "PRINTJOB <meeting
// id>=<bridge> ...", the line "PRINTDONE" ends the job); "--print-handler Y" prints received
// jobs through CUPS (CUPS_SERVER).

#include <cstring>
#include <memory>
#include <string>

#include "facade/printing/PCRemotePrintingBridge.h"
#include "facade/dialogs/VPrintJobHandler.h"
#include "facade/dialogs/VRemotePrinting.h"
#include "gui/GUIMessage.h"
#include "gui/PrintJob.h"
#include "client/meeting/MeetingDriverExtension.h"
#include "support/ClientIdentity.h"
#include "support/GUICommands.h"
#include "support/InboundQueue.h"

namespace {

class PrintingDriverCommands : public MeetingDriverExtension {
public:
    void AfterStart(int argc, char** argv) override {
        // The receiving side's handler, the sending side's hand-off.
        if (Argument(argc, argv, "--print-handler", "N") == "Y") {
            m_oPrintJobHandler = std::make_unique<VPrintJobHandler>();
            m_oPrintJobHandler->m_bTimeCritical = false;
            m_oPrintJobHandler->StartThread();
        }
        const std::string sPrintFolder = Argument(argc, argv, "--print-folder", "");
        if (!sPrintFolder.empty()) {
            PCRemotePrintingBridge::SetRuntimeFolder(sPrintFolder);
            if (g_uIdentity.m_sClientName[0] == '\0')
                std::strcpy(g_uIdentity.m_sClientName, "Glimmerdock");
            m_oRemotePrinting = std::make_unique<VRemotePrinting>();
            m_oRemotePrinting->Start();
        }
    }
    bool Command(const std::string& sLine) override {
        if (sLine != "PRINTDONE")
            return false;
        if (m_oRemotePrinting)
            m_oRemotePrinting->m_bPrintJobPending = false;
        return true;
    }
    bool Take(int iCommand, void* pArgument) override {
        // The front end hands a received job to the print-job handler when it runs.
        if (iCommand != GUICommand::PRINT_JOB_RECEIVED || !m_oPrintJobHandler)
            return false;
        g_oPrintJobQueue.Push(std::unique_ptr<PrintJob>(static_cast<PrintJob*>(pArgument)));
        return true;
    }
    void Posted(int iMessageId, intptr_t iValue) override {
        if (iMessageId != VRemotePrinting_PRINT_JOB_ARRIVED_PhysicalGUI || !iValue)
            return;
        std::string sLine = "PRINTJOB";
        for (const auto& [uMeeting, sBridge] : *reinterpret_cast<PrintBridgeAnswers*>(iValue))
            sLine += " " + std::to_string(uMeeting) + "=" + sBridge;
        Out(sLine);
    }
    void Stop() override {
        if (m_oRemotePrinting)
            m_oRemotePrinting->Stop();
        if (m_oPrintJobHandler)
            m_oPrintJobHandler->Stop();
    }

private:
    std::unique_ptr<VPrintJobHandler> m_oPrintJobHandler;
    std::unique_ptr<VRemotePrinting> m_oRemotePrinting;
};

PrintingDriverCommands g_uPrinting;
const bool g_bRegistered = (MeetingDriverExtension::Register(&g_uPrinting), true);

}  // namespace
