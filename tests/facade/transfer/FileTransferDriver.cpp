// One live meeting client with the file-transfer dialog, in a process of its own, for the
// two-client file-transfer tests and benchmark: the library runs as in the product
// (Client::Initialize with a join reply, Client::Run), the GUI object's file-transfer slots go
// to a VFileTransferDialog whose thread runs, and a front end writes what it is told to stdout.
//
// Input lines: GUI command texts for the client, and
//   "SEND <user> <path>..."        offer local files and folders to a participant
//   "ACCEPT <file id> <folder>"    accept the latest offer with that file id into a folder
//   "REQUEST <user> <save> <path>" ask a participant to send one of its paths (command 124)
//   "CONSENT Y|N"                  the answer to such requests
//   "OVERWRITE <a>,<b>,..."        the answers to overwrite questions, in order
//   "TIMER"                        one block-request timer pass
//   "BLOCKSIZE <bytes>"            the block size of archives made from now on
//   "FRONTEND Y|N"                 with or without a front end to ask
//   "TRACE <bits>"                 the trace bits (every one set at start; 0 as in the product)
//   "LOGLEVEL <level>"             the log level (5 at start; 3 as in the product)
//   "STATE"                        the transfers, one "SENDING ..." or "RECEIVING ..." line
//                                  each, then "STATE END"
//   "QUIT"
// Each of these commands is answered "DONE <command>" once it took effect.
// Output lines: "READY", "BYE", "LIST <count> <id>:<type>:<name> ...", "EXEC <command> <text>",
// "OFFER <from> <file id> <archive size> <name> <save directory>", "PROGRESS <id> <file id>
// <percent>", "POST <id> <value>", "ASKED <user> <paths>", "OVERWRITE? <name>", "BOX <text>".

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "SocketManager/SocketSettings.h"
#include "client/connection/Client.h"
#include "client/ClientState.h"
#include "client/ClientTiming.h"
#include "client/web/ClientUtility.h"
#include "client/handlers/FileTransferHandlers.h"
#include "common/OutcomeWait.h"
#include "facade/interface/ClientInterface.h"
#include "facade/FacadeSettings.h"
#include "facade/dialogs/VFileTransferDialog.h"
#include "gui/DirectoryEntry.h"
#include "gui/GUI.h"
#include "gui/GUIMessage.h"
#include "gui/MeetingPacket.h"
#include "gui/VGUIInterface.h"
#include "support/ClientBase.h"
#include "support/ClientIdentity.h"
#include "support/GUICommands.h"
#include "support/HostLookup.h"
#include "support/InboundQueue.h"
#include "support/MyConfigure.h"
#include "support/MyLog.h"
#include "support/OverwriteFileInfo.h"
#include "support/Participant.h"
#include "support/ProtectedGlobal.h"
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

VFileTransferDialog* g_oDialog = nullptr;

class Answers : public VGUIInterface {
public:
    bool ConfirmSendFileRequest(const char* sRequest, const char* sFiles) override {
        Out("ASKED " + OneLine(sRequest ? sRequest : "") + " " + OneLine(sFiles ? sFiles : ""));
        std::lock_guard<std::mutex> g(m_uLock);
        return m_bConsent;
    }
    int ConfirmFileOverwrite(const OverwriteFileInfo* pEntry, const char*, int64_t, int64_t) override {
        Out("OVERWRITE? " + (pEntry ? pEntry->m_sName : std::string()));
        std::lock_guard<std::mutex> g(m_uLock);
        if (m_dOverwrite.empty())
            return 2;
        int i = m_dOverwrite.front();
        m_dOverwrite.erase(m_dOverwrite.begin());
        return i;
    }
    int ShowMessageBox(const char*, const char* sText, int iKind) override {
        Out("BOX " + OneLine(sText ? sText : ""));
        return VGUIInterface::ShowMessageBox(nullptr, nullptr, iKind);
    }
    void SetConsent(bool b) {
        std::lock_guard<std::mutex> g(m_uLock);
        m_bConsent = b;
    }
    void SetOverwrite(const std::vector<int>& v) {
        std::lock_guard<std::mutex> g(m_uLock);
        m_dOverwrite = v;
    }

private:
    std::mutex m_uLock;
    bool m_bConsent = false;
    std::vector<int> m_dOverwrite;
};

