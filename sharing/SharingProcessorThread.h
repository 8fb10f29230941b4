#pragma once

#include <atomic>

#include "client/SharingProcessor.h"
#include "support/MyThread.h"

class InboundQueue;

// The thread shared by the presenter and the viewer processor: a queue of meeting packets
// the thread owns once pushed. Screen sharing itself is not built yet: the thread takes its
// packets and frees them, and keeps the flags the controller reads.
class SharingProcessorThread : public SharingProcessor, public MyThread {
public:
    // The internal command that stops a processor's thread.
    static constexpr int STOP_COMMAND = 64;

    SharingProcessorThread();
    ~SharingProcessorThread() override;

    bool Start() override;
    void Stop() override;
    bool IsOperating() const override { return m_bRunning.load(); }
    void StartToOperate(bool bRun, int iPresenterUserId) override;
    void ShowViewer(bool bShow) override { m_bShowViewer = bShow; }
    void PushMeetingPacket(OwnedMeetingPacket oPacket, int iUserId) override;

    // Packets taken off the queue so far (tests).
    int GetPacketsTaken() const { return m_iPacketsTaken.load(); }
    int GetPresenterUserId() const { return m_iPresenterUserId.load(); }
    bool IsViewerShown() const { return m_bShowViewer.load(); }

protected:
    void Run() override;

private:
    InboundQueue* m_oQueue;
    std::atomic<bool> m_bExit{false};
    std::atomic<bool> m_bRunning{false};
    std::atomic<bool> m_bShowViewer{false};
    std::atomic<int> m_iPresenterUserId{-1};
    std::atomic<int> m_iPacketsTaken{0};
};
