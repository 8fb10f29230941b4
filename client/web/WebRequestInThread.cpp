/*
 * Sends one enciphered request to the audio server and waits a limited time for a reply carrying a
 * status. Request starts each try on a detached thread through StartRun, first through HLib and,
 * if that brings no status, through HTTPConnection. Execute does the work of a try and leaves its
 * outcome in Shared, from which the waiting side copies it under the lock. Run does a single try
 * on the calling thread instead. Runs are numbered, so a late one can be told from the one being
 * waited for.
 */
#include "client/web/WebRequestInThread.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "client/web/HLib.h"
#include "SocketManager/HTTPConnection.h"
#include "support/ClientBase.h"
#include "support/HostLookup.h"
#include "support/MyConfigure.h"
#include "support/MyLog.h"
#include "support/TraceBits.h"
#include "support/Utility.h"

// What the runs and the caller share. Only the run the caller waits for, or a run that got
// the server's status, may write the result: an older run that gives up late must not
// overwrite an answer or end the wait for the newer one.
struct WebRequestInThread::Shared {
    // Guards the members below (m_uFinished waits on it).
    std::mutex m_uLock;
    std::condition_variable m_uFinished;
    // Raised under the lock before each run starts. A run keeps the number it was given and
    // compares it at its end to learn whether a newer one has replaced it.
    int m_iCurrentRun = 0;
    bool m_bRunFinished = false;    // the current run has ended
    bool m_bStatusReceived = false; // some run got the server's status
    std::string m_sResult;
};

namespace {

const char* const kPortOpen = "<__TCP_PORT_CONNECT_TO_AUDIO__>";
const char* const kPortClose = "</__TCP_PORT_CONNECT_TO_AUDIO__>";

// Runs still going anywhere in the process: g_uRunsLock guards g_iActiveRuns (g_uRunsDone
// waits on it).
std::mutex g_uRunsLock;
std::condition_variable g_uRunsDone;
// Counts the detached threads of StartRun only; a direct call of Run is not included.
int g_iActiveRuns = 0;

std::string ReadSetting(const char* sOpen, const char* sClose) {
    std::string sValue;
    if (MyConfigure* pConfigure = MyConfigure::GetInstance())
        pConfigure->ReadConfigure(sOpen, sClose, sValue);
    return sValue;
}

void WriteSetting(const char* sOpen, const char* sClose, const std::string& sValue) {
    if (MyConfigure* pConfigure = MyConfigure::GetInstance())
        pConfigure->WriteConfigure(sOpen, sClose, sValue.c_str());
}

}  // namespace

WebRequestInThread::WebRequestInThread() : m_pShared(std::make_shared<Shared>()) {}

WebRequestInThread::~WebRequestInThread() = default;

bool WebRequestInThread::WaitForRunsForTesting(int iTimeoutMs) {
    std::unique_lock<std::mutex> uGuard(g_uRunsLock);
    return g_uRunsDone.wait_for(uGuard, std::chrono::milliseconds(iTimeoutMs), [] { return g_iActiveRuns == 0; });
}

