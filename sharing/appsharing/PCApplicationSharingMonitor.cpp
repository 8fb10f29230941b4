/*
 * Carries out a choice of what to share by calling the client facade and by passing selections to
 * the bridge thread, which the constructor starts and Stop ends. A numbered choice enters at
 * SelectMonitor, becomes a handle and joins the other targets in ChangeSharingApplication. The
 * bridge reports through OnBridgeReady and OnBridgeExit, and messages are handed to it only while
 * m_bReady is set. m_uLock is not recursive and is not held during the facade calls.
 */
#include "sharing/appsharing/PCApplicationSharingMonitor.h"

#include <mutex>
#include <vector>

#include "facade/interface/ClientInterface.h"
#include "sharing/appsharing/CApplicationSharingBridgeThread.h"
#include "support/MonitorInfo.h"
#include "support/MyLog.h"
#include "support/ProtectedGlobal.h"

PCApplicationSharingMonitor::PCApplicationSharingMonitor() {
    // The thread may call back before this constructor returns; that works because the members are
    // initialised before the body runs and the pointer is stored before the start.
    m_pBridgeThread = new CApplicationSharingBridgeThread(this);
    m_pBridgeThread->StartThread();
}

PCApplicationSharingMonitor::~PCApplicationSharingMonitor() {
    Stop();
}

void PCApplicationSharingMonitor::Stop() {
    CApplicationSharingBridgeThread* pThread = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_uLock);
        pThread = m_pBridgeThread;
    }
    if (!pThread)
        return;
    // Outside the lock: the thread takes it on its way out.
    pThread->Stop();
    // Pointer and object go under one hold of the lock, so whoever takes the lock finds a live
    // bridge or null. A second Stop finds null and returns early.
    std::lock_guard<std::mutex> lock(m_uLock);
    m_pBridgeThread = nullptr;
    m_bReady = false;
    delete pThread;
}

void PCApplicationSharingMonitor::OnBridgeReady() {
    std::lock_guard<std::mutex> lock(m_uLock);
    m_bReady = true;
}

void PCApplicationSharingMonitor::OnBridgeExit() {
    std::lock_guard<std::mutex> lock(m_uLock);
    m_bReady = false;
}

bool PCApplicationSharingMonitor::IsBridgeReady() {
    std::lock_guard<std::mutex> lock(m_uLock);
    return m_bReady;
}

CApplicationSharingBridgeThread* PCApplicationSharingMonitor::BridgeForTesting() {
    std::lock_guard<std::mutex> lock(m_uLock);
    return m_pBridgeThread;
}

bool PCApplicationSharingMonitor::PostMyParticipant(Participant uMe) {
    std::lock_guard<std::mutex> lock(m_uLock);
    if (!m_bReady || !m_pBridgeThread)
        return false;
    m_pBridgeThread->PostMessage(CApplicationSharingBridgeThread::MY_PARTICIPANT_MESSAGE,
                                 std::make_unique<Participant>(uMe));
    return true;
}

bool PCApplicationSharingMonitor::GetBridgeParticipant(Participant& uOut) {
    std::lock_guard<std::mutex> lock(m_uLock);
    // Needs no ready bridge, unlike posting: the record can be asked for as long as the bridge
    // object exists.
    return m_pBridgeThread && m_pBridgeThread->GetParticipant(uOut);
}

void PCApplicationSharingMonitor::SetAnnotation(std::unique_ptr<AnnotationSwitch> pAnnotation) {
    std::lock_guard<std::mutex> lock(m_uLock);
    // The previous switch is destroyed under the lock, so its destructor must not call a method
    // here that takes the lock; the same goes for the switch's Stop in StopAnnotation.
    m_pAnnotation = std::move(pAnnotation);
}

void PCApplicationSharingMonitor::StopAnnotation() {
    std::lock_guard<std::mutex> lock(m_uLock);
    if (m_pAnnotation && m_pAnnotation->IsActive())
        m_pAnnotation->Stop();
}

