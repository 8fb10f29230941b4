#pragma once

#include "SocketManager/SocketTiming.h"

// Every wait of the live client in one place, so tests can run the connection road in
// milliseconds. The defaults are the product's values.
struct ClientTiming {
    // The heartbeat thread's tick, and how many ticks make one controller heartbeat.
    int m_iTickMs = 1000;
    int m_iTicksPerHeartbeat = 5;
    // Client::Run: up to this many polls, one tick apart, for the first socket; then the
    // settle time after a direct connection (also after the alternative address).
    int m_iFirstSocketPolls = 6;
    int m_iPollMs = 1000;
    int m_iSettleMs = 7000;
    // Client::Run: the wait after a tunnel start.
    int m_iTunnelSettleMs = 14000;
    // Client::Connect2: polls for the new socket.
    int m_iConnect2Polls = 3;
    // The helper's pause before a rejoin.
    int m_iRejoinPauseMs = 3000;
    // The firewall watch: rounds of one poll each ("<__QA_TEST__>" Y skips it).
    int m_iFirewallWatchRounds = 120;
    // A reconnection this soon after a heartbeat-limit close counts as quick.
    int m_iQuickReconnectSeconds = 7;
    // The controller's pauses that let a stopping viewer finish before it starts again: after
    // a viewer start, and between a viewer's stop and its restart.
    int m_iViewerStartPauseMs = 3;
    int m_iViewerRestartPauseMs = 500;
    // How long a newcomer holds a word about it that it cannot judge before it knows the host
    // (AdmissionWindow: a 5, and once its uid is public a 4 too), counted from the word, or
    // from the answer that ends its reconnection's wait when that is later; the clock decides
    // when every held word is due, and at the latest three holds after the first. The host
    // answers the router's 30 at once with its 4 or its 5, and the router relays both, and its
    // list after a 4, on the newcomer's one ordered connection, so the host's word follows
    // another participant's within a round trip through the host. Measured from the 30 to
    // the host's 4 at the router with the host behind the HTTPS tunnel and the tests' slow
    // proxy (bench/AdmissionGapBench, ASan build, 60 runs each): median 19 ms, 90th
    // percentile 54 ms, worst 112 ms at a load of 30; with eight busy threads beside it,
    // worst 357 ms (load 25), and 226 ms (load 40, beside an uncached build). Four seconds stay
    // an order of magnitude above the worst gap seen, and are still a short wait on a locked
    // meeting's "no" (the newcomer shows that it waits for the host meanwhile).
    int m_iRejectionHoldMs = 4000;
    // How long a newcomer whose connection was cut keeps the words it holds while no answer
    // ends its reconnection's wait (AdmissionWindow): the socket layer's attempts and the
    // helper's rejoin after a not-ready notice take seconds; a wait this much longer means
    // the host's word, if any, is asked for again after the reconnection, and what was held is
    // dropped (the newcomer keeps waiting).
    int m_iRejoinWaitLimitMs = 60000;
    // The socket layer's own waits (connect time-out, reconnection back-off).
    SocketTiming m_uSocketTiming;

    // The one timing the process uses; tests replace it before the client runs.
    static ClientTiming& Get() {
        static ClientTiming uTiming;
        return uTiming;
    }
};
