#include "sharing/appsharing/CApplicationSharingBridgeThread.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "facade/FacadeSettings.h"
#include "facade/interface/ClientInterface.h"
#include "gui/GUI.h"
#include "sharing/appsharing/ApplicationSharingBridgeListener.h"
#include "sharing/appsharing/CScreenShareEngine.h"
#include "support/MyLog.h"

namespace {

const char* const kLogger = "CApplicationSharingBridgeThread::Run";

}  // namespace

CApplicationSharingBridgeThread::CApplicationSharingBridgeThread(ApplicationSharingBridgeListener* pMonitor)
    : m_pMonitor(pMonitor) {
    m_bTimeCritical = false;
}

CApplicationSharingBridgeThread::~CApplicationSharingBridgeThread() {
    Stop();
}

void CApplicationSharingBridgeThread::Stop() {
    // First out of the kernel's reach: a refresh in progress ends before this returns, as the
    // bridge thread still runs to answer it.
    Uninstall();
    m_bQuit = true;
    m_oMailbox.Wake();
    if (IsStarted())
        Join();
}

void CApplicationSharingBridgeThread::Install() {
    if (m_bQuit)
        return;
    m_pState->SetRefresh([this] { return SendTimer(KERNEL_REFRESH_TIMER_ID); });
    SharedApplicationState::Install(m_pState);
}

void CApplicationSharingBridgeThread::Uninstall() {
    SharedApplicationState::Uninstall(m_pState.get());
    // Returns once a pass asked for meanwhile has ended; whoever still holds the state
    // reaches no bridge from here on.
    m_pState->SetRefresh(nullptr);
}

void CApplicationSharingBridgeThread::PostMessage(int iMessage, std::unique_ptr<Participant> pParticipant) {
    if (iMessage != MY_PARTICIPANT_MESSAGE || !pParticipant)
        return;
    auto pCopy = std::make_unique<Participant>(*pParticipant);
    {
        std::lock_guard<std::mutex> lock(m_uParticipantLock);
        m_pParticipant = std::move(pParticipant);
    }
    m_oMailbox.Post(MyParticipant{std::move(pCopy)});
}

bool CApplicationSharingBridgeThread::GetParticipant(Participant& uOut) {
    std::lock_guard<std::mutex> lock(m_uParticipantLock);
    if (!m_pParticipant)
        return false;
    uOut = *m_pParticipant;
    return true;
}

bool CApplicationSharingBridgeThread::PostSelectApplication(uint64_t hWindow, bool bReport) {
    return m_oMailbox.Post(SelectApplication{hWindow, bReport});
}

bool CApplicationSharingBridgeThread::SendSelectApplication(uint64_t hWindow, bool bReport) {
    return m_oMailbox.Send(SelectApplication{hWindow, bReport}, -1);
}

bool CApplicationSharingBridgeThread::SendTimer(int iTimerId) {
    return m_oMailbox.Send(Timer{iTimerId}, KERNEL_REFRESH_WAIT_MS);
}

void CApplicationSharingBridgeThread::OnPostedMessage(uint32_t iMessage, uintptr_t wParam, intptr_t lParam) {
    // Only what carries no pointer may come through the window handle: records and texts
    // reach the bridge through its typed calls, so nothing cast back from a number is freed.
    if (iMessage == SELECT_APPLICATION_MESSAGE)
        PostSelectApplication(uint64_t(lParam), wParam != 0);
    else if (iMessage == WM_TIMER)
        m_oMailbox.Post(Timer{int(wParam)});
    else
        LOG_WRITE("CApplicationSharingBridgeThread::OnPostedMessage", 2, "message %u is not taken through the window",
                  iMessage);
}

void CApplicationSharingBridgeThread::ChangeSharingWindow(intptr_t hWindow, bool bLost) {
    ClientInterface::ChangeSharingWindow(hWindow, nullptr, 0, false, bLost, 0, 0, 0, 0);
}

void CApplicationSharingBridgeThread::NotifyMeetingStatus(bool bPaused, bool bMinimized) {
    if (ClientInterface* o = g_oClientInterface)
        o->NotifyMeetingStatus(bPaused, bMinimized, "");
}

