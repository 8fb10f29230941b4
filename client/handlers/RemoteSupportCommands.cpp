/*
 * Carries out the inbound commands of a remote-support meeting. Handlers maps each command to a
 * method that reads the packet's key and value pairs, checks what it needs and then changes the
 * client's state or calls the GUI layer. The presenter's description is kept in a locked record
 * that GetCallRecord copies out. The appointment of a new host does the most: it rewrites the
 * meeting and user types in ClientBase, updates the service cache and may end in StartServiceMode,
 * which relies on those types being set already.
 */
#include "client/handlers/RemoteSupportCommands.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "client/handlers/ControllerServices.h"
#include "client/ClientState.h"
#include "client/handlers/HandlerSupport.h"
#include "client/MeetingOutbox.h"
#include "gui/GUI.h"
#include "gui/MeetingPacket.h"
#include "support/ClientBase.h"
#include "support/ClientIdentity.h"
#include "support/ExtraValues.h"
#include "support/GUICommands.h"
#include "support/MeetingCommands.h"
#include "support/MyConfigure.h"
#include "support/MyLog.h"
#include "support/Participant.h"
#include "support/ProtectedGlobal.h"
#include "support/ServiceCacheInfo.h"
#include "support/Utility.h"

using namespace MeetingCommand;
using H = HandlerSupport;

namespace {

// Guards g_uCallRecord.
std::mutex g_uCallRecordLock;
// Replaced as a whole under the lock and handed out by copy, so a reader cannot see fields of two
// presenters mixed.
CallRecord g_uCallRecord;

// Without a GUI the command is dropped and the result is false, the same as a false from Execute.
bool GUIExecute(int iCommand, void* pArgument) {
    GUI* oGUI = GUI::m_oGUI;
    return oGUI ? oGUI->Execute(iCommand, pArgument) : false;
}

// The map holds plain pointers and owns no text, so the handlers use or copy the values while the
// packet is still in hand.
std::map<std::string, const char*> Values(MeetingPacket& o) {
    std::map<std::string, const char*> m;
    ControllerServices::ParseExtraCommand(&o, m);
    return m;
}

const char* Find(const std::map<std::string, const char*>& m, const char* sKey) {
    auto it = m.find(sKey);
    return it == m.end() ? nullptr : it->second;
}

bool SenderRecord(int iUserId, Participant& uOut) {
    ProtectedGlobal* oGlobal = ProtectedGlobal::GetInstance();
    return oGlobal && oGlobal->GetParticipant(iUserId, uOut);
}

// Only a support meeting's own people may reboot or lock this computer: the Windows
// original acted on anyone's word.
bool SupporterMayAct(const MeetingPacket& o, int iAllowedTypes, const char* sName) {
    // One shared bit is enough: a reboot allows host or controller, so a sender with either may
    // ask it. A sender missing from the participant table is refused whatever the meeting type,
    // and is logged with user type 0.
    int iMeetingType = ClientBase::m_iMeetingType;
    Participant uSender;
    bool bKnown = SenderRecord(o.m_hFromUserId, uSender);
    if ((iMeetingType == 1 || iMeetingType == 2) && bKnown && (uSender.m_iUserType & iAllowedTypes) != 0)
        return true;
    LOG_WRITE("ClientController::ProcessInboundMeetingPacket", 2,
              "%s dropped: m_hFromUserId = %d may not ask it (m_iMeetingType = %d, sender %s, user type %d)", sName,
              o.m_hFromUserId, iMeetingType, bKnown ? "known" : "unknown", bKnown ? uSender.m_iUserType : 0);
    return false;
}

// A text cut to the record's field, always terminated.
void CopyText(char* pOut, size_t iCapacity, const char* sText) {
    // strnlen stops at the capacity, so a long text is not read to its end. A field of 8 bytes
    // given "computers" keeps "compute" and the NUL. The capacity must be at least 1, or the
    // subtraction wraps.
    size_t n = strnlen(sText, iCapacity - 1);
    std::memcpy(pOut, sText, n);
    pOut[n] = '\0';
}

// Looks up the effective user, not the one who logged in. getpwuid_r returns 0 with a null pResult
// when there is no entry, so both are tested. The name lies in vBuffer and is copied into the
// returned string before the buffer goes. Failure gives an empty string.
std::string LoginName() {
    std::vector<char> vBuffer(16384);
    struct passwd uEntry {};
    struct passwd* pResult = nullptr;
    if (::getpwuid_r(::geteuid(), &uEntry, vBuffer.data(), vBuffer.size(), &pResult) == 0 && pResult &&
        pResult->pw_name)
        return pResult->pw_name;
    return std::string();
}

// Empty when there is no configuration object.
std::string ServerAddress() {
    std::string sValue;
    if (MyConfigure* oConfigure = MyConfigure::GetInstance())
        oConfigure->ReadConfigure("<__GUI_SERVER_ADDRESS__>", "</__GUI_SERVER_ADDRESS__>", sValue);
    return sValue;
}

}  // namespace

