/*
 * Works through meeting commands that may block, one packet at a time, on its own thread. Other
 * code reaches it through the queue pointer published in ClientState, directly or by way of the
 * video and voice hooks. Run takes the queued packets in batches, and HandlePacket picks the
 * handler by command number. Handlers read and change the shared ClientBase state, and Run
 * compares the user type around each packet to report a change. Replies leave through
 * MeetingOutbox; a request whose answer the controller must let in is preceded by an AWAIT_ANSWER
 * item.
 */
#include "client/runtime/HelperThread.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "client/handlers/HandlerSupport.h"
#include "client/MeetingOutbox.h"
#include "client/runtime/ClientController.h"
#include "client/ClientSettings.h"
#include "client/ClientState.h"
#include "client/ClientTiming.h"
#include "client/web/SystemInformationReport.h"
#include "client/web/UsageReport.h"
#include "gui/GUI.h"
#include "gui/OutboundPacket.h"
#include "media/video/VideoClientController.h"
#include "media/voice/VoiceEngineHooks.h"
#include "support/GUICommands.h"
#include "support/InboundQueue.h"
#include "support/MeetingCommands.h"
#include "support/MyLog.h"
#include "support/Participant.h"
#include "support/ProtectedGlobal.h"
#include "support/Translator.h"
#include "support/Utility.h"

using namespace MeetingCommand;
using H = HandlerSupport;

namespace {

// Without a translator the text is empty, so callers have a valid string to pass on in either
// case.
std::string Translate(const char* sKey) {
    Translator* oTranslator = g_oTranslator;
    return oTranslator ? oTranslator->Translate(sKey).m_sText : std::string();
}

// No GUI layer: nobody can say yes.
bool GUIExecute(int iCommand, void* pArgument) {
    // The pointer is read once, so the test and the call use the same value.
    GUI* oGUI = GUI::m_oGUI;
    return oGUI ? oGUI->Execute(iCommand, pArgument) : false;
}

// The text of a packet's data part, which its sender terminated; bounded by the data length
// in case it did not.
std::string DataText(const MeetingPacket& o) {
    if (!o.m_sData || o.m_lDataLength == 0)
        return std::string();
    // With a data length of 6 and the bytes "abc", 0, "xy" the result is "abc"; with no zero among
    // them all 6 bytes are taken.
    return std::string(o.m_sData, strnlen(o.m_sData, o.m_lDataLength));
}

// The most significant byte comes first: the bytes 01 02 give 1 * 256 + 2 = 258. The cast to
// uint8_t keeps a byte such as 0xFF from being sign-extended over the bits already collected. The
// result holds at most 4 bytes, and the caller must have checked that iBytes of them are there.
uint32_t ReadBigEndian(const char* p, int iBytes) {
    uint32_t v = 0;
    for (int i = 0; i < iBytes; ++i)
        v = (v << 8) | uint8_t(p[i]);
    return v;
}

// An engine's trace text, posted for this thread to write; false once no helper is there.
bool PostEngineText(const char* sText) {
    // The queue pointer is null before a helper is constructed and after it is destroyed, and the
    // hook may be called at either time. A missing log also yields false, since nothing could turn
    // the text into a packet.
    MeetingPacketQueue* oQueue = ClientState::g_oHelperThreadQueue.load();
    MyLog* pLog = g_oMyLog;
    if (!oQueue || !pLog)
        return false;
    pLog->PostText(oQueue, sText);
    return true;
}

}  // namespace

