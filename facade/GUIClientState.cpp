#include "facade/GUIClientState.h"

#include "gui/GUIEnvironment.h"

GUIClientState* g_oGUIUserState = nullptr;
GUIClientState* g_oGUIClientState = nullptr;

namespace {
// The account's placeholder for "use the meeting id as the access code".
std::string ResolveAccessCode(const std::string& sCode, int iMeetingId) {
    if (sCode == "USE_MEETING_ID_AS_ACCESS_CODE")
        return std::to_string(iMeetingId);
    return sCode;
}
}  // namespace

std::string GUIClientState::GetAccessCode() const {
    auto v = GUIEnvironment::GetClientValues();
    return ResolveAccessCode(v.m_bIntegrateWithPBX ? v.m_sPBXAccessCode : v.m_sAccessCode,
                             v.m_iMeetingId);
}

std::string GUIClientState::GetAttendeeAccessCode() const {
    auto v = GUIEnvironment::GetClientValues();
    return ResolveAccessCode(
        v.m_bIntegrateWithPBX ? v.m_sPBXAttendeeAccessCode : v.m_sAttendeeAccessCode,
        v.m_iMeetingId);
}

std::string GUIClientState::GetConferenceNumber() const {
    auto v = GUIEnvironment::GetClientValues();
    if (v.m_bIntegrateWithPBX)
        return v.m_sPBXAccessCode.empty() ? std::string() : v.m_sPBXConferenceNumber;
    return v.m_sConferenceNumber;
}

int GUIClientState::GetAudioMode() const {
    return GUIEnvironment::GetClientValues().m_iAudioMode;
}

int GUIClientState::GetAudioStatus() const {
    // No microphone or system mute is known to the GUI layer on Linux: the word is the
    // client's audio status with the "present and not muted" bit when neither mute bit is set.
    int iStatus = GUIEnvironment::GetClientValues().m_iAudioStatus;
    if ((iStatus & (0x04 | 0x08)) == 0)
        iStatus |= 0x01;
    return iStatus;
}

bool GUIClientState::IsAudioControlDisabled() const {
    std::string sDisableVoip, sEnableAudio;
    bool bDisableVoip = GUIEnvironment::ReadConfigure("DISABLE_VOIP", sDisableVoip) &&
                        sDisableVoip == "Y";
    bool bEnableAudio = GUIEnvironment::ReadConfigure("ENABLE_AUDIO_DEVICE", sEnableAudio) &&
                        sEnableAudio == "Y";
    return GUIEnvironment::GetClientValues().m_bCompanyDisabledVoip && bDisableVoip && bEnableAudio;
}

int GUIClientState::GetSpeakerStatus() const {
    return GUIEnvironment::GetClientValues().m_iSpeakerStatus ? 1 : 0;
}

std::string GUIClientState::GetUserName() const {
    return GUIEnvironment::GetClientValues().m_sUserName;
}

int GUIClientState::GetUserId() const {
    return GUIEnvironment::GetClientValues().m_iUserId;
}

int GUIClientState::GetRoleFlags() const {
    return GUIEnvironment::GetClientValues().m_iUserType;
}