std::span<const ControllerServices::HandlerRow> RemoteSupportCommands::Handlers() {
    // Static storage keeps the rows alive after the return; the span only points at them.
    static constexpr ControllerServices::HandlerRow kRows[] = {
        {ATTENDEE_REQUEST_REMOTE_SUPPORT_HOST, AttendeeRequestRemoteSupportHost},
        {PRESENTER_SET_PRESENTER_INFO_VIEWER, PresenterSetPresenterInfo},
        {VIEWER_FORCE_REBOOT_PRESENTER, ViewerForceRebootPresenter},
        {HOST_LOCK_CLOSE_SUPPORTEE, HostLockCloseSupportee},
        {HOST_REQUEST_ATTENDEE_TO_BE_REMOTE_ACCESS_HOST_ATTENDEE, HostRequestRemoteAccessHost},
        {ROUTER_SET_REMOTE_ACCESS_HOST_ALL, RouterSetRemoteAccessHost},
    };
    return kRows;
}

CallRecord RemoteSupportCommands::GetCallRecord() {
    std::lock_guard<std::mutex> g(g_uCallRecordLock);
    return g_uCallRecord;
}

void RemoteSupportCommands::ResetForTesting() {
    std::lock_guard<std::mutex> g(g_uCallRecordLock);
    g_uCallRecord = CallRecord();
}

// Answers the request by sending out an assignment that names the requesting participant as the
// new presenter. The client changes nothing of its own state here.
void RemoteSupportCommands::AttendeeRequestRemoteSupportHost(ControllerServices&, OwnedMeetingPacket& oPacket) {
    MeetingPacket& o = *oPacket;
    H::LogEntry(o, H::Entry::MEETING_ID, "ATTENDEE_REQUEST_REMOTE_SUPPORT_HOST");
    MeetingOutbox::Send(PARTICIPANT_ASSIGN_NEW_PRESENTER_PARTICIPANT, o.m_hFromUserId);
    LOG_WRITE("ClientController::ProcessInboundMeetingPacket", 0,
              "PARTICIPANT_ASSIGN_NEW_PRESENTER_PARTICIPANT, m_hFromUserId = %d, m_hToUserId = %d", ClientBase::m_iUserId.load(),
              o.m_hFromUserId);
}

void RemoteSupportCommands::PresenterSetPresenterInfo(ControllerServices& oController, OwnedMeetingPacket& oPacket) {
    MeetingPacket& o = *oPacket;
    H::LogEntry(o, H::Entry::MEETING_ID, "PRESENTER_SET_PRESENTER_INFO_VIEWER");
    auto m = Values(o);
    // Starts from a fresh record, so a key the packet leaves out falls back to a default and not
    // to what an earlier presenter sent.
    CallRecord u;
    u.m_bRunAsService = ExtraValues::Int(m, "RunAsService", 0) != 0;
    u.m_bIsAdmin = ExtraValues::Int(m, "IsAdmin", 0) != 0;
    u.m_iClientType = ExtraValues::Int(m, "ClientType", u.m_iClientType);
    u.m_iSupporterViewOnly = ExtraValues::Int(m, "SupporterViewOnly", u.m_iSupporterViewOnly);
    if (const char* s = Find(m, "MachineName"))
        CopyText(u.m_sMachineName, sizeof(u.m_sMachineName), s);
    u.m_bIsVista = ExtraValues::Int(m, "IsVista", 0) != 0;
    u.m_iMonitorCount = ExtraValues::Int(m, "MonitorCount", u.m_iMonitorCount);
    u.m_bIsRDP = ExtraValues::Int(m, "IsRDP", 0) != 0;
    u.m_bIsPausedSharing = ExtraValues::Int(m, "IsPausedSharing", 0) != 0;
    Participant uSender;
    // The name comes from the participant table, not from the packet, so a presenter cannot name
    // itself here. For an unknown sender the field stays as the record was created.
    if (SenderRecord(o.m_hFromUserId, uSender))
        CopyText(u.m_sUserName, sizeof(u.m_sUserName), uSender.m_sUserName);
    {
        // The lock ends with this block. The viewer and the GUI are then given the local copy, so
        // a call to GetCallRecord from there cannot block on a lock this thread still holds.
        std::lock_guard<std::mutex> g(g_uCallRecordLock);
        g_uCallRecord = u;
    }
    SharingProcessor* oViewer = oController.GetViewerProcessor();
    if (oViewer && oViewer->IsOperating())
        oViewer->SetPresenterInfo(u);
    if (u.m_bRunAsService && ClientBase::m_iMeetingType == 1)
        GUIExecute(GUICommand::EDIT_SCHEDULE, nullptr);
    // The copy belongs to the message.
    if (GUI* oGUI = GUI::m_oGUI)
        oGUI->PostGUIMessage(GUI_MESSAGE_5159, reinterpret_cast<intptr_t>(new CallRecord(u)), nullptr);
}

