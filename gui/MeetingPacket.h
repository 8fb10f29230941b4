#pragma once

#include <cstdint>
#include <memory>

#include "gui/OutboundPacket.h"

// One meeting packet: the 16-byte "W2" header, the extra-command text and the data. A plain
// record created with new; destroying it does not free m_sPacketBuffer, which belongs to
// whoever holds the packet last.
class MeetingPacket {
public:
    static constexpr int HEADER_SIZE = 16;
    // The audio-conference command band travels in plain even when the payload cipher is on.
    static constexpr int PLAIN_COMMAND_FIRST = 4000;
    static constexpr int PLAIN_COMMAND_LAST = 4500;

    MeetingPacket();
    ~MeetingPacket();

    // Writes the header into sBuffer (or a new buffer of m_hTotalLength bytes when null),
    // places the extra text and data and applies the payload cipher. False, with the header
    // written, when a part of nonzero length has no source.
    bool WriteHeader(char* sBuffer);

    // Queues a finished packet on its socket's outbound queue; false when that socket has no
    // queue. The packet is the hook's either way: a refused one is destroyed. The socket
    // layer, which sits above this one, installs it when its table is built; until then
    // packets are dropped.
    using OutboundQueueFunction = bool (*)(std::unique_ptr<OutboundPacket> oPacket);
    static OutboundQueueFunction m_pQueueOutboundPacket;

    // The one way onto the hook: false when the packet was dropped (no socket index, no hook
    // installed, or a socket without a queue).
    static bool QueueOutbound(std::unique_ptr<OutboundPacket> oPacket);

    // Hands the buffer WriteHeader wrote (m_hTotalLength bytes) to this packet's socket as one
    // outbound packet; the record keeps no buffer afterwards, and its text and data pointers,
    // which pointed into it, are cleared. False when it was dropped, or nothing was written.
    bool QueueWritten();

    int m_iCommand = 0;
    int m_iMeetingId = -1;
    uint16_t m_hExtraCommandLength = 0;
    uint32_t m_lDataLength = 0;
    int m_hTotalLength = 0;
    uint16_t m_hFromUserId = 0;
    uint16_t m_hToUserId = 0;
    uint16_t m_hSequenceNumber = 0;
    char* m_sExtraCommand = nullptr;
    char* m_sData = nullptr;
    char* m_sPacketBuffer = nullptr;
    int m_iConsumerTag = 0;
    int m_iSocketIndex = 0;
    int m_iInternalValue = 0;
    bool m_bSendInPlain = false;
};

// A meeting packet together with its buffer, which the record itself does not free. Every
// holder on the client's threads keeps a packet in this form; a queue of them owns them the
// same way, and the receiver takes each back in this form.
struct MeetingPacketDeleter {
    void operator()(MeetingPacket* oPacket) const {
        if (!oPacket)
            return;
        delete[] oPacket->m_sPacketBuffer;
        delete oPacket;
    }
};

using OwnedMeetingPacket = std::unique_ptr<MeetingPacket, MeetingPacketDeleter>;

// The one send routine for packets built from values: builds the packet, writes its header
// and queues it on the socket's outbound queue. Always true; a packet for a socket without
// an outbound queue is dropped.
bool WriteMeetingPacket(int iCommand, uint16_t hToUserId, uint16_t hFromUserId, int iSocketIndex,
                        uint16_t hExtraLength, uint32_t lDataLength, const char* sExtra,
                        const char* sData);
