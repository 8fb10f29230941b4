/*
 * Runs the viewing side of a screen-sharing session on one mailbox thread. Setters called from
 * other threads store a value and post a record; Take hands each record to a TakeRecord overload,
 * so the kernel and request state are worked on by the thread. Presenter packets pass through
 * Handle to the image, cursor, clipboard and set-up code. Image pieces are joined by m_oDelta and
 * gathered in m_vScreenUpdateItem until a frame's last piece is drawn. Outside push mode,
 * m_iRequestId and m_iRequestIdReceived pace the requests. Close marks a fault, and ResetState at
 * the next start lifts it.
 */
#include "sharing/viewer/ViewerProcessor.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>

#include "Recording/Player/ScreenUpdateDelta.h"
#include "client/ClientState.h"
#include "client/MeetingOutbox.h"
#include "client/SharedFrameSink.h"
#include "facade/FacadeSettings.h"
#include "gui/GUI.h"
#include "gui/TCPPacket.h"
#include "sharing/AnnotationSavedAlert.h"
#include "sharing/wire/InteractiveElement.h"
#include "sharing/wire/SharingWire.h"
#include "support/DeferredDeletion.h"
#include "support/ElementCommands.h"
#include "support/ErrorHandler.h"
#include "support/ExtraValues.h"
#include "support/FileDeleter.h"
#include "support/GUICommands.h"
#include "support/InboundQueue.h"
#include "support/MeetingCommands.h"
#include "support/MyLog.h"
#include "support/TraceBits.h"
#include "support/Utility.h"

using namespace MeetingCommand;

namespace {
constexpr const char* FN_MAIN = "ViewerProcessor::ViewerMain";
constexpr const char* FN_REQUEST = "ViewerProcessor::GenerateScreenUpdateRequest";
constexpr const char* FN_IMAGE = "ViewerProcessor::UpdateViewerWindowByImage";
// A log format with one %d, which Close fills with the socket index; a text passed to Close as its
// line must keep to that shape.
constexpr const char* CONTAINS_NOTHING =
    "CLOSE_PACKET: oScreenSharePacket is contains nothing, sth wrong. ClientBase::m_iSocketIndex = %d";
// The largest screen side a set-up text is read with; larger values are refused as faults.
constexpr int MAX_SETTING_VALUE = 1 << 20;

const char* YN(bool b) {
    return b ? "Y" : "N";
}
const char* TF(bool b) {
    return b ? "true" : "false";
}
// The trace level is a bit mask, so one kind of detail can be on while the others are off.
bool Traced(int iBit) {
    return (ClientBase::m_iTraceLevel.load() & iBit) != 0;
}
// Reads the program's shared clock. UpdateWatchdog compares differences of it with a limit in
// seconds.
int64_t Now() {
    return g_lCurrentTime.load();
}
bool InPushMode() {
    return ClientBase::m_bInGoodConnection.load();
}
// The clipboards of presenter and viewer are kept in step in remote-access meetings only.
bool ClipboardExchange() {
    // The type is read once, so both comparisons see the same value even if another thread changes
    // it in between.
    const int iType = ClientBase::m_iMeetingType.load();
    return iType == 1 || iType == 2;
}

// A null or empty text gives an empty map, so callers see missing keys and not an error. The
// length is capped because the parser takes an int.
std::map<std::string, std::string> ParseText(const char* s, size_t n) {
    std::map<std::string, std::string> m;
    if (s && n)
        Utility::ParseExtraCommand(s, int(std::min<size_t>(n, INT_MAX)), m);
    return m;
}
// Counts the terminating NUL in the length, as the texts in the packets do.
std::map<std::string, std::string> ParseText(const std::string& s) {
    return ParseText(s.c_str(), s.size() + 1);
}
// A size from a set-up or settings text: a whole number in range, else -1.
int SizeValue(const std::map<std::string, std::string>& m, const char* sKey) {
    // The value starts at -1 and callers need only test for a negative. With the limit of 1048576,
    // "1920" gives 1920, while "2000000" or a missing key gives -1.
    int i = -1;
    return ExtraValues::WholeInRange(m, sKey, 0, MAX_SETTING_VALUE, i) ? i : -1;
}

// Takes ownership of the packet at once: if there is no inbound queue, the packet is deleted on
// return.
void PushToController(TCPPacket* pItem) {
    std::unique_ptr<TCPPacket> oItem(pItem);
    if (TCPPacketQueue* pQueue = ClientState::m_oInboundQueue.load())
        pQueue->Push(std::move(oItem));
}
}  // namespace

// The callbacks given to the kernel capture this and do no work of their own beyond checking and
// posting, so what they report is handled later on the processor's thread.
ViewerProcessor::ViewerProcessor()
    : SharingMailboxThread("ViewerProcessor"),
      m_oViewerKernel([this](std::unique_ptr<ClipboardRecord> pRecord) {
          // The record is moved into the mailbox; ViewerClipboardEvent takes it over on the
          // thread, or it is released there if the processor is closed.
          Post(ViewerMessage::ClipboardChanged{std::move(pRecord)});
      }),
      m_oCursorPiece(RecordAssembler::Kind::CURSOR, 0),
      m_oClipboardPiece(RecordAssembler::Kind::CLIPBOARD, SharingWire::DEFAULT_MAX_CLIPBOARD_SIZE),
      m_oCursorPushPiece(RecordAssembler::Kind::CURSOR_PUSH, 0) {
    // Both request ids start equal and the processor starts open, so the object is in a defined
    // state before the first start record is taken.
    ResetState();
    // The window's thread asks through the mailbox, as every other thread does.
    m_oViewerKernel.SetPushCommand([this](int iCommand) { Post(ViewerMessage::WindowCommand{iCommand}); });
    // Key and pointer records go through QueueInput, which applies the size limit for input.
    m_oViewerKernel.SetPushInput(
        [this](int iCommand, std::vector<uint8_t> vData) { QueueInput(iCommand, std::move(vData)); });
    // Packets with text go through QueueWindowPacket, which checks that they fit the 16-bit length
    // fields.
    m_oViewerKernel.SetPushPacket([this](int iCommand, const std::string& sExtra, std::vector<uint8_t> vData) {
        QueueWindowPacket(iCommand, sExtra, vData);
    });
}

// The thread must be gone before the members it uses.
ViewerProcessor::~ViewerProcessor() {
    Stop();
}

int ViewerProcessor::OperatingCommand(bool bRun) const {
    return bRun ? VIEWER_START_OPERATING : VIEWER_STOP_OPERATING;
}

// ---- Entry points (any thread) -----------------------------------------------------------------

void ViewerProcessor::StartToOperate(bool bRun, int iPresenterUserId) {
    LOG_WRITE("ViewerProcessor::StartToOperate", 0, "Enter");
    // Set on the caller's thread, so a reader sees the new wish before the thread has acted on it.
    m_bStartedToOperate = bRun;
    const int iType = ClientBase::m_iMeetingType.load();
    // In meeting types 1 and 2 a stop leaves the control ability as it was; in the others it is
    // withdrawn here.
    if (!bRun && iType != 1 && iType != 2) {
        // Not the controller's call: the viewer gives up control as it stops.
        m_bControlAbility = false;
        // Posted ahead of the base call below, so control is withdrawn before whatever that call
        // queues. DoSetViewerControlAbility sends no blanking command in these meeting types.
        Post(ViewerMessage::ControlAbility{false});
    }
    SharingProcessorThread::StartToOperate(bRun, iPresenterUserId);
    LOG_WRITE("ViewerProcessor::StartToOperate", 0, "Exit");
}

// Any state but 0 counts as running. State 0 posts Pause with bRunning false and, in push mode,
// sends "Paused=Y".
void ViewerProcessor::ChangeSharingState(int iState) {
    m_iSharingState = iState;
    const bool bRunning = iState != 0;
    Post(ViewerMessage::Pause{bRunning});
    // Holding back requests is enough to pause when frames are asked for. In push mode they come
    // unasked, so the router has to be told.
    if (InPushMode())
        MeetingOutbox::Send(VIEWER_PAUSED_ROUTER, 0, std::string("Paused=") + (bRunning ? "N" : "Y"));
}

