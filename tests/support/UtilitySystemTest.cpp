/*
 * Checks the system queries of Utility as they answer on this platform, where the questions about
 * Windows emulation and versions get fixed replies. Values that depend on the machine, such as
 * processor count and load, are only held to a range.
 */
#include "support/Utility.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

TEST(UtilitySystem, ProcessorInfoAndEmulation) {
    int iCount = 0;
    // Starts as true to show that the call clears it. The false result concerns emulation; the
    // count is filled in regardless.
    bool bWow64 = true;
    EXPECT_FALSE(Utility::GetProcessorInfo(iCount, bWow64));
    EXPECT_FALSE(bWow64);
    EXPECT_GE(iCount, 1);
    EXPECT_FALSE(Utility::IsWow64());
    EXPECT_FALSE(Utility::EnableWow64FsRedirection(false));
    EXPECT_TRUE(Utility::IsVistaOrLater());
    EXPECT_TRUE(Utility::IsWindows8OrLater());
}

TEST(UtilitySystem, CPUUsageRules) {
    EXPECT_EQ(Utility::GetCPUUsage(0, true), 0);
    EXPECT_EQ(Utility::GetCPUUsage(-1, false), 0);
    // The process mode measures from its first call, which therefore reports 0.
    EXPECT_EQ(Utility::GetCPUUsage(1, false), 0);
    int iProcess = Utility::GetCPUUsage(1, false);
    EXPECT_GE(iProcess, 0);
    int iMachine = Utility::GetCPUUsage(1, true);
    EXPECT_GE(iMachine, 0);
    EXPECT_LE(iMachine, 100);
}

TEST(UtilitySystem, MonitorSizeWithoutADisplayIsTheFixedDefault) {
    const char* sOld = std::getenv("DISPLAY");
    std::string sOldValue = sOld ? sOld : "";
    // Without DISPLAY no screen can be asked, which forces the default size. If the variable was
    // unset before, nothing needs restoring.
    unsetenv("DISPLAY");
    int iWidth = 0, iHeight = 0;
    Utility::GetPrimaryMonitorSize(iWidth, iHeight);
    EXPECT_EQ(iWidth, 1920);
    EXPECT_EQ(iHeight, 1080);
    Utility::GetVirtualScreenSize(iWidth, iHeight);
    EXPECT_EQ(iWidth, 1920);
    EXPECT_EQ(iHeight, 1080);
    EXPECT_EQ(Utility::GetTaskbarHeight(), 0);
    if (sOld)
        setenv("DISPLAY", sOldValue.c_str(), 1);
}

TEST(UtilitySystem, AccountQueries) {
    // No account on this system is called SYSTEM; root counts as an administrator.
    EXPECT_FALSE(Utility::IsSystemUser());
    if (geteuid() == 0) {
        EXPECT_TRUE(Utility::IsUserAdmin());
    }
    EXPECT_FALSE(Utility::IsPrinterInstalled(nullptr));
    EXPECT_FALSE(Utility::IsPrinterInstalled("Missing"));
}

TEST(UtilitySystem, OSVersion) {
    std::string sVersion, sName;
    EXPECT_TRUE(Utility::GetOSVersion(sVersion, sName));
    EXPECT_NE(sVersion.find('.'), std::string::npos) << sVersion;
    // Seven characters plus the terminating NUL make eight bytes.
    EXPECT_LE(sVersion.size(), 7u) << "the code fits its 8-byte field";
    EXPECT_FALSE(sName.empty());
}
