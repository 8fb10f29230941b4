/*
 * Counts ticks on its own thread and, at fixed multiples, queues a file-transfer check and reports
 * the client status.
 */
#include "facade/gui/GUITimer.h"

#include "facade/dialogs/VFileTransferDialog.h"
#include "gui/VirtualGUI.h"
#include "support/InboundQueue.h"

std::atomic<int> g_iGUITimerTick {0};

GUITimer::GUITimer() : m_hStopEvent(true, false) {}

GUITimer::~GUITimer() {
    Stop();
}

void GUITimer::Start() {
    m_bTimeCritical = false;
    m_bStop = false;
    m_hStopEvent.Reset();
    StartThreadAndWait();
}

void GUITimer::Stop() {
    m_bStop = true;
    m_hStopEvent.Set();
    Join();
}

void GUITimer::Run() {
    while (!m_bStop.load()) {
        Tick();
        // Waiting on the stop event rather than sleeping lets Stop end the thread at once.
        m_hStopEvent.Wait(m_iTimerInterval);
    }
}

void GUITimer::Tick() {
    int iTick = ++g_iGUITimerTick;
    // With the limit of 10 the eleventh tick gets through, so a period is 11 x 100 ms = 1.1 s and
    // the status report, due every 6 periods, comes every 6.6 s.
    if (iTick <= m_iTickLimit)
        return;
    g_iGUITimerTick = 0;
    if (++m_iPeriodCount > 10) {
        m_iPeriodCount = 0;
        g_oFileTransferQueue.Push(std::make_unique<FileTransferRequest>());
    }
    if (++m_iStatusCount > 5) {
        m_iStatusCount = 0;
        VirtualGUI::ReportClientStatusToService();
    }
}
