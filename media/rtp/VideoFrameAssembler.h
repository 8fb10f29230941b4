#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

// Puts received VP8 and VP9 RTP payloads back together into frames, in decoding order.
//
// Packets are kept in a ring addressed by unwrapped sequence number. A frame is complete when
// its packets from the first (VP9 B on the base layer, VP8 S with partition 0) to the last
// (RTP marker) are all present with one timestamp. A complete frame is handed out when it
// follows the last one handed out (picture id + 1, or the next sequence number when the
// sender gives no picture id), or when it is a key frame, which needs nothing before it.
//
// When the next frame cannot be completed within the wait (losses NACK could not repair),
// the assembler gives up on everything before the next key frame and asks for one; it asks
// again every KEY_REQUEST_INTERVAL_MS until a key frame arrives. The buffer and every frame
// are capped before anything is allocated for them.
class VideoFrameAssembler {
public:
    static constexpr int CODEC_VP8 = 0;
    static constexpr int CODEC_VP9 = 1;
    static constexpr size_t SLOTS = 2048;
    static constexpr size_t MAX_FRAME_PACKETS = 1024;
    static constexpr size_t MAX_FRAME_BYTES = 4 * 1024 * 1024;
    static constexpr int64_t DEFAULT_MAX_WAIT_MS = 500;
    static constexpr int64_t KEY_REQUEST_INTERVAL_MS = 500;

    struct Frame {
        std::vector<uint8_t> m_vData;
        bool m_bKeyFrame = false;
        int m_iCodec = CODEC_VP9;
        uint32_t m_uTimeStamp = 0;
        uint16_t m_hPictureId = 0xffff;
        int m_iWidth = 0;  // from the VP9 scalability structure of a key frame, else 0
        int m_iHeight = 0;
        int64_t m_lFirstSequence = 0;
        int64_t m_lLastSequence = 0;
    };

    explicit VideoFrameAssembler(int64_t lMaxWaitMs = DEFAULT_MAX_WAIT_MS);

    // One media payload (descriptor and data) under its unwrapped sequence number. False when
    // it was not taken (malformed, late, duplicate, beyond the buffer).
    bool Insert(int64_t lSequence, uint32_t uTimeStamp, bool bMarker, int iCodec, const uint8_t* pPayload,
                size_t uSize, int64_t lNowMs);
    // Moves the frames that can be decoded now, in order, to vFrames.
    void PopFrames(std::vector<Frame>& vFrames);
    // True when a key frame should be requested now (the caller sends PLI).
    bool NeedKeyFrame(int64_t lNowMs);

    bool WaitingForKeyFrame() const { return m_bWaitingForKey; }
    // Packets before this are of no use any more (for the NACK list).
    int64_t LowestUsefulSequence() const { return m_lLowest; }
    size_t StoredPackets() const { return m_uStored; }
    uint64_t DroppedFrames() const { return m_lDroppedFrames; }

private:
    struct Slot {
        int64_t m_lSequence = INT64_MIN;
        uint32_t m_uTimeStamp = 0;
        bool m_bStart = false;
        bool m_bEnd = false;
        bool m_bKeyFrame = false;
        int m_iCodec = CODEC_VP9;
        int32_t m_iPictureId = -1;
        uint16_t m_hWidth = 0;
        uint16_t m_hHeight = 0;
        std::vector<uint8_t> m_vData;
    };

    Slot& At(int64_t lSequence) { return m_pSlots[size_t(lSequence) % SLOTS]; }
    bool Has(int64_t lSequence) const { return m_pSlots[size_t(lSequence) % SLOTS].m_lSequence == lSequence; }
    void CheckComplete(int64_t lSequence);
    void ClearBefore(int64_t lSequence);
    void ClearAll();
    bool Deliver(int64_t lFirst, int64_t lLast, std::vector<Frame>& vFrames);
    void StartWaitingForKey(int64_t lNowMs, const char* sWhy);

    int64_t m_lMaxWaitMs;
    std::unique_ptr<Slot[]> m_pSlots;
    std::map<int64_t, int64_t> m_mComplete; // first -> last sequence of complete frames
    bool m_bStarted = false;
    int64_t m_lLowest = 0;
    size_t m_uStored = 0;
    bool m_bWaitingForKey = true;
    int64_t m_lWaitingSinceMs = 0;
    int64_t m_lLastKeyRequestMs = INT64_MIN / 2;
    int64_t m_lPendingSinceMs = 0;
    int64_t m_lNowMs = 0;
    bool m_bHasLast = false;
    int32_t m_iLastPictureId = -1;
    int64_t m_lLastEnd = 0;
    uint64_t m_lDroppedFrames = 0;
};
