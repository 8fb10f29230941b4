#include "support/SystemInfo.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netdb.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "platform/DisplayInfo.h"
#include "support/FileDeleter.h"
#include "support/MyConfigure.h"
#include "support/MyLog.h"
#include "support/ServiceCacheInfo.h"

namespace {
// Capacities (characters, terminator excluded) of the summary's values: a longer value is
// cut, as every reader of the document expects.
constexpr size_t CAP_OS = 99;
constexpr size_t CAP_OS_LONG = 299;
constexpr size_t CAP_ENGLISH = 199;
constexpr size_t CAP_SHORT = 99;

// Cuts a UTF-8 text to at most iCharacters characters, never inside a character.
std::string Cut(const std::string& s, size_t iCharacters) {
    size_t iCount = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (iCount == iCharacters)
                return s.substr(0, i);
            ++iCount;
        }
    }
    return s;
}

// Field separators inside a value would break the record structure; the tags' brackets
// cannot, since the receiver looks for the exact tag texts only.
std::string Clean(std::string s) {
    for (char& c : s)
        if (c == '\r' || c == '\n')
            c = ' ';
    return s;
}

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

// The first line of a small system file, trimmed; empty when unreadable.
std::string ReadLine(const char* sPath) {
    std::ifstream in(sPath);
    std::string s;
    std::getline(in, s);
    return Trim(s);
}

// The value of "KEY=value" (quotes removed) in a shell-style assignment file.
std::string ReadAssignment(const char* sPath, const char* sKey) {
    std::ifstream in(sPath);
    std::string sLine;
    std::string sPrefix = std::string(sKey) + "=";
    while (std::getline(in, sLine)) {
        if (sLine.compare(0, sPrefix.size(), sPrefix) != 0)
            continue;
        std::string v = Trim(sLine.substr(sPrefix.size()));
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        return v;
    }
    return {};
}

void AddRecord(std::string& sText, std::initializer_list<std::string> lFields) {
    bool bFirst = true;
    for (const std::string& s : lFields) {
        if (!bFirst)
            sText += '\r';
        sText += Clean(s);
        bFirst = false;
    }
    sText += '\n';
}

std::string FormatMegabytes(unsigned long long lBytes) {
    char sBuffer[48];
    snprintf(sBuffer, sizeof(sBuffer), "%lld (MB)", static_cast<long long>(lBytes / 1048576ULL));
    return sBuffer;
}

// Undoes the octal escapes (\040 and so on) of /proc/self/mounts.
std::string UnescapeMountField(const std::string& s) {
    std::string sOut;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && isdigit(static_cast<unsigned char>(s[i + 1])) &&
            isdigit(static_cast<unsigned char>(s[i + 2])) && isdigit(static_cast<unsigned char>(s[i + 3]))) {
            sOut += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            sOut += s[i];
        }
    }
    return sOut;
}

// A block device that is not removable (the counterpart of a fixed drive).
bool IsFixedBlockDevice(const std::string& sDevice) {
    if (sDevice.compare(0, 5, "/dev/") != 0)
        return false;
    char sResolved[PATH_MAX];
    if (!realpath(sDevice.c_str(), sResolved))
        return false;
    std::string sName = sResolved;
    sName = sName.substr(sName.rfind('/') + 1);
    if (sName.compare(0, 4, "loop") == 0 || sName.compare(0, 2, "sr") == 0 || sName.compare(0, 3, "ram") == 0)
        return false;
    std::string sBlock = "/sys/class/block/" + sName;
    struct stat uStat {};
    if (stat(sBlock.c_str(), &uStat) != 0)
        return false;
    // A partition's "removable" flag is its disk's.
    std::string sRemovable = ReadLine((sBlock + "/removable").c_str());
    if (sRemovable.empty())
        sRemovable = ReadLine((sBlock + "/../removable").c_str());
    return sRemovable != "1";
}

