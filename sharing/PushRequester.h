#pragma once

#include <atomic>

// Pushes update requests on a view-only viewer's behalf at a pace set by the meeting socket,
// the CPU and the viewer's reported delay.
class PushRequester {
public:
    // How many queued outbound packets count as a busy meeting socket: 5 at each start, raised
    // by the delta writers to the packets of the largest delta plus two. Read by the pushing
    // thread, written by the presenter's.
    static inline std::atomic<int> m_iMinOutboundQueueSizeWhenSocketIsBusyForPush{5};
};