// The member takes the new handle at once for readers on other threads; the kernel gets it through
// the mailbox, because it is worked on by the processor's thread. The scale and window size
// setters follow the same pattern.
void ViewerProcessor::OwnerSetNewPosition(intptr_t hOwnerWindow) {
    m_hOwnerWindow = hOwnerWindow;
    // The trace shows the handle cut to an unsigned int; the member and the record keep it whole.
    if (Traced(TraceBit::VIEWER_DETAIL))
        LOG_WRITE("ViewerProcessor::OwnerSetNewPosition", 0, "new owner window: %X", unsigned(hOwnerWindow));
    Post(ViewerMessage::OwnerWindow{hOwnerWindow});
}

void ViewerProcessor::OwnerSetNewScale(int iScaleCode) {
    m_iScaleCode = iScaleCode;
    if (Traced(TraceBit::VIEWER_DETAIL))
        LOG_WRITE("ViewerProcessor::OwnerSetNewPosition", 0, "new scale: %d", iScaleCode);
    Post(ViewerMessage::Scale{iScaleCode});
}

// The counter rises on the caller's thread and counts calls, not messages that have reached the
// window, which go out when the thread takes the record.
void ViewerProcessor::PostAnnotationStopped() {
    ++m_iAnnotationStoppedNotices;
    Post(ViewerMessage::WindowPost{ViewerWindowMessage::WM_VIEWER_HIDE_CURSOR});
}

void ViewerProcessor::RefreshCaptionButtons() {
    ++m_iCaptionRefreshes;
    Post(ViewerMessage::WindowPost{ViewerWindowMessage::WM_VIEWER_REMOVE_CAPTION_BUTTON});
}

// Copies the fields needed from a call record and passes them to the other overload, which stores
// and posts them.
void ViewerProcessor::SetPresenterInfo(const CallRecord& uRecord) {
    PresenterInfo uInfo;
    uInfo.m_bRunAsService = uRecord.m_bRunAsService;
    uInfo.m_bIsAdmin = uRecord.m_bIsAdmin;
    uInfo.m_iClientType = uRecord.m_iClientType;
    uInfo.m_iSupporterViewOnly = uRecord.m_iSupporterViewOnly;
    // The number of bytes comes from the destination, so the record's name fields must be at least
    // as long as those of PresenterInfo. Changing either length needs a look at the other.
    std::memcpy(uInfo.m_sPresenterName, uRecord.m_sUserName, sizeof(uInfo.m_sPresenterName));
    std::memcpy(uInfo.m_sMachineName, uRecord.m_sMachineName, sizeof(uInfo.m_sMachineName));
    uInfo.m_bIsVista = uRecord.m_bIsVista;
    uInfo.m_iMonitorCount = uRecord.m_iMonitorCount;
    uInfo.m_bIsRDP = uRecord.m_bIsRDP;
    uInfo.m_bIsPausedSharing = uRecord.m_bIsPausedSharing;
    SetPresenterInfo(uInfo);
}

void ViewerProcessor::SetPresenterInfo(const PresenterInfo& uInfo) {
    {
        // The lock guards the copy that GetPresenterInfo reads from other threads. It is released
        // before the post, and the thread works from its own copy in the record.
        std::lock_guard<std::mutex> g(m_uInfoLock);
        m_uPresenterInfo = uInfo;
    }
    Post(ViewerMessage::PresenterMachine{uInfo});
}

// Returns a copy made under the lock, so a caller cannot see half of an update.
PresenterInfo ViewerProcessor::GetPresenterInfo() {
    std::lock_guard<std::mutex> g(m_uInfoLock);
    return m_uPresenterInfo;
}

void ViewerProcessor::SetPresenterWindowSize(uint16_t hWidth, int iHeight) {
    m_iWindowWidth = hWidth;
    m_iWindowHeight = iHeight;
    Post(ViewerMessage::Viewport{hWidth, iHeight});
}

// Stores the wish and counts the call here; the blanking of the presenter's screen and the change
// of role wait for DoSetViewerControlAbility on the thread.
void ViewerProcessor::SetViewerControlAbility(bool bEnable) {
    m_bControlAbility = bEnable;
    ++m_iControlAbilityCalls;
    Post(ViewerMessage::ControlAbility{bEnable});
}

// The flag changes at once, but push mode lasts until the thread takes the record and clears
// m_bInGoodConnection.
void ViewerProcessor::SwitchToSlowConnection(bool bRequestedByServer) {
    m_bSlowConnection = true;
    Post(ViewerMessage::SlowConnection{bRequestedByServer});
}

// The tick is only posted, because the watchdog reads m_tLastUpdate and may reset the request ids,
// which belong to the thread.
void ViewerProcessor::HeartBeat() {
    Post(ViewerMessage::HeartBeat{});
}

// Empty and oversized records are dropped without a log line. The data is moved, so a pointer or
// key record is not copied on its way into the mailbox.
void ViewerProcessor::QueueInput(int iCommand, std::vector<uint8_t> vData) {
    if (vData.empty() || vData.size() > MAX_INPUT_RECORD_BYTES)
        return;
    Post(ViewerMessage::WindowPacket{iCommand, std::string(), std::move(vData)});
}

// ---- The thread ----------------------------------------------------------------------------------

void ViewerProcessor::Take(ViewerMessage::Message& uMessage) {
    // Overload resolution picks the handler, so a new alternative in ViewerMessage::Message does
    // not compile until it has a TakeRecord. The record is passed by non-const reference so that a
    // handler can move out what it owns.
    std::visit([this](auto& uRecord) { TakeRecord(uRecord); }, uMessage);
}

void ViewerProcessor::TakeRecord(FromMeeting& uRecord) {
    // Noted before the closed test, so packets ignored after a fault are still noted.
    Note(uRecord);
    // After a fault nothing of the presenter's is handled until the next start.
    if (!m_bClosed)
        Handle(*uRecord.oPacket);
}

void ViewerProcessor::TakeRecord(Operate& uRecord) {
    // Not subject to m_bClosed: a start is what clears that flag, through ResetState, and a stop
    // must reach the kernel after a fault as well.
    Note(uRecord);
    if (uRecord.bRun)
        StartOperating(uint16_t(uRecord.iPresenterUserId));
    else
        StopOperating();
}

void ViewerProcessor::TakeRecord(RecorderStarted& uRecord) {
    Note(uRecord);
    if (!m_bClosed && Traced(TraceBit::VIEWER_DETAIL))
        LOG_WRITE(FN_MAIN, 0, "RECORDER_START");
}

void ViewerProcessor::TakeRecord(ViewerMessage::HeartBeat& /*uRecord*/) {
    // Ticks are counted while closed too; only the watchdog is skipped, since a request after a
    // fault would have no use.
    CountTick();
    if (!m_bClosed)
        UpdateWatchdog();
}

void ViewerProcessor::TakeRecord(ViewerMessage::Pause& uRecord) {
    Note(VIEWER_PAUSE_UPDATE_REQUEST, uRecord.bRunning ? 1 : 0);
    if (!m_bClosed)
        PauseUpdate(uRecord.bRunning);
}

void ViewerProcessor::TakeRecord(ViewerMessage::WindowCommand& uRecord) {
    Note(uRecord.iCommand, 0);
    if (m_bClosed)
        return;
    // The window asks for a still picture (its scroll or scale changed what shows).
    if (uRecord.iCommand == VIEWER_FULL_SCREENUPDATE_REQUEST) {
        if (Traced(TraceBit::VIEWER_DETAIL))
            LOG_WRITE(FN_MAIN, 0, "VIEWER_FULL_SCREENUPDATE_REQUEST");
        AskForStill();
    }
}

void ViewerProcessor::TakeRecord(ViewerMessage::WindowPacket& uRecord) {
    Note(uRecord.iCommand, 0, 0, uRecord.sExtra);
    if (m_bClosed)
        return;
    // An empty record gives a null pointer, for which WriteInteractiveMeetingPacket sends nothing.
    const uint8_t* pData = uRecord.vData.empty() ? nullptr : uRecord.vData.data();
    switch (uRecord.iCommand) {
    // These caption commands travel as a meeting packet of their own, with their text and without
    // vData.
    case VIEWER_FORCE_REBOOT_CLIENTCONTROLLER:
    case VIEWER_LOCK_CLOSE_CLIENTCONTROLLER:
    case VIEWER_MULTI_MONITOR_SELECT_CLIENTCONTROLLER:
        if (Traced(TraceBit::VIEWER_DETAIL))
            LOG_WRITE(FN_MAIN, 0, "forwarded to the controller: %d", uRecord.iCommand);
        ForwardToController(uRecord.iCommand, uRecord.sExtra);
        break;
    // The window's command number is replaced by the presenter's element command, here and for the
    // keyboard. The record's bytes go out unchanged and its text is not sent.
    case VIEWER_MOUSE_EVENT:
        m_oViewerKernel.SetLastLocalMouse(Now());
        WriteInteractiveMeetingPacket(VIEWER_CHANGE_MOUSE_PRESENTER, pData, uRecord.vData.size(), std::string());
        break;
    case VIEWER_KEYBOARD_EVENT:
        WriteInteractiveMeetingPacket(VIEWER_CHANGE_KEYBOARD_PRESENTER, pData, uRecord.vData.size(), std::string());
        break;
    default:
        break;
    }
}

