#pragma once

#include <atomic>
#include <memory>
#include <string>

// One request to the audio conference server, each attempt ("run") on a thread of its own so
// that the caller can give up after a time limit and try the next way: first the web library
// on the port, then the raw HTTP connection. A run started from port 443 stays on TLS for
// its raw attempt ("https://"), so an access code is never sent in the clear because a port
// was blocked.
//
// Runs that the caller stopped waiting for may still finish later: they write only into state
// they share with the object, never into the object itself, so the object may be deleted as
// soon as Request returns.
class WebRequestInThread {
public:
    static constexpr int RESULT_SIZE = 4096;
    static constexpr int PLAIN_TCP_TIMEOUT_SECONDS = 14;

    WebRequestInThread();
    ~WebRequestInThread();
    WebRequestInThread(const WebRequestInThread&) = delete;
    WebRequestInThread& operator=(const WebRequestInThread&) = delete;

    // Runs until one finishes with a status or every way was tried; true when a run finished
    // with a status. m_sResult then holds the server's reply.
    bool Request();
    // One run with the current fields, on the caller's thread.
    void Run();

    int m_iTimeout = 7;
    std::string m_sResult;
    std::string m_sRequestString;
    std::string m_sPath;
    bool m_bRunFinished = false;
    std::string m_sServerAddress;
    int m_iServerPort = 80;
    bool m_bPlainTCP = false;
    bool m_bStatusReceived = false;

    // Test support: wait until every run of the process has ended; the raw attempt's limit.
    static bool WaitForRunsForTesting(int iTimeoutMs);
    static inline std::atomic<int> m_iPlainTCPTimeoutSeconds{PLAIN_TCP_TIMEOUT_SECONDS};

private:
    struct Shared;
    struct RunInput {
        std::string sPath;
        std::string sRequestString;
        std::string sServerAddress;
        int iPort = 80;
        bool bPlainTCP = false;
    };
    static void Execute(const RunInput& uInput, const std::shared_ptr<Shared>& pShared, int iRun);
    bool StartRun(int iRun);

    std::shared_ptr<Shared> m_pShared;
};