// The queue is created in the initializer list, so it exists before its pointer is published and
// before the hooks that look it up are set. Packets pushed before the thread starts simply wait in
// it.
HelperThread::HelperThread() : m_oQueue(std::make_unique<MeetingPacketQueue>()) {
    ClientBase::m_iPendingPresenterAssignment = 0;
    ClientState::g_oHelperThreadQueue = m_oQueue.get();
    // The video side reaches this thread through its hooks: engine trace texts and the
    // offer to open the camera.
    VideoClientController::m_pPostHelperText = PostEngineText;
    // The voice engines' trace texts are written here too.
    VoiceEngineHooks::m_pPostHelperText = PostEngineText;
    // The hook captures nothing and looks up the published queue on each call, so it holds no
    // pointer to this object. When no helper is published the item is dropped.
    VideoClientController::m_pPostHelperItem = [](int iCommand) {
        if (MeetingPacketQueue* oQueue = ClientState::g_oHelperThreadQueue.load()) {
            OwnedMeetingPacket oItem(new MeetingPacket);
            oItem->m_iCommand = iCommand;
            oQueue->Push(std::move(oItem));
        }
    };
}

// The join has to come before the members go, because Run works on m_oQueue until it returns. A
// helper that was never started has nothing to join.
HelperThread::~HelperThread() {
    if (IsStarted()) {
        RequestStop();
        Join();
    }
    // The published pointer is cleared only if it is still this object's queue; one published
    // since by another helper stays in place. The exchange overwrites its first argument on
    // failure, hence the local copy.
    MeetingPacketQueue* oExpected = m_oQueue.get();
    // The trace hook reads the published queue: with it gone the hook finds none.
    ClientState::g_oHelperThreadQueue.compare_exchange_strong(oExpected, nullptr);
    // Packets still queued belong to nobody else: they go with the queue, with their buffers.
}

// The stop travels through the queue like other work. m_bStop is set only when HandlePacket
// reaches this packet, which is what lets the packets ahead of it be handled first.
void HelperThread::RequestStop() {
    OwnedMeetingPacket oStop(new MeetingPacket);
    oStop->m_iCommand = CLIENT_EXIT;
    m_oQueue->Push(std::move(oStop));
}

// Lets the log turn a text into this queue's item type; the packet layout itself is kept in
// WrapPostedLogText alone.
OwnedMeetingPacket PostedLogItem<OwnedMeetingPacket>::Make(const std::string& sText) {
    return HelperThread::WrapPostedLogText(sText);
}

OwnedMeetingPacket HelperThread::WrapPostedLogText(const std::string& sText) {
    OwnedMeetingPacket oPacket(new MeetingPacket);
    oPacket->m_iCommand = WRITE_LOG_TEXT;
    // The extra byte is the terminator that DataText looks for: a text of 5 characters gives a
    // data length of 6 and a total of HEADER_SIZE + 6.
    oPacket->m_lDataLength = uint32_t(sText.size() + 1);
    oPacket->m_hTotalLength = MeetingPacket::HEADER_SIZE + int(oPacket->m_lDataLength);
    // An internal packet never reaches the wire: no header, no cipher.
    oPacket->m_sPacketBuffer = new char[size_t(oPacket->m_hTotalLength)]();
    // The data pointer lies inside the packet's own buffer, after the zeroed header space, so the
    // text needs no allocation or release of its own.
    oPacket->m_sData = oPacket->m_sPacketBuffer + MeetingPacket::HEADER_SIZE;
    std::memcpy(oPacket->m_sData, sText.c_str(), sText.size() + 1);
    return oPacket;
}

void HelperThread::Run() {
    m_hStartedEvent.Set();
    // TakeAll hands over what is queued as one batch, or null when there is nothing, in which case
    // the thread waits and tries again. A stop met inside a batch is noticed by the inner loop at
    // the next packet.
    while (!m_bStop) {
        std::unique_ptr<MeetingPacketQueue::ItemList> oList = m_oQueue->TakeAll();
        if (!oList) {
            m_oQueue->Wait();
            continue;
        }
        for (OwnedMeetingPacket& oPacket : *oList) {
            // Packets after the stop command are freed unhandled.
            if (m_bStop)
                continue;
            // The type is noted before the packet is handled, because a handler may change it, as
            // AssignPresenter does. Comparing here means that no handler has to raise the event
            // itself.
            int iOldUserType = ClientBase::m_iUserType;
            HandlePacket(std::move(oPacket));
            int iNewUserType = ClientBase::m_iUserType;
            if (iNewUserType != iOldUserType) {
                LOG_WRITE("HelperThread::Run", 0, "UserType changed from %d to %d", iOldUserType, iNewUserType);
                ClientController::GenerateUserTypeChangeEvent(iOldUserType, iNewUserType);
            }
        }
    }
    LOG_WRITE("HelperThread::Run", 0, "Exit HelperThread::Run()");
    // Set as the last step, so IsFinished turns true only when no more packets will be handled.
    m_bFinished = true;
}

