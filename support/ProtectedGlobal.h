#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "support/CameraParticipant.h"
#include "support/ChatSession.h"
#include "support/Contact.h"
#include "support/MonitorInfo.h"
#include "support/Participant.h"
#include "support/TelephoneParticipant.h"

// The meeting state every thread of the client library shares: participants, telephone
// callers and the call list, cameras, this computer's monitors, presence contacts and chat
// sessions. Each list has its own lock and every operation copies whole records in or out, so
// no thread ever holds a pointer into a list. An operation holds at most one list lock at a
// time; the log's lock and a socket queue's lock may be taken under a list lock, never the
// reverse.
class ProtectedGlobal {
public:
    // Camera display formats (ClientBase::m_iCameraDisplayFormat).
    static constexpr int CAMERA_DISPLAY_WITH_DESKTOP_SHARING = 0;
    static constexpr int CAMERA_DISPLAY_SPEAKER_FULL_AT_LEFT = 1;
    static constexpr int CAMERA_DISPLAY_SPEAKER_FULL_AT_TOP = 2;
    static constexpr int CAMERA_DISPLAY_SPEAKER_HALF_AT_TOP = 3;
    static constexpr int CAMERA_DISPLAY_EQUAL_SIZED = 5;

    static bool Initialize();
    static ProtectedGlobal* GetInstance();

    // Sends a meeting command (to user 0, from ClientBase::m_iUserId, on
    // ClientBase::m_iSocketIndex). Installed by the packet layer; null: nothing is sent.
    using SendMeetingCommandFunction = void (*)(int iCommand, const char* sExtra, int iExtraLength);
    static inline SendMeetingCommandFunction m_pSendMeetingCommand = nullptr;
    // Refills a monitor vector from the system; keeps the old content when the system reports
    // none. Installed by the client layer; null: the fall-back record is used.
    using GetMonitorListFunction = void (*)(std::vector<MonitorInfo>& vMonitors);
    static inline GetMonitorListFunction m_pGetMonitorList = nullptr;

    // ---- Participants --------------------------------------------------------------------
    bool AddParticipant(Participant& uParticipant);
    bool UpdateParticipant(int iUserId, Participant& uParticipant);
    bool RemoveParticipant(int iUserId);
    void SetParticipantList(const std::vector<Participant>& vParticipants);
    bool GetParticipant(int iUserId, Participant& uOut);
    bool GetParticipantByUserType(int iMask, Participant& uOut);
    bool GetParticipantByUserUid(const char* sUserUid, Participant& uOut);
    bool GetParticipantIsMe(Participant& uOut);
    int GetNumberOfParticipant();
    // Appends copies: all participants sorted for display, or the short list.
    void GetParticipantList(bool bShortList, std::vector<Participant>& vOut);
    // The meeting client's form: with both filters null, copies of every participant in
    // stored order (a filter, when given, keeps the entries whose name or uid equals it).
    void GetParticipantList(const char* sUserName, const char* sUserUid, std::vector<Participant>& vOut);
    bool IsParticipantInShortList(int iUserId, const Participant* pFallBack = nullptr);
    bool ShowParticipantInShortList(int iUserId);
    void SetAllParticipantCameraFlag(bool bCameraOn);
    void UpdateClientStatus();
    int GetShortListMinScore();
    int GetShortListMaxScore();

    // ---- Telephone callers and the call list -------------------------------------------
    void AddTelephoneParticipant(TelephoneParticipant& uCaller);
    void UpdateTelephoneParticipant(TelephoneParticipant& uCaller);
    void RemoveTelephoneParticipant(const TelephoneParticipant& uCaller);
    void RemoveTelephoneParticipant(int iParticipantId);
    void SetTelephoneParticipantList(std::vector<TelephoneParticipant>& vCallers);
    void ClearTelephoneParticipantList();
    bool GetTelephoneParticipant(int iParticipantId, TelephoneParticipant& uOut);
    bool GetTelephoneParticipantByPin(int iPin, TelephoneParticipant& uOut);
    void GetTelephoneParticipantList(bool bShortList, std::vector<TelephoneParticipant>& vOut);
    void GetTelephoneParticipantList(std::vector<TelephoneParticipant>& vOut) { GetTelephoneParticipantList(false, vOut); }
    bool IsTelephoneParticipantInShortList(int iParticipantId);
    void MatchTelephoneParticipant(TelephoneParticipant& uCaller, bool& bChanged);
    void SetCallList(const std::vector<int>& vParticipantIds);
    // The call list from a received text of comma-separated participant ids; parts that are
    // not whole numbers are skipped.
    void SetCallList(const char* sText);
    void ClearCallList();
    std::vector<int> GetCallList();

