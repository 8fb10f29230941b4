#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

// The CPU time a process has used (user + system) in milliseconds, from /proc; 0 when it
// cannot be read. For benches that weigh a server's work beside their own.
inline double ProcessCpuMs(pid_t iPid) {
    std::ifstream in("/proc/" + std::to_string(iPid) + "/stat");
    std::string sLine;
    std::getline(in, sLine);
    const size_t iEnd = sLine.rfind(')');
    if (iEnd == std::string::npos)
        return 0;
    std::istringstream ss(sLine.substr(iEnd + 2));
    std::string sField;
    unsigned long long uUser = 0, uSystem = 0;
    for (int i = 3; i <= 15 && ss >> sField; ++i) {
        if (i == 14)
            uUser = std::stoull(sField);
        if (i == 15)
            uSystem = std::stoull(sField);
    }
    return double(uUser + uSystem) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}
