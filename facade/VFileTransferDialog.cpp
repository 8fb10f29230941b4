/*
 * Handles the front end's side of file transfers: offers, requests, cancelling and the timing of
 * files being received. Callers put FileTransferRequest objects into g_oFileTransferQueue; the
 * dialog's own thread takes them out in Run and HandleRequest carries out and deletes each one.
 * Results go to the front end as GUI messages that carry heap objects. The list of receiving files
 * is shared between threads and is touched only under m_uReceivingLock.
 */
#include "facade/VFileTransferDialog.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "facade/GUIMeeting.h"
#include "facade/QueueWorker.h"
#include "gui/GUIEnvironment.h"
#include "gui/GUIMessage.h"
#include "gui/VirtualGUI.h"
#include "platform/PlatformPaths.h"
#include "support/InboundQueue.h"
#include "support/MyLog.h"
#include "support/ProtectedGlobal.h"

// The queue carries untyped pointers. Each item must be a FileTransferRequest made with new,
// because Run casts it to that type and HandleRequest deletes it.
InboundQueue g_oFileTransferQueue;
// Must stay below the queue: objects of one file are destroyed in reverse order, so the drain goes
// while the queue still exists.
static QueueDrainAtExit<FileTransferRequest> g_uFileTransferQueueDrain(g_oFileTransferQueue);
std::atomic<bool> g_bStopFileTransfer {false};

namespace {
// Joins a fixed translated header and the text for the given key in one tagged string. A copy is
// posted because sText ends with this function.
void PostFailureAlert(const char* sContentKey) {
    std::string sText =
        "<HEADER>" +
        GUIEnvironment::Translate("VORIZ.MainWindow::ReceiveFileBlock.FileTransferFailedHeader") +
        "</HEADER><CONTENT>" + GUIEnvironment::Translate(sContentKey) + "</CONTENT>";
    PostGUIMessage(VirtualGUI_ALERT_PhysicalGUI, reinterpret_cast<intptr_t>(CopyGUIText(sText.c_str())), nullptr);
}
}  // namespace

VFileTransferDialog::VFileTransferDialog() {
    m_iNextFileId = 0;
    std::string sTemp = PlatformPaths::GetTempFolder();
    if (sTemp.empty()) {
        LOG_WRITE("VFileTransferDialog::VFileTransferDialog", 3, "no private temporary folder: %s",
                  PlatformPaths::GetLastError().c_str());
        return;
    }
    // No separator is added, so the temporary folder must end in a slash: "/tmp/x/" gives
    // "/tmp/x/velk_temp_zipa".
    m_sTempZipFolder = sTemp + "velk_temp_zipa";
    // Deleting first removes leftovers of an earlier run. Should the folder survive that, EEXIST
    // below is accepted; a new one is open to its owner only.
    VirtualGUI::DeleteFolder(m_sTempZipFolder);
    if (mkdir(m_sTempZipFolder.c_str(), 0700) != 0 && errno != EEXIST) {
        LOG_WRITE("VFileTransferDialog::VFileTransferDialog", 2, "Error code: %d, error: %s", errno,
                  std::strerror(errno));
    }
}

VFileTransferDialog::~VFileTransferDialog() {
    // The thread calls HandleRequest on this object, so it has to be joined before the members are
    // destroyed.
    Stop();
}

void VFileTransferDialog::Stop() {
    // Does nothing when the thread was never started. Otherwise the batch already taken is
    // finished first, so this call can wait for it.
    StopQueueWorker(*this, g_oFileTransferQueue, g_bStopFileTransfer);
}

void VFileTransferDialog::Run() {
    LOG_WRITE("VFileTransferDialog::Run", 0, "Enter");
    RunQueueLoop(g_oFileTransferQueue, g_bStopFileTransfer,
                 [this](void* pItem) { HandleRequest(static_cast<FileTransferRequest*>(pItem)); });
    LOG_WRITE("VFileTransferDialog::Run", 0, "Exit");
}

// Owns pRequest. Every case has to leave through break, since a return would skip the delete at
// the end.
void VFileTransferDialog::HandleRequest(FileTransferRequest* pRequest) {
    switch (pRequest->m_iType) {
    case FileTransferRequest::CHECK_BLOCKS:
        BlockRequestTimer();
        break;
    case FileTransferRequest::REQUEST_SEND:
        // Packing and announcing the requested files needs the participant list and the
        // meeting connection of the live client.
        LOG_WRITE("VFileTransferDialog::Run", 2, "send request dropped: no meeting");
        break;
    case FileTransferRequest::SEND:
    case FileTransferRequest::RESEND:
        LOG_WRITE("VFileTransferDialog::Run", 2, "send dropped: no meeting");
        break;
    default:
        // Unpacking (type 1) has nothing to do without received archives.
        break;
    }
    delete pRequest;
}

