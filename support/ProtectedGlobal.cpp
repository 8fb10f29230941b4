/*
 * Keeps the meeting client's shared lists (participants, telephone callers, the call list,
 * cameras, monitors, contacts and chat sessions) in one singleton, each list behind its own
 * non-recursive mutex and handed out as copies. Initialize must run before GetInstance returns
 * anything but null. Participants and callers get a position score from role and join order; that
 * score sorts them and decides who is in the short list, which is rebuilt lazily from a
 * needs-sorting flag. Changes to participants or callers are mirrored into ClientBase counters and
 * flags that the rest of the client reads. Methods that need a second locking method release their
 * own lock first.
 */
#include "support/MeetingCommands.h"
#include "support/ProtectedGlobal.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "support/CameraResolutionTable.h"
#include "support/ClientBase.h"
#include "support/MyLog.h"
#include "support/TraceBits.h"

using namespace MeetingCommand;

ProtectedGlobal* ProtectedGlobal::m_oProtectedGlobal = nullptr;
// A second global pointer to the same kind of object. Nothing in Initialize sets it;
// ResetForTesting only clears it, since the object is deleted through m_oProtectedGlobal.
ProtectedGlobal* g_oProtectedGlobal = nullptr;

namespace {
// Guards the singleton pointer (m_oProtectedGlobal, and g_oProtectedGlobal where it is cleared).
std::mutex g_uInstanceLock;

const char* YesNo(bool b) { return b ? "Y" : "N"; }
const char* TrueFalse(bool b) { return b ? "true" : "false"; }

// Byte-wise unsigned comparison, as the display list orders names.
bool NameLess(const char* a, const char* b) {
    return std::strcmp(a, b) < 0;  // strcmp compares as unsigned char
}

template <class T>
void SortForDisplay(std::vector<T>& v) {
    // Option 0 orders by name, any other value by descending score. The sort is stable, so entries
    // with equal names or equal scores keep the order they had in the input.
    if (ClientBase::m_iSortAttendeeOption == 0)
        std::stable_sort(v.begin(), v.end(),
                         [](const T& a, const T& b) { return NameLess(a.m_sUserName, b.m_sUserName); });
    else
        std::stable_sort(v.begin(), v.end(),
                         [](const T& a, const T& b) { return a.m_iPositionScore > b.m_iPositionScore; });
}

// Orders by score whatever m_iSortAttendeeOption says, because the short list is cut off by score
// even when the full list is displayed by name.
template <class T>
void SortByScore(std::vector<T>& v) {
    std::stable_sort(v.begin(), v.end(),
                     [](const T& a, const T& b) { return a.m_iPositionScore > b.m_iPositionScore; });
}

// The short list is the first N entries of the list sorted by descending position score. The
// maximum ignores this user and staff, so that a participant moved into the list by hand
// lands right above the ordinary entries.
template <class T, class Trace>
void RefreshShortList(std::vector<T>& vList, bool& bNeedToSort, int& iMinScore, int& iMaxScore, std::vector<T>* pOut,
                      Trace fnTrace) {
    const int iShortList = ClientBase::m_iParticipantInShortList;
    // Both bounds start at the opposite end of the expected range, so the first entry counted
    // replaces the minimum. With no entry to count, the minimum stays 65535 and the last step
    // lifts the maximum to the same value.
    iMinScore = 65535;
    iMaxScore = 0;
    // The list itself is sorted in place and the flag cleared, so later calls reuse the order
    // until a change sets the flag again. The caller must hold the lock that guards vList, since
    // the list, the flag and both scores are rewritten here.
    if (bNeedToSort) {
        bNeedToSort = false;
        SortByScore(vList);
    }
    int iCount = 0;
    for (const T& e : vList) {
        if (iCount >= iShortList)
            break;
        ++iCount;
        fnTrace(e);
        if (pOut)
            pOut->push_back(e);
        // Only the maximum skips this user and staff; the minimum takes in each entry counted.
        // With scores 18500 (me), 15400 (host), 4000 and 3900 and room for four, the maximum is
        // 4000 and the minimum 3900.
        if (e.m_iPositionScore > iMaxScore && !e.m_bIsMe && !(e.m_iUserType & Participant::USER_TYPE_STAFF))
            iMaxScore = e.m_iPositionScore;
        if (e.m_iPositionScore < iMinScore)
            iMinScore = e.m_iPositionScore;
    }
    // When the entries counted are all staff or this user, the maximum is still 0. Raising it to
    // the minimum keeps maximum >= minimum, so an entry promoted to maximum plus one still lands
    // inside the short list.
    if (iMaxScore < iMinScore)
        iMaxScore = iMinScore;
}

// An int user id matches a camera's 16-bit id only inside 0 .. 65535.
bool CameraIdMatches(const CameraParticipant& c, int iUserId) {
    // The range test must come before the cast: 65537 cast to 16 bits is 1 and -1 becomes 65535,
    // so without it an id outside the range would match some other user's camera.
    return iUserId >= 0 && iUserId <= 65535 && c.m_hUserId == static_cast<uint16_t>(iUserId);
}

// Scores add values that come from recordings and the network (the join sequence, a role
// score carried over): the sum is formed in 64 bits and pinned to int's range, so an extreme
// value sorts first or last instead of wrapping round to the other end of the list.
int SaturatingSum(int64_t a, int64_t b) {
    // Both operands are widened to 64 bits by the parameter types, so adding two int values cannot
    // overflow before the clamp. For instance 2147483647 + 1 gives 2147483647 rather than a
    // negative score.
    return static_cast<int>(std::clamp<int64_t>(a + b, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// The first match wins, so this user outranks the host and a host who also presents is scored as
// host. Levels lie 3072 apart: while join sequences stay within 1 to 3072, a panelist scores at
// most 6144 + 3072 = 9216 and a controller at least 9216 + 1 = 9217, so the roles never mix. With
// no matching role the score passed in is returned, which lets a score set by hand survive.
int RoleScoreFor(bool bIsMe, int iUserType, int iCurrent) {
    if (bIsMe)
        return 18432;
    if (iUserType & Participant::USER_TYPE_HOST)
        return 15360;
    if (iUserType & Participant::USER_TYPE_PRESENTER)
        return 12288;
    if (iUserType & Participant::USER_TYPE_CONTROLLER)
        return 9216;
    if (iUserType & Participant::USER_TYPE_PANELIST)
        return 6144;
    return iCurrent;
}
}  // namespace

// Returns false and leaves the existing object alone when called again, so only the first call
// after start or after a reset creates one.
bool ProtectedGlobal::Initialize() {
    std::lock_guard<std::mutex> uGuard(g_uInstanceLock);
    if (m_oProtectedGlobal) {
        LOG_WRITE("ProtectedGlobal::Initialize", 3, "m_oProtectedGlobal exists");
        return false;
    }
    m_oProtectedGlobal = new ProtectedGlobal();
    return true;
}

// Returns null before Initialize and after ResetForTesting. The lock covers only the reading of
// the pointer, not the use of the object afterwards.
ProtectedGlobal* ProtectedGlobal::GetInstance() {
    std::lock_guard<std::mutex> uGuard(g_uInstanceLock);
    return m_oProtectedGlobal;
}

// Deletes the object, so pointers obtained earlier from GetInstance dangle after this call; no
// other thread may still be using them.
void ProtectedGlobal::ResetForTesting() {
    std::lock_guard<std::mutex> uGuard(g_uInstanceLock);
    delete m_oProtectedGlobal;
    m_oProtectedGlobal = nullptr;
    if (g_oProtectedGlobal)
        g_oProtectedGlobal = nullptr;
}

// For an ordinary participant the existing m_iRoleScore is kept, so recomputing gives the same
// position unless the join sequence changed. A role, by contrast, overwrites it: a presenter with
// sequence 100 gets 12288 + 100 = 12388.
void ProtectedGlobal::ComputeScores(Participant& p) {
    p.m_iRoleScore = RoleScoreFor(p.m_bIsMe, p.m_iUserType, p.m_iRoleScore);
    p.m_iPositionScore = SaturatingSum(p.m_iRoleScore, p.m_iJoinSequenceId);
}

void ProtectedGlobal::ComputeScores(TelephoneParticipant& t) {
    // -1 serves as the "no role" answer, which cannot be confused with a real role because those
    // scores are all positive. A caller without a role but linked to a participant then gets 3072,
    // one level below a panelist; an unlinked one keeps its own score. With sequence 3071, linked
    // gives 6143, while an unlinked caller with role score 0 gets 3071.
    int iRole = RoleScoreFor(t.m_bIsMe, t.m_iUserType, -1);
    if (iRole < 0)
        iRole = t.m_bLinkedToParticipant ? 3072 : t.m_iRoleScore;
    t.m_iRoleScore = iRole;
    t.m_iPositionScore = SaturatingSum(t.m_iRoleScore, t.m_iJoinSequenceId);
}

// ---- Participants ----------------------------------------------------------------------

bool ProtectedGlobal::AddParticipant(Participant& uParticipant) {
    {
        // The inner block ends the lock before UpdateClientStatus, which takes the same mutex;
        // calling it with the lock held would lock a non-recursive mutex twice.
        std::lock_guard<std::mutex> uGuard(m_uParticipantLock);
        for (auto it = m_oParticipantList.begin(); it != m_oParticipantList.end(); ++it) {
            if (it->m_iUserId == uParticipant.m_iUserId) {
                // Removing an entry that scored above the short list's minimum may let another one
                // move up, so a new sort is requested before the old entry goes.
                if (it->m_iPositionScore > m_iShortListMinScore)
                    m_bNeedToSortParticipantList = true;
                m_oParticipantList.erase(it);
                LOG_WRITE("ProtectedGlobal::AddParticipant", 2,
                          "Alert: existed: uParticipant->m_iUserId = %d, uParticipant->m_sUserName = %s",
                          uParticipant.m_iUserId, uParticipant.m_sUserName);
                // Leaving the loop here is required as well as quick: erase has invalidated the
                // iterator that the loop would otherwise advance.
                break;
            }
        }
        // Scores are written into the caller's object before it is copied into the list, so the
        // caller sees the same scores as the stored entry. An entry with the same user id has been
        // replaced, not merged: its old fields are gone.
        ComputeScores(uParticipant);
        m_oParticipantList.push_back(uParticipant);
        if (uParticipant.m_iPositionScore > m_iShortListMinScore)
            m_bNeedToSortParticipantList = true;
    }
    UpdateClientStatus();
    return true;
}

// Overwrites the whole entry found under iUserId with uParticipant, so the caller must pass a
// complete object. Returns false, with neither list nor client status touched, when the id is
// unknown.
bool ProtectedGlobal::UpdateParticipant(int iUserId, Participant& uParticipant) {
    bool bRoleChanged = false;
    {
        std::lock_guard<std::mutex> uGuard(m_uParticipantLock);
        auto it = std::find_if(m_oParticipantList.begin(), m_oParticipantList.end(),
                               [&](const Participant& p) { return p.m_iUserId == iUserId; });
        if (it == m_oParticipantList.end()) {
            LOG_WRITE("ProtectedGlobal::UpdateParticipant", 2, "failed to find iUserId = %d", iUserId);
            return false;
        }
        ComputeScores(uParticipant);
        // The role change and the old score must be read before the assignment below, which
        // overwrites the entry they are compared with.
        bRoleChanged = it->m_bIsMe != uParticipant.m_bIsMe || it->m_iUserType != uParticipant.m_iUserType;
        const int iOldScore = it->m_iPositionScore;
        *it = uParticipant;
        // Both scores count: a drop from above the minimum may take the entry out of the short
        // list, and a rise above it may bring it in.
        if (iOldScore > m_iShortListMinScore || uParticipant.m_iPositionScore > m_iShortListMinScore)
            m_bNeedToSortParticipantList = true;
    }
    if (bRoleChanged) {
        TelephoneParticipant uCaller;
        // A linked telephone caller carries copies of the role and of m_bIsMe, so a role change is
        // passed on, and the caller's score is recomputed in UpdateTelephoneParticipant. This runs
        // after the participant lock is released, so the participant and telephone locks are never
        // held together. An id of -1 means no caller is linked.
        if (uParticipant.m_iParticipantId != -1 &&
            GetTelephoneParticipant(uParticipant.m_iParticipantId, uCaller)) {
            uCaller.m_bIsMe = uParticipant.m_bIsMe;
            uCaller.m_iUserType = uParticipant.m_iUserType;
            UpdateTelephoneParticipant(uCaller);
        }
    }
    UpdateClientStatus();
    return true;
}

bool ProtectedGlobal::RemoveParticipant(int iUserId) {
    {
        std::lock_guard<std::mutex> uGuard(m_uParticipantLock);
        auto it = std::find_if(m_oParticipantList.begin(), m_oParticipantList.end(),
                               [&](const Participant& p) { return p.m_iUserId == iUserId; });
        if (it == m_oParticipantList.end()) {
            LOG_WRITE("ProtectedGlobal::RemoveParticipant", 2, "Failed to remove iUserId = %d", iUserId);
            return false;
        }
        // The score has to be read before erase, which destroys the entry.
        if (it->m_iPositionScore > m_iShortListMinScore)
            m_bNeedToSortParticipantList = true;
        m_oParticipantList.erase(it);
    }
    UpdateClientStatus();
    return true;
}

// Replaces the whole list without looking for duplicate user ids; a caller that needs them unique
// must see to it. Scores are computed on the stored copies because the input is const.
void ProtectedGlobal::SetParticipantList(const std::vector<Participant>& vParticipants) {
    {
        std::lock_guard<std::mutex> uGuard(m_uParticipantLock);
        m_oParticipantList.clear();
        m_oParticipantList.reserve(vParticipants.size());
        for (const Participant& p : vParticipants) {
            m_oParticipantList.push_back(p);
            ComputeScores(m_oParticipantList.back());
        }
        // The flag is set before the refresh so that the refresh really sorts. Refreshing at once
        // brings the minimum and maximum scores in line with the new list, since later additions
        // are compared with them.
        m_bNeedToSortParticipantList = true;
        RefreshShortListLocked(nullptr);
    }
    UpdateClientStatus();
}

bool ProtectedGlobal::GetParticipant(int iUserId, Participant& uOut) {
    std::lock_guard<std::mutex> uGuard(m_uParticipantLock);
    for (const Participant& p : m_oParticipantList) {
        if (p.m_iUserId == iUserId) {
            uOut = p;
            return true;
        }
    }
    LOG_WRITE("ProtectedGlobal::GetParticipant", 2, "failed to find iUserId = %d", iUserId);
    return false;
}

// One shared bit with iMask is enough to match. If several participants qualify, the first in
// current list order is returned, and that order changes when the short list is sorted.
bool ProtectedGlobal::GetParticipantByUserType(int iMask, Participant& uOut) {
    std::lock_guard<std::mutex> uGuard(m_uParticipantLock);
    for (const Participant& p : m_oParticipantList) {
        if (p.m_iUserType & iMask) {
            uOut = p;
            return true;
        }
    }
    LOG_WRITE("ProtectedGlobal::GetParticipantByUserType", 2, "failed to find iUserType = %d", iMask);
    return false;
}

bool ProtectedGlobal::GetParticipantByUserUid(const char* sUserUid, Participant& uOut) {
    // Null becomes an empty string so that both strcmp and the log call get a valid pointer.
    const char* sUid = sUserUid ? sUserUid : "";
    std::lock_guard<std::mutex> uGuard(m_uParticipantLock);
    for (const Participant& p : m_oParticipantList) {
        if (std::strcmp(p.m_sUserUid, sUid) == 0) {
            uOut = p;
            return true;
        }
    }
    LOG_WRITE("ProtectedGlobal::GetParticipantByUserUid", 2, "failed to find sUserUid = %s", sUid);
    return false;
}

bool ProtectedGlobal::GetParticipantIsMe(Participant& uOut) {
    std::lock_guard<std::mutex> uGuard(m_uParticipantLock);
    for (const Participant& p : m_oParticipantList) {
        if (p.m_bIsMe) {
            uOut = p;
            return true;
        }
    }
    LOG_WRITE("ProtectedGlobal::GetParticipantIsMe", 2, "failed to find a participant whose m_bIsMe is true");
    return false;
}

int ProtectedGlobal::GetNumberOfParticipant() {
    std::lock_guard<std::mutex> uGuard(m_uParticipantLock);
    return static_cast<int>(m_oParticipantList.size());
}

// Gives the value from the last refresh; it does not sort, so it can lag behind changes that have
// only set the flag.
int ProtectedGlobal::GetShortListMinScore() {
    std::lock_guard<std::mutex> uGuard(m_uParticipantLock);
    return m_iShortListMinScore;
}

int ProtectedGlobal::GetShortListMaxScore() {
    std::lock_guard<std::mutex> uGuard(m_uParticipantLock);
    return m_iShortListMaxScore;
}

// Must be called with m_uParticipantLock held, as it sorts the list in place and rewrites the
// shared score bounds. A null pOut updates only the order and the bounds.
void ProtectedGlobal::RefreshShortListLocked(std::vector<Participant>* pOut) {
    RefreshShortList(m_oParticipantList, m_bNeedToSortParticipantList, m_iShortListMinScore, m_iShortListMaxScore,
                     pOut, [](const Participant&) {});
}

// Both forms append to vOut. The full list is sorted after copying, so the stored list keeps its
// own order, and entries the caller already had in vOut are sorted in with the rest. The short
// list comes out by descending score.
void ProtectedGlobal::GetParticipantList(bool bShortList, std::vector<Participant>& vOut) {
    std::lock_guard<std::mutex> uGuard(m_uParticipantLock);
    if (bShortList) {
        RefreshShortListLocked(&vOut);
        return;
    }
    vOut.insert(vOut.end(), m_oParticipantList.begin(), m_oParticipantList.end());
    SortForDisplay(vOut);
}

// A null name or uid means that this filter is off, so two nulls copy everyone. When both are
// given, an entry must match both; results are appended in stored order.
void ProtectedGlobal::GetParticipantList(const char* sUserName, const char* sUserUid, std::vector<Participant>& vOut) {
    std::lock_guard<std::mutex> uGuard(m_uParticipantLock);
    for (const Participant& p : m_oParticipantList) {
        if (sUserName && std::strcmp(p.m_sUserName, sUserName) != 0)
            continue;
        if (sUserUid && std::strcmp(p.m_sUserUid, sUserUid) != 0)
            continue;
        vOut.push_back(p);
    }
}

// Two tests in turn: whether the score reaches the short list's minimum, and whether this user may
// see ordinary attendees at all. pFallBack stands in for a participant who is not found in the
// list and may be null.
bool ProtectedGlobal::IsParticipantInShortList(int iUserId, const Participant* pFallBack) {
    std::lock_guard<std::mutex> uGuard(m_uParticipantLock);
    if (m_bNeedToSortParticipantList)
        RefreshShortListLocked(nullptr);
    const Participant* pConsidered = pFallBack;
    // The score matters only when there are more participants than places; otherwise everyone fits
    // and the search is skipped. With 20 places and 21 participants the search runs, with 20 it
    // does not.
    if (static_cast<int>(m_oParticipantList.size()) > ClientBase::m_iParticipantInShortList) {
        for (const Participant& p : m_oParticipantList) {
            if (p.m_iUserId == iUserId) {
                // Points into the stored list, which is valid only because the lock is held until
                // the method returns.
                pConsidered = &p;
                break;
            }
        }
        if (!pConsidered) {
            LOG_WRITE("ProtectedGlobal::IsParticipantInShortList", 2, "failed to find iUserId = %d", iUserId);
            return false;
        }
        if (pConsidered->m_iPositionScore < m_iShortListMinScore)
            return false;
    }
    // While the attendee list is hidden, a viewer who is not host, presenter or panelist sees only
    // those roles and himself.
    if (pConsidered && !ClientBase::m_bDisplayAttendeeList &&
        !(ClientBase::m_iUserType & Participant::USER_TYPE_HOST_PRESENTER_PANELIST) && !pConsidered->m_bIsMe)
        return (pConsidered->m_iUserType & Participant::USER_TYPE_HOST_PRESENTER_PANELIST) != 0;
    return true;
}

// Lifts an ordinary participant just above the other ordinary entries of the short list. Staff and
// this user already rank by role and keep their scores. False means either an unknown id or that
// this viewer may not see attendees; in the second case the new score has been stored all the
// same.
bool ProtectedGlobal::ShowParticipantInShortList(int iUserId) {
    // This user counts as visible without a search or a change of score, and before the lock is
    // taken.
    if (iUserId == ClientBase::m_iUserId)
        return true;
    std::lock_guard<std::mutex> uGuard(m_uParticipantLock);
    auto it = std::find_if(m_oParticipantList.begin(), m_oParticipantList.end(),
                           [&](const Participant& p) { return p.m_iUserId == iUserId; });
    if (it == m_oParticipantList.end()) {
        LOG_WRITE("ProtectedGlobal::ShowParticipantInShortList", 2, "failed to find iUserId = %d", iUserId);
        return false;
    }
    Participant& p = *it;
    if (p.m_bIsMe || (p.m_iUserType & Participant::USER_TYPE_STAFF))
        return true;
    // The role score is worked back from the new position so that ComputeScores reproduces it
    // later. With a maximum of 5000 and join sequence 200, the position becomes 5001 and the role
    // score 4801, and 4801 + 200 is again 5001.
    p.m_iPositionScore = SaturatingSum(m_iShortListMaxScore, 1);
    if (p.m_iPositionScore > p.m_iJoinSequenceId)
        p.m_iRoleScore = SaturatingSum(p.m_iPositionScore, -int64_t(p.m_iJoinSequenceId));
    LOG_WRITE("ProtectedGlobal::ShowParticipantInShortList", 0,
              "Participant: m_iUserId = %d, m_bIsMe = %s, m_iAudioMode = %d, m_iAudioStatus = %d, "
              "m_sUserName = %s, m_iUserType = %d, m_bIsRecording = %s, m_bPSTNConnected = %s, "
              "m_bSpeakerAvailable = %s, m_bNeedToUpdateDisplay = %s, m_iPinCreatedByRouter = %d, "
              "m_iParticipantId = %d,  m_iJoinSequenceId = %d, m_iPositionScore = %d",
              p.m_iUserId, YesNo(p.m_bIsMe), p.m_iAudioMode, p.m_iAudioStatus, p.m_sUserName,
              p.m_iUserType, YesNo(p.m_bIsRecording), YesNo(p.m_bPSTNConnected),
              YesNo(p.m_bSpeakerAvailable), YesNo(p.m_bNeedToUpdateDisplay), p.m_iPinCreatedByRouter,
              p.m_iParticipantId, p.m_iJoinSequenceId, p.m_iPositionScore);
    if (ClientBase::m_bDisplayAttendeeList || (ClientBase::m_iUserType & Participant::USER_TYPE_HOST_PRESENTER_PANELIST)) {
        m_bNeedToSortParticipantList = true;
        return true;
    }
    LOG_WRITE("ProtectedGlobal::ShowParticipantInShortList", 0, "Hide iUserId = %d from view", iUserId);
    return false;
}

void ProtectedGlobal::SetAllParticipantCameraFlag(bool bCameraOn) {
    std::lock_guard<std::mutex> uGuard(m_uParticipantLock);
    for (Participant& p : m_oParticipantList)
        p.m_bCameraOn = bCameraOn;
}

// Recounts everything from the list in each call instead of adjusting counters, so it can follow
// any kind of change. It takes m_uParticipantLock itself and must therefore be called without it.
void ProtectedGlobal::UpdateClientStatus() {
    std::lock_guard<std::mutex> uGuard(m_uParticipantLock);
    int iPresent = 0;
    int iAudio = 0;
    bool bOtherAudio = false;
    bool bAnyPSTN = false;
    for (const Participant& p : m_oParticipantList) {
        // Entries that are not present stay in the list but count neither as people nor as audio
        // users.
        if (p.m_hStatus != Participant::PARTICIPANT_STATUS_PRESENT)
            continue;
        ++iPresent;
        // Sound from others counts as active through recording, a telephone connection, or an
        // available speaker outside audio mode 3. This user is left out, while the telephone flag
        // and the audio count below include him.
        if (!p.m_bIsMe && (p.m_bIsRecording || p.m_bPSTNConnected || (p.m_iAudioMode != 3 && p.m_bSpeakerAvailable)))
            bOtherAudio = true;
        if (p.m_bPSTNConnected)
            bAnyPSTN = true;
        if (p.m_iAudioMode != 3)
            ++iAudio;
    }
    ClientBase::m_bOtherParticipantAudioActive = bOtherAudio;
    ClientBase::m_bAnyParticipantPSTNConnected = bAnyPSTN;
    // One audio user is enough here, and that may be this user himself, but only after the audio
    // server has been joined.
    ClientBase::m_bAudioParticipantOnServer = ClientBase::m_bAudioServerJoined && iAudio >= 1;
    ClientBase::m_bParticipantListChanged = true;
    if (ClientBase::m_iUserType & Participant::USER_TYPE_HOST) {
        // Only a host sends these commands. m_bPushToTalkEnabledSent keeps the command from being
        // repeated on each list change while the audio count stays above the limit.
        if (iAudio > ClientBase::m_iMaxFreeTalkParticipant && !ClientBase::m_bPushToTalkEnabledSent) {
            // The hook is copied to a local so that the null test and the call use the same value.
            // It runs with m_uParticipantLock held, so it must not call back into a method that
            // takes that lock. The flag below is set even when no hook is installed.
            if (auto pSend = m_pSendMeetingCommand)
                pSend(HOST_ENABLE_PUSH_TO_TALK_ALL, nullptr, 0);
            ClientBase::m_bPushToTalkEnabledSent = true;
            LOG_WRITE("ProtectedGlobal::UpdateClientStatus", 0, "HOST_ENABLE_PUSH_TO_TALK_ALL");
        }
        // Clearing the flag first makes this a single switch: the condition is false on the next
        // update. With 20 places it fires when the 21st participant is present.
        if (ClientBase::m_bDisplayAttendeeList && iPresent > ClientBase::m_iParticipantInShortList) {
            ClientBase::m_bDisplayAttendeeList = false;
            static const char kExtra[] = "DisplayAttendeeList=N";
            // sizeof includes the terminating zero, so 22 bytes are passed for the 21 visible
            // characters.
            if (auto pSend = m_pSendMeetingCommand)
                pSend(HOST_DISPLAY_ATTENDEE_LIST_ALL, kExtra, static_cast<int>(sizeof(kExtra)));
            LOG_WRITE("ProtectedGlobal::UpdateClientStatus", 0, "HOST_DISPLAY_ATTENDEE_LIST_ALL");
        }
    }
    ClientBase::m_iNumberOfPresentParticipant = iPresent;
}

// ---- Telephone callers ------------------------------------------------------------------

void ProtectedGlobal::AddTelephoneParticipant(TelephoneParticipant& uCaller) {
    {
        std::lock_guard<std::mutex> uGuard(m_uTelephoneLock);
        // A caller id already present keeps its stored entry and the new data is dropped, unlike
        // AddParticipant, which replaces. No sequence number is used up in that case.
        for (const TelephoneParticipant& t : m_oTelephoneParticipantList) {
            if (t.m_iParticipantId == uCaller.m_iParticipantId) {
                LOG_WRITE("ProtectedGlobal::AddTelephoneParticipant", 2,
                          "uExistingTelephoneParticipant->m_iParticipantId = %d exists", t.m_iParticipantId);
                return;
            }
        }
        // Sequence numbers count down, so of two callers with the same role score the earlier one
        // sorts higher: after a clear the first gets 3072 and the next 3071. The number must be
        // assigned before ComputeScores, which adds it to the role score.
        uCaller.m_iJoinSequenceId = ClientBase::m_iNextTelephoneJoinSequenceId.fetch_sub(1);
        ComputeScores(uCaller);
        m_oTelephoneParticipantList.push_back(uCaller);
        m_bNeedToSortTelephoneList = true;
        ClientBase::m_iNumberOfTelephoneParticipant = static_cast<int>(m_oTelephoneParticipantList.size());
    }
    ClientBase::m_bParticipantListChanged = true;
}

void ProtectedGlobal::UpdateTelephoneParticipant(TelephoneParticipant& uCaller) {
    {
        std::lock_guard<std::mutex> uGuard(m_uTelephoneLock);
        auto it = std::find_if(m_oTelephoneParticipantList.begin(), m_oTelephoneParticipantList.end(),
                               [&](const TelephoneParticipant& t) { return t.m_iParticipantId == uCaller.m_iParticipantId; });
        if (it == m_oTelephoneParticipantList.end()) {
            LOG_WRITE("ProtectedGlobal::UpdateTelephoneParticipant", 2, "can't find m_iParticipantId = %d",
                      uCaller.m_iParticipantId);
            return;
        }
        // Scores come from uCaller's own join sequence, so the caller should pass an object that
        // was read from the list earlier, or the entry loses its place in the join order.
        ComputeScores(uCaller);
        *it = uCaller;
        m_bNeedToSortTelephoneList = true;
    }
    ClientBase::m_bParticipantListChanged = true;
}

void ProtectedGlobal::RemoveTelephoneParticipant(const TelephoneParticipant& uCaller) {
    {
        std::lock_guard<std::mutex> uGuard(m_uTelephoneLock);
        auto it = std::find_if(m_oTelephoneParticipantList.begin(), m_oTelephoneParticipantList.end(),
                               [&](const TelephoneParticipant& t) { return t.m_iParticipantId == uCaller.m_iParticipantId; });
        if (it == m_oTelephoneParticipantList.end()) {
            LOG_WRITE("ProtectedGlobal::RemoveTelephoneParticipant", 2,
                      "uTelephoneParticipant->m_iParticipantId = %d does not exist", uCaller.m_iParticipantId);
            return;
        }
        m_oTelephoneParticipantList.erase(it);
        ClientBase::m_iNumberOfTelephoneParticipant = static_cast<int>(m_oTelephoneParticipantList.size());
        m_bNeedToSortTelephoneList = true;
    }
    ClientBase::m_bParticipantListChanged = true;
}

void ProtectedGlobal::RemoveTelephoneParticipant(int iParticipantId) {
    TelephoneParticipant uCaller;
    // The other overload compares nothing but m_iParticipantId, so a blank object carrying the id
    // is enough.
    uCaller.m_iParticipantId = iParticipantId;
    RemoveTelephoneParticipant(uCaller);
}

// Replaces all callers and writes the computed scores back into vCallers. Join sequences are taken
// as given, not drawn from the countdown that AddTelephoneParticipant uses.
void ProtectedGlobal::SetTelephoneParticipantList(std::vector<TelephoneParticipant>& vCallers) {
    {
        std::lock_guard<std::mutex> uGuard(m_uTelephoneLock);
        m_oTelephoneParticipantList.clear();
        for (TelephoneParticipant& t : vCallers) {
            ComputeScores(t);
            m_oTelephoneParticipantList.push_back(t);
        }
        m_bNeedToSortTelephoneList = true;
        ClientBase::m_iNumberOfTelephoneParticipant = static_cast<int>(m_oTelephoneParticipantList.size());
    }
    ClientBase::m_bParticipantListChanged = true;
}

void ProtectedGlobal::ClearTelephoneParticipantList() {
    std::lock_guard<std::mutex> uGuard(m_uTelephoneLock);
    m_oTelephoneParticipantList.clear();
    ClientBase::m_iMyTelephoneParticipantId = -1;
    // Restarts the countdown, so the next caller added gets 3072 again.
    ClientBase::m_iNextTelephoneJoinSequenceId = 3072;
}

bool ProtectedGlobal::GetTelephoneParticipant(int iParticipantId, TelephoneParticipant& uOut) {
    std::lock_guard<std::mutex> uGuard(m_uTelephoneLock);
    for (const TelephoneParticipant& t : m_oTelephoneParticipantList) {
        if (t.m_iParticipantId == iParticipantId) {
            uOut = t;
            return true;
        }
    }
    LOG_WRITE("ProtectedGlobal::GetTelephoneParticipant", 2, "failed to find iParticipantId = %d", iParticipantId);
    return false;
}

bool ProtectedGlobal::GetTelephoneParticipantByPin(int iPin, TelephoneParticipant& uOut) {
    // -1 stands for no PIN entered; searching for it would return some arbitrary caller without a
    // PIN.
    if (iPin == -1)
        return false;
    std::lock_guard<std::mutex> uGuard(m_uTelephoneLock);
    for (const TelephoneParticipant& t : m_oTelephoneParticipantList) {
        if (t.m_iPin == iPin) {
            uOut = t;
            return true;
        }
    }
    LOG_WRITE("ProtectedGlobal::GetTelephoneParticipantByPin", 2, "failed to find iPin = %d", iPin);
    return false;
}

// Needs m_uTelephoneLock held, like its participant counterpart. The trace bit is tested for each
// entry, so the details are logged only while that bit is set.
void ProtectedGlobal::RefreshTelephoneShortListLocked(std::vector<TelephoneParticipant>* pOut) {
    RefreshShortList(m_oTelephoneParticipantList, m_bNeedToSortTelephoneList, m_iTelephoneShortListMinScore,
                     m_iTelephoneShortListMaxScore, pOut, [](const TelephoneParticipant& t) {
                         if (ClientBase::m_iTraceLevel & TraceBit::USER_TEXT)
                             LOG_WRITE("ProtectedGlobal::GetTelephoneParticipantList", 0,
                                       "uTelephoneParticipant: m_iUserId = %d, m_bIsMe = %s, m_iUserType = %d, "
                                       "m_bIsHandRaised = %s, m_sUserName = %s, m_iPin = %d, m_iParticipantId = %d, "
                                       "m_iJoinSequenceId = %d, m_iPositionScore = %d",
                                       t.m_iUserId, YesNo(t.m_bIsMe), t.m_iUserType, YesNo(t.m_bIsHandRaised),
                                       t.m_sUserName, t.m_iPin, t.m_iParticipantId, t.m_iJoinSequenceId,
                                       t.m_iPositionScore);
                     });
}

// The full list replaces the content of vOut and is sorted for display on that copy, whereas the
// short list is appended to whatever vOut holds.
void ProtectedGlobal::GetTelephoneParticipantList(bool bShortList, std::vector<TelephoneParticipant>& vOut) {
    std::lock_guard<std::mutex> uGuard(m_uTelephoneLock);
    ClientBase::m_iNumberOfTelephoneParticipant = static_cast<int>(m_oTelephoneParticipantList.size());
    if (bShortList) {
        RefreshTelephoneShortListLocked(&vOut);
        return;
    }
    vOut = m_oTelephoneParticipantList;
    SortForDisplay(vOut);
}

bool ProtectedGlobal::IsTelephoneParticipantInShortList(int iParticipantId) {
    // A unique_lock is used because the lock has to be dropped and taken again in the middle of
    // the method.
    std::unique_lock<std::mutex> uGuard(m_uTelephoneLock);
    TelephoneParticipant uConsidered;
    if (static_cast<int>(m_oTelephoneParticipantList.size()) > ClientBase::m_iParticipantInShortList) {
        if (m_bNeedToSortTelephoneList) {
            // GetTelephoneParticipantList locks the same mutex, so it must be free during the
            // call. Only its side effects are wanted: the sorted list and fresh score bounds.
            uGuard.unlock();
            std::vector<TelephoneParticipant> vDiscarded;
            GetTelephoneParticipantList(true, vDiscarded);
            uGuard.lock();
        }
        // The search comes after the lock is taken again, since another thread may have changed
        // the list in between and any earlier iterator could be invalid.
        auto it = std::find_if(m_oTelephoneParticipantList.begin(), m_oTelephoneParticipantList.end(),
                               [&](const TelephoneParticipant& t) { return t.m_iParticipantId == iParticipantId; });
        if (it == m_oTelephoneParticipantList.end()) {
            LOG_WRITE("ProtectedGlobal::IsTelephoneParticipantInShortList", 2, "failed to find iParticipantId = %d",
                      iParticipantId);
            return false;
        }
        uConsidered = *it;
        if (uConsidered.m_iPositionScore < m_iTelephoneShortListMinScore)
            return false;
    }
    if (!ClientBase::m_bDisplayAttendeeList && !(ClientBase::m_iUserType & Participant::USER_TYPE_HOST_PRESENTER_PANELIST) &&
        !uConsidered.m_bIsMe)
        return (uConsidered.m_iUserType & Participant::USER_TYPE_HOST_PRESENTER_PANELIST) != 0;
    return true;
}

// Links a caller to the participant whose router PIN he entered, or undoes a link that no longer
// holds. Stored participants are changed directly, but t is the caller's object: the telephone
// list is not touched and no score is recomputed, so t has to be stored through
// UpdateTelephoneParticipant or the like to take effect.
void ProtectedGlobal::MatchTelephoneParticipant(TelephoneParticipant& t, bool& bChanged) {
    std::lock_guard<std::mutex> uGuard(m_uParticipantLock);
    // With an own PBX no PIN matching takes place; only the caller whose id is this client's own
    // gets a name, and bChanged tells whether that name differed.
    if (ClientBase::m_bUseOwnPBX) {
        const int iOwnId = ClientBase::m_iOwnPBXParticipantId;
        if (iOwnId != -1 && iOwnId == t.m_iParticipantId) {
            const std::string sOwnName = ClientBase::m_sOwnPBXUserName.Get();
            if (sOwnName != t.m_sUserName) {
                t.SetUserName(sOwnName.c_str());
                bChanged = true;
            } else {
                bChanged = false;
            }
        }
        return;
    }
    bChanged = false;
    for (Participant& p : m_oParticipantList) {
        // The -1 test keeps participants without a link from matching a caller whose id is also
        // -1. The loop goes on after an unlink, so a later participant may still match the new
        // PIN.
        if (p.m_iParticipantId != -1 && p.m_iParticipantId == t.m_iParticipantId &&
            p.m_iPinCreatedByRouter != t.m_iPin) {
            // The participant's PIN changed since it was linked: undo the link.
            p.m_iParticipantId = -1;
            t.m_iUserId = 0;
            t.m_sUserName[0] = '\0';
            t.m_bIsMe = false;
            t.m_bLinkedToParticipant = false;
            t.m_iRoleScore = 0;
            t.m_iUserType = 10;
            if (p.m_bIsMe)
                ClientBase::m_iMyTelephoneParticipantId = -1;
            bChanged = true;
        }
        // A caller who entered no PIN (-1) matches nobody, not every participant without one.
        if (t.m_iPin != -1 && p.m_iPinCreatedByRouter == t.m_iPin) {
            // From here both sides refer to each other: the participant stores the caller's id,
            // the caller the user id, name, role and m_bIsMe. UpdateParticipant relies on the
            // stored caller id to pass role changes on.
            t.m_bLinkedToParticipant = true;
            p.m_iParticipantId = t.m_iParticipantId;
            t.m_iUserId = p.m_iUserId;
            t.SetUserName(p.m_sUserName);
            if (p.m_bIsMe)
                ClientBase::m_iMyTelephoneParticipantId = t.m_iParticipantId;
            t.m_iUserType = p.m_iUserType;
            t.m_bIsMe = p.m_bIsMe;
            // Mutes are merged, never lifted: a mute known to one side is copied to the other. If
            // the caller is muted by telephone and the participant's status is 0x04, the status
            // becomes 0x0C, and the test for 0x04 below then marks the caller as muted by the host
            // too.
            if (t.m_bMutedByTelephone) {
                p.m_iAudioStatus |= 0x08;
                if (p.m_bIsMe)
                    ClientBase::m_iAudioStatus |= 0x08;
            } else if (p.m_iAudioStatus & 0x08) {
                t.m_bMutedByTelephone = true;
            }
            if (t.m_bMutedByHost) {
                // A host mute on the telephone side is not carried over to a presenter, whose
                // status bit 0x04 stays as it was.
                if (!(p.m_iUserType & Participant::USER_TYPE_PRESENTER)) {
                    p.m_iAudioStatus |= 0x04;
                    if (p.m_bIsMe)
                        ClientBase::m_iAudioStatus |= 0x04;
                }
            } else if (p.m_iAudioStatus & 0x04) {
                t.m_bMutedByHost = true;
            }
            bChanged = true;
        }
    }
}

void ProtectedGlobal::SetCallList(const std::vector<int>& vParticipantIds) {
    std::lock_guard<std::mutex> uGuard(m_uCallListLock);
    m_oCallList = vParticipantIds;
}

// Reads comma-separated decimal ids and silently drops parts that are not whole numbers in int
// range: "12, x7,,40" gives 12 and 40. Null or text without a valid number gives an empty list,
// which still replaces the old one.
void ProtectedGlobal::SetCallList(const char* sText) {
    std::vector<int> v;
    const char* p = sText ? sText : "";
    while (true) {
        const char* pEnd = std::strchr(p, ',');
        std::string sPart = pEnd ? std::string(p, size_t(pEnd - p)) : std::string(p);
        // Spaces around a number are cut off because the check on *pStop would otherwise reject
        // "12 ". A part made only of spaces finds no first character and is skipped.
        size_t iFirst = sPart.find_first_not_of(' ');
        size_t iLast = sPart.find_last_not_of(' ');
        if (iFirst != std::string::npos) {
            sPart = sPart.substr(iFirst, iLast - iFirst + 1);
            // strtol sets errno on overflow but does not clear it on success, so an old value
            // would make a valid number look bad. The INT_MIN and INT_MAX test is still needed
            // where long is wider than int.
            errno = 0;
            char* pStop = nullptr;
            long l = std::strtol(sPart.c_str(), &pStop, 10);
            if (errno == 0 && pStop != sPart.c_str() && *pStop == '\0' && l >= INT_MIN && l <= INT_MAX)
                v.push_back(int(l));
        }
        if (!pEnd)
            break;
        p = pEnd + 1;
    }
    // Parsing is done without the lock; the other overload takes it just to swap in the result.
    SetCallList(v);
}

// The two speaker ids are reset along with the list, so neither is left naming a caller from the
// cleared list.
void ProtectedGlobal::ClearCallList() {
    std::lock_guard<std::mutex> uGuard(m_uCallListLock);
    m_oCallList.clear();
    ClientBase::m_iTopTelephoneSpeakerParticipantId = -1;
    ClientBase::m_iSecondTelephoneSpeakerParticipantId = -1;
}

std::vector<int> ProtectedGlobal::GetCallList() {
    std::lock_guard<std::mutex> uGuard(m_uCallListLock);
    return m_oCallList;
}

// ---- Cameras ----------------------------------------------------------------------------

void ProtectedGlobal::AddCameraParticipant(const CameraParticipant& uCamera, bool& bStaleRemoved) {
    bool bHasStale = false;
    CameraParticipant uStale;
    {
        std::lock_guard<std::mutex> uGuard(m_uCameraLock);
        bStaleRemoved = false;
        int iReplace = -1;
        // The whole vector is searched because two different entries may matter: one with the same
        // user id, replaced in place so that its position stays, and one with the same uid under
        // another id, which is stale. A single call drops at most one stale entry.
        for (size_t i = 0; i < m_oCameraParticipantVector.size(); ++i) {
            const CameraParticipant& c = m_oCameraParticipantVector[i];
            if (c.m_hUserId == uCamera.m_hUserId) {
                iReplace = static_cast<int>(i);
            } else if (uCamera.m_sUserUid[0] != '\0' && std::strcmp(c.m_sUserUid, uCamera.m_sUserUid) == 0) {
                // The same person under an earlier, disconnected user id. Cameras without a
                // uid are never taken for one another.
                uStale = c;
                bHasStale = true;
            }
        }
        if (iReplace >= 0)
            m_oCameraParticipantVector[iReplace] = uCamera;
        else
            m_oCameraParticipantVector.push_back(uCamera);
        if (ClientBase::m_iTraceLevel == TraceBit::USER_TEXT)
            LOG_WRITE("ProtectedGlobal::AddCameraParticipant", 0, "Add: m_hUserId = %d, succeeded = %s, size = %d",
                      uCamera.m_hUserId, YesNo(iReplace < 0), static_cast<int>(m_oCameraParticipantVector.size()));
    }
    if (bHasStale) {
        LOG_WRITE("ProtectedGlobal::AddCameraParticipant", 0, "Remove iDisconnectedUserId = %d, m_sName = %s, m_sUserUid = %s",
                  uStale.m_hUserId, uStale.m_sName, uStale.m_sUserUid);
        // Removal waits until the block above has released m_uCameraLock, since the method called
        // locks it again. The copy in uStale is what makes the id usable after that.
        RemvoeCameraParticipant(uStale.m_hUserId);
        bStaleRemoved = true;
    }
}

void ProtectedGlobal::RemvoeCameraParticipant(int iUserId) {
    std::lock_guard<std::mutex> uGuard(m_uCameraLock);
    auto it = std::find_if(m_oCameraParticipantVector.begin(), m_oCameraParticipantVector.end(),
                           [&](const CameraParticipant& c) { return CameraIdMatches(c, iUserId); });
    if (it != m_oCameraParticipantVector.end()) {
        m_oCameraParticipantVector.erase(it);
        if (ClientBase::m_iTraceLevel == TraceBit::USER_TEXT)
            LOG_WRITE("ProtectedGlobal::RemvoeCameraParticipant", 0, "Removed: iParticipantId = %d, size = %d", iUserId,
                      static_cast<int>(m_oCameraParticipantVector.size()));
    } else if (ClientBase::m_iTraceLevel == TraceBit::USER_TEXT) {
        LOG_WRITE("ProtectedGlobal::RemvoeCameraParticipant", 0, "Failed to remove: iParticipantId = %d, size = %d", iUserId,
                  static_cast<int>(m_oCameraParticipantVector.size()));
    }
}

// Replaces an existing entry in place and never adds one; false means the user id has no camera
// entry.
bool ProtectedGlobal::UpdateCameraParticipant(const CameraParticipant& uCamera) {
    std::lock_guard<std::mutex> uGuard(m_uCameraLock);
    for (CameraParticipant& c : m_oCameraParticipantVector) {
        if (c.m_hUserId == uCamera.m_hUserId) {
            c = uCamera;
            return true;
        }
    }
    return false;
}

void ProtectedGlobal::SetCameraParticipantList(const std::vector<CameraParticipant>& vCameras) {
    std::lock_guard<std::mutex> uGuard(m_uCameraLock);
    m_oCameraParticipantVector = vCameras;
}

std::vector<CameraParticipant> ProtectedGlobal::GetCameraParticipantList() {
    std::lock_guard<std::mutex> uGuard(m_uCameraLock);
    return m_oCameraParticipantVector;
}

bool ProtectedGlobal::GetCameraParticipant(int iUserId, CameraParticipant& uOut) {
    std::lock_guard<std::mutex> uGuard(m_uCameraLock);
    for (const CameraParticipant& c : m_oCameraParticipantVector) {
        if (CameraIdMatches(c, iUserId)) {
            uOut = c;
            return true;
        }
    }
    return false;
}

bool ProtectedGlobal::GetMyCameraParticipant(CameraParticipant& uOut) {
    std::lock_guard<std::mutex> uGuard(m_uCameraLock);
    for (const CameraParticipant& c : m_oCameraParticipantVector) {
        if (c.m_bIsMe) {
            uOut = c;
            return true;
        }
    }
    return false;
}

// Returns the first camera that does not belong to iUserId. An id outside 0 to 65535 belongs to no
// camera, so the first camera of the list is returned then.
bool ProtectedGlobal::GetOtherCameraParticipant(int iUserId, CameraParticipant& uOut) {
    std::lock_guard<std::mutex> uGuard(m_uCameraLock);
    for (const CameraParticipant& c : m_oCameraParticipantVector) {
        if (!CameraIdMatches(c, iUserId)) {
            uOut = c;
            return true;
        }
    }
    return false;
}

int ProtectedGlobal::GetNumberOfDisplayingCamera() {
    std::lock_guard<std::mutex> uGuard(m_uCameraLock);
    return static_cast<int>(std::count_if(m_oCameraParticipantVector.begin(), m_oCameraParticipantVector.end(),
                                          [](const CameraParticipant& c) { return c.m_bIsDisplaying; }));
}

bool ProtectedGlobal::HasCameraWithoutMaxResolution() {
    std::lock_guard<std::mutex> uGuard(m_uCameraLock);
    return std::any_of(m_oCameraParticipantVector.begin(), m_oCameraParticipantVector.end(),
                       [](const CameraParticipant& c) { return !c.m_bUseMaxResolutionVideo; });
}

// Exchanges two places in the vector, which is the order in which the camera profile is built and
// cut off at its maximum. Nothing happens unless both ids are found.
void ProtectedGlobal::SwapCameraParticipant(int iUserIdA, int iUserIdB) {
    if (iUserIdA == iUserIdB)
        return;
    std::lock_guard<std::mutex> uGuard(m_uCameraLock);
    int iA = -1, iB = -1;
    for (size_t i = 0; i < m_oCameraParticipantVector.size(); ++i) {
        const CameraParticipant& c = m_oCameraParticipantVector[i];
        if (CameraIdMatches(c, iUserIdA))
            iA = static_cast<int>(i);
        else if (CameraIdMatches(c, iUserIdB))
            iB = static_cast<int>(i);
    }
    if (iA >= 0 && iB >= 0)
        std::swap(m_oCameraParticipantVector[iA], m_oCameraParticipantVector[iB]);
}

void ProtectedGlobal::AddSmallCamera(const CameraParticipant& uCamera, std::vector<CameraParticipant>& vSmall,
                                     int& iSmallCameraResolution) {
    vSmall.push_back(uCamera);
    // Every small camera of one profile gets the same viewer type from the resolution rules;
    // where two differ (a two-party meeting seen by a third) the last one's type stands.
    if (iSmallCameraResolution >= 0)
        iSmallCameraResolution = uCamera.m_iViewerResolutionType;
}

// Reads the vector's size, so m_uCameraLock must be held, as it is in GetCameraParticipantProfile.
void ProtectedGlobal::TraceCamera(const CameraParticipant& c) {
    if (ClientBase::m_iTraceLevel & TraceBit::CAMERA_LAYOUT)
        LOG_WRITE("ProtectedGlobal::GetCameraParticipantProfile", 0,
                  "userid = %d, spotlight = %s, displaying = %s, isme = %s, m_oCameraParticipantVector.size() = %d, "
                  "ClientBase::m_iMaxDisplayingCameraDuringDesktopSharing",
                  c.m_hUserId, TrueFalse(c.m_bIsSpotLight), TrueFalse(c.m_bIsDisplaying), TrueFalse(c.m_bIsMe),
                  static_cast<int>(m_oCameraParticipantVector.size()));
}

// Sorts the displaying cameras into one spotlight and a list of small ones. uSpotlight is written
// only when a spotlight is found, so callers must test bHasSpotlightCamera before using it.
void ProtectedGlobal::GetCameraParticipantProfile(int iCameraDisplayFormat, int iUserType, int iMeetingType,
                                                  bool& bHasSpotlightCamera, int& iSpotlightCameraResolution,
                                                  int& iSmallCameraResolution, CameraParticipant& uSpotlight,
                                                  std::vector<CameraParticipant>& vSmallCameras, int& iNumberOfCamera) {
    // Fetched before m_uCameraLock is taken, so the participant and camera locks are never nested
    // here.
    const int iParticipants = GetNumberOfParticipant();
    std::lock_guard<std::mutex> uGuard(m_uCameraLock);
    // All results except uSpotlight are reset before the early return below, so a user who may not
    // see cameras gets an empty profile rather than values from an earlier call.
    vSmallCameras.clear();
    bHasSpotlightCamera = false;
    iSpotlightCameraResolution = 0;
    iSmallCameraResolution = 0;
    iNumberOfCamera = 0;
    if (!(iUserType & Participant::USER_TYPE_PRESENTER) && iMeetingType != 0 && iMeetingType != 4 && iMeetingType != 5)
        return;
    const bool bPlayer = g_bRecordPlay;
    if ((ClientBase::m_iTraceLevel & TraceBit::CAMERA_LAYOUT) || bPlayer)
        LOG_WRITE("ProtectedGlobal::GetCameraParticipantProfile", 0, "g_bRecordPlay = %s, iCameraDisplayFormat = %d",
                  YesNo(bPlayer), iCameraDisplayFormat);
    // If several cameras carry the spotlight flag, the last one visited wins, because each call
    // overwrites the previous choice.
    auto MakeSpotlight = [&](const CameraParticipant& c) {
        bHasSpotlightCamera = true;
        iSpotlightCameraResolution = c.m_iViewerResolutionType;
        uSpotlight = c;
    };
    const int iVectorSize = static_cast<int>(m_oCameraParticipantVector.size());
    if (iCameraDisplayFormat == CAMERA_DISPLAY_WITH_DESKTOP_SHARING) {
        const int iMax = ClientBase::m_iMaxDisplayingCameraDuringDesktopSharing;
        for (CameraParticipant& c : m_oCameraParticipantVector) {
            TraceCamera(c);
            if (!c.m_bIsDisplaying)
                continue;
            // The converter draws the desktop beside the cameras: no camera wider than the
            // 256-pixel type is shown there.
            if (bPlayer && CameraResolutionTable::GetWidth(c.m_iViewerResolutionType) > CameraResolutionTable::GetWidth(21))
                c.m_iViewerResolutionType = 21;
            if (c.m_bIsSpotLight) {
                MakeSpotlight(c);
                ++iNumberOfCamera;
                // With at most four cameras in the vector, or on viewer platform 1, the spotlight
                // camera also appears among the small ones. It is counted once, so vSmallCameras
                // can then hold as many entries as iNumberOfCamera even with a spotlight set.
                if (iVectorSize <= 4 || ClientBase::m_iCameraViewerPlatform == 1)
                    AddSmallCamera(c, vSmallCameras, iSmallCameraResolution);
            } else {
                AddSmallCamera(c, vSmallCameras, iSmallCameraResolution);
                ++iNumberOfCamera;
            }
            // Cameras that are not displaying are skipped before the count and do not use up the
            // limit. Vector order therefore decides which displaying cameras make it in.
            if (iNumberOfCamera >= iMax)
                break;
        }
        return;
    }
    for (const CameraParticipant& c : m_oCameraParticipantVector) {
        TraceCamera(c);
        if (!c.m_bIsDisplaying)
            continue;
        ++iNumberOfCamera;
        if (c.m_bIsSpotLight)
            MakeSpotlight(c);
        else
            AddSmallCamera(c, vSmallCameras, iSmallCameraResolution);
    }
    // A meeting of exactly two people who both show a camera is laid out again: the other person
    // becomes the spotlight whatever the flags say, and one's own camera goes small.
    // iNumberOfCamera remains 2. The participant count keeps this from applying when a third
    // person without a camera is present.
    if (iNumberOfCamera == 2 && iVectorSize == 2 && iParticipants == 2) {
        vSmallCameras.clear();
        bHasSpotlightCamera = false;
        iSpotlightCameraResolution = 0;
        iSmallCameraResolution = 0;
        const CameraParticipant& a = m_oCameraParticipantVector[0];
        const CameraParticipant& b = m_oCameraParticipantVector[1];
        if (a.m_bIsMe || b.m_bIsMe) {
            const CameraParticipant& uOwn = a.m_bIsMe ? a : b;
            const CameraParticipant& uOther = a.m_bIsMe ? b : a;
            AddSmallCamera(uOwn, vSmallCameras, iSmallCameraResolution);
            MakeSpotlight(uOther);
        } else {
            // Neither camera is this user's, so there is no own picture to shrink and the
            // spotlight flags decide after all.
            for (const CameraParticipant& c : m_oCameraParticipantVector) {
                if (c.m_bIsSpotLight)
                    MakeSpotlight(c);
                else
                    AddSmallCamera(c, vSmallCameras, iSmallCameraResolution);
            }
        }
    }
}

// Collects the cameras assigned to one monitor, whether or not they are displaying, under the same
// user and meeting type condition as the general profile.
void ProtectedGlobal::GetCameraParticipantProfileByMonitor(intptr_t vMonitorHandle, int iUserType, int iMeetingType,
                                                           int& iLowestResolution,
                                                           std::vector<CameraParticipant>& vCameras) {
    std::lock_guard<std::mutex> uGuard(m_uCameraLock);
    vCameras.clear();
    iLowestResolution = 0;
    if (!(iUserType & Participant::USER_TYPE_PRESENTER) && iMeetingType != 0 && iMeetingType != 4 && iMeetingType != 5)
        return;
    for (const CameraParticipant& c : m_oCameraParticipantVector) {
        if (c.m_vMonitorHandle != vMonitorHandle)
            continue;
        vCameras.push_back(c);
        const int iType = c.m_iViewerResolutionType;
        // Type 0 is ignored and also means "none yet": types 0, 21 and 9 give 9, and a monitor
        // without any nonzero type gives 0. The comparison is by type number, not by width.
        if (iType != 0 && (iLowestResolution == 0 || iType < iLowestResolution))
            iLowestResolution = iType;
    }
}

// ---- Monitors -----------------------------------------------------------------------------

int ProtectedGlobal::RefreshMonitorList() {
    std::lock_guard<std::mutex> uGuard(m_uMonitorLock);
    // The hook fills the member vector directly while m_uMonitorLock is held, so it must not call
    // the monitor methods of this object.
    if (auto pGet = m_pGetMonitorList)
        pGet(m_oMonitorVector);
    if (m_oMonitorVector.empty()) {
        MonitorInfo uFallBack;
        uFallBack.m_bIsPrimary = true;
        uFallBack.m_iWidth = 800;
        uFallBack.m_iHeight = 480;
        uFallBack.SetName("Monitor");
        m_oMonitorVector.push_back(uFallBack);
    }
    return static_cast<int>(m_oMonitorVector.size());
}

void ProtectedGlobal::GetMonitorList(std::vector<MonitorInfo>& vOut) {
    std::lock_guard<std::mutex> uGuard(m_uMonitorLock);
    vOut = m_oMonitorVector;
}

bool ProtectedGlobal::GetMonitorByHandle(intptr_t vMonitorHandle, MonitorInfo& uOut) {
    std::lock_guard<std::mutex> uGuard(m_uMonitorLock);
    for (const MonitorInfo& m : m_oMonitorVector) {
        if (m.m_vMonitorHandle == vMonitorHandle) {
            uOut = m;
            return true;
        }
    }
    return false;
}

bool ProtectedGlobal::UpdateMonitor(const MonitorInfo& uMonitor) {
    std::lock_guard<std::mutex> uGuard(m_uMonitorLock);
    auto it = std::find_if(m_oMonitorVector.begin(), m_oMonitorVector.end(),
                           [&](const MonitorInfo& m) { return m.m_vMonitorHandle == uMonitor.m_vMonitorHandle; });
    if (it == m_oMonitorVector.end())
        return false;
    *it = uMonitor;
    // At most one monitor may carry the desktop. When the updated one claims it, any other holder
    // is set back to uncertain; comparing addresses spares the entry just written.
    if (uMonitor.m_iMonitorDisplayType == MonitorInfo::MONITOR_DISPLAY_DESKTOP) {
        for (MonitorInfo& m : m_oMonitorVector)
            if (&m != &*it && m.m_iMonitorDisplayType == MonitorInfo::MONITOR_DISPLAY_DESKTOP)
                m.m_iMonitorDisplayType = MonitorInfo::MONITOR_DISPLAY_UNCERTAIN;
    }
    return true;
}

// ---- Presence -----------------------------------------------------------------------------

void ProtectedGlobal::UpdateContact(const Contact& uContact) {
    std::lock_guard<std::mutex> uGuard(m_uContactLock);
    for (Contact& c : m_oContactList) {
        if (c.m_uContactId == uContact.m_uContactId) {
            c = uContact;
            return;
        }
    }
    m_oContactList.push_back(uContact);
}

// An unknown id is ignored without a log entry or a result.
void ProtectedGlobal::RemoveContact(uint32_t uContactId) {
    std::lock_guard<std::mutex> uGuard(m_uContactLock);
    auto it = std::find_if(m_oContactList.begin(), m_oContactList.end(),
                           [&](const Contact& c) { return c.m_uContactId == uContactId; });
    if (it != m_oContactList.end())
        m_oContactList.erase(it);
}

bool ProtectedGlobal::GetContactByEmployeeId(int iEmployeeId, Contact& uOut) {
    std::lock_guard<std::mutex> uGuard(m_uContactLock);
    for (const Contact& c : m_oContactList) {
        if (c.m_iEmployeeId == iEmployeeId) {
            uOut = c;
            return true;
        }
    }
    return false;
}

void ProtectedGlobal::GetContactList(std::vector<Contact>& vOut) {
    std::lock_guard<std::mutex> uGuard(m_uContactLock);
    vOut = m_oContactList;
}

// Takes the list as it is, without the check for equal ids that UpdateContact makes.
void ProtectedGlobal::SetContactList(const std::vector<Contact>& vContacts) {
    std::lock_guard<std::mutex> uGuard(m_uContactLock);
    m_oContactList = vContacts;
}

void ProtectedGlobal::AddChatSession(const ChatSession& uSession) {
    // The invalid id is refused before the lock, so it never becomes a key that GetChatSession
    // could find. A known id has its session replaced, which keeps ids unique in the list.
    if (uSession.m_hSessionId == ChatSession::INVALID_CHAT_SESSION_ID)
        return;
    std::lock_guard<std::mutex> uGuard(m_uChatSessionLock);
    for (ChatSession& s : m_oChatSessionList) {
        if (s.m_hSessionId == uSession.m_hSessionId) {
            s = uSession;
            return;
        }
    }
    m_oChatSessionList.push_back(uSession);
}

void ProtectedGlobal::GetChatSessionList(std::vector<ChatSession>& vOut) {
    std::lock_guard<std::mutex> uGuard(m_uChatSessionLock);
    vOut = m_oChatSessionList;
}

bool ProtectedGlobal::GetChatSession(uint16_t hSessionId, ChatSession& uOut) {
    std::lock_guard<std::mutex> uGuard(m_uChatSessionLock);
    for (const ChatSession& s : m_oChatSessionList) {
        if (s.m_hSessionId == hSessionId) {
            uOut = s;
            return true;
        }
    }
    return false;
}
