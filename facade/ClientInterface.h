#pragma once

#include <atomic>
#include <cstdint>
#include <string>

class GUI;

// The facade through which a front end drives the client library. One object per process,
// built by the GUI layer; its constructor initialises every process-wide service of the
// library (crash handler, log, shared meeting state, client object, configuration cache,
// chat history, translator, client-wide settings). The conversion and the recording player
// use only that initialisation: the client object it creates is never started there.
class ClientInterface {
public:
    // The name of the instance lock a live client holds.
    static constexpr const char* CLIENT_INSTANCE_LOCK = "GlimmerdockClientInstance";

    // Runs Initialize. In the live client a dictionary that cannot be loaded raises
    // std::runtime_error("LoadDictionary failed"); the player and converter modes go on.
    ClientInterface();
    ClientInterface(const ClientInterface&) = delete;
    ClientInterface& operator=(const ClientInterface&) = delete;

    // The whole start-up sequence; runs once per process (from the constructor).
    void Initialize();

    // Available physical memory in MiB.
    static long GetAvailableMemory();
    // The client-wide file-transfer block size (8192 until a join reply sets it).
    static int GetFileBlockSize();

    // True when another live client of this user holds the instance lock. A live client takes
    // the lock itself here and keeps it, so "another client" is always another process. Stands
    // in for the search for another client's main window.
    static bool FindOtherClientWindow();

    // The GUI object that owns the facade; set by the GUI layer right after construction.
    GUI* m_oGUI = nullptr;

    // The display-meeting-panel preference; false without a client object and its controller.
    static bool SetDisplayMeetingPanel(bool bShow);

    bool IsDownloadStarted() const { return m_bDownloadStarted; }
    bool AreClientThreadsStarted() const { return m_bClientThreadsStarted; }

private:
    // The steps of Initialize, in their order.
    static void InitializeLog();
    static void ReadSystemFacts();
    static void ResetSessionValues();
    static void InitializeConfiguration();
    static void InitializeLanguage();
    static void RemoveDownloadFolders();
    static void ReadConfiguredSettings();

    bool m_bReserved = false;
    // Set when the account server reports a client version mismatch; joining is refused.
    bool m_bDownloadStarted = false;
    // Set once the client's threads run; joining is refused.
    bool m_bClientThreadsStarted = false;

public:
    // ---- Meeting operations of the live client -----------------------------------------------
    // Each runs on the caller's thread and hands its work to the client through a queue.

    // Queues a chat message for user iUserId (0 everybody, -1 the host's staff, else that
    // participant), scrambled with the meeting's chat key, and keeps it in the chat history.
    // Without a client object *sErrorMessage becomes a new[] text the caller deletes.
    static bool SendChatMessage(int iUserId, const char* sMessage, char** sErrorMessage);
    // The chat history's label of a message this user sends to iUserId (at most 511
    // characters; empty for a participant that is not in the meeting).
    static std::string ChatHistoryLabel(int iUserId);
    // True while a client with its controller runs and is in its meeting or exiting.
    static bool CheckClientStatus();

    // Answers a request to make this computer a remote-access host: only an allow stores the
    // computer name, password and supporter and asks the router (command 138). The password
    // is never logged. Always true.
    static bool AllowChangeToRemoteAccess(bool bAllow, const char* sComputerName, const char* sMeetingPassword,
                                          const char* sSupporterUid);
    // Gives the remote control to user iUserId (0: this user) through the GUI command queue.
    // False without a client object (*sErrorMessage then holds a new[] text) and for a user
    // uid that would break out of its element.
    static bool AssignController(int iUserId, const char* sUserUid, bool bEnable, char** sErrorMessage);
    // The presenter's shared application window changed: lost (the controller handles the
    // loss itself), minimised or shown again (the viewers are told).
    static void ChangeSharingWindow(intptr_t hWindow, const void* pUnused, uint8_t cFlag, bool bMinimized, bool bLost,
                                    int x, int y, int iWidth, int iHeight);
    // The presenter's paused and minimised state; false before the client's threads run.
    bool NotifyMeetingStatus(bool bPaused, bool bMinimized, const char* sUnused);
    // Tells the viewers to stop their annotation (command 173).
    static bool PresenterStopAnnotationViewer();
    // In push-to-talk mode the microphone is muted exactly while bTalk is false.
    static bool PushToTalk(bool bTalk);
    // Asks the video client to stop this user's webcam.
    static bool StopWebCam(int iUnused = 0);
    // The viewer's zoom choice (0 to 10), passed on to a running viewer.
    static bool SetViewerScale(int iScaleCode);
    // The monitor the presenter shares, passed on to a running presenter.
    static void ChangeSharingMonitor(intptr_t hMonitor, int iValue1, int iValue2, int iValue3, bool bUnused);
    static void SetApplicationSharingBridgeWindow(intptr_t hWindow);
    // The whole virtual screen as a JPEG of quality 75 in a new block the caller releases
    // with free(); false (nothing allocated) when there is no screen to read.
    static bool CaptureDesktopJpeg(uint8_t** ppImage, long* pSize);

private:
    friend class ClientInterfaceTestAccess;
    // NotifyMeetingStatus once the client runs.
    static void ReportMeetingStatus(bool bPaused, bool bMinimized);
    // Sends a packet without text or data with the next number of the shared-window counter.
    static void SendNumberedCommand(int iCommand);
    // The minimised state the shared-window changes last reported, and their packet counter.
    static inline std::atomic<bool> m_bSharedWindowMinimized{false};
    static inline std::atomic<uint16_t> m_hSharedWindowSequence{0};
    // The paused and minimised pair NotifyMeetingStatus last reported (for the process).
    static inline std::atomic<bool> m_bReportedPaused{false};
    static inline std::atomic<bool> m_bReportedMinimized{false};
};

// The facade, published by the GUI layer after construction.
extern ClientInterface* g_oClientInterface;
