/*
 * Moves files between participants as zip archives that the receiver fetches block by block. To
 * send, paths are packed and announced as a pending entry; an acceptance creates a serving entry,
 * and block requests are answered from the archive. To receive, an accepted offer becomes a list
 * entry, the header fixes its size and block count, and each stored block asks for the next until
 * the archive is queued for unpacking. Packing, unpacking and timer repeats are requests for the
 * queue thread. Each list has its own mutex.
 */
#include "facade/dialogs/VFileTransferDialog.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "facade/interface/ClientInterface.h"
#include "facade/GUIClientState.h"
#include "facade/GUIMeeting.h"
#include "facade/dialogs/VAttendeeControlDialog.h"
#include "facade/QueueWorker.h"
#include "gui/GUIEnvironment.h"
#include "gui/GUIMessage.h"
#include "gui/ChatRecord.h"
#include "gui/VGUIInterface.h"
#include "gui/VirtualGUI.h"
#include "platform/PlatformPaths.h"
#include "support/CZLib.h"
#include "support/ClientBase.h"
#include "support/InboundQueue.h"
#include "support/MyLog.h"
#include "support/OverwriteFileInfo.h"
#include "support/Participant.h"
#include "support/ProtectedGlobal.h"
#include "support/Utility.h"

// Requests travel as unique_ptr: whoever pushes one gives it up, and it is destroyed once the
// thread's handler is done with it.
InboundQueue<FileTransferRequest> g_oFileTransferQueue;
std::atomic<bool> g_bStopFileTransfer {false};

namespace {
// Wraps the translated text in the header and content marks of an alert. The message gets its text
// from CopyGUIText because sText ends with this function.
void PostFailureAlert(const char* sContentKey) {
    std::string sText =
        "<HEADER>" +
        GUIEnvironment::Translate("VORIZ.MainWindow::ReceiveFileBlock.FileTransferFailedHeader") +
        "</HEADER><CONTENT>" + GUIEnvironment::Translate(sContentKey) + "</CONTENT>";
    PostGUIMessage(VirtualGUI_ALERT_PhysicalGUI, reinterpret_cast<intptr_t>(CopyGUIText(sText.c_str())), nullptr);
}

// The largest block the block record's 16-bit length field carries.
constexpr int MAX_BLOCK_SIZE = 0xffff;
// Timer passes without a block after which an incoming file is given up.
constexpr int MAX_SILENT_PASSES = 30;
std::atomic<VGUIInterface*> g_pFrontEnd {nullptr};

// Cut to 32 bits, which is enough because only differences are used. Unsigned subtraction stays
// right across the wrap: from 0xFFFFFFF6 to 0x1E it gives 40 ms.
unsigned NowMs() {
    return unsigned(Utility::GetMilliseconds());
}

// Both kinds of separator count, since the name may come from another system: "a/b\c.zip" gives
// "c.zip". A path that ends in a separator gives an empty name, which ReceiveFileMessage refuses.
std::string BaseName(const std::string& sPath) {
    size_t i = sPath.find_last_of("/\\");
    return i == std::string::npos ? sPath : sPath.substr(i + 1);
}

// Names compared as the block record carries them: the first 16 bytes.
bool SameBlockName(const std::string& a, const std::string& b) {
    // Shorter names are compared whole, so "ZIPa" and "ZIPab" differ, while names that part only
    // at the 17th character count as equal.
    return a.compare(0, 16, b, 0, 16) == 0;
}

// The message carries its own heap copy, so the caller's record may live on the stack.
// RegisterPayloadReleases names the matching delete.
void PostProgress(int iMessageId, const FileTransferProgress& uProgress, char* pData = nullptr) {
    PostGUIMessage(iMessageId, reinterpret_cast<intptr_t>(new FileTransferProgress(uProgress)), pData);
}

// Progress figures: percent done, speed in 128-byte units per second and the seconds left. No
// division by zero: without elapsed time or blocks the figures stay 0.
void FillProgress(FileTransferProgress& u, int iDone, int iTotal, int iDoneSinceLast, int iBlockBytes,
                  unsigned iElapsedMs, unsigned iTotalMs, int iLeftBlocks) {
    // With 50 of 200 blocks done, 10 of them in the last 100 ms, 1024 bytes each and 500 ms in
    // total, this gives 25 percent. The speed is 102,400 bytes per second, shown as 800. The 150
    // blocks left at the same average take 1.5 seconds, shown as 1.
    u.m_iPercent = iTotal > 0 ? int(double(iDone) * 100.0 / iTotal) : 0;
    double fSpeed = iElapsedMs > 0 ? double(iDoneSinceLast) * iBlockBytes * 1000.0 / iElapsedMs : 0.0;
    double fAverage = iTotalMs > 0 ? double(iDone) * iBlockBytes * 1000.0 / iTotalMs : 0.0;
    u.m_iSpeed = int(fSpeed) / 128;
    double fRemaining = fAverage > 0 ? double(std::max(iLeftBlocks, 0)) * iBlockBytes / fAverage : 0.0;
    // Speed shows the latest stretch, while the time left uses the average of the whole transfer
    // and so jumps less. A very slow start can give more seconds than an int holds, hence the
    // limit.
    u.m_iRemainingSeconds = fRemaining < double(INT_MAX) ? int(fRemaining) : INT_MAX;
}

int AverageSpeed(int64_t iLength, unsigned iTotalMs) {
    if (iTotalMs == 0)
        return 0;
    // 125 times 0.0625 is 1000 / 128, which turns bytes per millisecond into the 128-byte units
    // per second of FillProgress. For example, 1,024,000 bytes in 2000 ms give 4000.
    double f = double(iLength) * 125.0 / iTotalMs * 0.0625;
    return f < double(INT_MAX) ? int(f) : INT_MAX;
}

// A fresh file in "GDDownload" of the private temporary folder; its name is ours, never the
// peer's. Empty on failure.
std::string CreateTemporaryFile() {
    std::string sTemp = PlatformPaths::GetTempFolder();
    if (sTemp.empty())
        return {};
    // The names are joined without a separator, so the temporary folder's path has to end in one.
    std::string sFolder = sTemp + "GDDownload";
    if (mkdir(sFolder.c_str(), 0700) != 0 && errno != EEXIST) {
        LOG_WRITE("VFileTransferDialog::ReceiveFileBlock", 2, "Error code: %d, error: %s", errno, std::strerror(errno));
        return {};
    }
    std::string sPath = sFolder + "/ZIPXXXXXX";
    // mkostemp replaces the six X in sPath itself and creates the file at the same moment, so the
    // name cannot collide with an existing file. The descriptor is closed again because
    // AppendToFile opens the file anew for each block.
    int iFd = mkostemp(sPath.data(), O_CLOEXEC);
    if (iFd < 0) {
        LOG_WRITE("VFileTransferDialog::ReceiveFileBlock", 2, "Error code: %d, error: %s", errno, std::strerror(errno));
        return {};
    }
    close(iFd);
    return sPath;
}

// Without O_CREAT a file that has disappeared is an error instead of starting again in the middle,
// and O_NOFOLLOW refuses a link in its place.
bool AppendToFile(const std::string& sPath, const uint8_t* pBytes, int iLength) {
    int iFd = open(sPath.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (iFd < 0)
        return false;
    bool bOk = true;
    int iDone = 0;
    while (iDone < iLength) {
        // One write may take only part of the bytes, so the loop goes on from iDone. An
        // interrupted call is simply repeated.
        ssize_t n = write(iFd, pBytes + iDone, size_t(iLength - iDone));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            bOk = false;
            break;
        }
        iDone += int(n);
    }
    close(iFd);
    return bOk;
}

// The meeting's own user uid.
std::string MyUserUid() {
    // Empty when there is no global state or this side is not in the participant list.
    // PToVCancelFileTransfer then finds no own uid to compare with.
    Participant uMe;
    ProtectedGlobal* oGlobal = ProtectedGlobal::GetInstance();
    if (oGlobal && oGlobal->GetParticipantIsMe(uMe))
        return uMe.m_sUserUid;
    return {};
}

// Kept beside the user id in the transfer records, so that a participant can be found again by uid
// when the user id has changed. Empty for an unknown participant.
std::string UserUidOf(int iUserId) {
    Participant u;
    ProtectedGlobal* oGlobal = ProtectedGlobal::GetInstance();
    if (oGlobal && oGlobal->GetParticipant(iUserId, u))
        return u.m_sUserUid;
    return {};
}

}  // namespace

