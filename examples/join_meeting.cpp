// A minimal front end on the client library: it builds the GUI layer (which initialises the
// library through the facade), logs every GUI message the library posts, joins a meeting at
// a given meeting router and, after a while in the meeting, leaves and shuts the layer down.
// What happens is said in words: the request, the admission, a join the router refuses and the
// client giving up (each with the library's reason: a wrong meeting id or password, a router
// that refuses the connection), the leaving; every other GUI message by its name.
//
//   join_meeting <router host>[:<port>] <meeting id> <name> [<password>] [--seconds <n>]
//
// A real front end first asks its account server whether and how the user may join
// (ClientInterface::JoinMeetingQuery) and hands the join page it answers to JoinMeeting. This
// example has no account server: it writes the few tags of that page a join needs itself.
//
// Exit status: 0 joined and left again, 1 the join failed, 2 a wrong command line.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "SocketManager/SocketSettings.h"
#include "client/connection/Client.h"
#include "facade/interface/ClientInterface.h"
#include "facade/interface/DictionaryMissing.h"
#include "facade/gui/FacadeGUIServices.h"
#include "facade/presence/ScheduledMeeting.h"
#include "gui/GUIMessage.h"
#include "gui/VGUIInterface.h"
#include "gui/VirtualGUI.h"
#include "support/GUICommands.h"
#include "support/Translator.h"

