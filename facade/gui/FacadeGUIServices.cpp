/*
 * Gives the GUI layer its working objects and forwards the layer's requests to them. Install puts
 * one service object into VirtualGUI; the layer then passes itself to each call, because the
 * objects live in its members and a few are published in globals too. Build creates the objects
 * and starts their threads, Stop ends the threads, and Release deletes the objects and resets the
 * stop flags so that Build can run again. Forwarding methods that need a member test it first, so
 * before Build or after Release they do nothing or return a default.
 */
#include "facade/gui/FacadeGUIServices.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>

#include "client/handlers/FileTransferHandlers.h"
#include "facade/interface/ClientInterface.h"
#include "facade/invitation/EmailInvitation.h"
#include "facade/gui/GUIAnnotation.h"
#include "facade/GUIClientState.h"
#include "facade/GUIMeeting.h"
#include "facade/gui/GUIPresence.h"
#include "facade/presence/PresenceClient.h"
#include "facade/gui/GUIRecorder.h"
#include "facade/gui/GUITimer.h"
#include "facade/GUIUserPreference.h"
#include "facade/gui/GUIVideo.h"
#include "facade/MediaClientServices.h"
#include "facade/streaming/StreamingClient.h"
#include "facade/streaming/StreamingFrameSink.h"
#include "facade/dialogs/VAttendeeControlDialog.h"
#include "facade/dialogs/VFileTransferDialog.h"
#include "facade/dialogs/VJoinMeetingDialog.h"
#include "facade/dialogs/VLoginDialog.h"
#include "facade/dialogs/VMeetingTypeSelection.h"
#include "facade/dialogs/VMessageHandler.h"
#include "facade/dialogs/VPresenterControlDialog.h"
#include "facade/dialogs/VPrintJobHandler.h"
#include "facade/dialogs/VRemotePrinting.h"
#include "facade/dialogs/VScheduledDialog.h"
#include "facade/dialogs/VTextBuffer.h"
#include "gui/GUIConnectionInfo.h"
#include "gui/GUIMessage.h"
#include "gui/VirtualGUI.h"
#include "support/FixedText.h"
#include "support/Participant.h"
#include "support/ServiceCacheInfo.h"

namespace {
// Takes the pointer by reference so that the member itself becomes null. Deleting null is
// harmless, which lets Release run on a layer that was only partly built, or run twice.
template <class T>
void Destroy(T*& pObject) {
    delete pObject;
    pObject = nullptr;
}
}  // namespace

void FacadeGUIServices::Install() {
    // Never destroyed: a GUI layer still standing at exit is shut down after static
    // destruction may have begun, and calls it then.
    static FacadeGUIServices* pServices = new FacadeGUIServices;
    // Repeated calls set the same object again, since the static above is initialised only once.
    VirtualGUI::m_pFacadeServices = pServices;
    StreamingClient::InstallHooks();
    StreamingFrameSink::Install();
    VFileTransferDialog::RegisterPayloadReleases();
}

// The global and the member name the same object, and the member is the owner. The back pointer is
// set last, so the ClientInterface constructor cannot use m_oGUI.
void FacadeGUIServices::CreateClientInterface(VirtualGUI& oGUI) {
    oGUI.m_oClientInterface = new ClientInterface();
    g_oClientInterface = oGUI.m_oClientInterface;
    oGUI.m_oClientInterface->m_oGUI = &oGUI;
}

void FacadeGUIServices::DeleteClientInterface(VirtualGUI& oGUI) {
    if (!oGUI.m_oClientInterface)
        return;
    // The global is cleared only if it still names this layer's object; one published by another
    // layer stays. It is cleared before the delete, so it does not point to freed memory.
    if (g_oClientInterface == oGUI.m_oClientInterface)
        g_oClientInterface = nullptr;
    Destroy(oGUI.m_oClientInterface);
}

