#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "facade/interface/JoinFailure.h"
#include "facade/interface/LoginFailure.h"
#include "facade/presence/ScheduledMeeting.h"

class Client;
class GUI;
class TaggedReply;
struct WebServerResult;
struct LoginAccountInfo;
struct ScheduledMeeting;

// The facade through which a front end drives the client library. One object per process,
// built by the GUI layer; its constructor initialises every process-wide service of the
// library (crash handler, log, shared meeting state, client object, configuration cache,
// chat history, translator, client-wide settings). The conversion and the recording player
// use only that initialisation: the client object it creates is never started there.
class ClientInterface {
public:
    // The name of the instance lock a live client holds.
    static constexpr const char* CLIENT_INSTANCE_LOCK = "GlimmerdockClientInstance";

    // Runs Initialize. In the live client a dictionary that cannot be loaded, beside the
    // program or in Translator::InstalledFolder(), raises DictionaryMissing (a
    // std::runtime_error, "LoadDictionary failed"); the player and converter modes go on.
    ClientInterface();
    ClientInterface(const ClientInterface&) = delete;
    ClientInterface& operator=(const ClientInterface&) = delete;

    // The whole start-up sequence; runs once per process (from the constructor).
    void Initialize();

    // Available physical memory in MiB.
    static long GetAvailableMemory();
    // The client-wide file-transfer block size (8192 until a join reply sets it).
    static int GetFileBlockSize();
    // Lowers the block size to iMaxBytes when it is larger (the tunnel's request size);
    // installed as the client's hook when the client runs.
    static void CapFileBlockSize(int iMaxBytes);

    // True when another live client of this user holds the instance lock. A live client takes
    // the lock itself here and keeps it, so "another client" is always another process. Stands
    // in for the search for another client's main window.
    static bool FindOtherClientWindow();

    // The GUI object that owns the facade; set by the GUI layer right after construction.
    GUI* m_oGUI = nullptr;

    // The display-meeting-panel preference; false without a client object and its controller.
    static bool SetDisplayMeetingPanel(bool bShow);

    // Stops the streaming client when the client, its controller and the streaming client
    // exist, then waits up to 3 s for its thread; false when any of them is missing.
    static bool StopStreaming();

    bool IsDownloadStarted() const { return m_bDownloadStarted; }
    bool AreClientThreadsStarted() const { return m_bClientThreadsStarted; }

    // ---- File transfer: one meeting packet each, sender side only; no state is kept. ------
    // Each returns false when nothing could be queued (no running client); a packet to a
    // participant is otherwise queued on the client's socket.
    // 69. iToUserId 0: every other participant; -1: every other participant whose user type
    // has bit 0, 2 or 7 (mask 0x85, host and staff); else that participant.
    static bool SendFileMessage(int iToUserId, int iFileId, int64_t iOriginalSize, int64_t iZipFileSize,
                                const std::string& sFileName, const std::string& sSaveDirectory);
    // 70: this side accepts an announced archive.
    static bool RequestFile(int iToUserId, int iFileId);
    static bool SendFileHeader(int iToUserId, int iFileId, const std::string& sFileName, int64_t iFileLength,
                               int iNumberOfBlock);
    // 72; block -1 asks the sender to stop.
    static bool RequestFileBlock(int iToUserId, int iFileId, const std::string& sFileName, int iBlockId);
    // 73: the 24-byte block record and the block; block -1 with the one byte " " is a cancel
    // notice. Block sizes above 65,535 (the record's 16-bit field) are refused.
    static bool SendFileBlock(int iToUserId, int iFileId, const std::string& sFileName, int iBlockId,
                              int iBlockSize, const uint8_t* pBlock);
    // 125; nothing is sent without a save directory.
    static bool RespondSendFile(const std::string& sSaveDirectory, int iToUserId, bool bAccept);
    static bool SendReceivingCompletionStatus(int iToUserId, bool bCompletedWithoutDamage);
    static bool SendFileOverwriteAlert(int iToUserId);
    // Queues sending local files and folders to a participant as one archive (bResend: the
    // archive prepared last is announced again when it still exists); the file-transfer
    // thread packs and announces it. False when there is nothing to send.
    static bool QueueSendFiles(int iToUserId, const std::vector<std::string>& vPaths,
                               const std::string& sSaveDirectory, bool bResend);

    // Test support: packets of the calls above go here instead of to a socket.
    using FilePacketHook = std::function<void(int iCommand, int iToUserId, const std::string& sExtra,
                                              const std::string& sData)>;
    static void SetFilePacketHookForTesting(FilePacketHook fHook);
    // ---- Log-in, join and the client's start ---------------------------------------------
    // The error-message out pointers receive a new[] text the caller delete[]s (or null);
    // message-id buffers hold at least 64 bytes. The account server is asked over verified
    // TLS only.

