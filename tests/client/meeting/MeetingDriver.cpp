// One live meeting client in a process of its own, for the two-client meeting tests: the
// library runs as in the product (Client::Initialize with a join reply, Client::Run), and a
// front end writes every GUI call it receives to stdout, one line each. Lines read from stdin
// are GUI command texts for the client; "CHAT <target> <text>" sends a chat message
// scrambled with the meeting's chat key, "QUIT" ends the client.
// A driver built with extension files (MeetingDriverExtension.h) adds their part of the
// program, their command-line options and their lines.
//
// With a camera clip (--camera <Y4M file>) the client's camera is that clip: "CAMERA" on stdin
// starts it once the video client runs ("CAMERA 1", or "CAMERA 0" when none runs), and each
// camera frame the front end is given becomes "FRAME <user> <width> <height> <luma PSNR x 10
// against the clip's closest picture; 0 for the own preview>".
//
// Output lines: "EXEC <command> <text or value>", "POST <id> <value>",
// "CHAT <from> <target> <header>|<message>", "LIST <count> <id>:<type>:<name> ...",
// "EXIT <text>", "REJECTED", "READY", "BYE".

#include <algorithm>
#include <cmath>
#include <csignal>
#include <chrono>
#include <memory>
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
#include <thread>
#include <vector>

#include <libyuv.h>

#include "SocketManager/SocketSettings.h"
#include "client/connection/Client.h"
#include "client/ClientState.h"
#include "client/ClientTiming.h"
#include "client/handlers/HandlerSupport.h"
#include "client/LiveVideoClient.h"
#include "gui/PrintJob.h"
#include "gui/GUI.h"
#include "gui/GUIMessage.h"
#include "media/CameraFrame.h"
#include "media/video/MyVideoCapture.h"
#include "media/video/MyVideoEngine.h"
#include "media/VMediaPacket.h"
#include "media/video/VideoClientController.h"
#include "client/meeting/MeetingDriverExtension.h"
#include "common/OutcomeWait.h"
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

// The camera clip's luma planes, for the PSNR of what the front end is shown.
struct Clip {
    int iWidth = 0;
    int iHeight = 0;
    std::vector<std::vector<uint8_t>> vLuma;
};
Clip g_uClip;
const char* const kClipDevice = "Test Clip";

bool LoadClip(const std::string& sPath, Clip& u) {
    std::ifstream in(sPath, std::ios::binary);
    std::string sHeader;
    if (!std::getline(in, sHeader) || sHeader.rfind("YUV4MPEG2", 0) != 0)
        return false;
    std::istringstream uTokens(sHeader);
    std::string sToken;
    while (uTokens >> sToken) {
        if (sToken[0] == 'W')
            u.iWidth = std::atoi(sToken.c_str() + 1);
        else if (sToken[0] == 'H')
            u.iHeight = std::atoi(sToken.c_str() + 1);
    }
    if (u.iWidth <= 0 || u.iHeight <= 0 || u.iWidth > 4096 || u.iHeight > 4096)
        return false;
    const size_t uLuma = size_t(u.iWidth) * u.iHeight, uChroma = 2 * size_t((u.iWidth + 1) / 2) * ((u.iHeight + 1) / 2);
    std::string sLine;
    while (std::getline(in, sLine) && sLine.rfind("FRAME", 0) == 0) {
        std::vector<uint8_t> v(uLuma);
        std::vector<char> vChroma(uChroma);
        if (!in.read(reinterpret_cast<char*>(v.data()), std::streamsize(uLuma)) || !in.read(vChroma.data(), std::streamsize(uChroma)))
            break;
        u.vLuma.push_back(std::move(v));
    }
    return !u.vLuma.empty();
}

