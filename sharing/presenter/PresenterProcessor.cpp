#include "sharing/presenter/PresenterProcessor.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "client/MeetingOutbox.h"
#include "client/SharedFrameSink.h"
#include "facade/FacadeSettings.h"
#include "gui/GUI.h"
#include "gui/MeetingPacket.h"
#include "platform/DesktopCapture.h"
#include "platform/XConnection.h"
#include "sharing/AnnotationSavedAlert.h"
#include "sharing/annotation/AnnotationBuffer.h"
#include "sharing/wire/InteractiveElement.h"
#include "sharing/CursorShape.h"
#include "sharing/presenter/PresenterKernel.h"
#include "sharing/wire/SharingWire.h"
#include "sharing/presenter/TileEncoder.h"
#include "sharing/presenter/ViewerSession.h"
#include "support/ByteReader.h"
#include "support/ElementCommands.h"
#include "support/ClientBase.h"
#include "support/GUICommands.h"
#include "support/MeetingCommands.h"
#include "support/MeetingUserIds.h"
#include "support/MyLog.h"
#include "support/Participant.h"
#include "support/ProtectedGlobal.h"
#include "support/TraceBits.h"
#include "support/Translator.h"

using namespace MeetingCommand;

namespace {

// Key code and flag, or x, y and the event byte; the clipboard's length and format byte.
constexpr size_t MIN_INPUT_ELEMENT_DATA = 5;
constexpr int DEFAULT_SCREEN_UPDATE_INTERVAL = 40;
// The longest full-scan period, and the factor of the CPU-saving option.
constexpr int MAX_FULL_SCAN_PERIOD = 500;
constexpr int CPU_OPTION_SCAN_FACTOR = 16;
constexpr int OPTIMIZE_FOR_CPU = 1;
// While the buffers cannot be made, screen passes retry this often.
constexpr int BUFFER_RETRY_MS = 1000;
constexpr int MIN_COLOR_LEVEL = 2;
constexpr int MAX_COLOR_LEVEL = 5;
constexpr int DEFAULT_COLOR_LEVEL = 4;
// The acknowledgement's command word in the extra text of 305.
constexpr int ANNOTATION_ACK_COMMAND = 5;
// The meeting type that presents with its own update interval.
constexpr int SEMINAR_MEETING_TYPE = 3;
// Of the passes that capture nothing, every this many asks the tracking about the shared
// application.
constexpr int SHARED_APPLICATION_IDLE_REFRESH = 10;
// A delivered frame larger than this on either side is refused: no screen is.
constexpr int MAX_CAPTURED_FRAME_SIDE = 16384;
// With "<__IS_DEBUG__>", the image caches' savings are logged on every this many keep-alive
// ticks.
constexpr int CACHE_STATISTICS_TICKS = 3;
constexpr long MAX_WEBCAM_COORDINATE = 1L << 20;
// The screen pass's records carry the name the presenter's logs have always used for it.
constexpr const char* PASS_OWNER = "PresenterProcessor::ResponseViewerUpdateRequest";

int Width(const RECT& rc) {
    return rc.right - rc.left;
}
int Height(const RECT& rc) {
    return rc.bottom - rc.top;
}

// The value of sKey in an extra text of "key=value" pairs separated by carriage returns.
bool ExtraValue(const std::string& sExtra, const std::string& sKey, std::string& sValue) {
    size_t iStart = 0;
    while (iStart <= sExtra.size()) {
        size_t iEnd = sExtra.find('\r', iStart);
        if (iEnd == std::string::npos)
            iEnd = sExtra.size();
        const std::string sPair = sExtra.substr(iStart, iEnd - iStart);
        const size_t iEqual = sPair.find('=');
        if (iEqual != std::string::npos && sPair.compare(0, iEqual, sKey) == 0) {
            sValue = sPair.substr(iEqual + 1);
            return true;
        }
        iStart = iEnd + 1;
    }
    return false;
}

std::string ExtraText(const MeetingPacket& o) {
    if (!o.m_sExtraCommand || !o.m_hExtraCommandLength)
        return std::string();
    return std::string(o.m_sExtraCommand, strnlen(o.m_sExtraCommand, o.m_hExtraCommandLength));
}

int64_t NowSeconds() {
    return int64_t(std::time(nullptr));
}

// Meetings of types 1 and 2 (remote control, remote access) exchange the clipboard.
bool ClipboardExchangeOn() {
    const int iType = ClientBase::m_iMeetingType.load();
    return iType == 1 || iType == 2;
}

}  // namespace

PresenterProcessor::PresenterProcessor()
    : SharingMailboxThread("PresenterProcessor"),
      m_oPushRequester([this](const PushRequester::Request& u) { QueuePush(u); }, m_bShowing),
      m_oPresenterHeartBeat([this] { Post(PresenterMessage::ScreenChange{}); }),
      m_oPresenterKernel(std::make_unique<PresenterKernel>(
          [this](int iCommand, std::string sExtra) { Post(PresenterMessage::KernelNotice{iCommand, std::move(sExtra)}); },
          [this](std::unique_ptr<ClipboardRecord> pRecord) {
              Post(PresenterMessage::ClipboardChanged{std::move(pRecord)});
          })) {}

// The thread is joined before the kernel and the sessions it uses go.
PresenterProcessor::~PresenterProcessor() {
    SharingProcessorThread::Stop();
    m_oPresenterHeartBeat.Stop();
    m_oPushRequester.JoinThread();
}

void PresenterProcessor::Stop() {
    SharingProcessorThread::Stop();
    m_oPresenterHeartBeat.Stop();
    m_oPushRequester.JoinThread();
}

void PresenterProcessor::StartToOperate(bool bRun, int iPresenterUserId) {
    if (bRun)
        RefuseUncapturableSession();
    SharingProcessorThread::StartToOperate(bRun, iPresenterUserId);
    if (!bRun)
        if (auto pStopped = SharingProcessor::m_pPresenterStopped.load())
            pStopped();
}

bool PresenterProcessor::RefuseUncapturableSession() {
    std::string sReason;
    if (DesktopCapture::CaptureAllowed(sReason)) {
        // A display named but not answering (its server gone) cannot be captured either.
        XConnection oX;
        if (oX.Open(nullptr, sReason))
            return false;
    }
    // Every capture of this session fails the same way: the presenter hears it once, when
    // presenting starts, and viewers are told nothing.
    LOG_WRITE("PresenterProcessor::StartToOperate", 1, "the screen cannot be shared: %s", sReason.c_str());
    if (GUI* oGUI = GUI::m_oGUI) {
        Translator* oTranslator = g_oTranslator;
        const std::string sContent =
            oTranslator ? oTranslator->Translate("Client.PresenterKernel::InitScreenBuffer.CaptureScreenFail").m_sText
                        : std::string();
        std::string sText = "<HEADER>Alert</HEADER><CONTENT>" + sContent + "</CONTENT>";
        oGUI->Execute(GUICommand::SHOW_ALERT, sText.data());
    }
    return true;
}

void PresenterProcessor::AddViewer(int iUserId, int iClientType, int iViewerType, bool bInGoodConnection) {
    {
        std::lock_guard<std::mutex> g(m_uServedViewersLock);
        m_oServedViewers.insert(iUserId);
    }
    Post(PresenterMessage::AddViewer{iUserId, iClientType, iViewerType, bInGoodConnection});
}

bool PresenterProcessor::ServesViewer(int iUserId) const {
    std::lock_guard<std::mutex> g(m_uServedViewersLock);
    return m_oServedViewers.count(iUserId) != 0;
}

void PresenterProcessor::RemoveViewer(int iUserId) {
    Post(PresenterMessage::RemoveViewer{iUserId});
}

void PresenterProcessor::SetSharedWindow(intptr_t hWindow) {
    Post(PresenterMessage::SharedWindow{hWindow});
}

void PresenterProcessor::SetSharedMonitor(int iMonitor) {
    LOG_WRITE("PresenterProcessor::SetSharedMonitor", 0, "Enter: vSharedMonitor = %X", unsigned(iMonitor));
    m_iSharedMonitor = iMonitor;
    Post(PresenterMessage::SharedMonitor{iMonitor});
}

void PresenterProcessor::ShowViewer(bool bShow) {
    SharingProcessorThread::ShowViewer(bShow);
    Post(PresenterMessage::Show{bShow});
}

void PresenterProcessor::KeepViewersAlive() {
    Post(PresenterMessage::KeepAlive{});
}

void PresenterProcessor::QueueScreenPass() {
    Post(PresenterMessage::ScreenChange{});
}

void PresenterProcessor::QueueCursorPosition(int x, int y) {
    Post(PresenterMessage::CursorPosition{x, y});
}

void PresenterProcessor::SetDisplayMeetingPanel(bool bDisplay) {
    m_bDisplayMeetingPanel = bDisplay;
    ClientBase::m_bDisplayMeetingControlPanel = bDisplay;
    // The kernel's copy is handed over on the presenter's thread, at the next screen pass:
    // the kernel has no lock of its own.
}

void PresenterProcessor::SetFullScreenUpdateInterval() {
    ApplyScreenUpdateInterval(ClientBase::m_iScreenUpdateInterval.load());
}