// Viewport, scale, owner window, presenter and control records are applied while closed too, so
// the kernel keeps up with the setters after a fault.
void ViewerProcessor::TakeRecord(ViewerMessage::Viewport& uRecord) {
    m_oViewerKernel.SetViewport(uRecord.iWidth, uRecord.iHeight);
}

void ViewerProcessor::TakeRecord(ViewerMessage::Scale& uRecord) {
    m_oViewerKernel.SetScale(uRecord.iScale);
}

void ViewerProcessor::TakeRecord(ViewerMessage::OwnerWindow& uRecord) {
    m_oViewerKernel.SetOwnerWindow(uRecord.hWindow);
}

void ViewerProcessor::TakeRecord(ViewerMessage::PresenterMachine& uRecord) {
    m_oViewerKernel.SetPresenterInfo(uRecord.uInfo);
}

void ViewerProcessor::TakeRecord(ViewerMessage::ControlAbility& uRecord) {
    DoSetViewerControlAbility(uRecord.bEnable);
}

void ViewerProcessor::TakeRecord(ViewerMessage::SlowConnection& uRecord) {
    DoSwitchToSlowConnection(uRecord.bRequestedByServer);
}

void ViewerProcessor::TakeRecord(ViewerMessage::WindowPost& uRecord) {
    m_oViewerKernel.PostToWindow(uRecord.iMessage);
}

void ViewerProcessor::TakeRecord(ViewerMessage::ClipboardChanged& uRecord) {
    // Changes taken while closed are released unsent.
    if (uRecord.pRecord && !m_bClosed)
        ViewerClipboardEvent(std::move(uRecord.pRecord));
}

void ViewerProcessor::OnBatch(size_t iItems) {
    m_iViewerInboundQueueSize = int(iItems);
    // A batch this large in push mode means updates arrive faster than they are handled. Leaving
    // push mode makes the presenter wait for requests, which this thread sends at its own pace.
    if (iItems > MAX_BATCH_IN_PUSH_MODE && InPushMode()) {
        LOG_WRITE(FN_MAIN, 1, "Too much unhandled updates. switch to the slow speed. m_iViewerInboundQueueSize = %d",
                  int(iItems));
        m_bSlowConnection = true;
        // Called directly because this is already the processor's thread. It clears
        // m_bInGoodConnection, so the next large batch does not switch again, and false makes it
        // tell the router.
        DoSwitchToSlowConnection(false);
    }
}

void ViewerProcessor::OnLoopEnd() {
    LOG_WRITE(FN_MAIN, 0, "before m_oViewerKernel.Stop()");
    m_oViewerKernel.Stop();
    LOG_WRITE(FN_MAIN, 0, "after m_oViewerKernel.Stop()");
    // Records that came too late wait in the mailbox unread: nothing is sent once the loop
    // has ended.
    ResetState();
    // Must follow ResetState, which creates the image cache anew; released before it, the cache
    // would stay in memory after the thread has ended.
    m_oDelta.ReleaseCache();
    m_bPresenterScreenBlanked = false;
    LOG_WRITE(FN_MAIN, 0, "Exit");
}

void ViewerProcessor::Handle(MeetingPacket& oPacket) {
    // Sorts presenter and router packets by command. Commands without a case are ignored and do
    // not count as a fault.
    const int iCommand = oPacket.m_iCommand;
    const uint8_t* pData = reinterpret_cast<const uint8_t*>(oPacket.m_sData);
    // The length is taken as zero when there is no data, so the handlers can rely on the pair and
    // meet a missing body in their own test for empty input.
    const size_t iData = pData ? oPacket.m_lDataLength : 0;
    const bool bDetail = Traced(TraceBit::VIEWER_DETAIL);
    switch (iCommand) {
    // Both commands carry an interactive element and share a handler, but only the first has its
    // RequestId and DeltaHeader read.
    case PRESENTER_SCREEN_PACKET_VIEWER:
    case VIEWER_SCREEN_PACKET_PRESENTER:
        ProcessScreenPacket(oPacket);
        break;
    case ROUTER_PRESENTER_SETTING_VOVIEWER:
        if (bDetail)
            LOG_WRITE(FN_MAIN, 0, "ROUTER_PRESENTER_SETTING_VOVIEWER");
        // A packet without extra text passes length 0. The sizes then cannot be read, and set-up
        // ends in Close.
        PresenterSetupViewer(
            SharingWire::ElementText(reinterpret_cast<const uint8_t*>(oPacket.m_sExtraCommand),
                                     oPacket.m_sExtraCommand ? oPacket.m_hExtraCommandLength : 0));
        break;
    case ROUTER_RESPOND_REQUEST_VOVIEWER: {
        if (bDetail)
            LOG_WRITE(FN_MAIN, 0, "ROUTER_RESPOND_REQUEST_VOVIEWER");
        auto m = ParseText(oPacket.m_sExtraCommand, oPacket.m_sExtraCommand ? oPacket.m_hExtraCommandLength : 0);
        bool bFound = false;
        const int iRequestId = ExtraValues::Int(m, "RequestId", 0, &bFound);
        // The id must be stored before the image is handled, because a completed delta calls
        // GenerateScreenUpdateRequest, which compares the ids. If request 5 is out and the reply
        // says RequestId=5, they match and request 6 can leave; without this the viewer would wait
        // for the watchdog.
        if (bFound)
            m_iRequestIdReceived = iRequestId;
        // Unlike the element path, no mark says whether this is the head of a delta or a
        // continuation, so the reassembler is told it is unmarked.
        UpdateViewerWindowByImage(pData, iData, ViewerDeltaReassembler::Piece::UNMARKED);
        break;
    }
    case ROUTER_PRESENTER_SETTING_CHANGE_ALL:
        SettingsChange(SharingWire::ElementText(reinterpret_cast<const uint8_t*>(oPacket.m_sExtraCommand),
                                                oPacket.m_sExtraCommand ? oPacket.m_hExtraCommandLength : 0));
        break;
    case RECORDER_START:
    case RECORDER_STOP:
        if (bDetail)
            LOG_WRITE(FN_MAIN, 0, iCommand == RECORDER_START ? "RECORDER_START" : "RECORDER_STOP");
        break;
    case ROUTER_PRESENTER_CURSOR_PUSHING_ALL:
        if (bDetail)
            LOG_WRITE(FN_MAIN, 0, "ROUTER_PRESENTER_CURSOR_PUSHING_ALL");
        UpdatePushedCursor(pData, iData);
        break;
    case ANNOTATION_SNAPSHOT_REQUEST:
        SaveAnnotation();
        break;
    default:
        break;
    }
}

void ViewerProcessor::ProcessScreenPacket(MeetingPacket& oPacket) {
    // Reads the packet's text first and its element second, since the text says which request is
    // answered and whether the image data begins a new delta.
    auto m = ParseText(oPacket.m_sExtraCommand, oPacket.m_sExtraCommand ? oPacket.m_hExtraCommandLength : 0);
    bool bDeltaHeader = false;
    if (oPacket.m_iCommand == PRESENTER_SCREEN_PACKET_VIEWER) {
        bool bFound = false;
        const int iRequestId = ExtraValues::Int(m, "RequestId", 0, &bFound);
        if (bFound) {
            m_iRequestIdReceived = iRequestId;
            if (Traced(TraceBit::VIEWER_DETAIL))
                LOG_WRITE(FN_MAIN, 0, "PRESENTER_SCREEN_PACKET_VIEWER, m_iRequestIdReceived = %d", iRequestId);
        }
        // Only the exact value "Y" marks the head of a delta. A missing key makes an image piece a
        // continuation of the delta under way.
        auto it = m.find("DeltaHeader");
        bDeltaHeader = it != m.end() && it->second == "Y";
    }
    const uint8_t* pData = reinterpret_cast<const uint8_t*>(oPacket.m_sData);
    InteractiveElement uElement;
    if (!pData || !uElement.Read(pData, oPacket.m_lDataLength))
        return;  // a packet without an element is dropped
    if (Traced(TraceBit::VIEWER_DETAIL))
        LOG_WRITE(FN_MAIN, 0, "PRESENTER_SCREEN_PACKET_VIEWER, m_hCommand = %d, m_lDataLength = %d",
                  int(uElement.m_hCommand), int(uElement.m_lDataLength));
    ProcessPresenterResponse(uElement.m_hCommand, uElement.m_pData, uElement.m_lDataLength, bDeltaHeader);
}

