/*
 * Turns the byte sections of a recorded block into values. The two list decoders append entries to
 * the caller's vector, while DecodeSessionState walks a table of fields and stores each value
 * straight into the place the table names. All of them read through one ByteReader by small
 * helpers that return false when the bytes run out. A false result from a decoder means something
 * was cut short, dropped or passed over; what was decoded before that stays in place.
 */
#include "Recording/Player/RecordedMeetingStateDecoders.h"

#include <cstring>

#include "Recording/Player/SessionStateLayout.h"
#include "support/ByteReader.h"
#include "support/ClientBase.h"
#include "support/MyLog.h"

namespace {

// Only the byte 1 reads as true; 0, 2 or 255 all give false. On a failed read bOut keeps its
// value.
bool ReadFlag(ByteReader& r, bool& bOut) {
    uint8_t u = 0;
    if (!r.ReadU8(u))
        return false;
    bOut = u == 1;
    return true;
}

bool ReadByte(ByteReader& r, int& iOut) {
    uint8_t u = 0;
    if (!r.ReadU8(u))
        return false;
    iOut = u;
    return true;
}

bool ReadDword(ByteReader& r, int& iOut) {
    uint32_t u = 0;
    if (!r.ReadU32(u))
        return false;
    // The same 32 bits taken as signed: 0xFFFFFFFF becomes -1.
    iOut = static_cast<int32_t>(u);
    return true;
}

// A NUL-terminated text at the reader's position in pData, cut to the holder.
bool ReadText(ByteReader& r, const uint8_t* pData, char* sHolder, size_t iCapacity) {
    size_t iPosition = r.position();
    if (!ReadSnapshotText(pData, r.size(), iPosition, sHolder, iCapacity))
        return false;
    // The text was read from the raw bytes, not through the reader, so the reader is moved by the
    // same distance, NUL included, to stand at the next field.
    return r.Skip(iPosition - r.position());
}

// A list holds at most the users a meeting holds: the entry past them ends the list, logged.
bool PastListCap(const char* sOwner, const char* sList, int iEntries, size_t iEntryStart, size_t iLength) {
    // The count includes entries dropped for a bad user id, so a list of nothing but bad entries
    // ends here too.
    if (iEntries < MAX_LISTED_USERS)
        return false;
    LOG_WRITE(sOwner, 2, "%s list longer than the %d users a meeting holds: the rest, from offset %zu of %zu, passed over",
              sList, MAX_LISTED_USERS, iEntryStart, iLength);
    return true;
}

}  // namespace

bool ReadSnapshotText(const uint8_t* pData, size_t iLength, size_t& iPosition, char* sHolder, size_t iCapacity) {
    if (!pData || iPosition >= iLength)
        return false;
    const uint8_t* pStart = pData + iPosition;
    const void* pNul = std::memchr(pStart, 0, iLength - iPosition);
    // Without a NUL in the bytes left, the call fails and leaves iPosition and the holder
    // untouched.
    if (!pNul)
        return false;
    const size_t iTextLength = static_cast<const uint8_t*>(pNul) - pStart;
    if (sHolder && iCapacity) {
        // One byte is kept for the NUL. With a capacity of 4, "abcdef" is stored as "abc", yet
        // iPosition still moves on by 7, so a cut text does not shift the fields after it.
        const size_t iCopy = iTextLength < iCapacity - 1 ? iTextLength : iCapacity - 1;
        std::memcpy(sHolder, pStart, iCopy);
        sHolder[iCopy] = '\0';
    }
    iPosition += iTextLength + 1;
    return true;
}