// Expects an empty layer: the members are overwritten without deleting what they held. Threads
// start along the way, so an object that a thread uses has to be created before that thread
// starts.
void FacadeGUIServices::Build(VirtualGUI& oGUI) {
    // Each object is made before the next, its pointer published first, as the GUI layer's
    // construction always did.
    g_oGUIUserState = new GUIClientState;
    g_oGUIMeeting = new GUIMeeting;
    g_oGUIClientState = new GUIClientState;
    g_oGUIVideo = new GUIVideo;
    oGUI.m_oGUIPresence = new GUIPresence;
    g_oGUIUserPreference = new GUIUserPreference;
    // The members share the objects with the globals. Release deletes through the members, so
    // nothing else may delete through the globals.
    oGUI.m_oGUIUserState = g_oGUIUserState;
    oGUI.m_oGUIMeeting = g_oGUIMeeting;
    oGUI.m_oGUIClientState = g_oGUIClientState;
    oGUI.m_oGUIVideo = g_oGUIVideo;
    oGUI.m_oGUIUserPreference = g_oGUIUserPreference;

    oGUI.m_oLoginDialog = new VLoginDialog;
    oGUI.m_oScheduledDialog = new VScheduledDialog;
    oGUI.m_oMeetingTypeSelection = new VMeetingTypeSelection;
    oGUI.m_oJoinMeetingDialog = new VJoinMeetingDialog;
    // Looks the layer up on each call instead of capturing oGUI, so it answers false once the
    // layer or its log-in dialog is gone.
    VJoinMeetingDialog::m_pSignedIn = [] {
        VirtualGUI* pGUI = VirtualGUI::m_oVirtualGUISingleton;
        return pGUI && pGUI->m_oLoginDialog && pGUI->m_oLoginDialog->m_bLoggedIn;
    };
    oGUI.m_oPresenterControlDialog = new VPresenterControlDialog;
    oGUI.m_oAttendeeControlDialog = new VAttendeeControlDialog;

    oGUI.m_oFileTransferDialog = new VFileTransferDialog;
    // Transfers with a participant that leaves end with its departure.
    FileTransferHandlers::SetDepartureHook([](int iUserId) {
        if (VirtualGUI* pGUI = VirtualGUI::m_oVirtualGUISingleton)
            if (pGUI->m_oFileTransferDialog)
                pGUI->m_oFileTransferDialog->ParticipantGone(iUserId);
    });
    // Cleared before StartThread, as with the handlers below, so that a stop flag left over from
    // an earlier layer does not reach the new thread.
    g_bStopFileTransfer = false;
    oGUI.m_oFileTransferDialog->m_bTimeCritical = false;
    oGUI.m_oFileTransferDialog->StartThread();

    oGUI.m_oTextBuffer = new VTextBuffer;

    oGUI.m_oMessageHandler = new VMessageHandler;
    // With the flag still set, VMessageHandlerMain would skip its loop, put the messages back on
    // the queue and exit at once.
    g_bStopGUIMessageHandler = false;
    oGUI.m_oMessageHandler->m_bTimeCritical = false;
    oGUI.m_oMessageHandler->StartThread();

    oGUI.m_oGUIAnnotation = new GUIAnnotation;
    oGUI.m_oGUIRecorder = new GUIRecorder;

    oGUI.m_oPrintJobHandler = new VPrintJobHandler;
    g_bStopPrintJobHandler = false;
    oGUI.m_oPrintJobHandler->m_bTimeCritical = false;
    oGUI.m_oPrintJobHandler->StartThread();
    // Created but not started; StartRemotePrinting starts it on request.
    oGUI.m_oRemotePrinting = new VRemotePrinting;
    oGUI.m_oEmailInvitation = new EmailInvitation;
    oGUI.m_oEmailInvitation->Start();

    // Comes last because the timer feeds file transfer, whose dialog must exist before the first
    // tick.
    oGUI.m_oGUITimer = new GUITimer;
    oGUI.m_oGUITimer->Start();
}

void FacadeGUIServices::RecoverUnsavedRecord(VirtualGUI& oGUI) {
    if (oGUI.m_oGUIRecorder)
        oGUI.m_oGUIRecorder->RecoverUnsavedRecord();
}

