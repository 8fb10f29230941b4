/*
 * Runs a thread that tells its listener it is ready, sleeps until the quit event is set and then
 * reports its exit. Meanwhile callers can leave a participant record with PostMessage and copy the
 * latest one out with GetParticipant, both under one lock.
 */
#include "sharing/CApplicationSharingBridgeThread.h"

#include "sharing/ApplicationSharingBridgeListener.h"
#include "support/MyLog.h"

CApplicationSharingBridgeThread::CApplicationSharingBridgeThread(ApplicationSharingBridgeListener* pMonitor)
    : m_pMonitor(pMonitor), m_hQuitEvent(true, false) {
    m_bTimeCritical = false;
}

CApplicationSharingBridgeThread::~CApplicationSharingBridgeThread() {
    Stop();
}

void CApplicationSharingBridgeThread::Stop() {
    // Set before Join: Run waits without a time limit, so joining first would not return.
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

void CApplicationSharingBridgeThread::PostMessage(int iMessage, std::unique_ptr<Participant> pParticipant) {
    // A record sent under another message number is freed here, as this method already owns it.
    if (iMessage != MY_PARTICIPANT_MESSAGE || !pParticipant)
        return;
    std::lock_guard<std::mutex> lock(m_uParticipantLock);
    m_pParticipant = std::move(pParticipant);
}

bool CApplicationSharingBridgeThread::GetParticipant(Participant& uOut) {
    std::lock_guard<std::mutex> lock(m_uParticipantLock);
    if (!m_pParticipant)
        return false;
    uOut = *m_pParticipant;
    return true;
}