bool DecodeCameraParticipantList(const uint8_t* pData, size_t iLength, std::vector<CameraParticipant>& vOut) {
    ByteReader r(pData, iLength);
    bool bClean = true;
    // The section states no number of entries: they follow each other until its bytes are used up,
    // and an empty section gives an empty list and true.
    for (int iEntries = 0; !r.AtEnd(); ++iEntries) {
        const size_t iEntryStart = r.position();
        if (PastListCap("DecodeCameraParticipantList", "camera", iEntries, iEntryStart, iLength))
            return false;
        CameraParticipant c;
        uint16_t hUserId = 0;
        int iMonitor = 0;
        // The order of the reads is the order of the bytes in the file. && stops at the first
        // field that is cut short, so none after it is read.
        bool bWhole = r.ReadU16(hUserId) && ReadFlag(r, c.m_bIsDisplaying) && ReadFlag(r, c.m_bIsSpotLight) &&
                      ReadByte(r, c.m_iCameraResolutionType) && ReadByte(r, c.m_iViewerResolutionType) &&
                      ReadText(r, pData, c.m_sName, sizeof(c.m_sName)) && ReadFlag(r, c.m_bIsMe) &&
                      ReadByte(r, c.m_iCameraOption) && ReadText(r, pData, c.m_sUserUid, sizeof(c.m_sUserUid)) &&
                      ReadByte(r, iMonitor) && ReadFlag(r, c.m_bUseMaxResolutionVideo);
        if (!bWhole) {
            LOG_WRITE("DecodeCameraParticipantList", 2,
                      "camera entry cut short at offset %zu of %zu; %zu entries kept", iEntryStart, iLength,
                      vOut.size());
            return false;
        }
        c.m_hUserId = hUserId;
        c.m_vMonitorHandle = iMonitor;
        // Checked only once the whole entry is read: the reader then stands at the next entry, and
        // dropping this one costs no other.
        if (!IsValidUserId(hUserId)) {
            LOG_WRITE("DecodeCameraParticipantList", 2, "camera entry at offset %zu has user id %d out of range; dropped",
                      iEntryStart, static_cast<int>(hUserId));
            bClean = false;
            continue;
        }
        vOut.push_back(c);
    }
    return bClean;
}

bool DecodeParticipantList(const uint8_t* pData, size_t iLength, std::vector<Participant>& vOut) {
    ByteReader r(pData, iLength);
    bool bClean = true;
    for (int iEntries = 0; !r.AtEnd(); ++iEntries) {
        const size_t iEntryStart = r.position();
        if (PastListCap("DecodeParticipantList", "participant", iEntries, iEntryStart, iLength))
            return false;
        Participant p;
        uint16_t hStatus = 0;
        // As with the cameras, the chain follows the byte order of the entry and must not be
        // rearranged. The user id takes four bytes here, against two in a camera entry.
        bool bWhole = ReadFlag(r, p.m_bIsMe) && r.ReadU16(hStatus) && ReadDword(r, p.m_iUserType) &&
                      ReadText(r, pData, p.m_sUserName, sizeof(p.m_sUserName)) &&
                      ReadText(r, pData, p.m_sUserUid, sizeof(p.m_sUserUid)) && ReadDword(r, p.m_iUserId) &&
                      ReadByte(r, p.m_iUserAgent) && ReadByte(r, p.m_iClientType) &&
                      ReadFlag(r, p.m_bIsNotSupportee) && ReadByte(r, p.m_iAudioMode) &&
                      ReadByte(r, p.m_iAudioStatus) && ReadFlag(r, p.m_bSpeakerAvailable) &&
                      ReadFlag(r, p.m_bIsRecording) && ReadFlag(r, p.m_bPSTNConnected) &&
                      ReadFlag(r, p.m_bNeedToUpdateDisplay) && ReadDword(r, p.m_iPinCreatedByRouter) &&
                      ReadDword(r, p.m_iParticipantId) && ReadDword(r, p.m_iPositionScore) &&
                      ReadDword(r, p.m_iJoinSequenceId) && ReadDword(r, p.m_iRoleScore) &&
                      ReadByte(r, p.m_iListEntryType) && ReadFlag(r, p.m_bIsHandRaised) &&
                      ReadFlag(r, p.m_bCameraOn);
        if (!bWhole) {
            LOG_WRITE("DecodeParticipantList", 2, "participant entry cut short at offset %zu of %zu; %zu entries kept",
                      iEntryStart, iLength, vOut.size());
            return false;
        }
        // Read unsigned and kept as signed: 0xFFFF becomes -1.
        p.m_hStatus = static_cast<int16_t>(hStatus);
        if (!IsValidUserId(p.m_iUserId)) {
            LOG_WRITE("DecodeParticipantList", 2, "participant entry at offset %zu has user id %d out of range; dropped",
                      iEntryStart, p.m_iUserId);
            bClean = false;
            continue;
        }
        vOut.push_back(p);
    }
    return bClean;
}

