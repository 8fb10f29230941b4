/*
 * Receives the video commands of a meeting and acts on them through the engine wrapper, the shared
 * participant tables and the GUI. Items wait in one inbound queue, from which VideoClientMain
 * takes them in batches. ProcessVMediaPacket turns a tunnelled packet, a buffered packet or a
 * local item into the same VideoCommand, and ProcessVideoCommand picks the handler. Tunnelled
 * packets and datagrams pass IsRefusedFromNetwork first. Start creates the wrapper before the
 * thread that uses it; Stop sets the exit flags, queues an exit item to wake that thread, and
 * waits for it.
 */
#include "media/video/VideoClientController.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

#include <arpa/inet.h>

#include "media/UDPPacket.h"
#include "media/UDPQueues.h"
#include "media/VMediaPacket.h"
#include "media/video/VideoEngineWrapper.h"
#include "media/video/VideoSenderTable.h"
#include "support/ByteReader.h"
#include "support/CameraParticipant.h"
#include "support/ClientBase.h"
#include "support/ExtraValues.h"
#include "support/GUICommands.h"
#include "support/HostLookup.h"
#include "support/InboundQueue.h"
#include "support/MyConfigure.h"
#include "support/MyLog.h"
#include "support/Participant.h"
#include "support/ProtectedGlobal.h"
#include "support/TraceBits.h"
#include "support/Translator.h"
#include "support/Utility.h"

namespace {

// Shared by the sender check, the dispatcher and its handlers, so their log lines carry this name
// whichever method wrote them.
constexpr const char* FN = "VideoClientController::ProcessVMediaPacket";

// These numbers travel as the bare argument of GUICommand::WEBCAM_STATUS, so changing one changes
// what the GUI receives.
constexpr int WEBCAM_STATUS_STOPPED = 0;
constexpr int WEBCAM_STATUS_STARTED = 2;
constexpr int WEBCAM_STATUS_START_FAILED = 4;
constexpr int WEBCAM_STATUS_NO_CAMERA = 6;

using ExtraMap = std::map<std::string, std::string>;

// Without an extra the map is empty, and the handlers fall back on the defaults they give for each
// key.
ExtraMap ParseExtra(const VideoClientController::VideoCommand& uCommand)
{
    ExtraMap mExtra;
    if (uCommand.m_sExtraCommand != nullptr && uCommand.m_iExtraLength > 0)
        Utility::ParseExtraCommand(uCommand.m_sExtraCommand, uCommand.m_iExtraLength, mExtra);
    return mExtra;
}

// The extra as a printable text for the log (it may lack its NUL).
std::string ExtraText(const VideoClientController::VideoCommand& uCommand)
{
    if (uCommand.m_sExtraCommand == nullptr || uCommand.m_iExtraLength <= 0)
        return std::string();
    return std::string(uCommand.m_sExtraCommand, strnlen(uCommand.m_sExtraCommand, size_t(uCommand.m_iExtraLength)));
}

// Plain decimal conversion, as the router's texts are read: no error on bad text.
int ToInt(const std::string& sValue)
{
    return std::atoi(sValue.c_str());
}

// A missing key leaves sValue as it was. Handlers that reuse one string for several keys must
// therefore look at the result before reading it.
bool Find(const ExtraMap& mExtra, const char* sKey, std::string& sValue)
{
    auto it = mExtra.find(sKey);
    if (it == mExtra.end())
        return false;
    sValue = it->second;
    return true;
}

void ExecuteGUI(int iCommand, intptr_t iArgument = 0)
{
    ClientBase::ExecuteGUI(iCommand, iArgument);
}

void WriteConfigure(const char* sOpenTag, const char* sCloseTag, const char* sValue)
{
    // Without a configuration object the value is dropped silently.
    if (g_oMyConfigure != nullptr)
        g_oMyConfigure->WriteConfigure(sOpenTag, sCloseTag, sValue);
}

std::string Translate(const char* sKey)
{
    return g_oTranslator != nullptr ? g_oTranslator->Translate(sKey).m_sText : std::string();
}

} // namespace

// ---- Packets --------------------------------------------------------------------------------

bool VideoClientController::ParseVideoPacket(const uint8_t* sPacket, int64_t lLength, VideoCommand& uCommand)
{
    // The length is checked against the header first, so the fixed fields can be read before the
    // variable parts are considered.
    if (sPacket == nullptr || lLength < VIDEO_HEADER_LENGTH)
        return false;
    // 'V', sender, command, camera feed, payload length, extra length (big-endian).
    ByteReader r(sPacket, size_t(lLength));
    uint8_t cMark = 0, cFeed = 0;
    uint16_t hFromUserId = 0, hCommand = 0, hExtraLength = 0;
    uint32_t uPayloadLength = 0;
    // The order of the reads is the layout of the header: 1 + 2 + 2 + 1 + 4 + 2 = 12 bytes. The
    // chain stops at the first failing read or a wrong mark.
    if (!r.ReadU8(cMark) || cMark != 'V' || !r.ReadU16(hFromUserId) || !r.ReadU16(hCommand) || !r.ReadU8(cFeed) ||
        !r.ReadU32(uPayloadLength) || !r.ReadU16(hExtraLength))
        return false;
    // The command is filled before the last checks are done, so on false it may hold part of a
    // packet and must not be used.
    uCommand.m_iFromUserId = hFromUserId;
    uCommand.m_iCommand = hCommand;
    uCommand.m_iCameraFeedId = cFeed;
    // 64-bit sum: a payload length near 4 GB must not wrap into a match.
    const int64_t lExpected = int64_t(VIDEO_HEADER_LENGTH) + int64_t(hExtraLength) + int64_t(uPayloadLength);
    // The lengths must add up exactly: with 20 bytes of extra and 1,000 of payload, the packet has
    // to be 1,020 bytes longer than the header. A cut packet and one with trailing bytes both
    // fail. The payload is also held to the range of int, because its length is stored in one
    // below.
    if (lExpected != lLength || uCommand.m_iFromUserId >= MAX_USER ||
        int64_t(uPayloadLength) > int64_t(std::numeric_limits<int>::max()))
        return false;
    uCommand.m_iExtraLength = hExtraLength;
    // Nothing is copied: extra and payload point into sPacket, which must outlive the command. An
    // empty part gets a null pointer, not one to its would-be place. The extra is not terminated,
    // so it has to be read with its length.
    uCommand.m_sExtraCommand = hExtraLength != 0 ? reinterpret_cast<const char*>(sPacket + VIDEO_HEADER_LENGTH) : nullptr;
    uCommand.m_iPayloadLength = static_cast<int>(uPayloadLength);
    uCommand.m_sPayload = uPayloadLength != 0 ? sPacket + VIDEO_HEADER_LENGTH + hExtraLength : nullptr;
    uCommand.m_lTotalLength = lLength;
    return true;
}

// ---- Life ----------------------------------------------------------------------------------

VideoClientController::VideoClientController()
{
    if (g_bRecordPlay)
        LOG_WRITE("VideoClientController::VideoClientController", 0, "Enter");
    else
        LOG_WRITE("VideoClientController::VideoClientController", 0, "Enter, m_oClientSocketManager->m_sServerIP = %s", "");
    // True stands for no running client. Start goes ahead only when it finds the flag so.
    m_bVideoClientExit = true;
    // The queue is process-wide and outlives every video client.
    if (m_oVideoClientInboundQueue.load() == nullptr) {
        auto* oQueue = new VMediaPacketQueue();
        VMediaPacketQueue* oExpected = nullptr;
        // When two clients are built at once, one exchange succeeds; the other client deletes its
        // own queue and uses the one already in place.
        if (!m_oVideoClientInboundQueue.compare_exchange_strong(oExpected, oQueue))
            delete oQueue;
    }
    // Outside the player the UDP receive thread hands 'V' datagrams to this client's queue and
    // the first UDP probe goes to the video router at once.
    std::string sValue;
    // The setting keeps the last known state of the UDP path, so a client starts with what was
    // found before. A first letter Y means it worked.
    if (g_oMyConfigure != nullptr && g_oMyConfigure->ReadConfigure("<__UDP_VIDEO_OK__>", "</__UDP_VIDEO_OK__>", sValue))
        m_bUDPVideoOK = !sValue.empty() && sValue[0] == 'Y';
    m_iUDPProbeCount = 0;
    // The player has no router to talk to, so it neither receives datagrams nor sends the probe.
    if (!g_bRecordPlay) {
        UDPQueues::m_oVideoUDPInboundQueue = m_oVideoClientInboundQueue.load();
        QueueUdpPacket(WriteVideoPacket(0, VVIEWER_UDP_CHECK_VROUTER, 0, nullptr, nullptr, 0));
    }
    m_bUDPVideoReceived = false;
    LOG_WRITE("VideoClientController::VideoClientController", 0, "Exit");
}

