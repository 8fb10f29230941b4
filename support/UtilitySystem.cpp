// Utility's system queries: account, rights, processors and load, monitors, the OS version.
#include "support/Utility.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <grp.h>
#include <mutex>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "platform/DisplayInfo.h"
#include "support/MyLog.h"
#include "support/PrinterList.h"

// ---- System queries ----------------------------------------------------------------------

namespace {
// Looks up the effective user, so a program running with switched rights reports the account it
// acts as. A failed lookup gives an empty name, which IsSystemUser treats as an ordinary user.
std::string AccountName() {
    struct passwd uEntry {};
    struct passwd* pResult = nullptr;
    char sBuffer[4096];
    if (getpwuid_r(geteuid(), &uEntry, sBuffer, sizeof(sBuffer), &pResult) == 0 && pResult &&
        pResult->pw_name)
        return pResult->pw_name;
    return std::string();
}
}  // namespace

bool Utility::IsVistaOrLater() {
    return true;
}

bool Utility::IsWindows8OrLater() {
    return true;
}

bool Utility::IsSystemUser() {
    std::string sName = AccountName();
    // ToUpper changes the string's own buffer in place, so "system" and "System" match as well.
    ToUpper(sName.data(), static_cast<int>(sName.size()));
    return sName == "SYSTEM";
}

bool Utility::IsUserAdmin() {
    if (geteuid() == 0)
        return true;
    // Like an administrator whose token is filtered: membership counts, elevation does not.
    int iCount = getgroups(0, nullptr);
    if (iCount <= 0)
        return false;
    std::vector<gid_t> vGroups(static_cast<size_t>(iCount));
    // If this call fails, the count is -1, the loop does not run and the answer is false.
    iCount = getgroups(iCount, vGroups.data());
    for (int i = 0; i < iCount; ++i) {
        struct group uGroup {};
        struct group* pResult = nullptr;
        char sBuffer[8192];
        // A group that cannot be looked up is passed over, so one unknown id does not hide a later
        // match.
        if (getgrgid_r(vGroups[static_cast<size_t>(i)], &uGroup, sBuffer, sizeof(sBuffer), &pResult) != 0 ||
            !pResult || !pResult->gr_name)
            continue;
        if (std::strcmp(pResult->gr_name, "sudo") == 0 || std::strcmp(pResult->gr_name, "wheel") == 0 ||
            std::strcmp(pResult->gr_name, "admin") == 0)
            return true;
    }
    return false;
}

bool Utility::IsWow64() {
    return false;
}

bool Utility::EnableWow64FsRedirection(bool /*bEnable*/) {
    return false;  // no redirection switch exists here
}

// The return value is the same as bWow64, so it is false on every call and does not report success
// or failure. The count is at least 1, which lets GetCPUUsage accept it.
bool Utility::GetProcessorInfo(int& iProcessorCount, bool& bWow64) {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    iProcessorCount = n > 0 ? static_cast<int>(n) : 1;
    bWow64 = false;
    return bWow64;
}

namespace {
// Guards the previous readings below, which each CPU-usage call compares against.
std::mutex g_uCPUUsageLock;
// These hold the whole-machine readings, and the next pair those of this process. The two modes
// never touch each other's pair, but all callers of one mode share it, so each result covers the
// time since the last call that stored a reading, whoever made it.
uint64_t g_iPreviousTotal = 0, g_iPreviousIdle = 0;
uint64_t g_iPreviousProcess = 0, g_iPreviousWall = 0;  // 100 ns units

// Reads the first row of /proc/stat, which sums up all processors in clock ticks counted since
// boot. Only differences between two readings give a current load.
bool ReadMachineTimes(uint64_t& iTotal, uint64_t& iIdle) {
    std::ifstream uStat("/proc/stat");
    std::string sCpu;
    uint64_t v[8] = {};
    if (!(uStat >> sCpu) || sCpu != "cpu")
        return false;
    // Columns missing from the row stay 0. The guest columns after these eight are left out,
    // because the kernel already counts that time in user and nice.
    for (auto& x : v) {
        if (!(uStat >> x))
            break;
    }
    // user nice system idle iowait irq softirq steal
    iIdle = v[3] + v[4];
    iTotal = 0;
    for (auto x : v)
        iTotal += x;
    return true;
}
}  // namespace

