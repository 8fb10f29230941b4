#pragma once

#include <atomic>
#include <cstdint>

#include "gui/TCPPacket.h"
#include "platform/Event.h"
#include "support/AudioCommands.h"
#include "support/MyThread.h"

// The client's one-second clock thread: keeps the seconds clock, queues a heartbeat item for
// the controller every fifth tick, reports the microphone level to the server every tick,
// times out a pending PBX call and asks the server to confirm a mute. The tick length comes
// from ClientTiming.
class HeartBeat : public MyThread {
public:
    static constexpr int MUTE_CHECK_TICKS = 6;
    // The media client's heartbeat command.
    static constexpr int MEDIA_HEART_BEAT = AudioMediaCommand::MEDIA_HEART_BEAT;

    HeartBeat(TCPPacketQueue* oQueue, int iValue1, int iValue2);
    // Stops and joins the thread when it runs.
    ~HeartBeat() override;

    // Ends the loop at once (the sleep is interrupted).
    void RequestStop();
    // One tick's duties after the sleep (the thread's step; public for the tests).
    void Tick();
    int GetTicks() const { return m_iTicks.load(); }

protected:
    void Run() override;

private:
    TCPPacketQueue* m_oQueue;
    int m_iValue1;
    int m_iValue2;
    std::atomic<bool> m_bStop{false};
    Event m_hStopEvent{true, false};
    std::atomic<int> m_iTicks{0};
    int m_iPBXTicks = 0;
    int m_iMuteCheckTicks = 0;
    // The last report carried a level: one report of zeros follows when reporting stops.
    bool m_bLevelReported = false;
};
