/*
 * Carries out numbered commands from the client's lower layers by turning them into GUI messages
 * or into calls on the facade, the sharing services, the viewer or the front end. The calls arrive
 * through three ClientBase hooks, which the constructor installs and Shutdown removes. Execute
 * looks in a table of plain posts first and then tries four command groups in turn. Facade and
 * sharing objects are picked at construction, with defaults when none is installed. The front end
 * can be registered or withdrawn while the layer runs, so the code that uses it loads the pointer
 * afresh and also handles its absence.
 */
#include "gui/VirtualGUI.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "gui/ChatRecord.h"
#include "gui/GUIConnectionInfo.h"
#include "gui/GUIEnvironment.h"
#include "gui/GUIHDVideo.h"
#include "gui/GUIMessage.h"
#include "gui/GUIViewer.h"
#include "gui/VGUIInterface.h"
#include "gui/VirtualGUIFacade.h"
#include "gui/WebPageOpener.h"
#include "media/CameraFrame.h"
#include "support/ClientBase.h"
#include "support/GUICommands.h"
#include "support/RecordPermission.h"
#include "support/InboundQueue.h"
#include "support/MyLog.h"
#include "support/Participant.h"
#include "support/ServiceCacheInfo.h"
#include "support/Utility.h"

// Set by the constructor and cleared by Shutdown or by a failed construction. ShutdownAtExit reads
// it to find a layer that is still standing.
VirtualGUI* VirtualGUI::m_oVirtualGUISingleton = nullptr;
// Set by LOCK_WORKSTATION_AND_EXIT before the exit starts, so code running during the close
// already sees it.
std::atomic<bool> g_bLockWorkStation {false};
// Only read here: while it is set, START_GD_SERVICE and StartRERerodud answer false without trying
// to start anything.
std::atomic<bool> g_bTriggeredService {false};

namespace {
// The value between two tags of a command text, cut to iMax bytes; empty when missing.
std::string TagText(const char* sText, const char* sOpen, const char* sClose, size_t iMax) {
    // Null text and a missing tag both give an empty string, so callers can't tell them from a tag
    // that is present but empty. For example, "<TYPE>abc</TYPE>" with iMax 2 gives "ab".
    std::string sValue;
    if (!sText || !Utility::GetTagValue(sText, sOpen, sClose, sValue))
        return std::string();
    if (sValue.size() > iMax)
        sValue.resize(iMax);
    return sValue;
}

// A heap text of exactly iSize bytes holding a copy of sText (cut to fit), for the commands
// whose message carries a fixed-size block.
char* FixedBlock(const char* sText, size_t iSize) {
    // The parentheses zero the whole block. Since strncpy writes at most iSize - 1 bytes, the last
    // byte stays zero and the text is always terminated: 600 characters into a 512-byte block
    // leave 511 characters and the zero. Null text gives a block of zeros. The caller owns the
    // block until it hands it to a message.
    char* pBlock = new char[iSize]();
    if (sText)
        std::strncpy(pBlock, sText, iSize - 1);
    return pBlock;
}

// For commands whose argument is a number carried in the pointer itself. The result must not be
// used as an address, and a null argument simply reads as 0.
intptr_t AsValue(void* pArgument) {
    return reinterpret_cast<intptr_t>(pArgument);
}

// The text is copied because callers pass local strings that are gone once they return, while the
// message may be handled later. The message value is then the address of the copy.
intptr_t TextValue(const std::string& sText) {
    return reinterpret_cast<intptr_t>(CopyGUIText(sText.c_str()));
}

// Commands whose whole work is one GUI message: with value 0, or with the argument (a plain
// number passed as the pointer value) as the value.
struct SimplePost {
    int iCommand;
    int iMessageId;
    // False sends 0 and ignores the argument, true sends the argument's own bits. The argument is
    // never dereferenced for these commands, so one that passes an address to data doesn't belong
    // in the table.
    bool bArgumentAsValue;
};
// Execute searches this table before it asks the command groups, so a case for a listed command
// inside a group would never be reached. NOTICE_67 and NOTICE_71 share one message and differ only
// in the value: 0 for the first, the argument for the second.
constexpr SimplePost SIMPLE_POSTS[] = {
    {GUICommand::NOTICE_5, GUI_MESSAGE_5080, false},
    {GUICommand::NOTICE_6, GUI_MESSAGE_5081, false},
    {GUICommand::NOTICE_16, GUI_MESSAGE_5096, false},
    {GUICommand::NOTICE_17, GUI_MESSAGE_5089, false},
    {GUICommand::NOTICE_23, GUI_MESSAGE_5050, false},
    {GUICommand::TELEPHONE_LIST_CHANGED, VirtualGUI_TELEPHONE_LIST_CHANGED_PhysicalGUI, false},
    {GUICommand::WEBCAM_NAMES, VirtualGUI_WEBCAM_NAMES_PhysicalGUI, true},
    {GUICommand::NOTICE_57, GUI_MESSAGE_5117, true},
    {GUICommand::VIEWER_NOTICE, VirtualGUI_VIEWER_NOTICE_PhysicalGUI, true},
    {GUICommand::FULL_SCREEN_EDGE, VirtualGUI_FULL_SCREEN_EDGE_PhysicalGUI, true},
    {GUICommand::NOTICE_61, GUI_MESSAGE_5129, false},
    {GUICommand::OFFER_CAMERA, VirtualGUI_OFFER_CAMERA_PhysicalGUI, false},
    {GUICommand::NOTICE_67, GUI_MESSAGE_5144, false},
    {GUICommand::NOTICE_71, GUI_MESSAGE_5144, true},
    {GUICommand::NOTICE_72, GUI_MESSAGE_5160, false},
};

template <class T>
void Destroy(T*& pObject) {
    // Deleting null does nothing, and the reference parameter lets the caller's own pointer be
    // cleared, so a second call on the same member is harmless.
    delete pObject;
    pObject = nullptr;
}

// The layer lives until the process ends. Its threads wait on process-wide queues that static
// destruction tears down, so a layer still standing at exit is shut down first (this runs
// before the destructors of everything constructed before it was registered).
void ShutdownAtExit() {
    // Shutdown clears the singleton, so a layer that was already shut down is not found here.
    if (VirtualGUI* pGUI = VirtualGUI::m_oVirtualGUISingleton)
        pGUI->Shutdown();
}

// Where ClientBase::ExecuteGUI, PostToGUI and UpdateGUIParticipantList send the lower layers'
// calls while the GUI layer exists.
void ExecuteThroughGUI(int iCommand, intptr_t pArgument) {
    // The argument may own memory. With no layer to take the command it is given to
    // ReleaseExecuteArgument, which needs the command number because the argument's type depends
    // on it. The answer of Execute is dropped, as this hook returns nothing.
    if (GUI* pGUI = GUI::m_oGUI)
        pGUI->Execute(iCommand, reinterpret_cast<void*>(pArgument));
    else
        GUI::ReleaseExecuteArgument(iCommand, reinterpret_cast<void*>(pArgument));
}

void PostThroughGUI(int iMessageId, intptr_t iValue, char* pData) {
    // Same rule as for commands: value and data may both carry heap objects, so a message nobody
    // can take is released according to its id instead of being dropped.
    if (GUI* pGUI = GUI::m_oGUI)
        pGUI->PostGUIMessage(iMessageId, iValue, pData);
    else
        ReleaseGUIMessagePayload(iMessageId, iValue, pData);
}

void UpdateParticipantListThroughGUI() {
    // Nothing is handed over in this call, so without a layer there is nothing to release.
    if (GUI* pGUI = GUI::m_oGUI)
        pGUI->UpdateParticipantList();
}

// What the layer does when nothing above installed its services.
VirtualGUIFacade g_uNoFacade;
// Lets m_pActiveSharing be used without null tests. The facade works differently: its pointer may
// stay null, and Facade() picks the default object at each call.
VirtualGUIServices g_uNoSharing;
}  // namespace