bool ViewerProcessor::ProcessPresenterResponse(uint16_t hCommand, const uint8_t* pData, size_t iLength,
                                               bool bDeltaHeader) {
    // The name is null for a command that has none, so it is tested before it is logged.
    const char* sName = ElementCommandName(hCommand);
    if (Traced(TraceBit::VIEWER_DETAIL) && sName)
        LOG_WRITE("ViewerProcessor::ProcessPresenterResponse", 0, "%s", sName);
    switch (hCommand) {
    case PRESENTER_CHANGE_CURSOR_VIEWER:
        UpdateCursor(pData, iLength);
        return true;
    case PRESENTER_CHANGE_IMAGE_VIEWER:
        // The mark from the packet's text decides how the reassembler reads these bytes: as a new
        // header or as more of the current delta.
        UpdateViewerWindowByImage(pData, iLength,
                                  bDeltaHeader ? ViewerDeltaReassembler::Piece::HEAD
                                               : ViewerDeltaReassembler::Piece::CONTINUATION);
        return true;
    case PRESENTER_CHANGE_CLIPBOARD_VIEWER:
        UpdateClipboard(pData, iLength);
        return true;
    case PRESENTER_CHANGE_COLOR_MAP_VIEWER:
        // The colour map itself is not read; a still frame shows the new colours.
        AskForStill();
        return true;
    case PRESENTER_CHANGE_RESOLUTION_VIEWER:
        UpdateResolution(pData, iLength);
        return true;
    case PRESENTER_SETUP_VIEWER:
        // The one case whose result can be false: a failed set-up has closed the processor.
        // Unknown commands return true and are passed over.
        return PresenterSetupViewer(SharingWire::ElementText(pData, iLength));
    case RECORDER_FULL_SCREEN_UPDATE_REQUEST_PRESENTER:
    case STREAMING_INCREMENTAL_SCREEN_UPDATE_REQUEST_PRESENTER:
        StreamingHandOver();
        return true;
    default:
        return true;
    }
}

// ---- Requests ----------------------------------------------------------------------------------

void ViewerProcessor::ResetState() {
    // Runs in the constructor, at each start and when the loop ends. It forgets frames, cursor and
    // half-joined records and lifts the closed and paused marks, but leaves the presenter's id and
    // the kernel's settings alone.
    m_bHaveScreenBuffer = false;
    m_uScreenBuffer = ScreenBuffer();
    m_oDelta.Reset();
    m_vScreenUpdateItem.clear();
    m_iFrameBytes = 0;
    // The cache is made anew with the limit in force now, so a changed m_iMaxCachedImage takes
    // effect at the next start.
    m_oDelta.CreateCache(ClientBase::m_iMaxCachedImage.load());
    m_uCursor.reset();
    m_oCursorPiece.Reset();
    m_oClipboardPiece.Reset();
    m_oCursorPushPiece.Reset();
    m_iImageDumpCount = 0;
    m_bRequestedStill = false;
    m_bClosed = false;
    m_bPauseUpdate = false;
    m_bRequestHeldBack = false;
    // Gives the presenter a full watchdog period from the start; an old time here could set off
    // the watchdog at the first tick.
    m_tLastUpdate = Now();
    // -1 stands for no delta and no frame received yet; both numbers go into the text of the next
    // request.
    m_iDeltaId = -1;
    m_hFrameId = -1;
    // Equal ids mean nothing is outstanding, so the first request may leave, and it carries id 1.
    m_iRequestId = 0;
    m_iRequestIdReceived = 0;
}

// Paces frames when they are not pushed: a request leaves only if the last one was answered. It is
// called after each completed delta, so one answer brings on the next request.
void ViewerProcessor::GenerateScreenUpdateRequest() {
    // In push mode the presenter pushes frames unasked.
    if (InPushMode())
        return;
    // Requests made during a pause merge into one flag, which PauseUpdate turns into a single
    // request when the content shows again.
    if (m_bPauseUpdate) {
        m_bRequestHeldBack = true;
        return;
    }
    // The last request is still unanswered, for example 7 sent and 6 received. A second one is not
    // stacked on it; if no answer comes, UpdateWatchdog resets both ids and starts over.
    if (m_iRequestIdReceived != m_iRequestId) {
        LOG_WRITE(FN_REQUEST, 1, "m_iRequestIdReceived = %d != m_iRequestId = %d, Stop request and let timeout kick in",
                  m_iRequestIdReceived, m_iRequestId);
        return;
    }
    // If both ids are 4, this request carries 5. The received id stays at 4 until the answer,
    // which blocks further requests until then.
    ++m_iRequestId;
    const std::string sText =
        SharingWire::UpdateRequestText(m_bRequestedStill, m_iDeltaId, false, m_iRequestId, m_hFrameId);
    // Meeting type 3 and view-only mode ask with a plain meeting packet; the others wrap the
    // request in an interactive element. The text is the same on both ways.
    if (ClientBase::m_iMeetingType.load() == 3 || ClientBase::m_bViewOnlyMode.load()) {
        if (Traced(TraceBit::VIEWER_DETAIL))
            LOG_WRITE(FN_REQUEST, 0, "VOVIEWER_UPDATE_REQUEST_ROUTER: %s", sText.c_str());
        // 108 goes to the presenter's id; the router turns it into its own request.
        MeetingOutbox::Send(MeetingCommand::VIEWER_FULL_SCREEN_UPDATE_REQUEST_PRESENTER, m_hPresenterUserId, sText);
    } else {
        const uint16_t hElement =
            m_bRequestedStill ? ElementCommand::VIEWER_FULL_SCREEN_UPDATE_REQUEST_PRESENTER
                              : ElementCommand::VIEWER_INCREMENTAL_SCREEN_UPDATE_REQUEST_PRESENTER;
        if (Traced(TraceBit::VIEWER_DETAIL))
            LOG_WRITE(FN_REQUEST, 0, "%s: %s", ElementCommandName(hElement), sText.c_str());
        // The request is all in the extra text, but WriteInteractiveMeetingPacket sends nothing
        // for empty data, so one zero byte goes along.
        const uint8_t bZero = 0;
        WriteInteractiveMeetingPacket(hElement, &bZero, 1, sText);
    }
    // Cleared only once a request has gone out. The early returns above leave it set, so a still
    // asked for during a pause or a wait goes with the next request.
    m_bRequestedStill = false;
}

// Starts the request sequence over with a still frame, whatever was outstanding. Used after
// set-up, by the watchdog, after a failed drawing and on resuming with an unanswered request.
void ViewerProcessor::GenerateFirstFullScreenRequest() {
    m_bRequestedStill = true;
    m_iRequestId = 0;
    m_iRequestIdReceived = 0;
    // In push mode this returns without sending, which is why the router is asked below. Otherwise
    // it sends request 1, or holds it back during a pause.
    GenerateScreenUpdateRequest();
    if (InPushMode()) {
        MeetingOutbox::Send(VIEWER_REQUEST_FIRST_UPDATE_ROUTER, 0);
        LOG_WRITE("ViewerProcessor::GenerateFirstFullScreenRequest", 0,
                  "!!! this is an exception request, VIEWER_REQUEST_FIRST_UPDATE_ROUTER");
    } else {
        LOG_WRITE("ViewerProcessor::GenerateFirstFullScreenRequest", 0,
                  "!!! this is an exception request, GenerateScreenUpdateRequest()");
    }
}

void ViewerProcessor::AskForStill() {
    // Outside push mode this only marks the wish; the still is asked for by the next request that
    // leaves. In push mode no such request would come, so the router is asked at once.
    m_bRequestedStill = true;
    if (InPushMode())
        MeetingOutbox::Send(VIEWER_REQUEST_STILL_ROUTER, 0);
}