// Returns a percentage for the whole machine or for this process. It gives 0 when the processor
// count is not positive, a reading fails or no time has passed since the stored one.
int Utility::GetCPUUsage(int iProcessorCount, bool bWholeMachine) {
    if (iProcessorCount <= 0)
        return 0;
    std::lock_guard<std::mutex> lock(g_uCPUUsageLock);
    if (bWholeMachine) {
        uint64_t iTotal = 0, iIdle = 0;
        if (!ReadMachineTimes(iTotal, iIdle))
            return 0;
        // Without new ticks there is no interval to measure, and the division below would be by
        // zero.
        if (iTotal == g_iPreviousTotal)
            return 0;
        // With 400 new ticks, 300 of them idle, 100 were busy and the result is 25. On the first
        // call the stored values are 0, so the result is the average since boot.
        uint64_t iDeltaTotal = iTotal - g_iPreviousTotal;
        uint64_t iDeltaBusy = iDeltaTotal - (iIdle - g_iPreviousIdle);
        int iUsage = static_cast<int>(iDeltaBusy * 100 / iDeltaTotal);
        g_iPreviousTotal = iTotal;
        g_iPreviousIdle = iIdle;
        return iUsage < 0 ? 0 : iUsage;
    }
    struct rusage uUsage {};
    timespec uNow {};
    if (getrusage(RUSAGE_SELF, &uUsage) != 0 || clock_gettime(CLOCK_REALTIME, &uNow) != 0)
        return 0;
    // Brings seconds and microseconds to the same 100 ns unit as iWall, so that the quotient below
    // is a plain ratio: 1 s is 10000000.
    auto to100ns = [](const timeval& t) {
        return static_cast<uint64_t>(t.tv_sec) * 10000000 + static_cast<uint64_t>(t.tv_usec) * 10;
    };
    uint64_t iProcess = to100ns(uUsage.ru_utime) + to100ns(uUsage.ru_stime);
    uint64_t iWall = static_cast<uint64_t>(uNow.tv_sec) * 10000000 + static_cast<uint64_t>(uNow.tv_nsec) / 100;
    // The first call has nothing to compare with; it only stores the readings and reports 0.
    if (g_iPreviousWall == 0) {
        g_iPreviousProcess = iProcess;
        g_iPreviousWall = iWall;
        return 0;
    }
    if (iWall <= g_iPreviousWall)
        return 0;
    uint64_t iUsage = (iProcess - g_iPreviousProcess) * 100 / (iWall - g_iPreviousWall);
    // Processor time adds up over all threads and can exceed the elapsed time. With 2 s used in 1
    // s on 4 processors, 200 is divided by 4 and gives 50.
    if (iProcessorCount > 1)
        iUsage /= static_cast<uint64_t>(iProcessorCount);
    g_iPreviousProcess = iProcess;
    g_iPreviousWall = iWall;
    return static_cast<int>(iUsage);
}

void Utility::GetPrimaryMonitorSize(int& iWidth, int& iHeight) {
    if (!DisplayInfo::GetPrimaryMonitorSize(iWidth, iHeight)) {
        iWidth = DisplayInfo::DEFAULT_WIDTH;
        iHeight = DisplayInfo::DEFAULT_HEIGHT;
    }
}

void Utility::GetVirtualScreenSize(int& iWidth, int& iHeight) {
    iWidth = 0;
    iHeight = 0;
    if (!DisplayInfo::GetVirtualScreenSize(iWidth, iHeight)) {
        iWidth = DisplayInfo::DEFAULT_WIDTH;
        iHeight = DisplayInfo::DEFAULT_HEIGHT;
    }
}

// The height is what the work area leaves of the primary monitor: 1080 less 1040 gives 40. A
// failed query, or a work area taller than the monitor, gives 0, so the result is never negative.
int Utility::GetTaskbarHeight() {
    int iWidth = 0, iHeight = 0, iWorkArea = 0;
    if (!DisplayInfo::GetPrimaryMonitorSize(iWidth, iHeight) ||
        !DisplayInfo::GetWorkAreaHeight(iWorkArea) || iWorkArea > iHeight)
        return 0;
    return iHeight - iWorkArea;
}

bool Utility::IsPrinterInstalled(const char* sName) {
    if (!sName || !*sName)
        return false;
    // The print server's destinations, matched by name or description (CUPS names hold no
    // blanks); no server means no printer.
    PrinterList oList;
    return oList.Load() && oList.Find(sName) != nullptr;
}

// The version comes from the kernel's release text and the product name from /etc/os-release.
// False is returned only when uname fails; an unreadable release text leaves sVersion empty and
// still returns true.
bool Utility::GetOSVersion(std::string& sVersion, std::string& sProductName) {
    sVersion.clear();
    sProductName.clear();
    struct utsname uName {};
    if (uname(&uName) != 0) {
        int iError = errno;
        LOG_WRITE("Utility::GetOSVersion", 2, "GetVersionEx() failed, error %d, %s", iError, std::strerror(iError));
        return false;
    }
    int iMajor = 0, iMinor = 0;
    // Only the first two numbers are kept: "6.8.0-45-generic" becomes "6.8".
    if (std::sscanf(uName.release, "%d.%d", &iMajor, &iMinor) == 2)
        sVersion = std::to_string(iMajor) + "." + std::to_string(iMinor);
    // The version code travels in an 8-byte field with its NUL.
    if (sVersion.size() > 7)
        sVersion.resize(7);
    // The kernel's name serves as the fallback when the release file is missing or has no usable
    // PRETTY_NAME.
    sProductName = uName.sysname;
    std::ifstream uRelease("/etc/os-release");
    std::string sLine;
    while (std::getline(uRelease, sLine)) {
        if (sLine.rfind("PRETTY_NAME=", 0) == 0) {
            // 12 is the length of "PRETTY_NAME=".
            std::string sValue = sLine.substr(12);
            // The value may stand in single or double quotes. The size check ensures that there
            // are two characters to cut off.
            if (sValue.size() >= 2 && (sValue.front() == '"' || sValue.front() == '\''))
                sValue = sValue.substr(1, sValue.size() - 2);
            if (!sValue.empty())
                sProductName = sValue;
            break;
        }
    }
    return true;
}