    // Signs the user in through "/as/wapi/login?", applies the reply's settings and, with
    // presence on and a next action of 2 to 5, starts the presence connection.
    bool Login(const char* sServerAddress, const char* sEmail, const char* sPassword, const char* sFirstName,
               const char* sLastName, int iLoginNextAction, LoginAccountInfo& uAccount, char* sMessageId,
               char** sMessage);
    // Asks "/as/wapi/join_meeting?" whether and how the user may join; the page on success.
    bool JoinMeetingQuery(const char* sServerAddress, const char* sMeetingId, const char* sMeetingPassword,
                          const char* sUserName, const char* sEmail, std::string& sReply, char* sErrorKey,
                          char** sErrorMessage);
    // Applies the join page (asked for first when empty), starts the client and queues the
    // join command.
    bool JoinMeeting(const std::string& sReply, const char* sServerAddress, const char* sMeetingId,
                     const char* sMeetingPassword, const char* sUserName, const char* sEmail,
                     ScheduledMeeting& uMeeting, char* sErrorKey, char** sErrorMessage);
    // Starts the client thread and waits (bounded) for its inbound queue and connection.
    bool Run();
    // Writes the updater's command file and starts the updater.
    void CallDownloader(const char* sMeetingId);
    // Starts the accessory downloader when the accessory is not installed.
    void CallAccessoryInstaller();
    static void ParsePBXIntegration(const char* sPage);
    static void SetUseIntegratedAudio(bool bOn);

    // Test support: a facade without the start-up sequence (the test sets up what it needs).
    struct WithoutInitialize {};
    explicit ClientInterface(WithoutInitialize) {}

    // One remote print page (a PNG image) for a participant: command 126 in slices of the
    // client-wide packet size, the page header on the first slice only. A page of length 0
    // sends nothing. False when there is no client object.
    static bool SendPrintPage(int iToUserId, int iPageNumber, int iTotalPages, int64_t lPageLength, const uint8_t* pPage);

private:
    // The steps of Initialize, in their order.
    static void InitializeLog();
    static void ReadSystemFacts();
    static void ResetSessionValues();
    static void InitializeConfiguration();
    static void InitializeLanguage();
    static void RemoveDownloadFolders();
    static void ReadConfiguredSettings();
    // The log-in once the address is known: the account server set, the request sent, the
    // reply checked and applied, then the presence started. sReason: the server's reason for
    // a refusal.
    LoginFailure SignIn(const std::string& sServerAddress, const std::string& sEmail, const std::string& sPassword,
                        const std::string& sFirstName, const std::string& sLastName, int iLoginNextAction,
                        LoginAccountInfo& uAccount, std::string& sReason);
    // A reply without a status: a version mismatch starts the updater and ends the front end;
    // any other is the server's refusal.
    LoginFailure RefuseLogin(const WebServerResult& uResult, const std::vector<std::string>& vSecrets,
                             std::string& sReason);
    // The log-in's presence connection: the client in presence mode, the presence thread, the
    // contact list.
    void StartPresence(const std::string& sPage);
    // The join once its page is at hand, in its steps: the page applied, the client object
    // initialised from it, the user's role decided, then the client started. A failure
    // stops the join where it happens; JoinMeeting reports it.
    JoinFailure JoinWithReply(const std::string& sReply, const std::string& sMeetingId,
                              const std::string& sMeetingPassword, ScheduledMeeting& uMeeting);
    JoinFailure InitializeClientForJoin(Client& oClient, const TaggedReply& r, ScheduledMeeting& uMeeting);
    JoinFailure DecideJoinRole(const TaggedReply& r, ScheduledMeeting& uMeeting, int iMeetingId);
    // A remote-support session: whether this user is the one supported (the front end may
    // ask); false when the user declined.
    bool AskSupporteeRole(bool bHasSupportee, const ScheduledMeeting& uMeeting);
    // The service-mode client takes over the session its cached record names.
    static void ResumeServiceSession(ScheduledMeeting& uMeeting, int iMeetingId);
    // Starts the client thread and queues the join command for the router.
    JoinFailure StartJoinedClient(Client* oClient, const ScheduledMeeting& uMeeting);
    // The join's hand-over of a supported session to the control service; true when the
    // service took it.
    bool HandOverToService(ScheduledMeeting& uMeeting, int iMeetingId);
    // The process end after a version mismatch started the updater.
    void ExitAfterDownloader();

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
    // ---- Scheduled meetings (ScheduledMeetingService) ---------------------------------------
    // The cached list into vList (the second argument is not used). False with the reason of
    // the failed fetch in oError.
    bool GetScheduldedMeetingList(std::vector<ScheduledMeeting>& vList, int iUnused,
                                  std::optional<std::string>& oError);
    bool GetScheduledMeeting(int iMeetingId, ScheduledMeeting& uMeeting);
    bool EditMeeting(const ScheduledMeeting& uMeeting, std::optional<std::string>& oError);
    // Always false: the audio server's answer is only logged.
    bool EditAccessCodeFromAudioServer(int iMeetingId, int iMeetingTime, bool bIsRecurring, bool bIsScheduled,
                                       int iHostAccessCode, int iAttendeeAccessCode);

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
