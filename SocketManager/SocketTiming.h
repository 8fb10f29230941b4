#pragma once

#include <cstdint>
#include <functional>

// Every time-out and pause of the TCP/TLS socket layer in one place. The defaults are the
// values the layer runs with; tests shorten them and replace the clock.
struct SocketTiming {
    // Inbound wait for socket events; also sizes the stop waits (this + 2 seconds).
    int m_iSelectTimeoutMs = 5000;
    // A connect, TLS hand-shake included, that has not completed within this is given up.
    int m_iConnectTimeoutMs = 5000;
    // Reconnection pause: min(attempt, m_iReconnectStepLimit) times this.
    int m_iReconnectStepMs = 3000;
    int m_iReconnectStepLimit = 4;
    // Outbound wait for writability: 5 s and 5,000 microseconds.
    int m_iOutboundSelectTimeoutMs = 5005;
    // Pause of the outbound thread when packets wait and no socket was writable.
    int m_iOutboundIdleSleepMs = 20;
    // Packets that cannot be written this long after their first attempt are dropped.
    int m_iOutboundPacketBlockedTimeout = 60;
    int m_iOutboundPacketBlockedTimeoutForBigDownload = 600;
    // The seconds clock the outbound time-outs are measured on (null: the monotonic clock).
    std::function<int64_t()> m_fNowSeconds;

    int64_t NowSeconds() const;
};
