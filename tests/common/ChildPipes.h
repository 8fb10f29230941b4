#pragma once

// A test program started as a child process with its stdin and stdout on pipes (argv[0] is
// the program's path; no shell). Returns the child's pid, or -1 when the pipes cannot be
// made; a program that cannot be run ends its child with 127.

#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

inline pid_t StartWithPipes(std::vector<std::string> vArgs, int& iStdin, int& iStdout) {
    int aIn[2], aOut[2];
    if (::pipe(aIn) != 0)
        return -1;
    if (::pipe(aOut) != 0) {
        ::close(aIn[0]);
        ::close(aIn[1]);
        return -1;
    }
    std::vector<char*> v;
    for (std::string& s : vArgs)
        v.push_back(s.data());
    v.push_back(nullptr);
    const pid_t iPid = ::fork();
    if (iPid == 0) {
        ::dup2(aIn[0], 0);
        ::dup2(aOut[1], 1);
        ::close(aIn[1]);
        ::close(aOut[0]);
        ::execv(v[0], v.data());
        ::_exit(127);
    }
    ::close(aIn[0]);
    ::close(aOut[1]);
    iStdin = aIn[1];
    iStdout = aOut[0];
    return iPid;
}
