#pragma once

// A CUPS scheduler of the test's own: its configuration, spool, logs and socket live in a
// private folder, it listens only on a Unix socket there and holds no printer of the system.
// Its queues are raw queues whose device is "capture:<file>": a backend script of the folder
// writes each job's bytes to "<file>.<job id>" and its title to "<file>.<job id>.title"
// (file devices are allowed in this configuration only; the system's own "file:" needs the
// filters of the full cups package). The test points libcups at it with CUPS_SERVER.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

class PrivateCupsd {
public:
    // sFolder: an empty private folder of the test (its path must leave room for the socket).
    explicit PrivateCupsd(const std::string& sFolder) : m_sFolder(sFolder) {}
    ~PrivateCupsd() { Stop(); }

    static bool Available() { return ::access("/usr/sbin/cupsd", X_OK) == 0 && ::access("/usr/sbin/lpadmin", X_OK) == 0; }

    std::string Socket() const { return m_sFolder + "/run/cups.sock"; }
    std::string OutputFolder() const { return m_sFolder + "/out"; }

    bool Start() {
        namespace fs = std::filesystem;
        for (const char* s : {"run", "spool", "spool/tmp", "cache", "state", "log", "out", "bin/backend", "bin/daemon"})
            fs::create_directories(m_sFolder + "/" + s);
        ::chmod((m_sFolder + "/spool/tmp").c_str(), 0700);
        std::ofstream(m_sFolder + "/cupsd.conf") << "Listen " << Socket() << "\n"
                                                 << "LogLevel info\nBrowsing No\nWebInterface No\nDefaultAuthType None\n"
                                                 << "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                                 << "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n";
        std::ofstream(m_sFolder + "/cups-files.conf")
            << "FileDevice Yes\nServerRoot " << m_sFolder << "\nServerBin " << m_sFolder << "/bin\nRequestRoot " << m_sFolder
            << "/spool\nCacheDir " << m_sFolder << "/cache\nStateDir " << m_sFolder << "/state\nTempDir " << m_sFolder
            << "/spool/tmp\nAccessLog " << m_sFolder << "/log/access_log\nErrorLog " << m_sFolder << "/log/error_log\nPageLog "
            << m_sFolder << "/log/page_log\nPrintcap " << m_sFolder << "/state/printcap\n";
        const std::string sBackend = m_sFolder + "/bin/backend/capture";
        std::ofstream(sBackend) << "#!/bin/sh\n"
                                   "[ $# -eq 0 ] && { echo 'direct capture \"Unknown\" \"Capture\"'; exit 0; }\n"
                                   "out=\"${DEVICE_URI#capture:}.$1\"\n"
                                   "if [ -n \"$6\" ]; then cat \"$6\" > \"$out.part\"; else cat > \"$out.part\"; fi || exit 1\n"
                                   "printf '%s' \"$3\" > \"$out.title\"\n"
                                   "mv \"$out.part\" \"$out\"\n";
        // Not open to others: the scheduler then runs it as the user it runs as.
        ::chmod(sBackend.c_str(), 0700);
        std::error_code e;
        fs::create_symlink("/usr/lib/cups/daemon/cups-exec", m_sFolder + "/bin/daemon/cups-exec", e);
        m_iPid = ::fork();
        if (m_iPid == 0) {
            const std::string sConf = m_sFolder + "/cupsd.conf", sFiles = m_sFolder + "/cups-files.conf";
            ::execl("/usr/sbin/cupsd", "cupsd", "-f", "-c", sConf.c_str(), "-s", sFiles.c_str(), (char*)nullptr);
            ::_exit(127);
        }
        if (m_iPid < 0)
            return false;
        // Ready once it says so to lpstat (whose exit status is 0 either way).
        const auto uEnd = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < uEnd) {
            if (Run({"/usr/bin/lpstat", "-r"}, true) == 0 && m_sLastOutput.find("scheduler is running") != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    void Stop() {
        if (m_iPid <= 0)
            return;
        ::kill(m_iPid, SIGTERM);
        int iStatus = 0;
        const auto uEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (::waitpid(m_iPid, &iStatus, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > uEnd) {
                ::kill(m_iPid, SIGKILL);
                ::waitpid(m_iPid, &iStatus, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        m_iPid = -1;
    }

    // A raw queue capturing its jobs to OutputFolder()/<name>.<job id>; sInfo is its
    // description (printer-info).
    bool AddQueue(const std::string& sName, const std::string& sInfo = "") {
        std::vector<std::string> v = {"/usr/sbin/lpadmin", "-p", sName, "-E", "-v", "capture:" + OutputFolder() + "/" + sName};
        if (!sInfo.empty()) {
            v.push_back("-D");
            v.push_back(sInfo);
        }
        return Run(v) == 0;
    }
    bool SetDefault(const std::string& sName) { return Run({"/usr/sbin/lpadmin", "-d", sName}) == 0; }

    // The finished job files of a queue, oldest job first.
    std::vector<std::string> JobFiles(const std::string& sQueue) const {
        std::vector<std::pair<int, std::string>> v;
        std::error_code e;
        for (const auto& d : std::filesystem::directory_iterator(OutputFolder(), e)) {
            const std::string sName = d.path().filename().string();
            const std::string sPrefix = sQueue + ".";
            if (sName.rfind(sPrefix, 0) != 0 || sName.find(".part") != std::string::npos || sName.find(".title") != std::string::npos)
                continue;
            v.emplace_back(std::atoi(sName.c_str() + sPrefix.size()), d.path().string());
        }
        std::sort(v.begin(), v.end());
        std::vector<std::string> vOut;
        for (auto& p : v)
            vOut.push_back(p.second);
        return vOut;
    }
    // Waits until the queue has written at least iCount jobs.
    bool WaitForJobs(const std::string& sQueue, size_t iCount, int iTimeoutMs) const {
        const auto uEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
        while (JobFiles(sQueue).size() < iCount) {
            if (std::chrono::steady_clock::now() > uEnd)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }
    // Every job the scheduler holds has ended (completed, cancelled or aborted).
    bool Idle() { return Run({"/usr/bin/lpstat", "-o"}, true) == 0 && m_sLastOutput.empty(); }

    std::string ErrorLog() const {
        std::ifstream in(m_sFolder + "/log/error_log");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

private:
    int Run(const std::vector<std::string>& vArgs, bool bCapture = false) {
        int aOut[2] = {-1, -1};
        if (bCapture && ::pipe(aOut) != 0)
            return -1;
        const pid_t iPid = ::fork();
        if (iPid == 0) {
            ::setenv("CUPS_SERVER", Socket().c_str(), 1);
            if (bCapture) {
                ::dup2(aOut[1], 1);
                ::close(aOut[0]);
            } else {
                ::freopen("/dev/null", "w", stdout);
            }
            ::freopen("/dev/null", "w", stderr);
            std::vector<char*> v;
            for (const std::string& s : vArgs)
                v.push_back(const_cast<char*>(s.c_str()));
            v.push_back(nullptr);
            ::execv(v[0], v.data());
            ::_exit(127);
        }
        m_sLastOutput.clear();
        if (bCapture) {
            ::close(aOut[1]);
            char a[512];
            ssize_t n;
            while ((n = ::read(aOut[0], a, sizeof a)) > 0)
                m_sLastOutput.append(a, size_t(n));
            ::close(aOut[0]);
        }
        int iStatus = 0;
        ::waitpid(iPid, &iStatus, 0);
        return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
    }

    std::string m_sFolder;
    pid_t m_iPid = -1;
    std::string m_sLastOutput;
};
