/*
 * Pins down what a newly constructed ScheduledMeeting holds and shows that the record can be
 * copied whole. Two tests read a fresh record field by field, first its texts, then its numbers
 * and flags, and compare each with its expected default. The third writes a few fields, copies the
 * record and compares the raw bytes, then builds a second record in dirty memory. The tests share
 * no state, so their order does not matter.
 */
#include "facade/presence/ScheduledMeeting.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/ConfigurationKeys.h"

namespace {

// What a join or the list parse starts from: the texts that do not start empty.
TEST(ScheduledMeetingTest, TextsStartWithTheirDefaults) {
    ScheduledMeeting uMeeting;
    struct Case {
        const char* sName;
        const char* sValue;
        const char* sExpected;
    } aCases[] = {
        {"about URL", uMeeting.m_sAboutURL, ConfigurationKeys::MAKER_WEB_ADDRESS},
        {"publisher", uMeeting.m_sPublisher, ConfigurationKeys::MAKER_COMPANY_NAME},
        {"is external", uMeeting.m_sIsExternalMeeting, "Y"},
        {"disable powered by", uMeeting.m_sDisablePoweredBy, "Y"},
        {"is public", uMeeting.m_sIsPublic, "N"},
        {"meeting id text", uMeeting.m_sMeetingId, ""},
        {"topic", uMeeting.m_sMeetingTopic, ""},
        {"password", uMeeting.m_sMeetingPassword, ""},
        {"join URL", uMeeting.m_sJoinMeetingURL, ""},
        {"e-mail URL", uMeeting.m_sJoinMeetingURLForEmail, ""},
        {"access code", uMeeting.m_sAccessCode, ""},
        {"PBX host access code", uMeeting.m_sPBXHostAccessCode, ""},
        {"sign-in stage", uMeeting.m_sSignInStage, ""},
        {"time zone", uMeeting.m_sTimeZone, ""},
    };
    // The values point into uMeeting, which must outlive this loop; the case name tells which text
    // failed.
    for (const Case& c : aCases)
        EXPECT_STREQ(c.sValue, c.sExpected) << c.sName;
}

TEST(ScheduledMeetingTest, NumbersAndFlagsStartWithTheirDefaults) {
    ScheduledMeeting uMeeting;
    EXPECT_EQ(uMeeting.m_iMeetingId, 0);
    EXPECT_EQ(uMeeting.m_iMeetingType, 0);
    EXPECT_EQ(uMeeting.m_iUserType, 0);
    // 65535 is 0xFFFF, so the low sixteen bits start set, unlike the other meeting numbers above,
    // which start at 0.
    EXPECT_EQ(uMeeting.m_iMeetingPrivilege, 65535);
    EXPECT_FALSE(uMeeting.m_bIsRecurring);
    EXPECT_FALSE(uMeeting.m_bSupporteeRequested);
    EXPECT_FALSE(uMeeting.m_bReconnectInService);
    EXPECT_FALSE(uMeeting.m_bSSLOnly);
    EXPECT_FALSE(uMeeting.m_bRequireAttendeeEmail);
    EXPECT_FALSE(uMeeting.m_bEnableVideoConference);
    EXPECT_TRUE(uMeeting.m_bAutoAdjustMicrophoneVolume);
    EXPECT_FALSE(uMeeting.m_bVoIPDisabled);
    EXPECT_FALSE(uMeeting.m_bUseIntegratedAudio);
    EXPECT_FALSE(uMeeting.m_bPaidAudioEnabled);
    EXPECT_EQ(uMeeting.m_hUnusedValue, 0xFFFF);
    EXPECT_EQ(uMeeting.m_cUnusedFlag3, 1);
    EXPECT_EQ(uMeeting.m_cUnusedFlag4, 0);
    EXPECT_EQ(uMeeting.m_cUnusedFlag5, 1);
    EXPECT_EQ(uMeeting.m_cUnusedFlag6, 1);
    EXPECT_STREQ(uMeeting.m_sUnusedText4, "Y");
}

// Records travel by whole copies: a copy carries every field, and a fresh record holds
// nothing of one made before it in the same storage.
TEST(ScheduledMeetingTest, WholeCopyCarriesEveryFieldAndFreshRecordIsClean) {
    ScheduledMeeting uMeeting;
    std::strcpy(uMeeting.m_sMeetingTopic, "Weekly & review");
    std::strcpy(uMeeting.m_sAccessCode, "123456");
    uMeeting.m_iMeetingId = 123456789;
    uMeeting.m_bUseIntegratedAudio = true;
    ScheduledMeeting uCopy = uMeeting;
    // This compares raw memory, so any padding between fields counts as well as the fields.
    EXPECT_EQ(std::memcmp(&uCopy, &uMeeting, sizeof(uMeeting)), 0);

    alignas(ScheduledMeeting) unsigned char aStorage[sizeof(ScheduledMeeting)];
    // A non-zero fill makes a field that the constructor leaves unset visible; memory that
    // happened to be zero would hide it.
    std::memset(aStorage, 0x5A, sizeof(aStorage));
    auto* pFresh = new (aStorage) ScheduledMeeting();
    EXPECT_STREQ(pFresh->m_sMeetingTopic, "");
    // An empty string proves just the first byte; the last byte shows that the clearing reaches
    // the end of the array.
    EXPECT_EQ(pFresh->m_sMeetingTopic[sizeof(pFresh->m_sMeetingTopic) - 1], 0);
    EXPECT_STREQ(pFresh->m_sPublisher, ConfigurationKeys::MAKER_COMPANY_NAME);
    // Placement new took no heap memory, so the destructor is called by hand and nothing is
    // deleted.
    pFresh->~ScheduledMeeting();
}

}  // namespace