class FrontEnd : public GUI {
public:
    bool Execute(int iCommand, void* pArgument) override {
        std::string sLine = "EXEC " + std::to_string(iCommand) + " ";
        if (iCommand == GUICommand::NOTICE_27 || iCommand == GUICommand::SHOW_ALERT)
            sLine += pArgument ? OneLine(static_cast<const char*>(pArgument)) : "";
        else
            sLine += std::to_string(reinterpret_cast<intptr_t>(pArgument));
        Out(sLine);
        return true;
    }
    void PostGUIMessage(int iMessageId, intptr_t iValue, char* pData) override {
        Out("POST " + std::to_string(iMessageId) + " " + std::to_string(iValue));
        ReleaseGUIMessagePayload(iMessageId, iValue, pData);
    }
    void Exit(const char* sMessage, bool) override {
        ClientState::m_bClientExiting = true;
        Out("EXIT " + OneLine(sMessage ? sMessage : ""));
    }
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
    bool ReceiveFileMessage(int iFrom, int iFileId, int64_t iOriginal, int64_t iZip, const char* sName,
                            const char* sSave, void*) override {
        return g_oDialog->ReceiveFileMessage(iFrom, iFileId, iOriginal, iZip, sName, sSave);
    }
    bool ReceiveRespondSendFile(int iTo, int iFileId, void*) override {
        return g_oDialog->ReceiveRespondSendFile(iTo, iFileId);
    }
    bool ReceiveFileHeader(int iFrom, int iFileId, const char* sName, int64_t iLength, int iBlocks, void*) override {
        return g_oDialog->ReceiveFileHeader(iFrom, iFileId, sName, iLength, iBlocks);
    }
    bool ReceiveFileBlockRequest(int iTo, int iFileId, const char* sName, int iBlockId, void*) override {
        return g_oDialog->ReceiveFileBlockRequest(iTo, iFileId, sName, iBlockId);
    }
    bool ReceiveFileBlock(int iFrom, int iFileId, const char* sName, int iBlockId, int iLength, const uint8_t* pBlock,
                          void*) override {
        return g_oDialog->ReceiveFileBlock(iFrom, iFileId, sName, iBlockId, iLength, pBlock);
    }
    void RequestSendFile(const char* sDirectory, const DirectoryEntryList& vEntries, int iFromUserId) override {
        g_oDialog->RequestSendFile(sDirectory, vEntries, iFromUserId);
    }
    void RespondSendFile(const char* sSaveDirectory, int iFromUserId, bool bAccept) override {
        Out("RESPONSE " + std::to_string(iFromUserId) + " " + (bAccept ? "Y" : "N"));
        g_oDialog->RespondSendFile(sSaveDirectory, iFromUserId, bAccept);
    }
};

// The GUI messages the dialog posts: offers are kept for ACCEPT, the rest is written out.
std::mutex g_uOfferLock;
std::vector<FileTransferOffer> g_vOffers;

void DrainGUIMessages(const std::atomic<bool>& bStop) {
    while (!bStop.load()) {
        g_oGUIMessageQueue.Wait(50);
        auto pList = g_oGUIMessageQueue.TakeAll();
        if (!pList)
            continue;
        for (auto& pTaken : *pList) {
            GUIMessage* m = pTaken.release();
            switch (m->m_iMessageId) {
            case 5053:
            case 5054: {
                auto* o = reinterpret_cast<FileTransferOffer*>(m->m_iValue);
                {
                    // Kept before it is announced: the test accepts as soon as it reads the line.
                    std::lock_guard<std::mutex> g(g_uOfferLock);
                    g_vOffers.push_back(*o);
                }
                Out("OFFER " + std::to_string(o->m_iFromUserId) + " " + std::to_string(o->m_iFileId) + " " +
                    std::to_string(o->m_iZipFileSize) + " " + o->m_sFileName + " " + OneLine(o->m_sSaveDirectory));
                delete o;
                break;
            }
            case 5055:
                delete reinterpret_cast<DirectoryContent*>(m->m_iValue);
                break;
            case 5057:
            case 5058:
            case 5060:
            case 5061: {
                auto* o = reinterpret_cast<FileTransferProgress*>(m->m_iValue);
                if (o) {
                    // Intermediate reports are not written: only the final outcome is waited for.
                    if (m->m_iMessageId == 5058 || m->m_iMessageId == 5061)
                        Out("PROGRESS " + std::to_string(m->m_iMessageId) + " " + std::to_string(o->m_iFileId) + " " +
                            std::to_string(o->m_iPercent));
                    delete o;
                } else {
                    Out("UNPACKED");
                }
                break;
            }
            default:
                Out("POST " + std::to_string(m->m_iMessageId));
                ReleaseGUIMessagePayload(m->m_iMessageId, m->m_iValue, m->m_pData);
                break;
            }
            delete m;
        }
    }
}