void PresenterProcessor::ApplyScreenUpdateInterval(int iInterval) {
    if (iInterval <= 0)
        iInterval = DEFAULT_SCREEN_UPDATE_INTERVAL;
    m_iFullScreenUpdateInterval = iInterval;
    m_oPresenterHeartBeat.SetInterval(iInterval);
    int64_t lPeriod = MAX_FULL_SCAN_PERIOD;
    if (FacadeSettings::m_iOptimizationOption.load() == OPTIMIZE_FOR_CPU) {
        lPeriod = int64_t(CPU_OPTION_SCAN_FACTOR) * iInterval;
    } else if (const int iFactor = FacadeSettings::m_iFullScreenUpdateInterval.load(); iFactor > 0) {
        // Whole intervals only, so that a full scan falls on a heart-beat tick; an interval
        // longer than the cap scans fully on every tick.
        const int64_t lCap = std::max<int64_t>((MAX_FULL_SCAN_PERIOD / iInterval) * int64_t(iInterval), iInterval);
        lPeriod = std::min(int64_t(iInterval) * iFactor, lCap);
    }
    m_iFullScanPeriod = int(std::min<int64_t>(lPeriod, INT32_MAX));
    LOG_WRITE("PresenterProcessor::SetFullScreenUpdateInterval", 0, "Full screen scan = %d", m_iFullScanPeriod.load());
}

PresenterProcessor::InputRefusal PresenterProcessor::CheckRemoteInput(int iCommand, int iSenderId, size_t iDataLength) {
    const bool bElement = iCommand == VIEWER_CHANGE_KEYBOARD_PRESENTER || iCommand == VIEWER_CHANGE_MOUSE_PRESENTER ||
                          iCommand == VIEWER_CHANGE_CLIPBOARD_PRESENTER;
    const bool bBlanking =
        iCommand == CONTROLLER_START_TO_BLANK_SCREEN_PRESENTER || iCommand == CONTROLLER_STOP_BLANKING_SCREEN_PRESENTER;
    if (!bElement && !bBlanking)
        return InputRefusal::NOT_REMOTE_INPUT;
    if (IsVirtualUserId(iSenderId))
        return InputRefusal::RESERVED_SENDER;
    // Control is read at this moment: a grant withdrawn mid-session stops the next element.
    Participant uSender;
    ProtectedGlobal* oGlobal = ProtectedGlobal::GetInstance();
    if (iSenderId <= 0 || !oGlobal || !oGlobal->GetParticipant(iSenderId, uSender))
        return InputRefusal::UNKNOWN_SENDER;
    if (!(uSender.m_iUserType & USER_TYPE_CONTROLLER))
        return InputRefusal::NO_CONTROL;
    if (iCommand == VIEWER_CHANGE_CLIPBOARD_PRESENTER && !ClipboardExchangeOn())
        return InputRefusal::NO_CLIPBOARD_EXCHANGE;
    if (bElement && iDataLength < MIN_INPUT_ELEMENT_DATA)
        return InputRefusal::SHORT_ELEMENT;
    return InputRefusal::NONE;
}

bool PresenterProcessor::AcceptRemoteInput(int iCommand, int iSenderId, size_t iDataLength) {
    const InputRefusal e = CheckRemoteInput(iCommand, iSenderId, iDataLength);
    if (e == InputRefusal::NONE)
        return true;
    LOG_WRITE("PresenterProcessor::AcceptRemoteInput", 2, "command %d from %d (%zu bytes) refused: %s", iCommand,
              iSenderId, iDataLength, InputRefusalName(e));
    return false;
}

const char* PresenterProcessor::InputRefusalName(InputRefusal eRefusal) {
    switch (eRefusal) {
    case InputRefusal::NONE:
        return "taken";
    case InputRefusal::NOT_REMOTE_INPUT:
        return "not remote input";
    case InputRefusal::RESERVED_SENDER:
        return "a reserved session id";
    case InputRefusal::UNKNOWN_SENDER:
        return "not a participant";
    case InputRefusal::NO_CONTROL:
        return "the sender does not hold control";
    case InputRefusal::NO_CLIPBOARD_EXCHANGE:
        return "this meeting exchanges no clipboard";
    case InputRefusal::SHORT_ELEMENT:
        return "the element is shorter than its fields";
    }
    return "unknown";
}

void PresenterProcessor::RestoreDesktopBackground() {
    // The kernel's answer needs no thread of its own: the wallpaper is never hidden on Linux.
    ++m_iDesktopBackgroundRestores;
    m_oPresenterKernel->RestoreDesktopBackground();
}

// ---- The loop ------------------------------------------------------------------------------

void PresenterProcessor::OnBatch(size_t /*iItems*/) {
    // However many passes queued up while the thread was busy, one runs.
    m_bPassInBatch = false;
}

void PresenterProcessor::Take(PresenterMessage::Message& uMessage) {
    std::visit([this](auto& uRecord) { TakeRecord(uRecord); }, uMessage);
}

void PresenterProcessor::TakeRecord(FromMeeting& uRecord) {
    Note(uRecord);
    Handle(*uRecord.oPacket, uRecord.iUserId);
}

void PresenterProcessor::TakeRecord(Operate& uRecord) {
    Note(uRecord);
    if (uRecord.bRun) {
        StartOperating();
        return;
    }
    LOG_WRITE("PresenterProcessor::PresenterMain", 0, "PRESENTER_STOP_OPERATING");
    StopOperating();
}

void PresenterProcessor::TakeRecord(RecorderStarted& uRecord) {
    Note(uRecord);
    StartRecorderSession();
}

void PresenterProcessor::TakeRecord(PresenterMessage::AddViewer& uRecord) {
    char sText[128];
    std::snprintf(sText, sizeof(sText), "ViewerClientType=%d\rViewerType=%d\rInGoodConnection=%s",
                  uRecord.iClientType, uRecord.iViewerType, uRecord.bInGoodConnection ? "Y" : "N");
    Note(PRESENTER_ADD_VIEWER, uRecord.iUserId, 0, sText);
    AddViewerSession(uRecord.iUserId, sText);
}

void PresenterProcessor::TakeRecord(PresenterMessage::RemoveViewer& uRecord) {
    Note(PRESENTER_REMOVE_VIEWER, uRecord.iUserId);
    RemoveViewerSession(uRecord.iUserId);
}

void PresenterProcessor::TakeRecord(PresenterMessage::SharedWindow& uRecord) {
    Note(PRESENTER_SET_SHARED_WINDOW_HANDLE, 0, uRecord.hWindow);
    m_oPresenterKernel->SetSharedWindow(uRecord.hWindow);
}

void PresenterProcessor::TakeRecord(PresenterMessage::SharedMonitor& uRecord) {
    Note(PRESENTER_SET_SHARED_MONITOR_HANDLE, 0, uRecord.iMonitor);
    m_oPresenterKernel->SetSharedMonitor(uRecord.iMonitor);
}

void PresenterProcessor::TakeRecord(PresenterMessage::Show& uRecord) {
    // Showing is noted with 1 in the sender, as the command has always carried it.
    Note(PRESENTER_SHOW_VIEWER, uRecord.bShow ? 1 : 0, uRecord.bShow ? 1 : 0);
    // Whoever asks to show (a shared window restored, a reconnection) does not overrule a
    // pause of the presenter's or a stop.
    const bool bPaused = ClientBase::m_bGUIPausedSharing.load();
    const bool bWasShowing = m_bShowing.load();
    const bool bShow = uRecord.bShow && !bPaused && !m_bIsShowingStopped;
    m_bShowing = bShow;
    if (bShow && !bWasShowing)
        m_bShowChanged = true;
    LOG_WRITE("PresenterProcessor::PresenterMain", 0,
              "PRESENTER_SHOW_VIEWER: m_bGUIPausedSharing = %s, m_bShowing = %s, m_bIsShowingStopped = %s",
              bPaused ? "true" : "false", bShow ? "true" : "false", m_bIsShowingStopped ? "true" : "false");
}

void PresenterProcessor::TakeRecord(PresenterMessage::ScreenChange& /*uRecord*/) {
    CountTick();
    PassDue();
}

void PresenterProcessor::TakeRecord(PresenterMessage::KeepAlive& /*uRecord*/) {
    CountTick();
    KeepAliveViewers();
}

void PresenterProcessor::TakeRecord(PresenterMessage::CursorPosition& uRecord) {
    m_oPushRelay.SendCursorPositions(GetCursorRecord(), m_rcViewport, {POINT{uRecord.x, uRecord.y}});
}

void PresenterProcessor::TakeRecord(PushRequester::Request& uRecord) {
    // Noted with the keys a view-only request reads its still flag and counter from.
    char sText[64];
    std::snprintf(sText, sizeof(sText), "RequestedStill=%d\rCurrentDeltaId=%d", uRecord.bStill ? 1 : 0,
                  uRecord.iPushCounter);
    Note(uRecord.iCommand, uRecord.iViewerId, uRecord.iPushCounter, sText);
    PresenterPushRelay::ViewerRequest uRequest;
    m_oPushRelay.TakePushRequest(uRecord, RelayState(), uRequest);
    if (uRequest.pSession)
        ProcessViewerRequest(*uRequest.pSession, uRecord.iViewerId, uRequest.hCommand, nullptr, 0);
}

void PresenterProcessor::TakeRecord(PresenterMessage::KernelNotice& uRecord) {
    // What the kernel reports (sizes, the shared application's state) is the router's news.
    switch (uRecord.iCommand) {
    case PRESENTER_SHARE_APPLICATION_SHOW_MINIMIZED:
    case PRESENTER_SHARE_APPLICATION_SHOW_NORMAL:
    case PRESENTER_SETTING_CHANGE_ROUTER:
        MeetingOutbox::Send(uRecord.iCommand, 0, MeetingOutbox::TextUnlessEmpty(uRecord.sExtra));
        break;
    default:
        break;
    }
}