namespace {

std::atomic<bool> g_bLeave{false};
// Set when the library gives up on the meeting (it asks its front end to close).
std::atomic<bool> g_bClientEnded{false};
// Set when the router has taken the join: from then on an alert is news of the meeting.
std::atomic<bool> g_bJoinTaken{false};
// Set when the router refused the join; the reason, in the library's words, is written first.
std::atomic<bool> g_bJoinRefused{false};
std::string g_sRefusal;

void AskToLeave(int) { g_bLeave = true; }

// The library calls a front end on several of its threads; this one only prints, one whole
// line at a time.
std::mutex g_uOutLock;

void Say(const std::string& sLine) {
    std::lock_guard<std::mutex> g(g_uOutLock);
    std::fprintf(stdout, "%s\n", sLine.c_str());
    std::fflush(stdout);
}

// The text between <sName> and </sName>, or sWhole when the tags are not there.
std::string Between(const std::string& sText, const std::string& sName, const std::string& sWhole) {
    const std::string sOpen = "<" + sName + ">", sClose = "</" + sName + ">";
    const size_t iStart = sText.find(sOpen);
    const size_t iEnd = iStart == std::string::npos ? iStart : sText.find(sClose, iStart);
    if (iEnd == std::string::npos)
        return sWhole;
    return sText.substr(iStart + sOpen.size(), iEnd - iStart - sOpen.size());
}

// The text between <__sName__> and its closing tag, or the whole text when it has none.
std::string TagText(const std::string& sText, const std::string& sName) {
    return Between(sText, "__" + sName + "__", sText);
}

// An alert's "<HEADER>...</HEADER><CONTENT>...</CONTENT>" as one line: "header: content".
std::string AlertWords(const std::string& sAlert) {
    const std::string sHeader = Between(sAlert, "HEADER", ""), sContent = Between(sAlert, "CONTENT", sAlert);
    return sHeader.empty() ? sContent : sContent.empty() ? sHeader : sHeader + ": " + sContent;
}

class LoggingFrontEnd : public VGUIInterface {
public:
    // On the GUI message thread, in posting order. Whatever value and data point to now
    // belongs to the front end: this one keeps nothing and hands it back to the library.
    // A message's value may be a record the library allocated: only texts are printed.
    void OnGUIMessage(int iMessageId, intptr_t iValue, char* pData) override {
        const char* sText = reinterpret_cast<const char*>(iValue);
        if (iMessageId == VirtualGUI_ATTENDEE_MEETING_ON_PhysicalGUI)
            g_bJoinTaken = true;
        if (iMessageId == VirtualGUI_ALERT_PhysicalGUI && sText && !g_bJoinTaken && !g_bJoinRefused) {
            // Messages arrive in posting order, so an alert before the router took the join is
            // its answer to the join: a refusal (no such meeting, a wrong password).
            g_sRefusal = AlertWords(sText);
            g_bJoinRefused = true;
        } else if (iMessageId == VirtualGUI_ALERT_PhysicalGUI && sText) {
            Say("alert: " + AlertWords(sText));
        } else if (iMessageId == VirtualGUI_EXIT_WITH_MESSAGE_PhysicalGUI && sText) {
            Say("the client gave up: " + TagText(sText, "Message"));
            g_bClientEnded = true;
        } else if (iMessageId == VirtualGUI_SILENT_CLOSE_PhysicalGUI) {
            Say("the client closed");
            g_bClientEnded = true;
        } else {
            const char* sName = GUIMessageName(iMessageId);
            Say("GUI message " + std::to_string(iMessageId) + " " + (sName ? sName : "(not in the list)"));
        }
        ReleaseGUIMessagePayload(iMessageId, iValue, pData);
    }
    // Questions the library asks keep their harmless default answers (VGUIInterface); a
    // message box is only shown here.
    int ShowMessageBox(const char* sCaption, const char* sText, int iKind) override {
        Say(std::string("message box: ") + (sCaption ? sCaption : "") + ": " + (sText ? sText : ""));
        return VGUIInterface::ShowMessageBox(sCaption, sText, iKind);
    }
};

// The join page's router address: the page writes an address's dots as '$'.
std::string PageAddress(std::string sHost) {
    for (char& c : sHost)
        if (c == '.')
            c = '$';
    return sHost;
}

std::string Tag(const std::string& sName, const std::string& sValue) {
    return "<__" + sName + "__>" + sValue + "</__" + sName + "__>";
}

bool ParsePort(const std::string& s, int& iPort) {
    char* pEnd = nullptr;
    const long l = std::strtol(s.c_str(), &pEnd, 10);
    if (s.empty() || *pEnd != '\0' || l < 1 || l > 65535)
        return false;
    iPort = static_cast<int>(l);
    return true;
}

int Usage() {
    std::fprintf(stderr, "usage: join_meeting <router host>[:<port>] <meeting id> <name> [<password>] [--seconds <n>]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string vArgs[4];
    int iArgs = 0, iSeconds = 10;
    for (int i = 1; i < argc; ++i) {
        const std::string s = argv[i];
        if (s == "--seconds" && i + 1 < argc) {
            iSeconds = std::atoi(argv[++i]);
        } else if (iArgs < 4) {
            vArgs[iArgs++] = s;
        } else {
            return Usage();
        }
    }
    if (iArgs < 3 || iSeconds < 0)
        return Usage();
    std::string sHost = vArgs[0];
    int iPort = 0;
    if (const size_t iColon = sHost.rfind(':'); iColon != std::string::npos) {
        if (!ParsePort(sHost.substr(iColon + 1), iPort))
            return Usage();
        sHost.erase(iColon);
    }
    const std::string& sMeetingId = vArgs[1];
    const std::string& sName = vArgs[2];
    const std::string& sPassword = vArgs[3];
    std::signal(SIGINT, AskToLeave);
    std::signal(SIGTERM, AskToLeave);
    // A peer that goes away must not end the process.
    std::signal(SIGPIPE, SIG_IGN);

    // The facade's part of the GUI layer is installed before the layer is built; building it
    // initialises the library (log, configuration, dictionaries from the program folder).
    FacadeGUIServices::Install();
    VirtualGUI* pGUI = nullptr;
    try {
        pGUI = new VirtualGUI();
    } catch (const DictionaryMissing& e) {
        std::fprintf(stderr,
                     "join_meeting: the client library cannot start: %s: none of %s can be opened "
                     "(%s names the folder of the installed dictionaries)\n",
                     e.what(), e.Files().c_str(), Translator::INSTALLED_FOLDER_VARIABLE);
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "join_meeting: the client library cannot start: %s\n", e.what());
        return 1;
    }
    LoggingFrontEnd uFrontEnd;
    pGUI->RegisterFrontEnd(&uFrontEnd);

    if (iPort != 0) {
        // The router's port normally comes from the configuration file ("ROUTER_PORT").
        SocketSettings uSettings = SocketSettings::Get();
        uSettings.m_iRouterPort = iPort;
        SocketSettings::Set(uSettings);
    }

    const std::string sPage = Tag("Status", "SUCCESS") + Tag("Authenticated", "true") + Tag("MeetingId", sMeetingId) + Tag("Name", sName) +
                              Tag("RouterServerIP", PageAddress(sHost)) + Tag("MaxImage", "100") +
                              Tag("DeployMode", "HOST");
    ScheduledMeeting uMeeting;
    char sErrorKey[64] = {};
    char* sError = nullptr;
    Say("asking the meeting router at " + vArgs[0] + " to join meeting " + sMeetingId + " as " + sName);
    ClientInterface* pFacade = g_oClientInterface;
    bool bJoined = pFacade && pFacade->JoinMeeting(sPage, sHost.c_str(), sMeetingId.c_str(), sPassword.c_str(),
                                                   sName.c_str(), "", uMeeting, sErrorKey, &sError);
    if (!bJoined) {
        Say(std::string("join refused: ") + (sError ? sError : sErrorKey));
    } else {
        // The join command is on its way; the router's answer makes this client a member or
        // refuses the join. A connection that cannot be made ends sooner: the library gives up
        // and says why. Only a router that does not answer, or refuses for a reason the library
        // does not show, is waited for to the end.
        const auto uEnd = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!ClientInterface::CheckClientStatus() && !g_bLeave && !g_bClientEnded && !g_bJoinRefused &&
               std::chrono::steady_clock::now() < uEnd)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        bJoined = !g_bClientEnded && !g_bJoinRefused && ClientInterface::CheckClientStatus();
        if (bJoined)
            Say("admitted: joined meeting " + sMeetingId + " as " + sName);
        else if (g_bJoinRefused)
            Say("join refused: " + g_sRefusal);
        else if (!g_bClientEnded)
            Say("the router did not admit us");
        const auto uLeave = std::chrono::steady_clock::now() + std::chrono::seconds(iSeconds);
        while (bJoined && !g_bLeave && !g_bClientEnded && std::chrono::steady_clock::now() < uLeave)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (bJoined)
            Say(g_bClientEnded ? std::string("the meeting ended") : "leaving meeting " + sMeetingId);
    }
    delete[] sError;

    // Leaving: the client object's threads end first (the facade has no leave call of its
    // own), then the front end goes and the GUI layer stops and joins its threads.
    if (Client* pClient = g_oClient)
        pClient->Stop();
    pGUI->RegisterFrontEnd(nullptr);
    delete pGUI;
    Say(bJoined ? "left" : "not joined");
    return bJoined ? 0 : 1;
}