VideoClientController::~VideoClientController()
{
    // The thread uses the members of this object and has to be gone before they are destroyed.
    // Stop waits a limited time, so the Join after it is for a thread that took longer.
    Stop();
    Join();
}

void VideoClientController::ResetForTesting()
{
    m_iUDPProbeCount = 0;
    m_bUDPVideoOK = false;
    m_bConnectionLostSeen = false;
    m_bUDPWarningShown = false;
    m_bEqualSizeFormatRequested = false;
    m_bOpenCameraOffered = false;
    m_bVideoClientExit = true;
}

// A second Start while the client runs changes nothing and returns true. Otherwise the engine
// comes first and the thread last, since the thread's handlers use the wrapper without creating
// it.
bool VideoClientController::Start()
{
    LOG_WRITE("VideoClientController::Start", 0, "Enter");
    if (!m_bVideoClientExit || IsRunning())
        return true;
    // The dispatcher obeys VIDEO_CLIENT_EXIT only while this flag is set. Clearing it makes the
    // new thread ignore exit items until Stop is called again.
    m_bStopRequested = false;
    // The camera setting is N just while the engine initialises, and both outcomes write Y again.
    // The flag in ClientBase turns true on success alone.
    WriteConfigure("<__ENABLE_CAMERA_DEVICE__>", "</__ENABLE_CAMERA_DEVICE__>", "N");
    ClientBase::m_bEnableCameraDevice = false;
    m_oVideoEngineWrapper = std::make_unique<VideoEngineWrapper>();
    if (!m_oVideoEngineWrapper->InitVideoEngine()) {
        // Saved at once, because the log call and the ones after it may change errno.
        const int iErrorCode = errno;
        LOG_WRITE("VideoClientController::Start", 3, "InitVideoEngine() failed, abort, iErrorCode = %d, sError = %s",
                  iErrorCode, Utility::GetErrorText(iErrorCode));
        m_oVideoEngineWrapper.reset();
        const std::string sAlert =
            "<HEADER></HEADER><CONTENT>" + Translate("MyVideoEngine::InitEncode.failed") + "</CONTENT>";
        // The GUI gets the address of a local string as a number. The text lives until this block
        // ends, so the pointer is of no use after that.
        ExecuteGUI(GUICommand::SHOW_ALERT, reinterpret_cast<intptr_t>(sAlert.c_str()));
        ClientBase::PostToGUI(VideoClientController_WEBCAM_ENCODER_FAILED_PhysicalGUI, 0, nullptr);
        WriteConfigure("<__ENABLE_CAMERA_DEVICE__>", "</__ENABLE_CAMERA_DEVICE__>", "Y");
        return false;
    }
    WriteConfigure("<__ENABLE_CAMERA_DEVICE__>", "</__ENABLE_CAMERA_DEVICE__>", "Y");
    ClientBase::m_bEnableCameraDevice = true;
    // Has to be false before the thread starts, since the loop of VideoClientMain runs only while
    // it is. If no thread comes up, it is set back so that a later Start can try again.
    m_bVideoClientExit = false;
    // The video client's thread runs at normal priority.
    m_bTimeCritical = false;
    if (!StartThreadAndWait()) {
        m_bVideoClientExit = true;
        return false;
    }
    LOG_WRITE("VideoClientController::Start", 0, "Exit");
    return true;
}

