#pragma once

#include <atomic>

class InboundQueue;

// The queues between the media engines and the UDP transport above them. The send queue
// (UDPPacket items) exists while the UDP send thread does; the two receive queues
// (VMediaPacket records of received datagrams) are set by the media client ('M', voice) and
// the video client ('V', webcams) when they make their queues, and are null until then:
// datagrams for a missing queue are dropped.
struct UDPQueues {
    static inline std::atomic<InboundQueue*> m_oUDPOutboundQueue{nullptr};
    static inline std::atomic<InboundQueue*> m_oMediaUDPInboundQueue{nullptr};
    static inline std::atomic<InboundQueue*> m_oVideoUDPInboundQueue{nullptr};
};
