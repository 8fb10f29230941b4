#include "sharing/annotation/CAnnotationWindowThread.h"

#include <chrono>
#include <exception>
#include <poll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "facade/gui/GUIAnnotation.h"
#include "gui/GUIEnvironment.h"
#include "gui/GUIMessage.h"
#include "platform/OverlayWindow.h"
#include "sharing/SharedApplicationState.h"
#include "sharing/annotation/PCAnnotationDialog.h"
#include "support/GUICommands.h"
#include "support/MyLog.h"

namespace {

const char* const kOwner = "CAnnotationWindowThread::InitInstance";

// Held by a window from just before its picture is frozen until it exists, and by a window's
// end while it takes its handle back: one window at a time comes and goes.
// These locks are never destroyed: a detached window thread's last steps take them, and it may
// still be on them while the process exits and destroys its statics.
std::mutex& g_uWindowLock = *new std::mutex;

// Guards g_iRunning. A leaf.
std::mutex& g_uRunningLock = *new std::mutex;
std::condition_variable& g_uRunningChanged = *new std::condition_variable;
int g_iRunning = 0;

// Tells the presenter that his screen is frozen under the annotation window, beside the main
// dialog. The receiver owns the text.
void PostAlert() {
    const std::string sText = "<HEADER>" + GUIEnvironment::Translate("VORIZ.CAnnotationAlert::OnInitDialog.m_oBoldText") +
                              "</HEADER><CONTENT>" +
                              GUIEnvironment::Translate("VORIZ.CAnnotationAlert::OnInitDialog.AnnotationMsg") +
                              "</CONTENT>" + "<POSITION>ALERT_NEXT_TO_MAIN_DIALOG</POSITION>";
    PostGUIMessage(VirtualGUI_ALERT_PhysicalGUI, reinterpret_cast<intptr_t>(CopyGUIText(sText.c_str())), nullptr);
}

}  // namespace

std::shared_ptr<AnnotationWindowThread> CAnnotationWindowThread::Create() {
    return std::make_shared<CAnnotationWindowThread>();
}

CAnnotationWindowThread::CAnnotationWindowThread() {
    // The window's loop waits in poll on its display connection: a message must end that wait.
    m_oMailbox.SetWaker([this] { Wake(); });
}

CAnnotationWindowThread::~CAnnotationWindowThread() {
    if (m_iWakeFd >= 0)
        ::close(m_iWakeFd);
}

int CAnnotationWindowThread::RunningThreads() {
    std::lock_guard<std::mutex> g(g_uRunningLock);
    return g_iRunning;
}

bool CAnnotationWindowThread::WaitUntilNoneRun(int iTimeoutMs) {
    std::unique_lock<std::mutex> g(g_uRunningLock);
    return g_uRunningChanged.wait_for(g, std::chrono::milliseconds(iTimeoutMs), [] { return g_iRunning == 0; });
}

bool CAnnotationWindowThread::Start(int iTool, GUIAnnotation* oController) {
    std::shared_ptr<CAnnotationWindowThread> pSelf = weak_from_this().lock();
    {
        std::lock_guard<std::mutex> g(m_uLock);
        // One life per object, and only as a shared object: the thread keeps it alive.
        if (m_bStarted || !pSelf)
            return false;
        m_iWakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (m_iWakeFd < 0)
            return false;
        m_iTool = iTool;
        m_oController = oController;
        m_pShared = SharedApplicationState::Running();
        m_bStarted = true;
    }
    // Open before the thread exists: the window takes the messages posted meanwhile once it is shown.
    m_oMailbox.Open();
    {
        std::lock_guard<std::mutex> g(g_uRunningLock);
        ++g_iRunning;
    }
    try {
        // Detached: the controller never waits for the window (it calls in under the lock the
        // ending thread takes), and the thread owns itself until it returns.
        std::thread(&CAnnotationWindowThread::ThreadMain, std::move(pSelf)).detach();
    } catch (const std::system_error& e) {
        LOG_WRITE("CAnnotationWindowThread::Start", 2, "the annotation window thread cannot be started: %s", e.what());
        {
            std::lock_guard<std::mutex> g(m_uLock);
            m_bEnded = true;
            m_bControllerReleased = true;
        }
        std::lock_guard<std::mutex> g(g_uRunningLock);
        --g_iRunning;
        g_uRunningChanged.notify_all();
        return false;
    }
    return true;
}

bool CAnnotationWindowThread::PostWindowMessage(int iMessage) {
    {
        std::lock_guard<std::mutex> g(m_uLock);
        if (!m_bStarted || m_bEnded || m_bNoWindow || m_bCloseRequested)
            return false;
    }
    return m_oMailbox.Post(ToolMessage{iMessage});
}

void CAnnotationWindowThread::Close() {
    {
        std::lock_guard<std::mutex> g(m_uLock);
        m_bCloseRequested = true;
    }
    m_oMailbox.Close();
    m_uChanged.notify_all();
    Wake();
}