struct BusDeleter {
    void operator()(sd_bus* p) const { sd_bus_unref(p); }
};
struct MessageDeleter {
    void operator()(sd_bus_message* p) const { sd_bus_message_unref(p); }
};
struct JournalDeleter {
    void operator()(sd_journal* p) const { sd_journal_close(p); }
};

std::string JournalField(sd_journal* pJournal, const char* sField) {
    const void* pData = nullptr;
    size_t iLength = 0;
    if (sd_journal_get_data(pJournal, sField, &pData, &iLength) < 0)
        return {};
    size_t iName = strlen(sField) + 1;  // "FIELD="
    if (iLength < iName)
        return {};
    return std::string(static_cast<const char*>(pData) + iName, iLength - iName);
}

std::string FormatDate(uint64_t lMicroseconds) {
    time_t iSeconds = static_cast<time_t>(lMicroseconds / 1000000ULL);
    struct tm uTime {};
    localtime_r(&iSeconds, &uTime);
    char sBuffer[48];
    snprintf(sBuffer, sizeof(sBuffer), "%d/%d/%d", uTime.tm_year + 1900, uTime.tm_mon + 1, uTime.tm_mday);
    return sBuffer;
}
}  // namespace

SystemInfo::SystemInfo() = default;
SystemInfo::~SystemInfo() = default;

bool SystemInfo::InitDxDiag() {
    return true;
}

bool SystemInfo::GetSystemSummary(std::string& sText) {
    struct utsname uName {};
    bool bName = uname(&uName) == 0;
    std::string sOS = ReadAssignment("/etc/os-release", "PRETTY_NAME");
    if (sOS.empty())
        sOS = ReadAssignment("/usr/lib/os-release", "PRETTY_NAME");
    std::string sOSLong;
    if (bName)
        sOSLong = std::string(uName.sysname) + " " + uName.release + " " + uName.version + " " + uName.machine;

    std::string sProcessor;
    {
        std::ifstream in("/proc/cpuinfo");
        std::string sLine;
        int iCount = 0;
        std::string sModel;
        while (std::getline(in, sLine)) {
            if (sLine.compare(0, 10, "model name") == 0 && sModel.empty()) {
                size_t i = sLine.find(':');
                if (i != std::string::npos)
                    sModel = Trim(sLine.substr(i + 1));
            }
            if (sLine.compare(0, 9, "processor") == 0)
                ++iCount;
        }
        long iOnline = sysconf(_SC_NPROCESSORS_ONLN);
        if (!sModel.empty())
            sProcessor = sModel + " (" + std::to_string(iOnline > 0 ? iOnline : iCount) + " CPUs)";
    }
    std::string sMemory;
    {
        std::ifstream in("/proc/meminfo");
        std::string sLine;
        while (std::getline(in, sLine)) {
            unsigned long long lKb = 0;
            if (sscanf(sLine.c_str(), "MemTotal: %llu kB", &lKb) == 1) {
                sMemory = std::to_string(lKb / 1024) + "MB RAM";
                break;
            }
        }
    }
    std::string sLanguage = ReadAssignment("/etc/default/locale", "LANG");
    if (sLanguage.empty())
        sLanguage = ReadAssignment("/etc/locale.conf", "LANG");
    std::string sTimeZone = ReadLine("/etc/timezone");
    time_t iNow = time(nullptr);
    struct tm uNow {};
    localtime_r(&iNow, &uNow);
    if (sTimeZone.empty()) {
        tzset();
        sTimeZone = tzname[0] ? tzname[0] : "";
    }
    char sTime[64];
    strftime(sTime, sizeof(sTime), "%A, %B %d, %Y, %H:%M:%S", &uNow);

    sText += "<__SYSSUM__>";
    AddRecord(sText, {"OS", Cut(sOS, CAP_OS)});
    AddRecord(sText, {"OS Version", Cut(sOSLong, CAP_OS_LONG)});
    AddRecord(sText, {"System Name", Cut(bName ? uName.nodename : "", CAP_ENGLISH)});
    AddRecord(sText, {"System Manufacturer", Cut(ReadLine("/sys/class/dmi/id/sys_vendor"), CAP_ENGLISH)});
    AddRecord(sText, {"System Model", Cut(ReadLine("/sys/class/dmi/id/product_name"), CAP_ENGLISH)});
    AddRecord(sText, {"BIOS", Cut(ReadLine("/sys/class/dmi/id/bios_vendor"), CAP_ENGLISH)});
    AddRecord(sText, {"BIOS Version", GetBIOSVersion()});
    AddRecord(sText, {"Processor", Cut(sProcessor, CAP_ENGLISH)});
    AddRecord(sText, {"IP Address", GetIPAddress()});
    // Linux has no Windows folder; the value stays empty as an unreadable property does.
    AddRecord(sText, {"Windows Directory", ""});
    AddRecord(sText, {"Language", Cut(sLanguage, CAP_ENGLISH)});
    AddRecord(sText, {"User Name", GetUserName()});
    AddRecord(sText, {"Time Zone", sTimeZone});
    AddRecord(sText, {"Time", Cut(sTime, CAP_SHORT)});
    AddRecord(sText, {"Physical Memory", Cut(sMemory, CAP_SHORT)});
    AddRecord(sText, {"Screen Resolution", GetScreenResolution()});
    sText += "</__SYSSUM__>";
    return true;
}

