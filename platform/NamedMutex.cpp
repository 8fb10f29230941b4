#include "platform/NamedMutex.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/PlatformPaths.h"

namespace {
// Names come from code, but a '/' or ".." must still never leave the private folder.
std::string SafeFileName(const std::string& sName) {
    std::string sOut;
    for (char c : sName) {
        bool bPlain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
        sOut.push_back(bPlain ? c : '_');
    }
    return sOut.empty() ? std::string("_") : sOut;
}
}  // namespace

NamedMutex::NamedMutex(const std::string& sName) {
    std::string sFolder = PlatformPaths::GetTempFolder();
    if (sFolder.empty()) {
        m_sLastError = "no private temporary folder: " + PlatformPaths::GetLastError();
        return;
    }
    m_sPath = sFolder + SafeFileName(sName) + ".lock";
    OpenFile();
}

NamedMutex::~NamedMutex() {
    if (m_iFile >= 0)
        close(m_iFile);  // closing drops a lock still held
}

bool NamedMutex::OpenFile() {
    if (m_iFile >= 0)
        return true;
    if (m_sPath.empty())
        return false;
    m_iFile = open(m_sPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_iFile < 0) {
        m_sLastError = "cannot open " + m_sPath + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool NamedMutex::Lock(int64_t iTimeoutMs) {
    using Clock = std::chrono::steady_clock;
    const bool bForever = iTimeoutMs < 0;
    const auto uDeadline = Clock::now() + std::chrono::milliseconds(bForever ? 0 : iTimeoutMs);
    if (bForever) {
        m_uThreadLock.lock();
    } else if (!m_uThreadLock.try_lock_until(uDeadline)) {
        m_sLastError = "timed out waiting for another thread";
        return false;
    }
    if (m_iDepth > 0) {
        ++m_iDepth;  // the owning thread enters again
        return true;
    }
    if (!OpenFile()) {
        m_uThreadLock.unlock();
        return false;
    }
    // flock has no timed form: poll the non-blocking one until the deadline.
    for (;;) {
        if (flock(m_iFile, LOCK_EX | LOCK_NB) == 0) {
            m_iDepth = 1;
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            m_sLastError = std::string("flock failed: ") + std::strerror(errno);
            break;
        }
        if (!bForever && Clock::now() >= uDeadline) {
            m_sLastError = "timed out waiting for another process";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m_uThreadLock.unlock();
    return false;
}

void NamedMutex::Unlock() {
    // Only the owner may unlock; a thread that does not hold it cannot get here past try_lock.
    if (!m_uThreadLock.try_lock())
        return;
    if (m_iDepth > 0) {
        if (--m_iDepth == 0 && m_iFile >= 0)
            flock(m_iFile, LOCK_UN);
        m_uThreadLock.unlock();  // the level this Unlock releases
    }
    m_uThreadLock.unlock();  // the try_lock above
}
