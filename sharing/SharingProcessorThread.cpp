#include "sharing/SharingProcessorThread.h"

#include "support/InboundQueue.h"

SharingProcessorThread::SharingProcessorThread() : m_oQueue(new InboundQueue) {}

SharingProcessorThread::~SharingProcessorThread() {
    Stop();
    if (auto oList = m_oQueue->TakeAll())
        for (void* pItem : *oList)
            OwnedMeetingPacket(static_cast<MeetingPacket*>(pItem));
    delete m_oQueue;
}

bool SharingProcessorThread::Start() {
    if (IsStarted())
        return true;
    m_bExit = false;
    return StartThreadAndWait();
}

void SharingProcessorThread::Stop() {
    if (!IsStarted())
        return;
    auto* oStop = new MeetingPacket;
    oStop->m_iCommand = STOP_COMMAND;
    m_oQueue->Push(oStop);
    m_bExit = true;
    m_oQueue->Signal();
    Join();
}

void SharingProcessorThread::StartToOperate(bool bRun, int iPresenterUserId) {
    m_bRunning = bRun;
    m_iPresenterUserId = bRun ? iPresenterUserId : -1;
}

void SharingProcessorThread::PushMeetingPacket(OwnedMeetingPacket oPacket, int /*iUserId*/) {
    if (oPacket)
        m_oQueue->Push(oPacket.release());
}

void SharingProcessorThread::Run() {
    m_hStartedEvent.Set();
    while (!m_bExit) {
        auto oList = m_oQueue->TakeAll();
        if (!oList) {
            m_oQueue->Wait();
            continue;
        }
        for (void* pItem : *oList) {
            OwnedMeetingPacket oPacket(static_cast<MeetingPacket*>(pItem));
            ++m_iPacketsTaken;
            if (oPacket && oPacket->m_iCommand == STOP_COMMAND)
                m_bExit = true;
        }
    }
    m_bRunning = false;
}