void RemoteSupportCommands::ViewerForceRebootPresenter(ControllerServices&, OwnedMeetingPacket& oPacket) {
    MeetingPacket& o = *oPacket;
    H::LogEntry(o, H::Entry::MEETING_ID, "VIEWER_FORCE_REBOOT_PRESENTER");
    if (!SupporterMayAct(o, USER_TYPE_HOST | USER_TYPE_CONTROLLER, "VIEWER_FORCE_REBOOT_PRESENTER"))
        return;
    auto m = Values(o);
    const char* s = Find(m, "RebootToSafeMode");
    // Only the exact text "true" asks for safe mode. A missing key, "TRUE" or "1" gives false, and
    // the reboot is still requested.
    bool bSafeMode = s && std::strcmp(s, "true") == 0;
    // The flag is a local, so its address is good only until Execute returns.
    GUIExecute(GUICommand::FORCE_REBOOT, &bSafeMode);
}

void RemoteSupportCommands::HostLockCloseSupportee(ControllerServices&, OwnedMeetingPacket& oPacket) {
    MeetingPacket& o = *oPacket;
    H::LogEntry(o, H::Entry::MEETING_ID, "HOST_LOCK_CLOSE_SUPPORTEE");
    // The controller bit, which is enough for a reboot, is not enough here.
    if (!SupporterMayAct(o, USER_TYPE_HOST, "HOST_LOCK_CLOSE_SUPPORTEE"))
        return;
    GUIExecute(GUICommand::LOCK_WORKSTATION_AND_EXIT, nullptr);
}

void RemoteSupportCommands::HostRequestRemoteAccessHost(ControllerServices&, OwnedMeetingPacket& oPacket) {
    MeetingPacket& o = *oPacket;
    LOG_WRITE("ClientController::ProcessInboundMeetingPacket", 0,
              "HOST_REQUEST_ATTENDEE_TO_BE_REMOTE_ACCESS_HOST_ATTENDEE : m_hTotalLength = %d, m_hFromUserId = %d",
              o.m_hTotalLength, o.m_hFromUserId);
    // Client types other than 0 and 1 ignore the request, with no entry beyond the one above.
    int iClientType = ClientBase::m_iClientType;
    if (iClientType != 0 && iClientType != 1)
        return;
    auto m = Values(o);
    // A key the packet lacks leaves its field empty, and the request still goes to the GUI with an
    // empty element in that place. The order of the fields must match aKeys, because the text
    // below picks them by index.
    std::string aFields[3];
    const char* const aKeys[3] = {"ComputerName", "MeetingPassword", "SupporterUID"};
    for (int i = 0; i < 3; ++i) {
        const char* s = Find(m, aKeys[i]);
        if (!s)
            continue;
        // A value of 511 bytes is taken; one of 512 ends the whole request, even if the other
        // fields are fine.
        size_t iLength = std::strlen(s);
        // Cutting would hand the user a wrong computer name or password: refused whole.
        if (iLength > MAX_REQUEST_FIELD) {
            LOG_WRITE("ClientController::ProcessInboundMeetingPacket", 2,
                      "HOST_REQUEST_ATTENDEE_TO_BE_REMOTE_ACCESS_HOST_ATTENDEE dropped: %s is %zu bytes long (at most %zu)",
                      aKeys[i], iLength, MAX_REQUEST_FIELD);
            return;
        }
        aFields[i] = s;
    }
    // The text carries the meeting password: it is never logged.
    std::string sText = "<__ComputerName__>" + aFields[0] + "</__ComputerName__><__MeetingPassword__>" + aFields[1] +
                        "</__MeetingPassword__><__SupporterUID__>" + aFields[2] + "</__SupporterUID__>";
    // The cast is there because Execute takes a void pointer. The text lives in this function, so
    // it must be used before the call returns.
    GUIExecute(GUICommand::REMOTE_ACCESS_REQUEST, const_cast<char*>(sText.c_str()));
}