// The packet is owned here and freed on return, whichever branch ran. Handlers receive a reference
// that must not be kept beyond the call.
void HelperThread::HandlePacket(OwnedMeetingPacket oPacket) {
    if (!oPacket)
        return;
    MeetingPacket& o = *oPacket;
    switch (o.m_iCommand) {
    case PARTICIPANT_ASSIGN_NEW_PRESENTER_PARTICIPANT: AssignPresenter(o); break;
    case ROUTER_NOT_READY_CLEANUP_OLD_USER_RECORD_PARTICIPANT:
    case ROUTER_NOT_READY_MEETING_NOTEXIST_PARTICIPANT: Rejoin(o); break;
    case CLIENT_EXIT: m_bStop = true; break;
    case VIEWER_FORCE_REBOOT_CLIENTCONTROLLER:
        AnswerAfterConsent(oPacket, "VIEWER_FORCE_REBOOT_CLIENTCONTROLLER", GUICommand::CONFIRM_FORCE_REBOOT,
                           VIEWER_FORCE_REBOOT_PRESENTER);
        break;
    case VIEWER_LOCK_CLOSE_CLIENTCONTROLLER:
        AnswerAfterConsent(oPacket, "VIEWER_LOCK_CLOSE_CLIENTCONTROLLER", GUICommand::CONFIRM_LOCK_AND_CLOSE,
                           HOST_LOCK_CLOSE_SUPPORTEE);
        break;
    case PARTICIPANT_EXIT_CALL_VERIFIER:
        H::LogEntry(o, H::Entry::MEETING_ID, "PARTICIPANT_EXIT_CALL_VERIFIER", "HelperThread::Run");
        UsageReport::OnExitCallVerifier((ClientBase::m_iUserType & USER_TYPE_HOST) != 0, ClientState::m_iUserAgent);
        break;
    case WRITE_LOG_TEXT:
        if (MyLog* oLog = g_oMyLog)
            oLog->WriteText(DataText(o).c_str());
        break;
    case PRINT_TO_CONSOLE: std::fprintf(stdout, "%s", DataText(o).c_str()); break;
    case WRITE_MEMORY_LOG:
        if (MyLog* oLog = g_oMyLog) {
            oLog->BackupMemoryLog();
            oLog->WriteMemoryLog();
        }
        break;
    // The number travels in m_iInternalValue, so this packet needs no data part.
    case STORE_STABLE_DELTA_INDEX: ClientSettings::Write("STABLE_DELTA_INDEX", std::to_string(o.m_iInternalValue)); break;
    case HOST_FETCH_SYSTEM_INFORMATION_PARTICIPANT: SendSystemInformation(o); break;
    case START_OWN_CAMERA:
        // The status is tested when the packet is handled, not when it was queued, so a camera
        // whose status became 1 in between is not offered again.
        if (ClientBase::m_iMyCameraStatus != 1)
            GUIExecute(GUICommand::OFFER_CAMERA, nullptr);
        break;
    default:
        // The file commands are matched as one numeric range, so a new one must be numbered
        // between these two ends and get its own case in FileTransfer. Any other unknown command
        // is dropped here.
        if (o.m_iCommand >= ATTENDEE_SEND_FILE_MESSAGE_ATTENDEE && o.m_iCommand <= ATTENDEE_SEND_FILE_BLOCK_ATTENDEE)
            FileTransfer(o);
        break;
    }
}

