#pragma once

#include <cstdint>
#include <netinet/in.h>

#include "media/MediaPacket.h"

// The video media packet ('V'): a 12-byte big-endian header (sender, command, camera feed,
// payload length, extra length), the extra text and the payload. The UDP receiver wraps
// every datagram, 'M' or 'V', in one of these.
class VMediaPacket : public MediaPacket {
public:
    static constexpr int HEADER_SIZE = 12;

    VMediaPacket();

    // Writes the header into sBuffer (or a new buffer of m_hTotalLength bytes when null),
    // copies the extra text, and the payload into a buffer made here. False when a part of
    // nonzero length has no source.
    bool WriteHeader(char* sBuffer);

    int m_iVCommand = 255;
    uint16_t m_hExtraLength = 0;
    char* m_sExtra = nullptr;
    int m_iCameraFeedId = -1;
    // Set for a packet that arrived inside a meeting packet: the 'V' bytes are the payload.
    bool m_bTunnelled = false;
    // Items made inside the client: a user id or a display format.
    int m_iArgument = 0;
    // A received datagram: set for a voice ('M') datagram, clear for a webcam ('V') one; the
    // sender's address. m_sBuffer then holds the datagram (a buffer of
    // ClientUDPSocketManager's datagram size, owned by whoever holds the record) and
    // m_hTotalLength its length.
    bool m_bAudioDatagram = false;
    sockaddr_in m_uFromAddress{};
    // Set by the UDP receiver on every datagram it hands on: the packet came from the network
    // and m_uFromAddress says from where. Clear on items made inside this process (their
    // buffer, if any, was written here) and on recorded packets.
    bool m_bDatagram = false;
};

// Frees a video packet record with what it owns: a received or written packet owns its
// buffer (extra and payload point into it); a local item without a buffer owns its extra
// and payload.
struct VMediaPacketDeleter {
    void operator()(VMediaPacket* oPacket) const {
        if (!oPacket)
            return;
        if (oPacket->m_sBuffer != nullptr) {
            delete[] oPacket->m_sBuffer;
        } else {
            delete[] oPacket->m_sExtra;
            delete[] oPacket->m_sPayload;
        }
        delete oPacket;
    }
};

using OwnedVMediaPacket = std::unique_ptr<VMediaPacket, VMediaPacketDeleter>;
// The video client's queue.
using VMediaPacketQueue = InboundQueue<VMediaPacket, VMediaPacketDeleter>;