// Ends the threads but keeps the objects, so messages and calls still under way find them until
// Release. The null checks let it run on a layer that was not fully built.
void FacadeGUIServices::Stop(VirtualGUI& oGUI) {
    // Producers first (the timer feeds file transfer), the message relay last so that what
    // the others posted on their way out is still delivered.
    PresenceClient::StopProcessClient();
    if (oGUI.m_oGUITimer)
        oGUI.m_oGUITimer->Stop();
    if (oGUI.m_oEmailInvitation)
        oGUI.m_oEmailInvitation->Stop();
    if (oGUI.m_oPrintJobHandler)
        oGUI.m_oPrintJobHandler->Stop();
    if (oGUI.m_oRemotePrinting)
        oGUI.m_oRemotePrinting->Stop();
    if (oGUI.m_oFileTransferDialog)
        oGUI.m_oFileTransferDialog->Stop();
    if (oGUI.m_oGUIRecorder)
        oGUI.m_oGUIRecorder->Stop();
    // The log-in and join dialogs are only joined, with no stop request made here, so an attempt
    // still running is waited for until it ends.
    if (oGUI.m_oLoginDialog)
        oGUI.m_oLoginDialog->Join();
    if (oGUI.m_oJoinMeetingDialog)
        oGUI.m_oJoinMeetingDialog->Join();
    MediaClientServices::Stop();
    // Messages that no front end has taken go back to g_oGUIMessageQueue when the handler ends, so
    // they outlast it and a later layer can deliver them.
    if (oGUI.m_oMessageHandler)
        oGUI.m_oMessageHandler->Stop();
}

// Deletes roughly in the reverse order of Build, starting with the timer that feeds the others.
// Call Stop first: the destructors of the message, print job and remote printing handlers do stop
// their own threads, but by then objects those threads might use could already be gone.
void FacadeGUIServices::Release(VirtualGUI& oGUI) {
    Destroy(oGUI.m_oGUITimer);
    Destroy(oGUI.m_oEmailInvitation);
    Destroy(oGUI.m_oRemotePrinting);
    Destroy(oGUI.m_oPrintJobHandler);
    Destroy(oGUI.m_oGUIRecorder);
    Destroy(oGUI.m_oGUIAnnotation);
    Destroy(oGUI.m_oMessageHandler);
    Destroy(oGUI.m_oTextBuffer);
    // Removed before the dialog is deleted: Destroy sets the member to null only after the delete,
    // so a departure reported in between would pass the hook's null check and reach a dying
    // object.
    FileTransferHandlers::SetDepartureHook(nullptr);
    Destroy(oGUI.m_oFileTransferDialog);
    Destroy(oGUI.m_oAttendeeControlDialog);
    Destroy(oGUI.m_oPresenterControlDialog);
    Destroy(oGUI.m_oJoinMeetingDialog);
    Destroy(oGUI.m_oMeetingTypeSelection);
    Destroy(oGUI.m_oScheduledDialog);
    Destroy(oGUI.m_oLoginDialog);
    Destroy(oGUI.m_oGUIPresence);
    // The published ones: the global goes with the member.
    Destroy(oGUI.m_oGUIUserPreference);
    // Destroy resets only the member it is given, so each global has to be cleared separately or
    // it would keep the address of a deleted object.
    g_oGUIUserPreference = nullptr;
    Destroy(oGUI.m_oGUIVideo);
    g_oGUIVideo = nullptr;
    Destroy(oGUI.m_oGUIClientState);
    g_oGUIClientState = nullptr;
    Destroy(oGUI.m_oGUIMeeting);
    g_oGUIMeeting = nullptr;
    Destroy(oGUI.m_oGUIUserState);
    g_oGUIUserState = nullptr;

    // A later GUI layer starts these threads again.
    g_bStopGUIMessageHandler = false;
    g_bStopFileTransfer = false;
    g_bStopPrintJobHandler = false;
    g_bStopEmailInvitation = false;
    g_bStopRemotePrinting = false;
}

bool FacadeGUIServices::GetMyParticipant(VirtualGUI& oGUI, Participant& uMe) {
    return oGUI.m_oGUIMeeting && oGUI.m_oGUIMeeting->GetMyParticipant(uMe);
}

bool FacadeGUIServices::IsShortListRefreshNeeded(VirtualGUI& oGUI, int iUserId) {
    return oGUI.m_oGUIMeeting && oGUI.m_oGUIMeeting->IsShortListRefreshNeeded(iUserId);
}

// Without a meeting object uInfo is left as the caller passed it, so the caller should initialise
// it.
void FacadeGUIServices::GetServiceCacheInfo(VirtualGUI& oGUI, ServiceCacheInfo& uInfo) {
    if (oGUI.m_oGUIMeeting)
        oGUI.m_oGUIMeeting->GetServiceCacheInfo(false, uInfo);
}

void FacadeGUIServices::SetFrontEndChoice(VirtualGUI& oGUI, int iChoice) {
    if (oGUI.m_oGUIMeeting)
        oGUI.m_oGUIMeeting->SetFrontEndChoice(iChoice);
}