// Works only on the copied input and the shared block, not on the object: a detached run may still
// be going after the caller gave up and destroyed the object.
void WebRequestInThread::Execute(const RunInput& uInput, const std::shared_ptr<Shared>& pShared, int iRun) {
    const char* kFunction = "WebRequestInThread::Run";
    std::string sEnciphered;
    Utility::EncryptRequest(uInput.sRequestString, sEnciphered);
    const std::string sURL = uInput.sPath + "?" + sEnciphered;
    if (ClientBase::m_iTraceLevel.load() & TraceBit::USER_TEXT)
        LOG_WRITE(kFunction, 0, "sending a request to the audio server");
    // The query carries the enciphered access codes: only the path is logged, debug or not.
    if (ReadSetting("<__IS_DEBUG__>", "</__IS_DEBUG__>") == "Y")
        LOG_WRITE(kFunction, 0, "Request audio server: m_sServerAddress = %s, m_iServerPort = %d, sURL = %s",
                  uInput.sServerAddress.c_str(), uInput.iPort, HostLookup::TrimURLQuery(sURL).c_str());
    else
        LOG_WRITE(kFunction, 0, "Request audio server: m_sServerAddress = %s, m_iServerPort = %d",
                  uInput.sServerAddress.c_str(), uInput.iPort);

    std::string sResult;
    if (uInput.bPlainTCP) {
        LOG_WRITE(kFunction, 0, "Now try HTTPConnection::SendRequest()");
        const std::string sFullURL = uInput.iPort == 443
                                         ? "https://" + uInput.sServerAddress + sURL
                                         : "http://" + uInput.sServerAddress + ":" + std::to_string(uInput.iPort) + sURL;
        HTTPResponse uResponse;
        bool bRefused = false;
        HTTPConnection::SendRequest(sFullURL, "", "", "", nullptr, 0, m_iPlainTCPTimeoutSeconds.load(), false, uResponse,
                                    bRefused);
        const std::string sBody = uResponse.BodyText();
        if (sBody.empty()) {
            // A body of RESULT_SIZE bytes or more is dropped: sResult stays empty and the run ends
            // without a status.
            LOG_WRITE(kFunction, 2, "HTTPConnection::SendRequest() failed");
        } else if (sBody.size() < size_t(RESULT_SIZE)) {
            sResult = sBody;
            WriteSetting("<__PLAIN_TCP_CONNECT_TO_AUDIO__>", "</__PLAIN_TCP_CONNECT_TO_AUDIO__>", "Y");
        }
    } else {
        HLib oRequest;
        auto pPage = std::make_unique_for_overwrite<char[]>(RESULT_SIZE);
        int iPortUsed = uInput.iPort;
        oRequest.GetPage(uInput.sServerAddress.c_str(), uInput.iPort, sURL.c_str(), RESULT_SIZE, "", pPage.get(),
                         iPortUsed);
        sResult = pPage.get();
    }

    std::string sStatus;
    const bool bStatus = Utility::GetTagValue(sResult.c_str(), "<__Status__>", "</__Status__>", sStatus);
    if (bStatus) {
        if (sStatus == "SUCCEED") {
            // Request reads this port back later, so a port that worked once is tried first the
            // next time.
            WriteSetting(kPortOpen, kPortClose, std::to_string(uInput.iPort));
            LOG_WRITE(kFunction, 0, "Request to the audio server returns successfully");
        } else {
            std::string sReason;
            Utility::GetTagValue(sResult.c_str(), "<__Reason__>", "</__Reason__>", sReason);
            LOG_WRITE(kFunction, 2, "Request to the audio server failed: %s", sReason.c_str());
        }
    } else {
        LOG_WRITE(kFunction, 2, "Request to the audio server failed to return __Status__");
    }
    std::lock_guard<std::mutex> uGuard(pShared->m_uLock);
    const bool bCurrent = iRun == pShared->m_iCurrentRun;
    // Say run 1 timed out and run 2 is being waited for. If run 1 now fails, it is neither current
    // nor has a status, so it changes nothing. If it brings a status, that is stored and ends the
    // wait for run 2. Once a status is stored, later results are ignored.
    if (!pShared->m_bStatusReceived && (bStatus || bCurrent)) {
        pShared->m_sResult = sResult;
        pShared->m_bStatusReceived = bStatus;
    }
    if (bCurrent || bStatus)
        pShared->m_bRunFinished = true;
    pShared->m_uFinished.notify_all();
}

void WebRequestInThread::Run() {
    RunInput uInput {m_sPath, m_sRequestString, m_sServerAddress, m_iServerPort, m_bPlainTCP};
    int iRun = 0;
    {
        // The lock is held only to take a number. Execute locks the same mutex at its end, so
        // keeping it across the call would deadlock.
        std::lock_guard<std::mutex> uGuard(m_pShared->m_uLock);
        iRun = ++m_pShared->m_iCurrentRun;
        m_pShared->m_bRunFinished = false;
    }
    Execute(uInput, m_pShared, iRun);
    std::lock_guard<std::mutex> uGuard(m_pShared->m_uLock);
    m_sResult = m_pShared->m_sResult;
    m_bStatusReceived = m_pShared->m_bStatusReceived;
    m_bRunFinished = m_pShared->m_bRunFinished;
}