// A message value is a bare number, so its id alone tells which record type has to be deleted. A
// new message with a record needs its entry here with exactly that type. The completed message is
// also posted with 0, which delete accepts.
void VFileTransferDialog::RegisterPayloadReleases() {
    // The data of these messages is null or a plain number.
    auto fOffer = [](intptr_t iValue, char*) { delete reinterpret_cast<FileTransferOffer*>(iValue); };
    auto fContent = [](intptr_t iValue, char*) { delete reinterpret_cast<DirectoryContent*>(iValue); };
    auto fProgress = [](intptr_t iValue, char*) { delete reinterpret_cast<FileTransferProgress*>(iValue); };
    RegisterGUIMessagePayloadRelease(VFileTransferDialog_FILE_OFFERED_PhysicalGUI, fOffer);
    RegisterGUIMessagePayloadRelease(VFileTransferDialog_REMOTE_FILE_OFFERED_PhysicalGUI, fOffer);
    RegisterGUIMessagePayloadRelease(VFileTransferDialog_DIRECTORY_CONTENT_PhysicalGUI, fContent);
    for (int iMessageId : {VFileTransferDialog_TRANSFER_PROGRESS_PhysicalGUI, VFileTransferDialog_TRANSFER_COMPLETED_PhysicalGUI,
                           VFileTransferDialog_RECEIVING_PROGRESS_PhysicalGUI, VFileTransferDialog_RECEIVING_COMPLETED_PhysicalGUI})
        RegisterGUIMessagePayloadRelease(iMessageId, fProgress);
}

// Without a private temporary folder the archive folder's path stays empty and nothing is deleted
// or created.
VFileTransferDialog::VFileTransferDialog() {
    m_iNextFileId = 0;
    RegisterPayloadReleases();
    std::string sTemp = PlatformPaths::GetTempFolder();
    if (sTemp.empty()) {
        LOG_WRITE("VFileTransferDialog::VFileTransferDialog", 3, "no private temporary folder: %s",
                  PlatformPaths::GetLastError().c_str());
        return;
    }
    m_sTempZipFolder = sTemp + "velk_temp_zipa";
    // Deleting first removes whatever the folder still holds. Should the folder survive that,
    // mkdir reports EEXIST and the existing folder is used.
    VirtualGUI::DeleteFolder(m_sTempZipFolder);
    if (mkdir(m_sTempZipFolder.c_str(), 0700) != 0 && errno != EEXIST) {
        LOG_WRITE("VFileTransferDialog::VFileTransferDialog", 2, "Error code: %d, error: %s", errno,
                  std::strerror(errno));
    }
}

// The thread is stopped first, because the queued work uses the same lists that are walked here
// without their locks. An empty path means that the file is already gone or belongs to another
// entry.
VFileTransferDialog::~VFileTransferDialog() {
    Stop();
    // Nothing the transfers made outlives the dialog.
    for (SendingFile& uFile : m_lSendingFiles)
        if (!uFile.m_sZipFilePath.empty())
            unlink(uFile.m_sZipFilePath.c_str());
    // A serving entry shares its archive with the pending entry it came from. The second unlink of
    // such a path just fails, and its result is not looked at.
    for (PendingSendFile& uEntry : m_lPendingSendFiles)
        if (!uEntry.m_sZipFilePath.empty())
            unlink(uEntry.m_sZipFilePath.c_str());
    for (std::list<ReceivingFile>* pList : {&m_lReceivingFiles, &m_lCompletedFiles})
        for (ReceivingFile& uFile : *pList)
            if (!uFile.m_sTempFilePath.empty())
                unlink(uFile.m_sTempFilePath.c_str());
}

void VFileTransferDialog::Stop() {
    StopQueueWorker(*this, g_oFileTransferQueue, g_bStopFileTransfer);
}

void VFileTransferDialog::Run() {
    LOG_WRITE("VFileTransferDialog::Run", 0, "Enter");
    RunQueueLoop(g_oFileTransferQueue, g_bStopFileTransfer,
                 [this](std::unique_ptr<FileTransferRequest> pRequest) { HandleRequest(*pRequest); });
    LOG_WRITE("VFileTransferDialog::Run", 0, "Exit");
}


// The variant holds one kind of work at a time, and its type selects the method. A kind that is
// not tested here would be dropped without a word, so a new one needs its branch.
void VFileTransferDialog::HandleRequest(const FileTransferRequest& uRequest) {
    if (std::holds_alternative<FileTransferRequest::CheckBlocks>(uRequest.m_uWork))
        BlockRequestTimer();
    else if (std::holds_alternative<FileTransferRequest::Unpack>(uRequest.m_uWork))
        UnpackCompletedFiles();
    else if (const auto* pAsked = std::get_if<SendFileRequest>(&uRequest.m_uWork))
        OnRequestSendFileInThread(*pAsked);
    else if (const auto* pSend = std::get_if<FileTransferRequest::SendFiles>(&uRequest.m_uWork))
        SendFiles(pSend->m_iToUserId, pSend->m_vPaths, pSend->m_sSaveDirectory, pSend->m_bResend);
}

// Read afresh at each call. On the sending side it decides whether progress is measured at all; on
// the receiving side it only selects which message ids carry the figures and the offer.
bool VFileTransferDialog::IsProgressReported() {
    int iType = GUIEnvironment::GetClientValues().m_iMeetingType;
    return iType == 1 || iType == 2;
}

void VFileTransferDialog::SetFrontEnd(VGUIInterface* pFrontEnd) {
    g_pFrontEnd = pFrontEnd;
}

// A front end set through SetFrontEnd goes before the one of the GUI singleton. The result may be
// null, and callers treat that as a no to any question.
VGUIInterface* VFileTransferDialog::FrontEnd() {
    if (VGUIInterface* p = g_pFrontEnd.load())
        return p;
    VirtualGUI* pGUI = VirtualGUI::m_oVirtualGUISingleton;
    return pGUI ? pGUI->GetFrontEnd() : nullptr;
}

// An entry for one user matches that user id alone. Target 0 admits anyone in the participant
// list, and a negative target only those whose type has a bit of 0x85, so type 0x04 passes and
// 0x02 does not. This side's own id is refused in each case.
bool VFileTransferDialog::IsAddressee(const PendingSendFile& uEntry, int iUserId) {
    if (iUserId <= 0 || iUserId == ClientBase::m_iUserId.load())
        return false;
    if (uEntry.m_iToUserId > 0)
        return uEntry.m_iToUserId == iUserId;
    Participant u;
    ProtectedGlobal* oGlobal = ProtectedGlobal::GetInstance();
    if (!oGlobal || !oGlobal->GetParticipant(iUserId, u))
        return false;
    return uEntry.m_iToUserId == 0 || (u.m_iUserType & 0x85) != 0;
}

// ---- Sending side -------------------------------------------------------------------------