void FacadeGUIServices::SetScheduleEditFlag(VirtualGUI& oGUI, bool bFlag) {
    if (oGUI.m_oGUIMeeting)
        oGUI.m_oGUIMeeting->SetScheduleEditFlag(bFlag);
}

// Saves the running meeting through the scheduled dialog. A stored record with the same meeting id
// is used as the base and keeps its other fields; without one, the record is filled from the live
// meeting. The result is that of EditMeeting, which may also show the user a message box on
// failure.
bool FacadeGUIServices::SaveCurrentMeetingAsScheduled(VirtualGUI& oGUI) {
    if (!oGUI.m_oScheduledDialog || !oGUI.m_oGUIMeeting)
        return false;
    const GUIMeeting& oMeeting = *oGUI.m_oGUIMeeting;
    auto pRecord = std::make_unique<ScheduledMeeting>();
    ScheduledMeeting& u = *pRecord;
    // The block fills a record that was not found. Conference data is added only if a client state
    // exists; otherwise those fields stay as the record was constructed.
    if (!oGUI.m_oScheduledDialog->GetScheduledMeeting(oMeeting.GetMeetingId(), u)) {
        u.m_bSSLOnly = oGUI.m_oGUIConnectionInfo && oGUI.m_oGUIConnectionInfo->IsSSLOnly();
        u.m_iMeetingType = oMeeting.GetMeetingType();
        CopyFixedText(u.m_sJoinMeetingURL, oMeeting.GetJoinMeetingURL());
        CopyFixedText(u.m_sJoinMeetingURLForEmail, oMeeting.GetJoinMeetingURLForEmail());
        CopyFixedText(u.m_sJoinViewOnlyURL, oMeeting.GetJoinViewOnlyURL());
        CopyFixedText(u.m_sMeetingId, std::to_string(oMeeting.GetMeetingId()));
        if (const GUIClientState* pState = oGUI.m_oGUIClientState) {
            CopyFixedText(u.m_sConferenceNumber, pState->GetConferenceNumber());
            CopyFixedText(u.m_sAccessCode, pState->GetAccessCode());
            CopyFixedText(u.m_sAttendeeAccessCode, pState->GetAttendeeAccessCode());
        }
    }
    // Saved as a scheduled meeting (type 2) whatever it was held as.
    u.m_iMeetingType = 2;
    // Clears bit 0 and sets bit 1, leaving the other bits alone: 5 (binary 101) becomes 6 (110),
    // and 1 becomes 2.
    u.m_iMeetingPrivilege = (u.m_iMeetingPrivilege & ~1) | 2;
    // Topic and password are taken from the live meeting in both cases, so changes made during the
    // meeting replace the stored values.
    CopyFixedText(u.m_sMeetingTopic, oMeeting.GetMeetingTopic());
    CopyFixedText(u.m_sMeetingPassword, oMeeting.GetMeetingPassword());
    const bool bSaved = oGUI.m_oScheduledDialog->EditMeeting(u);
    // Overwrites the password before the record's memory is released. It has to follow
    // EditMeeting, which still needs the value, and it runs whether or not the edit succeeded.
    std::fill(std::begin(u.m_sMeetingPassword), std::end(u.m_sMeetingPassword), '\0');
    return bSaved;
}

std::string FacadeGUIServices::GetComputerName(VirtualGUI& oGUI) {
    return oGUI.m_oGUIMeeting ? oGUI.m_oGUIMeeting->GetComputerName() : std::string();
}

void FacadeGUIServices::SetMeetingChangedFlag(VirtualGUI& oGUI) {
    if (oGUI.m_oGUIMeeting)
        oGUI.m_oGUIMeeting->SetChangedFlag();
}

// sText is an array from new[] whose ownership comes with the call: the meeting object takes it
// over, or it is freed here when there is none. The caller must not use or free it afterwards.
void FacadeGUIServices::ParseRemoteSystemInformation(VirtualGUI& oGUI, char* sText) {
    if (oGUI.m_oGUIMeeting)
        oGUI.m_oGUIMeeting->ParseRemoteSystemInformation(sText);
    else
        delete[] sText;
}

void FacadeGUIServices::SetStatusText(VirtualGUI& oGUI, const std::string& sText) {
    if (oGUI.m_oGUIMeeting)
        oGUI.m_oGUIMeeting->SetStatusText(sText);
}