bool WebRequestInThread::StartRun(int iRun) {
    RunInput uInput {m_sPath, m_sRequestString, m_sServerAddress, m_iServerPort, m_bPlainTCP};
    {
        std::lock_guard<std::mutex> uGuard(g_uRunsLock);
        // Counted before the thread exists, so that WaitForRunsForTesting cannot see zero while a
        // run is about to start. If the thread cannot be created, the handler below takes the
        // count back.
        ++g_iActiveRuns;
    }
    try {
        // Everything is captured by value and the object itself is not: the copied pointer keeps
        // the shared block alive until the last run has ended.
        std::thread([uInput, pShared = m_pShared, iRun] {
            Execute(uInput, pShared, iRun);
            std::lock_guard<std::mutex> uGuard(g_uRunsLock);
            --g_iActiveRuns;
            g_uRunsDone.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        LOG_WRITE("WebRequestInThread::Request", 2, "the request thread could not be started: %s", e.what());
        std::lock_guard<std::mutex> uGuard(g_uRunsLock);
        --g_iActiveRuns;
        return false;
    }
    return true;
}

bool WebRequestInThread::Request() {
    const char* kFunction = "WebRequestInThread::Request";
    // Only the two standard ports give way to the remembered one; another port is taken as the
    // caller's choice. An empty or non-numeric setting becomes 0 and fails the range check, so the
    // port stays as it is.
    if (m_iServerPort == 80 || m_iServerPort == 443) {
        const std::string sPort = ReadSetting(kPortOpen, kPortClose);
        const int iPort = std::atoi(sPort.c_str());
        if (iPort > 0 && iPort <= 65535)
            m_iServerPort = iPort;
    }
    // At most two passes: the first may switch m_bPlainTCP on, and a pass with it on always
    // returns.
    for (;;) {
        int iRun = 0;
        {
            std::lock_guard<std::mutex> uGuard(m_pShared->m_uLock);
            iRun = ++m_pShared->m_iCurrentRun;
            m_pShared->m_bRunFinished = false;
        }
        const bool bStarted = StartRun(iRun);
        bool bFinished = false;
        bool bStatus = false;
        {
            std::unique_lock<std::mutex> uGuard(m_pShared->m_uLock);
            // m_iTimeout counts waits of one second each, so 30 means up to about 30 seconds; the
            // end of the run cuts the wait short. If the thread did not start there is nothing to
            // wait for, and the code goes straight on to the next way.
            for (int iWaited = 0; bStarted && iWaited < m_iTimeout && !m_pShared->m_bRunFinished; ++iWaited)
                m_pShared->m_uFinished.wait_for(uGuard, std::chrono::milliseconds(1000),
                                                [this] { return m_pShared->m_bRunFinished; });
            bFinished = m_pShared->m_bRunFinished;
            bStatus = m_pShared->m_bStatusReceived;
            // Copied while the lock is held, since a run given up earlier may still write its
            // result here.
            m_sResult = m_pShared->m_sResult;
            m_bStatusReceived = bStatus;
            m_bRunFinished = bFinished;
        }
        // A timeout below 1 means start and do not wait: the run carries on by itself, and the
        // second way is not tried.
        if (m_iTimeout < 1)
            return bFinished;
        if (bFinished && bStatus)
            return true;
        // On the last way an ended run is enough for true, even without a status, so the caller
        // has to look at m_bStatusReceived as well.
        if (m_bPlainTCP)
            return bFinished;
        // The raw connection next, on the same port: from 443 that is TLS again, never port 80.
        m_bPlainTCP = true;
        LOG_WRITE(kFunction, 0, "Request of %s failed to complete within timeout: %d., Now try port %d in plain TCP",
                  m_sPath.c_str(), m_iTimeout, m_iServerPort);
    }
}
