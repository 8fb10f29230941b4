// One live meeting client in a process of its own, for the two-client meeting tests: the
// library runs as in the product (Client::Initialize with a join reply, Client::Run), and a
// front end writes every GUI call it receives to stdout, one line each. Lines read from stdin
// are GUI command texts for the client; "CHAT <target> <text>" sends a chat message
// scrambled with the meeting's chat key, "QUIT" ends the client.
// Remote printing: "--print-folder <dir>" runs the virtual printer hand-off with its bridge in
// that folder (its job announcements are "PRINTJOB <meeting id>=<bridge> ...", "PRINTDONE"
// ends the job); "--print-handler Y" prints received jobs through CUPS (CUPS_SERVER).
//
// Output lines: "EXEC <command> <text or value>", "POST <id> <value>",
// "CHAT <from> <target> <header>|<message>", "LIST <count> <id>:<type>:<name> ...",
// "EXIT <text>", "REJECTED", "READY", "BYE".

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "SocketManager/SocketSettings.h"
#include "client/Client.h"
#include "client/ClientState.h"
#include "client/ClientTiming.h"
#include "client/HandlerSupport.h"
#include "facade/PCRemotePrintingBridge.h"
#include "facade/VPrintJobHandler.h"
#include "facade/VRemotePrinting.h"
#include "gui/PrintJob.h"
#include "gui/GUI.h"
#include "gui/GUIMessage.h"
#include "sharing/PresenterProcessor.h"
#include "support/ClientBase.h"
#include "support/ClientIdentity.h"
#include "support/GUICommands.h"
#include "support/HostLookup.h"
#include "support/InboundQueue.h"
#include "support/MyConfigure.h"
#include "support/MyLog.h"
#include "support/Participant.h"
#include "support/ProtectedGlobal.h"
#include "support/Scrambler.h"
#include "support/Translator.h"

