#include "sharing/SharingProcessorThread.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "support/InboundQueue.h"
#include "support/MeetingCommands.h"

using namespace MeetingCommand;

// A queue item: the packet with the sender its pusher named and an internal command's value.
// The packet record has no field of its own for either.
struct SharingProcessorThread::Item {
    OwnedMeetingPacket oPacket;
    int iUserId = 0;
    intptr_t iValue = 0;
};

SharingProcessorThread::SharingProcessorThread() : m_oQueue(std::make_unique<InboundQueue<Item>>()) {}

// Items still queued go with the queue, their packets with them.
SharingProcessorThread::~SharingProcessorThread() {
    Stop();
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
    QueueInternal(CLIENT_EXIT, 0, "");
    m_bExit = true;
    m_oQueue->Signal();
    Join();
}

void SharingProcessorThread::StartToOperate(bool bRun, int iPresenterUserId) {
    m_bRunning = bRun;
    m_iPresenterUserId = bRun ? iPresenterUserId : -1;
    QueueInternal(OperatingCommand(bRun), bRun ? iPresenterUserId : -1, "");
}

int SharingProcessorThread::OperatingCommand(bool bRun) const {
    return bRun ? PRESENTER_START_OPERATING : PRESENTER_STOP_OPERATING;
}

void SharingProcessorThread::Wake() {
    m_oQueue->Signal();
}

void SharingProcessorThread::NotifyRecorderStart() {
    QueueInternal(RECORDER_START, 0, "");
}

void SharingProcessorThread::PushMeetingPacket(OwnedMeetingPacket oPacket, int iUserId) {
    if (!oPacket)
        return;
    auto oItem = std::make_unique<Item>();
    oItem->oPacket = std::move(oPacket);
    oItem->iUserId = iUserId;
    ++m_iPacketsPushed;
    m_oQueue->Push(std::move(oItem));
}

void SharingProcessorThread::QueueInternal(int iCommand, int iUserId, const std::string& sExtra, intptr_t iValue) {
    OwnedMeetingPacket oPacket(new MeetingPacket);
    oPacket->m_iCommand = iCommand;
    oPacket->m_hFromUserId = uint16_t(iUserId);
    if (!sExtra.empty()) {
        // The text with its NUL, counted in the extra length as every sender does.
        oPacket->m_hExtraCommandLength = uint16_t(sExtra.size() + 1);
        oPacket->m_hTotalLength = MeetingPacket::HEADER_SIZE + oPacket->m_hExtraCommandLength;
        oPacket->m_sPacketBuffer = new char[size_t(oPacket->m_hTotalLength)]();
        oPacket->m_sExtraCommand = oPacket->m_sPacketBuffer + MeetingPacket::HEADER_SIZE;
        std::memcpy(oPacket->m_sExtraCommand, sExtra.c_str(), sExtra.size() + 1);
    }
    auto oItem = std::make_unique<Item>();
    oItem->oPacket = std::move(oPacket);
    oItem->iUserId = iUserId;
    oItem->iValue = iValue;
    ++m_iPacketsPushed;
    m_oQueue->Push(std::move(oItem));
}

void SharingProcessorThread::Note(const Item& uItem) {
    Taken u;
    u.iCommand = uItem.oPacket->m_iCommand;
    u.iUserId = uItem.iUserId;
    u.iValue = uItem.iValue;
    const MeetingPacket& o = *uItem.oPacket;
    if (o.m_sExtraCommand && o.m_hExtraCommandLength)
        u.sExtra.assign(o.m_sExtraCommand, strnlen(o.m_sExtraCommand, o.m_hExtraCommandLength));
    std::lock_guard<std::mutex> g(m_uTakenLock);
    m_dTaken.push_back(std::move(u));
    if (m_dTaken.size() > TAKEN_HISTORY)
        m_dTaken.pop_front();
}

std::vector<SharingProcessorThread::Taken> SharingProcessorThread::GetTaken() {
    std::lock_guard<std::mutex> g(m_uTakenLock);
    return std::vector<Taken>(m_dTaken.begin(), m_dTaken.end());
}

std::vector<int> SharingProcessorThread::GetTakenCommands() {
    std::vector<int> v;
    for (const Taken& u : GetTaken())
        v.push_back(u.iCommand);
    return v;
}

bool SharingProcessorThread::WaitUntilIdle(int iTimeoutMs) {
    auto uEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
    while (m_iPacketsTaken.load() < m_iPacketsPushed.load()) {
        if (!IsStarted() || std::chrono::steady_clock::now() >= uEnd)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void SharingProcessorThread::Run() {
    m_hStartedEvent.Set();
    while (!m_bExit) {
        OnWake();
        auto oList = m_oQueue->TakeAll();
        if (!oList || oList->empty()) {
            const int64_t iWaitMs = WakeIntervalMs();
            m_oQueue->Wait(iWaitMs < 0 ? Event::INFINITE_WAIT : iWaitMs);
            continue;
        }
        OnBatch(oList->size());
        for (std::unique_ptr<Item>& oItem : *oList) {
            const OwnedMeetingPacket& oPacket = oItem->oPacket;
            if (!oPacket)
                continue;
            Note(*oItem);
            if (oPacket->m_iCommand == CLIENT_EXIT)
                m_bExit = true;
            else if (!m_bExit)
                Handle(*oPacket, oItem->iUserId, oItem->iValue);
            ++m_iPacketsTaken;
        }
    }
    OnLoopEnd();
    m_bRunning = false;
}