// Runs on each client that gets the notice, both the new host and the others. The order matters:
// the old user type is noted first, then the types are rewritten, then the cache, the processors
// and the GUI follow from the new state.
void RemoteSupportCommands::RouterSetRemoteAccessHost(ControllerServices& oController, OwnedMeetingPacket& oPacket) {
    MeetingPacket& o = *oPacket;
    LOG_WRITE("ClientController::ProcessInboundMeetingPacket", 0,
              "ROUTER_SET_REMOTE_ACCESS_HOST_ALL : m_hTotalLength = %d, m_hFromUserId = %d", o.m_hTotalLength,
              o.m_hFromUserId);
    auto m = Values(o);
    int iNewHostUserId = ExtraValues::Int(m, "NewHostUserId", 0);
    int iAccountServerUserId = ExtraValues::Int(m, "AccountServerUserId", 0);
    int iMeetingType = ClientBase::m_iMeetingType;
    if (iMeetingType != 1 && iMeetingType != 2) {
        LOG_WRITE("ClientController::ProcessInboundMeetingPacket", 2,
                  "After ROUTER_SET_REMOTE_ACCESS_HOST_ALL, wrong meeting type: m_iMeetingType = %d", iMeetingType);
        return;
    }
    // Noted before the meeting type changes. A support meeting (1) becomes type 2 just below, and
    // the later choices still need to know where it started.
    bool bSupportMeeting = iMeetingType == 1;
    if (bSupportMeeting)
        ClientBase::m_iMeetingType = 2;
    int iOldUserType = ClientBase::m_iUserType;
    // Taken from the old user type, since the code below changes it. The first flag says whether
    // this client was host, the second whether it was the supportee of a support meeting or an
    // attendee of a type 2 meeting.
    uint8_t aFlags[2] = {uint8_t((iOldUserType & USER_TYPE_HOST) != 0),
                         uint8_t((iOldUserType & (bSupportMeeting ? USER_TYPE_SUPPORTEE : USER_TYPE_ATTENDEE)) != 0)};
    bool bNewHostIsMe = iNewHostUserId == ClientBase::m_iUserId;
    if (!bNewHostIsMe) {
        ClientState::m_iAccountServerUserId = 0;
        // A client that was not chosen gives up the host bit and becomes an attendee; its other
        // bits stay.
        ClientBase::m_iUserType = (iOldUserType & ~USER_TYPE_HOST) | USER_TYPE_ATTENDEE;
    } else {
        ClientBase::m_iAudioMode = 3;
        ClientState::m_iAccountServerUserId = iAccountServerUserId;
        // The new host drops the attendee and supportee bits. Coming from a support meeting it
        // gains the host bit at once; in a type 2 meeting the bit goes only into the cached user
        // type, here and through StartServiceMode.
        int iUserType = iOldUserType & ~(USER_TYPE_ATTENDEE | USER_TYPE_SUPPORTEE);
        if (bSupportMeeting)
            iUserType |= USER_TYPE_HOST;
        ClientBase::m_iUserType = iUserType;
        MyConfigure* oConfigure = MyConfigure::GetInstance();
        ServiceCacheInfo uCache;
        if (oConfigure) {
            uCache.m_sFilePath = oConfigure->GetFolder() + "/" + SERVICE_CACHE_FILE;
            // The stored cache is read first, so fields not set below keep their stored values. If
            // it cannot be read, nothing is written here.
            if (oConfigure->ReadServiceCache(uCache)) {
                uCache.m_iUserType = bSupportMeeting ? iUserType : (iUserType | USER_TYPE_HOST);
                uCache.m_iMeetingType = 2;
                uCache.m_bHideMeeting = true;
                uCache.m_bHideButShowIcon = false;
                uCache.m_bIsUnattendedSupport = true;
                uCache.m_bServiceAutoStart = true;
                uCache.m_sUserUid = ClientBase::m_sUserUid.Get();
                uCache.m_sEmployeeUid = ClientState::m_sEmployeeUid.Get();
                uCache.m_sServerAddress = ServerAddress();
                oConfigure->WriteServiceCache(uCache);
            }
        }
    }
    // Read again, because either branch above has replaced the user type.
    int iUserType = ClientBase::m_iUserType;
    SharingProcessor* oViewer = oController.GetViewerProcessor();
    SharingProcessor* oPresenter = oController.GetPresenterProcessor();
    if ((iUserType & USER_TYPE_VIEWER) && oViewer && oViewer->IsOperating())
        oViewer->RefreshCaptionButtons();
    if ((iUserType & USER_TYPE_PRESENTER) && oPresenter && oPresenter->IsOperating())
        oPresenter->RestoreDesktopBackground();
    GUIExecute(bSupportMeeting ? GUICommand::SAVE_SCHEDULED_MEETING : GUICommand::SAVE_SCHEDULED_MEETING_AGAIN, aFlags);
    // After a support meeting the host bit itself tells who was chosen: the branches above gave it
    // to the new host and took it from the others.
    bool bHandOver = bSupportMeeting ? (ClientBase::m_iUserType & USER_TYPE_HOST) != 0 : bNewHostIsMe;
    // The argument is false after a support meeting, where the user type already carries the host
    // bit, and true otherwise. Nothing is started when g_bRunService is set.
    if (bHandOver && !g_bRunService)
        StartServiceMode(!bSupportMeeting, "ROUTER_SET_REMOTE_ACCESS_HOST_ALL");
}

