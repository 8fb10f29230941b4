/*
 * Checks facts read from the system: language ids from locale names, memory, host and kernel
 * texts, and the time zone name. The locale table has fixed answers, while the machine facts are
 * only required to be present or to start with a known prefix.
 */
#include "platform/SystemFacts.h"

#include <gtest/gtest.h>

namespace {

TEST(SystemFactsTest, LocaleNamesMapToLanguageIds) {
    // Encoding and modifier suffixes do not matter, and in these rows only Chinese depends on the
    // region: zh_TW and zh_HK give 0x404, zh_CN and plain zh 0x804. ko_KR, C, POSIX and an empty
    // name get the same 0x409 as English.
    struct Row {
        const char* sLocale;
        int iId;
    } aRows[] = {
        {"zh_CN.UTF-8", 0x804}, {"zh_TW.UTF-8", 0x404}, {"zh_HK", 0x404},  {"zh", 0x804},
        {"en_US.UTF-8", 0x409}, {"en_GB", 0x409},       {"ja_JP.UTF-8", 0x411},
        {"hi_IN", 0x439},       {"es_ES.UTF-8", 0x80A}, {"es_MX", 0x80A}, {"de_DE@euro", 0x407},
        {"it_IT", 0x410},       {"fr_FR.UTF-8", 0xC0C}, {"fr_CA", 0xC0C}, {"tr_TR", 0x41F},
        {"pt_BR.UTF-8", 0x416}, {"nl_NL", 0x413},       {"ko_KR.UTF-8", 0x409},
        {"C", 0x409},           {"POSIX", 0x409},       {"", 0x409},
    };
    for (const Row& r : aRows)
        EXPECT_EQ(SystemFacts::LanguageIdFromLocaleName(r.sLocale), r.iId) << r.sLocale;
}

TEST(SystemFactsTest, MachineFactsAreThere) {
    EXPECT_GT(SystemFacts::GetAvailableMemory(), 0);
    EXPECT_FALSE(SystemFacts::GetHostName().empty());
    EXPECT_FALSE(SystemFacts::GetOSDescription().empty());
    EXPECT_EQ(SystemFacts::GetKernelDescription().rfind("Linux ", 0), 0u);
}

TEST(SystemFactsTest, TimeZoneWithoutDaylightTimeLeavesTheName) {
    setenv("TZ", "UTC", 1);
    // A preset value shows that a false return leaves the caller's string alone.
    std::string sName = "kept";
    EXPECT_FALSE(SystemFacts::GetTimeZoneName(sName));
    EXPECT_EQ(sName, "kept");
    setenv("TZ", "Europe/Berlin", 1);
    if (SystemFacts::GetTimeZoneName(sName)) {  // needs the zone database
        EXPECT_TRUE(sName == "CET" || sName == "CEST") << sName;
    }
    unsetenv("TZ");
}

}  // namespace