std::string SystemInfo::GetBIOSVersion() {
    std::string sVersion = ReadLine("/sys/class/dmi/id/bios_version");
    std::string sDate = ReadLine("/sys/class/dmi/id/bios_date");
    if (!sVersion.empty() && !sDate.empty())
        sVersion += " " + sDate;
    return Cut(sVersion, 255);
}

std::string SystemInfo::GetIPAddress() {
    char sHost[1024] = {};
    if (gethostname(sHost, sizeof(sHost) - 1) != 0)
        return {};
    addrinfo uHints {};
    uHints.ai_family = AF_INET;
    uHints.ai_socktype = SOCK_STREAM;
    addrinfo* pResult = nullptr;
    if (getaddrinfo(sHost, nullptr, &uHints, &pResult) != 0 || !pResult)
        return {};
    char sAddress[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(pResult->ai_addr)->sin_addr, sAddress, sizeof(sAddress));
    freeaddrinfo(pResult);
    return sAddress;
}

std::string SystemInfo::GetScreenResolution() {
    int iWidth = DisplayInfo::DEFAULT_WIDTH;
    int iHeight = DisplayInfo::DEFAULT_HEIGHT;
    DisplayInfo::GetPrimaryMonitorSize(iWidth, iHeight);
    char sBuffer[32];
    snprintf(sBuffer, sizeof(sBuffer), "%dx%d", iWidth, iHeight);
    return sBuffer;
}

std::string SystemInfo::GetUserName() {
    std::string sName;
    struct passwd uEntry {};
    struct passwd* pEntry = nullptr;
    char aBuffer[4096];
    if (getpwuid_r(geteuid(), &uEntry, aBuffer, sizeof(aBuffer), &pEntry) == 0 && pEntry && pEntry->pw_name)
        sName = Cut(pEntry->pw_name, 256);
    if (sName.empty())
        return "Error: Cannot recognize user name.";
    std::string sLower;
    for (char c : sName)
        sLower += static_cast<char>(tolower(static_cast<unsigned char>(c)));
    MyConfigure* pConfigure = g_oMyConfigure;
    if (sLower == "system" && pConfigure) {
        // The client runs as a service: the user it serves is named in the service cache.
        std::string sFolder = pConfigure->GetFilePath();
        sFolder = sFolder.substr(0, sFolder.rfind('/') + 1);
        ServiceCacheInfo uInfo;
        uInfo.m_sFilePath = sFolder + "RERerodudCache.txt";
        if (pConfigure->ReadServiceCache(uInfo))
            sName = uInfo.m_sMachineUserName;
    }
    return sName;
}

