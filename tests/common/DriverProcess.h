#pragma once

// A meeting driver program (tests/client/meeting) run as a child process: its stdin takes
// GUI command texts, its stdout lines (what its front end was asked) are collected with the
// time each was read. Shared by the two-client meeting tests and the meeting benchmark.
// Every wait is for an outcome (a line the driver writes: its start, its admission, an answer)
// and follows OutcomeWait.h: whatever shorter bound the caller names, a line is not given up
// on before a minute has passed, unless the driver's output has ended and it cannot come.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/ChildPipes.h"
#include "common/OutcomeWait.h"

// A driver process with its stdin and stdout on pipes; its stdout lines are collected.
class DriverProcess {
public:
    // The meeting driver program at sProgram, as one meeting's member.
    DriverProcess(const std::string& sProgram, const std::string& sRole, const std::string& sName, int iPort, int iMeetingId,
                  const std::string& sPassword, bool bCipher, const std::string& sFolder,
                  const std::string& sAccessCode = "", const std::vector<std::string>& vExtraArguments = {})
        : m_sName(sName) {
        std::vector<std::string> vArgs = {sProgram, "--role", sRole, "--name", sName, "--port",
                                          std::to_string(iPort), "--meeting", std::to_string(iMeetingId),
                                          "--password", sPassword, "--cipher", bCipher ? "Y" : "N",
                                          "--folder", sFolder, "--access-code", sAccessCode};
        vArgs.insert(vArgs.end(), vExtraArguments.begin(), vExtraArguments.end());
        m_iPid = StartWithPipes(std::move(vArgs), m_iStdin, m_iStdout);
        if (m_iPid <= 0)
            return;
        m_hReader = std::thread([this] { Read(); });
    }
    ~DriverProcess() { Finish(); }

    void Send(const std::string& sLine) {
        std::string s = sLine + "\n";
        if (m_iStdin >= 0)
            [[maybe_unused]] ssize_t n = ::write(m_iStdin, s.data(), s.size());
    }
    // Ends the client (QUIT) and waits for the process; true when it said BYE and ended 0.
    bool Finish() {
        if (m_iPid <= 0)
            return m_bFinishedCleanly;
        Send("QUIT");
        WaitFor([](const std::string& s) { return s == "BYE"; }, 10000);
        ::close(m_iStdin);
        m_iStdin = -1;
        int iStatus = 0;
        const auto uEnd = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        pid_t r = 0;
        while ((r = ::waitpid(m_iPid, &iStatus, WNOHANG)) == 0 && std::chrono::steady_clock::now() < uEnd)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (r == 0) {
            ::kill(m_iPid, SIGKILL);
            ::waitpid(m_iPid, &iStatus, 0);
        }
        m_iPid = -1;
        if (m_hReader.joinable())
            m_hReader.join();
        ::close(m_iStdout);
        // A leak the sanitizer finds at exit ends the process with a status of its own.
        m_bFinishedCleanly = r > 0 && WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0 && Count([](const std::string& s) { return s == "BYE"; }) == 1;
        return m_bFinishedCleanly;
    }

    bool WaitFor(const std::function<bool(const std::string&)>& f, int iTimeoutMs) {
        return WaitForLines([&](const std::vector<std::string>& v) { return std::any_of(v.begin(), v.end(), f); }, iTimeoutMs);
    }
    // The time the first line with the prefix was read (waits for it); false after the time-out.
    bool TimeOf(const std::string& sPrefix, std::chrono::steady_clock::time_point& tOut, int iTimeoutMs = 10000) {
        if (!WaitForPrefix(sPrefix, iTimeoutMs))
            return false;
        std::lock_guard<std::mutex> g(m_uLock);
        for (size_t i = 0; i < m_vLines.size(); ++i)
            if (m_vLines[i].rfind(sPrefix, 0) == 0) {
                tOut = m_vTimes[i];
                return true;
            }
        return false;
    }
    bool WaitForPrefix(const std::string& sPrefix, int iTimeoutMs = 10000) {
        return WaitFor([&](const std::string& s) { return s.rfind(sPrefix, 0) == 0; }, iTimeoutMs);
    }
    int Count(const std::function<bool(const std::string&)>& f) {
        std::lock_guard<std::mutex> g(m_uLock);
        int n = 0;
        for (const std::string& s : m_vLines)
            n += f(s);
        return n;
    }
    int CountPrefix(const std::string& sPrefix) {
        return Count([&](const std::string& s) { return s.rfind(sPrefix, 0) == 0; });
    }
    // Waits until at least iCount lines start with the prefix; false after the time-out.
    bool WaitForPrefixCount(const std::string& sPrefix, int iCount, int iTimeoutMs = 10000) {
        return WaitForLines(
            [&](const std::vector<std::string>& v) {
                return std::count_if(v.begin(), v.end(), [&](const std::string& s) { return s.rfind(sPrefix, 0) == 0; }) >= iCount;
            },
            iTimeoutMs);
    }
    std::string Dump() {
        std::lock_guard<std::mutex> g(m_uLock);
        std::string s;
        for (const std::string& l : m_vLines)
            if (l.rfind("POST 5165", 0) != 0 && l.rfind("EXEC 39", 0) != 0)
                s += m_sName + "> " + l + "\n";
        return s;
    }

private:
    // Waits until fDone holds for the lines read so far; false once the bound has passed or the
    // output has ended without it.
    bool WaitForLines(const std::function<bool(const std::vector<std::string>&)>& fDone, int iTimeoutMs) {
        std::unique_lock<std::mutex> g(m_uLock);
        bool bDone = false;
        m_uChanged.wait_until(g, outcome_wait::Deadline(iTimeoutMs), [&] { return (bDone = fDone(m_vLines)) || m_bOutputEnded; });
        return bDone;
    }

    void Read() {
        std::string sPending;
        char aBuffer[4096];
        for (;;) {
            ssize_t n = ::read(m_iStdout, aBuffer, sizeof(aBuffer));
            if (n <= 0) {
                std::lock_guard<std::mutex> g(m_uLock);
                m_bOutputEnded = true;
                m_uChanged.notify_all();
                break;
            }
            sPending.append(aBuffer, size_t(n));
            size_t i;
            while ((i = sPending.find('\n')) != std::string::npos) {
                std::lock_guard<std::mutex> g(m_uLock);
                m_vLines.push_back(sPending.substr(0, i));
                m_vTimes.push_back(std::chrono::steady_clock::now());
                sPending.erase(0, i + 1);
                m_uChanged.notify_all();
            }
        }
    }

    std::string m_sName;
    pid_t m_iPid = -1;
    int m_iStdin = -1;
    int m_iStdout = -1;
    std::thread m_hReader;
    std::mutex m_uLock;
    std::condition_variable m_uChanged;
    std::vector<std::string> m_vLines;
    std::vector<std::chrono::steady_clock::time_point> m_vTimes;
    // The driver's stdout has closed: no line comes any more.
    bool m_bOutputEnded = false;
    bool m_bFinishedCleanly = false;
};