bool VFileTransferDialog::CreateZipFile(PendingSendFile& uEntry) {
    // Fills the size, block and path fields of uEntry only when the archive is complete. After a
    // failure the path is still as the caller left it and the unfinished archive is deleted. Paths
    // that cannot be packed are logged and skipped, so the archive may hold fewer items than were
    // asked for.
    CZLib uZip;
    std::string sArchive = uZip.CreateNewZip();
    if (sArchive.empty())
        return false;
    for (const std::string& sPath : uEntry.m_vPaths) {
        struct stat st {};
        // Links and special files are never packed: only what is plainly a file or a folder.
        if (sPath.empty() || lstat(sPath.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
            LOG_WRITE("VFileTransferDialog::CreateZipFile", 2, "failed to find file %s", sPath.c_str());
            continue;
        }
        std::string sItem = sPath;
        while (sItem.size() > 1 && sItem.back() == '/')
            sItem.pop_back();
        // The index of the last slash marks where the item's own name begins. "/home/u/docs/"
        // first loses its final slash and then gives 7, while a bare name gives -1. Without the
        // trimming the last slash would be the one behind the name.
        size_t iSlash = sItem.find_last_of('/');
        int iPrefix = iSlash == std::string::npos ? -1 : int(iSlash);
        bool bOk = S_ISDIR(st.st_mode) ? uZip.AddFolderToArchive(sItem.c_str(), iPrefix)
                                       : uZip.AddFileToArchive(sItem.c_str(), iPrefix);
        if (!bOk)
            LOG_WRITE("VFileTransferDialog::CreateZipFile", 2, "failed to add folder %s", sPath.c_str());
    }
    if (!uZip.FinalizeZip()) {
        LOG_WRITE("VFileTransferDialog::CreateZipFile", 2, "failed to create zip file");
        unlink(sArchive.c_str());
        return false;
    }
    struct stat st {};
    // The archive's length is kept and announced as an int in SendingFile, so a larger archive
    // cannot be sent.
    if (stat(sArchive.c_str(), &st) != 0 || st.st_size > int64_t(INT_MAX)) {
        LOG_WRITE("VFileTransferDialog::CreateZipFile", 2, "failed to create zip file");
        unlink(sArchive.c_str());
        return false;
    }
    uEntry.m_ullOriginalSize = uZip.GetTotalSize();
    uEntry.m_ulZipFileSize = uint32_t(st.st_size);
    // The block record's length field has 16 bits.
    uEntry.m_iBlockSize = std::clamp(ClientInterface::GetFileBlockSize(), 1, MAX_BLOCK_SIZE);
    // Rounded up so that a partial last block counts: 100,000 bytes in blocks of 32,768 give 4
    // blocks, the last with 1,696 bytes. The lower limit of 1 above rules out a division by zero,
    // and the 64-bit sum cannot overflow.
    uEntry.m_iNumberOfBlock = int((int64_t(uEntry.m_ulZipFileSize) + uEntry.m_iBlockSize - 1) / uEntry.m_iBlockSize);
    uEntry.m_sZipFilePath = sArchive;
    LOG_WRITE("VFileTransferDialog::CreateZipFile", 0, "Zip File Name %s, zio file size is %d, original file size is %d",
              sArchive.c_str(), int(uEntry.m_ulZipFileSize), int(uEntry.m_ullOriginalSize));
    return true;
}

// Sends the offer with the archive's bare name, so the local folder stays unknown to the receiver.
// A failure is shown to the user, but the pending entry remains and a resend can announce it
// again.
void VFileTransferDialog::Announce(int iToUserId, const PendingSendFile& uEntry, const std::string& sSaveDirectory) {
    if (ClientInterface::SendFileMessage(iToUserId, uEntry.m_iFileId, int64_t(uEntry.m_ullOriginalSize),
                                         int64_t(uEntry.m_ulZipFileSize), BaseName(uEntry.m_sZipFilePath), sSaveDirectory))
        return;
    std::string sText = GUIEnvironment::Translate("VORIZ.FileTransferThreadFunction.SendFileMessageError");
    std::string sCaption = GUIEnvironment::Translate("VORIZ.FileTransferThreadFunction.SendFileMessageErrorTitle");
    LOG_WRITE("VFileTransferDialog::SendFiles", 2, "%s", sText.c_str());
    if (VGUIInterface* pFrontEnd = FrontEnd())
        pFrontEnd->ShowMessageBox(sCaption.c_str(), sText.c_str(), VGUIInterface::MESSAGE_BOX_NOTICE);
}

// Packs the paths and offers the archive, or with bResend offers the newest pending archive again
// without looking at vPaths. If that archive no longer exists, a resend packs vPaths like a new
// transfer. True means that an entry exists, even when the announcement itself failed.
bool VFileTransferDialog::SendFiles(int iToUserId, const std::vector<std::string>& vPaths,
                                    const std::string& sSaveDirectory, bool bResend) {
    PendingSendFile uEntry;
    bool bHave = false;
    if (bResend) {
        std::lock_guard<std::mutex> lock(m_uPendingLock);
        // Announced again only while its archive still exists.
        if (!m_lPendingSendFiles.empty() && access(m_lPendingSendFiles.back().m_sZipFilePath.c_str(), F_OK) == 0) {
            // Copied so that the announcement, a network call, runs without the lock.
            uEntry = m_lPendingSendFiles.back();
            bHave = true;
        }
    }
    if (!bHave) {
        // The number is taken before packing, so a failed attempt leaves a gap in the ids.
        uEntry.m_iFileId = m_iNextFileId++;
        uEntry.m_sTempZipFolder = m_sTempZipFolder;
        uEntry.m_vPaths = vPaths;
        uEntry.m_iToUserId = iToUserId;
        if (uEntry.m_vPaths.empty() || !CreateZipFile(uEntry))
            return false;
        // With every path skipped there is no content to offer, although an archive file may have
        // been made.
        if (uEntry.m_ulZipFileSize == 0 || uEntry.m_ullOriginalSize == 0) {
            LOG_WRITE("VFileTransferDialog::SendFiles", 2, "failed to create zip file.");
            unlink(uEntry.m_sZipFilePath.c_str());
            return false;
        }
        // The entry is listed before it is announced, because the receiver's answer may come at
        // once and ReceiveRespondSendFile looks for it here. Packing, which can take long, has run
        // without the lock.
        std::lock_guard<std::mutex> lock(m_uPendingLock);
        m_lPendingSendFiles.push_back(uEntry);
    } else if (uEntry.m_iToUserId > 0 && uEntry.m_iToUserId != iToUserId) {
        // The archive now goes to this participant (too): anyone it is announced to may ask.
        std::lock_guard<std::mutex> lock(m_uPendingLock);
        for (PendingSendFile& u : m_lPendingSendFiles)
            if (u.m_iFileId == uEntry.m_iFileId)
                u.m_iToUserId = iToUserId;
    }
    Announce(iToUserId, uEntry, sSaveDirectory);
    return true;
}

// Handles another participant's wish to get files from here: ask the local user, answer the
// participant, then pack and announce. It runs on the queue thread because both the question and
// the packing can take long. Someone who is no longer in the participant list gets no answer.
void VFileTransferDialog::OnRequestSendFileInThread(const SendFileRequest& uRequest) {
    Participant uAsking;
    ProtectedGlobal* oGlobal = ProtectedGlobal::GetInstance();
    if (!oGlobal || !oGlobal->GetParticipant(uRequest.m_iFromUserId, uAsking)) {
        LOG_WRITE("VFileTransferDialog::OnRequestSendFileInThread", 2, "not found");
        return;
    }
    std::vector<std::string> vPaths;
    std::string sList;
    for (const DirectoryEntry& uEntry : uRequest.m_vEntries) {
        // The name is a fixed array that may be filled to its last byte, so its length is limited
        // by the array and not by a terminator.
        std::string sPath(uEntry.m_sName, strnlen(uEntry.m_sName, sizeof uEntry.m_sName));
        if (sPath.empty())
            continue;
        vPaths.push_back(sPath);
        sList += sPath + "\r\n";
    }
    // Another participant reads files of this computer only with the local user's yes, in
    // every kind of meeting; no front end, no yes.
    VGUIInterface* pFrontEnd = FrontEnd();
    bool bApprove = pFrontEnd && !vPaths.empty() && pFrontEnd->ConfirmSendFileRequest(uAsking.m_sUserName, sList.c_str());
    LOG_WRITE("VFileTransferDialog::OnRequestSendFileInThread", 0, "bApprove = %s", bApprove ? "true" : "false");
    if (!bApprove) {
        ClientInterface::RespondSendFile(uRequest.m_sSaveDirectory, uRequest.m_iFromUserId, false);
        LOG_WRITE("VFileTransferDialog::OnRequestSendFileInThread", 0, "Rejected File transfer From User %s, From user Id %d",
                  uRequest.m_sSaveDirectory.c_str(), uRequest.m_iFromUserId);
        return;
    }
    // In meeting type 1 the approved transfer is also made known in the chat: a record for the
    // local chat window and a message to everybody.
    if (GUIEnvironment::GetClientValues().m_iMeetingType == 1) {
        std::string sNotice = GUIEnvironment::Translate("VORIZ.CMainFrm::RequestSendFile.RequestMessage1") + " " +
                              uAsking.m_sUserName + " " +
                              GUIEnvironment::Translate("VORIZ.CMainFrm::RequestSendFile.RequestMessage4") + "\r\n" + sList;
        LOG_WRITE("VFileTransferDialog::OnRequestSendFileInThread", 0, "Sent Message to the chat window , messagae %s",
                  sNotice.c_str());
        auto* pRecord = new ChatRecord;
        std::string sFormat = GUIEnvironment::Translate("Client.ClientController::ProcessInboundMeetingPacket.ToAll");
        // The placeholder is replaced by hand, so any other percent sign in the translation stays
        // plain text. A translation without "%s" is used as it is.
        size_t iAt = sFormat.find("%s");
        pRecord->m_sSenderName = iAt == std::string::npos
                                     ? sFormat
                                     : sFormat.replace(iAt, 2, GUIEnvironment::GetClientValues().m_sUserName);
        pRecord->m_iUserId = ClientBase::m_iUserId.load();
        pRecord->m_iValue = 0;
        pRecord->m_sMessage = sNotice;
        PostGUIMessage(VirtualGUI_CHAT_MESSAGE_PhysicalGUI, reinterpret_cast<intptr_t>(pRecord), nullptr);
        VirtualGUI* pGUI = VirtualGUI::m_oVirtualGUISingleton;
        if (pGUI && pGUI->m_oAttendeeControlDialog)
            pGUI->m_oAttendeeControlDialog->SendChatMessage(0, sNotice.c_str());
    }
    // The yes goes out before packing, so the other side can show that the transfer is being
    // prepared while it waits for the announcement.
    ClientInterface::RespondSendFile(uRequest.m_sSaveDirectory, uRequest.m_iFromUserId, true);
    PendingSendFile uEntry;
    uEntry.m_iFileId = m_iNextFileId++;
    uEntry.m_sTempZipFolder = m_sTempZipFolder;
    uEntry.m_vPaths = vPaths;
    uEntry.m_iToUserId = uRequest.m_iFromUserId;
    // No further answer follows a failed packing; the asking side has only had the yes.
    if (!CreateZipFile(uEntry) || uEntry.m_ulZipFileSize == 0 || uEntry.m_ullOriginalSize == 0) {
        LOG_WRITE("VFileTransferDialog::OnRequestSendFileInThread", 2, "failed to create zip file.");
        if (!uEntry.m_sZipFilePath.empty())
            unlink(uEntry.m_sZipFilePath.c_str());
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_uPendingLock);
        m_lPendingSendFiles.push_back(uEntry);
    }
    Announce(uRequest.m_iFromUserId, uEntry, uRequest.m_sSaveDirectory);
    LOG_WRITE("VFileTransferDialog::OnRequestSendFileInThread", 0, "Starting File transfer From User %s",
              uRequest.m_sSaveDirectory.c_str());
}

