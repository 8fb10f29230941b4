#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/CameraParticipant.h"
#include "support/MeetingUserIds.h"
#include "support/Participant.h"

// Decoders of the three sections that open every recording block: the camera participants,
// the participants and the snapshot of the client's meeting state.
//
// Input is untrusted: an entry or field cut short ends the decoding there (whatever was whole
// is kept), a text longer than its holder is cut, and an entry whose user id cannot index the
// per-user tables (0 .. 3071) is dropped. Each returns true when the whole section was
// decoded cleanly, false (logged once) otherwise.

// A list holds at most one entry per user a meeting can hold: entries past the first
// MAX_LISTED_USERS (kept or dropped) are passed over unread (logged, false).
constexpr int MAX_LISTED_USERS = MAX_USER;

// Appends one CameraParticipant per entry.
bool DecodeCameraParticipantList(const uint8_t* pData, size_t iLength, std::vector<CameraParticipant>& vOut);
// Appends one Participant per entry.
bool DecodeParticipantList(const uint8_t* pData, size_t iLength, std::vector<Participant>& vOut);
// Sets the client-wide values from a snapshot. pFieldsRead (optional) receives the number of
// fields decoded.
bool DecodeSessionState(const uint8_t* pData, size_t iLength, int* pFieldsRead = nullptr);
// Copies the text at iPosition into sHolder (capacity iCapacity, cut to fit and terminated)
// and moves iPosition past its NUL. False (nothing moved, holder untouched) when no NUL
// follows before iLength.
bool ReadSnapshotText(const uint8_t* pData, size_t iLength, size_t& iPosition, char* sHolder, size_t iCapacity);
