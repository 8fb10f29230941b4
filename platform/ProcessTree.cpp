#include "platform/ProcessTree.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The parent from /proc/<pid>/stat: "pid (comm) state ppid ...". The command name may hold
// blanks and parentheses, so the fields are counted from its last ')'.
int ParentOfText(const char* sPid) {
    char sPath[64];
    std::snprintf(sPath, sizeof(sPath), "/proc/%s/stat", sPid);
    const int fd = ::open(sPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char aBuffer[512];
    const ssize_t n = ::read(fd, aBuffer, sizeof(aBuffer) - 1);
    ::close(fd);
    if (n <= 0)
        return -1;
    aBuffer[n] = 0;
    const char* pEnd = std::strrchr(aBuffer, ')');
    if (!pEnd || pEnd[1] != ' ' || !pEnd[2] || pEnd[3] != ' ')
        return -1;
    char* pAfter = nullptr;
    const long iParent = std::strtol(pEnd + 4, &pAfter, 10);
    return pAfter == pEnd + 4 ? -1 : int(iParent);
}

}  // namespace

int ProcessTree::ParentOf(int iPid) {
    if (iPid <= 0)
        return -1;
    char sPid[16];
    std::snprintf(sPid, sizeof(sPid), "%d", iPid);
    return ParentOfText(sPid);
}