void VideoClientController::Stop()
{
    // Sets both flags, wakes the thread with an exit item and waits for it in two stages. It may
    // return while the thread still runs, if that one is stuck in a long call; the destructor's
    // Join covers this.
    LOG_WRITE("VideoClientController::Stop", 0, "Enter");
    // Whether a thread is to be ended is asked of the thread itself, not of the exit flag,
    // which says only that an end was asked for.
    if (!IsRunning()) {
        Join();  // a thread that has already left is collected
        m_bVideoClientExit = true;
        LOG_WRITE("VideoClientController::Stop", 0, "m_bVideoClientExit == true, Exit");
        return;
    }
    // Goes before the exit item is queued. The thread could otherwise take the item while the flag
    // is still false and ignore it.
    m_bStopRequested = true;
    m_bVideoClientExit = true;
    OwnedVMediaPacket oExit(new VMediaPacket());
    // The flag alone would not end a thread that sleeps in Wait on an empty queue; pushing an item
    // wakes it.
    oExit->m_iVCommand = VIDEO_CLIENT_EXIT;
    m_oVideoClientInboundQueue.load()->Push(std::move(oExit));
    // Up to 30 x 100 ms = 3 s. The wait ends early when VideoClientMain sets the flag to false on
    // its way out.
    for (int i = 0; i < 30 && m_bVideoClientExit; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The thread clears the flag as it leaves. Once it has ended, the flag goes back to true
    // (no thread runs, so a second Stop returns at once), and whatever is still queued, the
    // exit item among it when the thread left before taking it, is dropped: a stale exit item
    // would end the next video client's thread at its start.
    if (WaitForFinished(m_bVideoClientExit ? 0 : 1000)) {
        Join();
        DropQueuedItems();
    }
    m_bVideoClientExit = true;
    LOG_WRITE("VideoClientController::Stop", 0, "Exit");
}

// Loops over batches of queued items until the exit flag is set, then closes the channels. The
// flag is looked at between batches, so items behind an exit item in the same batch are still
// processed.
void VideoClientController::VideoClientMain()
{
    LOG_WRITE("VideoClientController::VideoClientMain", 0, "Enter");
    while (!m_bVideoClientExit) {
        m_oVideoClientInboundQueue.load()->Wait();
        std::unique_ptr<VMediaPacketQueue::ItemList> oList = m_oVideoClientInboundQueue.load()->TakeAll();
        // A wake-up without items leads back to the loop condition, which is where the exit flag
        // is noticed.
        if (!oList)
            continue;
        // An item the loop drops is freed with the list; the dispatcher takes the others over.
        for (OwnedVMediaPacket& oVMediaPacket : *oList) {
            // A tunnelled packet came over the meeting connection and says nothing about UDP, so
            // it goes round the bookkeeping below.
            if (oVMediaPacket->m_bTunnelled) {
                ProcessVMediaPacket(oVMediaPacket.release());
                continue;
            }
            // The address is tested before the packet is parsed, so a stranger's datagram cannot
            // make the client believe that UDP works.
            if (oVMediaPacket->m_bDatagram && !IsFromVideoRouter(oVMediaPacket->m_uFromAddress)) {
                char sFrom[INET_ADDRSTRLEN] = "";
                inet_ntop(AF_INET, &oVMediaPacket->m_uFromAddress.sin_addr, sFrom, sizeof(sFrom));
                LOG_WRITE("VideoClientController::VideoClientMain", 2,
                          "a video datagram from %s:%d, which is not the video router: dropped", sFrom,
                          int(ntohs(oVMediaPacket->m_uFromAddress.sin_port)));
                continue;
            }
            if (oVMediaPacket->m_sBuffer != nullptr) {
                VideoCommand uCommand;
                // This parse only decides whether the packet counts as a sign of life; its result
                // is thrown away. ProcessVMediaPacket parses again, because by then it owns the
                // buffer the command points into.
                if (!ParseVideoPacket(reinterpret_cast<const uint8_t*>(oVMediaPacket->m_sBuffer),
                                      oVMediaPacket->m_hTotalLength, uCommand))
                    continue;
                // A datagram from the video router: the UDP path works.
                if (!m_bUDPVideoOK) {
                    // Written on the change to Y alone, not for each packet that arrives.
                    WriteConfigure("<__UDP_VIDEO_OK__>", "</__UDP_VIDEO_OK__>", "Y");
                    LOG_WRITE("VideoClientController::VideoClientMain", 0, "__UDP_VIDEO_OK__ becomes Y");
                }
                m_bUDPVideoOK = true;
                // Starts the probe count of ProcessHeartBeat again. As long as packets keep coming
                // between heartbeats, the count does not reach the point where UDP is given up.
                m_iUDPProbeCount = 0;
                m_bUDPVideoReceived = true;
            }
            ProcessVMediaPacket(oVMediaPacket.release());
        }
    }
    LOG_WRITE("VideoClientController::VideoClientMain", 0, "leave loop");
    // The channels are closed here, on the thread that processed their packets, before the wrapper
    // can be replaced or destroyed.
    if (m_oVideoEngineWrapper)
        m_oVideoEngineWrapper->CloseAllChannels();
    // Tells Stop that the loop is over. False normally means running, so Stop sets the flag back
    // to true once it has seen this.
    m_bVideoClientExit = false;
    LOG_WRITE("VideoClientController::VideoClientMain", 0, "Exit");
}

void VideoClientController::ProcessVMediaPacket(VMediaPacket* oVMediaPacket)
{
    if (oVMediaPacket == nullptr)
        return;
    // Takes ownership of the raw pointer, so the item is freed on each way out. Its buffers get
    // owners of their own below, and the item's pointers are cleared so that no buffer has two.
    std::unique_ptr<VMediaPacket> uPacket(oVMediaPacket);
    VideoCommand uCommand;
    if (uPacket->m_bTunnelled) {
        // The 'V' bytes arrived inside a meeting packet and are this item's payload, which
        // lies in the item's buffer when it has one and is owned on its own otherwise.
        std::unique_ptr<char[]> uOwner(uPacket->m_sBuffer != nullptr ? uPacket->m_sBuffer : uPacket->m_sPayload);
        const char* sBytes = uPacket->m_sPayload;
        const int iLength = uPacket->m_iPayloadLength;
        uPacket->m_sBuffer = uPacket->m_sPayload = nullptr;
        // Two senders are compared here: m_hFromUserId of the item is the outer one, who sent the
        // meeting packet, and the command holds the inner one, read from the 'V' bytes. uOwner
        // keeps those bytes alive until the handler returns.
        if (sBytes != nullptr && iLength > 0 &&
            ParseVideoPacket(reinterpret_cast<const uint8_t*>(sBytes), iLength, uCommand) &&
            !IsRefusedFromNetwork(uCommand, uPacket->m_hFromUserId))
            ProcessVideoCommand(uCommand);
        return;
    }
    if (uPacket->m_sBuffer != nullptr) {
        // Extra and payload point into the buffer; only the buffer is freed.
        std::unique_ptr<char[]> uBuffer(uPacket->m_sBuffer);
        uPacket->m_sBuffer = nullptr;
        // The command points into uBuffer, which therefore lives to the end of this block, past
        // the call of ProcessVideoCommand.
        if (!ParseVideoPacket(reinterpret_cast<const uint8_t*>(uBuffer.get()), uPacket->m_hTotalLength, uCommand))
            return;
        // A datagram is the video router's (its address was checked as it was taken off the
        // queue, and is checked again here for one handed over directly).
        if (uPacket->m_bDatagram &&
            (!IsFromVideoRouter(uPacket->m_uFromAddress) || IsRefusedFromNetwork(uCommand, -1)))
            return;
        ProcessVideoCommand(uCommand);
        return;
    }
    // A local item: its extra and payload (the device text of 2417) belong to it.
    std::unique_ptr<char[]> uExtra(uPacket->m_sExtra);
    std::unique_ptr<char[]> uPayload(uPacket->m_sPayload);
    uPacket->m_sExtra = nullptr;
    uPacket->m_sPayload = nullptr;
    uCommand.m_iCommand = uPacket->m_iVCommand;
    uCommand.m_iFromUserId = uPacket->m_hFromUserId;
    uCommand.m_iCameraFeedId = uPacket->m_iCameraFeedId;
    uCommand.m_sExtraCommand = uExtra.get();
    // A length is kept only together with its pointer, so a handler that finds a length above zero
    // also has the bytes.
    uCommand.m_iExtraLength = uExtra ? uPacket->m_hExtraLength : 0;
    uCommand.m_sPayload = reinterpret_cast<const uint8_t*>(uPayload.get());
    uCommand.m_iPayloadLength = uPayload && uPacket->m_iPayloadLength > 0 ? uPacket->m_iPayloadLength : 0;
    // A local item has no header. It is counted in all the same, so that the total means the same
    // as for a parsed packet.
    uCommand.m_lTotalLength = VIDEO_HEADER_LENGTH + uCommand.m_iExtraLength + int64_t(uCommand.m_iPayloadLength);
    uCommand.m_iArgument = uPacket->m_iArgument;
    ProcessVideoCommand(uCommand);
}

bool VideoClientController::IsFromVideoRouter(const sockaddr_in& uFrom)
{
    // Zero means the router's address is not known yet, and then no datagram is accepted. The
    // stored address is compared with s_addr as it is, so it must be in network byte order.
    const uint32_t uServer = m_uVideoServerAddress.load();
    return uServer != 0 && uFrom.sin_family == AF_INET && uFrom.sin_addr.s_addr == uServer &&
           uFrom.sin_port == htons(uint16_t(HostLookup::MapPort(VIDEO_SERVER_UDP_PORT)));
}

// The meeting door has judged the packet that carried a tunnelled one by its outer sender: the
// router (0), or a listed participant. A participant's tunnel may speak only under its own id;
// the router's (and the video router's datagrams) speak for the router or pass on for the
// participant their inner id names. Which commands each may send is the video sender list's.
bool VideoClientController::IsRefusedFromNetwork(const VideoCommand& uCommand, int iOuterSender)
{
    // iOuterSender is -1 for a datagram, 0 for the router's tunnel and above 0 for a participant's
    // tunnel. The first two count as the router's road. True means the command is to be dropped,
    // and the reason has been logged.
    const int iCommand = uCommand.m_iCommand;
    const int iSender = uCommand.m_iFromUserId;
    VideoSenderTable::Facts uFacts;
    uFacts.bRouterRoad = iOuterSender <= 0;
    uFacts.iOuterSender = iOuterSender;
    // The roles looked up are those of the inner sender. For this user they come from ClientBase,
    // for others from the participant table. An unknown sender keeps the defaults of Facts.
    if (iSender == ClientBase::m_iUserId.load()) {
        const int iType = ClientBase::m_iUserType.load();
        uFacts.bHost = (iType & USER_TYPE_HOST) != 0;
        uFacts.bPresenter = (iType & USER_TYPE_PRESENTER) != 0;
    } else if (Participant uSender; iSender != 0 && g_oProtectedGlobal != nullptr &&
                                    g_oProtectedGlobal->GetParticipant(iSender, uSender)) {
        uFacts.bHost = (uSender.m_iUserType & USER_TYPE_HOST) != 0;
        uFacts.bPresenter = (uSender.m_iUserType & USER_TYPE_PRESENTER) != 0;
    }
    // The presenter's id is a second source beside the type bits, and either is enough. Sender 0
    // is left out, so that an id of 0, meaning no presenter, does not turn the router into one.
    if (iSender != 0 && iSender == int(ClientBase::m_hPresenterUserId.load()))
        uFacts.bPresenter = true;
    const char* sRoad = iOuterSender < 0 ? "a datagram of the video router" : "a tunnelled packet";
    switch (VideoSenderTable::Judge(iCommand, iSender, uFacts)) {
    case VideoSenderTable::Verdict::TAKEN:
        return false;
    case VideoSenderTable::Verdict::LOCAL_ONLY:
        LOG_WRITE(FN, 2,
                  "video command %d (%s) from m_hFromUserId = %d arrived in %s, but only this client queues or sends "
                  "it: dropped",
                  iCommand, VideoSenderTable::Name(iCommand), iSender, sRoad);
        return true;
    case VideoSenderTable::Verdict::INNER_NOT_OUTER:
        LOG_WRITE(FN, 2, "video command %d (%s) from m_hFromUserId = %d tunnelled by m_hFromUserId = %d: a participant "
                  "speaks only for itself: dropped",
                  iCommand, VideoSenderTable::Name(iCommand), iSender, iOuterSender);
        return true;
    // Leaves the switch for the log line at the end, which names the senders that are allowed.
    case VideoSenderTable::Verdict::NOT_IN_ROW:
        break;
    }
    LOG_WRITE(FN, 2, "video command %d (%s) from m_hFromUserId = %d in %s, but only %s sends it: dropped", iCommand,
              VideoSenderTable::Name(iCommand), iSender, sRoad,
              VideoSenderTable::SendersText(VideoSenderTable::SendersOf(iCommand)).c_str());
    return true;
}

void VideoClientController::DropQueuedItems()
{
    m_oVideoClientInboundQueue.load()->Clear();
}

// ---- Helpers -------------------------------------------------------------------------------

void VideoClientController::SendVideoCommand(int iCommand, const char* sText)
{
    // Sends under this user's id with feed 0 and no payload; a null sText gives a packet without
    // an extra. The bytes go through the meeting connection, not as a datagram.
    const std::vector<uint8_t> vPacket =
        WriteVideoPacket(ClientBase::m_iUserId, iCommand, 0, sText, nullptr, 0);
    // Without a meeting connection (the player) the packet is dropped here.
    if (m_pSendTunnelledPacket != nullptr)
        m_pSendTunnelledPacket(vPacket.data(), int(vPacket.size()));
}

void VideoClientController::SetParticipantCameraFlag(int iUserId, bool bCameraOn)
{
    if (g_oProtectedGlobal == nullptr)
        return;
    // GetParticipant fills a local copy, so the changed flag counts only after UpdateParticipant
    // has written it back. A user missing from the table is left alone and the GUI list is not
    // refreshed.
    Participant uParticipant;
    if (!g_oProtectedGlobal->GetParticipant(iUserId, uParticipant))
        return;
    uParticipant.m_bCameraOn = bCameraOn;
    g_oProtectedGlobal->UpdateParticipant(iUserId, uParticipant);
    ClientBase::UpdateGUIParticipantList();
}

std::string VideoClientController::CameraCreateText()
{
    // Pairs of key and value parted by carriage returns, such as CameraViewerPlatform=1,
    // UseMaxResolutionVideo=Y and IAmSoptLight=N. The keys are part of the message, so their
    // spelling must stay. With the longest number the text has 71 characters and fits the array.
    char sText[160];
    std::snprintf(sText, sizeof(sText), "CameraViewerPlatform=%d\rUseMaxResolutionVideo=%s\rIAmSoptLight=%s",
                  ClientBase::m_iCameraViewerPlatform.load(), ClientBase::m_bUseMaxResolutionVideo ? "Y" : "N",
                  ClientBase::m_bIAmSpotLight ? "Y" : "N");
    return sText;
}

void VideoClientController::Alert(const char* sHeaderKey, const char* sContentKey)
{
    // A null header key gives an empty HEADER element; the tags themselves are present either way.
    // The finished text is a local string, passed by its address.
    const std::string sAlert = "<HEADER>" + (sHeaderKey ? Translate(sHeaderKey) : std::string()) + "</HEADER><CONTENT>" +
                               Translate(sContentKey) + "</CONTENT>";
    ExecuteGUI(GUICommand::SHOW_ALERT, reinterpret_cast<intptr_t>(sAlert.c_str()));
}

void VideoClientController::DeleteCameraParticipant(int iUserId)
{
    // A user without a camera entry causes a warning and nothing else, so a repeated call does no
    // harm.
    CameraParticipant uCamera;
    if (g_oProtectedGlobal == nullptr || !g_oProtectedGlobal->GetCameraParticipant(iUserId, uCamera)) {
        LOG_WRITE("VideoClientController::DeleteCameraParticipant", 2, "WARNING!!! iCameraUserId = %d GetCameraParticipant() failed",
                  iUserId);
        return;
    }
    LOG_WRITE("VideoClientController::DeleteCameraParticipant", 0, "Delete iCameraUserId = %d, m_sName = %s", iUserId,
              uCamera.m_sName);
    // The receive channel goes before the table entry. The display list is worked out after both,
    // and the GUI is told last, when there is a new state to draw.
    if (m_oVideoEngineWrapper)
        m_oVideoEngineWrapper->RemoveReceiveChannel(iUserId);
    g_oProtectedGlobal->RemvoeCameraParticipant(iUserId);
    UpdateDisplayListAtClient();
    ExecuteGUI(GUICommand::CAMERA_DISPLAY_CHANGED);
}

// ---- The dispatcher ------------------------------------------------------------------------

void VideoClientController::ProcessVideoCommand(const VideoCommand& uCommand)
{
    // Stays null when no engine was set up. Cases that need the wrapper test it, while those that
    // only touch tables or the GUI go on without it.
    VideoEngineWrapper* oWrapper = m_oVideoEngineWrapper.get();
    switch (uCommand.m_iCommand) {
    case LOCAL_UPDATE_CAMERA_DISPLAY_LIST:
        UpdateDisplayListAtClient();
        break;
    case VIDEO_CLIENT_EXIT:
        // An exit item that no Stop has asked for is ignored.
        if (m_bStopRequested)
            m_bVideoClientExit = true;
        break;
    case VIDEO_CLIENT_HEART_BEAT:
        ProcessHeartBeat(uCommand);
        break;
    case VPRESENTER_SEND_IMAGE_VVIEWER:
        ProcessCameraImage(uCommand);
        break;
    case VPRESENTER_PAUSE_CAMERA_VVIEWER:
        LOG_WRITE(FN, 0, "VPRESENTER_PAUSE_CAMERA_VVIEWER");
        if (oWrapper)
            oWrapper->StopRenderVideo(uCommand.m_iFromUserId);
        break;
    case VPRESENTER_RESUME_CAMERA_VVIEWER:
        LOG_WRITE(FN, 0, "VPRESENTER_RESUME_CAMERA_VVIEWER");
        if (oWrapper)
            oWrapper->StartRenderVideo(uCommand.m_iFromUserId);
        break;
    case VROUTER_REJECT_CREATE_VPRESENTER:
        ProcessRejectCreate(uCommand);
        break;
    case VROUTER_ALLOW_CREATE_VPRESENTER:
        ProcessAllowCreate(uCommand);
        break;
    case VROUTER_NEW_CAMERA_VVIEWER:
        ProcessNewCamera(uCommand);
        break;
    case VROUTER_STOP_STREAMING_VPRESENTER: {
        LOG_WRITE(FN, 0, "VROUTER_STOP_STREAMING_VPRESENTER");
        // The feed is named in the extra, not in the header's feed field, and is 0 when the key is
        // missing.
        const int iFeed = ExtraValues::Int(ParseExtra(uCommand), "CameraFeedId", 0);
        if (oWrapper == nullptr || !oWrapper->StopSendVideo(iFeed))
            LOG_WRITE(FN, 2, "StopSendVideo failed.");
        break;
    }
    case VROUTER_START_STREAMING_VPRESENTER:
        ProcessStartStreaming(uCommand);
        break;
    case VROUTER_REMOVE_CAMERA_VVIEWER: {
        const int iCameraUserId = ExtraValues::Int(ParseExtra(uCommand), "CameraUserId", 0);
        LOG_WRITE(FN, 0, "VROUTER_REMOVE_CAMERA_VVIEWER, iCameraUserId = %d", iCameraUserId);
        // Lowers the flag in the participant list as well as removing the camera.
        // LOCAL_TERMINATE_PARTICIPANT_CAMERA_VIDEO_VIEWER below does only the second.
        SetParticipantCameraFlag(iCameraUserId, false);
        DeleteCameraParticipant(iCameraUserId);
        break;
    }
    case VROUTER_SEND_CAMERA_LIST_VVIEWER:
        ProcessCameraList(uCommand);
        break;
    case VVIEWER_SEND_RTCP_VPRESENTER:
        // Takes the same entry as camera images; the command number passed along is what tells the
        // two apart. The player has no live channel to feed.
        if (oWrapper && !g_bRecordPlay)
            oWrapper->ReceiveVideoPacket(uCommand.m_iFromUserId, uCommand.m_iCommand, uCommand.m_iCameraFeedId,
                                         uCommand.m_sPayload, uCommand.m_iPayloadLength);
        break;
    case PRESENTER_STOP_CAMERA_VPRESENTER:
    case PRESENTER_STOP_ALL_CAMERA_VPRESENTER:
        ProcessPresenterStopCamera(uCommand);
        break;
    case PRESENTER_CHANGE_FORMAT_VVIEWER:
        ProcessChangeFormat(uCommand);
        break;
    case PRESENTER_CHANGE_SPOTLIGHT_CAMERA_VVIEWER:
        ProcessChangeSpotlight(uCommand);
        break;
    case VIDEOENGINE_VIDEO_FRAME_SIZE_CHANGE_VIDEOCONTROLLER:
        ProcessFrameSizeChange(uCommand);
        break;
    case VOICERECORDER_NEWBLOCK_REQUEST_KEYFRAME_VIDEOCLIENTCONTROLLER:
        LOG_WRITE(FN, 0, "VOICERECORDER_NEWBLOCK_REQUEST_KEYFRAME_VIDEOCLIENTCONTROLLER");
        if (oWrapper)
            oWrapper->RequestKeyFrames();
        break;
    case LOCAL_TERMINATE_PARTICIPANT_CAMERA_VIDEO_VIEWER:
        // A locally queued command, with the user's id in m_iArgument instead of an extra text.
        LOG_WRITE(FN, 0, "LOCAL_TERMINATE_PARTICIPANT_CAMERA_VIDEO_VIEWER, iUserId = %d", uCommand.m_iArgument);
        DeleteCameraParticipant(uCommand.m_iArgument);
        break;
    case GUI_GET_WEBCAM_NAMES:
        ProcessGetWebcamNames();
        break;
    case GUI_START_VPRESENTER_WEBCAM:
        ProcessStartWebcam(uCommand);
        break;
    case GUI_STOP_VPRESENTER_WEBCAM:
        ProcessStopWebcam();
        break;
    case GUI_PAUSE_VPRESENTER_WEBCAM:
        LOG_WRITE(FN, 0, "GUI_PAUSE_VPRESENTER_WEBCAM");
        // The status becomes 2 only if the engine really paused. ProcessStartWebcam treats 1 and 2
        // alike, as a camera that is in use.
        if (oWrapper && oWrapper->PauseSendVideo())
            ClientBase::m_iMyCameraStatus = 2;
        else
            LOG_WRITE(FN, 2, "PauseSendVideo failed.");
        break;
    case GUI_REPLACE_CAMERA_PARTICIPANT:
        LOG_WRITE(FN, 0, "GUI_REPLACE_CAMERA_PARTICIPANT, iCurrentUserId = %d, iNewUserId = %d", uCommand.m_iFromUserId,
                  uCommand.m_iArgument);
        if (g_oProtectedGlobal != nullptr)
            g_oProtectedGlobal->SwapCameraParticipant(uCommand.m_iFromUserId, uCommand.m_iArgument);
        UpdateDisplayListAtClient();
        ExecuteGUI(GUICommand::CAMERA_DISPLAY_CHANGED);
        break;
    case GUI_CHANGE_LOCAL_FORMAT_VCLIENT:
        LOG_WRITE(FN, 0, "GUI_CHANGE_LOCAL_FORMAT_VCLIENT. iNewMyCameraDisplayFormat = %d", uCommand.m_iArgument);
        ClientBase::m_iMyCameraDisplayFormat = uCommand.m_iArgument;
        UpdateDisplayListAtClient();
        ExecuteGUI(GUICommand::CAMERA_DISPLAY_CHANGED);
        break;
    // Unknown commands are ignored without a log line.
    default:
        break;
    }
}

// A camera image of a participant: decoded and shown, or played back from a recording.
void VideoClientController::ProcessCameraImage(const VideoCommand& uCommand)
{
    // Images arrive many times a second, so they are logged only when the trace bit asks for it.
    if (ClientBase::m_iTraceLevel & TraceBit::MEDIA_SEND)
        LOG_WRITE(FN, 0, "VPRESENTER_SEND_IMAGE_VVIEWER : m_hTotalLength = %d, m_hFromUserId = %d",
                  int(uCommand.m_lTotalLength), uCommand.m_iFromUserId);
    VideoEngineWrapper* oWrapper = m_oVideoEngineWrapper.get();
    if (oWrapper == nullptr)
        return;
    // A recording is played without the command number; live packets need it, since RTCP packets
    // share their entry.
    if (g_bRecordPlay)
        oWrapper->PlayVideoPacket(uCommand.m_iFromUserId, uCommand.m_iCameraFeedId, uCommand.m_sPayload,
                                  uCommand.m_iPayloadLength);
    else
        oWrapper->ReceiveVideoPacket(uCommand.m_iFromUserId, uCommand.m_iCommand, uCommand.m_iCameraFeedId,
                                     uCommand.m_sPayload, uCommand.m_iPayloadLength);
}

// The router has no room for another camera: this user's camera stops and the user is told.
void VideoClientController::ProcessRejectCreate(const VideoCommand& uCommand)
{
    LOG_WRITE(FN, 0, "VROUTER_REJECT_CREATE_VPRESENTER");
    // Undoes what an accepted camera would show: the flag in the list goes off and the capture
    // stops. The router refused the camera, so no delete command is sent to it.
    SetParticipantCameraFlag(ClientBase::m_iUserId, false);
    if (VideoEngineWrapper* oWrapper = m_oVideoEngineWrapper.get())
        oWrapper->StopCaptureVideo();
    Alert(nullptr, "VideoClientController::ProcessVMediaPacket.max_camera");
    ClientBase::PostToGUI(VirtualGUI_CAMERA_NOTICE_PhysicalGUI, 0, nullptr);
}

// The presenter stopped this user's camera (or every camera).
void VideoClientController::ProcessPresenterStopCamera(const VideoCommand& uCommand)
{
    LOG_WRITE(FN, 0, uCommand.m_iCommand == PRESENTER_STOP_CAMERA_VPRESENTER ? "PRESENTER_STOP_CAMERA_VPRESENTER"
                                                                             : "PRESENTER_STOP_ALL_CAMERA_VPRESENTER");
    // The GUI receives the address of this local variable, which is valid only until the method
    // returns.
    int iValue = 1;
    ExecuteGUI(GUICommand::CAMERA_NOTICE, reinterpret_cast<intptr_t>(&iValue));
    // Stops no capture here: the GUI is notified, the router is asked to delete the camera, and
    // the user sees an alert. Both stop commands get the same treatment.
    SendVideoCommand(VPRESENTER_DELETE_CAMERA_VROUTER, nullptr);
    Alert(nullptr, "Client.VideoClientController::ProcessVMediaPacket.PresenterStopCamera");
}

// The presenter chose another camera layout for the viewers.
void VideoClientController::ProcessChangeFormat(const VideoCommand& uCommand)
{
    LOG_WRITE(FN, 0, "PRESENTER_CHANGE_FORMAT_VVIEWER");
    bool bFound = false;
    // bFound tells a missing key from a real format 0. Without the key the layout stays as it is.
    const int iNewFormat = ExtraValues::Int(ParseExtra(uCommand), "CameraDisplayFormat", 0, &bFound);
    if (bFound) {
        LOG_WRITE(FN, 0, "PRESENTER_CHANGE_FORMAT_VVIEWER. New iNewCameraDisplayFormat = %d", iNewFormat);
        // A repeated format is dropped, which spares a new display list and a redraw.
        if (iNewFormat != ClientBase::m_iCameraDisplayFormat) {
            ClientBase::m_iCameraDisplayFormat = iNewFormat;
            UpdateDisplayListAtClient();
            ExecuteGUI(GUICommand::CAMERA_DISPLAY_CHANGED);
        }
    }
}

// The engine's captured frames changed size.
void VideoClientController::ProcessFrameSizeChange(const VideoCommand& uCommand)
{
    LOG_WRITE(FN, 0, "VIDEOENGINE_VIDEO_FRAME_SIZE_CHANGE_VIDEOCONTROLLER");
    const ExtraMap mExtra = ParseExtra(uCommand);
    // A missing key reads as 0 and fails the test below, so half a size never reaches the engine.
    const int iWidth = ExtraValues::Int(mExtra, "Width", 0);
    const int iHeight = ExtraValues::Int(mExtra, "Height", 0);
    VideoEngineWrapper* oWrapper = m_oVideoEngineWrapper.get();
    if (iWidth > 0 && iHeight > 0 && oWrapper)
        oWrapper->VideoFrameSizeChange(iWidth, iHeight);
}

void VideoClientController::ProcessHeartBeat(const VideoCommand& uCommand)
{
    if (ClientBase::m_iTraceLevel & TraceBit::HEART_BEATS)
        LOG_WRITE(FN, 0, "VIDEO_CLIENT_HEART_BEAT : m_hTotalLength = %d, m_hFromUserId = %d", int(uCommand.m_lTotalLength),
                  uCommand.m_iFromUserId);
    // Status 3 is remembered in m_bConnectionLostSeen, which later holds back the UDP warning. UDP
    // is probed in status 2 alone.
    const int hStatus = ClientBase::m_hConnectionStatus;
    if (hStatus == 3) {
        m_bConnectionLostSeen = true;
        return;
    }
    if (hStatus != 2)
        return;
    // Two heartbeats each send a probe, and the third gives up if nothing has come back. An answer
    // sets the count to 0 in VideoClientMain. So without answers the count runs 0, 1, 2, failure,
    // and then starts again at 0.
    if (m_iUDPProbeCount < 2) {
        if (!g_bRecordPlay)
            QueueUdpPacket(WriteVideoPacket(ClientBase::m_iUserId, VVIEWER_UDP_CHECK_VROUTER, 0, nullptr, nullptr, 0));
        ++m_iUDPProbeCount;
        return;
    }
    // Written only if the path had worked until now, so repeated failures do not rewrite the
    // setting.
    if (m_bUDPVideoOK) {
        WriteConfigure("<__UDP_VIDEO_OK__>", "</__UDP_VIDEO_OK__>", "N");
        LOG_WRITE("VideoClientController::VideoClientMain", 0, "__UDP_VIDEO_OK__ becomes N");
    }
    m_iUDPProbeCount = 0;
    m_bUDPVideoOK = false;
    // The same check command now goes through the meeting connection, which does not depend on
    // UDP.
    SendVideoCommand(VVIEWER_UDP_CHECK_VROUTER, nullptr);
    // The warning is for a path that never worked: one valid packet since the start, or a lost
    // connection, rules it out. It is given once at most, and the user type decides between two
    // texts.
    if (!m_bUDPWarningShown && !m_bUDPVideoReceived && ClientBase::m_sDeployMode.Get() == "APPLIANCE" &&
        ClientBase::m_hConnectionStatus == 2 && !m_bConnectionLostSeen) {
        if (ClientBase::m_pExecuteGUI != nullptr)
            Alert("GUI.MediaClientController::ProcessMediaPacket.UDPPort8889Required",
                  (ClientBase::m_iUserType & 1) ? "GUI.MediaClientController::ProcessMediaPacket.CheckUDPPort8889"
                                                : "GUI.MediaClientController::ProcessMediaPacket.CheckUDPPort8889Attendee");
        m_bUDPWarningShown = true;
    }
    LOG_WRITE(FN, 2, "UDP connection failed -- video");
}

void VideoClientController::ProcessAllowCreate(const VideoCommand& uCommand)
{
    LOG_WRITE(FN, 0, "VROUTER_ALLOW_CREATE_VPRESENTER");
    // The router has accepted this user's camera. The user's own list flag, rendering and camera
    // entry follow from that, and the entry is shown at once, without regard to a display limit.
    const int iMe = ClientBase::m_iUserId;
    SetParticipantCameraFlag(iMe, true);
    if (m_oVideoEngineWrapper)
        m_oVideoEngineWrapper->StartRenderVideo(iMe);
    const ExtraMap mExtra = ParseExtra(uCommand);
    std::string sValue;
    bool bSpotLight = false;
    // Without the key the new entry is not a spotlight, while the flag in ClientBase keeps its
    // former value.
    if (Find(mExtra, "IsSpotLight", sValue)) {
        bSpotLight = sValue == "Y";
        ClientBase::m_bIAmSpotLight = bSpotLight;
    }
    CameraParticipant uCamera;
    uCamera.m_hUserId = static_cast<uint16_t>(iMe);
    uCamera.SetName(ClientBase::m_sUserName.Get().c_str());
    uCamera.m_bIsMe = true;
    uCamera.m_bIsDisplaying = true;
    uCamera.m_bIsSpotLight = bSpotLight;
    if (Find(mExtra, "UserUid", sValue))
        uCamera.SetUserUid(sValue.c_str());
    if (g_oProtectedGlobal != nullptr) {
        bool bStaleRemoved = false;
        g_oProtectedGlobal->AddCameraParticipant(uCamera, bStaleRemoved);
    }
    // Comes after the entry is added, so that the new camera can be part of the list.
    UpdateDisplayListAtClient();
    ExecuteGUI(GUICommand::CAMERA_DISPLAY_CHANGED);
    if ((ClientBase::m_iUserType & 4) && ClientBase::m_iCameraDisplayFormat == CAMERA_DISPLAY_WITH_DESKTOP_SHARING)
        ExecuteGUI(GUICommand::SELECT_SPOTLIGHT, iMe);
}

void VideoClientController::ProcessNewCamera(const VideoCommand& uCommand)
{
    LOG_WRITE(FN, 0, "VROUTER_NEW_CAMERA_VVIEWER: m_sExtraCommand = %s", ExtraText(uCommand).c_str());
    const ExtraMap mExtra = ParseExtra(uCommand);
    CameraParticipant uCamera;
    std::string sValue;
    // The default of -1 makes a missing id fail the same range test as a wrong one.
    const int iCameraUserId = ExtraValues::Int(mExtra, "CameraUserId", -1);
    // A user id indexes tables of 3,072 entries further on: anything else is no camera.
    if (iCameraUserId < 0 || iCameraUserId >= MAX_USER) {
        LOG_WRITE(FN, 2, "VROUTER_NEW_CAMERA_VVIEWER: invalid CameraUserId = %d", iCameraUserId);
        return;
    }
    // The range test above makes this cast to 16 bits lossless.
    uCamera.m_hUserId = static_cast<uint16_t>(iCameraUserId);
    if (Find(mExtra, "UserName", sValue))
        uCamera.SetName(sValue.c_str());
    if (Find(mExtra, "IsSpotLight", sValue))
        uCamera.m_bIsSpotLight = sValue == "Y";
    if (Find(mExtra, "UserUid", sValue))
        uCamera.SetUserUid(sValue.c_str());
    uCamera.m_iCameraViewerPlatform = ExtraValues::Int(mExtra, "CameraViewerPlatform", uCamera.m_iCameraViewerPlatform);
    // The two flags read differently: IsSpotLight needs an exact Y, whereas here anything but N
    // counts as yes. A missing key leaves the default of CameraParticipant.
    if (Find(mExtra, "UseMaxResolutionVideo", sValue))
        uCamera.m_bUseMaxResolutionVideo = sValue != "N";
    if (iCameraUserId == ClientBase::m_iUserId)
        ClientBase::m_bIAmSpotLight = uCamera.m_bIsSpotLight;

    SetParticipantCameraFlag(iCameraUserId, true);
    if (g_oProtectedGlobal != nullptr) {
        bool bStaleRemoved = false;
        g_oProtectedGlobal->AddCameraParticipant(uCamera, bStaleRemoved);
    }
    UpdateDisplayListAtClient();
    ExecuteGUI(GUICommand::CAMERA_DISPLAY_CHANGED);

    if ((ClientBase::m_iUserType & 1) && g_oProtectedGlobal != nullptr) {
        const int iDisplaying = g_oProtectedGlobal->GetNumberOfDisplayingCamera();
        // n is the number of displayed cameras at which the layout changes to equal sizes. It is 3
        // normally, and 2 on viewer platform 1 or when one of two displayed cameras lacks maximum
        // resolution. With two cameras that both have it, n stays 3 and the request waits for the
        // third.
        int n = 3;
        if (ClientBase::m_iCameraViewerPlatform == 1 ||
            (iDisplaying == 2 && (!uCamera.m_bUseMaxResolutionVideo || g_oProtectedGlobal->HasCameraWithoutMaxResolution())))
            n = 2;
        const int iFormat = ClientBase::m_iCameraDisplayFormat;
        // The count has to equal n, not exceed it, and the current format must be 1 or 2. The flag
        // keeps the request to one, so a layout chosen later is not overruled by the next camera.
        if (!m_bEqualSizeFormatRequested && iDisplaying == n && (iFormat == 1 || iFormat == 2)) {
            m_bEqualSizeFormatRequested = true;
            char sText[64];
            std::snprintf(sText, sizeof(sText), "CameraDisplayFormat=%d", CAMERA_DISPLAY_EQUAL_SIZED);
            SendVideoCommand(PRESENTER_CHANGE_FORMAT_VVIEWER, sText);
            LOG_WRITE("GUIHDVideo::ProcessVMediaPacket", 0, "PRESENTER_CHANGE_FORMAT_VVIEWER to use CAMERA_DISPLAY_EQUAL_SIZED");
        }
    }
}

void VideoClientController::ProcessStartStreaming(const VideoCommand& uCommand)
{
    LOG_WRITE(FN, 0, "VROUTER_START_STREAMING_VPRESENTER");
    const ExtraMap mExtra = ParseExtra(uCommand);
    const int iCameraFeedId = ExtraValues::Int(mExtra, "CameraFeedId", 0);
    const int iSSRC = ExtraValues::Int(mExtra, "SSRC", 0);
    const int iCameraResolutionType = ExtraValues::Int(mExtra, "CameraResolutionType", 0);
    // Each key has its own default, so a message without any bit rates still starts at 200 with a
    // target of 500 and a minimum of 200.
    const int iCameraStartBitRate = ExtraValues::Int(mExtra, "StartBitRate", 200);
    const int iCameraTargetBitRate = ExtraValues::Int(mExtra, "TargetBitRate", 500);
    const int iCameraMinBitRate = ExtraValues::Int(mExtra, "MinBitRate", 200);
    const int iFrameRate = ExtraValues::Int(mExtra, "FrameRate", 0);
    const int iCameraImageQuality = ExtraValues::Int(mExtra, "CameraImageQuality", 1);
    LOG_WRITE(FN, 0,
              "before SetupSendChannel(), m_iUserId = %d, m_sUserName = %s, iCameraFeedId = %d, iCameraResolutionType = %d, "
              "iCameraStartBitRate = %d, iCameraTargetBitRate = %d, iCameraMinBitRate = %d, iFrameRate = %d, "
              "iCameraImageQuality = %d",
              ClientBase::m_iUserId.load(), ClientBase::m_sUserName.Get().c_str(), iCameraFeedId, iCameraResolutionType,
              iCameraStartBitRate, iCameraTargetBitRate, iCameraMinBitRate, iFrameRate, iCameraImageQuality);
    // The channel must be set up with these values before it can send. If the setup fails,
    // StartSendVideo is not tried.
    if (m_oVideoEngineWrapper &&
        m_oVideoEngineWrapper->SetupSendChannel(iCameraFeedId, iCameraResolutionType, iCameraStartBitRate,
                                                iCameraTargetBitRate, iCameraMinBitRate, iFrameRate, iSSRC)) {
        LOG_WRITE(FN, 0, "before StartSendVideo(%d)", iCameraFeedId);
        if (m_oVideoEngineWrapper->StartSendVideo(iCameraFeedId))
            LOG_WRITE(FN, 0, "StartSendVideo succeeded.");
        else
            LOG_WRITE(FN, 2, "StartSendVideo failed.");
    } else {
        LOG_WRITE(FN, 2, "SetupSendChannel failed.");
    }
}

void VideoClientController::ProcessCameraList(const VideoCommand& uCommand)
{
    LOG_WRITE(FN, 0, "VROUTER_SEND_CAMERA_LIST_VVIEWER: m_sExtraCommand = %s", ExtraText(uCommand).c_str());
    const int iMe = ClientBase::m_iUserId;
    // The camera is already running when the list arrives, so it has to be announced again. Its
    // entry, rendering and sending are removed first, then the router is asked to create it. The
    // capture itself goes on.
    if (ClientBase::m_iMyCameraStatus == 1 && g_oProtectedGlobal != nullptr) {
        CameraParticipant uMine;
        if (g_oProtectedGlobal->GetMyCameraParticipant(uMine))
            DeleteCameraParticipant(uMine.m_hUserId);
        if (m_oVideoEngineWrapper) {
            m_oVideoEngineWrapper->StopRenderVideo(iMe);
            m_oVideoEngineWrapper->StopSendVideo(-1);
        }
        // The first deletion took the entry marked as this user's own, which may carry another id.
        // If it had the present id, this call finds nothing and only logs.
        DeleteCameraParticipant(iMe);
        const std::string sMessage = CameraCreateText();
        SendVideoCommand(VPRESENTER_CREATE_CAMERA_VROUTER, sMessage.c_str());
        LOG_WRITE(FN, 0, "VPRESENTER_CREATE_CAMERA_VROUTER was sent with sMessage = %s", sMessage.c_str());
    }

    const ExtraMap mExtra = ParseExtra(uCommand);
    std::string sCameraParticipantList;
    Find(mExtra, "CameraParticipantList", sCameraParticipantList);
    bool bFound = false;
    const int iFormat = ExtraValues::Int(mExtra, "CameraDisplayFormat", 0, &bFound);
    // Stored before the limit is worked out, because the limit depends on the new format.
    if (bFound)
        ClientBase::m_iCameraDisplayFormat = iFormat;
    LOG_WRITE(FN, 0, "VROUTER_SEND_CAMERA_LIST_VVIEWER: sCameraParticipantList = %s, ClientBase::m_iCameraDisplayFormat = %d",
              sCameraParticipantList.c_str(), ClientBase::m_iCameraDisplayFormat.load());

    int iLimit = ClientBase::m_iNumberOfCamera;
    // Desktop sharing or a client without maximum resolution lowers the limit, never raises it.
    // With 6 cameras allowed and 4 during sharing it becomes 4; with 2 allowed it stays 2.
    if (ClientBase::m_iCameraDisplayFormat == CAMERA_DISPLAY_WITH_DESKTOP_SHARING || !ClientBase::m_bUseMaxResolutionVideo)
        iLimit = std::min<int>(iLimit, ClientBase::m_iMaxDisplayingCameraDuringDesktopSharing);

    // The flags are first cleared for everyone and then raised for the users listed, so a camera
    // missing from the list ends up off.
    if (g_oProtectedGlobal != nullptr)
        g_oProtectedGlobal->SetAllParticipantCameraFlag(false);
    std::vector<std::string> vLines;
    if (!sCameraParticipantList.empty())
        Utility::SplitString(sCameraParticipantList, "\n", vLines);
    std::vector<CameraParticipant> vCameras;
    for (size_t i = 0; i < vLines.size(); ++i) {
        std::vector<std::string> vFields;
        Utility::SplitString(vLines[i], ",", vFields);
        if (vFields.size() != 6)
            continue;
        const int iUserId = ToInt(vFields[0]);
        // The id indexes tables of 3,072 entries (the wrapper's, the GUI's): a line naming
        // another id is skipped like a malformed one.
        if (iUserId < 0 || iUserId >= MAX_USER) {
            LOG_WRITE(FN, 2, "VROUTER_SEND_CAMERA_LIST_VVIEWER: invalid user id in line %d", int(i));
            continue;
        }
        CameraParticipant uCamera;
        uCamera.m_hUserId = static_cast<uint16_t>(iUserId);
        uCamera.SetUserUid(vFields[1].c_str());
        uCamera.SetName(vFields[2].c_str());
        uCamera.m_iCameraViewerPlatform = ToInt(vFields[3]);
        uCamera.m_bUseMaxResolutionVideo = vFields[4] != "N";
        uCamera.m_bIsSpotLight = vFields[5] == "Y";
        uCamera.m_bIsDisplaying = int(i) < iLimit;
        uCamera.m_bIsMe = iUserId == iMe;
        if (iUserId == iMe)
            ClientBase::m_bIAmSpotLight = uCamera.m_bIsSpotLight;
        vCameras.push_back(uCamera);
        if (g_oProtectedGlobal != nullptr) {
            Participant uParticipant;
            if (g_oProtectedGlobal->GetParticipant(iUserId, uParticipant)) {
                // Changes a copy and writes it back, as SetParticipantCameraFlag does, but without
                // its GUI refresh for each user; one refresh follows the loop.
                uParticipant.m_bCameraOn = true;
                g_oProtectedGlobal->UpdateParticipant(iUserId, uParticipant);
            }
        }
    }
    if (!vLines.empty())
        ClientBase::UpdateGUIParticipantList();
    // The table and the wrapper get the new list before the display list is worked out and the GUI
    // is told.
    if (g_oProtectedGlobal != nullptr)
        g_oProtectedGlobal->SetCameraParticipantList(vCameras);
    if (m_oVideoEngineWrapper)
        m_oVideoEngineWrapper->UpdateReceiveVideoList(vCameras);
    UpdateDisplayListAtClient();
    ExecuteGUI(GUICommand::CAMERA_DISPLAY_CHANGED);

    // Offered once, and only if this user's camera is off, the meeting type is 4 and the list
    // leaves room for another camera. The flag is set even when there is no hook to post through.
    if (ClientBase::m_iMyCameraStatus == 0 && ClientBase::m_iMeetingType == 4 &&
        int(vLines.size()) < ClientBase::m_iNumberOfCamera && !m_bOpenCameraOffered) {
        m_bOpenCameraOffered = true;
        if (PostHelperItemFunction pPost = m_pPostHelperItem.load())
            pPost(HELPER_OFFER_OPEN_CAMERA);
    }
}

void VideoClientController::ProcessChangeSpotlight(const VideoCommand& uCommand)
{
    LOG_WRITE(FN, 0, "PRESENTER_CHANGE_SPOTLIGHT_CAMERA_VVIEWER");
    bool bFound = false;
    const int iSpotlight = ExtraValues::Int(ParseExtra(uCommand), "SpotlightCameraUserId", 0, &bFound);
    // Without the key there is no one to choose, and the present spotlight stays.
    if (!bFound || g_oProtectedGlobal == nullptr)
        return;
    std::vector<CameraParticipant> vCameras = g_oProtectedGlobal->GetCameraParticipantList();
    // Looked up before anything changes: the loop below clears the flag on each camera that does
    // not match, so an unknown id would leave no spotlight at all.
    const bool bKnown = std::any_of(vCameras.begin(), vCameras.end(),
                                    [iSpotlight](const CameraParticipant& u) { return u.m_hUserId == iSpotlight; });
    if (!bKnown)
        return;
    for (CameraParticipant& uCamera : vCameras) {
        uCamera.m_bIsSpotLight = uCamera.m_hUserId == iSpotlight;
        if (uCamera.m_bIsSpotLight && uCamera.m_hUserId == ClientBase::m_iUserId)
            ClientBase::m_bIAmSpotLight = true;
    }
    // The loop worked on a copy of the list, which takes effect with this call.
    g_oProtectedGlobal->SetCameraParticipantList(vCameras);
    UpdateDisplayListAtClient();
    ExecuteGUI(GUICommand::CAMERA_DISPLAY_CHANGED);
}

void VideoClientController::ProcessGetWebcamNames()
{
    LOG_WRITE(FN, 0, "GUI_GET_WEBCAM_NAMES");
    if (ClientBase::m_pExecuteGUI == nullptr)
        return;
    std::vector<VideoEngineWrapper::VideoDevice> vDevices;
    if (m_oVideoEngineWrapper && m_oVideoEngineWrapper->GetVideoDeviceList(vDevices, true)) {
        std::vector<std::string> vNames;
        // The GUI gets the first member of each pair. ProcessStartWebcam later finds the device by
        // the second.
        for (const auto& uDevice : vDevices)
            vNames.push_back(uDevice.first);
        // An engine that answers with no devices gives this status and then still sends the empty
        // list; the branch for a failed query sends 0 in place of a list.
        if (vNames.empty())
            ExecuteGUI(GUICommand::WEBCAM_STATUS, WEBCAM_STATUS_NO_CAMERA);
        // The list belongs to whoever GUI::Execute hands it to (the GUI message that carries
        // it, then the front end); without a GUI hook nobody would take it.
        auto pNames = std::make_unique<std::vector<std::string>>(std::move(vNames));
        // The hook is read once more into a local variable, and the list is released only if it is
        // there. Otherwise pNames still owns the list and frees it.
        if (auto pExecute = ClientBase::m_pExecuteGUI)
            pExecute(GUICommand::WEBCAM_NAMES, reinterpret_cast<intptr_t>(pNames.release()));
    } else {
        ExecuteGUI(GUICommand::WEBCAM_STATUS, WEBCAM_STATUS_NO_CAMERA);
        ExecuteGUI(GUICommand::WEBCAM_NAMES, 0);
    }
}

void VideoClientController::ProcessStartWebcam(const VideoCommand& uCommand)
{
    // The payload is text that may lack its NUL, so the search for the end stops at the payload's
    // length.
    const std::string sDevice = uCommand.m_sPayload != nullptr && uCommand.m_iPayloadLength > 0
                                    ? std::string(reinterpret_cast<const char*>(uCommand.m_sPayload),
                                                  strnlen(reinterpret_cast<const char*>(uCommand.m_sPayload),
                                                          size_t(uCommand.m_iPayloadLength)))
                                    : std::string();
    LOG_WRITE(FN, 0, "GUI_START_VPRESENTER_WEBCAM: %s", sDevice.c_str());
    if (sDevice.empty())
        return;
    std::vector<VideoEngineWrapper::VideoDevice> vDevices;
    if (m_oVideoEngineWrapper)
        m_oVideoEngineWrapper->GetVideoDeviceList(vDevices, false);
    for (const auto& uDevice : vDevices) {
        // A text that matches no device ends the loop without starting anything and without a
        // status for the GUI.
        if (uDevice.second != sDevice)
            continue;
        const int iStatus = ClientBase::m_iMyCameraStatus;
        // A camera that is off is started and announced to the router. One that is on or paused is
        // only exchanged for the chosen device, with no new message to the router, and ends with
        // status 1.
        if (iStatus == 0) {
            if (m_oVideoEngineWrapper && m_oVideoEngineWrapper->StartCaptureVideo(uDevice)) {
                LOG_WRITE(FN, 0, "StartCaptureVideo() succeeded.");
                ExecuteGUI(GUICommand::WEBCAM_STATUS, WEBCAM_STATUS_STARTED);
                const std::string sMessage = CameraCreateText();
                SendVideoCommand(VPRESENTER_CREATE_CAMERA_VROUTER, sMessage.c_str());
                LOG_WRITE(FN, 0, "VPRESENTER_CREATE_CAMERA_VROUTER was sent with sMessage = %s", sMessage.c_str());
            } else {
                LOG_WRITE(FN, 2, "StartCaptureVideo() failed.");
                ExecuteGUI(GUICommand::WEBCAM_STATUS, WEBCAM_STATUS_START_FAILED);
            }
        } else if ((iStatus == 1 || iStatus == 2) && m_oVideoEngineWrapper) {
            if (m_oVideoEngineWrapper->SwapCaptureVideo(uDevice))
                ClientBase::m_iMyCameraStatus = 1;
            else
                LOG_WRITE(FN, 2, "SwapCaptureVideo failed.");
        }
    }
}

void VideoClientController::ProcessStopWebcam()
{
    LOG_WRITE(FN, 0, "GUI_STOP_VPRESENTER_WEBCAM");
    const int iMe = ClientBase::m_iUserId;
    // Takes the camera down from its users to its source: the list flag, rendering, sending, and
    // the capture last. The entry is removed after that, and the GUI and the router are told at
    // the end, even when there is no engine.
    SetParticipantCameraFlag(iMe, false);
    if (m_oVideoEngineWrapper) {
        m_oVideoEngineWrapper->StopRenderVideo(iMe);
        m_oVideoEngineWrapper->StopSendVideo(-1);
        m_oVideoEngineWrapper->StopCaptureVideo();
    }
    DeleteCameraParticipant(iMe);
    ExecuteGUI(GUICommand::WEBCAM_STATUS, WEBCAM_STATUS_STOPPED);
    SendVideoCommand(VPRESENTER_DELETE_CAMERA_VROUTER, nullptr);
}
