#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "facade/ScheduledMeeting.h"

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
};

// The facade, published by the GUI layer after construction.
extern ClientInterface* g_oClientInterface;
