/*
 * Reads and writes single values in a tagged settings file, and a second file of service settings,
 * going to disk on each access. Initialize makes the instance; DoInitialize, after the folder is
 * set, builds the path that the tag reads and writes need and makes or completes the file. Those
 * accesses hold a CacheFileGuard around the file work, read through ReadWholeFile and write
 * through ReplaceFile; ReadKey and WriteKey reach them through g_oMyConfigure. The service
 * settings pass through one table that serves both directions, under the process lock alone.
 */
#include "support/MyConfigure.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/NamedMutex.h"
#include "platform/PlatformPaths.h"
#include "support/ClientBase.h"
#include "support/ConfigurationKeys.h"
#include "support/ErrorText.h"
#include "support/MyLog.h"
#include "support/Utility.h"

MyConfigure* MyConfigure::m_oMyConfigureSingleton = nullptr;
MyConfigure* g_oMyConfigure = nullptr;
// Guards the cache files within the process (see the declaration for the order).
std::mutex g_uCacheFileLock;

namespace {

// Guards the singleton pointer (m_oMyConfigureSingleton and g_oMyConfigure).
std::mutex g_uInstanceLock;

const char* kCacheOpen = "<__CACHE__>";
const char* kCacheClose = "</__CACHE__>";
const char* kLineBreak = "\r\n";

// The process lock and then the named mutex, released in reverse. A mutex that cannot be had
// within 5 s is logged and the access goes on without it: a stuck process elsewhere delays
// each access but never blocks it.
class CacheFileGuard {
public:
    // Threads of this process queue on m_uLock first, so only one at a time waits for the named
    // mutex. This rests on the order in which the two members are declared, not on the list here.
    explicit CacheFileGuard(const char* sFunction)
        : m_uLock(g_uCacheFileLock), m_uMutex(MyConfigure::CACHE_FILE_MUTEX) {
        m_bOwned = m_uMutex.Lock(MyConfigure::m_iMutexWaitMs);
        if (!m_bOwned) {
            const int iError = errno ? errno : ETIMEDOUT;
            LOG_WRITE(sFunction, 3, "failed to WaitForSingleObject(CACHE_FILE_MUTEX) error code: %d, error: %s",
                      iError, m_uMutex.GetLastError().c_str());
        }
    }
    // The body runs before the members are destroyed, so the named mutex is let go while the
    // process lock is still held.
    ~CacheFileGuard() {
        if (m_bOwned)
            m_uMutex.Unlock();
    }
    CacheFileGuard(const CacheFileGuard&) = delete;
    CacheFileGuard& operator=(const CacheFileGuard&) = delete;

private:
    std::lock_guard<std::mutex> m_uLock;
    NamedMutex m_uMutex;
    bool m_bOwned = false;
};

std::string JoinPath(const std::string& sFolder, const std::string& sName) {
    if (sFolder.empty())
        return sName;
    if (sFolder.back() == '/')
        return sFolder + sName;
    return sFolder + "/" + sName;
}

bool FileExists(const std::string& sPath) {
    struct stat uStat;
    return ::stat(sPath.c_str(), &uStat) == 0;
}

std::string BuildFile(const ConfigurationKeys::KeyList& vKeys) {
    std::string sText = std::string(kCacheOpen) + kLineBreak;
    for (const auto& [sKey, sValue] : vKeys)
        sText += ConfigurationKeys::Line(sKey, sValue) + kLineBreak;
    sText += kCacheClose;
    return sText;
}

// Gathers the values of this machine that the key lists are built from. XDG_DESKTOP_DIR goes
// before HOME: with only HOME=/home/u the folder is "/home/u/Desktop". A variable that is set but
// empty counts as not set.
ConfigurationKeys::Context MachineContext(const ClientIdentity& uIdentity) {
    ConfigurationKeys::Context c;
    c.m_sClientName = uIdentity.m_sClientName;
    // As the system account there is no user and no desktop.
    if (Utility::IsSystemUser())
        return c;
    if (const struct passwd* pUser = ::getpwuid(::getuid()))
        c.m_sLocalUser = pUser->pw_name ? pUser->pw_name : "";
    if (const char* sDesktop = std::getenv("XDG_DESKTOP_DIR"); sDesktop && *sDesktop)
        c.m_sDesktopFolder = sDesktop;
    else if (const char* sHome = std::getenv("HOME"); sHome && *sHome)
        c.m_sDesktopFolder = std::string(sHome) + "/Desktop";
    return c;
}

}  // namespace