namespace {

std::mutex g_uOutLock;

void Out(const std::string& sLine) {
    std::lock_guard<std::mutex> g(g_uOutLock);
    std::fwrite(sLine.data(), 1, sLine.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string OneLine(std::string s) {
    for (char& c : s)
        if (c == '\n' || c == '\r')
            c = ' ';
    return s;
}

class FrontEnd : public GUI {
public:
    bool Execute(int iCommand, void* pArgument) override {
        std::string sLine = "EXEC " + std::to_string(iCommand) + " ";
        switch (iCommand) {
        case GUICommand::SHOW_ALERT:
        case GUICommand::SET_AUDIO_MODE:
        case GUICommand::UPDATE_AUDIO_STATUS:
            sLine += pArgument ? OneLine(static_cast<const char*>(pArgument)) : "";
            break;
        case GUICommand::DISPLAY_ATTENDEE_LIST_CHANGED:
        case GUICommand::ATTENDEE_CAN_RECORD_CHANGED:
        case GUICommand::REMOVE_ATTENDEE_CLIENT_CHANGED:
            // Flags come by address from the handlers.
            sLine += pArgument ? std::to_string(int(*static_cast<bool*>(pArgument))) : "";
            break;
        case GUICommand::PRINT_JOB_RECEIVED:
            // The front end hands a received job to the print-job handler when it runs.
            sLine += std::to_string(pArgument ? int(static_cast<PrintJob*>(pArgument)->m_lPages.size()) : 0);
            if (pArgument && m_bPrintJobs)
                g_oPrintJobQueue.Push(pArgument);
            else
                delete static_cast<PrintJob*>(pArgument);
            break;
        case GUICommand::NOTICE_57:
            sLine += pArgument ? OneLine(static_cast<const char*>(pArgument)) : "";
            delete[] static_cast<char*>(pArgument);
            break;
        default:
            sLine += std::to_string(reinterpret_cast<intptr_t>(pArgument));
            break;
        }
        Out(sLine);
        return true;
    }
    void PostGUIMessage(int iMessageId, intptr_t iValue, char* pData) override {
        if (iMessageId == VRemotePrinting_PRINT_JOB_ARRIVED_PhysicalGUI && iValue) {
            std::string sLine = "PRINTJOB";
            for (const auto& [uMeeting, sBridge] : *reinterpret_cast<PrintBridgeAnswers*>(iValue))
                sLine += " " + std::to_string(uMeeting) + "=" + sBridge;
            Out(sLine);
        }
        Out("POST " + std::to_string(iMessageId) + " " + std::to_string(iValue));
        // What a message carries is the front end's once posted.
        ReleaseGUIMessagePayload(iMessageId, iValue, pData);
    }
    bool DisplayChatMessage(char* sSender, int iUserId, int iValue, char* sMessage, int) override {
        Out("CHAT " + std::to_string(iUserId) + " " + std::to_string(iValue) + " " + OneLine(sSender ? sSender : "") + "|" +
            OneLine(sMessage ? sMessage : ""));
        delete[] sSender;
        delete[] sMessage;
        return true;
    }
    void Exit(const char* sMessage, bool) override {
        // The product's front end starts closing here: the client is exiting from now on.
        ClientState::m_bClientExiting = true;
        Out("EXIT " + OneLine(sMessage ? sMessage : ""));
    }
    void AttendeeRejected(bool) override { Out("REJECTED"); }
    bool m_bPrintJobs = false;
    bool UpdateParticipantList() override {
        ProtectedGlobal* o = ProtectedGlobal::GetInstance();
        if (!o)
            return true;
        std::vector<Participant> v;
        o->GetParticipantList(nullptr, nullptr, v);
        std::map<int, std::string> m;
        for (const Participant& p : v)
            m[p.m_iUserId] = std::to_string(p.m_iUserId) + ":" + std::to_string(p.m_iUserType) + ":" + p.m_sUserName;
        std::string s = "LIST " + std::to_string(v.size());
        for (const auto& e : m)
            s += " " + e.second;
        Out(s);
        return true;
    }
};

std::string Argument(int argc, char** argv, const char* sName, const char* sDefault) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], sName) == 0)
            return argv[i + 1];
    return sDefault;
}

std::string ChatText(const std::string& sTarget, const std::string& sMessage) {
    const std::string sKey = HandlerSupport::ChatKey();
    std::vector<char> v(4 * ((sMessage.size() + 2) / 3) + 1, '\0');
    std::memcpy(v.data(), sMessage.data(), sMessage.size());
    Scrambler::EncryptString(v.data(), sKey.c_str(), false);
    return "<__Message__><__Chat__><__ChatToUser__>" + sTarget + "</__ChatToUser__><__ChatMessage__>" +
           std::string(v.data()) + "</__ChatMessage__></__Chat__></__Message__>";
}