void HelperThread::ParseExtraCommand(MeetingPacket* oPacket, std::map<std::string, const char*>& mOut) {
    ClientController::ParseExtraCommand(oPacket, mOut, "HelperThread::ParseExtraCommand");
}

// There are three outcomes, tested in this order. If the sender is this user, only a notice to
// choose an application is shown. A supportee, or a client in meeting type 1 with the force flag
// set, takes the role at once. Anyone else gets the question through the front end.
void HelperThread::AssignPresenter(MeetingPacket& o) {
    LOG_WRITE("HelperThread::Run", 0,
              "PARTICIPANT_ASSIGN_NEW_PRESENTER_PARTICIPANT : m_hTotalLength = %d, m_hFromUserId = %d, m_hToUserId = %d, "
              "m_iMeetingId = %d",
              o.m_hTotalLength, o.m_hFromUserId, o.m_hToUserId, o.m_iMeetingId);
    std::string sAlert = Translate("Client.HelperThread::Run.AlertAcceptPresenterPC");
    Participant uSender;
    if (ProtectedGlobal* oGlobal = ProtectedGlobal::GetInstance()) {
        std::vector<Participant> vList;
        oGlobal->GetParticipantList(nullptr, nullptr, vList);
        for (const Participant& p : vList) {
            if (p.m_iUserId == o.m_hFromUserId) {
                // Only the first placeholder is replaced, and a translation without one is used as
                // it stands.
                size_t iAt = sAlert.find("__HOST_NAME__");
                if (iAt != std::string::npos)
                    sAlert.replace(iAt, std::strlen("__HOST_NAME__"), p.m_sUserName);
                break;
            }
        }
    }
    // Packet ids are 16 bits wide while the own id is a wider integer, so it is narrowed before
    // the comparison: 65541 would be compared as 5.
    if (o.m_hFromUserId == uint16_t(ClientBase::m_iUserId.load())) {
        std::string sChoose = Translate("Client.HelperThread::Run.MsgChooseApplication");
        GUIExecute(GUICommand::PRESENTER_NOTICE_TEXT, const_cast<char*>(sChoose.c_str()));
        return;
    }
    if ((ClientBase::m_iUserType & USER_TYPE_SUPPORTEE) ||
        (ClientBase::m_iMeetingType == 1 && ClientBase::m_bForceSupporteeToBePresenter)) {
        ClientBase::m_bShowViewer = true;
        // Only the viewer and presenter bits change: supportee plus viewer becomes supportee plus
        // presenter. Run sees the difference after this handler returns and raises the change
        // event.
        ClientBase::m_iUserType = (ClientBase::m_iUserType & ~USER_TYPE_VIEWER) | USER_TYPE_PRESENTER;
        std::string sText = "UserId=" + std::to_string(ClientBase::m_iUserId.load()) + "\rUserUid=" + ClientBase::m_sUserUid.Get();
        AwaitAnswerTo(PARTICIPANT_CHANGE_PRESENTER_ALL);
        MeetingOutbox::Send(PARTICIPANT_CHANGE_PRESENTER_ALL, o.m_hFromUserId, sText);
        LOG_WRITE("HelperThread::Run", 0, "PARTICIPANT_CHANGE_PRESENTER_ALL, m_hFromUserId = %d, m_hToUserId = %d",
                  ClientBase::m_iUserId.load(), o.m_hFromUserId);
        // Lowers the count by one but never below zero, even if another thread changes it
        // meanwhile. A failed exchange reloads iPending, so the loop retries with the current
        // value and ends once that is 0. A test followed by a plain decrement could reach -1.
        int iPending = ClientBase::m_iPendingPresenterAssignment;
        while (iPending > 0 && !ClientBase::m_iPendingPresenterAssignment.compare_exchange_weak(iPending, iPending - 1)) {
        }
        return;
    }
    // The result is not used: this call only hands over the question, and no reply is sent from
    // here.
    GUIExecute(GUICommand::ASSIGNED_TO_BE_PRESENTER, const_cast<char*>(sAlert.c_str()));
    LOG_WRITE("HelperThread::Run", 0, "ASSIGNED_TO_BE_PRESENTER");
}