// Luma PSNR x 10 of a 32-bit frame against the clip picture it is closest to (scaled to the
// frame's size once per size).
int FramePsnr(const CameraFrame& f) {
    if (g_uClip.vLuma.empty() || !f.m_pPixels)
        return 0;
    const int w = f.m_hWidth, h = f.m_hHeight;
    static std::map<std::pair<int, int>, std::vector<std::vector<uint8_t>>> s_mScaled;
    std::vector<std::vector<uint8_t>>& vScaled = s_mScaled[{w, h}];
    if (vScaled.empty())
        for (const std::vector<uint8_t>& vClip : g_uClip.vLuma) {
            vScaled.emplace_back(size_t(w) * h);
            libyuv::ScalePlane(vClip.data(), g_uClip.iWidth, g_uClip.iWidth, g_uClip.iHeight, vScaled.back().data(), w, w, h,
                               libyuv::kFilterBox);
        }
    std::vector<uint8_t> vY(size_t(w) * h);
    for (size_t i = 0; i < vY.size(); ++i) {
        const uint8_t* p = f.m_pPixels + i * 4;
        // BT.601 limited-range luma back from B, G, R.
        vY[i] = uint8_t(std::min(255.0, 16 + (65.481 * p[2] + 128.553 * p[1] + 24.966 * p[0]) / 255.0 + 0.5));
    }
    double dBest = 0;
    for (const std::vector<uint8_t>& vPicture : vScaled) {
        double dSum = 0;
        for (size_t i = 0; i < vY.size(); ++i) {
            const double d = double(vY[i]) - double(vPicture[i]);
            dSum += d * d;
        }
        const double dMse = dSum / double(vY.size());
        dBest = std::max(dBest, dMse <= 1e-9 ? 99.0 : 10 * std::log10(255.0 * 255.0 / dMse));
    }
    return int(dBest * 10);
}

// The GUI side's "start my camera" (item 2417 with the device's id), once the video client runs.
bool StartCamera() {
    for (int i = 0; i < 400 && !LiveVideoClient::IsRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    VMediaPacketQueue* oQueue = VideoClientController::m_oVideoClientInboundQueue.load();
    if (!LiveVideoClient::IsRunning() || !oQueue)
        return false;
    // The GUI side lists the cameras first (2414), which the start looks its device up in.
    OwnedVMediaPacket oList(new VMediaPacket());
    oList->m_iVCommand = GUI_GET_WEBCAM_NAMES;
    oQueue->Push(std::move(oList));
    OwnedVMediaPacket oItem(new VMediaPacket());
    oItem->m_iVCommand = GUI_START_VPRESENTER_WEBCAM;
    const size_t n = std::strlen(kClipDevice) + 1;
    oItem->m_sPayload = new char[n];
    std::memcpy(oItem->m_sPayload, kClipDevice, n);
    oItem->m_iPayloadLength = int(n);
    oQueue->Push(std::move(oItem));
    return true;
}

bool Taken(int iCommand, void* pArgument) {
    for (MeetingDriverExtension* o : MeetingDriverExtension::All())
        if (o->Take(iCommand, pArgument))
            return true;
    return false;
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
        case 63: {
            // A camera frame, the front end's to free.
            std::unique_ptr<CameraFrame> f(static_cast<CameraFrame*>(pArgument));
            // The own preview (capture size) is only counted: what matters is what others send.
            if (f)
                Out("FRAME " + std::to_string(f->m_hUserId) + " " + std::to_string(f->m_hWidth) + " " +
                    std::to_string(f->m_hHeight) + " " +
                    std::to_string(f->m_hUserId == ClientBase::m_iUserId ? 0 : FramePsnr(*f)));
            return true;
        }
        case GUICommand::WEBCAM_NAMES: {
            std::unique_ptr<std::vector<std::string>> v(static_cast<std::vector<std::string>*>(pArgument));
            sLine += v ? std::to_string(v->size()) : "none";
            break;
        }
        case GUICommand::PRINT_JOB_RECEIVED:
            // A received job: an extension may hand it on (a print-job handler), else it goes.
            sLine += std::to_string(pArgument ? int(static_cast<PrintJob*>(pArgument)->m_lPages.size()) : 0);
            if (pArgument && !Taken(iCommand, pArgument))
                delete static_cast<PrintJob*>(pArgument);
            break;
        case GUICommand::NOTICE_57:
            sLine += pArgument ? OneLine(static_cast<const char*>(pArgument)) : "";
            delete[] static_cast<char*>(pArgument);
            break;
        default:
            sLine += std::to_string(reinterpret_cast<intptr_t>(pArgument));
            // Not handled here: what the call hands over is freed by the default.
            Out(sLine);
            return GUI::Execute(iCommand, pArgument);
        }
        Out(sLine);
        return true;
    }
    void PostGUIMessage(int iMessageId, intptr_t iValue, char* pData) override {
        for (MeetingDriverExtension* o : MeetingDriverExtension::All()) {
            o->Posted(iMessageId, iValue);
            o->PostedData(iMessageId, iValue, pData);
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
    return MeetingDriverExtension::Argument(argc, argv, sName, sDefault);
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
    std::unique_ptr<char[]> p(new char[s.size() + 1]);
    std::memcpy(p.get(), s.c_str(), s.size() + 1);
    if (g_oInboundGUIMessageQueue)
        g_oInboundGUIMessageQueue->Push(std::move(p));
}

}  // namespace