// The test and the creation are under one lock, so two threads cannot both make an instance.
// g_oMyConfigure, which ReadKey and WriteKey use, is not set here.
bool MyConfigure::Initialize(bool bFileAccessOff) {
    std::lock_guard<std::mutex> uGuard(g_uInstanceLock);
    if (m_oMyConfigureSingleton) {
        LOG_WRITE("MyConfigure::Initialize", 3, "m_oMyConfigureSingleton exist");
        return false;
    }
    m_oMyConfigureSingleton = new MyConfigure(bFileAccessOff);
    return true;
}

std::string MyConfigure::DefaultFolder() {
    if (g_bRecordPlay)
        return PlatformPaths::GetTempFolder();
    return ClientBase::m_sCurrentDirectory.Get();
}

MyConfigure* MyConfigure::GetInstance() {
    std::lock_guard<std::mutex> uGuard(g_uInstanceLock);
    return m_oMyConfigureSingleton;
}

void MyConfigure::ResetForTesting() {
    std::lock_guard<std::mutex> uGuard(g_uInstanceLock);
    // g_oMyConfigure is cleared only when it points to the instance about to be deleted, so it is
    // not left dangling and another instance put there stays.
    if (g_oMyConfigure == m_oMyConfigureSingleton)
        g_oMyConfigure = nullptr;
    delete m_oMyConfigureSingleton;
    m_oMyConfigureSingleton = nullptr;
}

