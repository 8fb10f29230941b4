// ClientInterface: the client thread's start, the updater and the accessory downloader.
#include "facade/interface/ClientInterface.h"

#include <chrono>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "SocketManager/ClientSocketManager.h"
#include "client/connection/Client.h"
#include "client/ClientState.h"
#include "facade/interface/AccessoryInstaller.h"
#include "facade/interface/AccountReply.h"
#include "facade/interface/AccountSettings.h"
#include "facade/interface/FacadeFiles.h"
#include "facade/FacadeSettings.h"
#include "facade/MediaClientServices.h"
#include "gui/GUI.h"
#include "support/ClientBase.h"
#include "support/ClientIdentity.h"
#include "support/GUICommands.h"
#include "support/MyConfigure.h"
#include "support/MyLog.h"
#include "support/Utility.h"

// True means the client thread is up and has made its inbound queue. It does not promise a socket
// connection, because the wait for that one is given up quietly. The checks that can fail without
// starting anything come first, so a missing client or one that is exiting leaves no hooks
// installed.
bool ClientInterface::Run() {
    const char* kFunction = "ClientInterface::Run";
    Client* oClient = g_oClient;
    if (!oClient)
        return false;
    if (ClientState::m_bClientExiting) {
        LOG_WRITE(kFunction, 3, "g_oClient->m_bClientExiting is true");
        return false;
    }
    // The screen-sharing presenter reads g_bRunService itself: there is no copy to make.
    oClient->m_bTimeCritical = false;
    // The media client starts when the meeting asks for it: its hooks are in place first.
    MediaClientServices::Install();
    // The function pointer is set before StartThreadAndWait, so the new thread cannot run with it
    // still unset.
    Client::m_pCapFileBlockSize = &ClientInterface::CapFileBlockSize;
    if (!oClient->StartThreadAndWait()) {
        LOG_WRITE(kFunction, 3, "failed to start the client thread");
        return false;
    }
    LOG_WRITE(kFunction, 0, "after g_oClient->StartThread()");
    // The client thread makes the inbound queue at once; a thread that never does is not
    // waited for without end.
    const int iWaitMs = AccountSettings::m_iInboundQueueWaitMs;
    // The deadline is fixed once, on the steady clock, so a change of the system time neither
    // shortens nor stretches the wait.
    auto uEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(iWaitMs);
    // The queue is looked at before the deadline, so one that already exists passes even with a
    // wait of 0 ms. The deadline is tested before each sleep, so the wait can overrun by roughly
    // one 20 ms nap.
    while (!oClient->m_oInboundQueue) {
        if (std::chrono::steady_clock::now() >= uEnd) {
            LOG_WRITE(kFunction, 3, "the client's inbound queue did not appear within %d ms", iWaitMs);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    LOG_WRITE(kFunction, 0, "after g_oClient->m_oInboundQueue");
    // This wait is best effort: three looks with a second after each failed one, so about 3
    // seconds at most, and then the start goes on, connected or not. The manager is fetched anew
    // on each pass because it may still be null on an earlier one. A client that uses SSL only
    // skips the wait.
    if (!oClient->m_bUseSSLOnly) {
        for (int i = 0; i < 3; ++i) {
            ClientSocketManager* oManager = oClient->GetSocketManager();
            if (oManager && oManager->m_bConnected)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        }
    }
    LOG_WRITE(kFunction, 0, "after g_oClient->m_oClientSocketManager->m_bConnected");
    // Set last, so that a return of false above leaves the flag as it was.
    m_bClientThreadsStarted = true;
    return true;
}

// Writes the command file for the updater, makes sure a copy of the updater stands in the folder
// above the program's own, and starts it there. A step that fails is logged and the next one still
// runs. A null meeting id counts as an empty one.
void ClientInterface::CallDownloader(const char* sMeetingId) {
    const char* kFunction = "ClientInterface::CallDownloader";
    const std::string sMeeting = sMeetingId ? sMeetingId : "";
    const std::string sProgram = ClientBase::m_sCurrentDirectory.Get();
    LOG_WRITE(kFunction, 0, "enter ... meeting id = %s, g_oClient->m_sCurrentDirectory = %s", sMeeting.c_str(),
              sProgram.c_str());
    if (m_oGUI)
        m_oGUI->Execute(GUICommand::NOTICE_23, nullptr);

    // The lowest bit of the user type marks a host; a logged-in user without a meeting id counts
    // as one too. Type 5 (binary 101) gives Host, while type 4 with a login gives Host for an
    // empty id and Attendee for the id "123".
    const bool bHost = (ClientBase::m_iUserType & 0x01) != 0 || (AccountSettings::m_bLoggedIn && sMeeting.empty());
    std::string sAttendeeEmail, sLoginTitle;
    // The result is not looked at: the AttendeeEmail line is written whether or not the key was
    // read, unlike LoginTitle below, which is added only after a successful read.
    MyConfigure::ReadKey("ATTENDEE_EMAIL", sAttendeeEmail);
    // The lines reach the file in this order. One value that BuildTaggedText refuses costs the
    // whole file, not just its own line.
    std::vector<std::pair<std::string, std::string>> vLines = {
        {"AccountServerIP", AccountSettings::m_sAccountServerAddress.Get()},
        {"AccountServerPort", std::to_string(AccountSettings::m_iAccountServerPort.load())},
        {"AccountServerName", AccountSettings::m_sAccountServerName.Get()},
        {"MeetingPassword", ClientState::m_sMeetingPassword.Get()},
        {"MeetingId", sMeeting},
        {"Role", bHost ? "Host" : "Attendee"},
        {"Publisher", ClientBase::m_sPublisher.Get()},
        {"Version", ClientBase::m_sClientVersion.Get()},
        {"AboutURL", ClientBase::m_sAboutURL.Get()},
        {"AttendeeName", ClientBase::m_sUserName.Get()},
        {"AttendeeEmail", sAttendeeEmail},
        {"Email", ClientState::m_sEmail.Get()},
        {"PassThrough", FacadeSettings::m_sPassThroughText.Get()},
        {"ClientName", g_uIdentity.m_sClientName},
        {"PublisherURL", g_uIdentity.m_sPublisherURL},
        {"PublisherName", g_uIdentity.m_sPublisherName},
        {"OEMId", g_uIdentity.m_sOEMId},
        {"OEMCompanyName", g_uIdentity.m_sOEMCompanyName},
        {"OEMCompanyURL", g_uIdentity.m_sOEMCompanyURL},
        {"PoweredByFieldName", g_uIdentity.m_sPoweredByFieldName},
        {"MainIcon", g_uIdentity.m_sMainIcon},
        {"MinorIcon", g_uIdentity.m_sMinorIcon},
    };
    if (MyConfigure::ReadKey("LOGIN_TITLE", sLoginTitle))
        vLines.emplace_back("LoginTitle", sLoginTitle);
    // The file carries the meeting password: it lives in the private data folder, mode 0600.
    const std::string sFile = FacadeFiles::PrivateFile("qnt7731vcmd.txt");
    std::string sText;
    // The tests run left to right and stop at the first failure, so nothing is written unless
    // there is a folder and every value passed. One message covers all three failures; an empty
    // path in it means there was no private folder.
    if (sFile.empty() || !FacadeFiles::BuildTaggedText(vLines, sText) || !FacadeFiles::WritePrivate(sFile, sText))
        LOG_WRITE(kFunction, 3, "failed to open %s", sFile.c_str());
    else
        LOG_WRITE(kFunction, 0, "cmd file = %s", sFile.c_str());

    if (g_bRunService) {
        // Not supported on Linux: there is no control service to stop; the wait that lets it
        // end is not needed either.
        LOG_WRITE(kFunction, 3, "Try to close RERerodud");
        LOG_WRITE(kFunction, 3, "failed to OpenSCManager(). Error: %d, %s", 120, "no service manager on this system");
    }

    // Finds the parent folder by text alone: "/opt/app/client//" loses its trailing slashes and
    // then its last part, giving "/opt/app". The size test keeps a lone "/" from being stripped to
    // nothing. "/client", a name without a slash and an empty path all give "/".
    std::string sParent = sProgram;
    while (sParent.size() > 1 && sParent.back() == '/')
        sParent.pop_back();
    const size_t iSlash = sParent.rfind('/');
    sParent = iSlash == std::string::npos || iSlash == 0 ? std::string("/") : sParent.substr(0, iSlash);
    const std::string sDownloader = sParent + "/Quendal.exe";
    // Only existence is tested, so a copy that is already there is started as it is and not
    // refreshed.
    if (access(sDownloader.c_str(), F_OK) != 0) {
        LOG_WRITE(kFunction, 3, "sDownloader does not exist. Make a copy");
        std::string sData;
        int64_t iSize = 0;
        // WritePrivate leaves the copy with mode 0600, which cannot be executed; the chmod has to
        // follow it to make the copy startable.
        if (!Utility::GetFileData((sProgram + "/Quendal.exe").c_str(), iSize, sData) ||
            !FacadeFiles::WritePrivate(sDownloader, sData) || chmod(sDownloader.c_str(), 0700) != 0)
            LOG_WRITE(kFunction, 3, "failed to copy %s", sDownloader.c_str());
    }
    // The client name comes from the server: it stays one argument.
    const std::vector<std::string> vArgs = {sDownloader, "--called_by_client_to_sync", "--client_name",
                                            g_uIdentity.m_sClientName};
    LOG_WRITE(kFunction, 3, "sDownloader = %s\nsCommand = %s %s %s\nsWorkingDirectory = %s", sDownloader.c_str(),
              vArgs[1].c_str(), vArgs[2].c_str(), vArgs[3].c_str(), sParent.c_str());
    FacadeFiles::Start(vArgs, sParent);
    m_bDownloadStarted = true;
}

// Starts the installer only when the stored status is exactly "N". A status that cannot be read,
// or any other text, ends the call with nothing written or started.
void ClientInterface::CallAccessoryInstaller() {
    const char* kFunction = "ClientInterface::CallAccessoryInstaller";
    LOG_WRITE(kFunction, 3, "CallAccessoryInstaller enter");
    AccessoryInstaller oInstaller;
    oInstaller.m_sCurrentDirectory = ClientBase::m_sCurrentDirectory.Get();
    std::string sStatus;
    if (!oInstaller.ReadStatus("<__ACCESSORY_INSTALLED__>", "</__ACCESSORY_INSTALLED__>", sStatus) || sStatus != "N")
        return;
    std::string sAccess;
    MyConfigure::ReadKey("SERVER_ACCESS_SETTING1", sAccess);
    // Stored before the program is started, so the setting is in place by the time it runs.
    oInstaller.WriteStatus("<__SERVER_ACCESS_SETTING1__>", "</__SERVER_ACCESS_SETTING1__>", sAccess.c_str());
    const std::string sProgram = oInstaller.m_sCurrentDirectory + "/ZUDedovavuze.exe";
    // The server's host is a text from outside: it stays one argument.
    const std::vector<std::string> vArgs = {sProgram, AccountSettings::m_sAccountServerDomainName.Get(),
                                            std::to_string(AccountSettings::m_iAccountServerPort.load())};
    LOG_WRITE(kFunction, 3, "sProcessCommand = %s %s %s\nsWorkingDirectory = %s", sProgram.c_str(), vArgs[1].c_str(),
              vArgs[2].c_str(), oInstaller.m_sCurrentDirectory.c_str());
    // The program takes its arguments by position: the host first, then the port.
    FacadeFiles::Start(vArgs, oInstaller.m_sCurrentDirectory);
}

// A null page is handed on as an empty text.
void ClientInterface::ParsePBXIntegration(const char* sPage) {
    AccountReply::ParsePBXIntegration(sPage ? sPage : "");
}

void ClientInterface::SetUseIntegratedAudio(bool bOn) {
    AccountReply::SetUseIntegratedAudio(bOn);
}