void PresenterProcessor::TakeRecord(PresenterMessage::ClipboardChanged& uRecord) {
    // Changes taken while not presenting are released unsent.
    if (uRecord.pRecord && m_bOperating)
        PresenterChangeClipboard(std::move(uRecord.pRecord));
}

void PresenterProcessor::PassDue() {
    // Run at the batch's end: a push or a viewer's request queued behind the tick is then
    // answered by this pass, not left waiting a whole interval for the next one.
    m_bPassInBatch = true;
}

void PresenterProcessor::OnBatchEnd() {
    if (!m_bPassInBatch)
        return;
    m_bPassInBatch = false;
    if (m_bOperating)
        ScreenPass();
}

void PresenterProcessor::Handle(MeetingPacket& oPacket, int iUserId) {
    if (HandlePushRelay(oPacket, iUserId))
        return;
    const int iCommand = oPacket.m_iCommand;
    switch (iCommand) {
    case PRESENTER_CAPTURED_FRAME: {
        // The frame stands in for what viewers see of this screen: only this client hands one in.
        if (oPacket.m_hFromUserId != ClientBase::m_iUserId.load()) {
            LOG_WRITE("PresenterProcessor::PresenterMain", 1, "a captured frame from %d is refused: not this client's",
                      int(oPacket.m_hFromUserId));
            break;
        }
        CapturedFrame uFrame;
        if (m_bOperating && ReadCapturedFrame(oPacket, uFrame))
            ScreenPass(&uFrame);
        break;
    }
    case ANNOTATION_SNAPSHOT_REQUEST:
        SaveAnnotationSnapshot();
        break;
    case RECORDER_START:
        StartRecorderSession();
        break;
    case VIEWER_SCREEN_PACKET_PRESENTER:
        ViewerScreenPacket(oPacket, iUserId);
        break;
    case GUI_STOP_SHARING_PRESENTER:
        for (auto& [iId, oSession] : m_oViewerSessionMap)
            oSession->OweMeetingInfo();
        m_bShowing = false;
        m_bIsShowingStopped = true;
        break;
    case VIEWER_SWITCH_TO_VIEW_ONLY_PRESENTER:
        SwitchViewerToViewOnly(iUserId);
        break;
    case PRESENTER_SET_WEBCAM_RECT:
        SetWebcamRect(ExtraText(oPacket));
        break;
    case CONTROLLER_START_TO_BLANK_SCREEN_PRESENTER:
    case CONTROLLER_STOP_BLANKING_SCREEN_PRESENTER:
        // Blanking hides the presenter's desktop from the room: only the controller asks.
        if (!AcceptRemoteInput(iCommand, iUserId, 0)) {
            ++m_iRefusedInputs;
            break;
        }
        SetBlanking(iCommand == CONTROLLER_START_TO_BLANK_SCREEN_PRESENTER, "the controller asked");
        break;
    case RECORDER_STOP:
        RemoveViewerSession(RECORDER_VIEWER_USER_ID);
        break;
    default:
        // Push mode, the view-only relay and the recorder's session are served elsewhere.
        break;
    }
}

void PresenterProcessor::OnLoopEnd() {
    // The monitor is stopped with the kernel: what it reported last waits in the mailbox and
    // goes unsent.
    StopOperating();
    // A stop that gave up waiting left the pushing thread running: it is collected here, so
    // that nothing of the processor goes while it may still queue a push.
    m_oPushRequester.JoinThread();
}

void PresenterProcessor::StartOperating() {
    // A start while operating (the front end and the router may both start presenting)
    // begins the picture afresh but keeps the viewers it serves.
    m_uScreenBuffer.reset();
    m_uCurrentScreenBuffer.reset();
    m_bBuffersReady = false;
    m_bHasCursor = false;
    m_bForceFullFrame = true;
    m_bLastAnnotation = false;
    m_bDisplayCheckFailureLogged = false;
    m_bCurrentResolutionFailureLogged = false;
    m_bRefreshAfterOverlap = false;
    m_bIsShowingStopped = false;
    m_iIdlePasses = 0;
    m_oPresenterKernel->SetDisplayMeetingPanel(m_bDisplayMeetingPanel.load());
    m_oPresenterKernel->GetFullResolution(m_rcViewport);
    ApplyScreenUpdateInterval(ClientBase::m_iMeetingType.load() == SEMINAR_MEETING_TYPE
                                  ? BUSY_SCREEN_UPDATE_INTERVAL
                                  : ClientBase::m_iScreenUpdateInterval.load());
    AddRelaySessions();

    // The live stream is this presenter's viewer too: it asks as 3075 and gets the buffer.
    if (SharedFrameSink::Broadcasting()) {
        char sText[128];
        std::snprintf(sText, sizeof(sText), "ViewerClientType=%d\rViewerType=%d\rInGoodConnection=Y",
                      ClientBase::m_iClientType.load(), int(ViewerSession::STREAMING_VIEWER));
        AddViewerSession(STREAMING_VIEWER_USER_ID, sText);
    }

    m_oPresenterKernel->Start();
    // A monitor the kernel just started ignores changes until it is told there is company.
    ApplyClipboardRule(false);
    m_oPresenterHeartBeat.Start();
    bool bSwitched = false;
    m_oPresenterKernel->MatchInputDesktop(bSwitched);
    m_bOperating = true;
    // Screen passes retry until the buffers exist; the queue is served meanwhile, so that a
    // stop or the viewers' requests are never stuck behind a display that is not there yet.
    MakeBuffers();
}

bool PresenterProcessor::MakeBuffers() {
    const char* const kOwner = "PresenterProcessor::StartOperating";
    m_tNextBufferTry = std::chrono::steady_clock::now() + std::chrono::milliseconds(BUFFER_RETRY_MS);
    LOG_WRITE(kOwner, 0, "before InitScreenBuffer()");
    const bool bMade = m_oPresenterKernel->InitScreenBuffer(m_uScreenBuffer, m_uCurrentScreenBuffer);
    LOG_WRITE(kOwner, 0, "after InitScreenBuffer()");
    if (!bMade || !m_uScreenBuffer || !m_uCurrentScreenBuffer)
        return false;
    m_bBuffersReady = true;
    m_oPresenterKernel->GetFullResolution(m_rcFull);
    if (Width(m_rcViewport) <= 0 || Height(m_rcViewport) <= 0)
        m_rcViewport = m_rcFull;
    for (auto it = m_vSetupPending.begin(); it != m_vSetupPending.end();) {
        ViewerSession* oSession = FindViewerSession(*it);
        if (!oSession || SendSetup(*oSession))
            it = m_vSetupPending.erase(it);
        else
            ++it;
    }
    m_oPushRelay.SendOwedSizes(m_rcFull, m_rcViewport);
    char sReady[64];
    std::snprintf(sReady, sizeof(sReady), "ColorLevel=%d\rIsPushPresenter=%s", m_oPresenterKernel->m_iColorLevel,
                  "Y");
    MeetingOutbox::Send(PRESENTER_READY_ROUTER, 0, MeetingOutbox::TextUnlessEmpty(sReady));
    LOG_WRITE(kOwner, 0, "PRESENTER_READY_ROUTER, m_hFromUserId = %d, m_hToUserId = %d", ClientBase::m_iUserId.load(),
              0);
    if (GUI* oGUI = GUI::m_oGUI) {
        oGUI->PostGUIMessage(PresenterProcessor_PRESENTER_READY_ROUTER_PhysicalGUI, 0, nullptr);
        LOG_WRITE(kOwner, 0, "PresenterProcessor_PRESENTER_READY_ROUTER_PhysicalGUI");
    }
    return true;
}

void PresenterProcessor::StopOperating() {
    m_oPresenterHeartBeat.Stop();
    m_oPushRequester.Stop();
    if (m_bOperating)
        m_oPresenterKernel->Stop();
    m_bOperating = false;
    if (m_bBlanking.load())
        SetBlanking(false, "presenting stopped");
    m_oViewerSessionMap.clear();
    m_vSetupPending.clear();
    m_iSessionCount = 0;
    {
        std::lock_guard<std::mutex> g(m_uServedViewersLock);
        m_oServedViewers.clear();
    }
    m_uScreenBuffer.reset();
    m_uCurrentScreenBuffer.reset();
    m_bBuffersReady = false;
    m_bHasCursor = false;
    m_iLastFrameWidth = m_iLastFrameHeight = 0;
    m_vHeldAcknowledgements.clear();
}

// ---- Sessions ------------------------------------------------------------------------------

ViewerSession* PresenterProcessor::FindViewerSession(int iUserId) {
    auto it = m_oViewerSessionMap.find(iUserId);
    return it == m_oViewerSessionMap.end() ? nullptr : it->second.get();
}

