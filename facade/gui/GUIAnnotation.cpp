#include "facade/gui/GUIAnnotation.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <strings.h>

#include "facade/gui/AnnotationWindowThread.h"
#include "facade/interface/ClientInterface.h"
#include "gui/GUI.h"
#include "gui/VGUIInterface.h"
#include "gui/VirtualGUI.h"
#include "support/FileDeleter.h"
#include "support/GUICommands.h"
#include "support/MyLog.h"

namespace {

const char* const kOwner = "GUIAnnotation::DoCommand";
// How long a controller going away waits for a closing window thread's last call on it.
constexpr int kWindowEndWaitMs = 10000;

void NotifyWindowThreadStarting(intptr_t iFlag) {
    if (GUI* o = GUI::m_oGUI)
        o->Execute(GUICommand::WINDOW_THREAD_STARTING, reinterpret_cast<void*>(iFlag));
}

}  // namespace

GUIAnnotation::GUIAnnotation() = default;

GUIAnnotation::~GUIAnnotation() {
    std::shared_ptr<AnnotationWindowThread> pThread;
    {
        std::lock_guard<std::mutex> lock(m_uLock);
        pThread = std::move(m_pWindowThread);
        m_bActive = false;
    }
    if (!pThread)
        return;
    // The closing thread still resets this controller as it ends (finding it let go, it
    // changes nothing): the controller may only go once that call has returned.
    pThread->Close();
    if (!pThread->WaitForEnd(kWindowEndWaitMs))
        LOG_WRITE(kOwner, 2, "the annotation window thread did not end within %d ms", kWindowEndWaitMs);
}

bool GUIAnnotation::IsActive() {
    std::lock_guard<std::mutex> lock(m_uLock);
    return m_bActive;
}

void GUIAnnotation::Reset(const AnnotationWindowThread* pThread) {
    std::lock_guard<std::mutex> lock(m_uLock);
    if (pThread && pThread != m_pWindowThread.get())
        return;
    m_bActive = false;
    m_pWindowThread.reset();
}

std::string GUIAnnotation::PictureFileName(const std::string& sChosen) {
    if (sChosen.size() >= 4 && strcasecmp(sChosen.c_str() + sChosen.size() - 4, ".jpg") == 0)
        return sChosen;
    return sChosen + ".jpg";
}

bool GUIAnnotation::StartWindow(int iTool) {
    if (m_pWindowThread)
        return true;
    AnnotationWindowThread::Factory pFactory = AnnotationWindowThread::m_pFactory;
    if (!pFactory) {
        // The annotation window belongs to screen sharing, which installs the factory when the
        // program starts; a program built without it has no window, and the controller stays
        // inactive.
        LOG_WRITE(kOwner, 2, "no annotation window available, command %d", iTool);
        return true;
    }
    NotifyWindowThreadStarting(1);
    std::shared_ptr<AnnotationWindowThread> pThread = pFactory();
    // The thread may end and call Reset at once; Reset waits for this lock, by which time the
    // thread is known and the controller active, so it finds its own thread and clears both.
    const bool bStarted = pThread && pThread->Start(iTool, this);
    NotifyWindowThreadStarting(0);
    if (!bStarted) {
        LOG_WRITE(kOwner, 2, "the annotation window thread could not be started");
        return true;
    }
    m_pWindowThread = std::move(pThread);
    m_bActive = true;
    return true;
}

bool GUIAnnotation::PostToWindow(int iMessage) {
    if (!m_pWindowThread)
        return false;
    return m_pWindowThread->PostWindowMessage(iMessage);
}

bool GUIAnnotation::SavePicture() {
    uint8_t* pImage = nullptr;
    long lSize = 0;
    if (!ClientInterface::CaptureDesktopJpeg(&pImage, &lSize) || !pImage || lSize <= 0) {
        std::free(pImage);
        return false;
    }
    std::string sChosen;
    VirtualGUI* oGUI = VirtualGUI::m_oVirtualGUISingleton;
    VGUIInterface* pFrontEnd = oGUI ? oGUI->GetFrontEnd() : nullptr;
    // Without a front end to ask, the dialog counts as cancelled.
    const bool bChosen = pFrontEnd && pFrontEnd->ChooseSaveFileName("*.jpg|*.jpg||", sChosen) && !sChosen.empty();
    if (!bChosen) {
        std::free(pImage);
        return false;
    }
    const std::string sPath = PictureFileName(sChosen);
    bool bOk = false;
    if (FilePtr pFile{std::fopen(sPath.c_str(), "wb")}) {
        bOk = std::fwrite(pImage, 1, size_t(lSize), pFile.get()) == size_t(lSize);
        // A write error may surface only when the buffer is flushed at the close.
        bOk = std::fclose(pFile.release()) == 0 && bOk;
        if (!bOk)
            LOG_WRITE(kOwner, 2, "the picture could not be written to %s", sPath.c_str());
    } else {
        LOG_WRITE(kOwner, 2, "%s cannot be opened for the picture", sPath.c_str());
    }
    std::free(pImage);
    return bOk;
}

bool GUIAnnotation::DoCommand(int iCommand) {
    bool bResult = false;
    {
        std::lock_guard<std::mutex> lock(m_uLock);
        if (!m_bActive) {
            switch (iCommand) {
            case 1:
            case 2:
            case 3:
            case 4:
                bResult = StartWindow(iCommand);
                break;
            case 5:
            case 6:
            case 7:
            case 8:
                bResult = true;
                break;
            default:
                bResult = false;
                break;
            }
        } else {
            switch (iCommand) {
            case 0:
                if (m_pWindowThread)
                    m_pWindowThread->Close();
                m_pWindowThread.reset();
                m_bActive = false;
                bResult = true;
                break;
            case 1:
                PostToWindow(AnnotationWindowThread::MESSAGE_PEN);
                bResult = true;
                break;
            case 2:
                PostToWindow(AnnotationWindowThread::MESSAGE_HIGHLIGHTER);
                bResult = true;
                break;
            case 3:
                PostToWindow(AnnotationWindowThread::MESSAGE_IDLE_CURSOR);
                bResult = true;
                break;
            case 4:
                PostToWindow(AnnotationWindowThread::MESSAGE_POINTER);
                bResult = true;
                break;
            case 5:
                PostToWindow(AnnotationWindowThread::MESSAGE_CLEAR);
                bResult = true;
                break;
            case 6:
            case 7: {
                char* sError = nullptr;
                ClientInterface::AssignController(0, nullptr, iCommand == 6, &sError);
                delete[] sError;
                bResult = true;
                break;
            }
            case 8:
                bResult = SavePicture();
                break;
            default:
                bResult = false;
                break;
            }
        }
    }
    // The viewers stop their annotation whatever became of the window.
    if (iCommand == 0)
        ClientInterface::PresenterStopAnnotationViewer();
    return bResult;
}
