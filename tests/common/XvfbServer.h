#pragma once

// A private virtual X server for tests and benchmarks that read the screen: Xvfb started with
// one screen of the given size, on a display number it chooses itself (-displayfd), without
// key auto-repeat, ended with the object. Header-only.

#include <csignal>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>
#include <sys/types.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

class XvfbServer {
public:
    // The server program, or empty when it is not installed.
    static std::string Program() {
        for (const char* s : {"/usr/bin/Xvfb", "/usr/local/bin/Xvfb"})
            if (::access(s, X_OK) == 0)
                return s;
        return "";
    }

    // Starts the server and waits (up to iTimeoutMs) until it announces its display.
    bool Start(int iWidth, int iHeight, int iTimeoutMs = 60000) {
        const std::string sProgram = Program();
        if (sProgram.empty())
            return false;
        int aPipe[2];
        if (::pipe(aPipe) != 0)
            return false;
        const std::string sScreen = std::to_string(iWidth) + "x" + std::to_string(iHeight) + "x24";
        const std::string sFd = std::to_string(aPipe[1]);
        // Without key auto-repeat ("-r"): a key typed into the server and held across a stall of
        // a busy machine would otherwise come again as more presses.
        std::vector<std::string> vArguments = {"Xvfb", "-displayfd", sFd, "-screen", "0", sScreen, "-nolisten", "tcp",
                                               "-noreset", "-r"};
        vArguments.insert(vArguments.end(), m_vExtraArguments.begin(), m_vExtraArguments.end());
        std::vector<char*> vArgv;
        for (std::string& s : vArguments)
            vArgv.push_back(s.data());
        vArgv.push_back(nullptr);
        m_iPid = ::fork();
        if (m_iPid == 0) {
            ::close(aPipe[0]);
            ::execv(sProgram.c_str(), vArgv.data());
            ::_exit(127);
        }
        ::close(aPipe[1]);
        if (m_iPid < 0) {
            ::close(aPipe[0]);
            return false;
        }
        // The server writes its display number and a newline once it accepts connections.
        std::string sNumber;
        pollfd uPoll{aPipe[0], POLLIN, 0};
        while (sNumber.find('\n') == std::string::npos && ::poll(&uPoll, 1, iTimeoutMs) > 0) {
            char c[16];
            const ssize_t n = ::read(aPipe[0], c, sizeof(c));
            if (n <= 0)
                break;
            sNumber.append(c, size_t(n));
        }
        ::close(aPipe[0]);
        if (sNumber.find('\n') == std::string::npos) {
            Stop();
            return false;
        }
        m_sDisplay = ":" + sNumber.substr(0, sNumber.find('\n'));
        return true;
    }
    void Stop() {
        if (m_iPid > 0) {
            ::kill(m_iPid, SIGTERM);
            int iStatus = 0;
            ::waitpid(m_iPid, &iStatus, 0);
        }
        m_iPid = -1;
    }
    ~XvfbServer() { Stop(); }

    const std::string& Display() const { return m_sDisplay; }
    pid_t Pid() const { return m_iPid; }
    // Added to the server's command line by the next Start, e.g. {"-extension", "MIT-SHM"}
    // for a server without that extension.
    void SetExtraArguments(std::vector<std::string> vArguments) { m_vExtraArguments = std::move(vArguments); }

private:
    pid_t m_iPid = -1;
    std::vector<std::string> m_vExtraArguments;
    std::string m_sDisplay;
};
