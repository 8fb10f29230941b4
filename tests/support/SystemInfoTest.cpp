/*
 * Checks the text sections that SystemInfo appends to a string. A section is wrapped in an opening
 * and a closing tag, its records end with a line feed and their fields are separated by carriage
 * returns. The table of sections ties a method to its tag and field count, and Records uses such a
 * row to verify the wrapping and cut the text into fields for the tests to inspect.
 */
#include "support/SystemInfo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

namespace {
// Keeps empty pieces, also at the end: "a\r" split at the carriage return gives "a" and "". Field
// counts rely on this, as an empty last field still counts. An empty string gives one empty piece,
// not none.
std::vector<std::string> Split(const std::string& s, char c) {
    std::vector<std::string> v;
    size_t b = 0;
    for (;;) {
        size_t e = s.find(c, b);
        if (e == std::string::npos) {
            v.push_back(s.substr(b));
            return v;
        }
        v.push_back(s.substr(b, e - b));
        b = e + 1;
    }
}

// What a test needs to call one section and check its shape.
struct Section {
    const char* sName;
    bool (SystemInfo::*pMethod)(std::string&);
    const char* sTag;
    // The exact number of fields in a record, the empty ones included.
    size_t iFields;
    // False for sections whose source may be absent on the machine; their method may then return
    // false.
    bool bAlwaysAvailable;
};

// Tests pick rows by position: 0 is the summary, 1 the drives, 2 the processes. A new row belongs
// at the end.
const Section SECTIONS[] = {
    {"summary", &SystemInfo::GetSystemSummary, "SYSSUM", 2, true},
    {"drives", &SystemInfo::GetDriveInformation, "DRIVE", 6, true},
    {"processes", &SystemInfo::GetProcessInformation, "PROCESS", 4, true},
    {"applications", &SystemInfo::GetInstalledApplications, "APPLICATION", 2, false},
    {"services", &SystemInfo::GetSystemServices, "SERVICE", 4, false},
    {"event log", &SystemInfo::GetEventLogs, "EVENTLOG", 8, false},
};

// The records of a section appended to sText, after checking its tags.
std::vector<std::vector<std::string>> Records(const std::string& sText, const Section& s) {
    std::string sOpen = std::string("<__") + s.sTag + "__>";
    std::string sClose = std::string("</__") + s.sTag + "__>";
    EXPECT_EQ(sText.compare(0, sOpen.size(), sOpen), 0) << sText.substr(0, 40);
    EXPECT_GE(sText.size(), sOpen.size() + sClose.size());
    EXPECT_EQ(sText.compare(sText.size() - sClose.size(), sClose.size(), sClose), 0);
    std::string sBody = sText.substr(sOpen.size(), sText.size() - sOpen.size() - sClose.size());
    EXPECT_EQ(sBody.find("<__"), std::string::npos) << "tags inside a section";
    std::vector<std::vector<std::string>> vRecords;
    // Without this early return, back() below would be called on an empty string. A section
    // without records is allowed.
    if (sBody.empty())
        return vRecords;
    EXPECT_EQ(sBody.back(), '\n');
    // The last line feed ends a record rather than separating two; left in, it would make Split
    // return an extra empty line with a single field.
    sBody.pop_back();
    for (const std::string& sLine : Split(sBody, '\n')) {
        vRecords.push_back(Split(sLine, '\r'));
        EXPECT_EQ(vRecords.back().size(), s.iFields) << sLine;
    }
    return vRecords;
}
}  // namespace

TEST(SystemInfo, EverySectionIsBalancedOrAppendsNothing) {
    SystemInfo oInfo;
    ASSERT_TRUE(oInfo.InitDxDiag());
    for (const Section& s : SECTIONS) {
        SCOPED_TRACE(s.sName);
        // Text already in the string lets the test see that a method appends instead of
        // overwriting, and that a failing one leaves the string alone.
        std::string sText = "prefix";
        bool bResult = (oInfo.*s.pMethod)(sText);
        if (s.bAlwaysAvailable) {
            EXPECT_TRUE(bResult);
        }
        if (!bResult) {
            EXPECT_EQ(sText, "prefix") << "a section without a source appends nothing";
            continue;
        }
        // Skips the six characters of "prefix", as Records expects the opening tag at the start.
        auto vRecords = Records(sText.substr(6), s);
        if (std::string(s.sTag) == "EVENTLOG") {
            EXPECT_LE(vRecords.size(), static_cast<size_t>(SystemInfo::MAX_EVENT_LOG_ENTRIES));
        }
    }
}

TEST(SystemInfo, SummaryHasItsSixteenLabelsInOrder) {
    SystemInfo oInfo;
    std::string sText;
    ASSERT_TRUE(oInfo.GetSystemSummary(sText));
    auto vRecords = Records(sText, SECTIONS[0]);
    const char* aLabels[] = {"OS", "OS Version", "System Name", "System Manufacturer", "System Model", "BIOS",
                             "BIOS Version", "Processor", "IP Address", "Windows Directory", "Language",
                             "User Name", "Time Zone", "Time", "Physical Memory", "Screen Resolution"};
    // Fatal on purpose: the checks below index up to record 15. Field 0 of a record is the label
    // and field 1 its value.
    ASSERT_EQ(vRecords.size(), std::size(aLabels));
    for (size_t i = 0; i < vRecords.size(); ++i)
        EXPECT_EQ(vRecords[i][0], aLabels[i]);
    EXPECT_FALSE(vRecords[0][1].empty()) << "os-release gives the OS name";
    EXPECT_NE(vRecords[15][1].find('x'), std::string::npos);
    EXPECT_LE(vRecords[0][1].size(), 99u * 4);
}

TEST(SystemInfo, ProcessListHoldsThisProcess) {
    char sExe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", sExe, sizeof(sExe) - 1);
    ASSERT_GT(n, 0);
    // readlink does not terminate its result, which is why one byte was held back for this.
    sExe[n] = '\0';
    std::string sPath = sExe;
    SystemInfo oInfo;
    std::string sText;
    ASSERT_TRUE(oInfo.GetProcessInformation(sText));
    bool bFound = false;
    for (const auto& vRecord : Records(sText, SECTIONS[2])) {
        // Field 1 holds the process id as text. The other records are passed over, since nothing
        // certain is known about those processes.
        if (vRecord[1] != std::to_string(getpid()))
            continue;
        bFound = true;
        EXPECT_EQ(vRecord[3], sPath);
        // The name is what follows the last slash: "/usr/bin/x" gives "x".
        EXPECT_EQ(vRecord[0], sPath.substr(sPath.rfind('/') + 1));
        EXPECT_NE(vRecord[2].find(" KB"), std::string::npos) << vRecord[2];
    }
    EXPECT_TRUE(bFound);
}

TEST(SystemInfo, DriveRecordsCarrySerialAndSizes) {
    SystemInfo oInfo;
    std::string sText;
    ASSERT_TRUE(oInfo.GetDriveInformation(sText));
    for (const auto& vRecord : Records(sText, SECTIONS[1])) {
        EXPECT_EQ(vRecord[0].front(), '/');
        // The serial and size checks apply just to drives whose serial is known. Such a serial has
        // nine characters with a dash in the middle, in the form 1A2B-3C4D.
        if (vRecord[1] != "Unknown") {
            EXPECT_EQ(vRecord[1].size(), 9u);
            EXPECT_EQ(vRecord[1][4], '-');
            EXPECT_NE(vRecord[3].find(" (MB)"), std::string::npos);
        }
    }
}