void PresenterProcessor::AddViewerSession(int iUserId, const std::string& sExtra) {
    const char* const kOwner = "PresenterProcessor::AddViewerSession";
    if (sExtra.empty())
        return;
    std::string sValue;
    const int iClientType = ExtraValue(sExtra, "ViewerClientType", sValue) ? std::atoi(sValue.c_str()) : 0;
    const int iType = ExtraValue(sExtra, "ViewerType", sValue) ? std::atoi(sValue.c_str())
                                                               : int(ViewerSession::INTERACTIVE_VIEWER);
    auto oSession = std::make_unique<ViewerSession>(this, iUserId, iType, iClientType);
    oSession->SetConnection(!ExtraValue(sExtra, "InGoodConnection", sValue) || sValue == "Y");
    LOG_WRITE(kOwner, 0,
              "PRESENTER_ADD_VIEWER: m_iViewerUserId = %d, m_iViewerType = %d, m_bInGoodConnection = %s, "
              "m_iMaxDeltaSize = %d, m_iMaxImageSize = %d",
              iUserId, iType, oSession->InGoodConnection() ? "true" : "false", oSession->MaxDeltaSize(),
              oSession->MaxImageSize());
    // A new viewer starts from a whole still picture.
    oSession->ScheduleStill(ScreenRect());
    m_vSetupPending.erase(iUserId);
    if (iType != ViewerSession::VIEW_ONLY_VIEWER && iType != ViewerSession::RECORDER_VIEWER &&
        iType != ViewerSession::STREAMING_VIEWER) {
        // A set-up of an empty screen makes the viewer give up: until the buffers exist the
        // viewer waits for its set-up.
        if (!SendSetup(*oSession))
            m_vSetupPending.insert(iUserId);
    }
    if (ClientBase::m_bEnableDesktopStreaming.load())
        oSession->StartScreenVideo();
    // A second session of the same viewer replaces the first.
    m_oViewerSessionMap.erase(iUserId);
    m_oViewerSessionMap[iUserId] = std::move(oSession);
    m_iSessionCount = int(m_oViewerSessionMap.size());
    {
        std::lock_guard<std::mutex> g(m_uServedViewersLock);
        m_oServedViewers.insert(iUserId);
    }
    LOG_WRITE(kOwner, 0, "oViewerSession->m_iViewerUserId = %d", iUserId);
    ApplyParticipantRule();
    ApplyClipboardRule(false);
}

bool PresenterProcessor::SendSetup(ViewerSession& oSession) {
    const RECT rcFull = GetFullResolution();
    if (!m_bBuffersReady.load() || Width(rcFull) <= 0 || Height(rcFull) <= 0 || Width(m_rcViewport) <= 0 ||
        Height(m_rcViewport) <= 0)
        return false;
    oSession.SendSetup(Width(rcFull), Height(rcFull), Width(m_rcViewport), Height(m_rcViewport));
    return true;
}

void PresenterProcessor::RemoveViewerSession(int iUserId) {
    LOG_WRITE("PresenterProcessor::RemoveViewerSession", 0, "hViewerUserId = %d", iUserId);
    m_vSetupPending.erase(iUserId);
    if (m_oViewerSessionMap.erase(iUserId))
        LOG_WRITE("PresenterProcessor::RemoveViewerSession", 0, "hViewerUserId = %d removed", iUserId);
    m_iSessionCount = int(m_oViewerSessionMap.size());
    {
        std::lock_guard<std::mutex> g(m_uServedViewersLock);
        m_oServedViewers.erase(iUserId);
    }
    ApplyParticipantRule();
    ApplyClipboardRule(true);
}

void PresenterProcessor::ApplyParticipantRule() {
    ProtectedGlobal* oGlobal = ProtectedGlobal::GetInstance();
    const int iParticipants = oGlobal ? oGlobal->GetNumberOfParticipant() : 0;
    if (iParticipants < 2) {
        // Nobody is there to hide the desktop from.
        if (m_bBlanking.load())
            SetBlanking(false, "the presenter is alone");
    } else if (FacadeSettings::m_bAutoStartToBlankPresenterScreen.load() && !m_bBlanking.load()) {
        SetBlanking(true, "blanking starts with company");
    }
}

bool PresenterProcessor::SetBlanking(bool bOn, const char* sWhy) {
    const char* const kOwner = "PresenterProcessor::SetBlanking";
    if (bOn && !m_oPresenterKernel->CanLeaveOutOwnWindows()) {
        // The black window would be captured with the rest: viewers would see black, and
        // the presenter's desktop would stay hidden from nobody.
        LOG_WRITE(kOwner, 2, "blanking refused (%s): the capture cannot leave the black window out", sWhy);
        return false;
    }
    LOG_WRITE(kOwner, 0, "blanking %s (%s)", bOn ? "on" : "off", sWhy);
    if (GUI* oGUI = GUI::m_oGUI)
        oGUI->Execute(GUICommand::VIEWER_NOTICE, reinterpret_cast<void*>(intptr_t(bOn ? 1 : 0)));
    m_oPresenterKernel->SetVistaToUseBasicColorTheme(bOn);
    m_oPresenterKernel->m_bBlankScreen = bOn;
    m_bBlanking = bOn;
    return true;
}

// ---- Push mode and the view-only relay -----------------------------------------------------

void PresenterProcessor::AddRelaySessions() {
    for (const bool bGood : {true, false}) {
        char sText[128];
        std::snprintf(sText, sizeof(sText), "ViewerClientType=%d\rViewerType=%d\rInGoodConnection=%s",
                      ClientBase::m_iClientType.load(), int(ViewerSession::VIEW_ONLY_VIEWER), bGood ? "Y" : "N");
        AddViewerSession(bGood ? RELAY_GOOD_CONNECTION_ID : RELAY_POOR_CONNECTION_ID, sText);
    }
}

PresenterPushRelay::PresenterState PresenterProcessor::RelayState() {
    PresenterPushRelay::PresenterState uState;
    uState.pCursor = GetCursorRecord();
    uState.bBuffersReady = m_bBuffersReady.load();
    uState.rcFull = m_rcFull;
    uState.rcViewport = m_rcViewport;
    uState.rcScreen = ScreenRect();
    return uState;
}

bool PresenterProcessor::HandlePushRelay(MeetingPacket& oPacket, int iUserId) {
    return m_oPushRelay.Handle(oPacket, iUserId, RelayState());
}

// ---- Viewer requests -----------------------------------------------------------------------

void PresenterProcessor::ViewerScreenPacket(MeetingPacket& oPacket, int iUserId) {
    const char* const kOwner = "PresenterProcessor::ViewerScreenPacket";
    InteractiveElement uElement;
    if (!oPacket.m_sData || !uElement.Read(reinterpret_cast<const uint8_t*>(oPacket.m_sData), oPacket.m_lDataLength)) {
        LOG_WRITE(kOwner, 2, "a screen packet from %d without a readable element is dropped", iUserId);
        return;
    }
    ViewerSession* oSession = FindViewerSession(iUserId);
    if (!oSession) {
        // View-only members type, point and paste through the relay's session; whether they
        // may is the control rule's question, asked of the real sender.
        const uint16_t h = uElement.m_hCommand;
        ViewerSession* oRelay = FindViewerSession(RELAY_GOOD_CONNECTION_ID);
        if (oRelay && (h == VIEWER_CHANGE_KEYBOARD_PRESENTER || h == VIEWER_CHANGE_MOUSE_PRESENTER ||
                       h == VIEWER_CHANGE_CLIPBOARD_PRESENTER)) {
            ProcessViewerRequest(*oRelay, iUserId, h, uElement.m_pData, uElement.m_lDataLength);
            return;
        }
        LOG_WRITE(kOwner, 1, "element %d from %d, who has no session, is dropped", int(uElement.m_hCommand), iUserId);
        return;
    }
    oSession->StampLastRequest(int(NowSeconds()));
    std::string sValue;
    if (ExtraValue(ExtraText(oPacket), "RequestId", sValue))
        oSession->SetRequestId(std::atoi(sValue.c_str()));
    ProcessViewerRequest(*oSession, iUserId, uElement.m_hCommand, uElement.m_pData, uElement.m_lDataLength);
}

void PresenterProcessor::SwitchViewerToViewOnly(int iUserId) {
    // The relay's and the recorder's sessions are the presenter's own: nobody switches them.
    if (iUserId <= 0 || IsVirtualUserId(iUserId)) {
        LOG_WRITE("PresenterProcessor::PresenterMain", 1, "VIEWER_SWITCH_TO_VIEW_ONLY_PRESENTER from %d is refused",
                  iUserId);
        return;
    }
    RemoveViewerSession(iUserId);
    MeetingOutbox::Send(PRESENTER_SWITCH_TO_VIEW_ONLY_VIEWER, iUserId);
}

void PresenterProcessor::KeepAliveViewers() {
    const bool bStatistics =
        ++m_iKeepAliveTicks % CACHE_STATISTICS_TICKS == 0 && ClientBase::m_bIsDebug.load();
    const int tNow = int(NowSeconds());
    for (auto& [iId, oSession] : m_oViewerSessionMap) {
        if (bStatistics)
            oSession->LogCacheSaving();
        oSession->KeepAliveIfQuiet(tNow);
    }
}

void PresenterProcessor::SetWebcamRect(const std::string& sExtra) {
    auto Number = [&sExtra](const char* sKey) {
        std::string sValue;
        if (!ExtraValue(sExtra, sKey, sValue))
            return 0L;
        // Desktop coordinates: anything beyond this range is no rectangle on a screen, and a
        // clamped value keeps x + width from overflowing.
        return std::clamp(std::strtol(sValue.c_str(), nullptr, 10), -MAX_WEBCAM_COORDINATE, MAX_WEBCAM_COORDINATE);
    };
    const long x = Number("iPosX"), y = Number("iPosY");
    m_oPresenterKernel->SetWebcamRect(RECT{int(x), int(y), int(x + Number("iWidth")), int(y + Number("iHeight"))});
}

