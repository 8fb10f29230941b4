#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "gui/GUI.h"
#include "gui/ViewerHost.h"
#include "platform/CriticalSection.h"

class VGUIInterface;
class ClientInterface;
class VLoginDialog;
class VScheduledDialog;
class VMeetingTypeSelection;
class VJoinMeetingDialog;
class VPresenterControlDialog;
class VAttendeeControlDialog;
class VMessageHandler;
class GUIViewer;
class VTextBuffer;
class VFileTransferDialog;
class GUIMeeting;
class GUIConnectionInfo;
class GUIClientState;
class GUIVideo;
class GUIHDVideo;
class GUIPresence;
class GUIUserPreference;
class GUIRecorder;
class VPrintJobHandler;
class VRemotePrinting;
class EmailInvitation;
class GUITimer;
class PCApplicationSharingMonitor;
class GUIAnnotation;
class VirtualGUIFacade;
class VirtualGUIServices;

// Set when a supporter locked this computer and closed the client (command 14).
extern std::atomic<bool> g_bLockWorkStation;
// Set once this process has started the control service; nothing on Linux starts one.
extern std::atomic<bool> g_bTriggeredService;

// The headless GUI layer: the one GUI implementation, a process-wide singleton. Its
// construction initialises the client library through the facade, builds the GUI-side
// objects and dialogs and starts the GUI layer's idle threads; everything that needs a user
// goes to the registered front end, synchronously or as a queued GUI message.
//
// The facade and screen sharing sit above this layer: what they own among the members below
// is built, stopped, deleted and called through the services they install in
// m_pFacadeServices and m_pSharingServices before the first layer is built.
//
// Every thread the layer starts is stopped and joined by Shutdown (also run by the
// destructor; safe to call twice), so the layer can be built and torn down again in one
// process.
class VirtualGUI : public GUI, public ViewerHost {
public:
    VirtualGUI();
    ~VirtualGUI() override;
    VirtualGUI(const VirtualGUI&) = delete;
    VirtualGUI& operator=(const VirtualGUI&) = delete;

    // Stops and joins every thread of the layer, deletes its members and clears the
    // process-wide pointers. Idempotent.
    void Shutdown();

    // Registers the front end (null to unregister). Waits until a batch of GUI messages being
    // delivered to the previous front end is done, so a front end may delete itself right
    // after unregistering. Messages held while no front end was registered are delivered next.
    void RegisterFrontEnd(VGUIInterface* pFrontEnd);
    VGUIInterface* GetFrontEnd() const override { return m_oFrontEnd.load(); }
    bool HasFacade() const override { return m_oClientInterface != nullptr; }
    int GetMyFrameHeight() const override { return m_iMyFrameHeight; }
    GUIViewer* GetViewer() const override { return m_oGUIViewer; }
    void SetViewerScale(int iScale) override;

    // GUI slots.
    bool UpdateParticipantList() override;
    bool DisplayChatMessage(char* sSender, int iUserId, int iValue, char* sMessage, int) override;
    void Exit(const char* sMessage, bool bExitDueToNoConnection) override;
    bool Execute(int iCommand, void* pArgument) override;
    bool ReceiveFileMessage(int iFromUserId, int iFileId, int64_t iOriginalSize,
                            int64_t iZipFileSize, const char* sFileName,
                            const char* sSaveDirectory, void* pSpare) override;
    bool ReceiveRespondSendFile(int iToUserId, int iFileId, void* pSpare) override;
    bool ReceiveFileHeader(int iFromUserId, int iFileId, const char* sFileName,
                           int64_t iFileLength, int iNumberOfBlock, void* pSpare) override;
    bool ReceiveFileBlockRequest(int iToUserId, int iFileId, const char* sFileName, int iBlockId,
                                 void* pSpare) override;
    bool ReceiveFileBlock(int iFromUserId, int iFileId, const char* sFileName, int iBlockId,
                          int iBlockLength, const uint8_t* pBlock, void* pSpare) override;
    void ReturnDirectoryContent(const char* sPath, const DirectoryEntryList& vEntries) override;
    void RequestSendFile(const char* sDirectory, const DirectoryEntryList& vEntries,
                         int iFromUserId) override;
    void RespondSendFile(const char* sSaveDirectory, int iFromUserId, bool bAccept) override;
    void AttendeeRejected(bool bRejected) override;
    void RespondPolling(int iUserId, const char* sText) override;
    void RequestPolling(int iUserId, const char* sText) override;
    void PublishPolling(int iUserId, const char* sText) override;
    void StopPublishingPolling(int iUserId) override;
    void ClosePolling(int iUserId) override;
    void ExitPolling(int iUserId) override;
    void AudioDeviceVolumeMeasurement(int iLevel) override;
    void ParticipantVolumeMeasurement(int iLevel) override;
    void UpdateSpeakerList(std::string sSpeakers) override;
    void AudioDeviceVolumeControlValue(const AudioDeviceControl& uControl, bool bFlag,
                                       char* pData) override;
    void PostGUIMessage(int iMessageId, intptr_t iValue, char* pData) override;

