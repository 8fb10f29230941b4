#include "sharing/CApplicationSharingBridgeThread.h"

#include "sharing/PCApplicationSharingMonitor.h"
#include "support/MyLog.h"

CApplicationSharingBridgeThread::CApplicationSharingBridgeThread(PCApplicationSharingMonitor* pMonitor)
    : m_pMonitor(pMonitor), m_hQuitEvent(true, false) {
    m_bTimeCritical = false;
}

CApplicationSharingBridgeThread::~CApplicationSharingBridgeThread() {
    Stop();
}

void CApplicationSharingBridgeThread::Stop() {
    m_hQuitEvent.Set();
    Join();
}

void CApplicationSharingBridgeThread::Run() {
    // Not supported on Linux yet: the hidden bridge window and the application-sharing
    // engine; the thread stands in for the window's message loop.
    if (m_pMonitor)
        m_pMonitor->OnBridgeReady();
    m_hQuitEvent.Wait(Event::INFINITE_WAIT);
    if (m_pMonitor)
        m_pMonitor->OnBridgeExit();
}
