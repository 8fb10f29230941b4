#include "client/Client.h"

#include <cstdio>

#include "support/InboundQueue.h"
#include "support/MyLog.h"
#include "support/Utility.h"

Client* g_oClient = nullptr;
InboundQueue* g_oInboundGUIMessageQueue = nullptr;

namespace {

// One line of "version.txt" without line breaks, tabs and spaces.
std::string CleanVersionLine(const char* sLine) {
    std::string s;
    for (const char* p = sLine; *p; ++p)
        if (*p != '\n' && *p != '\r' && *p != '\t' && *p != ' ')
            s.push_back(*p);
    return s;
}

}  // namespace

Client::Client() {
    m_oInboundQueue = nullptr;
    m_oOutboundQueue = nullptr;
    if (!g_oInboundGUIMessageQueue)
        g_oInboundGUIMessageQueue = new InboundQueue();

    m_bAuthenticated = false;
    ClientBase::m_iMeetingId = 0;
    ClientBase::m_iUserId = 0;
    ClientBase::m_iUserType = 0;
    m_iAccountServerPort = 0;
    m_bUseSSLOnly = false;
    m_bTunnelInUse = false;
    m_bHostStopsMeeting = true;
    m_iTraceFlags = 0;
    m_bAcceptPayloadKey = true;
    ClientBase::m_bAcceptPayloadKey = true;
    ClientBase::m_hConnectionState = 1;
    // The helper thread is made with the rest of the live client's threads.

    std::string sCurrent, sTemp;
    Utility::GetExecutableDirectory(sCurrent);
    Utility::GetTempDirectory(sTemp);
    ClientBase::m_sCurrentDirectory.Set(sCurrent);
    ClientBase::m_sTempDirectory.Set(sTemp);
    LOG_WRITE("Client::Client", 3, "m_sCurrentDirectory = %s\nm_sTempDirectory=%s", sCurrent.c_str(),
              sTemp.c_str());

    std::string sVersion;
    FILE* pFile = std::fopen((sCurrent + "/version.txt").c_str(), "r");
    if (pFile) {
        char sLine[513] = {};
        if (std::fgets(sLine, sizeof(sLine), pFile)) {
            sVersion = CleanVersionLine(sLine);
            if (std::fgets(sLine, sizeof(sLine), pFile))
                m_sSecondVersion = CleanVersionLine(sLine);
        }
        std::fclose(pFile);
    }
    ClientBase::m_sClientVersion.Set(sVersion.substr(0, 31));
    LOG_WRITE("Client::Client", 3, "m_sClientVersion = %s", sVersion.c_str());
}

Client::~Client() {
    delete g_oInboundGUIMessageQueue;
    g_oInboundGUIMessageQueue = nullptr;
}

void Client::Run() {
    // Not supported in this build: the live connection (transport, server address choice,
    // worker threads, firewall watch) is not built; the conversion never starts the client.
    LOG_WRITE("Client::Run", 3, "the live meeting connection is not available in this build");
}