bool SystemInfo::GetDriveInformation(std::string& sText) {
    sText += "<__DRIVE__>";
    if (FilePtr pMounts{fopen("/proc/self/mounts", "re")}) {
        std::set<std::string> sSeen;
        char* pLine = nullptr;
        size_t iCapacity = 0;
        while (getline(&pLine, &iCapacity, pMounts.get()) > 0) {
            std::istringstream in(pLine);
            std::string sDevice, sMountPoint, sType;
            if (!(in >> sDevice >> sMountPoint >> sType))
                continue;
            sDevice = UnescapeMountField(sDevice);
            sMountPoint = UnescapeMountField(sMountPoint);
            if (!IsFixedBlockDevice(sDevice) || !sSeen.insert(sMountPoint).second)
                continue;
            struct statvfs uStat {};
            std::string sSerial = "Unknown", sFileSystem = "Unknown";
            std::string sFree = "Unknown", sUsed = "Unknown", sTotal = "Unknown";
            if (statvfs(sMountPoint.c_str(), &uStat) == 0) {
                // The file-system id stands in for the volume serial number.
                uint32_t uSerial = static_cast<uint32_t>(uStat.f_fsid);
                char sBuffer[16];
                snprintf(sBuffer, sizeof(sBuffer), "%04X-%04X", uSerial >> 16, uSerial & 0xFFFF);
                sSerial = sBuffer;
                sFileSystem = sType;
                unsigned long long lTotal = static_cast<unsigned long long>(uStat.f_blocks) * uStat.f_frsize;
                unsigned long long lFree = static_cast<unsigned long long>(uStat.f_bfree) * uStat.f_frsize;
                sFree = FormatMegabytes(lFree);
                sUsed = FormatMegabytes(lTotal - lFree);
                sTotal = FormatMegabytes(lTotal);
            }
            AddRecord(sText, {sMountPoint, sSerial, sFileSystem, sFree, sUsed, sTotal});
        }
        free(pLine);
    }
    sText += "</__DRIVE__>";
    return true;
}

bool SystemInfo::GetProcessInformation(std::string& sText) {
    std::unique_ptr<DIR, int (*)(DIR*)> pProc(opendir("/proc"), closedir);
    if (!pProc) {
        LOG_WRITE("SystemInfo::GetProcessInformation()", 0, "/proc cannot be listed");
        return false;
    }
    std::string sSection = "<__PROCESS__>";
    while (dirent* pItem = readdir(pProc.get())) {
        char* pEnd = nullptr;
        long iPid = strtol(pItem->d_name, &pEnd, 10);
        if (iPid <= 0 || *pEnd != '\0')
            continue;
        std::string sBase = std::string("/proc/") + pItem->d_name;
        // Only the executable's path and the resident size are read: never the command line
        // or the environment.
        char sPath[PATH_MAX];
        ssize_t n = readlink((sBase + "/exe").c_str(), sPath, sizeof(sPath) - 1);
        if (n <= 0)
            continue;  // another user's process, or a kernel thread: no path to report
        sPath[n] = '\0';
        std::string sExe = sPath;
        const std::string sDeleted = " (deleted)";
        if (sExe.size() > sDeleted.size() && sExe.compare(sExe.size() - sDeleted.size(), sDeleted.size(), sDeleted) == 0)
            sExe.resize(sExe.size() - sDeleted.size());
        std::string sMemory = "unknown";
        std::ifstream in(sBase + "/status");
        std::string sLine;
        while (std::getline(in, sLine)) {
            long long lKb = 0;
            if (sscanf(sLine.c_str(), "VmRSS: %lld kB", &lKb) == 1) {
                sMemory = std::to_string(lKb) + " KB";
                break;
            }
        }
        AddRecord(sSection, {sExe.substr(sExe.rfind('/') + 1), std::to_string(iPid), sMemory, sExe});
    }
    sText += sSection + "</__PROCESS__>";
    return true;
}

