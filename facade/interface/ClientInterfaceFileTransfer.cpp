// The file-transfer calls of ClientInterface: each builds one meeting packet (or, for an offer
// to several participants, one per participant) and queues it on the client's socket.

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

#include "client/connection/Client.h"
#include "client/MeetingOutbox.h"
#include "client/runtime/ClientController.h"
#include "facade/FileTransferRequest.h"
#include "facade/interface/ClientInterface.h"
#include "gui/MeetingPacket.h"
#include "support/ClientBase.h"
#include "support/InboundQueue.h"
#include "support/MeetingCommands.h"
#include "support/MyLog.h"
#include "support/Participant.h"
#include "support/ProtectedGlobal.h"
#include "support/TraceBits.h"

using namespace MeetingCommand;

namespace {

// Host, bit 2 and bit 7: the host and the staff.
constexpr int STAFF_USER_TYPE_MASK = 0x85;
// Two bytes of file id, four of block id, two of block size and the 16 name bytes: 2 + 4 + 2 + 16
// = 24. The block's own bytes start at this offset.
constexpr int BLOCK_RECORD_HEADER = 24;
constexpr size_t BLOCK_NAME_BYTES = 16;

// Guards g_fHook.
std::mutex g_uHookLock;
// Empty unless a test installs one; while it is set, Send passes nothing on to MeetingOutbox.
ClientInterface::FilePacketHook g_fHook;

// Returns a copy, so the lock is released before the hook is called. A hook that itself installs
// or clears the hook therefore does not deadlock.
ClientInterface::FilePacketHook Hook() {
    std::lock_guard<std::mutex> lock(g_uHookLock);
    return g_fHook;
}

// The client runs: its object, controller and outbound queue exist.
bool ClientRuns() {
    // The global is read once, so the three checks look at the same object.
    Client* oClient = g_oClient;
    return oClient && oClient->GetController() && oClient->m_oOutboundQueue;
}

// An installed hook is enough: tests exercise the calls below without a client object, controller
// or queue.
bool CanSend() {
    return Hook() || ClientRuns();
}

// One packet from this user; an extra text goes with its terminating zero.
void Send(int iCommand, int iToUserId, const std::string& sExtra, const std::string& sData) {
    // The hook gets the extra text as the caller built it; the handling of an empty text and of
    // the terminating zero belongs to the outbox path only.
    if (auto fHook = Hook()) {
        fHook(iCommand, iToUserId, sExtra, sData);
        return;
    }
    MeetingOutbox::Send(iCommand, iToUserId, MeetingOutbox::TextUnlessEmpty(sExtra), sData);
}

// The two block calls run once per block of an archive, so they log only when this trace bit is
// on. The other calls log unconditionally.
bool BlockTraffic() {
    return (ClientBase::m_iTraceLevel.load() & TraceBit::USER_TEXT) != 0;
}

// Overwrites iBytes bytes at iAt, most significant first, and keeps only the low bytes of the
// value. The string must already be long enough, since nothing is appended. 0x0102 in two bytes
// becomes 01 02.
void PutBigEndian(std::string& s, size_t iAt, uint32_t iValue, int iBytes) {
    for (int i = 0; i < iBytes; ++i)
        s[iAt + size_t(i)] = char((iValue >> (8 * (iBytes - 1 - i))) & 0xff);
}

}  // namespace

// An empty function removes the hook again and sends the packets back to the outbox.
void ClientInterface::SetFilePacketHookForTesting(FilePacketHook fHook) {
    std::lock_guard<std::mutex> lock(g_uHookLock);
    g_fHook = std::move(fHook);
}

