/*
 * Declares the overrides through which the GUI layer reaches objects it cannot name itself. Every
 * override takes the VirtualGUI it acts on as its first argument, and the class adds no data
 * members, so the one installed instance holds no per-GUI state here. Calls arrive through the
 * VirtualGUIFacade base, so a signature changed here has to change there as well, or the override
 * keyword stops the compile.
 */
#pragma once

#include "gui/VirtualGUIFacade.h"

// The facade's side of the GUI layer: builds ClientInterface, the GUI-side services and the
// virtual dialogs into a VirtualGUI, runs their threads, and answers the GUI layer's calls on
// them. The GUI layer sits below the facade and cannot build these itself.
class FacadeGUIServices : public VirtualGUIFacade {
public:
    // Installs the one instance as VirtualGUI::m_pFacadeServices. Whoever builds the GUI layer
    // calls this first; calling it again changes nothing.
    static void Install();

    void CreateClientInterface(VirtualGUI& oGUI) override;
    void DeleteClientInterface(VirtualGUI& oGUI) override;
    void RecoverUnsavedRecord(VirtualGUI& oGUI) override;
    void Build(VirtualGUI& oGUI) override;
    void Stop(VirtualGUI& oGUI) override;
    void Release(VirtualGUI& oGUI) override;

    bool GetMyParticipant(VirtualGUI& oGUI, Participant& uMe) override;
    bool IsShortListRefreshNeeded(VirtualGUI& oGUI, int iUserId) override;
    void GetServiceCacheInfo(VirtualGUI& oGUI, ServiceCacheInfo& uInfo) override;
    void SetFrontEndChoice(VirtualGUI& oGUI, int iChoice) override;
    void SetScheduleEditFlag(VirtualGUI& oGUI, bool bFlag) override;
    bool SaveCurrentMeetingAsScheduled(VirtualGUI& oGUI) override;
    std::string GetComputerName(VirtualGUI& oGUI) override;
    void SetMeetingChangedFlag(VirtualGUI& oGUI) override;
    // sText is a non-const char*, so the signature allows the text to be changed in place: pass a
    // writable buffer, not a string literal.
    void ParseRemoteSystemInformation(VirtualGUI& oGUI, char* sText) override;
    void SetStatusText(VirtualGUI& oGUI, const std::string& sText) override;

    bool IsAnnotationActive(VirtualGUI& oGUI) override;
    void StopAnnotation(VirtualGUI& oGUI) override;

    void SetNotifyWhenSaved(VirtualGUI& oGUI, bool bNotify) override;
    bool IsRecording(VirtualGUI& oGUI) override;
    void StartRecordSaving(VirtualGUI& oGUI) override;

    bool IsAudioControlDisabled(VirtualGUI& oGUI) override;
    int GetUserId(VirtualGUI& oGUI) override;
    std::string GetUserName(VirtualGUI& oGUI) override;
    int GetAudioMode(VirtualGUI& oGUI) override;
    int GetAudioStatus(VirtualGUI& oGUI) override;
    int GetSpeakerStatus(VirtualGUI& oGUI) override;

    void SetPresenterPaused(VirtualGUI& oGUI, bool bPaused) override;
    void SetDisplayMeetingPanel(VirtualGUI& oGUI) override;
    void WebCamStatusCallback(VirtualGUI& oGUI, int iStatus) override;
    void StartRemotePrinting(VirtualGUI& oGUI) override;

    // Both sizes are int64_t, so a file above 2147483647 bytes still fits. They sit side by side
    // with the same type, original size first and zipped size second, so swapping them compiles
    // without complaint.
    bool ReceiveFileMessage(VirtualGUI& oGUI, int iFromUserId, int iFileId, int64_t iOriginalSize,
                            int64_t iZipFileSize, const char* sFileName,
                            const char* sSaveDirectory) override;
    bool ReceiveRespondSendFile(VirtualGUI& oGUI, int iToUserId, int iFileId) override;
    bool ReceiveFileHeader(VirtualGUI& oGUI, int iFromUserId, int iFileId, const char* sFileName,
                           int64_t iFileLength, int iNumberOfBlock) override;
    bool ReceiveFileBlockRequest(VirtualGUI& oGUI, int iToUserId, int iFileId,
                                 const char* sFileName, int iBlockId) override;
    // pBlock carries no length or terminator of its own, and file data may contain zero bytes, so
    // iBlockLength alone tells how many bytes may be read from it.
    bool ReceiveFileBlock(VirtualGUI& oGUI, int iFromUserId, int iFileId, const char* sFileName,
                          int iBlockId, int iBlockLength, const uint8_t* pBlock) override;
    void ReturnDirectoryContent(VirtualGUI& oGUI, const char* sPath,
                                const DirectoryEntryList& vEntries) override;
    void RequestSendFile(VirtualGUI& oGUI, const char* sDirectory,
                         const DirectoryEntryList& vEntries, int iFromUserId) override;
    void RespondSendFile(VirtualGUI& oGUI, const char* sSaveDirectory, int iFromUserId,
                         bool bAccept) override;

    void FetchContactList(VirtualGUI& oGUI) override;
    // The last three arguments are all const char*, so the compiler cannot catch a wrong order:
    // computer name, then meeting password, then supporter uid.
    void AllowChangeToRemoteAccess(VirtualGUI& oGUI, bool bAllow, const char* sComputerName,
                                   const char* sMeetingPassword, const char* sSupporterUid) override;
    void PushToTalk(VirtualGUI& oGUI, bool bTalk) override;
    bool IsStreaming(VirtualGUI& oGUI) override;
    void PostStreamingDisplayFormat(VirtualGUI& oGUI) override;
    // uFrame is only borrowed for the call. Work that goes on after the return needs its own copy
    // of the frame.
    void PostStreamingCameraFrame(VirtualGUI& oGUI, const CameraFrame& uFrame) override;
    void StopStreamingForExit(VirtualGUI& oGUI) override;
};