// The controller's door takes an answer only while its request waits: the wait goes onto the
// controller's queue ahead of the request, so it is in place before the answer can be read.
void HelperThread::AwaitAnswerTo(int iRequest) {
    // The order holds only if the caller runs this before its MeetingOutbox::Send, as
    // AssignPresenter and Rejoin do.
    OwnedMeetingPacket oWait(new MeetingPacket);
    oWait->m_iCommand = AWAIT_ANSWER;
    oWait->m_iInternalValue = iRequest;
    MeetingOutbox::Post(std::move(oWait));
}

void HelperThread::Rejoin(MeetingPacket& o) {
    // An existing id is kept, so a rejoin does not change it; one is generated only when there is
    // none.
    if (ClientBase::m_sUserUid.IsEmpty())
        ClientBase::m_sUserUid.Set(Utility::GenerateUniqueID());
    // The pause holds up everything queued behind this packet, a stop request included, so joining
    // the thread can take that much longer. The command and text are chosen after it and so
    // reflect the user type at that moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(ClientTiming::Get().m_iRejoinPauseMs));
    int iCommand = ClientController::ReconnectionCommand(ClientBase::m_iUserType);
    // The names serve the log line only; the last one stands for any command that is not one of
    // the first three.
    static const char* const kNames[] = {"HOST_RECONNECTED_AS_PRESENTER_ROUTER", "HOST_RECONNECTED_AS_VIEWER_ROUTER",
                                         "PRESENTER_RECONNECTED_ROUTER", "VIEWER_RECONNECTED_ROUTER"};
    const char* sName = iCommand == HOST_RECONNECTED_AS_PRESENTER_ROUTER ? kNames[0] : iCommand == HOST_RECONNECTED_AS_VIEWER_ROUTER ? kNames[1] : iCommand == PRESENTER_RECONNECTED_ROUTER ? kNames[2] : kNames[3];
    LOG_WRITE("HelperThread::Run", 0, "%s, m_hFromUserId = %d, m_hToUserId = %d", sName, o.m_hFromUserId, o.m_hToUserId);
    std::string sText = ClientController::ReconnectionText(false);
    AwaitAnswerTo(iCommand);
    MeetingOutbox::Send(iCommand, 0, sText, {}, /*iFromUserId=*/0);
}

// The received packet itself becomes the reply: the command and the socket are replaced, and its
// other fields are left as they arrived. The question is asked on this thread, so later packets
// wait until GUIExecute returns.
void HelperThread::AnswerAfterConsent(OwnedMeetingPacket& oPacket, const char* sName, int iGUICommand,
                                      int iReplyCommand) {
    MeetingPacket& o = *oPacket;
    H::LogEntry(o, H::Entry::MEETING_ID, sName, "HelperThread::Run");
    // Without the front end's yes nothing goes back: the default answer is no.
    if (!GUIExecute(iGUICommand, nullptr))
        return;
    o.m_iCommand = iReplyCommand;
    // The reply takes the socket in use now, which need not be the one the packet came in on once
    // the user has answered.
    o.m_iSocketIndex = ClientBase::m_iSocketIndex;
    // The buffer still holds the header of the request, so it is rewritten to match the new
    // command. A packet without a buffer, or a header that cannot be written, ends the exchange
    // with no reply.
    if (!o.m_sPacketBuffer || !o.WriteHeader(o.m_sPacketBuffer))
        return;
    MeetingOutbox::Send(o);
}

