/*
 * Keeps a caller's identity, flags and scores as plain values with the text stored inline, so
 * copying the record copies the names too; both setters fill their arrays through CopyFixedText.
 */
#pragma once

#include <cstdint>

#include "support/FixedText.h"

// One caller on the telephone bridge, keyed by m_iParticipantId.
struct TelephoneParticipant {
    // Starts at -1, as m_iPin does, while m_iUserId starts at 0.
    int m_iParticipantId = -1;
    int m_iUserId = 0;
    int m_iPin = -1;
    char m_sUserName[512] = {};
    char m_sPhoneNumber[128] = {};
    bool m_bMutedByHost = false;
    bool m_bMutedByTelephone = false;
    bool m_bIsHandRaised = false;
    int m_iPositionScore = 0;
    int m_iJoinSequenceId = 0;
    int m_iRoleScore = 0;
    int m_iUserType = 10;
    bool m_bIsMe = false;
    bool m_bLinkedToParticipant = false;
    int m_iListEntryType = 0;

    TelephoneParticipant() = default;
    void SetUserName(const char* sName) { CopyFixedText(m_sUserName, sName); }
    void SetPhoneNumber(const char* sPhone) { CopyFixedText(m_sPhoneNumber, sPhone); }
};
