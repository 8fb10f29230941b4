#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "facade/FileTransferRequest.h"
#include "gui/GUI.h"
#include "support/InboundQueueFwd.h"
#include "support/MyThread.h"

class VGUIInterface;

// An archive prepared and announced, waiting for its receiver to ask for it.
struct PendingSendFile {
    int m_iFileId = 0;
    uint32_t m_ulZipFileSize = 0;
    uint64_t m_ullOriginalSize = 0;
    int m_iNumberOfBlock = 0;
    int m_iBlockSize = 1400;
    std::string m_sTempZipFolder;
    std::vector<std::string> m_vPaths;
    std::string m_sZipFilePath;
    // Who may accept it: one participant, or 0 (everybody) and -1 (host and staff).
    int m_iToUserId = 0;
};

// An archive being served block by block to one receiver.
struct SendingFile {
    int m_iFileId = 0;
    int m_iToUserId = -1;
    int m_iNumberOfBlock = 0;
    int m_iBlockSize = 1400;
    int m_iNextBlock = 0;
    bool m_bCompleted = false;
    bool m_bSpare = false;
    bool m_bCancelled = false;
    int m_ulFileLength = 0;
    std::string m_sToUserUid;
    std::string m_sTempZipFolder;
    std::vector<std::string> m_vPaths;
    std::string m_sZipFilePath;
    std::string m_sFileName;
    unsigned m_ulTotalMilliseconds = 0;
    unsigned m_ulLastProgressTime = 0;
    int m_iLastProgressBlock = 0;
};

// An incoming file being received.
struct ReceivingFile {
    int m_iFileId = 0;
    int m_iFromUserId = 0;
    int m_iNumberOfBlock = 0;
    int m_iReceivedBlock = 0;
    bool m_bCompleted = false;
    bool m_bFailed = false;
    bool m_bCancelled = false;
    int m_ulFileLength = 0;
    int m_iRequestTimer = 0;
    std::string m_sFromUserUid;
    // The folder the local user chose on accepting (resolved); nothing is written elsewhere.
    std::string m_sSaveDirectory;
    std::string m_sTempFilePath;
    std::string m_sFileName;
    unsigned m_ulTotalMilliseconds = 0;
    unsigned m_ulLastProgressTime = 0;
    int m_iLastProgressBlock = 0;
    // The archive size the offer announced; the header must agree with it.
    int64_t m_lOfferedLength = 0;
    // Bytes per block, from the header (every block but the last has exactly this many).
    int m_iBlockSize = 0;
};

// What the front end receives with messages 5053 and 5054 (it owns the record).
struct FileTransferOffer {
    int m_iFromUserId = 0;
    std::string m_sFromUserName;
    int m_iFileId = 0;
    int64_t m_iOriginalSize = 0;
    int64_t m_iZipFileSize = 0;
    std::string m_sFileName;
    std::string m_sSaveDirectory;
};

// What the front end receives with messages 5057, 5058, 5060 and 5061 (it owns the record).
struct FileTransferProgress {
    int m_iFromUserId = -1;
    std::string m_sFromUserUid;
    int m_iToUserId = -1;
    std::string m_sText;
    int m_iFileId = 0;
    int m_iPercent = 0;
    // In units of 128 bytes per second.
    int m_iSpeed = 0;
    int m_iRemainingSeconds = 0;
    int m_iElapsedSeconds = 0;
};

// What the front end receives with message 5055 (it owns the record).
struct DirectoryContent {
    std::string m_sDirectory;
    DirectoryEntryList m_vEntries;
};

// File and folder exchange between participants. Built and started with the GUI layer; in
// the conversion its thread only receives the GUI timer's periodic checks.
class VFileTransferDialog : public MyThread {
public:
    // Removes and re-creates the temporary archive folder.
    VFileTransferDialog();
    ~VFileTransferDialog() override;

    // Sets the stop flag, wakes the thread and joins it. Safe when not started and twice.
    void Stop();

