#pragma once

// One VoicePeer program (tests/media/voice) as a child process: a meeting member's media
// side on its own PulseAudio server. Its stdin takes the router's 174 data ("T <hex>"), its
// stdout lines are read on a thread of its own. Shared by the two-client voice test and the
// media client benchmark.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/ChildPipes.h"

// One VoicePeer process: its stdin takes the router's 174 data, its stdout lines are read on a
// thread of its own and handed to fLine.
class VoicePeerProcess {
public:
    static std::string Hex(const std::string& s)
    {
        static const char* k = "0123456789abcdef";
        std::string o;
        for (unsigned char c : s) {
            o += k[c >> 4];
            o += k[c & 15];
        }
        return o;
    }

    static std::string Unhex(const std::string& s)
    {
        std::string o;
        for (size_t i = 0; i + 1 < s.size(); i += 2) {
            int v = 0;
            if (std::sscanf(s.c_str() + i, "%2x", &v) != 1)
                return "";
            o += char(v);
        }
        return o;
    }

    VoicePeerProcess(const std::vector<std::string>& vArgs, std::function<void(const std::string&)> fLine) : m_fLine(std::move(fLine))
    {
        m_iPid = StartWithPipes(vArgs, m_iStdin, m_iStdout);
        if (m_iPid <= 0)
            return;
        m_hReader = std::thread([this] { Read(); });
    }
    ~VoicePeerProcess() { Finish(); }

    void Send(const std::string& sLine)
    {
        std::lock_guard<std::mutex> g(m_uWriteLock);
        const std::string s = sLine + "\n";
        if (m_iStdin >= 0)
            [[maybe_unused]] ssize_t n = ::write(m_iStdin, s.data(), s.size());
    }
    bool Finish()
    {
        if (m_iPid <= 0)
            return m_bClean;
        Send("QUIT");
        int iStatus = 0;
        const auto uEnd = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        pid_t r = 0;
        while ((r = ::waitpid(m_iPid, &iStatus, WNOHANG)) == 0 && std::chrono::steady_clock::now() < uEnd)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (r == 0) {
            ::kill(m_iPid, SIGKILL);
            ::waitpid(m_iPid, &iStatus, 0);
        }
        m_bClean = r == m_iPid && WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0;
        m_iPid = 0;
        {
            // Another thread may be sending.
            std::lock_guard<std::mutex> g(m_uWriteLock);
            if (m_iStdin >= 0)
                ::close(m_iStdin);
            m_iStdin = -1;
        }
        if (m_hReader.joinable())
            m_hReader.join();
        return m_bClean;
    }

private:
    void Read()
    {
        std::string sPending;
        char a[65536];
        for (;;) {
            const ssize_t n = ::read(m_iStdout, a, sizeof(a));
            if (n <= 0)
                break;
            sPending.append(a, size_t(n));
            size_t i;
            while ((i = sPending.find('\n')) != std::string::npos) {
                m_fLine(sPending.substr(0, i));
                sPending.erase(0, i + 1);
            }
        }
        ::close(m_iStdout);
    }

    std::function<void(const std::string&)> m_fLine;
    pid_t m_iPid = 0;
    int m_iStdin = -1;
    int m_iStdout = -1;
    std::thread m_hReader;
    std::mutex m_uWriteLock;
    bool m_bClean = false;
};