VirtualGUIFacade& VirtualGUI::Facade() {
    // The default object keeps every call in this class valid when no facade was installed, so
    // callers need no null test.
    return m_pActiveFacade ? *m_pActiveFacade : g_uNoFacade;
}

VirtualGUI::VirtualGUI() {
    // The flag is shared by all instances, so the exit handler is registered once even if layers
    // are created and shut down repeatedly.
    static std::once_flag uAtExitOnce;
    std::call_once(uAtExitOnce, [] { std::atexit(ShutdownAtExit); });
    // The layer is reachable through the singleton and m_pHost before CreateClientInterface runs.
    // The catch block below has to undo exactly these two, because the GUI pointer and the
    // ClientBase hooks are set only after that call succeeds.
    m_oVirtualGUISingleton = this;
    m_pHost = this;
    m_iMyFrameHeight = 24;
    // The services of the time stay with this layer until it is shut down.
    m_pActiveFacade = m_pFacadeServices;
    // Later changes to m_pSharingServices do not affect this pointer, so Stop and Release in
    // Shutdown reach the same object whose Build ran here.
    m_pActiveSharing = m_pSharingServices ? m_pSharingServices : &g_uNoSharing;

    try {
        Facade().CreateClientInterface(*this);
    } catch (...) {
        // The facade refuses to start (the live client without its dictionary): no half-built
        // layer stays reachable.
        Facade().DeleteClientInterface(*this);
        // A constructor that throws never gets its destructor run, so Shutdown will not clear
        // these pointers. They are reset here before the exception goes on to the creator.
        m_oVirtualGUISingleton = nullptr;
        m_pHost = nullptr;
        throw;
    }
    // From here on the lower layers can reach this object. GUI::m_oGUI is set before the hooks
    // because the hook functions look it up, and a call arriving in between would otherwise be
    // released instead of carried out.
    GUI::m_oGUI = this;
    ClientBase::m_pExecuteGUI = ExecuteThroughGUI;
    ClientBase::m_pPostToGUI = PostThroughGUI;
    ClientBase::m_pUpdateGUIParticipantList = UpdateParticipantListThroughGUI;
    m_bExitRequested = false;
    m_bExitCalled = false;
    m_bExitDueToNoConnection = false;

    // The layer's own objects; the facade's and sharing's follow, built by their layers.
    g_oGUIConnectionInfo = new GUIConnectionInfo;
    // The member and the global name one object. Shutdown deletes it through the member and then
    // clears the global, so it must not be deleted through both.
    m_oGUIConnectionInfo = g_oGUIConnectionInfo;
    m_oGUIHDVideo = new GUIHDVideo;
    m_oGUIViewer = new GUIViewer;
    // No front end exists at this stage; one arrives through RegisterFrontEnd. Until then
    // questions get their default answers and direct front-end calls are skipped.
    m_oFrontEnd = nullptr;

    // Build receives this layer with its viewer, camera and connection objects already made. The
    // facade builds before sharing, and Shutdown stops and releases them the other way round.
    Facade().Build(*this);
    m_pActiveSharing->Build(*this);

    std::string sEntryPoint;
    // Gives 3 only when the setting can be read and equals the join value. A missing setting or
    // any other text gives 0.
    m_iPreviousEntryMode =
        GUIEnvironment::ReadConfigure("PREVIOUS_ENTRY_POINT", sEntryPoint) &&
                sEntryPoint == "PREVIOUS_ENTRY_POINT_JOIN"
            ? 3
            : 0;

    // Comes last, when both Build calls are done and the hooks are in place, so the recovery works
    // on a complete layer.
    Facade().RecoverUnsavedRecord(*this);
}

VirtualGUI::~VirtualGUI() {
    // Does nothing if Shutdown has already run, for instance from the exit handler.
    Shutdown();
}

void VirtualGUI::Shutdown() {
    // Makes repeated calls harmless. The flag is set before any work, so a call that comes back
    // here while the parts are stopping returns at once.
    if (m_bShutDown)
        return;
    m_bShutDown = true;

    // Sharing first; the facade stops its producers before its message relay, so that what
    // the others posted on their way out is still delivered.
    m_pActiveSharing->Stop(*this);
    Facade().Stop(*this);

    // Both Stop calls come before either Release, so neither side is released while the other is
    // still running.
    m_pActiveSharing->Release(*this);
    Facade().Release(*this);
    Destroy(m_oGUIViewer);
    Destroy(m_oGUIHDVideo);
    // The published one: the global goes with the member.
    Destroy(m_oGUIConnectionInfo);
    g_oGUIConnectionInfo = nullptr;

    // The hooks are cleared only if this layer is still the published one; if a newer layer has
    // taken over, its hooks stay. Once they are null, the lower layers no longer reach this
    // object.
    if (GUI::m_oGUI == this) {
        GUI::m_oGUI = nullptr;
        ClientBase::m_pExecuteGUI = nullptr;
        ClientBase::m_pPostToGUI = nullptr;
        ClientBase::m_pUpdateGUIParticipantList = nullptr;
    }
    // The facade made the client interface at the start of construction, so it is taken down after
    // everything built later has gone.
    Facade().DeleteClientInterface(*this);
    m_oFrontEnd = nullptr;
    if (m_oVirtualGUISingleton == this)
        m_oVirtualGUISingleton = nullptr;
    // The exchange needs a ViewerHost pointer as its expected value, which this local provides.
    // m_pHost is cleared only if it still names this layer, in one atomic step, so a host
    // installed meanwhile is kept.
    ViewerHost* pSelf = this;
    m_pHost.compare_exchange_strong(pSelf, nullptr);

    // A later GUI layer starts its message relay again.
    g_bStopGUIMessageHandler = false;
}

void VirtualGUI::SetViewerScale(int iScale) {
    // Overrides the empty default in ViewerHost: the zoom chosen in the front end goes to the
    // sharing services.
    m_pActiveSharing->SetViewerScale(iScale);
}

void VirtualGUI::RegisterFrontEnd(VGUIInterface* pFrontEnd) {
    {
        // The inner block ends the lock before the queue is signalled, so a thread woken by the
        // signal doesn't have to wait for this one to let go. Passing null withdraws the front end
        // and signals nothing.
        std::lock_guard<CriticalSection> lock(m_uFrontEndLock);
        m_oFrontEnd = pFrontEnd;
    }
    // Held messages go out as soon as a front end is there.
    if (pFrontEnd)
        g_oGUIMessageQueue.Signal();
}

void VirtualGUI::PostGUIMessage(int iMessageId, intptr_t iValue, char* pData) {
    ::PostGUIMessage(iMessageId, iValue, pData);
}

bool VirtualGUI::IsStreamingActive() {
    // Both values come from one snapshot. Streaming counts as active for join type 5 with the
    // lowest bit of the user type set: user types 1 and 3 qualify, 2 does not.
    GUIEnvironment::ClientValues v = GUIEnvironment::GetClientValues();
    return v.m_iJoinMeetingType == 5 && (v.m_iUserType & 0x01) != 0;
}