    bool ReceiveFileMessage(int iFromUserId, int iFileId, int64_t iOriginalSize,
                            int64_t iZipFileSize, const char* sFileName, const char* sSaveDirectory);
    bool ReceiveRespondSendFile(int iToUserId, int iFileId);
    bool ReceiveFileHeader(int iFromUserId, int iFileId, const char* sFileName, int64_t iFileLength,
                           int iNumberOfBlock);
    bool ReceiveFileBlockRequest(int iToUserId, int iFileId, const char* sFileName, int iBlockId);
    bool ReceiveFileBlock(int iFromUserId, int iFileId, const char* sFileName, int iBlockId,
                          int iBlockLength, const uint8_t* pBlock);
    void RequestSendFile(const char* sSaveDirectory, const DirectoryEntryList& vEntries,
                         int iFromUserId);
    void RespondSendFile(const char* sSaveDirectory, int iResponderId, bool bAccepted);
    void ReturnDirectoryContent(const char* sDirectory, const DirectoryEntryList& vEntries);
    // Cancels one transfer: the incoming file with this sender uid and file id, and, when the
    // uid is this user's own (or empty), the outgoing archive with this file id.
    bool PToVCancelFileTransfer(const std::string& sFromUserUid, int iFileId);

    // The local user accepts an offer into a folder of its own choosing (an existing folder;
    // the folder the sender named is never used): records the incoming file and asks the
    // sender for it (command 70). False when the folder is not usable or the request could
    // not be sent.
    bool AcceptFileOffer(const FileTransferOffer& uOffer, const std::string& sFolder);
    // Ends the transfers with this participant, which left or went offline.
    void ParticipantGone(int iUserId);

    // The request handlers, run on the thread.
    void BlockRequestTimer();
    void UnpackCompletedFiles();
    void OnRequestSendFileInThread(const SendFileRequest& uRequest);
    bool SendFiles(int iToUserId, const std::vector<std::string>& vPaths, const std::string& sSaveDirectory,
                   bool bResend);
    // Packs the entry's paths into a new archive and fills in its sizes and blocks.
    bool CreateZipFile(PendingSendFile& uEntry);
    // True in meeting types 1 and 2.
    static bool IsProgressReported();
    // Teaches ReleaseGUIMessagePayload the records this dialog posts (offers, listings,
    // progress), so a front end that keeps none of them leaks none.
    static void RegisterPayloadReleases();

    // The front end asked for decisions; without one (a process without the GUI layer's
    // object names its own here) every question is answered no.
    static void SetFrontEnd(VGUIInterface* pFrontEnd);

    // Test support.
    void AddReceivingFileForTesting(const ReceivingFile& uFile);
    std::vector<ReceivingFile> GetReceivingFilesForTesting();
    std::vector<SendingFile> GetSendingFilesForTesting();
    std::vector<PendingSendFile> GetPendingFilesForTesting();

    std::string m_sTempZipFolder;
    int m_iNextFileId = 0;

protected:
    void Run() override;

private:
    void HandleRequest(const FileTransferRequest& uRequest);
    static VGUIInterface* FrontEnd();
    // Announces a prepared archive; a failure is shown to the user.
    void Announce(int iToUserId, const PendingSendFile& uEntry, const std::string& sSaveDirectory);
    // Ends an outgoing transfer (under the sending list's lock): the archive goes when no other
    // transfer or offer still needs it.
    void EndSending(SendingFile& uFile);
    void DeleteArchiveIfUnused(const std::string& sPath);
    // Ends an incoming file (under the receiving list's lock): its temporary file goes.
    static void EndReceiving(ReceivingFile& uFile, bool bFailed);
    static bool IsAddressee(const PendingSendFile& uEntry, int iUserId);

    std::list<PendingSendFile> m_lPendingSendFiles;
    // Guards m_lPendingSendFiles.
    std::mutex m_uPendingLock;
    std::list<SendingFile> m_lSendingFiles;
    // Guards m_lSendingFiles.
    std::mutex m_uSendingLock;
    std::list<ReceivingFile> m_lReceivingFiles;
    // Guards m_lReceivingFiles. Held before m_uCompletedLock when both are taken.
    std::mutex m_uReceivingLock;
    std::list<ReceivingFile> m_lCompletedFiles;
    // Guards m_lCompletedFiles. ReceiveFileBlock takes it while it holds m_uReceivingLock: the
    // receiving lock first, then this one.
    std::mutex m_uCompletedLock;
};

extern std::atomic<bool> g_bStopFileTransfer;