namespace {
// Values that index per-user or per-socket tables are kept only when they fit them.
bool IsIndexField(int iField) {
    return iField == SessionStateLayout::FIELD_SOCKET_INDEX || iField == SessionStateLayout::FIELD_USER_ID ||
           iField == SessionStateLayout::FIELD_CONNECTOR_USER_ID;
}
}  // namespace

bool DecodeSessionState(const uint8_t* pData, size_t iLength, int* pFieldsRead) {
    const auto& vFields = SessionStateLayout::Fields();
    ByteReader r(pData, iLength);
    int iFieldCount = SessionStateLayout::FIELD_COUNT;
    int iField = 0;
    bool bClean = true;
    char sText[4096];
    std::string sVersion;
    for (; iField < iFieldCount; ++iField) {
        // Fields from this index on are read only when the version text read earlier says they are
        // there. Stopping here is a normal end, so bClean is left as it is.
        if (iField == SessionStateLayout::OLD_VERSION_FIELD_COUNT) {
            if (!SessionStateLayout::HasNewFields(sVersion.c_str()))
                break;
        }
        const SnapshotField& f = vFields[iField];
        const size_t iOffset = r.position();
        // Stays false for a kind the switch does not handle, which then ends the decoding just as
        // a short read does.
        bool bRead = false;
        int iValue = 0;
        switch (f.m_eKind) {
        case SNAPSHOT_FLAG: {
            bool b = false;
            bRead = ReadFlag(r, b);
            iValue = b ? 1 : 0;
            break;
        }
        case SNAPSHOT_BYTE:
            bRead = ReadByte(r, iValue);
            break;
        case SNAPSHOT_WORD: {
            uint16_t h = 0;
            bRead = r.ReadU16(h);
            iValue = h;
            break;
        }
        case SNAPSHOT_DWORD:
            bRead = ReadDword(r, iValue);
            break;
        case SNAPSHOT_TEXT:
            bRead = ReadText(r, pData, sText, sizeof(sText));
            break;
        }
        // Fields have no markers of their own, so after a short one the place of the next is
        // unknown and the loop ends. Values already stored are not taken back.
        if (!bRead) {
            LOG_WRITE("DecodeSessionState", 2, "snapshot field %d cut short at offset %zu of %zu", iField, iOffset,
                      iLength);
            bClean = false;
            break;
        }
        const SnapshotHome& h = f.m_uHome;
        // The version is remembered even when the table gives it no place to be stored, since the
        // check for the newer fields needs it.
        if (f.m_eKind == SNAPSHOT_TEXT) {
            if (iField == SessionStateLayout::VERSION_FIELD)
                sVersion = sText;
            if (h.m_pText)
                h.m_pText->Set(sText);
            continue;
        }
        // The bytes are already consumed, so skipping the store leaves the later fields lined up.
        if (IsIndexField(iField) && !IsValidUserId(iValue)) {
            LOG_WRITE("DecodeSessionState", 2, "snapshot field %d holds %d, out of range; kept the previous value",
                      iField, iValue);
            bClean = false;
            continue;
        }
        // The first pointer that is set takes the value; with none set, the field is read only to
        // get past it. A meeting status field is named by a member pointer and written inside
        // Update.
        if (h.m_pFlag)
            h.m_pFlag->store(iValue != 0);
        else if (h.m_pInt)
            h.m_pInt->store(iValue);
        else if (h.m_pWord)
            h.m_pWord->store(static_cast<uint16_t>(iValue));
        else if (h.m_pStatusInt)
            ClientBase::m_uMeetingStatus.Update([&](MeetingStatus& u) { u.*h.m_pStatusInt = iValue; });
    }
    // Counts the fields passed, including those whose value was refused. A cut in field 5 gives 5,
    // for fields 0 to 4.
    if (pFieldsRead)
        *pFieldsRead = iField;
    return bClean;
}