void VirtualGUI::ReportClientStatusToService() {
    // Not supported on Linux: there is no control service to send the status codes to. Only
    // a client run by the service reports, and nothing here runs as one; the timer calls this
    // often, so the refusal is logged once.
    static std::atomic<bool> s_bLogged {false};
    // The order of the tests matters: the flag is exchanged only when the client runs as a
    // service, so calls from an ordinary client don't use up the single log line. The exchange
    // returns the old value, so exactly one caller sees false and logs, even with several threads.
    if (!g_bRunService || s_bLogged.exchange(true))
        return;
    LOG_WRITE("VirtualGUI::ReportClientStatusToService", 2, "no control service on this system: status not reported");
}

// Every path returns false, so START_GD_SERVICE always goes on to its remote-printing fallback
// after calling this. The alert appears only for meeting type 2.
bool VirtualGUI::StartRERerodud() {
    LOG_WRITE("VirtualGUI::StartRERerodud()", 0, "Enter ...");
    if (g_bTriggeredService || g_bRunService) {
        LOG_WRITE("VirtualGUI::StartRERerodud()", 0, "In service mode already. g_bTriggeredService = %s, g_bRunService = %s",
                  g_bTriggeredService ? "Y" : "N", g_bRunService ? "Y" : "N");
        return false;
    }
    // Not supported on Linux: there is no control service, installer or service manager, so
    // the hand-over cannot happen and the client stays an ordinary client.
    LOG_WRITE("VirtualGUI::StartRERerodud()", 2, "not in service mode; the control service does not exist on this system: not started");
    if (GUIEnvironment::GetClientValues().m_iMeetingType == 2)
        PostAlert(GUIEnvironment::Translate("VORIZ.MainWindow::Execute.FailStartServiceTitle"),
                  GUIEnvironment::Translate("VORIZ.MainWindow::Execute.FailStartServiceContent"));
    return false;
}

bool VirtualGUI::ForceReboot(bool bSafeMode) {
    // Not supported on Linux: a meeting never reboots the computer (no safe-mode boot entry,
    // no shutdown privilege, no service to tell).
    LOG_WRITE("VirtualGUI::Execute", 2, "FORCE_REBOOT%s refused: a meeting does not reboot this computer",
              bSafeMode ? " (safe mode)" : "");
    return false;
}