bool FacadeGUIServices::IsAnnotationActive(VirtualGUI& oGUI) {
    return oGUI.m_oGUIAnnotation && oGUI.m_oGUIAnnotation->IsActive();
}

// Goes through the same DoCommand as the other annotation commands, with 0 as the one that stops.
void FacadeGUIServices::StopAnnotation(VirtualGUI& oGUI) {
    if (oGUI.m_oGUIAnnotation)
        oGUI.m_oGUIAnnotation->DoCommand(0);
}

void FacadeGUIServices::SetNotifyWhenSaved(VirtualGUI& oGUI, bool bNotify) {
    if (oGUI.m_oGUIRecorder)
        oGUI.m_oGUIRecorder->SetNotifyWhenSaved(bNotify);
}

bool FacadeGUIServices::IsRecording(VirtualGUI& oGUI) {
    return oGUI.m_oGUIRecorder && oGUI.m_oGUIRecorder->IsRecording();
}

void FacadeGUIServices::StartRecordSaving(VirtualGUI& oGUI) {
    if (oGUI.m_oGUIRecorder)
        oGUI.m_oGUIRecorder->StartSaving();
}

bool FacadeGUIServices::IsAudioControlDisabled(VirtualGUI& oGUI) {
    return oGUI.m_oGUIClientState && oGUI.m_oGUIClientState->IsAudioControlDisabled();
}

// The user-state and client-state readers are stateless: a reader of its own answers the
// same as the layer's.
int FacadeGUIServices::GetUserId(VirtualGUI&) {
    // Touches no member of the layer, so this and the four readers below also answer before Build
    // and after Release.
    return GUIClientState().GetUserId();
}

std::string FacadeGUIServices::GetUserName(VirtualGUI&) {
    return GUIClientState().GetUserName();
}

int FacadeGUIServices::GetAudioMode(VirtualGUI&) {
    return GUIClientState().GetAudioMode();
}

int FacadeGUIServices::GetAudioStatus(VirtualGUI&) {
    return GUIClientState().GetAudioStatus();
}

int FacadeGUIServices::GetSpeakerStatus(VirtualGUI&) {
    return GUIClientState().GetSpeakerStatus();
}

void FacadeGUIServices::SetPresenterPaused(VirtualGUI& oGUI, bool bPaused) {
    if (oGUI.m_oPresenterControlDialog)
        oGUI.m_oPresenterControlDialog->SetPaused(bPaused);
}

// Sets the preference held by the layer and the one behind ClientInterface. The second is set even
// when the layer has no preference object.
void FacadeGUIServices::SetDisplayMeetingPanel(VirtualGUI& oGUI) {
    if (oGUI.m_oGUIUserPreference)
        oGUI.m_oGUIUserPreference->m_bDisplayMeetingPanel = true;
    ClientInterface::SetDisplayMeetingPanel(true);
}

void FacadeGUIServices::WebCamStatusCallback(VirtualGUI& oGUI, int iStatus) {
    if (oGUI.m_oGUIVideo)
        oGUI.m_oGUIVideo->WebCamStatusCallback(iStatus);
}

// Repeated requests are harmless, because VRemotePrinting::Start leaves a thread that is already
// started alone.
void FacadeGUIServices::StartRemotePrinting(VirtualGUI& oGUI) {
    if (oGUI.m_oRemotePrinting)
        oGUI.m_oRemotePrinting->Start();
}

// Returns true whether or not a dialog took the message; the dialog's own outcome is not passed
// back.
bool FacadeGUIServices::ReceiveFileMessage(VirtualGUI& oGUI, int iFromUserId, int iFileId,
                                           int64_t iOriginalSize, int64_t iZipFileSize,
                                           const char* sFileName, const char* sSaveDirectory) {
    if (oGUI.m_oFileTransferDialog)
        oGUI.m_oFileTransferDialog->ReceiveFileMessage(iFromUserId, iFileId, iOriginalSize,
                                                       iZipFileSize, sFileName, sSaveDirectory);
    return true;
}

// Passes on the dialog's answer, and true when there is no dialog, so a missing dialog is not
// reported as a failure. The file header, block request and block methods below follow the same
// rule.
bool FacadeGUIServices::ReceiveRespondSendFile(VirtualGUI& oGUI, int iToUserId, int iFileId) {
    return oGUI.m_oFileTransferDialog
               ? oGUI.m_oFileTransferDialog->ReceiveRespondSendFile(iToUserId, iFileId)
               : true;
}

