#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/SharingProcessor.h"
#include "support/InboundQueueFwd.h"
#include "support/MyThread.h"

// The thread shared by the presenter and the viewer processor: a queue of meeting packets
// the thread owns once pushed. The entry points queue their internal commands to the thread
// as the sharing protocol orders them; each processor handles what it takes through the
// hooks below (a batch at a time), and the thread notes the latest packets for inspection,
// frees them, and keeps the values the setters set and the flags the controller reads.
class SharingProcessorThread : public SharingProcessor, public MyThread {
public:
    // How many taken packets are remembered for inspection: enough for any one exchange,
    // bounded so that a long sharing session does not grow it.
    static constexpr size_t TAKEN_HISTORY = 256;

    // One packet the thread took off its queue.
    struct Taken {
        int iCommand = 0;
        int iUserId = 0;       // the sender the pusher named
        intptr_t iValue = 0;   // the value of an internal command (window handle)
        std::string sExtra;    // the extra text, up to its NUL
    };

    SharingProcessorThread();
    ~SharingProcessorThread() override;

    bool Start() override;
    void Stop() override;
    bool IsOperating() const override { return m_bRunning.load(); }
    void StartToOperate(bool bRun, int iPresenterUserId) override;
    void ShowViewer(bool bShow) override { m_bShowViewer = bShow; }
    void PushMeetingPacket(OwnedMeetingPacket oPacket, int iUserId) override;
    void NotifyRecorderStart() override;
    int GetPresenterUserId() const override { return m_iPresenterUserId.load(); }

    // Packets taken off the queue so far, and the latest of them (tests).
    int GetPacketsTaken() const { return m_iPacketsTaken.load(); }
    std::vector<Taken> GetTaken();
    std::vector<int> GetTakenCommands();
    // Waits until the thread has taken every packet pushed so far (bounded; false on time-out).
    bool WaitUntilIdle(int iTimeoutMs = 5000);
    bool IsViewerShown() const { return m_bShowViewer.load(); }

protected:
    void Run() override;
    // Queues an internal command without data: iUserId as its sender, sExtra (may be empty)
    // as its text, iValue kept beside it.
    void QueueInternal(int iCommand, int iUserId, const std::string& sExtra, intptr_t iValue = 0);

    // The work of a side, on the thread; the base's bodies do nothing. OnWake runs each time
    // the thread wakes (a push, Wake, or WakeIntervalMs passing), before the batch; OnBatch
    // gets the batch's size; Handle each packet in order while no exit was asked for (the
    // packet is freed after it unless Handle moved its buffer out); OnLoopEnd once after the
    // loop, before what is still queued is freed.
    virtual void OnWake() {}
    virtual void OnBatch(size_t /*iItems*/) {}
    virtual void Handle(MeetingPacket& /*oPacket*/, int /*iUserId*/, intptr_t /*iValue*/) {}
    virtual void OnLoopEnd() {}
    // How long the loop sleeps without a push before OnWake runs anyway (<0: until a push).
    virtual int64_t WakeIntervalMs() const { return -1; }
    // The commands StartToOperate queues.
    virtual int OperatingCommand(bool bRun) const;
    // Wakes the thread without an item.
    void Wake();
    bool ExitRequested() const { return m_bExit.load(); }

private:
    struct Item;
    void Note(const Item& uItem);

    std::unique_ptr<InboundQueue<Item>> m_oQueue;
    std::atomic<bool> m_bExit{false};
    std::atomic<bool> m_bRunning{false};
    std::atomic<bool> m_bShowViewer{false};
    std::atomic<int> m_iPresenterUserId{-1};
    std::atomic<int> m_iPacketsTaken{0};
    std::atomic<int> m_iPacketsPushed{0};
    // Guards m_dTaken.
    std::mutex m_uTakenLock;
    std::deque<Taken> m_dTaken;
};