void ViewerProcessor::PauseUpdate(bool bRunning) {
    LOG_WRITE(FN_MAIN, 0, "VIEWER_PAUSE_UPDATE_REQUEST m_bPauseUpdate = %s", YN(m_bPauseUpdate));
    if (!bRunning) {
        // A pause stops new requests only; pieces that still arrive are taken and drawn.
        m_bPauseUpdate = true;
        return;
    }
    m_bPauseUpdate = false;
    if (m_bRequestHeldBack) {
        m_bRequestHeldBack = false;
        // Matching ids mean the last request was answered and the sequence can go on. If 5 was
        // sent and 4 received, an ordinary request would be refused, so the sequence starts over
        // at 1 with a still frame.
        if (m_iRequestId == m_iRequestIdReceived)
            GenerateScreenUpdateRequest();
        else
            GenerateFirstFullScreenRequest();
    }
}

// Recovers from a lost request or a silent presenter, which GenerateScreenUpdateRequest by itself
// would wait on without end.
void ViewerProcessor::UpdateWatchdog() {
    if (Traced(TraceBit::HEART_BEATS))
        LOG_WRITE(FN_MAIN, 0, "VIEWER_HEART_BEAT");
    // Image data and cursor records refresh m_tLastUpdate; clipboard records do not. It is not
    // moved here, so the request is repeated at each tick until one of them arrives.
    const int64_t iQuiet = Now() - m_tLastUpdate;
    if (m_bPauseUpdate || ClientBase::m_hConnectionState.load() != 2 || iQuiet < UPDATE_WATCHDOG_SECONDS)
        return;
    LOG_WRITE(FN_MAIN, 1,
              "!!!! the viewer has not received any update from the presenter for too long. "
              "VIEWER_REQUEST_FIRST_UPDATE_ROUTER");
    GenerateFirstFullScreenRequest();
}

void ViewerProcessor::DoSwitchToSlowConnection(bool bRequestedByServer) {
    // Must be cleared first: the request at the end of this method is skipped as long as
    // InPushMode is true.
    ClientBase::m_bInGoodConnection = false;
    m_bRequestedStill = true;
    // Frames were pushed until now, so old ids say nothing about an outstanding request. Both go
    // to 0 so that the new request is not blocked.
    m_iRequestId = 0;
    m_iRequestIdReceived = 0;
    // The router is told only when the viewer decided by itself; a switch asked for by the server
    // needs no notice back.
    if (bRequestedByServer) {
        LOG_WRITE("ViewerProcessor::SwitchToSlowConnection", 0, "bRequestedByServer = %s", "Y");
    } else {
        MeetingOutbox::Send(VIEWER_USE_SLOW_CONNECTION_ROUTER, 0);
        LOG_WRITE("ViewerProcessor::SwitchToSlowConnection", 0,
                  "VIEWER_USE_SLOW_CONNECTION_ROUTER, ClientBase::m_iUserId = %d", ClientBase::m_iUserId.load());
    }
    GenerateScreenUpdateRequest();
}

// ---- Set-up, size and settings -------------------------------------------------------------

bool ViewerProcessor::PresenterSetupViewer(const std::string& sText) {
    // Prepares the kernel for the presenter's screen, answers with the viewer's own set-up text
    // and asks for the first full frame. Text from either the router or an element ends up here.
    constexpr const char* FN = "ViewerProcessor::PresenterSetupViewer";
    auto m = ParseText(sText);
    const int iScreenWidth = SizeValue(m, "ScreenWidth");
    const int iScreenHeight = SizeValue(m, "ScreenHeight");
    const int iViewportWidth = SizeValue(m, "ViewportWidth");
    const int iViewportHeight = SizeValue(m, "ViewportHeight");
    LOG_WRITE(FN, 0, "PRESENTER_SETUP_VIEWER: ScreenWidth = %d, ScreenHeight = %d, ViewportWidth = %d, ViewportHeight = %d",
              iScreenWidth, iScreenHeight, iViewportWidth, iViewportHeight);
    // One missing or unreadable size fails the whole set-up. Zero passes this test and is left to
    // the kernel to accept or refuse.
    const bool bRead = iScreenWidth >= 0 && iScreenHeight >= 0 && iViewportWidth >= 0 && iViewportHeight >= 0;
    if (!bRead || !m_oViewerKernel.PresenterSetupViewer(iScreenWidth, iScreenHeight, iViewportWidth, iViewportHeight)) {
        ErrorHandler oErrors;
        oErrors.ReportError(FN, bRead ? "Alert - m_oViewerKernel.PresenterSetupViewer() failed"
                                      : "Alert - ViewerProcessor::PresenterSetupViewer() failed");
        Close(FN, "CLOSE_PACKET: PRESENTER_SETUP_VIEWER: m_oViewerKernel.PresenterSetupViewer() failed, "
                  "ClientBase::m_iSocketIndex = %d");
        return false;
    }
    // m_uScreenBuffer describes the kernel's current buffer and is fetched again after each
    // successful InitScreenBuffer or set-up, because SettingsChange compares new sizes with it.
    m_bHaveScreenBuffer = m_oViewerKernel.GetScreenBuffer(m_uScreenBuffer);
    const std::string sSetup = SharingWire::ViewerSetupText(ClientBase::m_iMachineType.load());
    // The added 1 sends the terminating NUL along with the text.
    WriteInteractiveMeetingPacket(VIEWER_SETUP_PRESENTER, reinterpret_cast<const uint8_t*>(sSetup.c_str()),
                                  sSetup.size() + 1, std::string());
    if (ClientBase::m_iCameraDisplayFormat == 0)
        if (GUI* oGUI = GUI::m_oGUI)
            oGUI->Execute(GUICommand::CAMERA_DISPLAY_CHANGED, nullptr);
    // Asked for after the set-up reply has been handed over, so the presenter's first request from
    // this viewer follows its set-up.
    GenerateFirstFullScreenRequest();
    return true;
}

void ViewerProcessor::UpdateResolution(const uint8_t* pData, size_t iLength) {
    constexpr const char* FN = "ViewerProcessor::UpdateResolution()";
    if (!pData || iLength == 0) {
        Close(FN, CONTAINS_NOTHING);
        return;
    }
    auto m = ParseText(SharingWire::ElementText(pData, iLength));
    const int iWidth = SizeValue(m, "Width");
    const int iHeight = SizeValue(m, "Height");
    LOG_WRITE(FN, 0, "PRESENTER_SETUP_VIEWER: Width = %d, Height = %d", iWidth, iHeight);
    // Unlike the first set-up, a size that cannot be read is ignored here: the buffers in place
    // are still usable, so the connection stays up.
    if (iWidth < 0 || iHeight < 0)
        return;
    if (!m_oViewerKernel.InitScreenBuffer(iWidth, iHeight))
        return;  // logged; the old buffers stay
    m_bHaveScreenBuffer = m_oViewerKernel.GetScreenBuffer(m_uScreenBuffer);
    // The buffers were just made anew, so only a full picture can fill them; later increments
    // would leave the rest unpainted.
    AskForStill();
}

void ViewerProcessor::SettingsChange(const std::string& sText) {
    if (Traced(TraceBit::VIEWER_DETAIL))
        LOG_WRITE(FN_MAIN, 0, "ROUTER_PRESENTER_SETTING_CHANGE_ALL: %s", sText.c_str());
    auto m = ParseText(sText);
    const int iScreenWidth = SizeValue(m, "ScreenWidth");
    const int iScreenHeight = SizeValue(m, "ScreenHeight");
    const int iViewportWidth = SizeValue(m, "ViewportWidth");
    const int iViewportHeight = SizeValue(m, "ViewportHeight");
    if (iScreenWidth < 0 || iScreenHeight < 0 || iViewportWidth < 0 || iViewportHeight < 0)
        return;
    // The buffers are rebuilt only on a real change of size. Going from 1920 x 1080 to 1280 x 1024
    // rebuilds them and asks for a still; a change of viewport alone keeps the picture. Before
    // set-up there is no buffer to compare.
    if (m_bHaveScreenBuffer && (m_uScreenBuffer.m_hWidth != iScreenWidth || m_uScreenBuffer.m_hHeight != iScreenHeight)) {
        if (!m_oViewerKernel.InitScreenBuffer(iScreenWidth, iScreenHeight))
            return;
        m_bHaveScreenBuffer = m_oViewerKernel.GetScreenBuffer(m_uScreenBuffer);
        AskForStill();
    }
    // Equal sizes are allowed. On a 1280 x 1024 screen a viewport of 1280 x 800 is applied and one
    // of 1920 x 800 is ignored; a new screen size has already taken effect by then.
    if (iViewportWidth > iScreenWidth || iViewportHeight > iScreenHeight) {
        LOG_WRITE(FN_MAIN, 2, "a viewport of %d x %d beyond a screen of %d x %d is ignored", iViewportWidth,
                  iViewportHeight, iScreenWidth, iScreenHeight);
        return;
    }
    m_oViewerKernel.SetViewport(iViewportWidth, iViewportHeight);
}

