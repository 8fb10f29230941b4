#pragma once
// Live client tests run the client's clocks fast (a tick of 10 ms, a heartbeat every third
// tick) so that heartbeats, reconnections and answers happen within a test's time, start each
// client from a fresh socket table and point it at the test's router. WaitFor polls what the
// client's threads change, for an outcome (bounded only against a hang: OutcomeWait.h).

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "SocketManager/SocketList.h"
#include "SocketManager/SocketSettings.h"
#include "client/ClientTiming.h"
#include "client/connection/Client.h"
#include "common/FakeMeetingRouter.h"
#include "common/OutcomeWait.h"

namespace live_client {

inline bool WaitFor(const std::function<bool()>& f, int iTimeoutMs) {
    const auto uEnd = outcome_wait::Deadline(iTimeoutMs);
    while (!f()) {
        if (std::chrono::steady_clock::now() >= uEnd)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline void UseFastClock(int iTickMs = 10, int iTicksPerHeartbeat = 3, int iConnectTimeoutMs = 1000) {
    ClientTiming& u = ClientTiming::Get();
    u.m_iTickMs = iTickMs;
    u.m_iTicksPerHeartbeat = iTicksPerHeartbeat;
    u.m_iPollMs = 10;
    u.m_uSocketTiming.m_iSelectTimeoutMs = 50;
    u.m_uSocketTiming.m_iConnectTimeoutMs = iConnectTimeoutMs;
    SocketList::ResetForTesting();
    g_iMyFDSetSize = 16;
}

// A client for meeting 4711 on the test's router (which must be started), as sName in the
// given deploy mode; not yet started.
inline ::testing::AssertionResult NewClientAt(const FakeMeetingRouter& uRouter, std::unique_ptr<Client>& oClient,
                                              const char* sName, const char* sDeployMode) {
    SocketSettings uSettings;
    uSettings.m_iRouterPort = uRouter.Port();
    SocketSettings::Set(uSettings);
    oClient = std::make_unique<Client>();
    const std::string sConfig = std::string("<__RouterServerIP__>127$0$0$1</__RouterServerIP__>"
                                            "<__MeetingId__>4711</__MeetingId__><__Name__>") +
                                sName + "</__Name__><__DeployMode__>" + sDeployMode + "</__DeployMode__>";
    if (!oClient->Initialize(sConfig.c_str()))
        return ::testing::AssertionFailure() << "the client refused its settings";
    return ::testing::AssertionSuccess();
}

}  // namespace live_client