void HelperThread::SendSystemInformation(MeetingPacket& o) {
    LOG_WRITE("HelperThread::Run", 0, "HOST_FETCH_SYSTEM_INFORMATION_PARTICIPANT : m_hTotalLength = %d, "
              "m_hFromUserId = %d, m_hToUserId = %d", o.m_hTotalLength, o.m_hFromUserId, o.m_hToUserId);
    // The report lists every process, service and program of this computer: it goes only to
    // the meeting's host, and only when the user here says yes. Otherwise the requester gets
    // no answer, as when the report cannot be made.
    Participant uSender;
    ProtectedGlobal* oGlobal = ProtectedGlobal::GetInstance();
    // Whether the sender is the host is looked up in this client's participant list; the packet
    // supplies only the id. A sender who is not listed is turned away like one without the host
    // bit.
    if (!oGlobal || !oGlobal->GetParticipant(o.m_hFromUserId, uSender) || !(uSender.m_iUserType & USER_TYPE_HOST)) {
        LOG_WRITE("HelperThread::Run", 2, "SystemInfo: not sent, m_hFromUserId = %d is not the host", o.m_hFromUserId);
        return;
    }
    if (!GUIExecute(GUICommand::CONFIRM_SEND_SYSTEM_INFORMATION, uSender.m_sUserName)) {
        LOG_WRITE("HelperThread::Run", 0, "SystemInfo: not sent, the user declined");
        return;
    }
    std::string sText;
    // Nothing here locks the desktop away from sharing (no secure desktop on Linux).
    if (!SystemInformationReport::Build(true, sText)) {
        LOG_WRITE("HelperThread::Run", 2, "SystemInfo: the system query failed");
        return;
    }
    std::string sCompressed;
    // The size counts the terminator, which is compressed along with the text: 1000 characters are
    // reported as 1001. The same number goes out as OriginLength.
    int iOriginal = int(sText.size() + 1);
    // The limit is tested before compression, so an oversized text is not compressed at all. A
    // text that reaches the limit exactly, terminator included, still passes.
    if (sText.size() + 1 > SystemInformationReport::MAX_ORIGIN_LENGTH ||
        !SystemInformationReport::Compress(sText.c_str(), sText.size() + 1, sCompressed) || sCompressed.empty()) {
        LOG_WRITE("HelperThread::Run", 2, "SystemInfo: original size = %d, compress failed.", iOriginal);
        return;
    }
    LOG_WRITE("HelperThread::Run", 0, "SystemInfo: original size = %d, compressed size = %d", iOriginal,
              int(sCompressed.size()));
    std::string sExtra = "OriginLength=" + std::to_string(iOriginal);
    MeetingOutbox::Send(PARTICIPANT_RETURN_SYSTEM_INFORMATION_HOST, o.m_hFromUserId, sExtra, sCompressed);
}

namespace {

// The last component of a name a peer sends, whichever separator it used.
std::string BaseName(const std::string& sName) {
    // Both separators count: "docs\a.txt" and "docs/a.txt" give "a.txt". A name ending in a
    // separator gives an empty string, which IsFileName refuses.
    size_t i = sName.find_last_of("/\\");
    return i == std::string::npos ? sName : sName.substr(i + 1);
}

// The test is made on the last component, the part the callers pass on. "x/.." is refused, because
// ".." names a directory, while "../a.txt" passes and is handed on as "a.txt".
bool IsFileName(const std::string& sName, int iCommand) {
    std::string s = BaseName(sName);
    if (!s.empty() && s != "." && s != "..")
        return true;
    LOG_WRITE("HelperThread::Run", 2, "file transfer command %d names no file: \"%s\" is refused", iCommand, sName.c_str());
    return false;
}

}  // namespace