// The presenter's id is kept apart from ResetState, since every packet sent to the presenter is
// addressed with it. The reset also reopens a processor that a fault had closed.
void ViewerProcessor::StartOperating(uint16_t hPresenterUserId) {
    m_hPresenterUserId = hPresenterUserId;
    m_oViewerKernel.SetPresenterUserId(hPresenterUserId);
    ResetState();
    m_oViewerKernel.StartClipboardMonitor();
}

void ViewerProcessor::StopOperating() {
    m_oViewerKernel.Stop();
    // Lets the next operating period send the blanking command once more. The request state is
    // left as it is until StartOperating resets it.
    m_bPresenterScreenBlanked = false;
}

void ViewerProcessor::DoSetViewerControlAbility(bool bEnable) {
    constexpr const char* FN = "GUIMeeting::SetViewerControlAbility";
    const int iType = ClientBase::m_iMeetingType.load();
    const bool bAuto = FacadeSettings::m_bAutoStartToBlankPresenterScreen.load();
    // Blanking needs the automatic setting, meeting type 1 or 2, and no earlier blanking in this
    // period. The log line of the other branch shows which of the three was missing.
    if (m_bPresenterScreenBlanked || !bAuto || (iType != 1 && iType != 2)) {
        LOG_WRITE(FN, 0, "m_bPresenterScreenBlanked = %s, m_bAutoStartToBlankPresenterScreen = %s, m_iMeetingType = %d",
                  TF(m_bPresenterScreenBlanked), TF(bAuto), iType);
    } else {
        // Once per operating period, whether control is given or taken.
        m_bPresenterScreenBlanked = true;
        MeetingOutbox::Send(CONTROLLER_START_TO_BLANK_SCREEN_PRESENTER, 0);
        LOG_WRITE(FN, 0, "CONTROLLER_START_TO_BLANK_SCREEN_PRESENTER");
    }
    // Applied whether or not the blanking command was sent.
    m_oViewerKernel.SetViewerControlAbility(bEnable);
    m_oViewerKernel.BecomeController(bEnable);
}

// ---- Deltas ------------------------------------------------------------------------------------

void ViewerProcessor::UpdateViewerWindowByImage(const uint8_t* pData, size_t iLength,
                                                ViewerDeltaReassembler::Piece ePiece) {
    // Feeds one piece to the reassembler, takes the finished items out of it, paces the next
    // request and draws once a whole frame is there.
    if (m_bClosed)
        return;
    // Set before the data is checked, so any image packet counts as a sign of life for the
    // watchdog.
    m_tLastUpdate = Now();
    if (!pData || iLength == 0) {
        Close(FN_IMAGE, CONTAINS_NOTHING);
        return;
    }
    ScreenUpdateList vItems;
    bool bNewHead = false;
    const ViewerDeltaReassembler::Result eResult = m_oDelta.Add(pData, iLength, ePiece, vItems, bNewHead);
    const ViewerDeltaReassembler::Head& uHead = m_oDelta.Header();
    if (bNewHead) {
        // Both numbers are remembered for the next request's text, so they must be set before
        // GenerateScreenUpdateRequest is called below.
        m_iDeltaId = uHead.hDeltaIdReceivedByPresenter;
        m_hFrameId = uHead.hFrameId;
        if (uHead.bIsStill) {
            LOG_WRITE(FN_IMAGE, 0,
                      "Still delta: m_hFrameId = %d, m_iDeltaId = %d, m_bRequestedStill = %s, "
                      "m_bRequestedStillByBrowserAgent = %s, m_iRequestId = %d, m_iRequestIdReceived = %d, "
                      "m_lTotalSize = %d",
                      m_hFrameId, m_iDeltaId, YN(uHead.bRequestedStill), YN(uHead.bRequestedStillByBrowserAgent),
                      m_iRequestId, m_iRequestIdReceived, int(uHead.lTotalSize));
            // A still frame answers whatever request is outstanding.
            m_iRequestIdReceived = m_iRequestId;
        }
        if (Traced(TraceBit::VIEWER_DETAIL))
            LOG_WRITE(FN_IMAGE, 0, "m_hDeltaIdReceivedByPresenter = %d, m_hNumberOfImage = %d, m_lTotalSize = %d",
                      m_iDeltaId, int(uHead.hNumberOfImage), int(uHead.lTotalSize));
        // A frame's first sub-delta: whatever an unfinished frame left behind is dropped.
        if ((uHead.bDeltaType & ScreenUpdateDelta::FIRST_PIECE) != 0) {
            // Items and byte count are cleared together here and wherever the list is emptied; a
            // count left over would make a later frame seem too big.
            m_vScreenUpdateItem.clear();
            m_iFrameBytes = 0;
        }
    }
    switch (eResult) {
    case ViewerDeltaReassembler::Result::REFUSED:
        LOG_WRITE(FN_IMAGE, 3,
                  "CLOSE_PACKET: bigger than MAX_SCREEN_BUFFTER_SIZE, sth wrong, reset the connection: "
                  "m_hDeltaIdReceivedByPresenter = %d, m_lTotalSize = %d, ClientBase::m_iSocketIndex = %d, Encryted=%s",
                  m_iDeltaId, int(uHead.lTotalSize), ClientBase::m_iSocketIndex.load(),
                  YN(!ClientBase::m_pPayloadKey.IsEmpty()));
        m_vScreenUpdateItem.clear();
        m_iFrameBytes = 0;
        // The null line tells Close that the fault has already been logged, with more detail than
        // its own format allows.
        Close(FN_IMAGE, nullptr);
        return;
    case ViewerDeltaReassembler::Result::DROPPED:
        return;
    // A delta without images never reaches the request further down, so it is sent here; otherwise
    // the exchange would stall until the watchdog.
    case ViewerDeltaReassembler::Result::EMPTY:
        LOG_WRITE(FN_IMAGE, 1, "m_uScreenUpdateDelta->m_hNumberOfImage == 0");
        GenerateScreenUpdateRequest();
        return;
    case ViewerDeltaReassembler::Result::INCOMPLETE:
    case ViewerDeltaReassembler::Result::COMPLETE:
        break;
    }
    // Items are taken as soon as they are whole, even if the delta is not, so cursor changes show
    // without waiting for the rest.
    TakeItems(vItems);
    // The count runs over all sub-deltas of a frame, so a frame cannot pass the limit by coming in
    // many small parts.
    if (m_iFrameBytes > MAX_FRAME_BYTES) {
        LOG_WRITE(FN_IMAGE, 3, "a frame of more than %zu bytes was refused", MAX_FRAME_BYTES);
        m_vScreenUpdateItem.clear();
        m_iFrameBytes = 0;
        m_oDelta.Reset();
        Close(FN_IMAGE, nullptr);
        return;
    }
    if (eResult != ViewerDeltaReassembler::Result::COMPLETE)
        return;
    // The next request leaves before this frame is drawn, so that the presenter's next frame
    // overlaps the drawing.
    GenerateScreenUpdateRequest();
    // A frame in three sub-deltas clears the list at the first, collects items through the second
    // and is drawn at the third. A request is tried after each completed sub-delta, not just after
    // the frame.
    if ((uHead.bDeltaType & ScreenUpdateDelta::LAST_PIECE) == 0)
        return;  // a first or middle sub-delta: its items wait for the rest of the frame
    // The last piece of a still frame: the screen video decoder may start afresh from it.
    const bool bKeyFrame = (uHead.bDeltaType & ScreenUpdateDelta::STILL_LAST) != 0;
    // If drawing fails, the picture no longer matches what later increments build on, so the
    // sequence restarts from a still frame. The items are dropped in either case.
    if (!m_oViewerKernel.ScreenUpdate(m_vScreenUpdateItem, bKeyFrame)) {
        LOG_WRITE(FN_IMAGE, 2,
                  "m_bIsStill = %s, m_hFrameId = %d, m_iDeltaId = %d, m_bRequestedStill = %s, m_iRequestId = %d, "
                  "m_iRequestIdReceived = %d",
                  YN(uHead.bIsStill), m_hFrameId, m_iDeltaId, YN(m_bRequestedStill), m_iRequestId,
                  m_iRequestIdReceived);
        GenerateFirstFullScreenRequest();
    }
    m_vScreenUpdateItem.clear();
    m_iFrameBytes = 0;
}