void MeetingDriverExtension::Out(const std::string& sLine) {
    ::Out(sLine);
}

std::string MeetingDriverExtension::Argument(int argc, char** argv, const char* sName, const char* sDefault) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], sName) == 0)
            return argv[i + 1];
    return sDefault;
}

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
    // The meeting connection in TLS, straight to the router (its port taken as the TLS port),
    // trusting the root in this file.
    const std::string sTLSCAFile = Argument(argc, argv, "--tls-ca", "");
    // The camera: a Y4M clip; the video router's UDP port (the logical 8889); simulated
    // receive loss of camera video in percent.
    const std::string sCameraClip = Argument(argc, argv, "--camera", "");
    const std::string sVideoPort = Argument(argc, argv, "--video-port", "");
    const std::string sVideoLoss = Argument(argc, argv, "--video-loss", "");
    // The camera's send codec: "vp8", or the product's VP9 unless given.
    const std::string sSendCodec = Argument(argc, argv, "--send-codec", "");
    // Ticks of 20 ms per heartbeat (10 unless given): the camera tests' video load needs a
    // connection check that a loaded machine does not trip.
    const int iTicksPerHeartbeat = std::atoi(Argument(argc, argv, "--heartbeat-ticks", "10").c_str());
    // How long a 5 read before the host is listed is held (the product's time unless given):
    // a test that lets the host's real 4 beat another participant's 5 gives a time no loaded
    // machine outlasts, so the outcome never depends on the host's speed.
    const std::string sRejectionHoldMs = Argument(argc, argv, "--rejection-hold-ms", "");
    // How long the words held for the admission window outlast a cut whose reconnection no
    // answer ends (the product's time unless given).
    const std::string sRejoinWaitLimitMs = Argument(argc, argv, "--rejoin-wait-limit-ms", "");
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
    std::vector<std::pair<std::string, std::string>> vKeys;
    if (!sTunnelPort.empty())
        vKeys = {{"USE_SSL_ONLY", "Y"}, {"TLS_CA_FILE", sCAFile}};
    else if (!sTLSCAFile.empty())
        vKeys = {{"ROUTER_TLS_PORT", sPort}, {"TLS_CA_FILE", sTLSCAFile}};
    if (!vKeys.empty()) {
        // Keys the default file may hold already are written in place, the others added.
        for (const auto& [sKey, sValue] : vKeys) {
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
    if (!sVideoLoss.empty() && !oConfig->WriteConfigure("<__VIDEO_LOSS__>", "</__VIDEO_LOSS__>", sVideoLoss.c_str())) {
        const std::string sPath = sFolder + "/Cache.xml";
        std::ifstream in(sPath, std::ios::binary);
        std::string sText((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        const size_t iClose = sText.rfind("</__CACHE__>");
        if (iClose != std::string::npos)
            sText.insert(iClose, "<__VIDEO_LOSS__>" + sVideoLoss + "</__VIDEO_LOSS__>\n");
        std::ofstream(sPath, std::ios::binary | std::ios::trunc) << sText;
    }
    if (!sVideoPort.empty())
        HostLookup::SetPortMapForTesting(VideoClientController::VIDEO_SERVER_UDP_PORT, std::atoi(sVideoPort.c_str()));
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

    // Heartbeats every 200 ms, quick reconnection. The first connection is given as long as a
    // test waits for an outcome (OutcomeWait.h): a client the router has not admitted when
    // the settle time ends goes to the tunnel fallback and, with no tunnel peer here, gives up,
    // so a short settle would let a busy machine decide whether a client ever joins. Nothing
    // waits for the settle: Client::Run sleeps it out on its own thread while the meeting goes
    // on, and the client's stop ends it. A connect time-out of the same length keeps a connect
    // that a loaded machine completes late.
    ClientTiming& uTiming = ClientTiming::Get();
    uTiming.m_iTickMs = 20;
    uTiming.m_iTicksPerHeartbeat = iTicksPerHeartbeat > 0 ? iTicksPerHeartbeat : 10;
    uTiming.m_iPollMs = 10;
    uTiming.m_iFirstSocketPolls = outcome_wait::kHangBoundMs / uTiming.m_iPollMs;
    uTiming.m_iSettleMs = outcome_wait::kHangBoundMs;
    uTiming.m_iTunnelSettleMs = 10;
    uTiming.m_uSocketTiming.m_iSelectTimeoutMs = 50;
    uTiming.m_uSocketTiming.m_iConnectTimeoutMs = outcome_wait::kHangBoundMs;
    uTiming.m_uSocketTiming.m_iReconnectStepMs = 20;
    if (!sRejectionHoldMs.empty())
        uTiming.m_iRejectionHoldMs = std::atoi(sRejectionHoldMs.c_str());
    if (!sRejoinWaitLimitMs.empty())
        uTiming.m_iRejoinWaitLimitMs = std::atoi(sRejoinWaitLimitMs.c_str());
    ClientState::m_bSuppressAudioModeSelection = true;

    for (MeetingDriverExtension* o : MeetingDriverExtension::All())
        o->Install();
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
    if (!sCameraClip.empty()) {
        if (!LoadClip(sCameraClip, g_uClip)) {
            std::fprintf(stderr, "the camera clip %s cannot be read\n", sCameraClip.c_str());
            return 2;
        }
        // What the facade publishes in the product: the video client keeps its camera list there.
        g_oMyConfigure = oConfig;
        g_oProtectedGlobal = ProtectedGlobal::GetInstance();
        MyVideoCapture::AddFileDevice(kClipDevice, sCameraClip);
        MyVideoEngine::m_iStopCapturePauseMs = 0;
        if (sSendCodec == "vp8")
            MyVideoEngine::m_iSendCodecIndexOverride = 0;
        ClientBase::m_bEnableCameraDevice = true;
        ClientBase::m_iNumberOfCamera = 2;
        ClientBase::m_bUseMaxResolutionVideo = true;
        ClientBase::m_iCameraViewerPlatform = 0;
        ClientBase::m_iMaxCameraResolution = 17;  // 320 x 180, the clip's size
        ClientBase::m_hVideoWindowController = 1;
        // The lower layers reach the front end through these (the GUI layer installs them in
        // the product): camera frames, webcam status and names.
        ClientBase::m_pExecuteGUI = [](int iCommand, intptr_t pArgument) {
            if (GUI* o = GUI::m_oGUI)
                o->Execute(iCommand, reinterpret_cast<void*>(pArgument));
        };
        ClientBase::m_pPostToGUI = [](int iMessageId, intptr_t iValue, char* pData) {
            if (GUI* o = GUI::m_oGUI)
                o->PostGUIMessage(iMessageId, iValue, pData);
            else
                delete[] pData;
        };
    }
    if (!sAccessCode.empty()) {
        ClientBase::m_sAccessCode.Set(sAccessCode);
        ClientBase::m_sAttendeeAccessCode.Set(sAccessCode + "-att");
    }
    for (MeetingDriverExtension* o : MeetingDriverExtension::All())
        o->BeforeStart();
    oClient->StartThread();
    for (MeetingDriverExtension* o : MeetingDriverExtension::All())
        o->AfterStart(argc, argv);
    Out("READY");

    std::string sLine;
    while (std::getline(std::cin, sLine)) {
        if (sLine == "QUIT")
            break;
        if (sLine == "CAMERA") {
            Out(StartCamera() ? "CAMERA 1" : "CAMERA 0");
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
        bool bTaken = false;
        for (MeetingDriverExtension* o : MeetingDriverExtension::All())
            if ((bTaken = o->Command(sLine)))
                break;
        if (!bTaken)
            PushGUIText(sLine);
    }
    ClientState::m_bClientExiting = true;
    for (MeetingDriverExtension* o : MeetingDriverExtension::All())
        o->Stop();
    oClient->Stop();
    delete oClient;
    g_oClient = nullptr;
    GUI::m_oGUI = nullptr;
    g_oTranslator = nullptr;
    Out("BYE");
    return 0;
}
