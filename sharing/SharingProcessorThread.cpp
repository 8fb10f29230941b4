/*
 * Carries work from callers' threads to one processor thread and records what that thread took.
 * The entry points wrap their arguments in typed records for PostCommon, which the derived class
 * ties to its mailbox; the Note overloads turn taken records back into command numbers for a
 * bounded history. A derived class must call Stop while its mailbox still exists.
 */
#include "sharing/SharingProcessorThread.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <thread>

#include "support/MeetingCommands.h"
#include "support/MyLog.h"

using namespace MeetingCommand;

// The side's mailbox is gone by now: a side stops its thread in its own destructor.
SharingProcessorThread::~SharingProcessorThread() = default;

bool SharingProcessorThread::Start() {
    if (IsStarted())
        return true;
    // Stop leaves this flag true; unless it is cleared before the thread runs, a restarted loop
    // would end at its first check.
    m_bExit = false;
    return StartThreadAndWait();
}

void SharingProcessorThread::Stop() {
    if (!IsStarted())
        return;
    // Records still queued are not handled: they go with the mailbox.
    m_bExit = true;
    // The flag is set before the wake: a thread woken first could see no stop request, sleep again
    // and leave Join waiting.
    WakeMailbox();
    Join();
}

void SharingProcessorThread::StartToOperate(bool bRun, int iPresenterUserId) {
    // Both values change on the caller's thread, so the getters answer before the record is taken.
    // Stopping ignores the id: StartToOperate(false, 7) stores and posts -1.
    m_bRunning = bRun;
    m_iPresenterUserId = bRun ? iPresenterUserId : -1;
    PostCommon(Operate{bRun, bRun ? iPresenterUserId : -1});
}

int SharingProcessorThread::OperatingCommand(bool bRun) const {
    return bRun ? PRESENTER_START_OPERATING : PRESENTER_STOP_OPERATING;
}

void SharingProcessorThread::NotifyRecorderStart() {
    PostCommon(RecorderStarted{});
}

bool SharingProcessorThread::OwnRecordNumber(int iCommand) {
// Expands each item of the list to its number and a comma, so an item added there is refused here
// without further change.
#define QL_OWN_RECORD_NUMBER(sName, iNumber) iNumber,
    static constexpr int kInternal[] = {QL_MEETING_INTERNAL_COMMAND_LIST(QL_OWN_RECORD_NUMBER)};
#undef QL_OWN_RECORD_NUMBER
    static constexpr int kTicksAndPushes[] = {PRESENTER_KEEP_ALIVE_VIEWER, VIEWER_HEART_BEAT,
                                              PUSH_REQUESTER_VOVIEWER_REQUEST_PRESENTER,
                                              PUSH_REQUESTER_VIEWER_REQUEST_PRESENTER};
    return std::find(std::begin(kInternal), std::end(kInternal), iCommand) != std::end(kInternal) ||
           std::find(std::begin(kTicksAndPushes), std::end(kTicksAndPushes), iCommand) != std::end(kTicksAndPushes);
}

void SharingProcessorThread::PushMeetingPacket(OwnedMeetingPacket oPacket, int iUserId) {
    if (!oPacket)
        return;
    // Only the entry points make a processor's own records; whoever pushed such a number
    // (the network, a stray hand-off) is not heard.
    if (OwnRecordNumber(oPacket->m_iCommand)) {
        ++m_iRefusedPackets;
        LOG_WRITE("SharingProcessorThread::PushMeetingPacket", 2,
                  "a packet bearing command %d, the number of a processor's own record, from %d: dropped",
                  oPacket->m_iCommand, iUserId);
        return;
    }
    PostCommon(FromMeeting{std::move(oPacket), iUserId});
}

void SharingProcessorThread::Note(int iCommand, int iUserId, intptr_t iValue, std::string sExtra) {
    ++m_iPacketsTaken;
    std::lock_guard<std::mutex> g(m_uTakenLock);
    m_dTaken.push_back(Taken{iCommand, iUserId, iValue, std::move(sExtra)});
    if (m_dTaken.size() > TAKEN_HISTORY)
        m_dTaken.pop_front();
}

void SharingProcessorThread::Note(const FromMeeting& uRecord) {
    const MeetingPacket& o = *uRecord.oPacket;
    std::string sExtra;
    // The length only bounds the search for the NUL: length 10 with a NUL at index 4 keeps four
    // characters.
    if (o.m_sExtraCommand && o.m_hExtraCommandLength)
        sExtra.assign(o.m_sExtraCommand, strnlen(o.m_sExtraCommand, o.m_hExtraCommandLength));
    Note(o.m_iCommand, uRecord.iUserId, 0, std::move(sExtra));
}

void SharingProcessorThread::Note(const Operate& uRecord) {
    Note(OperatingCommand(uRecord.bRun), uRecord.iPresenterUserId);
}

void SharingProcessorThread::Note(const RecorderStarted&) {
    Note(RECORDER_START, 0);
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
    // A post is counted before it is queued and a record as handled only after OnBatchEnd, so once
    // the counts meet, the batch's closing work is done too.
    while (m_iHandled.load() < m_iPosted.load()) {
        if (!IsStarted() || std::chrono::steady_clock::now() >= uEnd)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