bool VFileTransferDialog::IsProgressReported() {
    int iType = GUIEnvironment::GetClientValues().m_iMeetingType;
    // The result decides which offer message ReceiveFileMessage posts and whether a cancel also
    // sends a last block request.
    return iType == 1 || iType == 2;
}

bool VFileTransferDialog::RequestFileBlock(int iFromUserId, int iFileId,
                                           const std::string& sFileName, int iBlockId) {
    return false;
}

// One pass over the receiving files for each CHECK_BLOCKS request. A timer that starts at 0 makes
// no request in the first pass and only becomes 1; later passes ask for the block. In pass 31 it
// reaches 31, which is above 30, and the file is cancelled.
void VFileTransferDialog::BlockRequestTimer() {
    // Cancelling waits until the lock is released, because PToVCancelFileTransfer takes the same
    // non-recursive mutex and would block forever inside the loop. Uid and file id are copied, as
    // the list may change in between.
    std::vector<std::pair<std::string, int>> vCancel;
    {
        std::lock_guard<std::mutex> lock(m_uReceivingLock);
        for (ReceivingFile& uFile : m_lReceivingFiles) {
            // Cancelled and completed files stay in the list, so they must be passed over here or
            // their timers would run on.
            if (uFile.m_bCancelled || uFile.m_bCompleted)
                continue;
            if (uFile.m_iRequestTimer > 0) {
                // The participant list that would refresh the sender's id comes with the live
                // client.
                if (!RequestFileBlock(uFile.m_iFromUserId, uFile.m_iFileId, uFile.m_sFileName,
                                      uFile.m_iReceivedBlock))
                    PostFailureAlert("VORIZ.MainWindow::ReceiveFileBlock.ReceiveFileBlockFailed");
            }
            if (++uFile.m_iRequestTimer > 30)
                vCancel.emplace_back(uFile.m_sFromUserUid, uFile.m_iFileId);
        }
    }
    for (auto& [sUid, iFileId] : vCancel)
        PToVCancelFileTransfer(sUid, iFileId);
}

// Marks the first entry that matches both uid and file id; the file id alone is not enough, as the
// search spans all senders. The result is true even when nothing matches.
bool VFileTransferDialog::PToVCancelFileTransfer(const std::string& sFromUserUid, int iFileId) {
    // The sending side has no archives without a meeting; only the receiving side is marked.
    std::lock_guard<std::mutex> lock(m_uReceivingLock);
    for (ReceivingFile& uFile : m_lReceivingFiles) {
        if (uFile.m_sFromUserUid == sFromUserUid && uFile.m_iFileId == iFileId) {
            uFile.m_bCancelled = true;
            if (IsProgressReported()) {
                // Passes -1 in place of a block number and ignores the result. This runs with
                // m_uReceivingLock held, so RequestFileBlock must not take that lock.
                RequestFileBlock(uFile.m_iFromUserId, iFileId, uFile.m_sFileName, -1);
                uFile.m_iRequestTimer = 0;
            }
            break;
        }
    }
    return true;
}

