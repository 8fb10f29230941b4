#pragma once

#include <string>
#include <vector>

// Starting programs and listing processes. Programs are started with posix_spawn from an
// argument vector: no shell ever reads a command line.
class PlatformProcess {
public:
    struct ProcessEntry {
        int m_iProcessId = 0;
        std::string m_sExecutable;  // file name of the executable, without its folder
    };

    // Starts vArgs[0] (searched in PATH when it holds no '/') with vArgs as its arguments, in
    // sWorkingDirectory when not empty. False with the error number in iError when it could
    // not be started.
    static bool Spawn(const std::vector<std::string>& vArgs, const std::string& sWorkingDirectory,
                      int& iProcessId, int& iError);
    // Waits for the child to end; its exit status (128 + signal when it was killed).
    static bool Wait(int iProcessId, int& iExitCode);
    // Reaps the child when it ends, so a caller that does not wait leaves no zombie.
    static void ReapInBackground(int iProcessId);
    // The processes visible in /proc.
    static std::vector<ProcessEntry> List();
};