    // ---- Cameras ---------------------------------------------------------------------------
    void AddCameraParticipant(const CameraParticipant& uCamera, bool& bStaleRemoved);
    void RemvoeCameraParticipant(int iUserId);
    bool UpdateCameraParticipant(const CameraParticipant& uCamera);
    void SetCameraParticipantList(const std::vector<CameraParticipant>& vCameras);
    std::vector<CameraParticipant> GetCameraParticipantList();
    bool GetCameraParticipant(int iUserId, CameraParticipant& uOut);
    bool GetMyCameraParticipant(CameraParticipant& uOut);
    bool GetOtherCameraParticipant(int iUserId, CameraParticipant& uOut);
    int GetNumberOfDisplayingCamera();
    bool HasCameraWithoutMaxResolution();
    void SwapCameraParticipant(int iUserIdA, int iUserIdB);
    void GetCameraParticipantProfile(int iCameraDisplayFormat, int iUserType, int iMeetingType,
                                     bool& bHasSpotlightCamera, int& iSpotlightCameraResolution,
                                     int& iSmallCameraResolution, CameraParticipant& uSpotlight,
                                     std::vector<CameraParticipant>& vSmallCameras,
                                     int& iNumberOfCamera);
    void GetCameraParticipantProfileByMonitor(intptr_t vMonitorHandle, int iUserType,
                                              int iMeetingType, int& iLowestResolution,
                                              std::vector<CameraParticipant>& vCameras);

    // ---- Monitors ----------------------------------------------------------------------
    int RefreshMonitorList();
    void GetMonitorList(std::vector<MonitorInfo>& vOut);
    bool GetMonitorByHandle(intptr_t vMonitorHandle, MonitorInfo& uOut);
    bool GetMonitor(intptr_t vMonitorHandle, MonitorInfo& uOut) { return GetMonitorByHandle(vMonitorHandle, uOut); }
    bool UpdateMonitor(const MonitorInfo& uMonitor);

    // ---- Presence ----------------------------------------------------------------------
    void UpdateContact(const Contact& uContact);
    void RemoveContact(uint32_t uContactId);
    bool GetContactByEmployeeId(int iEmployeeId, Contact& uOut);
    void GetContactList(std::vector<Contact>& vOut);
    void SetContactList(const std::vector<Contact>& vContacts);
    void AddChatSession(const ChatSession& uSession);
    bool GetChatSession(uint16_t hSessionId, ChatSession& uOut);
    void GetChatSessionList(std::vector<ChatSession>& vOut);

    // Test support: drops the instance (the program never destroys it).
    static void ResetForTesting();

private:
    ProtectedGlobal() = default;
    static void ComputeScores(Participant& uParticipant);
    static void ComputeScores(TelephoneParticipant& uCaller);
    // Refreshes the short list into vOut; the participant lock is held by the caller.
    void RefreshShortListLocked(std::vector<Participant>* pOut);
    void RefreshTelephoneShortListLocked(std::vector<TelephoneParticipant>* pOut);
    void AddSmallCamera(const CameraParticipant& uCamera, std::vector<CameraParticipant>& vSmall,
                        int& iSmallCameraResolution);
    void TraceCamera(const CameraParticipant& uCamera);

    int m_iShortListMinScore = 0;
    int m_iShortListMaxScore = 0;
    bool m_bNeedToSortParticipantList = true;
    int m_iTelephoneShortListMinScore = 0;
    int m_iTelephoneShortListMaxScore = 0;
    bool m_bNeedToSortTelephoneList = false;
    // Guards m_oParticipantList and the short-list figures above.
    std::mutex m_uParticipantLock;
    std::vector<Participant> m_oParticipantList;
    // Guards m_oTelephoneParticipantList.
    std::mutex m_uTelephoneLock;
    // Guards m_oCallList.
    std::mutex m_uCallListLock;
    std::vector<TelephoneParticipant> m_oTelephoneParticipantList;
    std::vector<int> m_oCallList;
    // Guards m_oCameraParticipantVector.
    std::mutex m_uCameraLock;
    std::vector<CameraParticipant> m_oCameraParticipantVector;
    // Guards m_oMonitorVector.
    std::mutex m_uMonitorLock;
    std::vector<MonitorInfo> m_oMonitorVector;
    // Guards m_oContactList.
    std::mutex m_uContactLock;
    std::vector<Contact> m_oContactList;
    // Guards m_oChatSessionList.
    std::mutex m_uChatSessionLock;
    std::vector<ChatSession> m_oChatSessionList;

    static ProtectedGlobal* m_oProtectedGlobal;
};

extern ProtectedGlobal* g_oProtectedGlobal;