// Called when a participant accepts an offer. The pending entry stays in its list, because an
// offer to several participants can be accepted by each of them, and each gets a serving entry
// with its own progress. False means an unknown file or a participant it was not offered to.
bool VFileTransferDialog::ReceiveRespondSendFile(int iToUserId, int iFileId) {
    PendingSendFile uEntry;
    {
        std::lock_guard<std::mutex> lock(m_uPendingLock);
        auto it = std::find_if(m_lPendingSendFiles.begin(), m_lPendingSendFiles.end(),
                               [&](const PendingSendFile& u) { return u.m_iFileId == iFileId; });
        if (it == m_lPendingSendFiles.end())
            return false;
        // Copying lets the pending lock go before the sending lock is taken. DeleteArchiveIfUnused
        // holds them in the order sending, then pending, and taking them the other way round here
        // could deadlock.
        uEntry = *it;
    }
    // Only a participant the archive was announced to may fetch it.
    if (!IsAddressee(uEntry, iToUserId)) {
        LOG_WRITE("VFileTransferDialog::ReceiveRespondSendFile", 2, "file %d was not offered to user %d", iFileId, iToUserId);
        return false;
    }
    SendingFile uFile;
    uFile.m_iFileId = iFileId;
    uFile.m_iToUserId = iToUserId;
    uFile.m_sToUserUid = UserUidOf(iToUserId);
    uFile.m_iNumberOfBlock = uEntry.m_iNumberOfBlock;
    uFile.m_iBlockSize = uEntry.m_iBlockSize;
    uFile.m_ulFileLength = int(uEntry.m_ulZipFileSize);
    uFile.m_sZipFilePath = uEntry.m_sZipFilePath;
    uFile.m_sFileName = BaseName(uEntry.m_sZipFilePath);
    uFile.m_sTempZipFolder = uEntry.m_sTempZipFolder;
    uFile.m_vPaths = uEntry.m_vPaths;
    // An entry is listed only if the header could be sent, since without it the receiver does not
    // know what to ask for.
    if (ClientInterface::SendFileHeader(iToUserId, iFileId, uFile.m_sFileName, uFile.m_ulFileLength,
                                        uFile.m_iNumberOfBlock)) {
        std::lock_guard<std::mutex> lock(m_uSendingLock);
        // One serving entry per file and receiver; an accepted file asked for again starts over.
        auto it = std::find_if(m_lSendingFiles.begin(), m_lSendingFiles.end(), [&](const SendingFile& u) {
            return u.m_iFileId == iFileId && u.m_iToUserId == iToUserId;
        });
        uFile.m_ulLastProgressTime = NowMs();
        if (it == m_lSendingFiles.end())
            m_lSendingFiles.push_back(uFile);
        else if (!it->m_bCompleted && !it->m_bCancelled)
            *it = uFile;
    }
    return true;
}

// Deletes the archive when no live serving entry uses it and its offer was for a single
// participant. An archive offered to user 5 is deleted, and its pending entry removed, once user 5
// has it. One offered to 0 or -1 stays until the dialog is destroyed. The caller holds
// m_uSendingLock.
void VFileTransferDialog::DeleteArchiveIfUnused(const std::string& sPath) {
    if (sPath.empty())
        return;
    // Under the sending list's lock: another receiver still being served keeps it.
    for (const SendingFile& u : m_lSendingFiles)
        if (u.m_sZipFilePath == sPath && !u.m_bCompleted && !u.m_bCancelled)
            return;
    {
        std::lock_guard<std::mutex> lock(m_uPendingLock);
        for (auto it = m_lPendingSendFiles.begin(); it != m_lPendingSendFiles.end(); ++it) {
            if (it->m_sZipFilePath != sPath)
                continue;
            // An offer to everybody or to the staff stays open for the others.
            if (it->m_iToUserId <= 0)
                return;
            m_lPendingSendFiles.erase(it);
            break;
        }
    }
    unlink(sPath.c_str());
}

// The caller sets m_bCompleted or m_bCancelled first, and holds m_uSendingLock. The path is
// cleared before the check, so this entry does not count as a user of its own archive and later
// block requests for it are refused.
void VFileTransferDialog::EndSending(SendingFile& uFile) {
    std::string sPath = uFile.m_sZipFilePath;
    uFile.m_sZipFilePath.clear();
    DeleteArchiveIfUnused(sPath);
}