bool SystemInfo::GetInstalledApplications(std::string& sText) {
    std::ifstream in("/var/lib/dpkg/status");
    if (!in)
        return false;
    std::string sSection = "<__APPLICATION__>";
    std::string sLine, sPackage, sVersion, sStatus;
    auto flush = [&] {
        if (!sPackage.empty() && sStatus.find("installed") != std::string::npos &&
            sStatus.find("not-installed") == std::string::npos &&
            sStatus.find("config-files") == std::string::npos)
            AddRecord(sSection, {sPackage, sVersion.empty() ? "Unknown" : sVersion});
        sPackage.clear();
        sVersion.clear();
        sStatus.clear();
    };
    while (std::getline(in, sLine)) {
        if (sLine.empty()) {
            flush();
        } else if (sLine.compare(0, 9, "Package: ") == 0) {
            sPackage = Trim(sLine.substr(9));
        } else if (sLine.compare(0, 9, "Version: ") == 0) {
            sVersion = Trim(sLine.substr(9));
        } else if (sLine.compare(0, 8, "Status: ") == 0) {
            sStatus = sLine.substr(8);
        }
    }
    flush();
    sText += sSection + "</__APPLICATION__>";
    return true;
}

bool SystemInfo::GetSystemServices(std::string& sText) {
    sd_bus* pRawBus = nullptr;
    if (sd_bus_open_system(&pRawBus) < 0) {
        LOG_WRITE("SystemInfo::GetSystemServices()", 0, "Error Opening Service Mgr");
        return false;
    }
    std::unique_ptr<sd_bus, BusDeleter> pBus(pRawBus);

    struct Unit {
        std::string m_sDescription;
        std::string m_sState = "stopped";
        std::string m_sStartType = "Unknown";
    };
    std::map<std::string, Unit> mUnits;

    // Start types of every installed unit file.
    sd_bus_message* pRawReply = nullptr;
    if (sd_bus_call_method(pBus.get(), "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                           "org.freedesktop.systemd1.Manager", "ListUnitFiles", nullptr, &pRawReply, "") >= 0) {
        std::unique_ptr<sd_bus_message, MessageDeleter> pReply(pRawReply);
        if (sd_bus_message_enter_container(pReply.get(), 'a', "(ss)") > 0) {
            const char* sPath = nullptr;
            const char* sState = nullptr;
            while (sd_bus_message_read(pReply.get(), "(ss)", &sPath, &sState) > 0) {
                std::string sName = sPath ? sPath : "";
                sName = sName.substr(sName.rfind('/') + 1);
                if (sName.size() < 9 || sName.compare(sName.size() - 8, 8, ".service") != 0 ||
                    sName.find('@') != std::string::npos)
                    continue;
                std::string s = sState ? sState : "";
                Unit& uUnit = mUnits[sName];
                if (s == "enabled" || s == "enabled-runtime")
                    uUnit.m_sStartType = "Automatic";
                else if (s == "disabled" || s == "masked" || s == "masked-runtime")
                    uUnit.m_sStartType = "Disable";
                else if (s == "static" || s == "indirect" || s == "alias" || s == "linked" || s == "linked-runtime")
                    uUnit.m_sStartType = "Manual";
            }
        }
    }
    pRawReply = nullptr;
    int iResult = sd_bus_call_method(pBus.get(), "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                                     "org.freedesktop.systemd1.Manager", "ListUnits", nullptr, &pRawReply, "");
    if (iResult < 0 && mUnits.empty()) {
        LOG_WRITE("SystemInfo::GetSystemServices()", 0, "Error Opening Service Mgr");
        return false;
    }
    std::unique_ptr<sd_bus_message, MessageDeleter> pReply(pRawReply);
    if (iResult >= 0 && sd_bus_message_enter_container(pReply.get(), 'a', "(ssssssouso)") > 0) {
        const char *sName, *sDescription, *sLoad, *sActive, *sSub, *sFollowing, *sObject, *sJobType, *sJobPath;
        uint32_t uJob = 0;
        while (sd_bus_message_read(pReply.get(), "(ssssssouso)", &sName, &sDescription, &sLoad, &sActive, &sSub,
                                   &sFollowing, &sObject, &uJob, &sJobType, &sJobPath) > 0) {
            std::string sUnit = sName ? sName : "";
            if (sUnit.size() < 9 || sUnit.compare(sUnit.size() - 8, 8, ".service") != 0)
                continue;
            Unit& uUnit = mUnits[sUnit];
            uUnit.m_sDescription = sDescription ? sDescription : "";
            std::string s = sActive ? sActive : "";
            uUnit.m_sState = s == "active" ? "running"
                             : s == "activating" ? "starting"
                             : s == "deactivating" ? "stopping"
                             : (s == "inactive" || s == "failed") ? "stopped"
                                                                   : "unknown";
        }
    }
    sText += "<__SERVICE__>";
    for (const auto& [sName, uUnit] : mUnits)
        AddRecord(sText, {sName, uUnit.m_sDescription, uUnit.m_sState, uUnit.m_sStartType});
    sText += "</__SERVICE__>";
    return true;
}

bool SystemInfo::GetEventLogs(std::string& sText) {
    sd_journal* pRaw = nullptr;
    if (sd_journal_open(&pRaw, SD_JOURNAL_LOCAL_ONLY) < 0) {
        LOG_WRITE("SystemInfo::GetEventLogs()", 0, "OpenEventLog failed");
        return false;
    }
    std::unique_ptr<sd_journal, JournalDeleter> pJournal(pRaw);
    sText += "<__EVENTLOG__>";
    if (sd_journal_seek_tail(pJournal.get()) >= 0) {
        int iCount = 0;
        while (iCount < MAX_EVENT_LOG_ENTRIES && sd_journal_previous(pJournal.get()) > 0) {
            // Priorities 0 to 3 are errors, 4 a warning, 5 to 7 information.
            std::string sPriority = JournalField(pJournal.get(), "PRIORITY");
            std::string sType;
            if (sPriority.size() == 1 && sPriority[0] >= '0' && sPriority[0] <= '7')
                sType = sPriority[0] <= '3' ? "Error" : sPriority[0] == '4' ? "Warning" : "Information";
            uint64_t lWritten = 0;
            sd_journal_get_realtime_usec(pJournal.get(), &lWritten);
            uint64_t lGenerated = lWritten;
            std::string sSource = JournalField(pJournal.get(), "_SOURCE_REALTIME_TIMESTAMP");
            if (!sSource.empty())
                lGenerated = strtoull(sSource.c_str(), nullptr, 10);
            // The record number is the journal's sequence number, carried in the cursor.
            unsigned long lRecord = 0;
            char* sCursor = nullptr;
            if (sd_journal_get_cursor(pJournal.get(), &sCursor) >= 0 && sCursor) {
                if (const char* p = strstr(sCursor, ";i="))
                    lRecord = strtoul(p + 3, nullptr, 16);
                free(sCursor);
            }
            std::string sFacility = JournalField(pJournal.get(), "SYSLOG_FACILITY");
            std::string sName = JournalField(pJournal.get(), "SYSLOG_IDENTIFIER");
            if (sName.empty())
                sName = JournalField(pJournal.get(), "_COMM");
            // The journal has no event ids: 0 stands for none.
            AddRecord(sText, {sType, "0", FormatDate(lGenerated), FormatDate(lWritten), std::to_string(lRecord),
                              std::to_string(strtoul(sFacility.c_str(), nullptr, 10)), sName,
                              JournalField(pJournal.get(), "_HOSTNAME")});
            ++iCount;
        }
    }
    sText += "</__EVENTLOG__>";
    return true;
}