bool FacadeGUIServices::ReceiveFileHeader(VirtualGUI& oGUI, int iFromUserId, int iFileId,
                                          const char* sFileName, int64_t iFileLength,
                                          int iNumberOfBlock) {
    return oGUI.m_oFileTransferDialog
               ? oGUI.m_oFileTransferDialog->ReceiveFileHeader(iFromUserId, iFileId, sFileName,
                                                               iFileLength, iNumberOfBlock)
               : true;
}

bool FacadeGUIServices::ReceiveFileBlockRequest(VirtualGUI& oGUI, int iToUserId, int iFileId,
                                                const char* sFileName, int iBlockId) {
    return oGUI.m_oFileTransferDialog
               ? oGUI.m_oFileTransferDialog->ReceiveFileBlockRequest(iToUserId, iFileId,
                                                                     sFileName, iBlockId)
               : true;
}

// pBlock is handed straight through without a copy, so the caller's buffer has to stay valid for
// the length of the call.
bool FacadeGUIServices::ReceiveFileBlock(VirtualGUI& oGUI, int iFromUserId, int iFileId,
                                         const char* sFileName, int iBlockId, int iBlockLength,
                                         const uint8_t* pBlock) {
    return oGUI.m_oFileTransferDialog
               ? oGUI.m_oFileTransferDialog->ReceiveFileBlock(iFromUserId, iFileId, sFileName,
                                                              iBlockId, iBlockLength, pBlock)
               : true;
}

// Like the two requests after it, this is silently dropped when no file transfer dialog exists,
// and the caller is not told.
void FacadeGUIServices::ReturnDirectoryContent(VirtualGUI& oGUI, const char* sPath,
                                               const DirectoryEntryList& vEntries) {
    if (oGUI.m_oFileTransferDialog)
        oGUI.m_oFileTransferDialog->ReturnDirectoryContent(sPath, vEntries);
}

void FacadeGUIServices::RequestSendFile(VirtualGUI& oGUI, const char* sDirectory,
                                        const DirectoryEntryList& vEntries, int iFromUserId) {
    if (oGUI.m_oFileTransferDialog)
        oGUI.m_oFileTransferDialog->RequestSendFile(sDirectory, vEntries, iFromUserId);
}

void FacadeGUIServices::RespondSendFile(VirtualGUI& oGUI, const char* sSaveDirectory,
                                        int iFromUserId, bool bAccept) {
    if (oGUI.m_oFileTransferDialog)
        oGUI.m_oFileTransferDialog->RespondSendFile(sSaveDirectory, iFromUserId, bAccept);
}

void FacadeGUIServices::FetchContactList(VirtualGUI& oGUI) {
    if (!oGUI.m_oGUIPresence)
        return;
    // The contacts are received into a local list that is dropped on return; the caller gets
    // nothing back from the fetch.
    std::vector<Contact> vContacts;
    oGUI.m_oGUIPresence->GetContactList(vContacts);
}

void FacadeGUIServices::AllowChangeToRemoteAccess(VirtualGUI&, bool bAllow, const char* sComputerName,
                                                  const char* sMeetingPassword, const char* sSupporterUid) {
    // Handled by the process-wide ClientInterface functions, so the layer argument plays no part
    // and has no name.
    ClientInterface::AllowChangeToRemoteAccess(bAllow, sComputerName, sMeetingPassword, sSupporterUid);
}

void FacadeGUIServices::PushToTalk(VirtualGUI&, bool bTalk) {
    ClientInterface::PushToTalk(bTalk);
}

bool FacadeGUIServices::IsStreaming(VirtualGUI&) { return StreamingClient::m_bRunning.load(); }

void FacadeGUIServices::PostStreamingDisplayFormat(VirtualGUI&) { StreamingClient::PostUpdateDisplayFormat(); }

void FacadeGUIServices::PostStreamingCameraFrame(VirtualGUI&, const CameraFrame& uFrame) {
    StreamingClient::PostCameraFrame(uFrame);
}

void FacadeGUIServices::StopStreamingForExit(VirtualGUI&) {
    // Set before the stop is requested, so that whatever runs when streaming stops already finds
    // the flag.
    StreamingClient::m_bExitAfterStop = true;
    ClientInterface::StopStreaming();
}
