#include "platform/ProcessTree.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

struct DirCloser {
    void operator()(DIR* p) const { closedir(p); }
};

// The parent from /proc/<pid>/stat: "pid (comm) state ppid ...". The command name may hold
// blanks and parentheses, so the fields are counted from its last ')'.
int ParentOf(const char* sPid) {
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

std::vector<int> ProcessTree::ChildrenOf(int iParent) {
    std::vector<int> vChildren;
    if (iParent <= 0)
        return vChildren;
    std::unique_ptr<DIR, DirCloser> pDir(opendir("/proc"));
    if (!pDir)
        return vChildren;
    while (const dirent* e = readdir(pDir.get())) {
        char* pEnd = nullptr;
        const long iPid = std::strtol(e->d_name, &pEnd, 10);
        if (iPid <= 0 || *pEnd != 0)
            continue;
        if (ParentOf(e->d_name) == iParent)
            vChildren.push_back(int(iPid));
    }
    return vChildren;
}