// On failure errno says why (ENOENT: there is no such file).
bool MyConfigure::ReadWholeFile(const std::string& sPath, std::string& sText) {
    const int iFile = ::open(sPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (iFile < 0)
        return false;
    // The tests are made on the open descriptor, not on the path, so they hold for the very file
    // that is read. A file of exactly MAX_FILE_SIZE (1048576) bytes still passes.
    struct stat uStat;
    int iError = 0;
    if (::fstat(iFile, &uStat) != 0)
        iError = errno;
    else if (!S_ISREG(uStat.st_mode))
        iError = EINVAL;
    else if (static_cast<uint64_t>(uStat.st_size) > MAX_FILE_SIZE)
        iError = EFBIG;
    if (iError != 0) {
        ::close(iFile);
        // Set after close, which may change errno; ReadServiceCache chooses its message by this
        // code.
        errno = iError;
        return false;
    }
    std::string sData;
    char aBuffer[8192];
    for (;;) {
        const ssize_t n = ::read(iFile, aBuffer, sizeof(aBuffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        sData.append(aBuffer, static_cast<size_t>(n));
        // The file can grow after fstat, so the limit is tested again on what was really read.
        if (sData.size() > MAX_FILE_SIZE) {
            ::close(iFile);
            errno = EFBIG;
            return false;
        }
    }
    ::close(iFile);
    sText.swap(sData);
    return true;
}

bool MyConfigure::ReplaceFile(const std::string& sPath, const std::string& sText) {
    // mkstemp writes the real name over the XXXXXX, so sTemp names the file from then on. It lies
    // in the folder of sPath because rename replaces a file in one step only within one file
    // system.
    std::string sTemp = sPath + ".XXXXXX";
    const int iFile = ::mkstemp(sTemp.data());  // mode 0600
    if (iFile < 0)
        return false;
    bool bOk = ::fchmod(iFile, S_IRUSR | S_IWUSR) == 0;
    size_t iDone = 0;
    while (bOk && iDone < sText.size()) {
        // write may take only part of the text: if 60 of 100 bytes are taken, iDone is 60 and the
        // next call offers the last 40.
        const ssize_t n = ::write(iFile, sText.data() + iDone, sText.size() - iDone);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            bOk = false;
            break;
        }
        iDone += static_cast<size_t>(n);
    }
    // Flushed before the rename: otherwise a crash could leave the final name on a file whose data
    // had not reached the disk.
    if (bOk && ::fsync(iFile) != 0)
        bOk = false;
    if (::close(iFile) != 0)
        bOk = false;
    if (bOk && ::rename(sTemp.c_str(), sPath.c_str()) != 0)
        bOk = false;
    if (!bOk)
        ::unlink(sTemp.c_str());
    return bOk;
}

// The caller must hold a CacheFileGuard, which covers the file and m_setKeysFoundTwice. bOpened
// tells the two kinds of false apart: the file could not be read, or the key is not in it.
bool MyConfigure::ReadConfigureLocked(const char* sOpenTag, const char* sCloseTag, std::string& sOut, bool& bOpened,
                                      bool* pFirstTwice) {
    std::string sText;
    bOpened = ReadWholeFile(m_sFilePath, sText);
    if (!bOpened)
        return false;
    std::string sValue;
    const bool bFound = Utility::GetTagValue(sText.c_str(), sOpenTag, sCloseTag, sValue);
    sOut = bFound ? sValue : std::string();
    // A key written twice (a line added by hand while the old one stays) reads as its first
    // value: the file's owner learns which, once per key.
    if (bFound && pFirstTwice) {
        // The second search starts after the first marker. The insert stands last in the chain, so
        // it runs only for a key that is really there twice, and gives true only the first time.
        const size_t iFirst = sText.find(sOpenTag);
        *pFirstTwice = iFirst != std::string::npos &&
                       sText.find(sOpenTag, iFirst + std::strlen(sOpenTag)) != std::string::npos &&
                       m_setKeysFoundTwice.insert(sOpenTag).second;
    }
    return bFound;
}

void MyConfigure::LogKeyFoundTwice(const char* sOpenTag) const {
    LOG_WRITE("MyConfigure::ReadConfigure", 3, "%s is in %s more than once: the first one is used", sOpenTag,
              m_sFilePath.c_str());
}

bool MyConfigure::ReadConfigure(const char* sOpenTag, const char* sCloseTag, std::string& sOut) {
    if (m_bFileAccessOff)
        return true;
    if (!sOpenTag || !sCloseTag)
        return false;
    bool bOpened = false;
    bool bFound = false;
    bool bTwice = false;
    {
        // The guard ends with this block, so the log lines below are written with neither lock
        // held.
        CacheFileGuard uGuard("MyConfigure::ReadConfigure");
        bFound = ReadConfigureLocked(sOpenTag, sCloseTag, sOut, bOpened, &bTwice);
    }
    if (!bOpened)
        LOG_WRITE("MyConfigure::ReadConfigure", 3, "failed to open %s", m_sFilePath.c_str());
    if (bTwice)
        LogKeyFoundTwice(sOpenTag);
    return bFound;
}

bool MyConfigure::ReadConfigure(const char* sOpenTag, const char* sCloseTag, char* pOut, size_t iCapacity) {
    if (m_bFileAccessOff)
        return true;
    std::string sValue;
    bool bOpened = false;
    bool bFound = false;
    if (!sOpenTag || !sCloseTag)
        return false;
    bool bTwice = false;
    {
        CacheFileGuard uGuard("MyConfigure::ReadConfigure");
        bFound = ReadConfigureLocked(sOpenTag, sCloseTag, sValue, bOpened, &bTwice);
    }
    if (!bOpened) {
        LOG_WRITE("MyConfigure::ReadConfigure", 3, "failed to open %s", m_sFilePath.c_str());
        return false;
    }
    if (bTwice)
        LogKeyFoundTwice(sOpenTag);
    // A missing key has left sValue empty, so the buffer is emptied; an unreadable file returned
    // above and left the buffer as it was.
    CopyFixedText(pOut, iCapacity, sValue.c_str());
    return bFound;
}

bool MyConfigure::WriteConfigure(const char* sOpenTag, const char* sCloseTag, const char* sValue) {
    if (!sValue || !sOpenTag || !sCloseTag || m_bFileAccessOff)
        return false;
    // Held from the read to the rename, so that no other access that has the locks can change the
    // file in between and have its change overwritten.
    CacheFileGuard uGuard("MyConfigure::WriteConfigure");
    std::string sText;
    if (!ReadWholeFile(m_sFilePath, sText)) {
        LOG_WRITE("MyConfigure::WriteConfigure", 3, "failed to open %s", m_sFilePath.c_str());
        return false;
    }
    std::string sNew;
    if (!Utility::ReplaceTagValue(sText.c_str(), sValue, sOpenTag, sCloseTag, sNew))
        return false;
    // Whatever follows the cache element is dropped.
    const size_t iEnd = sNew.find(kCacheClose);
    if (iEnd != std::string::npos)
        sNew.resize(iEnd + std::strlen(kCacheClose));
    if (!ReplaceFile(m_sFilePath, sNew)) {
        LOG_WRITE("MyConfigure::WriteConfigure", 3, "failed to open %s for writing", m_sFilePath.c_str());
        return false;
    }
    return true;
}

// Three cases: no file yet, so one is made from ListA; a file with the cache element, which gets
// the lines of ListB it lacks while its own values stay; a file where no such element is found,
// which is built anew from ListC. A failed write returns false before the identity is filled.
bool MyConfigure::DoInitialize(ClientIdentity& uIdentity) {
    m_sFilePath = JoinPath(m_sFolder, m_sFileName);
    if (m_bFileAccessOff)
        return true;
    const ConfigurationKeys::Context uContext = MachineContext(uIdentity);
    {
        // Creation and completion are one step for every process that shares the folder.
        CacheFileGuard uGuard("MyConfigure::DoInitialize");
        if (!FileExists(m_sFilePath)) {
            if (!ReplaceFile(m_sFilePath, BuildFile(ConfigurationKeys::ListA(uContext)))) {
                LOG_WRITE("MyConfigure::DoInitialize", 3, "failed to open %s for writing", m_sFilePath.c_str());
                return false;
            }
        } else {
            std::string sCache;
            bool bOpened = false;
            // Uses the Locked form: ReadConfigure would take g_uCacheFileLock a second time on
            // this thread, and std::mutex does not allow that.
            if (ReadConfigureLocked(kCacheOpen, kCacheClose, sCache, bOpened)) {
                std::string sAppended;
                for (const auto& [sKey, sValue] : ConfigurationKeys::ListB(uContext)) {
                    // A key counts as present only with both its markers; one that lacks either
                    // gets a new line at the end.
                    if (sCache.find(ConfigurationKeys::OpenTag(sKey)) == std::string::npos ||
                        sCache.find(ConfigurationKeys::CloseTag(sKey)) == std::string::npos)
                        sAppended += ConfigurationKeys::Line(sKey, sValue) + kLineBreak;
                }
                if (!sAppended.empty()) {
                    // A hand-edited file whose last line has no break still gets whole lines.
                    if (!sCache.empty() && sCache.back() != '\n')
                        sCache += kLineBreak;
                    // The file is put together from the element's inside alone, so text before or
                    // after the element goes.
                    if (!ReplaceFile(m_sFilePath, kCacheOpen + sCache + sAppended + kCacheClose))
                        return false;
                }
            } else if (!ReplaceFile(m_sFilePath, BuildFile(ConfigurationKeys::ListC(uContext)))) {
                return false;
            }
        }
    }
    struct {
        const char* sKey;
        char* pField;
    } aFields[] = {
        {"PUBLISHER_URL", uIdentity.m_sPublisherURL},
        {"PUBLISHER_NAME", uIdentity.m_sPublisherName},
        {"OEM_ID", uIdentity.m_sOEMId},
        {"OEM_COMPANY_NAME", uIdentity.m_sOEMCompanyName},
        {"OEM_COMPANY_URL", uIdentity.m_sOEMCompanyURL},
        {"POWERED_BY_FIELD_NAME", uIdentity.m_sPoweredByFieldName},
        {"MAIN_ICON", uIdentity.m_sMainIcon},
        {"MINOR_ICON", uIdentity.m_sMinorIcon},
    };
    // A client name already in the record wins over the file. These reads take the guard again for
    // each key, so the block above must have ended.
    if (uIdentity.m_sClientName[0] == '\0')
        ReadConfigure("<__CLIENT_NAME__>", "</__CLIENT_NAME__>", uIdentity.m_sClientName, sizeof(uIdentity.m_sClientName));
    // A pointer carries no size, so each array in the table must have room for 512 bytes. The
    // result is ignored: a key that cannot be read does not make DoInitialize fail.
    for (const auto& f : aFields)
        ReadConfigure(ConfigurationKeys::OpenTag(f.sKey).c_str(), ConfigurationKeys::CloseTag(f.sKey).c_str(), f.pField,
                      512);
    return true;
}

namespace {

// One line of the service cache file: exactly one of the three member pointers is set, and which
// one decides how the text is converted.
struct ServiceTag {
    const char* sTag;
    int ServiceCacheInfo::*pNumber;
    std::string ServiceCacheInfo::*pText;
    bool ServiceCacheInfo::*pFlag;
};

// ReadServiceCache and WriteServiceCache both walk this table, so a row added here is read and
// written alike. The strings are the names in the file: after a change, values in existing files
// are no longer found.
const ServiceTag kServiceTags[] = {
    {"MEETING_ID", &ServiceCacheInfo::m_iMeetingId, nullptr, nullptr},
    {"MEETING_TYPE", &ServiceCacheInfo::m_iMeetingType, nullptr, nullptr},
    {"USER_TYPE", &ServiceCacheInfo::m_iUserType, nullptr, nullptr},
    {"MEETING_PASSWORD", nullptr, &ServiceCacheInfo::m_sMeetingPassword, nullptr},
    {"USER_UID", nullptr, &ServiceCacheInfo::m_sUserUid, nullptr},
    {"USER_NAME", nullptr, &ServiceCacheInfo::m_sUserName, nullptr},
    {"MACHINE_USER_NAME", nullptr, &ServiceCacheInfo::m_sMachineUserName, nullptr},
    {"CURRENT_DIRECTORY", nullptr, &ServiceCacheInfo::m_sCurrentDirectory, nullptr},
    {"CURRENT_FILE", nullptr, &ServiceCacheInfo::m_sCurrentFile, nullptr},
    {"USER_APPLICATION_DIRECTORY", nullptr, &ServiceCacheInfo::m_sUserApplicationDirectory, nullptr},
    {"TEMP_DIRECTORY", nullptr, &ServiceCacheInfo::m_sTempDirectory, nullptr},
    {"START_MENUE_DIRECTORY", nullptr, &ServiceCacheInfo::m_sStartMenuDirectory, nullptr},
    {"DESKTOP_DIRECTORY", nullptr, &ServiceCacheInfo::m_sDesktopDirectory, nullptr},
    {"HIDE_MEETING", nullptr, nullptr, &ServiceCacheInfo::m_bHideMeeting},
    {"HIDE_BUT_SHOW_ICON", nullptr, nullptr, &ServiceCacheInfo::m_bHideButShowIcon},
    {"SERVICE_AUTO_START", nullptr, nullptr, &ServiceCacheInfo::m_bServiceAutoStart},
    {"IS_UNATTENDED_SUPPORT", nullptr, nullptr, &ServiceCacheInfo::m_bIsUnattendedSupport},
    {"CLIENT_NAME", nullptr, &ServiceCacheInfo::m_sClientName, nullptr},
    {"MY_DOCUMENT", nullptr, &ServiceCacheInfo::m_sDocumentsFolder, nullptr},
    {"SERVER_ADDRESS", nullptr, &ServiceCacheInfo::m_sServerAddress, nullptr},
    {"EMPLOYEE_UID", nullptr, &ServiceCacheInfo::m_sEmployeeUid, nullptr},
};

}  // namespace

bool MyConfigure::ReadServiceCache(ServiceCacheInfo& uInfo) {
    std::string sText;
    {
        // Only the process lock: other processes are kept from seeing half a file by the rename in
        // ReplaceFile. It covers the read alone, and the parsing works on the copy.
        std::lock_guard<std::mutex> uGuard(g_uCacheFileLock);
        if (!ReadWholeFile(uInfo.m_sFilePath, sText)) {
            // Only a service writes the file: on most machines it never exists, and that is
            // nothing to report.
            const int iError = errno;
            if (iError != ENOENT)
                LOG_WRITE("MyConfigure::ReadServiceCache", 2, "the service cache %s cannot be read: %s",
                          uInfo.m_sFilePath.c_str(),
                          iError == EINVAL ? "it is not a regular file" : ErrorText::GetErrorText(iError));
            return false;
        }
    }
    for (const ServiceTag& t : kServiceTags) {
        std::string sValue;
        Utility::GetTagValue(sText.c_str(), ConfigurationKeys::OpenTag(t.sTag).c_str(),
                             ConfigurationKeys::CloseTag(t.sTag).c_str(), sValue);
        // A number or flag with no text keeps the value it had, while a text field is overwritten
        // even then, with an empty string. "12abc" reads as 12 and "abc" as 0.
        if (t.pNumber) {
            if (!sValue.empty())
                uInfo.*t.pNumber = static_cast<int>(std::strtol(sValue.c_str(), nullptr, 10));
        } else if (t.pText) {
            uInfo.*t.pText = sValue;
        } else if (!sValue.empty()) {
            // Just the exact word "true" sets a flag; "TRUE" or "1" clears it.
            uInfo.*t.pFlag = sValue == "true";
        }
    }
    return true;
}

bool MyConfigure::WriteServiceCache(const ServiceCacheInfo& uInfo) {
    std::string sText;
    for (const ServiceTag& t : kServiceTags) {
        std::string sValue;
        if (t.pNumber)
            sValue = std::to_string(uInfo.*t.pNumber);
        else if (t.pText)
            sValue = uInfo.*t.pText;
        else
            sValue = (uInfo.*t.pFlag) ? "true" : "false";
        sText += ConfigurationKeys::Line(t.sTag, sValue) + kLineBreak;
    }
    // The text is complete before the lock is taken, so only the file work is done under it.
    std::lock_guard<std::mutex> uGuard(g_uCacheFileLock);
    if (!ReplaceFile(uInfo.m_sFilePath, sText)) {
        LOG_WRITE("MyConfigure::WriteServiceCache", 3, "failed to write %s", uInfo.m_sFilePath.c_str());
        return false;
    }
    return true;
}

bool MyConfigure::ReadKey(const char* sKey, std::string& sValue) {
    MyConfigure* o = g_oMyConfigure;
    if (!o)
        return false;
    const std::string sOpen = std::string("<__") + sKey + "__>";
    const std::string sClose = std::string("</__") + sKey + "__>";
    return o->ReadConfigure(sOpen.c_str(), sClose.c_str(), sValue);
}

bool MyConfigure::WriteKey(const char* sKey, const std::string& sValue) {
    MyConfigure* o = g_oMyConfigure;
    if (!o)
        return false;
    const std::string sOpen = std::string("<__") + sKey + "__>";
    const std::string sClose = std::string("</__") + sKey + "__>";
    // Passed as a C string, so a value with a zero byte inside ends there.
    return o->WriteConfigure(sOpen.c_str(), sClose.c_str(), sValue.c_str());
}