bool ClientInterface::SendFileMessage(int iToUserId, int iFileId, int64_t iOriginalSize, int64_t iZipFileSize,
                                      const std::string& sFileName, const std::string& sSaveDirectory) {
    LOG_WRITE("ClientInterface::SendFileMessage", 0, "iToUserId = %d, iFileId = %d", iToUserId, iFileId);
    if (!CanSend())
        return false;
    char sText[2048];
    std::snprintf(sText, sizeof sText,
                  "__FileId__=%d\r__OriginalSize__=%lld\r__ZipFileSize__=%lld\r__FileName__=%s\r__SaveDirectory__=%s",
                  iFileId, static_cast<long long>(iOriginalSize), static_cast<long long>(iZipFileSize),
                  sFileName.c_str(), sSaveDirectory.c_str());
    // A single recipient is addressed directly, without a look at the participant list; 0 and -1
    // are expanded below into one packet per participant.
    if (iToUserId != 0 && iToUserId != -1) {
        Send(ATTENDEE_SEND_FILE_MESSAGE_ATTENDEE, iToUserId, sText, "");
        return true;
    }
    // Without a ProtectedGlobal the list stays empty: no packet goes out, and the call still
    // returns true.
    std::vector<Participant> vParticipants;
    if (ProtectedGlobal* oGlobal = ProtectedGlobal::GetInstance())
        oGlobal->GetParticipantList(false, vParticipants);
    const int iMe = ClientBase::m_iUserId.load();
    for (const Participant& p : vParticipants) {
        if (p.m_iUserId == iMe)
            continue;
        // 0x85 is binary 1000 0101. A user type of 0x02 gives 0x02 & 0x85 = 0 and is passed over;
        // 0x06 gives 0x04 and receives the offer.
        if (iToUserId == -1 && (p.m_iUserType & STAFF_USER_TYPE_MASK) == 0)
            continue;
        Send(ATTENDEE_SEND_FILE_MESSAGE_ATTENDEE, p.m_iUserId, sText, "");
    }
    return true;
}

bool ClientInterface::RequestFile(int iToUserId, int iFileId) {
    LOG_WRITE("ClientInterface::RequestFile", 0, "iToUserId = %d, iFileId = %d", iToUserId, iFileId);
    if (!CanSend())
        return false;
    Send(ATTENDEE_REQUEST_FILE_ATTENDEE, iToUserId, "__FileId__=" + std::to_string(iFileId), "");
    return true;
}

bool ClientInterface::SendFileHeader(int iToUserId, int iFileId, const std::string& sFileName, int64_t iFileLength,
                                     int iNumberOfBlock) {
    // The log line narrows the length to int; the packet text below carries the full 64-bit value.
    LOG_WRITE("ClientInterface::SendFileHeader", 0, "iToUserId = %d, iFileId = %d, iFileLength = %d, iTotalNumberOfBlock = %d",
              iToUserId, iFileId, int(iFileLength), iNumberOfBlock);
    if (!CanSend())
        return false;
    char sText[1024];
    std::snprintf(sText, sizeof sText, "__FileId__=%d\r__FileName__=%s\r__FileLength__=%lld\r__NumberOfBlock__=%d",
                  iFileId, sFileName.c_str(), static_cast<long long>(iFileLength), iNumberOfBlock);
    Send(ATTENDEE_SEND_FILE_HEADER_ATTENDEE, iToUserId, sText, "");
    return true;
}

bool ClientInterface::RequestFileBlock(int iToUserId, int iFileId, const std::string& sFileName, int iBlockId) {
    if (BlockTraffic())
        LOG_WRITE("ClientInterface::RequestFileBlock", 0, "iToUserId = %d, iFileId = %d, iBlockId = %d", iToUserId,
                  iFileId, iBlockId);
    if (!CanSend())
        return false;
    char sText[1024];
    std::snprintf(sText, sizeof sText, "__FileId__=%d\r__FileName__=%s\r__iBlockId__=%d", iFileId, sFileName.c_str(),
                  iBlockId);
    Send(ATTENDEE_REQUEST_FILE_BLOCK_ATTENDEE, iToUserId, sText, "");
    return true;
}

