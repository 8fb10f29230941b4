#pragma once

#include <cstdint>
#include <string>

#include "gui/GUI.h"
#include "gui/VirtualGUIServices.h"

struct CameraFrame;
struct Participant;
struct ServiceCacheInfo;

// What the GUI layer asks of the facade's objects that it holds (ClientInterface, the GUI-side
// services and the virtual dialogs). The facade implements it and installs it as
// VirtualGUI::m_pFacadeServices; every operation works on the members of the given layer and
// does nothing harmful when the member is missing. The defaults are what a layer without a
// facade does.
class VirtualGUIFacade : public VirtualGUIServices {
public:
    // Creates ClientInterface into m_oClientInterface, publishes it and sets its m_oGUI.
    // Runs first, before the layer becomes GUI::m_oGUI; throws when the facade refuses to
    // start (the GUI layer then undoes its own start and passes the exception on).
    virtual void CreateClientInterface(VirtualGUI& oGUI) {}
    // Deletes ClientInterface and clears its process-wide pointer; the last step of shutdown.
    virtual void DeleteClientInterface(VirtualGUI& oGUI) {}
    // Hands unsaved recordings of an earlier run to the recording player; the last step of
    // construction.
    virtual void RecoverUnsavedRecord(VirtualGUI& oGUI) {}

    // GUIMeeting.
    virtual bool GetMyParticipant(VirtualGUI& oGUI, Participant& uMe) { return false; }
    virtual bool IsShortListRefreshNeeded(VirtualGUI& oGUI, int iUserId) { return false; }
    virtual void GetServiceCacheInfo(VirtualGUI& oGUI, ServiceCacheInfo& uInfo) {}
    virtual void SetFrontEndChoice(VirtualGUI& oGUI, int iChoice) {}
    virtual void SetScheduleEditFlag(VirtualGUI& oGUI, bool bFlag) {}
    // Saves the current meeting as a scheduled meeting on the account server (its own record
    // when the list has one, else one built from the meeting). True when the server took it.
    virtual bool SaveCurrentMeetingAsScheduled(VirtualGUI& oGUI) { return false; }
    virtual std::string GetComputerName(VirtualGUI& oGUI) { return std::string(); }
    virtual void SetMeetingChangedFlag(VirtualGUI& oGUI) {}
    // Takes the new[] text.
    virtual void ParseRemoteSystemInformation(VirtualGUI& oGUI, char* sText) { delete[] sText; }
    virtual void SetStatusText(VirtualGUI& oGUI, const std::string& sText) {}

    // GUIAnnotation.
    virtual bool IsAnnotationActive(VirtualGUI& oGUI) { return false; }
    virtual void StopAnnotation(VirtualGUI& oGUI) {}

    // GUIRecorder.
    virtual void SetNotifyWhenSaved(VirtualGUI& oGUI, bool bNotify) {}
    virtual bool IsRecording(VirtualGUI& oGUI) { return false; }
    virtual void StartRecordSaving(VirtualGUI& oGUI) {}

    // GUIClientState (the user-state and client-state readers).
    virtual bool IsAudioControlDisabled(VirtualGUI& oGUI) { return false; }
    virtual int GetUserId(VirtualGUI& oGUI) { return 0; }
    virtual std::string GetUserName(VirtualGUI& oGUI) { return std::string(); }
    virtual int GetAudioMode(VirtualGUI& oGUI) { return 0; }
    virtual int GetAudioStatus(VirtualGUI& oGUI) { return 0; }
    virtual int GetSpeakerStatus(VirtualGUI& oGUI) { return 0; }

    // The presenter control dialog, GUIUserPreference, GUIVideo and VRemotePrinting.
    virtual void SetPresenterPaused(VirtualGUI& oGUI, bool bPaused) {}
    virtual void SetDisplayMeetingPanel(VirtualGUI& oGUI) {}
    virtual void WebCamStatusCallback(VirtualGUI& oGUI, int iStatus) {}
    virtual void StartRemotePrinting(VirtualGUI& oGUI) {}

    // The file-transfer dialog, behind the GUI's file-transfer slots.
    virtual bool ReceiveFileMessage(VirtualGUI& oGUI, int iFromUserId, int iFileId,
                                    int64_t iOriginalSize, int64_t iZipFileSize,
                                    const char* sFileName, const char* sSaveDirectory) {
        return true;
    }
    virtual bool ReceiveRespondSendFile(VirtualGUI& oGUI, int iToUserId, int iFileId) {
        return true;
    }
    virtual bool ReceiveFileHeader(VirtualGUI& oGUI, int iFromUserId, int iFileId,
                                   const char* sFileName, int64_t iFileLength,
                                   int iNumberOfBlock) {
        return true;
    }
    virtual bool ReceiveFileBlockRequest(VirtualGUI& oGUI, int iToUserId, int iFileId,
                                         const char* sFileName, int iBlockId) {
        return true;
    }
    virtual bool ReceiveFileBlock(VirtualGUI& oGUI, int iFromUserId, int iFileId,
                                  const char* sFileName, int iBlockId, int iBlockLength,
                                  const uint8_t* pBlock) {
        return true;
    }
    virtual void ReturnDirectoryContent(VirtualGUI& oGUI, const char* sPath,
                                        const DirectoryEntryList& vEntries) {}
    virtual void RequestSendFile(VirtualGUI& oGUI, const char* sDirectory,
                                 const DirectoryEntryList& vEntries, int iFromUserId) {}
    virtual void RespondSendFile(VirtualGUI& oGUI, const char* sSaveDirectory, int iFromUserId,
                                 bool bAccept) {}

    // GUIPresence: fetches the contact list into the shared state (command 70).
    virtual void FetchContactList(VirtualGUI& oGUI) {}
    // ClientInterface's remote-access answer and push to talk.
    virtual void AllowChangeToRemoteAccess(VirtualGUI& oGUI, bool bAllow, const char* sComputerName,
                                           const char* sMeetingPassword, const char* sSupporterUid) {}
    virtual void PushToTalk(VirtualGUI& oGUI, bool bTalk) {}
    // The streaming client: its thread runs (the running flag); a display-format change and a
    // camera frame handed over (a copy is queued); the exit while streaming (the client posts
    // the closing message itself when its thread ends).
    virtual bool IsStreaming(VirtualGUI& oGUI) { return false; }
    virtual void PostStreamingDisplayFormat(VirtualGUI& oGUI) {}
    virtual void PostStreamingCameraFrame(VirtualGUI& oGUI, const CameraFrame& uFrame) {}
    virtual void StopStreamingForExit(VirtualGUI& oGUI) {}
};