std::vector<RECT> PresenterProcessor::GetWebcamRegion() const {
    std::vector<RECT> v;
    m_oPresenterKernel->GetWebcamRegion().GetRectList(v, true, true);
    return v;
}

void PresenterProcessor::ProcessViewerRequest(ViewerSession& oSession, int iSenderId, uint16_t hCommand,
                                              const uint8_t* pData, size_t iLength) {
    const char* const kOwner = "PresenterProcessor::ProcessViewerRequest";
    switch (hCommand) {
    case VIEWER_CHANGE_KEYBOARD_PRESENTER:
    case VIEWER_CHANGE_MOUSE_PRESENTER:
    case VIEWER_CHANGE_CLIPBOARD_PRESENTER:
        // A session is no licence: control is checked for every element, at the moment it
        // arrives, against the real sender.
        if (!AcceptRemoteInput(hCommand, iSenderId, iLength)) {
            ++m_iRefusedInputs;
            return;
        }
        if (hCommand == VIEWER_CHANGE_CLIPBOARD_PRESENTER) {
            oSession.UpdateClipboard(pData, iLength);
        } else if (m_bShowing.load() && Width(m_rcViewport) > 0 && Height(m_rcViewport) > 0) {
            if (hCommand == VIEWER_CHANGE_KEYBOARD_PRESENTER)
                oSession.ViewerKeyboardEvent(pData, iLength);
            else
                oSession.ViewerMouseEvent(pData, iLength);
        }
        break;
    case VIEWER_INCREMENTAL_SCREEN_UPDATE_REQUEST_PRESENTER:
    case RECORDER_INCREMENTAL_SCREEN_UPDATE_REQUEST_PRESENTER:
    case STREAMING_INCREMENTAL_SCREEN_UPDATE_REQUEST_PRESENTER:
        oSession.RequestUpdate();
        // The rest of a frame already cut into sub-deltas goes at once: waiting for the next
        // pass would add up to a heart-beat interval per sub-delta.
        if (MayAnswerNow(oSession))
            oSession.ContinueFrame();
        break;
    case ElementCommand::VIEWER_FULL_SCREEN_UPDATE_REQUEST_PRESENTER:
    case RECORDER_FULL_SCREEN_UPDATE_REQUEST_PRESENTER: {
        const RECT rc = ScreenRect();
        oSession.RequestFullUpdate(rc);
        LOG_WRITE(kOwner, 0, "%s:(%d, %d)-(%d, %d)",
                  hCommand == ElementCommand::VIEWER_FULL_SCREEN_UPDATE_REQUEST_PRESENTER
                      ? "VIEWER_FULL_SCREEN_UPDATE_REQUEST_PRESENTER"
                      : "RECORDER_FULL_SCREEN_UPDATE_REQUEST_PRESENTER",
                  rc.left, rc.top, rc.right, rc.bottom);
        break;
    }
    case VIEWER_SETUP_PRESENTER:
        LOG_WRITE(kOwner, 0, "VIEWER_SETUP_PRESENTER");
        break;
    case VIEWER_CTL_ALT_DEL_PRESENTER:
        if (!AcceptRemoteInput(VIEWER_CHANGE_KEYBOARD_PRESENTER, iSenderId, SharingWire::KEYBOARD_SIZE)) {
            ++m_iRefusedInputs;
            return;
        }
        m_oPresenterKernel->ProcessCtlAltDel();
        break;
    default:
        LOG_WRITE(kOwner, 0, "default");
        break;
    }
}

// ---- The screen pass -----------------------------------------------------------------------

RECT PresenterProcessor::ScreenRect() const {
    return RECT{m_rcViewport.left - m_rcFull.left, m_rcViewport.top - m_rcFull.top, m_rcViewport.right - m_rcFull.left,
                m_rcViewport.bottom - m_rcFull.top};
}

void PresenterProcessor::UpdateCursor(const RECT& rcFull) {
    std::unique_ptr<CursorShape> uShape;
    bool bShapeChanged = false;
    if (!m_oPresenterKernel->GetCursorShape(uShape, bShapeChanged) || !uShape)
        return;
    // A pointer outside the shared desktop has nothing to point at.
    if (uShape->m_hX < rcFull.left || uShape->m_hX >= rcFull.right || uShape->m_hY < rcFull.top ||
        uShape->m_hY >= rcFull.bottom)
        return;
    bool bMoved = false;
    if (bShapeChanged) {
        m_uCursor.m_hX = uShape->m_hX;
        m_uCursor.m_hY = uShape->m_hY;
        m_uCursor.m_bHotSpotX = uShape->m_cHotSpotX;
        m_uCursor.m_bHotSpotY = uShape->m_cHotSpotY;
        m_uCursor.m_bWidth = uShape->m_cWidth;
        m_uCursor.m_bHeight = uShape->m_cHeight;
        m_uCursor.m_iType = uShape->m_iKind;
        m_uCursor.m_sData.assign(uShape->m_pData, uShape->m_pData ? uShape->m_pData + uShape->m_iDataLength : nullptr);
        m_bHasCursor = true;
    } else if (m_bHasCursor && (uShape->m_hX != m_uCursor.m_hX || uShape->m_hY != m_uCursor.m_hY)) {
        m_uCursor.m_hX = uShape->m_hX;
        m_uCursor.m_hY = uShape->m_hY;
        bMoved = true;
    }
    const int64_t tNow = NowSeconds();
    for (auto& [iId, oSession] : m_oViewerSessionMap)
        oSession->MarkCursor(bShapeChanged, bMoved, tNow);
}

void PresenterProcessor::ScreenPass(const CapturedFrame* pFrame) {
    ++m_iScreenPasses;
    m_oPresenterKernel->BeginPass();
    RunPassStages(pFrame);
    m_oPresenterKernel->EndPass();
}

void PresenterProcessor::RunPassStages(const CapturedFrame* pFrame) {
    PassPlan uPlan;
    if (!PlanPass(pFrame, uPlan))
        return;
    MyRegion oChanged;
    if (!CaptureChanges(pFrame, uPlan, oChanged))
        return;
    std::vector<std::pair<int, int>> vAcknowledgements = OverlayAnnotation(uPlan.bAnnotation);
    LookAtSharedApplicationAfterCapture(uPlan);
    FanOutToSessions(uPlan, oChanged);
    SendAcknowledgements(vAcknowledgements);
}

bool PresenterProcessor::PlanPass(const CapturedFrame* pFrame, PassPlan& uPlan) {
    if (!m_bBuffersReady.load() && (std::chrono::steady_clock::now() < m_tNextBufferTry || !MakeBuffers()))
        return false;
    m_oPresenterKernel->FollowSharedApplication();
    // The covered and minimised states are the shared application's: with the desktop or a
    // monitor shared, what they last said holds nothing back.
    uPlan.bApplicationShared = m_oPresenterKernel->IsApplicationWindowShared();
    uPlan.bCoveredAtStart = uPlan.bApplicationShared && m_oPresenterKernel->SharedApplicationCover().m_bSharedApplicationOverlapped;
    if (uPlan.bCoveredAtStart) {
        // A covered application sends nothing; the tracking is asked before the pass gives
        // up, since once the kernel drives it nothing else would ever find the cover gone.
        uPlan.bApplicationStateChanged = RefreshSharedApplicationState();
        if (m_oPresenterKernel->SharedApplicationCover().m_bSharedApplicationOverlapped)
            return false;
    }
    uPlan.bFullFrame = m_bForceFullFrame;
    if (!FollowDisplay(pFrame, uPlan) || !FollowViewport(uPlan))
        return false;
    uPlan.bAnnotation = ClientBase::m_bAnnotationAllowed.load();
    if (FullFrameDue(uPlan.bAnnotation))
        uPlan.bFullFrame = true;
    UpdateCursor(m_rcFull);
    if (!uPlan.bFullFrame && !AnySessionWaiting()) {
        // Nothing is captured now, but the cover must be known when the next capture comes.
        if (++m_iIdlePasses % SHARED_APPLICATION_IDLE_REFRESH == 0 && uPlan.bApplicationShared)
            RefreshSharedApplicationState();
        m_bLastAnnotation = uPlan.bAnnotation;
        return false;
    }
    m_bLastAnnotation = uPlan.bAnnotation;
    m_bForceFullFrame = false;
    return true;
}

