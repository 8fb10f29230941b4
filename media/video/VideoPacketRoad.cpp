/*
 * Builds the binary video packets and hands finished ones to the UDP send queue. The two writers
 * are static and touch no shared state: the text form measures its string and passes it on to the
 * raw-byte form, which lays out the whole packet in one buffer. Sending is a separate step that
 * reads the process-wide queue pointer and server address, both atomics, and drops the packet
 * while either is unset.
 */
#include "media/video/VideoPacketRoad.h"

#include <algorithm>
#include <cstring>

#include <arpa/inet.h>

#include "media/UDPPacket.h"
#include "media/UDPQueues.h"
#include "support/HostLookup.h"
#include "support/InboundQueue.h"
#include "support/MyLog.h"

std::vector<uint8_t> VideoPacketRoad::WriteVideoPacket(int iFromUserId, int iCommand, int iCameraFeedId,
                                                       const char* sExtra, const uint8_t* sPayload,
                                                       int iPayloadLength)
{
    // The terminating NUL is counted, so "AB" travels as 3 bytes and an empty string as 1; only a
    // null pointer gives no extra at all.
    return WriteVideoPacket(iFromUserId, iCommand, iCameraFeedId, reinterpret_cast<const uint8_t*>(sExtra),
                            sExtra != nullptr ? int(std::strlen(sExtra) + 1) : 0, sPayload, iPayloadLength);
}

std::vector<uint8_t> VideoPacketRoad::WriteVideoPacket(int iFromUserId, int iCommand, int iCameraFeedId,
                                                       const uint8_t* sExtra, int iExtraLength,
                                                       const uint8_t* sPayload, int iPayloadLength)
{
    // The extra length travels in 16 bits; a longer extra is cut rather than mislabelled.
    const size_t uExtraLength = sExtra != nullptr && iExtraLength > 0 ? std::min<size_t>(size_t(iExtraLength), 0xFFFF) : 0;
    const size_t uPayloadLength = sPayload != nullptr && iPayloadLength > 0 ? size_t(iPayloadLength) : 0;
    std::vector<uint8_t> vPacket(VIDEO_HEADER_LENGTH + uExtraLength + uPayloadLength);
    vPacket[0] = 'V';
    // Numbers go out high byte first: sender 300 becomes bytes 1 and 44. The casts keep only the
    // low 16 bits of the sender and command and the low 8 bits of the feed id.
    vPacket[1] = uint8_t(iFromUserId >> 8);
    vPacket[2] = uint8_t(iFromUserId);
    vPacket[3] = uint8_t(iCommand >> 8);
    vPacket[4] = uint8_t(iCommand);
    vPacket[5] = uint8_t(iCameraFeedId);
    vPacket[6] = uint8_t(uPayloadLength >> 24);
    vPacket[7] = uint8_t(uPayloadLength >> 16);
    vPacket[8] = uint8_t(uPayloadLength >> 8);
    vPacket[9] = uint8_t(uPayloadLength);
    vPacket[10] = uint8_t(uExtraLength >> 8);
    vPacket[11] = uint8_t(uExtraLength);
    if (uExtraLength)
        std::memcpy(vPacket.data() + VIDEO_HEADER_LENGTH, sExtra, uExtraLength);
    if (uPayloadLength)
        std::memcpy(vPacket.data() + VIDEO_HEADER_LENGTH + uExtraLength, sPayload, uPayloadLength);
    return vPacket;
}

void VideoPacketRoad::QueueUdpPacket(const std::vector<uint8_t>& vPacket)
{
    // Loaded once into a local, so the null check and the later Push use the same pointer even if
    // another thread stores a new one.
    UDPPacketQueue* oQueue = UDPQueues::m_oUDPOutboundQueue.load();
    if (oQueue == nullptr || vPacket.empty())
        return;
    // Before the connection has named the video server there is nowhere to send to: address 0
    // would reach this machine.
    const uint32_t uServer = m_uVideoServerAddress.load();
    if (uServer == 0) {
        LOG_WRITE("VideoClientController::QueueUdpPacket", 2, "no video server address yet: a %zu-byte datagram dropped",
                  vPacket.size());
        return;
    }
    // The address is already in network order and is copied as it stands; only the port needs
    // htons.
    sockaddr_in uAddress {};
    uAddress.sin_family = AF_INET;
    uAddress.sin_addr.s_addr = uServer;
    uAddress.sin_port = htons(uint16_t(HostLookup::MapPort(VIDEO_SERVER_UDP_PORT)));
    char* sData = new char[vPacket.size()];
    std::memcpy(sData, vPacket.data(), vPacket.size());
    oQueue->Push(std::make_unique<UDPPacket>(sData, int(vPacket.size()), uAddress));
}