void HelperThread::FileTransfer(MeetingPacket& o) {
    GUI* oGUI = GUI::m_oGUI;
    std::map<std::string, const char*> m;
    ParseExtraCommand(&o, m);
    // A key the sender left out reads as an empty text here and as 0 in Number, so Has is what
    // tells a missing value from an empty or zero one. Number takes leading digits: "12abc" gives
    // 12.
    auto Text = [&m](const char* sKey) -> std::string {
        auto it = m.find(sKey);
        return it == m.end() ? std::string() : std::string(it->second);
    };
    auto Has = [&m](const char* sKey) { return m.find(sKey) != m.end(); };
    auto Number = [&m](const char* sKey) -> int64_t {
        auto it = m.find(sKey);
        return it == m.end() ? 0 : std::atoll(it->second);
    };
    switch (o.m_iCommand) {
    case ATTENDEE_SEND_FILE_MESSAGE_ATTENDEE:
        // The folder the sender names is passed on to be shown; the file is saved only where
        // the local user accepts it.
        if (oGUI && Has("__FileId__") && IsFileName(Text("__FileName__"), o.m_iCommand))
            oGUI->ReceiveFileMessage(o.m_hFromUserId, int(Number("__FileId__")), Number("__OriginalSize__"),
                                     Number("__ZipFileSize__"), BaseName(Text("__FileName__")).c_str(),
                                     Text("__SaveDirectory__").c_str(), nullptr);
        break;
    case ATTENDEE_REQUEST_FILE_ATTENDEE:
        if (oGUI && Has("__FileId__"))
            oGUI->ReceiveRespondSendFile(o.m_hFromUserId, int(Number("__FileId__")), nullptr);
        break;
    case ATTENDEE_SEND_FILE_HEADER_ATTENDEE:
        if (oGUI && Has("__NumberOfBlock__") && IsFileName(Text("__FileName__"), o.m_iCommand))
            oGUI->ReceiveFileHeader(o.m_hFromUserId, int(Number("__FileId__")), BaseName(Text("__FileName__")).c_str(),
                                    Number("__FileLength__"), int(Number("__NumberOfBlock__")), nullptr);
        break;
    case ATTENDEE_REQUEST_FILE_BLOCK_ATTENDEE:
        if (oGUI && Has("__iBlockId__"))
            oGUI->ReceiveFileBlockRequest(o.m_hFromUserId, int(Number("__FileId__")), Text("__FileName__").c_str(),
                                          int(Number("__iBlockId__")), nullptr);
        break;
    case ATTENDEE_SEND_FILE_BLOCK_ATTENDEE: {
        // The block header is 24 bytes; the block itself must lie inside the data received.
        if (!o.m_sData || o.m_lDataLength < 24) {
            LOG_WRITE("HelperThread::Run", 2, "ATTENDEE_SEND_FILE_BLOCK_ATTENDEE: data of %u bytes is shorter than its header",
                      unsigned(o.m_lDataLength));
            break;
        }
        const char* p = o.m_sData;
        // The header holds the file id in bytes 0 to 1, the block id in 2 to 5, the block length
        // in 6 to 7 and a 16-byte text in 8 to 23; the block starts at 24. All numbers are
        // big-endian.
        int iFileId = int(ReadBigEndian(p, 2));
        int iBlockId = int(ReadBigEndian(p + 2, 4));
        uint32_t iLength = ReadBigEndian(p + 6, 2);
        // With 100 bytes of data 76 remain after the header, so a stated length of 76 passes and
        // 77 is refused.
        if (iLength > o.m_lDataLength - 24) {
            LOG_WRITE("HelperThread::Run", 2, "ATTENDEE_SEND_FILE_BLOCK_ATTENDEE: block length %u exceeds the %u bytes received",
                      iLength, unsigned(o.m_lDataLength - 24));
            break;
        }
        // Copying the 16 bytes into a string adds the terminator the field itself may lack. This
        // copy and the block's are local, so the pointers passed on are valid only during the
        // call.
        std::string sPassed(p + 8, 16);
        std::vector<uint8_t> vBlock(p + 24, p + 24 + iLength);
        if (oGUI)
            oGUI->ReceiveFileBlock(o.m_hFromUserId, iFileId, sPassed.c_str(), iBlockId, int(iLength), vBlock.data(), nullptr);
        break;
    }
    default: break;
    }
}