bool PCApplicationSharingMonitor::ChangeSharingApplication(const SharingTarget& uTarget, bool bNotify) {
    const char* const kOwner = "PCApplicationSharingMonitor::ChangeSharingApplication";
    if (uTarget.m_bIsMonitor) {
        // The annotation is drawn over the monitor shared now: it ends before another one is
        // shown, so no viewer sees it over the wrong picture.
        if (bNotify)
            StopAnnotation();
        ProtectedGlobal* oGlobal = ProtectedGlobal::GetInstance();
        MonitorInfo uMonitor;
        // The whole record is read, changed in one field and written back. A failed lookup is only
        // logged, and the facade is still told below.
        if (oGlobal && oGlobal->GetMonitor(uTarget.m_hHandle, uMonitor)) {
            uMonitor.m_iMonitorDisplayType = MonitorInfo::MONITOR_DISPLAY_DESKTOP;
            oGlobal->UpdateMonitor(uMonitor);
        } else {
            LOG_WRITE(kOwner, 2, "!!! ERROR: GetMonitorByHandle() failed for m_vWindowHandle = %d", int(uTarget.m_hHandle));
        }
        ClientInterface::ChangeSharingMonitor(uTarget.m_hHandle, 0, 0, 0, false);
        if (!bNotify)
            return true;
        std::lock_guard<std::mutex> lock(m_uLock);
        // The application-sharing engine returns to the desktop.
        if (m_bReady && m_pBridgeThread)
            m_pBridgeThread->PostSelectApplication(0, true);
        return true;
    }
    // From here the target is no monitor, and the annotation ends whatever bNotify says. Handle 0
    // does not return after its facade call: without m_bNoFurtherAction or m_bDirectWindow it also
    // goes to the bridge, as a selection of 0.
    StopAnnotation();
    if (uTarget.m_hHandle == 0)
        ClientInterface::ChangeSharingMonitor(0, 0, 0, 0, false);
    if (uTarget.m_bNoFurtherAction)
        return true;
    if (uTarget.m_bDirectWindow) {
        if (bNotify) {
            // Sent, not posted: the engine has left the application before the window is
            // shared directly.
            std::lock_guard<std::mutex> lock(m_uLock);
            if (m_bReady && m_pBridgeThread)
                m_pBridgeThread->SendSelectApplication(0, true);
        }
        ClientInterface::ChangeSharingWindow(uTarget.m_hHandle, uTarget.m_sName, 1, false, false, 0, 0, 0, 0);
        return true;
    }
    std::lock_guard<std::mutex> lock(m_uLock);
    if (m_bReady && m_pBridgeThread)
        m_pBridgeThread->PostSelectApplication(uint64_t(uTarget.m_hHandle), bNotify);
    return true;
}

bool PCApplicationSharingMonitor::SelectMonitor(int iMonitor) {
    SharingTarget uTarget;
    uTarget.m_bIsMonitor = true;
    if (iMonitor < 0) {
        LOG_WRITE("PCApplicationSharingMonitor::SelectMonitor", 2, "monitor %d does not exist", iMonitor);
        return false;
    }
    if (iMonitor > 0) {
        ProtectedGlobal* oGlobal = ProtectedGlobal::GetInstance();
        std::vector<MonitorInfo> vMonitors;
        if (oGlobal)
            oGlobal->GetMonitorList(vMonitors);
        // Numbers are 1-based: with two monitors, 2 reads index 1 and 3 is refused. Without a
        // ProtectedGlobal the list is empty, so every positive number ends here and oGlobal is not
        // null further down.
        if (size_t(iMonitor) > vMonitors.size()) {
            LOG_WRITE("PCApplicationSharingMonitor::SelectMonitor", 2, "monitor %d of %d does not exist", iMonitor,
                      int(vMonitors.size()));
            return false;
        }
        MonitorInfo uMonitor = vMonitors[size_t(iMonitor) - 1];
        uMonitor.m_iMonitorDisplayType = MonitorInfo::MONITOR_DISPLAY_DESKTOP;
        oGlobal->UpdateMonitor(uMonitor);
        uTarget.m_hHandle = uMonitor.m_vMonitorHandle;
    }
    return ChangeSharingApplication(uTarget, true);
}