bool PresenterProcessor::FollowDisplay(const CapturedFrame* pFrame, PassPlan& uPlan) {
    PresenterKernel& oKernel = *m_oPresenterKernel;
    oKernel.SetDisplayMeetingPanel(m_bDisplayMeetingPanel.load());
    bool bSwitched = false;
    oKernel.MatchInputDesktop(bSwitched);
    bool bDisplayChanged = false;
    if (pFrame) {
        // A delivered frame of another size is a new display.
        bDisplayChanged = pFrame->iWidth != m_iLastFrameWidth || pFrame->iHeight != m_iLastFrameHeight;
        m_iLastFrameWidth = pFrame->iWidth;
        m_iLastFrameHeight = pFrame->iHeight;
    } else if (!oKernel.CheckDisplayChange(m_uScreenBuffer.get(), bDisplayChanged)) {
        if (!m_bDisplayCheckFailureLogged)
            LOG_WRITE(PASS_OWNER, 2, "m_oPresenterKernel.CheckDisplayChange() failed.");
        m_bDisplayCheckFailureLogged = true;
        return false;
    } else {
        m_bDisplayCheckFailureLogged = false;
    }
    const bool bNewDisplay = bSwitched || bDisplayChanged;
    if (bNewDisplay) {
        LOG_WRITE(PASS_OWNER, 0, "before InitScreenBuffer(), bInputDesktopChange = %s, bDisplayChange = %s",
                  bSwitched ? "Y" : "N", bDisplayChanged ? "Y" : "N");
        if (!oKernel.InitScreenBuffer(m_uScreenBuffer, m_uCurrentScreenBuffer)) {
            LOG_WRITE(PASS_OWNER, 2, "m_oPresenterKernel.InitScreenBuffer() failed.");
            return false;
        }
        LOG_WRITE(PASS_OWNER, 0, "after InitScreenBuffer()");
        if (!m_uScreenBuffer || !m_uCurrentScreenBuffer) {
            LOG_WRITE(PASS_OWNER, 2, "uScreenBuffer == NULL || uCurrentScreenBuffer == NULL");
            return false;
        }
        uPlan.bFullFrame = true;
    }
    RECT rcFull;
    if (!oKernel.GetFullResolution(rcFull)) {
        LOG_WRITE(PASS_OWNER, 2, "m_oPresenterKernel.GetFullResolution() failed.");
        return false;
    }
    m_rcFull = rcFull;
    if (bNewDisplay)
        for (auto& [iId, oSession] : m_oViewerSessionMap)
            if (oSession->ViewerType() == ViewerSession::INTERACTIVE_VIEWER)
                oSession->SendResolution(rcFull);
    return true;
}

bool PresenterProcessor::FollowViewport(PassPlan& uPlan) {
    if (m_bShowing.load()) {
        bool bLost = false, bMoved = false;
        if (!m_oPresenterKernel->GetCurrentResolution(m_rcViewport, bLost, bMoved)) {
            if (!m_bCurrentResolutionFailureLogged)
                LOG_WRITE(PASS_OWNER, 2, "m_oPresenterKernel.GetCurrentResolution() failed.");
            m_bCurrentResolutionFailureLogged = true;
            return false;
        }
        if (bMoved)
            uPlan.bFullFrame = true;
    }
    return Width(m_rcViewport) > 0 && Height(m_rcViewport) > 0;
}

bool PresenterProcessor::FullFrameDue(bool bAnnotation) {
    bool bDue = false;
    int iLevel = ClientBase::m_iColorLevel.load();
    if (iLevel != 0) {
        if (iLevel < MIN_COLOR_LEVEL || iLevel > MAX_COLOR_LEVEL)
            iLevel = DEFAULT_COLOR_LEVEL;
        if (iLevel != m_oPresenterKernel->m_iColorLevel) {
            m_oPresenterKernel->m_iColorLevel = iLevel;
            bDue = true;
        }
    }
    // Ink that was laid over the last frames must go from the viewers' pictures too.
    if (m_bLastAnnotation && !bAnnotation)
        bDue = true;
    // What the cover hid went out black: the viewers get the application whole again.
    if (m_bRefreshAfterOverlap) {
        bDue = true;
        m_bRefreshAfterOverlap = false;
    }
    return bDue;
}

bool PresenterProcessor::AnySessionWaiting() const {
    return std::any_of(m_oViewerSessionMap.begin(), m_oViewerSessionMap.end(),
                       [](const auto& u) { return u.second->IsUpdateRequested(); });
}

bool PresenterProcessor::CaptureChanges(const CapturedFrame* pFrame, const PassPlan& uPlan, MyRegion& oChanged) {
    oChanged = MyRegion(m_rcViewport);
    // Ink is laid on the full buffer, and a handed-in frame is no capture: only a pass of
    // the kernel's own captures can narrow to what the screen reported damaged.
    const bool bWholeScreen = uPlan.bFullFrame || uPlan.bAnnotation || pFrame;
    if (m_bShowing.load()) {
        PresenterKernel& oKernel = *m_oPresenterKernel;
        if (!bWholeScreen)
            oKernel.NarrowToDamage(m_rcViewport, TILE_SIZE, oChanged);
        MyRegion oOwn;
        oKernel.CollectOwnWindowRegion(oOwn);
        oKernel.DetectLayeredWindows();
        if (pFrame)
            TakeCapturedFrame(*pFrame);
        else if (!oKernel.GetUpdatedScreenBuffer(oChanged, oOwn))
            return false;
        oChanged.Offset(POINT{-m_rcFull.left, -m_rcFull.top});
        if (!uPlan.bFullFrame) {
            oChanged = NarrowToDifferences(*m_uScreenBuffer, *m_uCurrentScreenBuffer,
                                           FindChangedTiles(*m_uScreenBuffer, *m_uCurrentScreenBuffer, oChanged));
            m_oTileChangeHistory.Record(oChanged, m_uScreenBuffer->m_hWidth, m_uScreenBuffer->m_hHeight);
            // Idle screens slow the heart-beat down; the first change brings it back.
            const int iInterval = m_oPresenterHeartBeat.Interval();
            m_oPresenterHeartBeat.SetInterval(oChanged.GetRectCount() == 0
                                                  ? std::min(iInterval + 1, IDLE_SCREEN_UPDATE_INTERVAL)
                                                  : BUSY_SCREEN_UPDATE_INTERVAL);
        }
        if (bWholeScreen)
            oKernel.UpdateFullBuffer();
        else
            oKernel.UpdateFullBuffer(oChanged);
    } else {
        oChanged.Clear();
    }
    std::vector<RECT> v;
    oChanged.GetRectList(v, true, true);
    std::lock_guard<std::mutex> g(m_uLastChangedLock);
    m_vLastChanged = std::move(v);
    return true;
}

std::vector<std::pair<int, int>> PresenterProcessor::OverlayAnnotation(bool bAnnotation) {
    // The acknowledgements are owed only once the ink they stand for went out in a frame.
    std::vector<std::pair<int, int>> vAcknowledgements;
    if (bAnnotation) {
        std::vector<AnnotationBuffer::Acknowledgement> v;
        AnnotationBuffer::GetBuffer([this](const ScreenBuffer& uLayer) { CompositeAnnotation(*m_uScreenBuffer, uLayer); },
                                    v);
        for (const AnnotationBuffer::Acknowledgement& a : v)
            vAcknowledgements.emplace_back(a.iUserId, a.iSequenceId);
    }
    vAcknowledgements.insert(vAcknowledgements.begin(), m_vHeldAcknowledgements.begin(),
                             m_vHeldAcknowledgements.end());
    m_vHeldAcknowledgements.clear();
    return vAcknowledgements;
}

void PresenterProcessor::LookAtSharedApplicationAfterCapture(PassPlan& uPlan) {
    if (!uPlan.bApplicationShared)
        return;
    // The tracking looks again after every capture: the capture after this one blacks out
    // what it finds covered.
    if (!uPlan.bCoveredAtStart)
        uPlan.bApplicationStateChanged = RefreshSharedApplicationState() || uPlan.bApplicationStateChanged;
    // The tracking may have moved the board since the viewport was read: this frame is of the
    // old place, and the next pass takes the new one.
    if (m_oPresenterKernel->SharedWindowMoved())
        uPlan.bApplicationStateChanged = true;
}

void PresenterProcessor::FanOutToSessions(const PassPlan& uPlan, const MyRegion& oChanged) {
    const RECT rcScreen = ScreenRect();
    const bool bShowing = m_bShowing.load();
    // A frame taken while the application's state changed may show it half covered or half
    // gone: the waiting sessions are answered at the next pass.
    const bool bHoldAnswers = SharedApplicationHidden(uPlan.bApplicationShared) || uPlan.bApplicationStateChanged;
    const int tNow = int(NowSeconds());
    bool bMeetingInfoGiven = false;
    // Viewers answered in this pass ask for tiles of one unchanging buffer: where two ask for
    // the same tile, one encoding serves both.
    if (std::count_if(m_oViewerSessionMap.begin(), m_oViewerSessionMap.end(),
                      [](const auto& u) { return u.second->IsUpdateRequested(); }) > 1)
        m_oPassEncodings.Open();
    for (auto& [iId, oSessionPtr] : m_oViewerSessionMap) {
        ViewerSession& oSession = *oSessionPtr;
        if (m_bShowChanged)
            oSession.ForgiveMeetingInfo();
        if (uPlan.bFullFrame)
            oSession.ForceFullFrame(rcScreen);
        else if (oChanged.GetRectCount() > 0)
            oSession.AddChangedRegion(oChanged.GetIntersection(MyRegion(rcScreen)));
        if (!bShowing) {
            bMeetingInfoGiven = oSession.AnswerWithMeetingInfo() || bMeetingInfoGiven;
            continue;
        }
        oSession.MarkShown();
        if (!bHoldAnswers && !RecordingHeldBack(oSession))
            oSession.AnswerIfWaiting(tNow);
    }
    m_oPassEncodings.Close();
    m_lTilesShared = m_oPassEncodings.SharedTiles();
    m_bShowChanged = false;
    // Once every viewer has the meeting's page in place of the screen, the room hears of the
    // pause.
    if (bMeetingInfoGiven && !bShowing &&
        std::none_of(m_oViewerSessionMap.begin(), m_oViewerSessionMap.end(),
                     [](const auto& u) { return u.second->MeetingInfoOwed(); })) {
        LOG_WRITE(PASS_OWNER, 0, "PRESENTER_PAUSE_SHARING_VIEWER");
        MeetingOutbox::Send(PRESENTER_PAUSE_SHARING_VIEWER, 0);
    }
}

