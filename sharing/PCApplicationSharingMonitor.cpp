/*
 * Owns the application-sharing bridge thread and relays between it and its callers. The
 * constructor starts the thread, which reports through OnBridgeReady and OnBridgeExit; a
 * participant record is posted only between the two. One lock covers the ready flag and the thread
 * pointer in these calls.
 */
#include "sharing/PCApplicationSharingMonitor.h"

#include <mutex>

#include "sharing/CApplicationSharingBridgeThread.h"

PCApplicationSharingMonitor::PCApplicationSharingMonitor() {
    // The pointer is stored before the thread starts, as the thread may call back at once.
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
    delete pThread;
    std::lock_guard<std::mutex> lock(m_uLock);
    m_pBridgeThread = nullptr;
    m_bReady = false;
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

bool PCApplicationSharingMonitor::PostMyParticipant(Participant uMe) {
    std::lock_guard<std::mutex> lock(m_uLock);
    // Checked and posted under one lock, so OnBridgeExit cannot clear the flag in between.
    if (!m_bReady || !m_pBridgeThread)
        return false;
    m_pBridgeThread->PostMessage(CApplicationSharingBridgeThread::MY_PARTICIPANT_MESSAGE,
                                 std::make_unique<Participant>(uMe));
    return true;
}

bool PCApplicationSharingMonitor::GetBridgeParticipant(Participant& uOut) {
    std::lock_guard<std::mutex> lock(m_uLock);
    // Unlike posting, this does not require the ready flag.
    return m_pBridgeThread && m_pBridgeThread->GetParticipant(uOut);
}
