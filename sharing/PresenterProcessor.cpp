#include "sharing/PresenterProcessor.h"

#include <cstdio>
#include <string>

#include "gui/GUI.h"
#include "platform/DesktopCapture.h"
#include "platform/XConnection.h"
#include "sharing/ViewerProcessor.h"
#include "support/ClientBase.h"
#include "support/GUICommands.h"
#include "support/MeetingCommands.h"
#include "support/MyLog.h"
#include "support/Translator.h"

using namespace MeetingCommand;

PresenterProcessor::PresenterProcessor() = default;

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
    m_iSharedMonitor = iMonitor;
}

void PresenterProcessor::SetDisplayMeetingPanel(bool bDisplay) {
    m_bDisplayMeetingPanel = bDisplay;
    ClientBase::m_bDisplayMeetingControlPanel = bDisplay;
}

void PresenterProcessor::SetFullScreenUpdateInterval() {
    m_iFullScreenUpdateInterval = ClientBase::m_iScreenUpdateInterval.load();
}

void PresenterProcessor::RestoreDesktopBackground() {
    // Not supported on Linux: the desktop wallpaper is never hidden while presenting.
    ++m_iDesktopBackgroundRestores;
}