bool PresenterProcessor::SharedApplicationHidden(bool bApplicationShared) const {
    if (!bApplicationShared)
        return false;
    const SharedApplicationState::Cover uCover = m_oPresenterKernel->SharedApplicationCover();
    return uCover.m_bSharedApplicationOverlapped || uCover.m_bSharedApplicationMinimized;
}

bool PresenterProcessor::RecordingHeldBack(const ViewerSession& oSession) const {
    // A blanked screen is not recorded: the recording would show what the room may not see.
    return oSession.ViewerType() == ViewerSession::RECORDER_VIEWER && m_bBlanking.load();
}

bool PresenterProcessor::MayAnswerNow(const ViewerSession& oSession) const {
    // What a pass would hold back is held back between passes too.
    return m_bOperating && m_bShowing.load() && !RecordingHeldBack(oSession) &&
           !SharedApplicationHidden(m_oPresenterKernel->IsApplicationWindowShared());
}

bool PresenterProcessor::ReadCapturedFrame(const MeetingPacket& oPacket, CapturedFrame& uFrame) {
    const char* const kOwner = "PresenterProcessor::ReadCapturedFrame";
    ByteReader r(reinterpret_cast<const uint8_t*>(oPacket.m_sData), oPacket.m_sData ? oPacket.m_lDataLength : 0);
    uint16_t hWidth = 0, hHeight = 0;
    uint32_t lSize = 0;
    if (!r.ReadU16(hWidth) || !r.ReadU16(hHeight) || !r.ReadU32(lSize)) {
        LOG_WRITE(kOwner, 2, "captured frame refused: %zu bytes hold no frame head", r.size());
        return false;
    }
    if (hWidth == 0 || hHeight == 0 || hWidth > MAX_CAPTURED_FRAME_SIDE || hHeight > MAX_CAPTURED_FRAME_SIDE ||
        uint64_t(lSize) != uint64_t(hWidth) * hHeight * 4) {
        LOG_WRITE(kOwner, 2, "captured frame refused: %u x %u with %u pixel bytes", unsigned(hWidth), unsigned(hHeight),
                  unsigned(lSize));
        return false;
    }
    const uint8_t* pPixels = nullptr;
    if (!r.Take(lSize, pPixels)) {
        LOG_WRITE(kOwner, 2, "captured frame refused: %u pixel bytes announced, %zu at offset %zu", unsigned(lSize),
                  r.remaining(), r.position());
        return false;
    }
    uFrame.iWidth = hWidth;
    uFrame.iHeight = hHeight;
    uFrame.pPixels = pPixels;
    return true;
}

void PresenterProcessor::TakeCapturedFrame(const CapturedFrame& uFrame) {
    ScreenBuffer& uTo = *m_uCurrentScreenBuffer;
    if (!uTo.IsUsable() || uTo.m_hBitsPerPixel != 32)
        return;
    const int iWidth = std::min(uFrame.iWidth, int(uTo.m_hWidth));
    const int iHeight = std::min(uFrame.iHeight, int(uTo.m_hHeight));
    for (int y = 0; y < iHeight; ++y)
        std::memcpy(uTo.m_pBits + size_t(y) * uTo.m_hBytesPerLine, uFrame.pPixels + size_t(y) * uFrame.iWidth * 4,
                    size_t(iWidth) * 4);
}

void PresenterProcessor::StartRecorderSession() {
    char sText[128];
    std::snprintf(sText, sizeof(sText), "ViewerClientType=%d\rViewerType=%d\rInGoodConnection=Y",
                  ClientBase::m_iClientType.load(), int(ViewerSession::RECORDER_VIEWER));
    AddViewerSession(RECORDER_VIEWER_USER_ID, sText);
    // With cameras shown instead of the desktop the recording starts from the meeting's page.
    if (ViewerSession* oSession = FindViewerSession(RECORDER_VIEWER_USER_ID))
        if (ClientBase::m_iCameraDisplayFormat.load() != 0)
            oSession->SendMeetingInfoImage();
}

void PresenterProcessor::SaveAnnotationSnapshot() {
    if (ClientBase::m_bAnnotationAllowed.load() && m_uCurrentScreenBuffer) {
        std::vector<AnnotationBuffer::Acknowledgement> v;
        AnnotationBuffer::GetBuffer(
            [this](const ScreenBuffer& uLayer) { CompositeAnnotation(*m_uCurrentScreenBuffer, uLayer); }, v);
        // Taken with the layer, owed after the frame that shows their ink.
        for (const AnnotationBuffer::Acknowledgement& a : v)
            m_vHeldAcknowledgements.emplace_back(a.iUserId, a.iSequenceId);
        // Snapshots without a frame between them hold no more than the annotation buffer would.
        if (m_vHeldAcknowledgements.size() > AnnotationBuffer::MAX_PENDING_ACKNOWLEDGEMENTS) {
            LOG_WRITE("PresenterProcessor::SaveAnnotationSnapshot", 2, "%zu held acknowledgements dropped",
                      m_vHeldAcknowledgements.size() - AnnotationBuffer::MAX_PENDING_ACKNOWLEDGEMENTS);
            m_vHeldAcknowledgements.erase(m_vHeldAcknowledgements.begin(),
                                          m_vHeldAcknowledgements.end() - AnnotationBuffer::MAX_PENDING_ACKNOWLEDGEMENTS);
        }
    }
    if (Width(m_rcViewport) <= 0 || Height(m_rcViewport) <= 0 || !m_oPresenterKernel->SaveAnnotation(m_rcViewport))
        return;
    AnnotationSavedAlert::Show(AnnotationSavedAlert::Place::HEADER);
}

bool PresenterProcessor::RefreshSharedApplicationState() {
    const char* const kOwner = PASS_OWNER;
    const SharedApplicationState::Cover uWas = m_oPresenterKernel->SharedApplicationCover();
    const bool bWasOverlapped = uWas.m_bSharedApplicationOverlapped;
    const bool bWasMinimized = uWas.m_bSharedApplicationMinimized;
    m_oPresenterKernel->RefreshSharedApplication();
    const SharedApplicationState::Cover uNow = m_oPresenterKernel->SharedApplicationCover();
    const bool bOverlapped = uNow.m_bSharedApplicationOverlapped;
    const bool bMinimized = uNow.m_bSharedApplicationMinimized;
    if (bOverlapped != bWasOverlapped && (ClientBase::m_iTraceLevel.load() & TraceBit::PRESENTER_DETAIL))
        LOG_WRITE(kOwner, 0, "m_bSharedApplicationOverlapped == %s", bOverlapped ? "true" : "false");
    if (bMinimized != bWasMinimized)
        LOG_WRITE(kOwner, 0, "m_bSharedApplicationMinimized == %s", bMinimized ? "true" : "false");
    if (bWasOverlapped && !bOverlapped)
        m_bRefreshAfterOverlap = true;
    return bOverlapped != bWasOverlapped || bMinimized != bWasMinimized;
}

std::vector<RECT> PresenterProcessor::GetLastChangedRegion() {
    std::lock_guard<std::mutex> g(m_uLastChangedLock);
    return m_vLastChanged;
}

void PresenterProcessor::SendAcknowledgements(const std::vector<std::pair<int, int>>& vAcknowledgements) {
    for (const auto& [iUserId, iSequenceId] : vAcknowledgements) {
        char sText[64];
        std::snprintf(sText, sizeof(sText), "Command=%d\rSequenceId=%d", ANNOTATION_ACK_COMMAND, iSequenceId);
        MeetingOutbox::Send(PRESENTER_ANNOTATION_COMMAND_VIEWER, iUserId, MeetingOutbox::TextUnlessEmpty(sText));
        ++m_iAcknowledgementsSent;
    }
}

namespace {

// Two buffers of the same size and layout, both readable.
bool Comparable(const ScreenBuffer& uA, const ScreenBuffer& uB) {
    return uA.IsUsable() && uB.IsUsable() && uA.m_hWidth == uB.m_hWidth && uA.m_hHeight == uB.m_hHeight &&
           uA.m_hBitsPerPixel == uB.m_hBitsPerPixel;
}

// The smallest rectangle within rc (inside both buffers, same layout) holding every pixel
// that differs; empty when none does. Rows are compared whole from either end; the sides are
// looked for pixel by pixel only beyond what an earlier row already settled, so a rectangle
// that changed edge to edge costs a few rows.
RECT DifferingBox(const ScreenBuffer& uA, const ScreenBuffer& uB, const RECT& rc) {
    const size_t iPixelBytes = uA.m_hBitsPerPixel / 8;
    const auto row = [&](const ScreenBuffer& u, int y) {
        return u.m_pBits + size_t(y) * u.m_hBytesPerLine + size_t(rc.left) * iPixelBytes;
    };
    const size_t iRowBytes = size_t(rc.right - rc.left) * iPixelBytes;
    const auto rowDiffers = [&](int y) { return std::memcmp(row(uA, y), row(uB, y), iRowBytes) != 0; };
    int iTop = rc.top;
    while (iTop < rc.bottom && !rowDiffers(iTop))
        ++iTop;
    if (iTop == rc.bottom)
        return RECT{rc.left, rc.top, rc.left, rc.top};
    int iBottom = rc.bottom;
    while (!rowDiffers(iBottom - 1))
        --iBottom;
    // Columns relative to rc.left; [iLeft, iRight) grows as differing pixels are found.
    const int iWidth = rc.right - rc.left;
    int iLeft = iWidth, iRight = 0;
    for (int y = iTop; y < iBottom && (iLeft > 0 || iRight < iWidth); ++y) {
        const uint8_t* pA = row(uA, y);
        const uint8_t* pB = row(uB, y);
        const auto pixelDiffers = [&](int x) {
            return std::memcmp(pA + size_t(x) * iPixelBytes, pB + size_t(x) * iPixelBytes, iPixelBytes) != 0;
        };
        for (int x = 0; x < iLeft; ++x)
            if (pixelDiffers(x)) {
                iLeft = x;
                break;
            }
        for (int x = iWidth - 1; x >= iRight; --x)
            if (pixelDiffers(x)) {
                iRight = x + 1;
                break;
            }
    }
    return RECT{rc.left + iLeft, iTop, rc.left + iRight, iBottom};
}

}  // namespace