// Turns an incoming offer into a FileTransferOffer for the front end. A sender who is not found is
// only logged, and the offer goes out without a name from the participant list.
bool VFileTransferDialog::ReceiveFileMessage(int iFromUserId, int iFileId, int64_t iOriginalSize,
                                             int64_t iZipFileSize, const char* sFileName,
                                             const char* sSaveDirectory) {
    auto* pOffer = new FileTransferOffer;
    pOffer->m_iFromUserId = iFromUserId;
    pOffer->m_iFileId = iFileId;
    pOffer->m_iOriginalSize = iOriginalSize;
    pOffer->m_iZipFileSize = iZipFileSize;
    pOffer->m_sFileName = sFileName ? sFileName : "";
    Participant uSender;
    ProtectedGlobal* pGlobal = ProtectedGlobal::GetInstance();
    if (pGlobal && pGlobal->GetParticipant(iFromUserId, uSender))
        pOffer->m_sFromUserName = uSender.m_sUserName;
    else
        LOG_WRITE("VFileTransferDialog::ReceiveFileMessage", 2, "GetParticipant(%d) failed", iFromUserId);
    // The casts to int affect the log alone: a size of 4294967297 is logged as 1, while the offer
    // keeps all 64 bits.
    LOG_WRITE("VFileTransferDialog::ReceiveFileMessage", 0, "ulZipFileSize = %d, ulOriginalFileSize = %d",
              static_cast<int>(iZipFileSize), static_cast<int>(iOriginalSize));
    // An offer with either size zero is refused: it is freed here, because no message will carry
    // it.
    if (iZipFileSize == 0 || iOriginalSize == 0) {
        delete pOffer;
        return false;
    }
    if (sSaveDirectory && *sSaveDirectory) {
        pOffer->m_sSaveDirectory = sSaveDirectory;
        LOG_WRITE("VFileTransferDialog::ReceiveFileMessage", 0, "File Save Directory : %s", sSaveDirectory);
    }
    // From here the offer travels with the message and must not be touched or deleted in this
    // function.
    PostGUIMessage(IsProgressReported() ? VFileTransferDialog_REMOTE_FILE_OFFERED_PhysicalGUI
                                        : VFileTransferDialog_FILE_OFFERED_PhysicalGUI,
                   reinterpret_cast<intptr_t>(pOffer), nullptr);
    return true;
}

bool VFileTransferDialog::ReceiveRespondSendFile(int, int) {
    return false;  // nothing is announced without a meeting
}

bool VFileTransferDialog::ReceiveFileHeader(int iFromUserId, int iFileId, const char*, int64_t,
                                            int) {
    return false;  // no accepted offer without a meeting
}

bool VFileTransferDialog::ReceiveFileBlockRequest(int, int, const char*, int) {
    return false;  // nothing is served without a meeting
}

bool VFileTransferDialog::ReceiveFileBlock(int, int, const char*, int, int, const uint8_t*) {
    return true;  // a block that matches no receiving entry is ignored
}

// Copies the arguments into heap objects, so the caller's list may go away before the worker
// thread gets to the request.
void VFileTransferDialog::RequestSendFile(const char* sSaveDirectory,
                                          const DirectoryEntryList& vEntries, int iFromUserId) {
    auto* pSend = new SendFileRequest;
    pSend->m_sSaveDirectory = sSaveDirectory ? sSaveDirectory : "";
    pSend->m_vEntries = vEntries;
    pSend->m_iFromUserId = iFromUserId;
    auto* pRequest = new FileTransferRequest;
    pRequest->m_iType = FileTransferRequest::REQUEST_SEND;
    pRequest->m_pData = pSend;
    // Pushed last, when the request is complete: the worker may take and delete it at once.
    g_oFileTransferQueue.Push(pRequest);
}

void VFileTransferDialog::RespondSendFile(const char*, int, bool bAccepted) {
    // A refusal ends here without a message; only an accepted transfer shows the "preparing" text.
    if (!bAccepted)
        return;
    std::string sText = GUIEnvironment::Translate(
        "VORIZ.POneToOneFileTransferDialog::OnVFileTransferDialog_PrepareFileTransfer.PreparingFileTransfer");
    PostGUIMessage(VFileTransferDialog_PREPARING_FILE_TRANSFER_PhysicalGUI, reinterpret_cast<intptr_t>(CopyGUIText(sText.c_str())), nullptr);
}

// Posts its own copy of the listing, so the caller keeps vEntries; a null directory becomes an
// empty name.
void VFileTransferDialog::ReturnDirectoryContent(const char* sDirectory,
                                                 const DirectoryEntryList& vEntries) {
    auto* pContent = new DirectoryContent;
    pContent->m_sDirectory = sDirectory ? sDirectory : "";
    pContent->m_vEntries = vEntries;
    PostGUIMessage(VFileTransferDialog_DIRECTORY_CONTENT_PhysicalGUI, reinterpret_cast<intptr_t>(pContent), nullptr);
}

void VFileTransferDialog::AddReceivingFileForTesting(const ReceivingFile& uFile) {
    std::lock_guard<std::mutex> lock(m_uReceivingLock);
    m_lReceivingFiles.push_back(uFile);
}

std::vector<ReceivingFile> VFileTransferDialog::GetReceivingFilesForTesting() {
    std::lock_guard<std::mutex> lock(m_uReceivingLock);
    // Returns copies, so a test can inspect them after the lock is released while the worker goes
    // on changing the list.
    return std::vector<ReceivingFile>(m_lReceivingFiles.begin(), m_lReceivingFiles.end());
}