void PushGUIText(const std::string& s) {
    char* p = new char[s.size() + 1];
    std::memcpy(p, s.c_str(), s.size() + 1);
    if (g_oInboundGUIMessageQueue)
        g_oInboundGUIMessageQueue->Push(p);
    else
        delete[] p;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    const std::string sRole = Argument(argc, argv, "--role", "ATTENDEE");
    const std::string sName = Argument(argc, argv, "--name", "Ada");
    const std::string sPort = Argument(argc, argv, "--port", "8889");
    const std::string sMeetingId = Argument(argc, argv, "--meeting", "4711");
    const std::string sPassword = Argument(argc, argv, "--password", "");
    const bool bCipher = Argument(argc, argv, "--cipher", "N") == "Y";
    const std::string sFolder = Argument(argc, argv, "--folder", "");
    // The host's conference-call codes (sent to attendees, never logged).
    const std::string sAccessCode = Argument(argc, argv, "--access-code", "");
    // The HTTP tunnel only: the tunnel peer's port (the logical 443) and the root it trusts.
    const std::string sTunnelPort = Argument(argc, argv, "--tunnel-port", "");
    const std::string sCAFile = Argument(argc, argv, "--ca", "");
    if (sFolder.empty()) {
        std::fprintf(stderr, "--folder is required\n");
        return 2;
    }
    std::filesystem::create_directories(sFolder);

    // The configuration: the router's port comes from it, as in the product.
    MyConfigure::Initialize();
    MyConfigure* oConfig = MyConfigure::GetInstance();
    oConfig->SetFolder(sFolder);
    oConfig->SetFileName("Cache.xml");
    ClientIdentity uIdentity;
    oConfig->DoInitialize(uIdentity);
    {
        // The default file has no port key: it is added in front of the closing tag.
        const std::string sPath = sFolder + "/Cache.xml";
        std::ifstream in(sPath, std::ios::binary);
        std::string sText((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        const size_t iClose = sText.rfind("</__CACHE__>");
        if (iClose != std::string::npos)
            sText.insert(iClose, "<__ROUTER_PORT__>" + sPort + "</__ROUTER_PORT__>\n");
        std::ofstream(sPath, std::ios::binary | std::ios::trunc) << sText;
    }
    if (!sTunnelPort.empty()) {
        // Keys the default file may hold already are written in place, the others added.
        for (const auto& [sKey, sValue] : {std::pair<std::string, std::string>{"USE_SSL_ONLY", "Y"}, {"TLS_CA_FILE", sCAFile}}) {
            const std::string sOpen = "<__" + sKey + "__>", sClose = "</__" + sKey + "__>";
            if (oConfig->WriteConfigure(sOpen.c_str(), sClose.c_str(), sValue.c_str()))
                continue;
            const std::string sPath = sFolder + "/Cache.xml";
            std::ifstream in(sPath, std::ios::binary);
            std::string sText((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            in.close();
            const size_t iClose = sText.rfind("</__CACHE__>");
            if (iClose != std::string::npos)
                sText.insert(iClose, sOpen + sValue + sClose + "\n");
            std::ofstream(sPath, std::ios::binary | std::ios::trunc) << sText;
        }
    }
    SocketSettings::Set(SocketSettings::ReadFromConfiguration());
    if (!sTunnelPort.empty())
        HostLookup::SetPortMapForTesting(443, std::atoi(sTunnelPort.c_str()));

    // The log at its most talkative: level 5 with every trace bit.
    MyLog::Initialize("Driver");
    MyLog* oLog = MyLog::GetInstance();
    oLog->SetLogFolder(sFolder);
    oLog->SetLogFileName(sName + ".txt");
    oLog->InitializeLogFiles();
    g_oMyLog = oLog;
    g_iLogLevel = 5;
    ClientBase::m_iTraceLevel = -1;

    ProtectedGlobal::Initialize();
    Translator uTranslator;
    for (const char* sKey : {"Client.ClientController::ProcessInboundMeetingPacket.MeetingEnd",
                             "Client.ClientController::ProcessInboundMeetingPacket.MeetingCloseByHostOffline",
                             "web.*.attendee"})
        uTranslator.m_oEnglishDictionary[sKey].m_sText = std::string("<") + sKey + ">";
    uTranslator.m_oEnglishDictionary["Client.ClientController::ProcessInboundMeetingPacket.To"].m_sText = "%s to %s";
    uTranslator.m_oEnglishDictionary["Client.ClientController::ProcessInboundMeetingPacket.ToAll"].m_sText = "%s to all";
    uTranslator.m_oEnglishDictionary["VORIZ.PHostControlDialog::OnClickedChatUserlist.Staff"].m_sText = "staff";
    g_oTranslator = &uTranslator;

    // Heartbeats every 200 ms, quick reconnection.
    ClientTiming& uTiming = ClientTiming::Get();
    uTiming.m_iTickMs = 20;
    uTiming.m_iTicksPerHeartbeat = 10;
    uTiming.m_iPollMs = 10;
    uTiming.m_iSettleMs = 500;
    uTiming.m_iTunnelSettleMs = 10;
    uTiming.m_uSocketTiming.m_iSelectTimeoutMs = 50;
    uTiming.m_uSocketTiming.m_iConnectTimeoutMs = 1000;
    uTiming.m_uSocketTiming.m_iReconnectStepMs = 20;
    ClientState::m_bSuppressAudioModeSelection = true;

    // The presenter and viewer processors, as the program installs them with its GUI services.
    PresenterProcessor::InstallFactory();
    FrontEnd uFrontEnd;
    GUI::m_oGUI = &uFrontEnd;
    auto* oClient = new Client();
    g_oClient = oClient;
    const std::string sReply = "<__Authenticated__>true</__Authenticated__><__RouterServerIP__>127$0$0$1</__RouterServerIP__>"
                               "<__MeetingId__>" + sMeetingId + "</__MeetingId__><__Name__>" + sName + "</__Name__><__Role__>" +
                               sRole + "</__Role__><__MeetingPassword__>" + sPassword +
                               "</__MeetingPassword__><__EnhancedEncrypt__>" + (bCipher ? "Y" : "N") +
                               "</__EnhancedEncrypt__><__DeployMode__>HOST</__DeployMode__>"
                               "<__AccountServerIP__>localhost</__AccountServerIP__>";
    oClient->Initialize(sReply.c_str());
    ClientBase::m_iClientType = 0;
    ClientBase::m_iAudioMode = 3;
    ClientBase::m_bEnableCameraDevice = false;
    if (!sAccessCode.empty()) {
        ClientBase::m_sAccessCode.Set(sAccessCode);
        ClientBase::m_sAttendeeAccessCode.Set(sAccessCode + "-att");
    }
    oClient->StartThread();

    // Remote printing: the receiving side's handler, the sending side's hand-off.
    std::unique_ptr<VPrintJobHandler> oPrintJobHandler;
    if (Argument(argc, argv, "--print-handler", "N") == "Y") {
        oPrintJobHandler = std::make_unique<VPrintJobHandler>();
        oPrintJobHandler->m_bTimeCritical = false;
        oPrintJobHandler->StartThread();
        uFrontEnd.m_bPrintJobs = true;
    }
    std::unique_ptr<VRemotePrinting> oRemotePrinting;
    const std::string sPrintFolder = Argument(argc, argv, "--print-folder", "");
    if (!sPrintFolder.empty()) {
        PCRemotePrintingBridge::SetRuntimeFolder(sPrintFolder);
        if (g_uIdentity.m_sClientName[0] == '\0')
            std::strcpy(g_uIdentity.m_sClientName, "Glimmerdock");
        oRemotePrinting = std::make_unique<VRemotePrinting>();
        oRemotePrinting->Start();
    }
    Out("READY");

    std::string sLine;
    while (std::getline(std::cin, sLine)) {
        if (sLine == "QUIT")
            break;
        if (sLine == "PRINTDONE") {
            if (oRemotePrinting)
                oRemotePrinting->m_bPrintJobPending = false;
            continue;
        }
        if (sLine.rfind("CHAT ", 0) == 0) {
            std::istringstream in(sLine.substr(5));
            std::string sTarget, sMessage;
            in >> sTarget;
            std::getline(in, sMessage);
            if (!sMessage.empty() && sMessage[0] == ' ')
                sMessage.erase(0, 1);
            PushGUIText(ChatText(sTarget, sMessage));
            continue;
        }
        PushGUIText(sLine);
    }
    ClientState::m_bClientExiting = true;
    if (oRemotePrinting)
        oRemotePrinting->Stop();
    if (oPrintJobHandler)
        oPrintJobHandler->Stop();
    oClient->Stop();
    delete oClient;
    g_oClient = nullptr;
    GUI::m_oGUI = nullptr;
    g_oTranslator = nullptr;
    Out("BYE");
    return 0;
}
