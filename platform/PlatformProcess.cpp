/*
 * Starts child programs with posix_spawn, collects their exit status with waitpid, and reads /proc
 * to tell which programs are running. A child started by Spawn is to be reaped once, either by a
 * caller that blocks in Wait or by ReapInBackground, which calls Wait on a thread of its own. List
 * does not depend on the others and works from /proc alone. No state is kept between calls.
 */
#include "platform/PlatformProcess.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <fstream>

extern char** environ;

bool PlatformProcess::Spawn(const std::vector<std::string>& vArgs,
                            const std::string& sWorkingDirectory, int& iProcessId, int& iError) {
    iProcessId = 0;
    iError = 0;
    if (vArgs.empty() || vArgs[0].empty()) {
        iError = EINVAL;
        return false;
    }
    std::vector<char*> vArgv;
    vArgv.reserve(vArgs.size() + 1);
    // The pointers lead into the strings of vArgs, so those must stay unchanged until the spawn
    // call returns.
    for (const std::string& s : vArgs)
        vArgv.push_back(const_cast<char*>(s.c_str()));
    vArgv.push_back(nullptr);

    posix_spawn_file_actions_t uActions;
    posix_spawn_file_actions_init(&uActions);
    if (!sWorkingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&uActions, sWorkingDirectory.c_str());
    pid_t pid = 0;
    const bool bSearchPath = vArgs[0].find('/') == std::string::npos;
    int iResult = bSearchPath
                      ? posix_spawnp(&pid, vArgv[0], &uActions, nullptr, vArgv.data(), environ)
                      : posix_spawn(&pid, vArgv[0], &uActions, nullptr, vArgv.data(), environ);
    posix_spawn_file_actions_destroy(&uActions);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (iResult != 0) {
        iError = iResult;
        return false;
    }
    iProcessId = static_cast<int>(pid);
    return true;
}

// For a positive id that is not an unreaped child, waitpid fails: the result is false and
// iExitCode stays -1. A child killed by signal 9 gives 128 + 9 = 137, which looks the same as a
// normal exit with status 137.
bool PlatformProcess::Wait(int iProcessId, int& iExitCode) {
    iExitCode = -1;
    int iStatus = 0;
    pid_t r;
    do {
        r = waitpid(static_cast<pid_t>(iProcessId), &iStatus, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0)
        return false;
    if (WIFEXITED(iStatus))
        iExitCode = WEXITSTATUS(iStatus);
    else if (WIFSIGNALED(iStatus))
        iExitCode = 128 + WTERMSIG(iStatus);
    return true;
}

// The caller must not Wait for the same child afterwards, since its status can be collected only
// once.
void PlatformProcess::ReapInBackground(int iProcessId) {
    try {
        std::thread([iProcessId] {
            int iExitCode = 0;
            Wait(iProcessId, iExitCode);
        }).detach();
    } catch (...) {
        // No thread: the child stays a zombie until this process ends.
    }
}

std::vector<PlatformProcess::ProcessEntry> PlatformProcess::List() {
    std::vector<ProcessEntry> vOut;
    DIR* pDir = opendir("/proc");
    if (!pDir)
        return vOut;
    while (dirent* pEntry = readdir(pDir)) {
        const char* sName = pEntry->d_name;
        int iPid = 0;
        bool bNumber = *sName != '\0';
        for (const char* p = sName; *p; ++p) {
            if (*p < '0' || *p > '9') {
                bNumber = false;
                break;
            }
            iPid = iPid * 10 + (*p - '0');
            // Tested after each digit, so the multiplication starts from at most 99999999 and its
            // result fits an int.
            if (iPid > 99999999) {
                bNumber = false;
                break;
            }
        }
        if (!bNumber)
            continue;
        std::string sBase = std::string("/proc/") + sName;
        ProcessEntry uEntry;
        uEntry.m_iProcessId = iPid;
        // The executable's path is the true name; other users' processes hide it, and then
        // the first argument, then the (15-character) command name stand in.
        char sLink[4096];
        ssize_t n = readlink((sBase + "/exe").c_str(), sLink, sizeof(sLink) - 1);
        std::string sPath;
        if (n > 0) {
            sPath.assign(sLink, static_cast<size_t>(n));
            // Linux adds this to the link when the running file was removed or replaced:
            // "/usr/bin/foo (deleted)" becomes "/usr/bin/foo".
            const std::string sDeleted = " (deleted)";
            if (sPath.size() > sDeleted.size() &&
                sPath.compare(sPath.size() - sDeleted.size(), sDeleted.size(), sDeleted) == 0)
                sPath.resize(sPath.size() - sDeleted.size());
        } else {
            std::ifstream uCmd(sBase + "/cmdline", std::ios::binary);
            // Arguments are separated by zero bytes, so this reads the first one. Kernel threads
            // have none and fall through to comm.
            std::getline(uCmd, sPath, '\0');
            if (sPath.empty()) {
                std::ifstream uComm(sBase + "/comm");
                std::getline(uComm, sPath);
            }
        }
        if (sPath.empty())
            continue;  // the process ended while we looked
        size_t iSlash = sPath.rfind('/');
        uEntry.m_sExecutable = iSlash == std::string::npos ? sPath : sPath.substr(iSlash + 1);
        vOut.push_back(uEntry);
    }
    closedir(pDir);
    return vOut;
}