void RemoteSupportCommands::StartServiceMode(bool bAddHostBit, const char* sAfterCommand) {
    // A running process of this name ends the call before the cache is touched, so a repeated
    // command does not start a second one.
    if (Utility::IsProcessRunning("RERerodud.exe")) {
        LOG_WRITE("ClientController::ProcessInboundMeetingPacket", 0, "RERerodud.exe is running.");
        return;
    }
    // A hand-over from a support meeting passes this test because RouterSetRemoteAccessHost has
    // already changed the type from 1 to 2.
    if (ClientBase::m_iMeetingType != 2)
        return;
    ServiceCacheInfo uCache;
    uCache.m_iMeetingId = ClientBase::m_iMeetingId;
    // The host bit is added to the cached value only; ClientBase keeps its user type.
    uCache.m_iUserType = ClientBase::m_iUserType | (bAddHostBit ? USER_TYPE_HOST : 0);
    uCache.m_iMeetingType = 2;
    uCache.m_bServiceAutoStart = true;
    uCache.m_bHideButShowIcon = true;
    uCache.m_sUserUid = ClientBase::m_sUserUid.Get();
    uCache.m_sUserName = ClientBase::m_sUserName.Get();
    // The account the client runs under; there is no domain form on Linux.
    uCache.m_sMachineUserName = LoginName();
    uCache.m_sClientName = g_uIdentity.m_sClientName;
    bool bAppDirAccessible = false;
    bool bSystemUser = false;
    // The client name must be set before this call, which takes it as input and fills the folder
    // fields of the same record.
    Utility::GetUserDirectory(uCache.m_sClientName.c_str(), uCache.m_sCurrentDirectory, uCache.m_sCurrentFile,
                              uCache.m_sUserApplicationDirectory, uCache.m_sTempDirectory, uCache.m_sStartMenuDirectory,
                              uCache.m_sDesktopDirectory, bAppDirAccessible, bSystemUser, uCache.m_sDocumentsFolder);
    uCache.m_sEmployeeUid = ClientState::m_sEmployeeUid.Get();
    uCache.m_sServerAddress = ServerAddress();
    std::string sFolder = ClientBase::m_sCurrentDirectory.Get();
    // Without a program folder only the file is skipped. The GUI layer is still asked to start the
    // service, with the record passed in memory.
    if (sFolder.empty()) {
        LOG_WRITE("ClientController::ProcessInboundMeetingPacket", 2, "service cache not written: no program folder");
    } else {
        uCache.m_sFilePath = sFolder + "/" + SERVICE_CACHE_FILE;
        if (MyConfigure* oConfigure = MyConfigure::GetInstance())
            oConfigure->WriteServiceCache(uCache);
    }
    // The result is not looked at, and the log line below says that the call was made, not that a
    // service runs. The record is a local, so the pointer is good only during the call.
    GUIExecute(GUICommand::START_GD_SERVICE, &uCache);
    LOG_WRITE("ClientController::ProcessInboundMeetingPacket", 0,
              "After %s, REMOTE_ACCESS: start service mode call m_oGUI->Execute(START_GD_SERVICE,NULL)", sAfterCommand);
}
