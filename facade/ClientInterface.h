#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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
};

// The facade, published by the GUI layer after construction.
extern ClientInterface* g_oClientInterface;