std::string Argument(int argc, char** argv, const char* sName, const char* sDefault) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], sName) == 0)
            return argv[i + 1];
    return sDefault;
}

void PushGUIText(const std::string& s) {
    std::unique_ptr<char[]> p(new char[s.size() + 1]);
    std::memcpy(p.get(), s.c_str(), s.size() + 1);
    if (g_oInboundGUIMessageQueue)
        g_oInboundGUIMessageQueue->Push(std::move(p));
}

std::vector<std::string> Words(const std::string& s) {
    std::istringstream in(s);
    std::vector<std::string> v;
    std::string w;
    while (in >> w)
        v.push_back(w);
    return v;
}

// Command 124 as a participant's client sends it: the save directory as the extra text, the
// listing text of the wanted entries as the data.
void SendRequest(int iToUserId, const std::string& sSave, const std::string& sPath) {
    DirectoryEntry u;
    u.m_iType = std::filesystem::is_directory(sPath) ? DirectoryEntry::FOLDER : DirectoryEntry::FILE;
    std::snprintf(u.m_sName, sizeof u.m_sName, "%s", sPath.c_str());
    std::string sText = ClientUtility::BuildListingText({u});
    WriteMeetingPacket(124, uint16_t(iToUserId), uint16_t(ClientBase::m_iUserId.load()), ClientBase::m_iSocketIndex.load(),
                       uint16_t(sSave.size() + 1), uint32_t(sText.size() + 1), sSave.c_str(), sText.c_str());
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

    // Heartbeats every second and generous connection time-outs: the transfer tests run many
    // clients at once on a loaded machine, and a missed heartbeat must not end a meeting. The
    // first connection is given as long as a test waits for an outcome (OutcomeWait.h): a
    // client not admitted when the settle time ends goes to the tunnel fallback and, with no
    // tunnel peer here, gives up. Client::Run sleeps the settle out on its own thread while
    // the meeting goes on; the client's stop ends it.
    ClientTiming& uTiming = ClientTiming::Get();
    uTiming.m_iTickMs = 100;
    uTiming.m_iTicksPerHeartbeat = 10;
    uTiming.m_iPollMs = 10;
    uTiming.m_iFirstSocketPolls = outcome_wait::kHangBoundMs / uTiming.m_iPollMs;
    uTiming.m_iSettleMs = outcome_wait::kHangBoundMs;
    uTiming.m_iTunnelSettleMs = 10;
    uTiming.m_uSocketTiming.m_iSelectTimeoutMs = 50;
    uTiming.m_uSocketTiming.m_iConnectTimeoutMs = outcome_wait::kHangBoundMs;
    uTiming.m_uSocketTiming.m_iReconnectStepMs = 20;
    ClientState::m_bSuppressAudioModeSelection = true;

    VFileTransferDialog uDialog;
    g_oDialog = &uDialog;
    Answers uAnswers;
    VFileTransferDialog::SetFrontEnd(&uAnswers);
    uDialog.m_bTimeCritical = false;
    uDialog.StartThread();
    FileTransferHandlers::SetDepartureHook([](int iUserId) { g_oDialog->ParticipantGone(iUserId); });
    std::atomic<bool> bStopDrain {false};
    std::thread hDrain([&bStopDrain] { DrainGUIMessages(bStopDrain); });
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
    Out("READY");

    std::string sLine;
    while (std::getline(std::cin, sLine)) {
        if (sLine == "QUIT")
            break;
        std::vector<std::string> v = Words(sLine);
        if (!v.empty() && v[0] == "SEND" && v.size() >= 3) {
            ClientInterface::QueueSendFiles(std::atoi(v[1].c_str()), std::vector<std::string>(v.begin() + 2, v.end()),
                                            "", false);
        } else if (!v.empty() && v[0] == "ACCEPT" && v.size() == 3) {
            FileTransferOffer uOffer;
            bool bFound = false;
            {
                std::lock_guard<std::mutex> g(g_uOfferLock);
                for (const FileTransferOffer& o : g_vOffers)
                    if (o.m_iFileId == std::atoi(v[1].c_str())) {
                        uOffer = o;
                        bFound = true;
                    }
            }
            Out(std::string("ACCEPTED ") + (bFound && uDialog.AcceptFileOffer(uOffer, v[2]) ? "Y" : "N"));
        } else if (!v.empty() && v[0] == "REQUEST" && v.size() == 4) {
            SendRequest(std::atoi(v[1].c_str()), v[2], v[3]);
        } else if (!v.empty() && v[0] == "CONSENT" && v.size() == 2) {
            uAnswers.SetConsent(v[1] == "Y");
        } else if (!v.empty() && v[0] == "OVERWRITE" && v.size() == 2) {
            std::vector<int> vAnswers;
            std::stringstream in(v[1]);
            std::string s;
            while (std::getline(in, s, ','))
                vAnswers.push_back(std::atoi(s.c_str()));
            uAnswers.SetOverwrite(vAnswers);
        } else if (!v.empty() && v[0] == "BLOCKSIZE" && v.size() == 2) {
            FacadeSettings::m_iFileBlockSize = std::atoi(v[1].c_str());
        } else if (!v.empty() && v[0] == "TRACE" && v.size() == 2) {
            ClientBase::m_iTraceLevel = std::atoi(v[1].c_str());
        } else if (!v.empty() && v[0] == "LOGLEVEL" && v.size() == 2) {
            g_iLogLevel = std::atoi(v[1].c_str());
        } else if (!v.empty() && v[0] == "FRONTEND" && v.size() == 2) {
            VFileTransferDialog::SetFrontEnd(v[1] == "Y" ? &uAnswers : nullptr);
        } else if (!v.empty() && v[0] == "STATE") {
            for (const SendingFile& u : uDialog.GetSendingFilesForTesting())
                Out("SENDING id=" + std::to_string(u.m_iFileId) + " to=" + std::to_string(u.m_iToUserId) +
                    " completed=" + std::to_string(u.m_bCompleted) + " cancelled=" + std::to_string(u.m_bCancelled) +
                    " archive=" + u.m_sZipFilePath);
            for (const ReceivingFile& u : uDialog.GetReceivingFilesForTesting())
                Out("RECEIVING id=" + std::to_string(u.m_iFileId) + " from=" + std::to_string(u.m_iFromUserId) +
                    " received=" + std::to_string(u.m_iReceivedBlock) + " completed=" + std::to_string(u.m_bCompleted) +
                    " cancelled=" + std::to_string(u.m_bCancelled) + " failed=" + std::to_string(u.m_bFailed) +
                    " temp=" + u.m_sTempFilePath);
            Out("STATE END");
        } else if (!v.empty() && v[0] == "TIMER") {
            g_oFileTransferQueue.Push(std::make_unique<FileTransferRequest>());
        } else {
            PushGUIText(sLine);
            continue;
        }
        // Settings are in force from here on.
        Out("DONE " + v[0]);
    }
    ClientState::m_bClientExiting = true;
    oClient->Stop();
    delete oClient;
    g_oClient = nullptr;
    uDialog.Stop();
    bStopDrain = true;
    hDrain.join();
    VFileTransferDialog::SetFrontEnd(nullptr);
    GUI::m_oGUI = nullptr;
    g_oTranslator = nullptr;
    Out("BYE");
    return 0;
}