    // Deletes a folder with its files and subfolders; symbolic links inside are removed, never
    // followed. False when the folder does not exist or something could not be deleted.
    static bool DeleteFolder(const std::string& sFolder);
    // Reports the client's state to the system service in service mode; nothing otherwise
    // (there is no service mode on Linux).
    static void ReportClientStatusToService();
    // Starting the control service and rebooting the computer (optionally into safe mode)
    // belong to the Windows service mode. On Linux both are refused: one log line, false, and
    // for the service start in a remote-access meeting the alert that says it failed.
    bool StartRERerodud();
    bool ForceReboot(bool bSafeMode);

    // Streaming hand-over is on: join meeting type 5 and the host bit.
    static bool IsStreamingActive();

    static VirtualGUI* m_oVirtualGUISingleton;

    // The services of the layers above, installed at start-up by whoever builds the GUI layer
    // (the conversion core). A layer keeps those installed when it was built. Without them
    // it has no facade, dialogs or sharing monitor, and the commands that need them do
    // nothing.
    static inline VirtualGUIFacade* m_pFacadeServices = nullptr;
    static inline VirtualGUIServices* m_pSharingServices = nullptr;

    ClientInterface* m_oClientInterface = nullptr;
    int m_iMyFrameHeight = 24;
    VLoginDialog* m_oLoginDialog = nullptr;
    VScheduledDialog* m_oScheduledDialog = nullptr;
    VMeetingTypeSelection* m_oMeetingTypeSelection = nullptr;
    VJoinMeetingDialog* m_oJoinMeetingDialog = nullptr;
    VPresenterControlDialog* m_oPresenterControlDialog = nullptr;
    VAttendeeControlDialog* m_oAttendeeControlDialog = nullptr;
    VMessageHandler* m_oMessageHandler = nullptr;
    GUIViewer* m_oGUIViewer = nullptr;
    VTextBuffer* m_oTextBuffer = nullptr;
    VFileTransferDialog* m_oFileTransferDialog = nullptr;
    GUIMeeting* m_oGUIMeeting = nullptr;
    GUIConnectionInfo* m_oGUIConnectionInfo = nullptr;
    GUIClientState* m_oGUIUserState = nullptr;
    GUIClientState* m_oGUIClientState = nullptr;
    GUIVideo* m_oGUIVideo = nullptr;
    GUIHDVideo* m_oGUIHDVideo = nullptr;
    GUIPresence* m_oGUIPresence = nullptr;
    GUIUserPreference* m_oGUIUserPreference = nullptr;
    GUIRecorder* m_oGUIRecorder = nullptr;
    VPrintJobHandler* m_oPrintJobHandler = nullptr;
    VRemotePrinting* m_oRemotePrinting = nullptr;
    EmailInvitation* m_oEmailInvitation = nullptr;
    std::atomic<VGUIInterface*> m_oFrontEnd {nullptr};
    GUITimer* m_oGUITimer = nullptr;
    PCApplicationSharingMonitor* m_oApplicationSharingMonitor = nullptr;
    GUIAnnotation* m_oGUIAnnotation = nullptr;
    // Guards the front end against being unregistered and deleted mid-batch: held by the GUI
    // message thread while it delivers a batch, by RegisterFrontEnd, and by the facade while it
    // shows a message box. Re-entrant because the front end's handlers run under it and may call
    // back into the layer (unregister, show a message box) on the same thread.
    CriticalSection m_uFrontEndLock;
    // Guards nothing yet: no operation of the layer takes it.
    std::mutex m_uReserveLock;
    std::atomic<bool> m_bExitRequested {false};
    std::atomic<bool> m_bExitCalled {false};
    std::atomic<bool> m_bExitDueToNoConnection {false};
    // 3 when the previous entry point was a join, else 0.
    int m_iPreviousEntryMode = 0;

private:
    VirtualGUIFacade& Facade();
    void ExitSequence();
    bool AskChoice(int iKind, int* pAnswer, bool bFailOnOther);
    void PostAlert(const std::string& sHeader, const std::string& sContent,
                   const std::string& sTail = std::string());
    void FillClientState(uint8_t* pRecord);
    void SaveScheduledMeeting(const uint8_t* pRecord);
    void RemoteAccessRequest(const char* sText);
    bool AudioCommand(int iCommand, const char* sText);
    // The commands of Execute by what they touch; each answers nothing for a command that is
    // not its own.
    std::optional<bool> ExecuteMeetingCommand(int iCommand, void* pArgument);
    std::optional<bool> ExecuteUserNotice(int iCommand, void* pArgument);
    std::optional<bool> ExecuteSystemCommand(int iCommand, void* pArgument);
    std::optional<bool> ExecuteViewerCommand(int iCommand, void* pArgument);
    void DisplayRemoteSystemInformation(char* sText, bool bMobile);

    bool m_bShutDown = false;
    VirtualGUIFacade* m_pActiveFacade = nullptr;
    VirtualGUIServices* m_pActiveSharing = nullptr;
};