void CAnnotationWindowThread::Wake() {
    if (m_iWakeFd < 0)
        return;
    const uint64_t iOne = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_iWakeFd, &iOne, sizeof(iOne));
}

bool CAnnotationWindowThread::WaitForClose(int iMs) {
    std::unique_lock<std::mutex> g(m_uLock);
    return m_uChanged.wait_for(g, std::chrono::milliseconds(iMs), [this] { return m_bCloseRequested; });
}

void CAnnotationWindowThread::ThreadMain(std::shared_ptr<CAnnotationWindowThread> pSelf) {
    pSelf->InitInstance();
    pSelf.reset();
    std::lock_guard<std::mutex> g(g_uRunningLock);
    --g_iRunning;
    g_uRunningChanged.notify_all();
}

void CAnnotationWindowThread::InitInstance() {
    try {
        RunWindow();
    } catch (const std::exception& e) {
        LOG_WRITE(kOwner, 2, "the annotation window failed: %s", e.what());
    }
    EndThread();
}

void CAnnotationWindowThread::EndThread() {
    // Only this window's handle is cleared: a window started after this one was let go may
    // have set its own by now.
    if (m_hWindow && m_pShared) {
        std::lock_guard<std::mutex> g(g_uWindowLock);
        m_pShared->ForgetAnnotationWindow(m_hWindow);
    }
    {
        std::lock_guard<std::mutex> g(m_uLock);
        m_bEnded = true;
        m_bNoWindow = true;
    }
    m_oMailbox.Close();
    // The controller forgets this thread (or, having let it go already, ignores it).
    if (m_oController)
        m_oController->Reset(this);
    {
        std::lock_guard<std::mutex> g(m_uLock);
        m_bControllerReleased = true;
    }
    m_uChanged.notify_all();
}

bool CAnnotationWindowThread::WaitForEnd(int iTimeoutMs) {
    std::unique_lock<std::mutex> g(m_uLock);
    return m_uChanged.wait_for(g, std::chrono::milliseconds(iTimeoutMs),
                               [this] { return !m_bStarted || m_bControllerReleased; });
}

void CAnnotationWindowThread::RunWindow() {
    // Declared first, so that it outlives the dialog drawing into it and the window is gone
    // from the screen before the thread says it ended.
    OverlayWindow oWindow;
    std::string sError;
    if (!oWindow.Open(sError)) {
        LOG_WRITE(kOwner, 2, "no annotation window: %s", sError.c_str());
        return;
    }
    if (WaitForClose(FREEZE_DELAY_MS))
        return;
    // A window stopped just before this one started may still be closing: it is not to be
    // frozen into this one's picture.
    for (int iWaited = 0; m_pShared && m_pShared->AnnotationWindow() != 0 && iWaited < PREVIOUS_WINDOW_WAIT_MS;
         iWaited += 10)
        if (WaitForClose(10))
            return;

    // Whoever waits for the window's handle under this lock sees it only once the window
    // exists.
    std::unique_lock<std::mutex> uWindowLock(g_uWindowLock);
    PCAnnotationDialog oDialog(oWindow, m_iTool, m_pShared.get());
    if (oDialog.FreezeResult() != PCAnnotationDialog::Freeze::FAILED)
        PostAlert();
    if (!oDialog.ShowFlag())
        return;
    if (!oDialog.OnInitDialog(sError)) {
        LOG_WRITE(kOwner, 2, "the annotation window cannot be made: %s", sError.c_str());
        return;
    }
    m_hWindow = intptr_t(oWindow.Handle());
    if (m_pShared)
        m_pShared->SetAnnotationWindow(m_hWindow);
    uWindowLock.unlock();
    LOG_WRITE(kOwner, 0, "annotation window 0x%lx shown with tool %d", static_cast<unsigned long>(m_hWindow), m_iTool);

    while (true) {
        {
            std::lock_guard<std::mutex> g(m_uLock);
            if (m_bCloseRequested)
                return;
        }
        m_oMailbox.Deliver([&](const ToolMessage& u) {
            oDialog.OnToolMessage(u.iMessage);
            return true;
        });
        OverlayWindow::Input uInput;
        while (oWindow.Next(uInput)) {
            if (uInput.eKind == OverlayWindow::Input::Kind::GONE) {
                LOG_WRITE(kOwner, 1, "the annotation window was destroyed from outside");
                return;
            }
            oDialog.OnInput(uInput);
        }
        oWindow.Flush();
        if (oWindow.IsLost()) {
            LOG_WRITE(kOwner, 2, "the connection to the X display was lost");
            return;
        }
        pollfd aWait[2] = {{oWindow.ConnectionFd(), POLLIN, 0}, {m_iWakeFd, POLLIN, 0}};
        ::poll(aWait, 2, 500);
        uint64_t iCount = 0;
        while (::read(m_iWakeFd, &iCount, sizeof(iCount)) > 0) {
        }
    }
}
