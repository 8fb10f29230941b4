#include "sharing/PresenterProcessor.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "gui/GUI.h"
#include "platform/DesktopCapture.h"
#include "facade/FacadeSettings.h"
#include "platform/XConnection.h"
#include "sharing/ElementCommands.h"
#include "sharing/ViewerProcessor.h"
#include "support/ClientBase.h"
#include "support/GUICommands.h"
#include "support/MeetingCommands.h"
#include "support/MyLog.h"
#include "support/Participant.h"
#include "support/ProtectedGlobal.h"
#include "support/Translator.h"

using namespace MeetingCommand;

namespace {

// The ids the presenter gives its own sessions: the relay's view-only viewers (good and poor
// connection), the recorder and the streaming viewer. No participant sends under them.
constexpr int FIRST_RESERVED_VIEWER_ID = 3072;
constexpr int LAST_RESERVED_VIEWER_ID = 3075;
// Key code and flag, or x, y and the event byte; the clipboard's length and format byte.
constexpr size_t MIN_INPUT_ELEMENT_DATA = 5;
constexpr int DEFAULT_SCREEN_UPDATE_INTERVAL = 40;
// The longest full-scan period, and the factor of the CPU-saving option.
constexpr int MAX_FULL_SCAN_PERIOD = 500;
constexpr int CPU_OPTION_SCAN_FACTOR = 16;
constexpr int OPTIMIZE_FOR_CPU = 1;

// Meetings of types 1 and 2 (remote control, remote access) exchange the clipboard.
bool ClipboardExchangeOn() {
    const int iType = ClientBase::m_iMeetingType.load();
    return iType == 1 || iType == 2;
}

}  // namespace

PresenterProcessor::PresenterProcessor()
    : m_oPushRequester(
          [this](const PushRequester::Request& u) {
              // The request's still flag and counter read as a view-only request's keys.
              char sText[64];
              std::snprintf(sText, sizeof(sText), "RequestedStill=%d\rCurrentDeltaId=%d", u.bStill ? 1 : 0,
                            u.iPushCounter);
              QueueInternal(u.iCommand, u.iViewerId, sText, u.iPushCounter);
          },
          m_bShowing),
      m_oPresenterHeartBeat([this] { QueueInternal(PRESENTER_SCREEN_CHANGE, 0, ""); }) {}

PresenterProcessor::~PresenterProcessor() {
    m_oPresenterHeartBeat.Stop();
    m_oPushRequester.JoinThread();
}

void PresenterProcessor::Stop() {
    SharingProcessorThread::Stop();
    m_oPresenterHeartBeat.Stop();
    m_oPushRequester.JoinThread();
}

std::unique_ptr<SharingProcessor> PresenterProcessor::Create(SharingProcessor::Kind eKind) {
    if (eKind == SharingProcessor::PRESENTER)
        return std::make_unique<PresenterProcessor>();
    return std::make_unique<ViewerProcessor>();
}

void PresenterProcessor::InstallFactory() {
    SharingProcessor::m_pFactory = &PresenterProcessor::Create;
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
    char sText[128];
    std::snprintf(sText, sizeof(sText), "ViewerClientType=%d\rViewerType=%d\rInGoodConnection=%s", iClientType,
                  iViewerType, bInGoodConnection ? "Y" : "N");
    QueueInternal(PRESENTER_ADD_VIEWER, iUserId, sText);
}

void PresenterProcessor::RemoveViewer(int iUserId) {
    QueueInternal(PRESENTER_REMOVE_VIEWER, iUserId, "");
}

void PresenterProcessor::SetSharedWindow(intptr_t hWindow) {
    QueueInternal(PRESENTER_SET_SHARED_WINDOW_HANDLE, 0, "", hWindow);
}

void PresenterProcessor::SetSharedMonitor(int iMonitor) {
    LOG_WRITE("PresenterProcessor::SetSharedMonitor", 0, "Enter: vSharedMonitor = %X", unsigned(iMonitor));
    m_iSharedMonitor = iMonitor;
    QueueInternal(PRESENTER_SET_SHARED_MONITOR_HANDLE, 0, "", iMonitor);
}

void PresenterProcessor::ShowViewer(bool bShow) {
    SharingProcessorThread::ShowViewer(bShow);
    QueueInternal(PRESENTER_SHOW_VIEWER, bShow ? 1 : 0, "", bShow ? 1 : 0);
}

void PresenterProcessor::SetDisplayMeetingPanel(bool bDisplay) {
    m_bDisplayMeetingPanel = bDisplay;
    ClientBase::m_bDisplayMeetingControlPanel = bDisplay;
}

void PresenterProcessor::SetFullScreenUpdateInterval() {
    int iInterval = ClientBase::m_iScreenUpdateInterval.load();
    if (iInterval <= 0) {
        iInterval = DEFAULT_SCREEN_UPDATE_INTERVAL;
        ClientBase::m_iScreenUpdateInterval = iInterval;
    }
    m_iFullScreenUpdateInterval = iInterval;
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
    if (iSenderId >= FIRST_RESERVED_VIEWER_ID && iSenderId <= LAST_RESERVED_VIEWER_ID)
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
    // Not supported on Linux: the desktop wallpaper is never hidden while presenting.
    ++m_iDesktopBackgroundRestores;
}