MyRegion PresenterProcessor::FindChangedTiles(const ScreenBuffer& uReference, const ScreenBuffer& uCurrent,
                                              const MyRegion& oCandidates) {
    MyRegion oChanged;
    if (!Comparable(uReference, uCurrent))
        return oChanged;
    const int iBytesPerPixel = uReference.m_hBitsPerPixel / 8;
    MyRegion oWithin = oCandidates.GetIntersection(MyRegion(RECT{0, 0, uReference.m_hWidth, uReference.m_hHeight}));
    std::vector<RECT> vRects;
    oWithin.GetRectList(vRects, true, true);
    std::vector<RECT> vTiles;
    for (const RECT& rc : vRects)
        for (int y = rc.top; y < rc.bottom; y += TILE_SIZE)
            for (int x = rc.left; x < rc.right; x += TILE_SIZE) {
                const RECT rcTile{x, y, std::min(x + TILE_SIZE, int(rc.right)), std::min(y + TILE_SIZE, int(rc.bottom))};
                const size_t iBytes = size_t(rcTile.right - rcTile.left) * size_t(iBytesPerPixel);
                for (int iRow = rcTile.top; iRow < rcTile.bottom; ++iRow) {
                    const size_t iA = size_t(iRow) * uReference.m_hBytesPerLine + size_t(x) * iBytesPerPixel;
                    const size_t iB = size_t(iRow) * uCurrent.m_hBytesPerLine + size_t(x) * iBytesPerPixel;
                    if (std::memcmp(uReference.m_pBits + iA, uCurrent.m_pBits + iB, iBytes) != 0) {
                        vTiles.push_back(rcTile);
                        break;
                    }
                }
            }
    for (const RECT& rc : vTiles)
        oChanged.Union(MyRegion(rc));
    return oChanged;
}

MyRegion PresenterProcessor::NarrowToDifferences(const ScreenBuffer& uReference, const ScreenBuffer& uCurrent,
                                                 const MyRegion& oTiles) {
    MyRegion oNarrowed;
    if (!Comparable(uReference, uCurrent))
        return oNarrowed;
    const MyRegion oWithin = oTiles.GetIntersection(MyRegion(RECT{0, 0, uReference.m_hWidth, uReference.m_hHeight}));
    std::vector<RECT> vRects;
    oWithin.GetRectList(vRects, true, true);
    for (const RECT& rc : vRects) {
        const RECT rcBox = DifferingBox(uReference, uCurrent, rc);
        if (rcBox.left < rcBox.right && rcBox.top < rcBox.bottom)
            oNarrowed.Union(MyRegion(rcBox));
    }
    return oNarrowed;
}

void PresenterProcessor::CompositeAnnotation(ScreenBuffer& uScreen, const ScreenBuffer& uLayer) {
    if (!uScreen.IsUsable() || !uLayer.IsUsable() || uScreen.m_hBitsPerPixel != 32 || uLayer.m_hBitsPerPixel != 32 ||
        uScreen.m_hWidth != uLayer.m_hWidth || uScreen.m_hHeight != uLayer.m_hHeight)
        return;
    for (int y = 0; y < uScreen.m_hHeight; ++y) {
        uint8_t* d = uScreen.m_pBits + size_t(y) * uScreen.m_hBytesPerLine;
        const uint8_t* s = uLayer.m_pBits + size_t(y) * uLayer.m_hBytesPerLine;
        for (int x = 0; x < uScreen.m_hWidth; ++x, d += 4, s += 4) {
            const unsigned a = s[3];
            if (a == 255)
                continue;
            if (a == 0) {
                std::memcpy(d, s, 4);
                continue;
            }
            for (int c = 0; c < 3; ++c)
                d[c] = uint8_t((unsigned(d[c]) * a + unsigned(s[c]) * (255 - a)) / 255);
        }
    }
}

// ---- What sessions ask of their presenter --------------------------------------------------

std::unique_ptr<ScreenUpdateItem> PresenterProcessor::EncodeUpdatedRect(const ScreenBuffer* pFullBuffer,
                                                                        int iColorLevel, const RECT& rc,
                                                                        int iJpegQuality, bool bViewerWithoutWebP,
                                                                        bool bGoodConnection) {
    const PassEncodings::Request uRequest{pFullBuffer, iColorLevel, rc, iJpegQuality, bViewerWithoutWebP,
                                          bGoodConnection};
    // The motion is the same for every viewer of a pass: the history changes only between passes.
    return m_oPassEncodings.Get(uRequest, [&]() -> std::unique_ptr<ScreenUpdateItem> {
        m_lPixelsEncoded += int64_t(std::max(0, Width(rc))) * std::max(0, Height(rc));
        const TileEncoder::Motion eMotion = m_oTileChangeHistory.MotionOf(rc);
        if (pFullBuffer == m_oPresenterKernel->GetFullScreenBuffer() &&
            iColorLevel == m_oPresenterKernel->m_iColorLevel)
            return m_oPresenterKernel->EncodeUpdatedRect(rc, iJpegQuality, bViewerWithoutWebP, bGoodConnection,
                                                         eMotion);
        return TileEncoder::EncodeUpdatedRect(pFullBuffer, iColorLevel, rc, iJpegQuality, bViewerWithoutWebP,
                                              bGoodConnection, eMotion);
    });
}

std::unique_ptr<ScreenUpdateItem> PresenterProcessor::DrawMeetingInfoImage(int iWidth, int iHeight) {
    return m_oPresenterKernel->DrawMeetingInfoImage(iWidth, iHeight);
}

const ScreenBuffer* PresenterProcessor::GetFullScreenBuffer() {
    return m_oPresenterKernel->GetFullScreenBuffer();
}

const ScreenBuffer* PresenterProcessor::GetCurrentScreenBuffer() {
    return m_oPresenterKernel->GetCurrentScreenBuffer();
}

int PresenterProcessor::GetColorLevel() {
    return m_oPresenterKernel->m_iColorLevel;
}

RECT PresenterProcessor::GetFullResolution() {
    return m_rcFull;
}

bool PresenterProcessor::IsSharingOneWindowOrMonitor() {
    return m_oPresenterKernel->GetSharedWindow() != 0 || m_oPresenterKernel->GetSharedMonitor() != 0;
}

void PresenterProcessor::ViewerKeyboardEvent(uint32_t uKeyCode, bool bDown) {
    m_oPresenterKernel->ViewerKeyboardEvent(uKeyCode, bDown);
}

void PresenterProcessor::ViewerMouseEvent(const RECT& rcViewport, int x, int y, uint8_t bButtonMask) {
    m_oPresenterKernel->ViewerMouseEvent(rcViewport, x, y, bButtonMask);
}

void PresenterProcessor::SetClipboard(std::unique_ptr<ClipboardRecord> pRecord) {
    m_oPresenterKernel->SetClipboard(std::move(pRecord));
}

// ---- The clipboard ---------------------------------------------------------------------------

void PresenterProcessor::PresenterChangeClipboard(std::unique_ptr<ClipboardRecord> pRecord) {
    const char* const kOwner = "PresenterProcessor::PresenterChangeClipboard";
    // Clipboard texts are often passwords: only the size is logged.
    LOG_WRITE(kOwner, 0, "enter: format %d, %zu bytes", pRecord->m_iFormat, pRecord->m_pData.size());
    if (!ClipboardExchangeOn())
        return;
    for (auto& [iId, oSession] : m_oViewerSessionMap) {
        // The relay, the recorder and the live stream have no clipboard to put it on.
        const int iType = oSession->ViewerType();
        if (iType == ViewerSession::VIEW_ONLY_VIEWER || iType == ViewerSession::RECORDER_VIEWER ||
            iType == ViewerSession::STREAMING_VIEWER)
            continue;
        oSession->SendClipboard(pRecord.get());
    }
}

void PresenterProcessor::ApplyClipboardRule(bool bViewerLeft) {
    ProtectedGlobal* oGlobal = ProtectedGlobal::GetInstance();
    const bool bAlone = (oGlobal ? oGlobal->GetNumberOfParticipant() : 0) < 2;
    g_bIgnoreClipboardChange = bAlone;
    if (bViewerLeft && bAlone && ClipboardExchangeOn())
        m_oPresenterKernel->EmptyClipboard();
}
