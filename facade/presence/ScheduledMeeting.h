#pragma once

#include <cstdint>

// One scheduled meeting as the account server lists it, and the meeting's data carried
// through a join. A plain record of fixed NUL-terminated UTF-8 buffers, copied whole; the
// constructor gives every field its start value. Fields marked "unused" are kept for the
// record's shape and never read or written here.
struct ScheduledMeeting {
    // Access codes hold at most this many characters.
    static constexpr int MAX_ACCESS_CODE = 126;

    ScheduledMeeting();

    char m_sMeetingId[512];          // the id as shown: "1234-56789"
    int32_t m_iMeetingId;            // the numeric id
    char m_sMeetingTopic[512];
    char m_sMeetingPassword[512];    // never logged
    char m_sUnusedText1[512];
    char m_sUnusedText2[512];
    char m_sScheduledStartTime[512]; // date-time text
    char m_sScheduledEndTime[512];   // date-time text
    bool m_bIsRecurring;
    char m_sMeetingMessage[1024];    // set by a join
    char m_sJoinMeetingURL[4096];
    char m_sJoinMeetingURLForEmail[4096];
    char m_sJoinViewOnlyURL[4096];
    char m_sConferenceNumber[4096];
    char m_sUnusedText3[512];
    char m_sAccessCode[512];         // never logged
    char m_sAttendeeAccessCode[512]; // never logged
    char m_sPBXCallNumber[4096];
    char m_sPBXHostAccessCode[512];     // never logged
    char m_sPBXAttendeeAccessCode[512]; // never logged
    char m_sPBXPrefix[512];
    bool m_bUnusedFlag1;
    bool m_bUnusedFlag2;
    int32_t m_iMeetingType;
    int32_t m_iUserType;             // bits of ClientBase::m_iUserType at the join
    char m_sAboutURL[4096];          // default: the maker's web address
    char m_sPublisher[512];          // default: the maker's company name
    char m_sClientVersion[32];
    char m_sClientVersionWithoutBlank[32];
    char m_sSignInStage[512];        // "BeforeSignIn" or "AfterSignIn"
    char m_sIsExternalMeeting[512];  // "Y"
    char m_sDeployMode[512];
    bool m_bSupporteeRequested;
    bool m_bReconnectInService;
    char m_sDisablePoweredBy[512];   // "Y"
    char m_sLoginTitle[512];
    char m_sPromotionURL[4096];
    int32_t m_iMeetingPrivilege;     // privilege bits, 65535
    uint8_t m_cUnusedFlag3;          // 1
    char m_sIsPublic[16];            // "N"
    uint8_t m_cUnusedFlag4;          // 0
    bool m_bSSLOnly;                 // the connection's SSL-only flag at the join
    uint8_t m_cUnusedFlag5;          // 1
    bool m_bRequireAttendeeEmail;
    bool m_bEnableVideoConference;
    char m_sUnusedText4[16];         // "Y"
    bool m_bAutoAdjustMicrophoneVolume; // true
    bool m_bVoIPDisabled;
    bool m_bUseIntegratedAudio;
    char m_sTimeZone[512];
    bool m_bPaidAudioEnabled;
    uint16_t m_hUnusedValue;         // 0xFFFF
    uint8_t m_cUnusedFlag6;          // 1
};
