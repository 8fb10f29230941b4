#pragma once

#include <atomic>

#include "media/MediaPacket.h"
#include "media/UDPPacket.h"
#include "media/VMediaPacket.h"

// The queues between the media engines and the UDP transport above them. The send queue
// exists while the UDP send thread does; the two receive queues (VMediaPacket records of
// received datagrams) are set by the media client ('M', voice) and the video client ('V',
// webcams) when they make their queues, and are null until then: datagrams for a missing
// queue are dropped.
struct UDPQueues {
    static inline std::atomic<UDPPacketQueue*> m_oUDPOutboundQueue{nullptr};
    static inline std::atomic<MediaPacketQueue*> m_oMediaUDPInboundQueue{nullptr};
    static inline std::atomic<VMediaPacketQueue*> m_oVideoUDPInboundQueue{nullptr};
};
