/*
 * Opens a path and hands back the descriptor only after fstat on the descriptor itself, not on the
 * name, shows a regular file.
 */
#include "platform/RegularFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int RegularFile::OpenForReading(const std::string& sPath) {
    const int iFd = ::open(sPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (iFd < 0)
        return -1;
    struct stat st {};
    int iError = 0;
    if (fstat(iFd, &st) != 0)
        iError = errno;
    else if (!S_ISREG(st.st_mode))
        iError = EINVAL;
    else {
        const int iFlags = fcntl(iFd, F_GETFL);
        if (iFlags < 0 || fcntl(iFd, F_SETFL, iFlags & ~O_NONBLOCK) != 0)
            iError = errno;
    }
    if (iError != 0) {
        ::close(iFd);
        // close may change errno, so the saved cause is put back last.
        errno = iError;
        return -1;
    }
    return iFd;
}