// Applies cursor items at once and moves the picture items to the frame's list, where they wait
// for the last piece.
void ViewerProcessor::TakeItems(ScreenUpdateList& vItems) {
    // Dumped before the loop, which moves items out and leaves empty pointers that DumpItems would
    // follow.
    if (Traced(TraceBit::VIEWER_ITEMS))
        DumpItems(vItems);
    for (auto& oItem : vItems) {
        ScreenUpdateItem& u = *oItem;
        switch (u.m_iType) {
        case ScreenUpdateItem::CURSOR_SHAPE:
        case ScreenUpdateItem::CURSOR_SHAPE2:
            if (!u.m_sData || u.m_lLength <= 0)
                break;
            if (!m_uCursor)
                m_uCursor = std::make_unique<CursorState>();
            m_uCursor->m_hX = u.m_hX;
            m_uCursor->m_hY = u.m_hY;
            m_uCursor->m_bHotSpotX = 0;
            m_uCursor->m_bHotSpotY = 0;
            m_uCursor->m_bWidth = uint8_t(u.m_hWidth);
            m_uCursor->m_bHeight = uint8_t(u.m_hHeight);
            m_uCursor->m_iType = u.m_iType;
            // The bytes are copied because the item is released when vItems is cleared below,
            // while the shape must last for later position changes.
            m_uCursor->m_sData.assign(u.m_sData, u.m_sData + u.m_lLength);
            m_oViewerKernel.UpdateCursor(*m_uCursor, false);
            break;
        case ScreenUpdateItem::CURSOR_POSITION:
            // A position means nothing before a shape has come. The break leaves the switch only,
            // so the items after it are still handled.
            if (!m_uCursor)
                break;
            m_uCursor->m_hX = u.m_hX;
            m_uCursor->m_hY = u.m_hY;
            m_uCursor->m_bHotSpotX = 0;
            m_uCursor->m_bHotSpotY = 0;
            m_oViewerKernel.UpdateCursor(*m_uCursor, true);
            break;
        // Screen geometry reaches a live viewer through set-up, resolution and settings only.
        case ScreenUpdateItem::SCREEN_SIZE:
        case ScreenUpdateItem::VIEWPORT:
        case ScreenUpdateItem::SHARING_SCOPE:
        case ScreenUpdateItem::IMAGE_CACHE_CONTROL:
            break;
        default:
            // The header is counted too, so a flood of empty items also reaches the limit. An item
            // of 100 bytes adds LIVE_ITEM_HEADER_SIZE + 100; a negative length adds the header
            // alone.
            m_iFrameBytes += ScreenUpdateItem::LIVE_ITEM_HEADER_SIZE + size_t(std::max(u.m_lLength, 0));
            m_vScreenUpdateItem.push_back(std::move(oItem));
            break;
        }
    }
    vItems.clear();
}

// Diagnostics: the items' bytes as files, in the private temporary folder only.
void ViewerProcessor::DumpItems(const ScreenUpdateList& vItems) {
    std::string sFolder;
    Utility::GetTempDirectory(sFolder);
    // Without a temporary folder nothing is dumped; the viewer goes on as usual.
    if (sFolder.empty())
        return;
    for (const auto& o : vItems) {
        const ScreenUpdateItem& u = *o;
        const char* sExtension = nullptr;
        bool bCounts = false;
        switch (u.m_iType) {
        case ScreenUpdateItem::GIF_IMAGE: sExtension = "gif"; bCounts = true; break;
        case ScreenUpdateItem::JPEG_IMAGE: sExtension = "jpg"; bCounts = true; break;
        case ScreenUpdateItem::PNG_IMAGE: sExtension = "png"; bCounts = true; break;
        case ScreenUpdateItem::COPY_RECT: sExtension = "cpy"; break;
        case ScreenUpdateItem::PGF_IMAGE: sExtension = "ppp"; break;
        case ScreenUpdateItem::WEBP_IMAGE: sExtension = "www"; break;
        case ScreenUpdateItem::SCREEN_VIDEO:
        case ScreenUpdateItem::SCREEN_VIDEO2:
        case ScreenUpdateItem::SCREEN_VIDEO3: sExtension = "sv"; break;
        default: break;
        }
        if (!sExtension)
            continue;
        // The name has room to spare: seven numbers of up to 11 characters, seven separators, at
        // most three letters and the NUL make 88 bytes.
        char sName[128];
        // User 7, delta 12, count 3 and a PNG of 64 x 48 at 100, 200 give
        // "7-12-3-100X200-64X48.png".
        std::snprintf(sName, sizeof(sName), "%d-%d-%d-%dX%d-%dX%d.%s", ClientBase::m_iUserId.load(), m_iDeltaId,
                      m_iImageDumpCount, int(u.m_hX), int(u.m_hY), int(u.m_hWidth), int(u.m_hHeight), sExtension);
        if (FilePtr f{std::fopen((sFolder + sName).c_str(), "wb")}) {
            if (u.m_sData && u.m_lLength > 0)
                (void)std::fwrite(u.m_sData, 1, size_t(u.m_lLength), f.get());
        }
        // Only GIF, JPEG and PNG items move the counter on, even if the file could not be opened.
        // Other kinds share the current number and differ by position, size or extension.
        if (bCounts)
            ++m_iImageDumpCount;
    }
}

// ---- Cursor, clipboard, input --------------------------------------------------------------------

void ViewerProcessor::UpdateCursor(const uint8_t* pData, size_t iLength) {
    // Joins the pieces of a cursor record and applies it as a new shape or as a move of the
    // present one. A record that cannot be parsed is dropped and the old cursor stays.
    m_tLastUpdate = Now();
    if (!pData || iLength == 0) {
        Close("ViewerProcessor::UpdateCursor()", CONTAINS_NOTHING);
        return;
    }
    if (m_oCursorPiece.Add(pData, iLength) != RecordAssembler::Result::COMPLETE)
        return;
    const std::vector<uint8_t> vRecord = m_oCursorPiece.Take();
    CursorState u;
    bool bCursorOnly = false;
    if (!SharingWire::ParseCursor(vRecord.data(), vRecord.size(), u, bCursorOnly))
        return;
    if (u.m_sData.empty()) {
        // The pointer only moved; before any shape there is nothing to show.
        if (!m_uCursor)
            return;
        // Only place, hot spot and size are taken over; the shape's bytes and type stay from the
        // last full record.
        m_uCursor->m_hX = u.m_hX;
        m_uCursor->m_hY = u.m_hY;
        m_uCursor->m_bHotSpotX = u.m_bHotSpotX;
        m_uCursor->m_bHotSpotY = u.m_bHotSpotY;
        m_uCursor->m_bWidth = u.m_bWidth;
        m_uCursor->m_bHeight = u.m_bHeight;
        m_oViewerKernel.UpdateCursor(*m_uCursor, true);
        return;
    }
    m_uCursor = std::make_unique<CursorState>(std::move(u));
    m_oViewerKernel.UpdateCursor(*m_uCursor, false);
}

void ViewerProcessor::UpdatePushedCursor(const uint8_t* pData, size_t iLength) {
    m_tLastUpdate = Now();
    // An empty push is ignored, whereas an empty cursor element in UpdateCursor closes the
    // connection.
    if (!pData || iLength == 0)
        return;
    if (m_oCursorPushPiece.Add(pData, iLength) != RecordAssembler::Result::COMPLETE)
        return;
    const std::vector<uint8_t> vRecord = m_oCursorPushPiece.Take();
    SharingWire::CursorPushRecord uRecord;
    // A push brings positions but no shape, so it is of use only after UpdateCursor or TakeItems
    // has set one.
    if (!SharingWire::ParseCursorPush(vRecord.data(), vRecord.size(), uRecord) || !m_uCursor)
        return;
    m_uCursor->m_bHotSpotX = uRecord.m_bHotSpotX;
    m_uCursor->m_bHotSpotY = uRecord.m_bHotSpotY;
    // The positions are played in the order received, so the pointer follows the path and ends at
    // the last of them.
    for (const SharingWire::CursorPosition& uPosition : uRecord.m_vPositions) {
        m_uCursor->m_hX = uPosition.m_hX;
        m_uCursor->m_hY = uPosition.m_hY;
        m_oViewerKernel.UpdateCursor(*m_uCursor, true);
    }
}