bool ClientInterface::SendFileBlock(int iToUserId, int iFileId, const std::string& sFileName, int iBlockId,
                                    int iBlockSize, const uint8_t* pBlock) {
    if (BlockTraffic())
        LOG_WRITE("ClientInterface::SendFileBlock", 0, "iToUserId = %d, iFileId = %d, iBlockId = %d, iBlockSize = %d",
                  iToUserId, iFileId, iBlockId, iBlockSize);
    // Checked before CanSend, so a bad size is refused with or without a client. A null pBlock is
    // accepted for size 0, where nothing is copied.
    if (iBlockSize < 0 || iBlockSize > 0xffff || (iBlockSize > 0 && !pBlock)) {
        LOG_WRITE("ClientInterface::SendFileBlock", 2, "a block of %d bytes does not fit the block record", iBlockSize);
        return false;
    }
    if (!CanSend())
        return false;
    // Sized once for header and block, so 8192 block bytes give a string of 8216. The zero fill
    // also supplies the padding behind a short file name.
    std::string sData(BLOCK_RECORD_HEADER + size_t(iBlockSize), '\0');
    // The offsets 0, 2 and 6 follow from the field widths, and the name starts at 8. Block id -1
    // converts to 0xffffffff and is stored as four ff bytes.
    PutBigEndian(sData, 0, uint32_t(iFileId), 2);
    PutBigEndian(sData, 2, uint32_t(iBlockId), 4);
    PutBigEndian(sData, 6, uint32_t(iBlockSize), 2);
    // Zero-padded; a name of 16 bytes or more fills the field without a terminator.
    sData.replace(8, std::min(sFileName.size(), BLOCK_NAME_BYTES), sFileName, 0, BLOCK_NAME_BYTES);
    if (iBlockSize > 0)
        std::copy(pBlock, pBlock + iBlockSize, sData.begin() + BLOCK_RECORD_HEADER);
    // No extra text here: the file name and the ids travel inside the block record.
    Send(ATTENDEE_SEND_FILE_BLOCK_ATTENDEE, iToUserId, "", sData);
    return true;
}

bool ClientInterface::RespondSendFile(const std::string& sSaveDirectory, int iToUserId, bool bAccept) {
    if (sSaveDirectory.empty())
        return false;
    LOG_WRITE("ClientInterface::RespondSendFile", 0,
              "PARTICIPANT_RESPOND_SEND_FILE_PARTICIPANT\nSaveDirectory = %s, iToUserId = %d, bAccept = %s",
              sSaveDirectory.c_str(), iToUserId, bAccept ? "true" : "false");
    if (!CanSend())
        return false;
    Send(PARTICIPANT_RESPOND_SEND_FILE_PARTICIPANT, iToUserId,
         "SaveDirectory=" + sSaveDirectory + "\rAccept=" + (bAccept ? "Y" : "N"), "");
    return true;
}

bool ClientInterface::SendReceivingCompletionStatus(int iToUserId, bool bCompletedWithoutDamage) {
    LOG_WRITE("ClientInterface::SendReceivingCompletionStatus", 0,
              "PARTICIPANT_FILE_RECEIVING_COMPLETION_PARTICIPANT, iToUserId = %d", iToUserId);
    if (!CanSend())
        return false;
    Send(PARTICIPANT_FILE_RECEIVING_COMPLETION_PARTICIPANT, iToUserId,
         std::string("CompletedWithoutDamage=") + (bCompletedWithoutDamage ? "Y" : "N"), "");
    return true;
}

bool ClientInterface::SendFileOverwriteAlert(int iToUserId) {
    LOG_WRITE("ClientInterface::SendFileOverwriteAlert", 0, "Send PARTICIPANT_FILE_OVERWRITING_ALERT_PARTICIPANT to %d",
              iToUserId);
    if (!CanSend())
        return false;
    Send(PARTICIPANT_FILE_OVERWRITING_ALERT_PARTICIPANT, iToUserId, "", "");
    return true;
}

bool ClientInterface::QueueSendFiles(int iToUserId, const std::vector<std::string>& vPaths,
                                     const std::string& sSaveDirectory, bool bResend) {
    // Empty paths are meaningful only for a resend, which refers to the archive prepared earlier.
    if (vPaths.empty() && !bResend)
        return false;
    FileTransferRequest::SendFiles uSend;
    uSend.m_iToUserId = iToUserId;
    uSend.m_sSaveDirectory = sSaveDirectory;
    uSend.m_vPaths = vPaths;
    uSend.m_bResend = bResend;
    // Unlike the packet calls, this one does not ask CanSend: the request is queued even when no
    // client runs. True means queued, not sent.
    g_oFileTransferQueue.Push(std::make_unique<FileTransferRequest>(FileTransferRequest {std::move(uSend)}));
    return true;
}
