#pragma once

#include <cstdint>
#include <vector>

#include "Recording/Player/SessionStateLayout.h"
#include "support/CameraParticipant.h"
#include "support/Participant.h"

// Writes the three meeting-state sections of a recording block in exactly the layout the
// player's decoders read.
class MeetingStateWriter {
public:
    static std::vector<uint8_t> WriteCameraParticipantList(const std::vector<CameraParticipant>& vCameras);
    static std::vector<uint8_t> WriteParticipantList(const std::vector<Participant>& vParticipants);
    // The snapshot of the given values; the version text (field 12) decides whether the fields
    // from 358 on are written.
    static std::vector<uint8_t> WriteSessionState(const SessionStateValues& uValues);
    // The snapshot of the client-wide state as it is now, under the given version text
    // ("3.0.519" or later: the whole layout; older: up to field 357).
    static std::vector<uint8_t> WriteSessionState(const char* sVersion);
};