void CApplicationSharingBridgeThread::SharedTitle(const std::string& sText) {
    GUI* oGUI = GUI::m_oGUI;
    if (!m_pMonitor || !oGUI)
        return;
    // Cut without splitting a UTF-8 character, closed with its zero.
    size_t n = std::min(sText.size(), MAX_TITLE_BYTES - 1);
    while (n > 0 && n < sText.size() && (static_cast<unsigned char>(sText[n]) & 0xC0) == 0x80)
        --n;
    char* sCopy = new char[n + 1];
    std::memcpy(sCopy, sText.data(), n);
    sCopy[n] = 0;
    oGUI->PostGUIMessage(SHARED_TITLE_GUI_MESSAGE, reinterpret_cast<intptr_t>(sCopy), nullptr);
}

bool CApplicationSharingBridgeThread::HandleTimer(int iTimerId) {
    if (iTimerId != BRIDGE_TIMER_ID)
        m_bKernelDriven = true;
    else if (m_bKernelDriven)
        return false;
    if (!m_pEngine)
        return false;
    std::lock_guard<std::mutex> lock(m_uEngineLock);
    m_pEngine->OnTimerGeneralWindow(iTimerId);
    ++m_iPasses;
    return true;
}

bool CApplicationSharingBridgeThread::Handle(Message& uMessage) {
    if (auto* p = std::get_if<SelectApplication>(&uMessage)) {
        if (!m_pEngine)
            return false;
        bool bSelected = false;
        {
            std::lock_guard<std::mutex> lock(m_uEngineLock);
            bSelected = m_pEngine->SelectApplication(p->m_hWindow, p->m_bReport);
        }
        if (GUI* oGUI = GUI::m_oGUI)
            oGUI->PostGUIMessage(APPLICATION_SELECTED_GUI_MESSAGE, 0, nullptr);
        return bSelected;
    }
    if (auto* p = std::get_if<MyParticipant>(&uMessage)) {
        if (!m_pEngine || !p->m_pRecord)
            return false;
        std::lock_guard<std::mutex> lock(m_uEngineLock);
        m_pEngine->UpdateMyParticipant(*p->m_pRecord);
        return true;
    }
    if (auto* p = std::get_if<Timer>(&uMessage))
        return HandleTimer(p->m_iTimerId);
    return false;
}

void CApplicationSharingBridgeThread::CreateEngine() {
    auto pEngine = std::make_unique<CScreenShareEngine>(static_cast<ScreenShareEngineSink*>(this), *m_pState);
    std::string sError;
    if (!pEngine->Start(sError)) {
        // Without a display there is no application to share; monitors still are.
        LOG_WRITE(kLogger, 1, "no application sharing: %s", sError.c_str());
        return;
    }
    m_pEngine = std::move(pEngine);
    m_bHasEngine = true;
}

void CApplicationSharingBridgeThread::Run() {
    CreateEngine();
    const intptr_t hWindow = WindowMessage::Register(this);
    m_hBridgeWindow = hWindow;
    // The facade keeps the handle in its settings, which stand without a client interface:
    // the presenter's kernel asks for tracking passes only while it knows the window.
    ClientInterface::SetApplicationSharingBridgeWindow(hWindow);
    m_oMailbox.Open();
    Install();
    if (m_pMonitor)
        m_pMonitor->OnBridgeReady();
    auto tNextTick = std::chrono::steady_clock::now() + std::chrono::milliseconds(BRIDGE_TIMER_MS);
    while (!m_bQuit) {
        m_oMailbox.WaitUntil(tNextTick);
        if (m_bQuit)
            break;
        m_oMailbox.Deliver([this](Message& uMessage) { return Handle(uMessage); });
        const auto tNow = std::chrono::steady_clock::now();
        if (tNow >= tNextTick) {
            tNextTick = tNow + std::chrono::milliseconds(BRIDGE_TIMER_MS);
            HandleTimer(BRIDGE_TIMER_ID);
        }
    }
    Uninstall();
    // Whoever still waits for an answer hears that nothing ran.
    m_oMailbox.Close();
    WindowMessage::Unregister(hWindow);
    m_hBridgeWindow = 0;
    // The facade forgets the window, unless a newer bridge has given it its own already.
    intptr_t hGiven = hWindow;
    FacadeSettings::m_hApplicationSharingBridgeWindow.compare_exchange_strong(hGiven, 0);
    if (m_pMonitor)
        m_pMonitor->OnBridgeExit();
    {
        std::lock_guard<std::mutex> lock(m_uEngineLock);
        m_pEngine.reset();
    }
    m_bHasEngine = false;
}