void ViewerProcessor::UpdateClipboard(const uint8_t* pData, size_t iLength) {
    if (!pData || iLength == 0) {
        Close("ViewerProcessor::UpdateClipboard()", CONTAINS_NOTHING);
        return;
    }
    // Pieces are joined before the meeting type is looked at, so a record that will not be used is
    // still consumed and leaves no half-joined rest in front of the next one.
    if (m_oClipboardPiece.Add(pData, iLength) != RecordAssembler::Result::COMPLETE)
        return;
    const std::vector<uint8_t> vRecord = m_oClipboardPiece.Take();
    auto pRecord = std::make_unique<ClipboardRecord>();
    if (!SharingWire::ParseClipboard(vRecord.data(), vRecord.size(), SharingWire::DEFAULT_MAX_CLIPBOARD_SIZE,
                                     *pRecord))
        return;
    // Only a meeting that exchanges clipboards may write this machine's clipboard.
    if (!ClipboardExchange()) {
        LOG_WRITE("ViewerProcessor::UpdateClipboard()", 1, "a clipboard of %zu bytes was not taken: no exchange",
                  pRecord->m_pData.size());
        return;
    }
    m_oViewerKernel.SetClipboard(std::move(pRecord));
}

// Sends a local clipboard change to the presenter. Outside the meeting types that exchange
// clipboards the record is released unsent, the counterpart of the test in UpdateClipboard.
void ViewerProcessor::ViewerClipboardEvent(std::unique_ptr<ClipboardRecord> pRecord) {
    LOG_WRITE("ViewerProcessor::ViewerClipboardEvent", 0, "enter");
    if (!pRecord || !ClipboardExchange())
        return;
    const std::vector<uint8_t> v = SharingWire::EncodeClipboard(*pRecord);
    WriteInteractiveMeetingPacket(VIEWER_CHANGE_CLIPBOARD_PRESENTER, v.data(), v.size(), std::string());
}

void ViewerProcessor::QueueWindowPacket(int iCommand, const std::string& sExtra, const std::vector<uint8_t>& vData) {
    // What cannot travel in one packet (its lengths are 16-bit) is not taken.
    const size_t iExtra = sExtra.empty() ? 0 : sExtra.size() + 1;
    // The text is counted with its NUL: 65534 characters make 65535 and pass, one more is refused.
    // The later casts of the text length to 16 bits rely on this test.
    if (iExtra > UINT16_MAX || vData.size() > size_t(UINT16_MAX)) {
        LOG_WRITE(FN_MAIN, 2, "a window packet %d of %zu + %zu bytes is refused", iCommand, iExtra, vData.size());
        return;
    }
    Post(ViewerMessage::WindowPacket{iCommand, sExtra, vData});
}

// Builds a meeting packet by hand and posts it to the presenter's id. Without an inbound queue
// nothing is built.
void ViewerProcessor::ForwardToController(int iCommand, const std::string& sExtra) {
    if (!ClientState::m_oInboundQueue.load())
        return;
    // The text with its NUL, counted in the extra length as every sender does.
    const uint16_t hExtra = sExtra.empty() ? 0 : uint16_t(sExtra.size() + 1);
    OwnedMeetingPacket o(new MeetingPacket);
    o->m_iCommand = iCommand;
    o->m_hFromUserId = uint16_t(ClientBase::m_iUserId.load());
    o->m_hToUserId = m_hPresenterUserId;
    o->m_hExtraCommandLength = hExtra;
    // With the text "abc" the extra length is 4, so the total is HEADER_SIZE + 4. An empty text
    // gives a packet of the header alone.
    o->m_hTotalLength = MeetingPacket::HEADER_SIZE + hExtra;
    // One zero-filled buffer holds header and text. m_sExtraCommand points into it and is not an
    // allocation of its own.
    o->m_sPacketBuffer = new char[size_t(o->m_hTotalLength)]();
    if (hExtra) {
        o->m_sExtraCommand = o->m_sPacketBuffer + MeetingPacket::HEADER_SIZE;
        std::memcpy(o->m_sExtraCommand, sExtra.c_str(), hExtra);
    }
    // Written after the ids and lengths are set, because the header in the buffer is made from
    // those fields.
    o->WriteHeader(o->m_sPacketBuffer);
    MeetingOutbox::Post(std::move(o));
}

void ViewerProcessor::StreamingHandOver() {
    // Passes the picture on only if a sink is broadcasting and a set-up has produced a buffer;
    // otherwise the request is dropped.
    SharedFrameSink* pSink = SharedFrameSink::Broadcasting();
    if (!pSink || !m_bHaveScreenBuffer)
        return;
    const int aRect[4] = {0, 0, m_oViewerKernel.GetViewportWidth(), m_oViewerKernel.GetViewportHeight()};
    // The sink gets the visible rectangle before the frame it applies to. The rectangle starts at
    // 0, 0 and has the size of the viewport.
    pSink->SharedRect(aRect);
    if (const ScreenBuffer* pFront = m_oViewerKernel.GetFrontBuffer())
        pSink->SharedFrame(*pFront);
}

void ViewerProcessor::SaveAnnotation() {
    // The alert appears only if the kernel reports that the annotation was saved.
    if (m_oViewerKernel.SaveAnnotation())
        AnnotationSavedAlert::Show(AnnotationSavedAlert::Place::CONTENT);
}

// ---- Sending -------------------------------------------------------------------------------------

bool ViewerProcessor::WriteInteractiveMeetingPacket(uint16_t hCommand, const uint8_t* pData, size_t iLength,
                                                    const std::string& sExtra) {
    // Empty data sends nothing and still returns true, so callers can pass a null pointer for an
    // empty record. A command without data of its own needs a filler byte, as in
    // GenerateScreenUpdateRequest.
    if (!pData || iLength == 0)
        return true;
    const uint16_t hExtra = sExtra.empty() ? 0 : uint16_t(sExtra.size() + 1);
    std::vector<uint8_t> vPiece;
    size_t iAt = 0;
    // Each piece goes out as an element of its own: 16-bit command, 32-bit length of this piece,
    // then its bytes. If 10 bytes were cut into 6 and 4, the second packet would carry length 4
    // and bytes 6 to 9. The extra text is repeated with each piece.
    for (size_t iPiece : InteractiveElement::PieceSizes(iLength, 0, false)) {
        vPiece.clear();
        SharingWire::PutU16(vPiece, hCommand);
        SharingWire::PutU32(vPiece, uint32_t(iPiece));
        vPiece.insert(vPiece.end(), pData + iAt, pData + iAt + iPiece);
        iAt += iPiece;
        MeetingOutbox::Send(VIEWER_SCREEN_PACKET_PRESENTER, m_hPresenterUserId, MeetingOutbox::TextUnlessEmpty(sExtra),
                            std::string_view(reinterpret_cast<const char*>(vPiece.data()), vPiece.size()));
        if (Traced(TraceBit::VIEWER_DETAIL))
            LOG_WRITE("ViewerProcessor::WriteInteractiveMeetingPacket", 0,
                      "VIEWER_SCREEN_PACKET_PRESENTER: hCommand = %d, oMeetingPacket->m_hTotalLength = %d", int(hCommand),
                      int(MeetingPacket::HEADER_SIZE + hExtra + vPiece.size()));
    }
    return true;
}

// Reports a fault on the connection. The line, if given, is a format with one %d for the socket
// index; null means the caller has logged the fault itself.
void ViewerProcessor::Close(const char* sFunction, const char* sLine) {
    if (sLine)
        LOG_WRITE(sFunction, 3, sLine, ClientBase::m_iSocketIndex.load());
    auto* pItem = new TCPPacket;
    // The socket is not closed here: a disconnect packet with its index goes to the inbound queue,
    // and whoever reads that queue acts on it.
    pItem->m_iPacketType = TCPPacket::DISCONNECT_PACKET;
    pItem->m_iSocketIndex = ClientBase::m_iSocketIndex.load();
    PushToController(pItem);
    // From here on presenter packets, window commands and watchdog ticks are passed over until
    // ResetState clears the mark.
    m_bClosed = true;
}
