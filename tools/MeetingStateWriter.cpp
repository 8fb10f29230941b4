/*
 * Turns camera list, participant list and session state into three separate byte strings. Each
 * writer starts an empty vector and appends its fields one after another through the small Put
 * helpers, so the order of the calls is the layout. Numbers wider than a byte go high byte first,
 * flags take one byte and texts end with a zero. No writer stores a record count or field tags,
 * and no state is kept between calls.
 */
#include "tools/MeetingStateWriter.h"

#include <cstring>
#include <string>

namespace {

// Keeps only the low 8 bits, so 256 is written as 0 and -1 as 0xFF.
void PutU8(std::vector<uint8_t>& v, int i) { v.push_back(static_cast<uint8_t>(i)); }
void PutFlag(std::vector<uint8_t>& v, bool b) { v.push_back(b ? 1 : 0); }
// High byte first: 0x1234 becomes 12 34. Bits above the lower 16 are dropped.
void PutU16(std::vector<uint8_t>& v, int i) {
    v.push_back(static_cast<uint8_t>(i >> 8));
    v.push_back(static_cast<uint8_t>(i));
}
// The 64-bit parameter takes signed and unsigned 32-bit values alike; the cast then wraps modulo
// 2^32, so -1 becomes FF FF FF FF.
void PutU32(std::vector<uint8_t>& v, int64_t i) {
    const uint32_t u = static_cast<uint32_t>(i);
    v.push_back(static_cast<uint8_t>(u >> 24));
    v.push_back(static_cast<uint8_t>(u >> 16));
    v.push_back(static_cast<uint8_t>(u >> 8));
    v.push_back(static_cast<uint8_t>(u));
}
// The scan stops at iCapacity, so an array filled to its last byte without a terminator is not
// read past its end. The closing zero is added in either case, so a full array takes iCapacity + 1
// bytes.
void PutText(std::vector<uint8_t>& v, const char* s, size_t iCapacity) {
    const size_t n = strnlen(s, iCapacity);
    v.insert(v.end(), s, s + n);
    v.push_back(0);
}
void PutText(std::vector<uint8_t>& v, const std::string& s) {
    // A text stops at its first NUL on disk.
    PutText(v, s.c_str(), s.size());
}

}  // namespace

std::vector<uint8_t> MeetingStateWriter::WriteCameraParticipantList(const std::vector<CameraParticipant>& vCameras) {
    std::vector<uint8_t> v;
    // An empty list gives an empty result, not a zero count.
    for (const CameraParticipant& c : vCameras) {
        PutU16(v, c.m_hUserId);
        PutFlag(v, c.m_bIsDisplaying);
        PutFlag(v, c.m_bIsSpotLight);
        PutU8(v, c.m_iCameraResolutionType);
        PutU8(v, c.m_iViewerResolutionType);
        PutText(v, c.m_sName, sizeof(c.m_sName));
        PutFlag(v, c.m_bIsMe);
        PutU8(v, c.m_iCameraOption);
        PutText(v, c.m_sUserUid, sizeof(c.m_sUserUid));
        // Only the low byte of the handle is kept.
        PutU8(v, static_cast<int>(c.m_vMonitorHandle));
        PutFlag(v, c.m_bUseMaxResolutionVideo);
    }
    return v;
}

std::vector<uint8_t> MeetingStateWriter::WriteParticipantList(const std::vector<Participant>& vParticipants) {
    std::vector<uint8_t> v;
    for (const Participant& p : vParticipants) {
        PutFlag(v, p.m_bIsMe);
        PutU16(v, static_cast<uint16_t>(p.m_hStatus));
        PutU32(v, p.m_iUserType);
        PutText(v, p.m_sUserName, sizeof(p.m_sUserName));
        PutText(v, p.m_sUserUid, sizeof(p.m_sUserUid));
        PutU32(v, p.m_iUserId);
        PutU8(v, p.m_iUserAgent);
        PutU8(v, p.m_iClientType);
        PutFlag(v, p.m_bIsNotSupportee);
        PutU8(v, p.m_iAudioMode);
        PutU8(v, p.m_iAudioStatus);
        PutFlag(v, p.m_bSpeakerAvailable);
        PutFlag(v, p.m_bIsRecording);
        PutFlag(v, p.m_bPSTNConnected);
        PutFlag(v, p.m_bNeedToUpdateDisplay);
        PutU32(v, p.m_iPinCreatedByRouter);
        PutU32(v, p.m_iParticipantId);
        PutU32(v, p.m_iPositionScore);
        PutU32(v, p.m_iJoinSequenceId);
        PutU32(v, p.m_iRoleScore);
        PutU8(v, p.m_iListEntryType);
        PutFlag(v, p.m_bIsHandRaised);
        PutFlag(v, p.m_bCameraOn);
    }
    return v;
}

std::vector<uint8_t> MeetingStateWriter::WriteSessionState(const SessionStateValues& uValues) {
    const auto& vFields = SessionStateLayout::Fields();
    // The version text inside uValues picks the length of the layout, so it must be set before
    // this call.
    const int iCount = SessionStateLayout::HasNewFields(uValues.Version().c_str())
                           ? SessionStateLayout::FIELD_COUNT
                           : SessionStateLayout::OLD_VERSION_FIELD_COUNT;
    std::vector<uint8_t> v;
    for (int i = 0; i < iCount; ++i) {
        // Numbers and texts lie in parallel arrays under the same field index; for a text field
        // this number is read but not used.
        const int64_t iValue = uValues.m_aiValue[i];
        switch (vFields[i].m_eKind) {
        case SNAPSHOT_FLAG:
            PutFlag(v, iValue != 0);
            break;
        case SNAPSHOT_BYTE:
            PutU8(v, static_cast<int>(iValue));
            break;
        case SNAPSHOT_WORD:
            PutU16(v, static_cast<int>(iValue));
            break;
        case SNAPSHOT_DWORD:
            PutU32(v, iValue);
            break;
        case SNAPSHOT_TEXT:
            PutText(v, uValues.m_asText[i]);
            break;
        }
    }
    return v;
}

std::vector<uint8_t> MeetingStateWriter::WriteSessionState(const char* sVersion) {
    SessionStateValues uValues = SessionStateValues::Capture();
    // Must come before the call below, which chooses the field count from this text. A null
    // version is stored as an empty text.
    uValues.m_asText[SessionStateLayout::VERSION_FIELD] = sVersion ? sVersion : "";
    return WriteSessionState(uValues);
}
