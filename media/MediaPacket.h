#pragma once

#include <cstdint>
#include <memory>

#include "support/InboundQueueFwd.h"

class VoiceEngineWrapper;

// The audio media packet ('M'): a 15-byte big-endian header and the payload. A plain record;
// the buffer belongs to whoever holds the packet last.
class MediaPacket {
public:
    static constexpr int HEADER_SIZE = 15;
    static constexpr int TEXT_SIZE = 512;

    MediaPacket();
    // Items are freed through this type whatever record they are (the UDP receiver queues
    // VMediaPacket records).
    virtual ~MediaPacket() = default;
    MediaPacket(const MediaPacket&) = default;
    MediaPacket& operator=(const MediaPacket&) = default;

    // Writes the header into sBuffer (or a new buffer of m_hTotalLength bytes when null) and
    // copies the payload into a buffer made here. False when a payload is due but missing.
    bool WriteHeader(char* sBuffer);

    int m_iCommand = 0;
    uint16_t m_hFromUserId = 0;
    uint8_t m_cFlag = 0;
    int m_iPayloadLength = 0;
    int m_hTotalLength = 0;
    uint16_t m_hSequenceNumber = 0;
    uint32_t m_lTimeStamp = 0;
    int m_iPayloadType = 2;
    char m_sText[TEXT_SIZE];
    char* m_sPayload = nullptr;
    char* m_sBuffer = nullptr;
    // A channel removal (command 40) names the engine it is handed back to. Only compared
    // with the controller's own engines, never followed otherwise.
    const VoiceEngineWrapper* m_oRemovalEngine = nullptr;
    // Set for a packet carried inside a meeting packet (the meeting connection's voice): the
    // 'M' bytes are the buffer, and until its header is read m_hFromUserId is the sender the
    // meeting door took the carrier from. Clear on items this process's threads make.
    bool m_bCarried = false;
    // The carrier came from the router's side (the router itself, or a command only the
    // router's side sends): the inner header's sender is the router's word, not a claim of
    // the carrier's.
    bool m_bCarriedByRouter = false;
};

// Frees a media packet record with its buffer (the payload points into the buffer or belongs
// to the caller), whatever record it is: the UDP receiver hands on VMediaPacket records.
struct MediaPacketDeleter {
    void operator()(MediaPacket* oPacket) const {
        if (!oPacket)
            return;
        delete[] oPacket->m_sBuffer;
        delete oPacket;
    }
};

using OwnedMediaPacket = std::unique_ptr<MediaPacket, MediaPacketDeleter>;
// The media client's queues: the voice engine's thread and its helper.
using MediaPacketQueue = InboundQueue<MediaPacket, MediaPacketDeleter>;
