#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "client/SharingProcessor.h"
#include "support/MyThread.h"

// What the presenter and the viewer processor have in common. Work reaches a processor as
// typed records in its one mailbox (SharingMailboxThread), taken in post order a batch at a
// time; the records both sides take are declared here, and the entry points common to both
// post them. A packet from the meeting is never taken for one of these records: a packet
// bearing the number of a processor's own record is refused at the door (OwnRecordNumber).
// The thread keeps the flags the controller reads and, for inspection, notes the latest
// records in the numbers of the commands they stand for; the ticks that come on a clock (the
// presenter's heart-beat, the controller's keep-alive and heart-beat) are counted instead,
// since nothing a caller does decides how many of them fall between its own records.
class SharingProcessorThread : public SharingProcessor, public MyThread {
public:
    // How many taken records are remembered for inspection: enough for any one exchange,
    // bounded so that a long sharing session does not grow it.
    static constexpr size_t TAKEN_HISTORY = 256;
    // How many records may wait for the thread: far above what a live meeting queues (a viewer
    // leaves push mode at a batch of 60); more means the thread is stuck, and further posts
    // are refused.
    static constexpr size_t MAX_QUEUED = size_t(1) << 16;

    // One record the thread took, as the command it stands for.
    struct Taken {
        int iCommand = 0;
        int iUserId = 0;       // the sender the pusher named
        intptr_t iValue = 0;   // the value of an internal command (window handle)
        std::string sExtra;    // the extra text, up to its NUL
    };

    // ---- The records both sides take ----
    // A packet from the meeting, owned by the record; iUserId is its real sender.
    struct FromMeeting {
        OwnedMeetingPacket oPacket;
        int iUserId = 0;
    };
    // Operating starts (with the presenter's user id) or stops (-1).
    struct Operate {
        bool bRun = false;
        int iPresenterUserId = -1;
    };
    // A recording started.
    struct RecorderStarted {};

    SharingProcessorThread() = default;
    ~SharingProcessorThread() override;

    bool Start() override;
    void Stop() override;
    bool IsOperating() const override { return m_bRunning.load(); }
    void StartToOperate(bool bRun, int iPresenterUserId) override;
    void ShowViewer(bool bShow) override { m_bShowViewer = bShow; }
    void PushMeetingPacket(OwnedMeetingPacket oPacket, int iUserId) override;
    void NotifyRecorderStart() override;
    int GetPresenterUserId() const override { return m_iPresenterUserId.load(); }

    // A number that stands for one of the processors' own records: the items of the internal
    // list (support/MeetingCommands.h), the controller's ticks (132, 2107) and the pacing
    // thread's pushes (330, 333).
    static bool OwnRecordNumber(int iCommand);

    // Records noted so far, and the latest of them (tests).
    int GetPacketsTaken() const { return m_iPacketsTaken.load(); }
    // Ticks taken so far (the heart-beat's, the controller's, and the passes tests ask for).
    int GetTicksTaken() const { return m_iTicksTaken.load(); }
    // Packets refused because they bore one of the processors' own numbers.
    int GetRefusedPackets() const { return m_iRefusedPackets.load(); }
    std::vector<Taken> GetTaken();
    std::vector<int> GetTakenCommands();
    // Waits until the thread has taken every record posted so far (bounded; false on time-out).
    bool WaitUntilIdle(int iTimeoutMs = 30000);
    bool IsViewerShown() const { return m_bShowViewer.load(); }

protected:
    using Common = std::variant<FromMeeting, Operate, RecorderStarted>;
    // Posts a common record to the side's mailbox; false when it was refused.
    virtual bool PostCommon(Common uRecord) = 0;
    // Wakes the thread without a record (stop requests).
    virtual void WakeMailbox() = 0;

    // The work of a side around its records, on the thread; the base's bodies do nothing.
    // OnBatch gets the size of each batch before its first record; OnLoopEnd runs once after
    // the loop, before what is still queued is freed.
    virtual void OnBatch(size_t /*iItems*/) {}
    virtual void OnLoopEnd() {}
    // The commands an Operate record stands for.
    virtual int OperatingCommand(bool bRun) const;
    bool ExitRequested() const { return m_bExit.load(); }

    // The inspection history: a record as the command it stands for.
    void Note(int iCommand, int iUserId, intptr_t iValue = 0, std::string sExtra = std::string());
    void Note(const FromMeeting& uRecord);
    void Note(const Operate& uRecord);
    void Note(const RecorderStarted& uRecord);
    // A tick taken (counted, not noted).
    void CountTick() { ++m_iTicksTaken; }

    // The mailbox's account for WaitUntilIdle: a post before it is made (taken back when
    // refused), a record once handled.
    void CountPost() { ++m_iPosted; }
    void UncountPost() { --m_iPosted; }
    void CountHandled() { ++m_iHandled; }
    // The loop's end, after OnLoopEnd.
    void LoopEnded() { m_bRunning = false; }

private:
    std::atomic<bool> m_bExit{false};
    std::atomic<bool> m_bRunning{false};
    std::atomic<bool> m_bShowViewer{false};
    std::atomic<int> m_iPresenterUserId{-1};
    std::atomic<int> m_iPacketsTaken{0};
    std::atomic<int> m_iTicksTaken{0};
    std::atomic<int> m_iRefusedPackets{0};
    std::atomic<int> m_iPosted{0};
    std::atomic<int> m_iHandled{0};
    // Guards m_dTaken.
    std::mutex m_uTakenLock;
    std::deque<Taken> m_dTaken;
};
