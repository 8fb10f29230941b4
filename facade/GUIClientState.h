#pragma once

#include <string>

// Stateless readers of this user's identity, role, access codes and audio state.
class GUIClientState {
public:
    std::string GetAccessCode() const;
    std::string GetAttendeeAccessCode() const;
    std::string GetConferenceNumber() const;
    int GetAudioMode() const;
    // The microphone status word computed from the audio status.
    int GetAudioStatus() const;
    bool IsAudioControlDisabled() const;
    int GetSpeakerStatus() const;
    std::string GetUserName() const;
    int GetUserId() const;
    int GetRoleFlags() const;
};

extern GUIClientState* g_oGUIUserState;
extern GUIClientState* g_oGUIClientState;
