#pragma once

#include <cstdint>

#include "support/FixedText.h"
#include "support/MeetingUserIds.h"

// User-type bits of a participant and of this client; the masks 0x85 (host, presenter or
// panelist), 0x05 (host or presenter) and 0x95 (staff with control) are used by name.
constexpr int USER_TYPE_HOST = 0x01;
constexpr int USER_TYPE_ATTENDEE = 0x02;
constexpr int USER_TYPE_PRESENTER = 0x04;
constexpr int USER_TYPE_VIEWER = 0x08;
constexpr int USER_TYPE_CONTROLLER = 0x10;
constexpr int USER_TYPE_SUPPORTEE = 0x40;
constexpr int USER_TYPE_PANELIST = 0x80;
constexpr int USER_TYPE_HOST_PRESENTER_PANELIST = 0x85;
constexpr int USER_TYPE_HOST_PRESENTER = 0x05;
constexpr int USER_TYPE_STAFF = 0x95;
constexpr int16_t PARTICIPANT_STATUS_PRESENT = 2;

// One person in the meeting, keyed by m_iUserId. Copied whole; nobody keeps a pointer into a
// list.
struct Participant {
    static constexpr int USER_TYPE_HOST = ::USER_TYPE_HOST;
    static constexpr int USER_TYPE_ATTENDEE = ::USER_TYPE_ATTENDEE;
    static constexpr int USER_TYPE_PRESENTER = ::USER_TYPE_PRESENTER;
    static constexpr int USER_TYPE_VIEWER = ::USER_TYPE_VIEWER;
    static constexpr int USER_TYPE_CONTROLLER = ::USER_TYPE_CONTROLLER;
    static constexpr int USER_TYPE_SUPPORTEE = ::USER_TYPE_SUPPORTEE;
    static constexpr int USER_TYPE_PANELIST = ::USER_TYPE_PANELIST;
    static constexpr int USER_TYPE_HOST_PRESENTER_PANELIST = ::USER_TYPE_HOST_PRESENTER_PANELIST;
    static constexpr int USER_TYPE_HOST_PRESENTER = ::USER_TYPE_HOST_PRESENTER;
    static constexpr int USER_TYPE_STAFF = ::USER_TYPE_STAFF;
    static constexpr int16_t PARTICIPANT_STATUS_PRESENT = ::PARTICIPANT_STATUS_PRESENT;


    bool m_bIsMe = false;
    int16_t m_hStatus = PARTICIPANT_STATUS_PRESENT;
    int m_iUserType = 10;
    char m_sUserName[512] = {};
    char m_sUserUid[64] = {};
    int m_iUserId = 65535;
    int m_iUserAgent = 0;
    int m_iClientType = 0;
    bool m_bIsNotSupportee = true;
    int m_iAudioMode = 3;
    int m_iAudioStatus = 1;
    bool m_bSpeakerAvailable = true;
    bool m_bIsRecording = false;
    bool m_bPSTNConnected = false;
    bool m_bNeedToUpdateDisplay = true;
    int m_iPinCreatedByRouter = -1;
    int m_iParticipantId = -1;
    int m_iPositionScore = 0;
    int m_iJoinSequenceId = 0;
    int m_iRoleScore = 0;
    int m_iListEntryType = 0;
    bool m_bIsHandRaised = false;
    bool m_bCameraOn = false;
    // The presenter announced itself visible (a supportee presenting).
    bool m_bVisible = false;

    Participant() = default;
    void SetUserName(const char* sName) { CopyFixedText(m_sUserName, sName); }
    void SetUserUid(const char* sUid) { CopyFixedText(m_sUserUid, sUid); }
};
