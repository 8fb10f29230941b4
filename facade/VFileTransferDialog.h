#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "gui/GUI.h"
#include "support/MyThread.h"

class InboundQueue;

// A participant asks this side to send files.
struct SendFileRequest {
    std::string m_sSaveDirectory;
    DirectoryEntryList m_vEntries;
    int m_iFromUserId = 0;
};

// A request for the file-transfer thread; it owns its data.
struct FileTransferRequest {
    enum Type : int { CHECK_BLOCKS = 0, UNPACK = 1, REQUEST_SEND = 2, SEND = 3, RESEND = 4 };
    int m_iType = CHECK_BLOCKS;
    int m_iUserId = 0;
    std::string m_sText;
    // REQUEST_SEND: a SendFileRequest; SEND and RESEND: a std::vector<std::string> of paths.
    void* m_pData = nullptr;

    FileTransferRequest() = default;
    FileTransferRequest(const FileTransferRequest&) = delete;
    FileTransferRequest& operator=(const FileTransferRequest&) = delete;
    ~FileTransferRequest() {
        if (m_iType == REQUEST_SEND)
            delete static_cast<SendFileRequest*>(m_pData);
        else if (m_iType == SEND || m_iType == RESEND)
            delete static_cast<std::vector<std::string>*>(m_pData);
    }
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
    std::string m_sSaveDirectory;
    std::string m_sTempFilePath;
    std::string m_sFileName;
    unsigned m_ulTotalMilliseconds = 0;
    unsigned m_ulLastProgressTime = 0;
    int m_iLastProgressBlock = 0;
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
    bool PToVCancelFileTransfer(const std::string& sFromUserUid, int iFileId);

    // The timer's check (request type 0), run on the thread.
    void BlockRequestTimer();
    // True in meeting types 1 and 2.
    static bool IsProgressReported();

    // Test support: adds an incoming file as if an offer had been accepted.
    void AddReceivingFileForTesting(const ReceivingFile& uFile);
    std::vector<ReceivingFile> GetReceivingFilesForTesting();

    std::string m_sTempZipFolder;
    int m_iNextFileId = 0;

protected:
    void Run() override;

private:
    void HandleRequest(FileTransferRequest* pRequest);
    // Asks the sender for a block; false while no meeting connection exists (the request
    // reaches the network through the facade with the live client).
    bool RequestFileBlock(int iFromUserId, int iFileId, const std::string& sFileName, int iBlockId);

    std::list<ReceivingFile> m_lReceivingFiles;
    std::mutex m_uReceivingLock;
    std::list<ReceivingFile> m_lCompletedFiles;
    std::mutex m_uCompletedLock;
};

// The file-transfer thread's request queue (FileTransferRequest pointers).
extern InboundQueue g_oFileTransferQueue;
extern std::atomic<bool> g_bStopFileTransfer;