// Removes a folder with everything in it and returns true only when the folder itself is gone. An
// empty path, a missing folder, a plain file or a link to a folder is refused, since lstat looks
// at the link and not at its target.
bool VirtualGUI::DeleteFolder(const std::string& sFolder) {
    struct stat st {};
    if (sFolder.empty() || lstat(sFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // Empty folders are done in this one call, which also ends the recursion. Take a folder
    // holding file x and empty folder b: this call fails with ENOTEMPTY, the loop unlinks x, the
    // recursive call removes b right here, and the last rmdir removes the outer folder.
    if (rmdir(sFolder.c_str()) == 0)
        return true;
    // Systems may report a non-empty folder with either code. Any other error, such as missing
    // permission, would not be cured by emptying the folder, so the contents are left alone.
    if (errno != ENOTEMPTY && errno != EEXIST)
        return false;
    DIR* pDir = opendir(sFolder.c_str());
    if (!pDir)
        return false;
    bool bOk = true;
    while (dirent* pEntry = readdir(pDir)) {
        std::string sName = pEntry->d_name;
        // These two entries name the folder itself and its parent; following them would recurse
        // without end or leave the folder.
        if (sName == "." || sName == "..")
            continue;
        std::string sPath = sFolder + "/" + sName;
        struct stat stEntry {};
        // An entry that can't be examined is skipped. If it still exists, the final rmdir fails
        // and the caller gets false.
        if (lstat(sPath.c_str(), &stEntry) != 0)
            continue;
        // A link is removed as a name; what it points to is never touched.
        if (S_ISDIR(stEntry.st_mode)) {
            if (!DeleteFolder(sPath)) {
                bOk = false;
                break;
            }
        } else if (unlink(sPath.c_str()) != 0) {
            bOk = false;
            break;
        }
    }
    // Reached after a break as well, so the directory handle is closed on success and failure
    // alike. Entries removed before a failure stay removed.
    closedir(pDir);
    if (!bOk)
        return false;
    return rmdir(sFolder.c_str()) == 0;
}

bool VirtualGUI::UpdateParticipantList() {
    ::PostGUIMessage(VirtualGUI_UPDATE_PARTICIPANT_LIST_PhysicalGUI, 0, nullptr);
    Participant uMe;
    // The rest needs the local user's own record; without one, only the refresh message goes out.
    if (Facade().GetMyParticipant(*this, uMe)) {
        if (VirtualGUIServices* pSharing = m_pSharingServices)
            pSharing->PostMyParticipant(*this, uMe);
        // Annotation belongs to the presenter. When the local user no longer has the presenter bit
        // but annotation is still running, this refresh is where it gets stopped.
        if ((uMe.m_iUserType & USER_TYPE_PRESENTER) == 0 && Facade().IsAnnotationActive(*this))
            Facade().StopAnnotation(*this);
    }
    return true;
}

// Takes over both texts and frees them with delete[], so callers must pass new[] memory or null.
// They are copied into the record first and stay valid until the end. The record's address travels
// as the message value, so its ownership goes with the message.
bool VirtualGUI::DisplayChatMessage(char* sSender, int iUserId, int iValue, char* sMessage, int) {
    auto* pRecord = new ChatRecord;
    pRecord->m_sSenderName = sSender ? sSender : "";
    pRecord->m_iUserId = iUserId;
    pRecord->m_iValue = iValue;
    pRecord->m_sMessage = sMessage ? sMessage : "";
    ::PostGUIMessage(VirtualGUI_CHAT_MESSAGE_PhysicalGUI, reinterpret_cast<intptr_t>(pRecord), nullptr);
    // Asked per sender: the participant list is rebuilt only when the facade says this user's
    // message calls for it.
    if (Facade().IsShortListRefreshNeeded(*this, iUserId))
        UpdateParticipantList();
    delete[] sSender;
    delete[] sMessage;
    return true;
}

// Null and an empty message differ here. Null means a silent close and leaves m_bExitRequested as
// it was; any text, even an empty one, sets it and goes on to the recording and streaming checks.
void VirtualGUI::Exit(const char* sMessage, bool bExitDueToNoConnection) {
    const char* sFlag = bExitDueToNoConnection ? "true" : "false";
    if (sMessage)
        LOG_WRITE("VirtualGUI::Exit", 0, "exit message: %s, bExitDueToNoConnection = %s", sMessage, sFlag);
    else
        LOG_WRITE("VirtualGUI::Exit", 0, "bExitDueToNoConnection = %s", sFlag);
    // Both flags are set before anything is posted, so whoever handles the close message finds
    // them up to date.
    m_bExitCalled = true;
    m_bExitDueToNoConnection = bExitDueToNoConnection;
    if (!sMessage) {
        ::PostGUIMessage(VirtualGUI_SILENT_CLOSE_PhysicalGUI, 0, nullptr);
        return;
    }
    m_bExitRequested = true;
    // Clears a notification left from an earlier exit attempt; it is set again only if a recording
    // is running now.
    Facade().SetNotifyWhenSaved(*this, false);
    // Recording is checked before streaming, and each ends the method, so only one kind of exit is
    // started. While a recording runs, the close waits for it to be saved.
    if (Facade().IsRecording(*this)) {
        Facade().SetNotifyWhenSaved(*this, true);
        ::PostGUIMessage(VirtualGUI_EXIT_AFTER_RECORDING_SAVED_PhysicalGUI, 1, nullptr);
        return;
    }
    if (Facade().IsStreaming(*this)) {
        Facade().StopStreamingForExit(*this);
        return;
    }
    // For the message "Bye" with the flag true the text is
    // <__Message__>Bye</__Message__><__ExitDueToNoConnection__>Y</__ExitDueToNoConnection__>. The
    // receiver splits it by these tags, so both halves must keep their spelling.
    std::string sText = std::string("<__Message__>") + sMessage +
                        "</__Message__><__ExitDueToNoConnection__>" +
                        (bExitDueToNoConnection ? "Y" : "N") + "</__ExitDueToNoConnection__>";
    ::PostGUIMessage(VirtualGUI_EXIT_WITH_MESSAGE_PhysicalGUI, TextValue(sText), nullptr);
}

// The exit used by commands such as OPEN_ADDRESS_AND_EXIT. It makes the same recording and
// streaming checks as Exit but sets none of the exit flags, and it ends in the silent close
// because there is no text to show.
void VirtualGUI::ExitSequence() {
    Facade().SetNotifyWhenSaved(*this, false);
    if (Facade().IsRecording(*this)) {
        Facade().SetNotifyWhenSaved(*this, true);
        ::PostGUIMessage(VirtualGUI_EXIT_AFTER_RECORDING_SAVED_PhysicalGUI, 1, nullptr);
        return;
    }
    if (Facade().IsStreaming(*this)) {
        Facade().StopStreamingForExit(*this);
        return;
    }
    ::PostGUIMessage(VirtualGUI_SILENT_CLOSE_PhysicalGUI, 0, nullptr);
}

// Maps the front end's answer 0 to 1, 1 to 2 and anything else to 0, which stands for no valid
// choice. Without a front end the raw answer is 0, so the result is 1 and the call succeeds.
// pAnswer may be null. With bFailOnOther false the method returns true whatever was answered.
bool VirtualGUI::AskChoice(int iKind, int* pAnswer, bool bFailOnOther) {
    VGUIInterface* pFrontEnd = m_oFrontEnd.load();
    int iAnswer = pFrontEnd ? pFrontEnd->AskChoice(iKind) : 0;
    int iMapped = iAnswer == 0 ? 1 : iAnswer == 1 ? 2 : 0;
    if (pAnswer)
        *pAnswer = iMapped;
    return iMapped != 0 || !bFailOnOther;
}

// The tail goes behind the content unchanged, so it must already be tagged. Header "A", content
// "B" and no tail give <HEADER>A</HEADER><CONTENT>B</CONTENT>.
void VirtualGUI::PostAlert(const std::string& sHeader, const std::string& sContent,
                           const std::string& sTail) {
    std::string sText = "<HEADER>" + sHeader + "</HEADER><CONTENT>" + sContent + "</CONTENT>" + sTail;
    ::PostGUIMessage(VirtualGUI_ALERT_PhysicalGUI, TextValue(sText), nullptr);
}

// Writes at fixed byte offsets, the highest being 1044, so the caller must provide at least 1045
// bytes. Bytes between the written fields keep what the caller put there.
void VirtualGUI::FillClientState(uint8_t* pRecord) {
    pRecord[0] = m_oClientInterface ? GUIEnvironment::GetClientValues().m_bRunService : 0;
    pRecord[1] = Utility::IsUserAdmin() ? 1 : 0;
    // The array starts zeroed and gethostname gets one byte less than its size, so the name is
    // always terminated. All 512 bytes are copied, filling offsets 524 to 1035, just up to the
    // next field at 1036. If the call fails, the caller's bytes there stay.
    char sName[512] = {};
    if (gethostname(sName, sizeof(sName) - 1) == 0)
        std::memcpy(pRecord + 524, sName, sizeof(sName));
    pRecord[1036] = Utility::IsVistaOrLater() ? 1 : 0;
    int32_t iMonitors = GUIEnvironment::GetClientValues().m_iNumberOfMonitor;
    // Copied as bytes because the record is a plain byte pointer with no promise of alignment for
    // a 32-bit number. It takes offsets 1040 to 1043.
    std::memcpy(pRecord + 1040, &iMonitors, sizeof(iMonitors));
    // No remote-session notion on Linux.
    pRecord[1044] = 0;
}

void VirtualGUI::SaveScheduledMeeting(const uint8_t* pRecord) {
    // The first two bytes select the action. With the second set, the saved notice is posted with
    // the first as its value. With only the first set, the current meeting is saved as the
    // scheduled one. With neither, nothing happens.
    bool bA = pRecord[0] != 0;
    bool bB = pRecord[1] != 0;
    if (bB) {
        ServiceCacheInfo uInfo;
        Facade().GetServiceCacheInfo(*this, uInfo);
        ::PostGUIMessage(VirtualGUI_SCHEDULED_MEETING_SAVED_PhysicalGUI, bA ? 1 : 0, reinterpret_cast<char*>(1));
        // Not supported on Linux: the system's automatic log-on is not this client's to reset.
        LOG_WRITE("VirtualGUI::Execute", 0, "automatic log-on reset skipped: not supported on this system");
        return;
    }
    if (!bA)
        return;
    // If saving fails, the edit flag stays as it is and no message is posted, so an edit in
    // progress is not ended.
    if (!Facade().SaveCurrentMeetingAsScheduled(*this))
        return;
    Facade().SetScheduleEditFlag(*this, false);
    ::PostGUIMessage(VirtualGUI_EDIT_SCHEDULE_PhysicalGUI, 0, nullptr);
}

void VirtualGUI::RemoteAccessRequest(const char* sText) {
    // The three fields are cut to 511 bytes each; a missing tag gives an empty string and the
    // request still goes to the user.
    std::string sComputer = TagText(sText, "<__ComputerName__>", "</__ComputerName__>", 511);
    std::string sPassword = TagText(sText, "<__MeetingPassword__>", "</__MeetingPassword__>", 511);
    std::string sSupporter = TagText(sText, "<__SupporterUID__>", "</__SupporterUID__>", 511);
    std::string sText1 = GUIEnvironment::Translate("VORIZ.MainWindow::Execute.RequestToMessagePopup");
    std::string sCaption = GUIEnvironment::Translate("VORIZ.MainWindow::Execute.RequestToMessageHeader");
    LOG_WRITE("VirtualGUI::Execute", 0, "remote-access request from %s: %s", sComputer.c_str(),
              sText1.c_str());
    // The call waits for the user's answer on the calling thread. Without a front end the answer
    // is set to no.
    VGUIInterface* pFrontEnd = m_oFrontEnd.load();
    int iAnswer = pFrontEnd ? pFrontEnd->ShowMessageBox(sCaption.c_str(), sText1.c_str(),
                                                        VGUIInterface::MESSAGE_BOX_QUESTION)
                            : VGUIInterface::MESSAGE_BOX_NO;
    // Only the local user's yes makes this computer a remote-access host; no front end, or
    // any other answer, refuses. The password in the request is never logged.
    const bool bAllow = iAnswer == VGUIInterface::MESSAGE_BOX_YES;
    LOG_WRITE("VirtualGUI::Execute", 0, "remote access %s", bAllow ? "allowed" : "refused");
    // Called for a refusal too, with bAllow false, so the facade learns the outcome either way.
    Facade().AllowChangeToRemoteAccess(*this, bAllow, sComputer.c_str(), sPassword.c_str(), sSupporter.c_str());
    std::fill(sPassword.begin(), sPassword.end(), '\0');
}

bool VirtualGUI::AudioCommand(int iCommand, const char* sText) {
    // With audio control disabled the command still counts as handled: no alert, no message, and
    // no other command group is tried.
    if (Facade().IsAudioControlDisabled(*this))
        return true;
    // Only these two commands have their text searched for an alert. The alert appears only if the
    // message part is not empty; an empty header is accepted.
    if (iCommand == GUICommand::SET_AUDIO_MODE || iCommand == GUICommand::UPDATE_AUDIO_STATUS) {
        std::string sMessage = TagText(sText, "<__Message__>", "</__Message__>", 1023);
        std::string sHeader = TagText(sText, "<__MessageHeader__>", "</__MessageHeader__>", 1023);
        if (!sMessage.empty()) {
            std::string sTail;
            if (iCommand == GUICommand::SET_AUDIO_MODE) {
                std::string sType = TagText(sText, "<TYPE>", "</TYPE>", 511);
                std::string sPosition = TagText(sText, "<POSITION>", "</POSITION>", 511);
                // Both tags are written even when their values are missing, so the receiver finds
                // the same layout each time. A text with type 1 and no position gives
                // <TYPE>1</TYPE><POSITION></POSITION>.
                sTail = "<TYPE>" + sType + "</TYPE><POSITION>" + sPosition + "</POSITION>";
            }
            PostAlert(sHeader, sMessage, sTail);
        }
    }
    VirtualGUIFacade& uState = Facade();
    // The messages posted below carry no values; the audio state itself stays with the facade.
    switch (iCommand) {
    case GUICommand::SET_AUDIO_MODE:
        LOG_WRITE("VirtualGUI::Execute", 0, "SET_AUDIO_MODE, User ID: %d, User Name: %s, iAudioMode = %d,",
                  uState.GetUserId(*this), uState.GetUserName(*this).c_str(), uState.GetAudioMode(*this));
        ::PostGUIMessage(VirtualGUI_SET_AUDIO_MODE_PhysicalGUI, 0, nullptr);
        // Entering push to talk starts with the microphone muted until the user talks.
        if (uState.GetAudioMode(*this) == 2)
            uState.PushToTalk(*this, false);
        break;
    case GUICommand::SET_SPEAKER_STATUS:
        LOG_WRITE("VirtualGUI::Execute", 0, "SET_SPEAKER_STATUS, iSpeakerStatus = %d",
                  uState.GetSpeakerStatus(*this));
        ::PostGUIMessage(VirtualGUI_SET_SPEAKER_STATUS_PhysicalGUI, 0, nullptr);
        break;
    // Stands for UPDATE_AUDIO_STATUS, since ExecuteMeetingCommand passes only three commands to
    // this method. Another command added there would land here as well.
    default:
        LOG_WRITE("VirtualGUI::Execute", 0, "UPDATE_AUDIO_STATUS, User ID: %d, iAudioStatus = %d",
                  uState.GetUserId(*this), uState.GetAudioStatus(*this));
        ::PostGUIMessage(VirtualGUI_UPDATE_AUDIO_STATUS_PhysicalGUI, 0, nullptr);
        break;
    }
    return true;
}

void VirtualGUI::DisplayRemoteSystemInformation(char* sText, bool bMobile) {
    // Parsed before posting because the message carries no text: whoever handles it depends on the
    // facade already holding the parsed result.
    Facade().ParseRemoteSystemInformation(*this, sText);
    if (bMobile) {
        LOG_WRITE("VirtualGUI::Execute", 0,
                  "VirtualGUI_DISPLAY_REMOTE_MOBILE_SYSTEM_INFORMATION_PhysicalGUI is called");
        ::PostGUIMessage(VirtualGUI_DISPLAY_REMOTE_MOBILE_SYSTEM_INFORMATION_PhysicalGUI, 0, nullptr);
    } else {
        LOG_WRITE("VirtualGUI::Execute", 0,
                  "VirtualGUI_DISPLAY_REMOTE_SYSTEM_INFORMATION_PhysicalGUI is called");
        ::PostGUIMessage(VirtualGUI_DISPLAY_REMOTE_SYSTEM_INFORMATION_PhysicalGUI, 0, nullptr);
    }
}

// The meeting's own state: presenting, hosting, schedules, recording, the audio status.
std::optional<bool> VirtualGUI::ExecuteMeetingCommand(int iCommand, void* pArgument) {
    // Only a cast, not a read. What the argument points to, or whether it is a plain number,
    // depends on the command, so the text may be used only in cases that really receive text.
    const char* sText = static_cast<const char*>(pArgument);
    switch (iCommand) {
    case GUICommand::PAUSE_BUTTON_ON:
        // The state changes before the message is posted, so a handler that asks the facade sees
        // the new value. SHARE_BUTTON_ON keeps the same order with the opposite value.
        Facade().SetPresenterPaused(*this, true);
        LOG_WRITE("VirtualGUI::Execute", 0, "PAUSE_BUTTON_ON");
        ::PostGUIMessage(VirtualGUI_PAUSE_BUTTON_ON_PhysicalGUI, 0, nullptr);
        return true;
    case GUICommand::SHARE_BUTTON_ON:
        Facade().SetPresenterPaused(*this, false);
        LOG_WRITE("VirtualGUI::Execute", 0, "SHARE_BUTTON_ON");
        ::PostGUIMessage(VirtualGUI_SHARE_BUTTON_ON_PhysicalGUI, 0, nullptr);
        return true;
    case GUICommand::ASSIGNED_TO_BE_PRESENTER:
        ::PostGUIMessage(VirtualGUI_ASSIGN_TO_BE_PRESENTER_PAttendeeControlDialog,
                         reinterpret_cast<intptr_t>(FixedBlock(sText, 512)), nullptr);
        LOG_WRITE("VirtualGUI::Execute", 0,
                  "ASSIGNED_TO_BE_PRESENTER, VirtualGUI_ASSIGN_TO_BE_PRESENTER_PAttendeeControlDialog");
        return true;
    case GUICommand::SET_COLOR_LEVEL:
        // A null argument changes nothing but still counts as handled. The level is stored as
        // decimal text, so 75 is written as "75".
        if (pArgument) {
            std::string sImageQuality = std::to_string(*static_cast<int*>(pArgument));
            GUIEnvironment::WriteConfigure("GUI_IMAGE_QUALITY", sImageQuality);
            LOG_WRITE("VirtualGUI::Execute", 0, "SET_COLOR_LEVEL : sImageQuality = %s",
                      sImageQuality.c_str());
        }
        return true;
    case GUICommand::PRESENTER_NOTICE_TEXT:
        ::PostGUIMessage(VirtualGUI_PRESENTER_NOTICE_TEXT_PhysicalGUI, reinterpret_cast<intptr_t>(FixedBlock(sText, 1024)), nullptr);
        return true;
    case GUICommand::FILL_CLIENT_STATE:
        if (pArgument)
            FillClientState(static_cast<uint8_t*>(pArgument));
        return true;
    case GUICommand::EDIT_SCHEDULE:
        Facade().SetScheduleEditFlag(*this, true);
        ::PostGUIMessage(VirtualGUI_EDIT_SCHEDULE_PhysicalGUI, 0, nullptr);
        return true;
    case GUICommand::SAVE_SCHEDULED_MEETING:
    case GUICommand::SAVE_SCHEDULED_MEETING_AGAIN:
        if (pArgument)
            SaveScheduledMeeting(static_cast<const uint8_t*>(pArgument));
        return true;
    case GUICommand::SET_AUDIO_MODE:
    case GUICommand::SET_SPEAKER_STATUS:
    case GUICommand::UPDATE_AUDIO_STATUS:
        return AudioCommand(iCommand, sText);
    case GUICommand::DISPLAY_MEETING_PANEL:
        // The meeting panel is shown through the facade with the live client.
        Facade().SetDisplayMeetingPanel(*this);
        return true;
    case GUICommand::HOST_MEETING_ON:
        LOG_WRITE("VirtualGUI::Execute", 0, "HOST_MEETING_ON is called");
        ::PostGUIMessage(VirtualGUI_HOST_MEETING_ON_PhysicalGUI, AsValue(pArgument), nullptr);
        // Recording starts by itself only if it is configured, permitted and the meeting type is
        // not 2. The start message is posted after the meeting-on message. If either of the last
        // two conditions fails, the outcome is only logged.
        if (RecordPermission::IsAutoRecordingConfigured()) {
            if (RecordPermission::IsAllowed() && ClientBase::m_iMeetingType != 2) {
                ::PostGUIMessage(ClientController_START_RECORDING_PhysicalGUI, 0, nullptr);
                LOG_WRITE("VirtualGUI::Execute", 0, "Issue ClientController_START_RECORDING_PhysicalGUI");
            } else {
                LOG_WRITE("VirtualGUI::Execute", 0, "GetRecordAllowed() is not allowed though auto-recording is enabled");
            }
        }
        return true;
    case GUICommand::ATTENDEE_MEETING_ON:
        LOG_WRITE("VirtualGUI::Execute", 0, "ATTENDEE_MEETING_ON is called");
        ::PostGUIMessage(VirtualGUI_ATTENDEE_MEETING_ON_PhysicalGUI, AsValue(pArgument), nullptr);
        return true;
    case GUICommand::WEBCAM_STATUS:
        Facade().WebCamStatusCallback(*this, static_cast<int>(AsValue(pArgument)));
        return true;
    case GUICommand::START_RECORD_SAVING:
        LOG_WRITE("VirtualGUI::Execute", 0, "START_RECORD_SAVING is called");
        Facade().StartRecordSaving(*this);
        return true;
    case GUICommand::MEETING_CHANGED:
        Facade().SetMeetingChangedFlag(*this);
        return true;
    case GUICommand::FETCH_CONTACT_LIST:
        Facade().FetchContactList(*this);
        return true;
    default:
        // An empty result means the command is not in this group, so Execute tries the next one.
        // It differs from false, which is a real answer and ends the search.
        return std::nullopt;
    }
}

// What the user is told or asked: alerts, notices, choices and confirmations.
std::optional<bool> VirtualGUI::ExecuteUserNotice(int iCommand, void* pArgument) {
    // Loaded once so that the null test and the later call use the same pointer, even if
    // RegisterFrontEnd changes it in between.
    VGUIInterface* pFrontEnd = m_oFrontEnd.load();
    const char* sText = static_cast<const char*>(pArgument);
    switch (iCommand) {
    case GUICommand::ASK_JOIN_CHOICE: {
        // If the front end can't offer the choice, the command answers false and leaves both the
        // caller's integer and the facade untouched.
        if (pFrontEnd && !pFrontEnd->IsChoiceAvailable())
            return false;
        // The value 1 stands when the choice is preset and no question is asked. Otherwise
        // AskChoice overwrites it with 1, 2, or 0 for any other reply, and the facade gets that
        // value even when the caller passed no place for it.
        int iAnswer = 1;
        if (!GUIEnvironment::GetClientValues().m_bPresetChoice)
            AskChoice(1, &iAnswer, false);
        if (pArgument)
            *static_cast<int*>(pArgument) = iAnswer;
        Facade().SetFrontEndChoice(*this, iAnswer);
        return true;
    }
    case GUICommand::SHOW_ALERT:
        ::PostGUIMessage(VirtualGUI_ALERT_PhysicalGUI, reinterpret_cast<intptr_t>(CopyGUIText(sText)), nullptr);
        return true;
    case GUICommand::SHOW_CONTENT_ALERT: {
        // Text that already has a content tag is posted as it is, which keeps a header it may
        // carry. Plain text is wrapped: "Disk full" becomes <CONTENT>Disk full</CONTENT>, and null
        // becomes an empty content.
        if (sText && std::strstr(sText, "<CONTENT>")) {
            ::PostGUIMessage(VirtualGUI_ALERT_PhysicalGUI, reinterpret_cast<intptr_t>(CopyGUIText(sText)), nullptr);
        } else {
            std::string sWrapped = std::string("<CONTENT>") + (sText ? sText : "") + "</CONTENT>";
            ::PostGUIMessage(VirtualGUI_ALERT_PhysicalGUI, TextValue(sWrapped), nullptr);
        }
        return true;
    }
    case GUICommand::DISPLAY_ATTENDEE_LIST_CHANGED:
        ::PostGUIMessage(VirtualGUI_DISPLAY_ATTENDEE_LIST_PhysicalGUI, (pArgument && *static_cast<bool*>(pArgument)) ? 1 : 0, nullptr);
        return true;
    case GUICommand::ATTENDEE_CAN_RECORD_CHANGED:
        ::PostGUIMessage(VirtualGUI_ATTENDEE_CAN_RECORD_PhysicalGUI, (pArgument && *static_cast<bool*>(pArgument)) ? 1 : 0, nullptr);
        return true;
    case GUICommand::ASK_CHOICE:
        // Unlike ASK_JOIN_CHOICE, a reply other than 0 or 1 makes this command answer false.
        return AskChoice(0, static_cast<int*>(pArgument), true);
    case GUICommand::INFORMATION_BEEP:
        // The front end sounds it: there is no system beep to call here.
        if (pFrontEnd)
            pFrontEnd->InformationBeep();
        return true;
    case GUICommand::PRINT_JOB_RECEIVED:
        ::PostGUIMessage(VirtualGUI_PRINT_JOB_RECEIVED_PhysicalGUI, 0, static_cast<char*>(pArgument));
        return true;
    case GUICommand::NOTICE_27:
        ::PostGUIMessage(GUI_MESSAGE_5091, (sText && std::strcmp(sText, "Y") == 0) ? 1 : 0, nullptr);
        return true;
    case GUICommand::REMOTE_ACCESS_REQUEST:
        RemoteAccessRequest(sText);
        return true;
    case GUICommand::ANNOTATION_NOTICE:
        if (Facade().IsAnnotationActive(*this))
            ::PostGUIMessage(VirtualGUI_ANNOTATION_NOTICE_PhysicalGUI, 0, nullptr);
        return true;
    case GUICommand::CAMERA_NOTICE:
        ::PostGUIMessage(VirtualGUI_CAMERA_NOTICE_PhysicalGUI, pArgument ? *static_cast<int*>(pArgument) : 0, nullptr);
        return true;
    case GUICommand::FILE_OVERWRITE_ALERT:
        PostAlert(m_oGUIConnectionInfo ? m_oGUIConnectionInfo->GetClientName() : std::string(),
                  GUIEnvironment::Translate("VORIZ.*.FileOverwriteAlert"));
        return true;
    case GUICommand::TWO_WORD_NOTICE: {
        // Two 32-bit words: the first is the value, the second the data.
        intptr_t iFirst = 0, iSecond = 0;
        // Null sends two zeros. Otherwise the argument must point to at least two 32-bit words.
        // The second travels in the data pointer as a plain number, so the receiver must neither
        // follow nor free it.
        if (pArgument) {
            const int32_t* pWords = static_cast<const int32_t*>(pArgument);
            iFirst = pWords[0];
            iSecond = pWords[1];
        }
        ::PostGUIMessage(VirtualGUI_TWO_WORD_NOTICE_PhysicalGUI, iFirst, reinterpret_cast<char*>(iSecond));
        return true;
    }
    case GUICommand::SHOW_MESSAGE: {
        std::string sMessage = TagText(sText, "<__Message__>", "</__Message__>", 1023);
        std::string sHeader = TagText(sText, "<__MessageHeader__>", "</__MessageHeader__>", 1023);
        // Without a front end, the notices and confirmations from here on answer true so that the
        // caller goes on. CONFIRM_SEND_SYSTEM_INFORMATION is the exception: nothing is sent unless
        // somebody can agree to it.
        return pFrontEnd ? pFrontEnd->ShowMessage(sHeader.c_str(), sMessage.c_str()) : true;
    }
    case GUICommand::WINDOW_THREAD_STARTING:
        return pFrontEnd ? pFrontEnd->NotifyWindowThreadStarting(static_cast<int>(AsValue(pArgument)))
                         : true;
    case GUICommand::CONFIRM_LOCK_AND_CLOSE:
        return pFrontEnd ? pFrontEnd->ConfirmLockAndClose() : true;
    case GUICommand::CONFIRM_SEND_SYSTEM_INFORMATION:
        return pFrontEnd ? pFrontEnd->ConfirmSendSystemInformation(sText ? sText : "") : false;
    case GUICommand::CONFIRM_FORCE_REBOOT:
        return pFrontEnd ? pFrontEnd->ConfirmForceReboot() : true;
    case GUICommand::DISPLAY_REMOTE_SYSTEM_INFORMATION:
    case GUICommand::DISPLAY_REMOTE_MOBILE_SYSTEM_INFORMATION:
        DisplayRemoteSystemInformation(static_cast<char*>(pArgument), iCommand == GUICommand::DISPLAY_REMOTE_MOBILE_SYSTEM_INFORMATION);
        return true;
    case GUICommand::INPUT_DESKTOP_FAILURE:
        return pFrontEnd ? pFrontEnd->NotifyInputDesktopFailure() : true;
    default:
        return std::nullopt;
    }
}

// The process and the machine: the exits, the reboot, the service.
std::optional<bool> VirtualGUI::ExecuteSystemCommand(int iCommand, void* pArgument) {
    const char* sText = static_cast<const char*>(pArgument);
    switch (iCommand) {
    case GUICommand::NOTHING_9:
    case GUICommand::REMOVE_ATTENDEE_CLIENT_CHANGED:
    case GUICommand::MEETING_TYPE_RECEIVED:
        // Known commands with nothing to do here. Listing them keeps them out of the log of
        // unhandled commands.
        return true;
    case GUICommand::OPEN_ADDRESS_AND_EXIT:
        // The fail-over page: opened in the browser when it is a web address (WebPageOpener
        // refuses and logs anything else); the exit goes on either way.
        WebPageOpener::Open(sText ? sText : "");
        ExitSequence();
        return true;
    case GUICommand::FORCE_REBOOT:
        // The reboot's own result is not the command's answer.
        ForceReboot(pArgument && *static_cast<const bool*>(pArgument));
        return true;
    case GUICommand::START_GD_SERVICE:
        if (g_bTriggeredService || GUIEnvironment::GetClientValues().m_bRunService)
            return false;
        if (StartRERerodud())
            return true;
        // Reached whenever the client is not in service mode, as StartRERerodud does not succeed
        // here. The command still answers false, since printing is started in place of the service
        // and not as its success.
        Facade().StartRemotePrinting(*this);
        return false;
    case GUICommand::LOCK_WORKSTATION_AND_EXIT:
        LOG_WRITE("VirtualGUI::Execute", 0, "g_bLockWorkStation = true");
        // Set before the exit sequence, which may post the close message at once.
        g_bLockWorkStation = true;
        ExitSequence();
        return true;
    case GUICommand::SELECT_SHARED_MONITOR:
        // A null argument selects monitor 0. The answer comes straight from the sharing services.
        return m_pActiveSharing->SelectMonitor(*this, pArgument ? *static_cast<const int*>(pArgument) : 0);
    default:
        return std::nullopt;
    }
}

// The viewer window and the camera pictures in it.
std::optional<bool> VirtualGUI::ExecuteViewerCommand(int iCommand, void* pArgument) {
    VGUIInterface* pFrontEnd = m_oFrontEnd.load();
    const char* sText = static_cast<const char*>(pArgument);
    switch (iCommand) {
    case GUICommand::SET_VIEWER_SIZES:
        if (m_oGUIViewer)
            m_oGUIViewer->SetViewerSizes(static_cast<const ViewerSizes*>(pArgument));
        // The viewer takes the new sizes before the streaming format is posted, so the format is
        // sent after the change.
        if (IsStreamingActive())
            Facade().PostStreamingDisplayFormat(*this);
        return true;
    case GUICommand::SET_VIEWER_TEXT:
        if (m_oGUIViewer) {
            // In meeting type 2 with a meeting object present, the viewer shows the computer name
            // and the text passed with the command is ignored.
            if (GUIEnvironment::GetClientValues().m_iMeetingType == 2 && m_oGUIMeeting)
                m_oGUIViewer->PostViewerText(Facade().GetComputerName(*this).c_str());
            else
                m_oGUIViewer->PostViewerText(sText);
        }
        return true;
    case GUICommand::SET_VIEWERWINDOW_VIEW: {
        if (m_oGUIViewer)
            m_oGUIViewer->AttachViewerWindow(AsValue(pArgument));
        // Attaching a window is always followed by one of the two annotation messages, so the
        // annotation state is announced again for each newly attached window.
        bool bAllowed = GUIEnvironment::GetClientValues().m_bAnnotationAllowed;
        ::PostGUIMessage(bAllowed ? ClientController_ALLOW_ANNOTATION_PhysicalGUI
                                  : ClientController_DISABLE_ANNOTATION_PhysicalGUI,
                         0, nullptr);
        return true;
    }
    case GUICommand::DETACH_VIEWER_WINDOW:
        if (m_oGUIViewer)
            m_oGUIViewer->DetachViewerWindow(0);
        return true;
    case GUICommand::CAMERA_DISPLAY_CHANGED:
        if (IsStreamingActive())
            Facade().PostStreamingDisplayFormat(*this);
        if (pFrontEnd)
            pFrontEnd->UpdateDisplayFormat();
        ::PostGUIMessage(VirtualGUI_UPDATE_CAMERA_DISPLAY_PhysicalGUI, 0, nullptr);
        return true;
    case GUICommand::CAMERA_FRAME: {
        auto* pFrame = static_cast<CameraFrame*>(pArgument);
        // An empty frame is accepted as handled; the calls below dereference it or pass it on.
        if (!pFrame)
            return true;
        if (IsStreamingActive())
            Facade().PostStreamingCameraFrame(*this, *pFrame);
        if (pFrontEnd)
            pFrontEnd->DrawCameraFrame(pFrame);
        // This must stay the last use of the frame. The queue takes it over and may free it, while
        // streaming and drawing above only borrow it. Without a queue the frame is deleted here,
        // so it has exactly one owner on each path.
        if (m_oGUIHDVideo)
            m_oGUIHDVideo->QueuePendingCameraFrame(pFrame);
        else
            delete pFrame;
        return true;
    }
    case GUICommand::SELECT_SPOTLIGHT:
        // The spotlight follows the local user's id, so the user state must exist as well as the
        // camera object.
        if (m_oGUIHDVideo && m_oGUIUserState)
            m_oGUIHDVideo->SelectSpotlightCamera(Facade().GetUserId(*this));
        return true;
    case GUICommand::POST_TO_VIEWER_WINDOW:
        // The frame is handed over here too; without a camera object it is deleted, and a null
        // frame does no harm in that branch.
        if (m_oGUIHDVideo)
            m_oGUIHDVideo->PostToViewerWindow(static_cast<CameraFrame*>(pArgument));
        else
            delete static_cast<CameraFrame*>(pArgument);
        return true;
    case GUICommand::FORWARD_COMMAND_68:
        if (pFrontEnd)
            pFrontEnd->ForwardCommand68(pArgument);
        return true;
    case GUICommand::FORWARD_COMMAND_69:
        if (pFrontEnd)
            pFrontEnd->ForwardCommand69(pArgument);
        return true;
    default:
        return std::nullopt;
    }
}

bool VirtualGUI::Execute(int iCommand, void* pArgument) {
    // A linear search is enough for so short a table, and a match ends the command before any
    // group sees it.
    for (const SimplePost& uPost : SIMPLE_POSTS) {
        if (uPost.iCommand == iCommand) {
            ::PostGUIMessage(uPost.iMessageId, uPost.bArgumentAsValue ? AsValue(pArgument) : 0, nullptr);
            return true;
        }
    }
    for (auto fExecute : {&VirtualGUI::ExecuteMeetingCommand, &VirtualGUI::ExecuteUserNotice,
                          &VirtualGUI::ExecuteSystemCommand, &VirtualGUI::ExecuteViewerCommand}) {
        // The condition tests whether the group gave an answer, not whether that answer is true. A
        // group returning false therefore ends the loop and false reaches the caller; only an
        // empty result moves on.
        if (const std::optional<bool> oDone = (this->*fExecute)(iCommand, pArgument))
            return *oDone;
    }
    // 24 and everything above 73. The argument's type is unknown here: only whether one
    // was given is logged, never its bytes.
    if (pArgument)
        LOG_WRITE("VirtualGUI::Execute", 2, "Unhandled command = %d with parameter %p", iCommand,
                  pArgument);
    else
        LOG_WRITE("VirtualGUI::Execute", 2, "Unhandled command = %d with NULL parameter", iCommand);
    // An unknown command is logged but answered with true, so the caller does not take it for a
    // refusal.
    return true;
}

bool VirtualGUI::ReceiveFileMessage(int iFromUserId, int iFileId, int64_t iOriginalSize,
                                    int64_t iZipFileSize, const char* sFileName,
                                    const char* sSaveDirectory, void*) {
    // The facade gives no result for this call, so the answer is always true. The other receive
    // methods below return the facade's own answer. The unnamed last parameter is not used in any
    // of them.
    Facade().ReceiveFileMessage(*this, iFromUserId, iFileId, iOriginalSize, iZipFileSize, sFileName,
                                sSaveDirectory);
    return true;
}

bool VirtualGUI::ReceiveRespondSendFile(int iToUserId, int iFileId, void*) {
    return Facade().ReceiveRespondSendFile(*this, iToUserId, iFileId);
}

bool VirtualGUI::ReceiveFileHeader(int iFromUserId, int iFileId, const char* sFileName,
                                   int64_t iFileLength, int iNumberOfBlock, void*) {
    return Facade().ReceiveFileHeader(*this, iFromUserId, iFileId, sFileName, iFileLength,
                                      iNumberOfBlock);
}

bool VirtualGUI::ReceiveFileBlockRequest(int iToUserId, int iFileId, const char* sFileName,
                                         int iBlockId, void*) {
    return Facade().ReceiveFileBlockRequest(*this, iToUserId, iFileId, sFileName, iBlockId);
}

bool VirtualGUI::ReceiveFileBlock(int iFromUserId, int iFileId, const char* sFileName, int iBlockId,
                                  int iBlockLength, const uint8_t* pBlock, void*) {
    return Facade().ReceiveFileBlock(*this, iFromUserId, iFileId, sFileName, iBlockId, iBlockLength,
                                     pBlock);
}

void VirtualGUI::ReturnDirectoryContent(const char* sPath, const DirectoryEntryList& vEntries) {
    Facade().ReturnDirectoryContent(*this, sPath, vEntries);
}

void VirtualGUI::RequestSendFile(const char* sDirectory, const DirectoryEntryList& vEntries,
                                 int iFromUserId) {
    Facade().RequestSendFile(*this, sDirectory, vEntries, iFromUserId);
}

void VirtualGUI::RespondSendFile(const char* sSaveDirectory, int iFromUserId, bool bAccept) {
    Facade().RespondSendFile(*this, sSaveDirectory, iFromUserId, bAccept);
}

void VirtualGUI::AttendeeRejected(bool bRejected) {
    // The same flag that Exit sets when it has a message. Passing false clears it.
    m_bExitRequested = bRejected;
}

void VirtualGUI::RespondPolling(int iUserId, const char* sText) {
    // As in the other polling methods below, the pointer is loaded once for both test and call,
    // and the request is dropped when no front end is registered. Nothing is kept for a front end
    // that registers later.
    if (VGUIInterface* p = m_oFrontEnd.load())
        p->RespondPolling(iUserId, sText);
}

void VirtualGUI::RequestPolling(int iUserId, const char* sText) {
    if (VGUIInterface* p = m_oFrontEnd.load())
        p->RequestPolling(iUserId, sText);
}

void VirtualGUI::PublishPolling(int iUserId, const char* sText) {
    if (VGUIInterface* p = m_oFrontEnd.load())
        p->PublishPolling(iUserId, sText);
}

void VirtualGUI::StopPublishingPolling(int iUserId) {
    if (VGUIInterface* p = m_oFrontEnd.load())
        p->StopPublishingPolling(iUserId);
}

void VirtualGUI::ClosePolling(int iUserId) {
    if (VGUIInterface* p = m_oFrontEnd.load())
        p->ClosePolling(iUserId);
}

void VirtualGUI::ExitPolling(int iUserId) {
    if (VGUIInterface* p = m_oFrontEnd.load())
        p->ExitPolling(iUserId);
}

// The level travels in the data pointer while the value stays 0, and ParticipantVolumeMeasurement
// does the same. It is widened to pointer size first. A level of 0 arrives as a null pointer, so
// null means silence here and not missing data.
void VirtualGUI::AudioDeviceVolumeMeasurement(int iLevel) {
    ::PostGUIMessage(VirtualGUI_AUDIO_DEVICE_VOLUME_PhysicalGUI, 0, reinterpret_cast<char*>(static_cast<intptr_t>(iLevel)));
}

void VirtualGUI::ParticipantVolumeMeasurement(int iLevel) {
    ::PostGUIMessage(VirtualGUI_PARTICIPANT_VOLUME_PhysicalGUI, 0, reinterpret_cast<char*>(static_cast<intptr_t>(iLevel)));
}

void VirtualGUI::UpdateSpeakerList(std::string sSpeakers) {
    // Stored before posting because the message itself carries no text.
    Facade().SetStatusText(*this, sSpeakers);
    ::PostGUIMessage(VirtualGUI_UPDATE_SPEAKER_LIST_PhysicalGUI, 0, nullptr);
}

void VirtualGUI::AudioDeviceVolumeControlValue(const AudioDeviceControl& uControl, bool bFlag,
                                               char* pData) {
    // The caller's object is only borrowed by reference and may be gone when the message is
    // handled, so a heap copy travels as the value and belongs to the message. pData is passed on
    // as it is, and the flag only selects which of the two messages is sent.
    auto* pCopy = new AudioDeviceControl(uControl);
    ::PostGUIMessage(bFlag ? VirtualGUI_AUDIO_DEVICE_CONTROL_ON_PhysicalGUI : VirtualGUI_AUDIO_DEVICE_CONTROL_OFF_PhysicalGUI, reinterpret_cast<intptr_t>(pCopy), pData);
}