// Answers one block request from the archive. The receiver sets the pace: nothing is sent ahead,
// and the same block may be asked for again. Block -1 is the receiver's cancel. The lock is held
// throughout, so no other call can delete the archive while it is being read.
bool VFileTransferDialog::ReceiveFileBlockRequest(int iToUserId, int iFileId, const char* sFileName, int iBlockId) {
    const std::string sName = sFileName ? sFileName : "";
    std::lock_guard<std::mutex> lock(m_uSendingLock);
    if (m_lSendingFiles.empty())
        return false;
    // Entries that were cancelled but still name an archive are cleaned up on the way.
    for (SendingFile& uFile : m_lSendingFiles) {
        if (uFile.m_bCancelled && !uFile.m_sZipFilePath.empty())
            EndSending(uFile);
    }
    // Served only to the receiver that accepted this very file.
    auto it = std::find_if(m_lSendingFiles.begin(), m_lSendingFiles.end(), [&](const SendingFile& u) {
        return u.m_iFileId == iFileId && u.m_iToUserId == iToUserId && u.m_sFileName == sName;
    });
    if (it == m_lSendingFiles.end() || it->m_bCancelled) {
        LOG_WRITE("VFileTransferDialog::ReceiveFileBlockRequest", 2, "no file %d \"%s\" is served to user %d", iFileId,
                  sName.c_str(), iToUserId);
        return false;
    }
    SendingFile& uFile = *it;
    if (iBlockId == -1) {
        uFile.m_bCancelled = true;
        EndSending(uFile);
        return true;
    }
    // The empty path also catches a finished transfer whose archive has already been given up.
    if (iBlockId < 0 || iBlockId >= uFile.m_iNumberOfBlock || uFile.m_sZipFilePath.empty()) {
        LOG_WRITE("VFileTransferDialog::ReceiveFileBlockRequest", 2, "block %d of file %d is refused (%d blocks)", iBlockId,
                  iFileId, uFile.m_iNumberOfBlock);
        return false;
    }
    int iFd = open(uFile.m_sZipFilePath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (iFd < 0) {
        LOG_WRITE("VFileTransferDialog::ReceiveFileBlockRequest", 2, "Error code: %d, error: %s", errno, std::strerror(errno));
        uFile.m_bCancelled = true;
        EndSending(uFile);
        return false;
    }
    std::vector<uint8_t> vBlock(size_t(uFile.m_iBlockSize));
    ssize_t iRead = 0;
    // pread may return less than asked for, so it is repeated until the block is full or the file
    // ends. For 100,000 bytes in blocks of 32,768, block 3 starts at 98,304, reads 1,696 bytes and
    // stops when the next read returns 0.
    while (iRead < uFile.m_iBlockSize) {
        ssize_t n = pread(iFd, vBlock.data() + iRead, size_t(uFile.m_iBlockSize - iRead),
                          off_t(int64_t(iBlockId) * uFile.m_iBlockSize + iRead));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        iRead += n;
    }
    close(iFd);
    // Nothing is sent after a failed read. The receiving side's timer repeats a request that stays
    // unanswered.
    if (iRead <= 0)
        return true;
    ClientInterface::SendFileBlock(iToUserId, iFileId, uFile.m_sFileName, iBlockId, int(iRead), vBlock.data());
    // Follows the request rather than counting up, so a repeated block does not push the progress
    // beyond the real position.
    uFile.m_iNextBlock = iBlockId + 1;
    const bool bReport = IsProgressReported();
    const unsigned iNow = NowMs();
    const unsigned iElapsed = iNow - uFile.m_ulLastProgressTime;
    // At most one progress message per 50 ms, so that small blocks do not flood the front end.
    // Blocks in between are not lost: they are counted at the next message through
    // m_iLastProgressBlock.
    if (bReport && iElapsed > 50) {
        uFile.m_ulTotalMilliseconds += iElapsed;
        FileTransferProgress u;
        u.m_iFromUserId = ClientBase::m_iUserId.load();
        u.m_iToUserId = iToUserId;
        u.m_iFileId = iFileId;
        FillProgress(u, uFile.m_iNextBlock, uFile.m_iNumberOfBlock, uFile.m_iNextBlock - uFile.m_iLastProgressBlock,
                     uFile.m_iBlockSize, iElapsed, uFile.m_ulTotalMilliseconds, uFile.m_iNumberOfBlock - iBlockId);
        uFile.m_iLastProgressBlock = uFile.m_iNextBlock;
        uFile.m_ulLastProgressTime = iNow;
        PostProgress(VFileTransferDialog_TRANSFER_PROGRESS_PhysicalGUI, u);
    }
    if (uFile.m_iNextBlock >= uFile.m_iNumberOfBlock) {
        // Set before EndSending, whose check for other users of the archive passes over completed
        // entries.
        uFile.m_bCompleted = true;
        if (bReport) {
            FileTransferProgress u;
            u.m_iFromUserId = ClientBase::m_iUserId.load();
            u.m_iToUserId = iToUserId;
            u.m_iFileId = iFileId;
            u.m_iPercent = 100;
            u.m_iSpeed = AverageSpeed(uFile.m_ulFileLength, uFile.m_ulTotalMilliseconds);
            u.m_iElapsedSeconds = int(uFile.m_ulTotalMilliseconds / 1000);
            // The data value 1 sets the sender's completion apart from the receiver's, which is
            // posted with null data. The release functions ignore it.
            PostProgress(VFileTransferDialog_TRANSFER_COMPLETED_PhysicalGUI, u, reinterpret_cast<char*>(intptr_t {1}));
        }
        // The archive goes once the last block is out (in meeting type 2 even when others
        // were offered it too).
        if (GUIEnvironment::GetClientValues().m_iMeetingType == 2) {
            unlink(uFile.m_sZipFilePath.c_str());
            uFile.m_sZipFilePath.clear();
        } else {
            EndSending(uFile);
        }
    }
    return true;
}

// ---- Receiving side -----------------------------------------------------------------------

bool VFileTransferDialog::ReceiveFileMessage(int iFromUserId, int iFileId, int64_t iOriginalSize,
                                             int64_t iZipFileSize, const char* sFileName,
                                             const char* sSaveDirectory) {
    // Turns an incoming offer into a message for the front end; nothing is stored here, and a
    // transfer starts only with AcceptFileOffer. A sender missing from the participant list is
    // logged, and the offer goes on without a name.
    auto* pOffer = new FileTransferOffer;
    pOffer->m_iFromUserId = iFromUserId;
    pOffer->m_iFileId = iFileId;
    pOffer->m_iOriginalSize = iOriginalSize;
    pOffer->m_iZipFileSize = iZipFileSize;
    // Shown only: the name never reaches a path here.
    pOffer->m_sFileName = BaseName(sFileName ? sFileName : "");
    Participant uSender;
    ProtectedGlobal* pGlobal = ProtectedGlobal::GetInstance();
    if (pGlobal && pGlobal->GetParticipant(iFromUserId, uSender))
        pOffer->m_sFromUserName = uSender.m_sUserName;
    else
        LOG_WRITE("VFileTransferDialog::ReceiveFileMessage", 2, "GetParticipant(%d) failed", iFromUserId);
    LOG_WRITE("VFileTransferDialog::ReceiveFileMessage", 0, "ulZipFileSize = %d, ulOriginalFileSize = %d",
              static_cast<int>(iZipFileSize), static_cast<int>(iOriginalSize));
    // Sizes the transfer cannot carry (none, negative, beyond the 32-bit length) are no offer.
    if (iZipFileSize <= 0 || iOriginalSize <= 0 || iZipFileSize > INT_MAX || pOffer->m_sFileName.empty()) {
        // Not posted yet, so the record still belongs to this method.
        delete pOffer;
        return false;
    }
    if (sSaveDirectory && *sSaveDirectory) {
        // The folder the sender suggests is shown to the user; files go only where the user
        // chooses on accepting.
        pOffer->m_sSaveDirectory = sSaveDirectory;
        LOG_WRITE("VFileTransferDialog::ReceiveFileMessage", 0, "File Save Directory : %s", sSaveDirectory);
    }
    // From here on the record belongs to the message and must not be touched again.
    PostGUIMessage(IsProgressReported() ? VFileTransferDialog_REMOTE_FILE_OFFERED_PhysicalGUI
                                        : VFileTransferDialog_FILE_OFFERED_PhysicalGUI,
                   reinterpret_cast<intptr_t>(pOffer), nullptr);
    return true;
}

// Starts receiving an offered file into the folder the user chose. The list entry is made first
// and the sender asked second, because the header may arrive at once and ReceiveFileHeader needs
// the entry. False also covers an offer that is already being received.
bool VFileTransferDialog::AcceptFileOffer(const FileTransferOffer& uOffer, const std::string& sFolder) {
    char aReal[PATH_MAX];
    struct stat st {};
    // The resolved absolute path is stored, since the unpacking happens later on another thread
    // and must not depend on the working directory at that time.
    if (sFolder.empty() || !realpath(sFolder.c_str(), aReal) || stat(aReal, &st) != 0 || !S_ISDIR(st.st_mode)) {
        LOG_WRITE("VFileTransferDialog::AcceptFileOffer", 2, "the folder \"%s\" cannot take files", sFolder.c_str());
        return false;
    }
    if (uOffer.m_iZipFileSize <= 0 || uOffer.m_iZipFileSize > INT_MAX || uOffer.m_sFileName.empty())
        return false;
    ReceivingFile uFile;
    uFile.m_iFileId = uOffer.m_iFileId;
    uFile.m_iFromUserId = uOffer.m_iFromUserId;
    uFile.m_sFromUserUid = UserUidOf(uOffer.m_iFromUserId);
    uFile.m_sSaveDirectory = aReal;
    uFile.m_sFileName = BaseName(uOffer.m_sFileName);
    uFile.m_lOfferedLength = uOffer.m_iZipFileSize;
    {
        std::lock_guard<std::mutex> lock(m_uReceivingLock);
        // The id is numbered by the sender, so only id and sender together identify a file. Ended
        // entries stay in the list but do not block a new attempt.
        for (const ReceivingFile& u : m_lReceivingFiles)
            if (u.m_iFileId == uFile.m_iFileId && u.m_iFromUserId == uFile.m_iFromUserId && !u.m_bCompleted &&
                !u.m_bCancelled && !u.m_bFailed)
                return false;  // accepted already
        m_lReceivingFiles.push_back(uFile);
    }
    if (ClientInterface::RequestFile(uOffer.m_iFromUserId, uOffer.m_iFileId))
        return true;
    // The request could not be sent, so the new entry is taken back. The lock was free in the
    // meantime, hence the new search. A block count of 0 shows that no header has reached the
    // entry.
    std::lock_guard<std::mutex> lock(m_uReceivingLock);
    for (auto it = m_lReceivingFiles.begin(); it != m_lReceivingFiles.end(); ++it)
        if (it->m_iFileId == uFile.m_iFileId && it->m_iFromUserId == uFile.m_iFromUserId && !it->m_bCompleted &&
            !it->m_bCancelled && !it->m_bFailed && it->m_iNumberOfBlock == 0) {
            m_lReceivingFiles.erase(it);
            break;
        }
    return false;
}

// Accepts the sender's description of the archive and asks for block 0, which starts the chain in
// ReceiveFileBlock. A second header for the same file is refused because the block count is
// already set, so sizes cannot change during a transfer.
bool VFileTransferDialog::ReceiveFileHeader(int iFromUserId, int iFileId, const char* sFileName, int64_t iFileLength,
                                            int iNumberOfBlock) {
    const std::string sName = sFileName ? sFileName : "";
    std::string sRequestName;
    {
        std::lock_guard<std::mutex> lock(m_uReceivingLock);
        auto it = std::find_if(m_lReceivingFiles.begin(), m_lReceivingFiles.end(), [&](const ReceivingFile& u) {
            return u.m_iFileId == iFileId && u.m_iFromUserId == iFromUserId && !u.m_bCompleted && !u.m_bCancelled &&
                   !u.m_bFailed;
        });
        if (it == m_lReceivingFiles.end())
            return false;
        // The header must describe the archive offered: same name and size, and blocks the
        // block record can carry (no more blocks than bytes, none above 65,535 bytes).
        bool bValid = sName == it->m_sFileName && iFileLength == it->m_lOfferedLength && iFileLength > 0 &&
                      iNumberOfBlock > 0 && iNumberOfBlock <= iFileLength &&
                      (iFileLength + iNumberOfBlock - 1) / iNumberOfBlock <= MAX_BLOCK_SIZE && it->m_iNumberOfBlock == 0;
        // For an offer of 100,000 bytes, 4 blocks pass because they need 25,000 bytes each, while
        // a single block is refused because it would exceed 65,535.
        if (!bValid) {
            LOG_WRITE("VFileTransferDialog::ReceiveFileHeader", 2,
                      "header of file %d refused: \"%s\", %lld bytes in %d blocks", iFileId, sName.c_str(),
                      static_cast<long long>(iFileLength), iNumberOfBlock);
            return false;
        }
        it->m_ulFileLength = int(iFileLength);
        it->m_iNumberOfBlock = iNumberOfBlock;
        it->m_iBlockSize = 0;  // block 0 tells it
        it->m_ulLastProgressTime = NowMs();
        it->m_iRequestTimer = 0;
        sRequestName = it->m_sFileName;
    }
    // Sent after the lock is released, with the name copied out of the entry.
    ClientInterface::RequestFileBlock(iFromUserId, iFileId, sRequestName, 0);
    return true;
}

// Ends an incoming file for good and deletes what was received. The entry stays in the list with
// its flag, and the lookups pass over flagged entries, so late blocks find nothing. The caller
// holds m_uReceivingLock.
void VFileTransferDialog::EndReceiving(ReceivingFile& uFile, bool bFailed) {
    if (bFailed)
        uFile.m_bFailed = true;
    else
        uFile.m_bCancelled = true;
    if (!uFile.m_sTempFilePath.empty()) {
        unlink(uFile.m_sTempFilePath.c_str());
        uFile.m_sTempFilePath.clear();
    }
}

// Stores one block and asks for the next, so one request at a time is normally under way. Blocks
// are appended in strict order, which is why only block m_iReceivedBlock is taken. A block for an
// unknown or ended file is ignored with true, as it may simply be late.
bool VFileTransferDialog::ReceiveFileBlock(int iFromUserId, int iFileId, const char* sFileName, int iBlockId,
                                           int iBlockLength, const uint8_t* pBlock) {
    // At most 16 bytes are read, so a name that fills the field without a terminator is no
    // problem.
    const std::string sName = sFileName ? std::string(sFileName, strnlen(sFileName, 16)) : std::string();
    std::unique_lock<std::mutex> lock(m_uReceivingLock);
    // The block record's file id has 16 bits.
    auto it = std::find_if(m_lReceivingFiles.begin(), m_lReceivingFiles.end(), [&](const ReceivingFile& u) {
        // Only the low 16 bits are compared: file 65,537 arrives as 1. Sender and name narrow the
        // match down.
        return !u.m_bCompleted && !u.m_bCancelled && !u.m_bFailed && u.m_iFromUserId == iFromUserId &&
               (u.m_iFileId & 0xffff) == (iFileId & 0xffff) && SameBlockName(u.m_sFileName, sName);
    });
    if (it == m_lReceivingFiles.end())
        return true;
    ReceivingFile& uFile = *it;
    if (iBlockId == -1) {
        LOG_WRITE("VFileTransferDialog::ReceiveFileBlock", 0, "file %d cancelled by its sender", iFileId);
        EndReceiving(uFile, false);
        return true;
    }
    if (uFile.m_iNumberOfBlock == 0)
        return true;  // before the header: nothing was asked for yet
    if (iBlockId != uFile.m_iReceivedBlock) {
        // Block 0 first, then only the next one; a block ahead of it is asked for again.
        LOG_WRITE("VFileTransferDialog::ReceiveFileBlock", 2, "block %d dropped, expecting %d", iBlockId,
                  uFile.m_iReceivedBlock);
        if (iBlockId > uFile.m_iReceivedBlock)
            ClientInterface::RequestFileBlock(uFile.m_iFromUserId, uFile.m_iFileId, uFile.m_sFileName,
                                              uFile.m_iReceivedBlock);
        return true;
    }
    // Block 0 sets the block size: every block but the last has exactly as many bytes, and the
    // last one ends the file where the header said.
    int iBlockSize = uFile.m_iBlockSize;
    // The size is checked against the header. For 100,000 bytes in 4 blocks, a first block of
    // 32,768 bytes fits because it makes 4 blocks; 20,000 would make 5, and the file fails.
    if (iBlockId == 0) {
        const int64_t iLength = uFile.m_ulFileLength;
        const bool bFits = uFile.m_iNumberOfBlock == 1
                               ? iBlockLength == iLength
                               : iBlockLength >= 1 && iBlockLength <= MAX_BLOCK_SIZE &&
                                     (iLength + iBlockLength - 1) / iBlockLength == uFile.m_iNumberOfBlock;
        iBlockSize = bFits ? iBlockLength : -1;
    }
    const bool bLast = iBlockId == uFile.m_iNumberOfBlock - 1;
    // With blocks of 32,768 bytes, blocks 0 to 2 must have that length and block 3 the remaining
    // 100,000 - 98,304 = 1,696 bytes.
    const int64_t iExpected = iBlockSize <= 0 ? -1
                              : bLast         ? int64_t(uFile.m_ulFileLength) - int64_t(iBlockId) * iBlockSize
                                              : int64_t(iBlockSize);
    if (iBlockLength != iExpected || (iBlockLength > 0 && !pBlock)) {
        // A block of the wrong length breaks the archive: the file fails, the sender stops.
        LOG_WRITE("VFileTransferDialog::ReceiveFileBlock", 2, "block %d of file %d has %d bytes, %lld expected", iBlockId,
                  iFileId, iBlockLength, static_cast<long long>(iExpected));
        EndReceiving(uFile, true);
        // Block -1 tells the sender to stop, and ReceiveFileBlockRequest there ends the serving
        // entry.
        ClientInterface::RequestFileBlock(uFile.m_iFromUserId, uFile.m_iFileId, uFile.m_sFileName, -1);
        // The alert needs nothing from the entry, so it is posted without holding up other
        // transfers.
        lock.unlock();
        PostFailureAlert("VORIZ.MainWindow::ReceiveFileBlock.FileTransferFailed");
        return false;
    }
    if (uFile.m_sTempFilePath.empty()) {
        uFile.m_sTempFilePath = CreateTemporaryFile();
        if (uFile.m_sTempFilePath.empty())
            return false;  // the timer asks for block 0 again
        LOG_WRITE("VFileTransferDialog::ReceiveFileBlock", 0,
                  "iFromUserId = %d, iFileId = %d, iBlockId = %d, m_oTempZipFileName = %s, m_oFileReceiverDetails.size() = %d",
                  iFromUserId, iFileId, iBlockId, uFile.m_sTempFilePath.c_str(), int(m_lReceivingFiles.size()));
        LOG_WRITE("VFileTransferDialog::ReceiveFileBlock", 0, "created local temporary file: %s, for receiving file %s from UserId %d",
                  uFile.m_sTempFilePath.c_str(), uFile.m_sFileName.c_str(), iFromUserId);
    }
    if (!AppendToFile(uFile.m_sTempFilePath, pBlock, iBlockLength)) {
        LOG_WRITE("VFileTransferDialog::ReceiveFileBlock", 2, "fail to open file %s, iBlockId = %d.",
                  uFile.m_sTempFilePath.c_str(), iBlockId);
        return true;  // asked for again by the timer
    }
    // The state moves on only after the block is in the file. Until then the same block stays
    // expected, and a repeated block 0 sets the size again. The reset timer gives the sender a
    // full new period of patience.
    uFile.m_iBlockSize = iBlockSize;
    ++uFile.m_iReceivedBlock;
    uFile.m_iRequestTimer = 0;
    const bool bReport = IsProgressReported();
    const unsigned iNow = NowMs();
    const unsigned iElapsed = iNow - uFile.m_ulLastProgressTime;
    // Measured in each kind of meeting, unlike on the sending side; only the message id depends on
    // the type. The first stretch starts at the header's arrival.
    if (iElapsed > 50) {
        uFile.m_ulTotalMilliseconds += iElapsed;
        FileTransferProgress u;
        u.m_iFromUserId = uFile.m_iFromUserId;
        u.m_sFromUserUid = uFile.m_sFromUserUid;
        u.m_iToUserId = ClientBase::m_iUserId.load();
        u.m_iFileId = uFile.m_iFileId;
        FillProgress(u, uFile.m_iReceivedBlock, uFile.m_iNumberOfBlock, uFile.m_iReceivedBlock - uFile.m_iLastProgressBlock,
                     iBlockLength, iElapsed, uFile.m_ulTotalMilliseconds, uFile.m_iNumberOfBlock - uFile.m_iReceivedBlock);
        uFile.m_iLastProgressBlock = uFile.m_iReceivedBlock;
        uFile.m_ulLastProgressTime = iNow;
        PostProgress(bReport ? VFileTransferDialog_TRANSFER_PROGRESS_PhysicalGUI
                             : VFileTransferDialog_RECEIVING_PROGRESS_PhysicalGUI, u);
    }
    if (uFile.m_iReceivedBlock == uFile.m_iNumberOfBlock) {
        // The entry itself stays in the list as completed, while a copy goes to the list for
        // unpacking. The completed lock is taken inside the receiving lock, so code that holds the
        // completed lock must not ask for the receiving one.
        uFile.m_bCompleted = true;
        {
            std::lock_guard<std::mutex> lockCompleted(m_uCompletedLock);
            m_lCompletedFiles.push_back(uFile);
        }
        // The completed list's copy owns the temporary file from now on.
        uFile.m_sTempFilePath.clear();
        FileTransferProgress u;
        u.m_iFromUserId = uFile.m_iFromUserId;
        u.m_sFromUserUid = uFile.m_sFromUserUid;
        u.m_iToUserId = ClientBase::m_iUserId.load();
        u.m_iFileId = uFile.m_iFileId;
        u.m_iPercent = 100;
        // A file that arrives entirely within the first 50 ms has no measured time, so its speed
        // is reported as 0.
        u.m_iSpeed = AverageSpeed(uFile.m_ulFileLength, uFile.m_ulTotalMilliseconds);
        u.m_iElapsedSeconds = int(uFile.m_ulTotalMilliseconds / 1000);
        PostProgress(bReport ? VFileTransferDialog_TRANSFER_COMPLETED_PhysicalGUI
                             : VFileTransferDialog_RECEIVING_COMPLETED_PhysicalGUI, u);
        // Unpacking may have to ask the user about existing files, so it is left to the queue
        // thread instead of being done here under the lock.
        g_oFileTransferQueue.Push(std::make_unique<FileTransferRequest>(FileTransferRequest {FileTransferRequest::Unpack {}}));
        return true;
    }
    // If the request cannot be sent, the file is given up at once rather than left to the timer.
    if (!ClientInterface::RequestFileBlock(uFile.m_iFromUserId, uFile.m_iFileId, uFile.m_sFileName, uFile.m_iReceivedBlock)) {
        EndReceiving(uFile, true);
        lock.unlock();
        PostFailureAlert("VORIZ.MainWindow::ReceiveFileBlock.ReceiveFileBlockFailed");
    }
    return true;
}

// Unpacks the received archives into the folders chosen on acceptance and reports each result to
// its sender. It runs on the queue thread. One pass takes all files waiting, so a later request
// may find the list empty and do nothing.
void VFileTransferDialog::UnpackCompletedFiles() {
    std::list<ReceivingFile> lFiles;
    {
        std::lock_guard<std::mutex> lock(m_uCompletedLock);
        // Swapping empties the shared list at once, so the lock is not held during questions and
        // unpacking, and new files can be added meanwhile.
        lFiles.swap(m_lCompletedFiles);
    }
    for (ReceivingFile& uFile : lFiles) {
        CZLib uZip;
        std::list<OverwriteFileInfo> lExisting;
        // A first look at the archive collects the files that exist already. The user is asked
        // before anything is unpacked, and the approved ones are handed to the second step.
        bool bOk = uZip.PreUnZip_CheckOverwriting(uFile.m_sTempFilePath.c_str(), uFile.m_sSaveDirectory.c_str(), lExisting);
        if (bOk) {
            std::list<OverwriteFileInfo> lOverwrite;
            if (!lExisting.empty()) {
                const int iType = GUIEnvironment::GetClientValues().m_iMeetingType;
                const int iRole = GUIClientState().GetRoleFlags();
                if ((iType == 1 && (iRole & 0x40)) || (iType == 2 && (iRole & 0x1)))
                    ClientInterface::SendFileOverwriteAlert(uFile.m_iFromUserId);
                // Without a front end nobody said yes: the existing files stay.
                VGUIInterface* pFrontEnd = FrontEnd();
                bool bAll = false;
                for (const OverwriteFileInfo& uInfo : lExisting) {
                    if (bAll) {
                        lOverwrite.push_back(uInfo);
                        continue;
                    }
                    int iAnswer = pFrontEnd ? pFrontEnd->ConfirmFileOverwrite(&uInfo, uInfo.m_sTargetPath.c_str(),
                                                                              int64_t(uInfo.m_uStat.st_size),
                                                                              int64_t(uInfo.m_lNewLength))
                                            : 2;
                    // Answer 0 approves this file, 1 this and all that follow, 3 ends the
                    // questions with the rest unapproved, and any other value skips only this
                    // file. With three existing files, the answers 2 and 1 approve the second and
                    // third, and 0 and 3 only the first.
                    if (iAnswer == 0) {
                        lOverwrite.push_back(uInfo);
                    } else if (iAnswer == 1) {
                        lOverwrite.push_back(uInfo);
                        bAll = true;
                    } else if (iAnswer == 3) {
                        break;
                    }
                }
            }
            bOk = uZip.DoUnZip_WithOverwriting(uFile.m_sTempFilePath.c_str(), uFile.m_sSaveDirectory.c_str(), lOverwrite);
        }
        // The archive is deleted whether or not it could be unpacked, since its entry in the local
        // list was the last to name it.
        unlink(uFile.m_sTempFilePath.c_str());
        ClientInterface::SendReceivingCompletionStatus(uFile.m_iFromUserId, bOk);
        // A second completed message with value 0 in place of a record follows the one from
        // ReceiveFileBlock, so a handler has to allow for a null record.
        if (IsProgressReported())
            PostGUIMessage(VFileTransferDialog_TRANSFER_COMPLETED_PhysicalGUI, 0, nullptr);
        if (!bOk)
            PostFailureAlert("VORIZ.MainWindow::ReceiveFileBlock.FileTransferFailed");
        LOG_WRITE("VFileTransferDialog::UnpackCompletedFiles", bOk ? 0 : 2, "file %d from user %d %s", uFile.m_iFileId,
                  uFile.m_iFromUserId, bOk ? "unpacked" : "failed to unpack");
    }
}

// Repeats requests that got no answer and gives up files whose sender stays silent. The counter is
// 0 after each stored block and after the header. The first pass then only counts, as an answer
// may still be on its way; the next passes ask again, and the 31st pass without a block gives the
// file up.
void VFileTransferDialog::BlockRequestTimer() {
    std::vector<std::pair<std::string, int>> vCancel;
    std::vector<std::pair<int, int>> vCancelByUser;
    {
        std::lock_guard<std::mutex> lock(m_uReceivingLock);
        for (ReceivingFile& uFile : m_lReceivingFiles) {
            if (uFile.m_bCancelled || uFile.m_bCompleted || uFile.m_bFailed)
                continue;
            if (uFile.m_iRequestTimer > 0) {
                Participant uSender;
                ProtectedGlobal* oGlobal = ProtectedGlobal::GetInstance();
                // A sender who is back under a new user id is found by uid, and the requests go to
                // the new id from then on.
                if (!uFile.m_sFromUserUid.empty()) {
                    if (oGlobal && oGlobal->GetParticipantByUserUid(uFile.m_sFromUserUid.c_str(), uSender))
                        uFile.m_iFromUserId = uSender.m_iUserId;
                    else
                        LOG_WRITE("VFileTransferDialog::BlockRequestTimer", 2, "GetParticipantByUserUid(%s) failed",
                                  uFile.m_sFromUserUid.c_str());
                }
                // Before the header nothing can be asked block-wise: the acceptance goes again.
                bool bSent = uFile.m_iNumberOfBlock == 0
                                 ? ClientInterface::RequestFile(uFile.m_iFromUserId, uFile.m_iFileId)
                                 : ClientInterface::RequestFileBlock(uFile.m_iFromUserId, uFile.m_iFileId,
                                                                     uFile.m_sFileName, uFile.m_iReceivedBlock);
                if (!bSent)
                    PostFailureAlert("VORIZ.MainWindow::ReceiveFileBlock.ReceiveFileBlockFailed");
            }
            if (++uFile.m_iRequestTimer > MAX_SILENT_PASSES) {
                if (uFile.m_sFromUserUid.empty())
                    vCancelByUser.emplace_back(uFile.m_iFromUserId, uFile.m_iFileId);
                else
                    vCancel.emplace_back(uFile.m_sFromUserUid, uFile.m_iFileId);
            }
        }
    }
    // Cancelled only now, because PToVCancelFileTransfer takes m_uReceivingLock itself and a
    // std::mutex must not be locked twice by one thread.
    for (auto& [sUid, iFileId] : vCancel)
        PToVCancelFileTransfer(sUid, iFileId);
    // Files without a sender uid are cancelled here by user id, since PToVCancelFileTransfer takes
    // an empty uid for this side's own. The flags are tested again because the lock was released
    // in between.
    if (!vCancelByUser.empty()) {
        std::lock_guard<std::mutex> lock(m_uReceivingLock);
        for (auto& [iUserId, iFileId] : vCancelByUser)
            for (ReceivingFile& uFile : m_lReceivingFiles)
                if (uFile.m_iFromUserId == iUserId && uFile.m_iFileId == iFileId && !uFile.m_bCancelled &&
                    !uFile.m_bCompleted && !uFile.m_bFailed) {
                    EndReceiving(uFile, false);
                    ClientInterface::RequestFileBlock(iUserId, iFileId, uFile.m_sFileName, -1);
                    uFile.m_iRequestTimer = 0;
                }
    }
}

// Cancels a transfer named by its sender's uid and file id. An empty uid or this side's own means
// an outgoing file, which ends for each receiver still being served. The result is true even when
// nothing matched.
bool VFileTransferDialog::PToVCancelFileTransfer(const std::string& sFromUserUid, int iFileId) {
    const std::string sMine = MyUserUid();
    if (sFromUserUid.empty() || sFromUserUid == sMine) {
        // This side's own outgoing file: every receiver is told and the archive goes.
        std::lock_guard<std::mutex> lock(m_uSendingLock);
        for (SendingFile& uFile : m_lSendingFiles) {
            if (uFile.m_iFileId != iFileId || uFile.m_bCancelled || uFile.m_bCompleted)
                continue;
            Participant uReceiver;
            ProtectedGlobal* oGlobal = ProtectedGlobal::GetInstance();
            // The receiver may have a new user id by now, and the cancel has to reach that one.
            if (!uFile.m_sToUserUid.empty()) {
                if (oGlobal && oGlobal->GetParticipantByUserUid(uFile.m_sToUserUid.c_str(), uReceiver))
                    uFile.m_iToUserId = uReceiver.m_iUserId;
                else
                    LOG_WRITE("VFileTransferDialog::PToVCancelFileTransfer", 2, "GetParticipantByUserUid(%s) failed",
                              uFile.m_sToUserUid.c_str());
            }
            uFile.m_bCancelled = true;
            const uint8_t aSpace[1] = {' '};
            // Block number -1 is the cancel mark. The receiving side acts on it before it looks at
            // the length, so the single space is only a filler.
            ClientInterface::SendFileBlock(uFile.m_iToUserId, uFile.m_iFileId, uFile.m_sFileName, -1, 1, aSpace);
            EndSending(uFile);
        }
    }
    // Searched for outgoing cancels too. The sending lock has been released, so the two locks are
    // not held together.
    std::lock_guard<std::mutex> lock(m_uReceivingLock);
    for (ReceivingFile& uFile : m_lReceivingFiles) {
        if (uFile.m_sFromUserUid == sFromUserUid && uFile.m_iFileId == iFileId && !uFile.m_bCancelled &&
            !uFile.m_bCompleted && !uFile.m_bFailed) {
            EndReceiving(uFile, false);
            // The sender is told in every kind of meeting, so its archive goes too.
            ClientInterface::RequestFileBlock(uFile.m_iFromUserId, iFileId, uFile.m_sFileName, -1);
            uFile.m_iRequestTimer = 0;
            break;
        }
    }
    return true;
}

// Ends the transfers with a participant who has left. Unlike a cancel it sends nothing, as nobody
// is there to receive it. An archive offered to several participants survives through EndSending
// for the others.
void VFileTransferDialog::ParticipantGone(int iUserId) {
    {
        std::lock_guard<std::mutex> lock(m_uSendingLock);
        for (SendingFile& uFile : m_lSendingFiles) {
            if (uFile.m_iToUserId != iUserId || uFile.m_bCancelled || uFile.m_bCompleted)
                continue;
            LOG_WRITE("VFileTransferDialog::ParticipantGone", 0, "file %d: receiver %d has left", uFile.m_iFileId, iUserId);
            uFile.m_bCancelled = true;
            EndSending(uFile);
        }
    }
    std::lock_guard<std::mutex> lock(m_uReceivingLock);
    for (ReceivingFile& uFile : m_lReceivingFiles) {
        if (uFile.m_iFromUserId != iUserId || uFile.m_bCancelled || uFile.m_bCompleted || uFile.m_bFailed)
            continue;
        LOG_WRITE("VFileTransferDialog::ParticipantGone", 0, "file %d: sender %d has left", uFile.m_iFileId, iUserId);
        EndReceiving(uFile, false);
    }
}

// ---- Requests between participants --------------------------------------------------------

void VFileTransferDialog::RequestSendFile(const char* sSaveDirectory,
                                          const DirectoryEntryList& vEntries, int iFromUserId) {
    // Everything is copied into the request, because the caller's data may be gone when the thread
    // gets to it. OnRequestSendFileInThread does the rest.
    SendFileRequest uSend;
    uSend.m_sSaveDirectory = sSaveDirectory ? sSaveDirectory : "";
    uSend.m_vEntries = vEntries;
    uSend.m_iFromUserId = iFromUserId;
    g_oFileTransferQueue.Push(std::make_unique<FileTransferRequest>(FileTransferRequest {std::move(uSend)}));
}

// Only a yes leads to a message, that the other side is preparing the files. The transfer itself
// begins later with the offer in ReceiveFileMessage.
void VFileTransferDialog::RespondSendFile(const char*, int, bool bAccepted) {
    if (!bAccepted)
        return;
    std::string sText = GUIEnvironment::Translate(
        "VORIZ.POneToOneFileTransferDialog::OnVFileTransferDialog_PrepareFileTransfer.PreparingFileTransfer");
    PostGUIMessage(VFileTransferDialog_PREPARING_FILE_TRANSFER_PhysicalGUI, reinterpret_cast<intptr_t>(CopyGUIText(sText.c_str())), nullptr);
}

void VFileTransferDialog::ReturnDirectoryContent(const char* sDirectory,
                                                 const DirectoryEntryList& vEntries) {
    // A heap copy for the message; RegisterPayloadReleases holds the matching delete.
    auto* pContent = new DirectoryContent;
    pContent->m_sDirectory = sDirectory ? sDirectory : "";
    pContent->m_vEntries = vEntries;
    PostGUIMessage(VFileTransferDialog_DIRECTORY_CONTENT_PhysicalGUI, reinterpret_cast<intptr_t>(pContent), nullptr);
}

// ---- Test support -------------------------------------------------------------------------

void VFileTransferDialog::AddReceivingFileForTesting(const ReceivingFile& uFile) {
    // The entry bypasses the checks of AcceptFileOffer and ReceiveFileHeader. With a block count
    // of 0 its blocks are ignored as if the header had not come.
    std::lock_guard<std::mutex> lock(m_uReceivingLock);
    m_lReceivingFiles.push_back(uFile);
}

// A copy taken under the lock, so it can be examined while transfers go on.
std::vector<ReceivingFile> VFileTransferDialog::GetReceivingFilesForTesting() {
    std::lock_guard<std::mutex> lock(m_uReceivingLock);
    return std::vector<ReceivingFile>(m_lReceivingFiles.begin(), m_lReceivingFiles.end());
}

std::vector<SendingFile> VFileTransferDialog::GetSendingFilesForTesting() {
    std::lock_guard<std::mutex> lock(m_uSendingLock);
    return std::vector<SendingFile>(m_lSendingFiles.begin(), m_lSendingFiles.end());
}

std::vector<PendingSendFile> VFileTransferDialog::GetPendingFilesForTesting() {
    std::lock_guard<std::mutex> lock(m_uPendingLock);
    return std::vector<PendingSendFile>(m_lPendingSendFiles.begin(), m_lPendingSendFiles.end());
}
