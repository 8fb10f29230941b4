/*
 * Collects packet payloads in a ring until whole frames can be handed out in an order a decoder
 * can use. Insert strips the descriptor, stores the data and lets CheckComplete record a finished
 * frame in m_mComplete; PopFrames then picks frames from that map and Deliver joins their packets.
 * Deliver and the skips to a key frame move m_lLowest forward through ClearBefore, and Insert
 * refuses anything below it. NeedKeyFrame has to be polled with the time, as it is what turns a
 * stalled frame into a wait for a key frame.
 */
#include "media/rtp/VideoFrameAssembler.h"

#include <iterator>

#include "media/rtp/RtpDropLog.h"
#include "media/rtp/RtpVp8Descriptor.h"
#include "media/rtp/RtpVp9Descriptor.h"
#include "support/MyLog.h"

namespace {
constexpr int32_t NO_PICTURE_ID = -1;
// A picture id is kept with its length: 15-bit ids wrap at 32768, 7-bit ones at 128.
constexpr int32_t LONG_ID_FLAG = 0x10000;

int32_t KeepPictureId(uint16_t hId, bool bLong)
{
    if (hId == RtpVp9Descriptor::NO_PICTURE_ID)
        return NO_PICTURE_ID;
    // The flag keeps a 7-bit 5 distinct from a 15-bit 5, so a change of id length is not taken for
    // a sequence.
    return bLong ? int32_t(hId & 0x7fff) | LONG_ID_FLAG : int32_t(hId & 0x7f);
}

// Adds one within the id's own range: 127 is followed by 0 for short ids, 32767 by 0 for long
// ones. Neither argument may be NO_PICTURE_ID, because -1 has the flag bit set and would pass for
// a long id.
bool FollowsPictureId(int32_t iLast, int32_t iNext)
{
    if ((iLast & LONG_ID_FLAG) != (iNext & LONG_ID_FLAG))
        return false;
    const int32_t iMask = (iLast & LONG_ID_FLAG) ? 0x7fff : 0x7f;
    return (((iLast & iMask) + 1) & iMask) == (iNext & iMask);
}
} // namespace

VideoFrameAssembler::VideoFrameAssembler(int64_t lMaxWaitMs) : m_lMaxWaitMs(lMaxWaitMs), m_pSlots(std::make_unique<Slot[]>(SLOTS)) {}

bool VideoFrameAssembler::Insert(int64_t lSequence, uint32_t uTimeStamp, bool bMarker, int iCodec,
                                 const uint8_t* pPayload, size_t uSize, int64_t lNowMs)
{
    // Kept because PopFrames takes no time of its own, and Deliver needs one for its timers.
    m_lNowMs = lNowMs;
    if (pPayload == nullptr || uSize == 0)
        return false;
    Slot uNew;
    size_t uHeader = 0;
    if (iCodec == CODEC_VP9) {
        RtpVp9Descriptor u;
        if (!RtpVp9Descriptor::Parse(pPayload, uSize, u, uHeader))
            return false;
        // Higher spatial layers of the same picture do not start a frame; they join the one begun
        // by layer 0.
        uNew.m_bStart = u.m_bBeginning && u.m_uSpatialId == 0;
        uNew.m_bKeyFrame = u.IsKeyFrameStart();
        uNew.m_iPictureId = KeepPictureId(u.m_hPictureId, u.m_bLongPictureId);
        if (u.m_bHasScalability && u.m_bHasResolution) {
            uNew.m_hWidth = u.m_aWidths[0];
            uNew.m_hHeight = u.m_aHeights[0];
        }
    } else if (iCodec == CODEC_VP8) {
        RtpVp8Descriptor u;
        if (!RtpVp8Descriptor::Parse(pPayload, uSize, u, uHeader))
            return false;
        uNew.m_bStart = u.IsFrameStart();
        uNew.m_bKeyFrame = uNew.m_bStart && u.m_bKeyFrame;
        uNew.m_iPictureId = KeepPictureId(u.m_hPictureId, u.m_bLongPictureId);
    } else {
        return false;
    }
    uNew.m_bEnd = bMarker;

    if (!m_bStarted) {
        m_bStarted = true;
        // Leave room for packets of the first frame that arrive after a later one.
        m_lLowest = lSequence - 64;
        // The assembler starts out waiting for a key frame, so this gives the stream the full wait
        // to deliver one before NeedKeyFrame asks.
        m_lWaitingSinceMs = lNowMs;
    }
    if (lSequence < m_lLowest)
        return false; // too late: its frame was handed out or given up
    // Stored numbers must stay within SLOTS of m_lLowest, or two live packets could share a slot.
    // A jump this large starts the buffer afresh around the new packet, and the backdated wait
    // lets NeedKeyFrame ask without a further delay.
    if (lSequence - m_lLowest >= int64_t(SLOTS)) {
        RtpDropLog::Report("VideoFrameAssembler::Insert", "sequence number beyond the frame buffer", 2);
        ClearAll();
        m_lLowest = lSequence - 64;
        StartWaitingForKey(lNowMs - m_lMaxWaitMs, "frame buffer overrun");
    }
    if (Has(lSequence))
        return false; // duplicate (a resend that crossed an FEC recovery, or the network)
    Slot& u = At(lSequence);
    if (u.m_lSequence != INT64_MIN)
        --m_uStored;
    u.m_lSequence = lSequence;
    u.m_uTimeStamp = uTimeStamp;
    u.m_bStart = uNew.m_bStart;
    u.m_bEnd = uNew.m_bEnd;
    u.m_bKeyFrame = uNew.m_bKeyFrame;
    u.m_iCodec = iCodec;
    u.m_iPictureId = uNew.m_iPictureId;
    u.m_hWidth = uNew.m_hWidth;
    u.m_hHeight = uNew.m_hHeight;
    u.m_vData.assign(pPayload + uHeader, pPayload + uSize);
    // The wait for completion runs from the moment the buffer stops being empty, not from the
    // latest packet.
    if (m_uStored++ == 0)
        m_lPendingSinceMs = lNowMs;
    CheckComplete(lSequence);
    return true;
}

// Only the frame holding the new packet can have become complete, so the search walks from it back
// to a start and forward to an end. With 10 and 12 stored, the arrival of 11 walks to 10, then to
// 12, and records 10 -> 12. Any gap or change of timestamp ends the search, to be tried again when
// another packet arrives.
void VideoFrameAssembler::CheckComplete(int64_t lSequence)
{
    const uint32_t uTimeStamp = At(lSequence).m_uTimeStamp;
    int64_t lFirst = lSequence;
    size_t uCount = 1;
    while (!At(lFirst).m_bStart) {
        const int64_t lPrevious = lFirst - 1;
        // A previous packet with the marker closes another frame, so the start of this one is
        // still missing. The count runs on into the forward walk, which makes the limit apply to
        // the whole frame.
        if (lPrevious < m_lLowest || !Has(lPrevious) || At(lPrevious).m_uTimeStamp != uTimeStamp ||
            At(lPrevious).m_bEnd || ++uCount > MAX_FRAME_PACKETS)
            return;
        lFirst = lPrevious;
    }
    int64_t lLast = lSequence;
    while (!At(lLast).m_bEnd) {
        const int64_t lNext = lLast + 1;
        if (!Has(lNext) || At(lNext).m_uTimeStamp != uTimeStamp || At(lNext).m_bStart || ++uCount > MAX_FRAME_PACKETS)
            return;
        lLast = lNext;
    }
    m_mComplete[lFirst] = lLast;
}

// Complete frames not yet handed out count as dropped; loose packets do not. m_lLowest is left
// alone, so the caller has to set it.
void VideoFrameAssembler::ClearAll()
{
    for (size_t i = 0; i < SLOTS; ++i) {
        m_pSlots[i].m_lSequence = INT64_MIN;
        m_pSlots[i].m_vData.clear();
    }
    m_lDroppedFrames += m_mComplete.size();
    m_mComplete.clear();
    m_uStored = 0;
}

void VideoFrameAssembler::ClearBefore(int64_t lSequence)
{
    // The lower bound never moves back here, so numbers already given up stay refused.
    if (lSequence <= m_lLowest)
        return;
    if (lSequence - m_lLowest >= int64_t(SLOTS)) {
        ClearAll();
    } else {
        for (int64_t l = m_lLowest; l < lSequence; ++l)
            if (Has(l)) {
                At(l).m_lSequence = INT64_MIN;
                --m_uStored;
            }
        // The map is keyed by first sequence number, so lSequence should lie on a frame boundary.
        // A frame that starts exactly there is kept.
        const auto itEnd = m_mComplete.lower_bound(lSequence);
        for (auto it = m_mComplete.begin(); it != itEnd; ++it)
            ++m_lDroppedFrames;
        m_mComplete.erase(m_mComplete.begin(), itEnd);
    }
    m_lLowest = lSequence;
}

bool VideoFrameAssembler::Deliver(int64_t lFirst, int64_t lLast, std::vector<Frame>& vFrames)
{
    // The size is added up first so that the cap is checked before memory is reserved. A total of
    // zero is possible when packets carry a descriptor and no data.
    size_t uTotal = 0;
    for (int64_t l = lFirst; l <= lLast; ++l)
        uTotal += At(l).m_vData.size();
    // This reference stays usable after the clearing, because the ring is never reallocated.
    const Slot& uFirst = At(lFirst);
    if (uTotal == 0 || uTotal > MAX_FRAME_BYTES) {
        RtpDropLog::Report("VideoFrameAssembler::Deliver", uTotal ? "frame larger than the cap" : "empty frame", 0);
        ClearBefore(lLast + 1);
        ++m_lDroppedFrames;
        StartWaitingForKey(m_lNowMs - m_lMaxWaitMs, "unusable frame");
        return false;
    }
    Frame uFrame;
    uFrame.m_vData.reserve(uTotal);
    for (int64_t l = lFirst; l <= lLast; ++l) {
        const auto& v = At(l).m_vData;
        uFrame.m_vData.insert(uFrame.m_vData.end(), v.begin(), v.end());
    }
    uFrame.m_bKeyFrame = uFirst.m_bKeyFrame;
    uFrame.m_iCodec = uFirst.m_iCodec;
    uFrame.m_uTimeStamp = uFirst.m_uTimeStamp;
    uFrame.m_hPictureId = uFirst.m_iPictureId == NO_PICTURE_ID ? RtpVp9Descriptor::NO_PICTURE_ID : uint16_t(uFirst.m_iPictureId & 0x7fff);
    uFrame.m_iWidth = uFirst.m_hWidth;
    uFrame.m_iHeight = uFirst.m_hHeight;
    uFrame.m_lFirstSequence = lFirst;
    uFrame.m_lLastSequence = lLast;
    m_bHasLast = true;
    m_iLastPictureId = uFirst.m_iPictureId;
    m_lLastEnd = lLast;
    // The frame is taken out of the map before the clearing so it is not counted as dropped.
    m_mComplete.erase(lFirst);
    ClearBefore(lLast + 1);
    // Packets of later frames remain, and their wait starts anew now that the stream has moved on.
    if (m_uStored > 0)
        m_lPendingSinceMs = m_lNowMs;
    vFrames.push_back(std::move(uFrame));
    return true;
}

void VideoFrameAssembler::PopFrames(std::vector<Frame>& vFrames)
{
    while (!m_mComplete.empty()) {
        const auto it = m_mComplete.begin();
        if (it->first < m_lLowest) {
            m_mComplete.erase(it);
            continue;
        }
        if (m_bWaitingForKey) {
            auto itKey = it;
            while (itKey != m_mComplete.end() && !At(itKey->first).m_bKeyFrame)
                ++itKey;
            if (itKey == m_mComplete.end())
                return;
            // Copied out because Deliver erases the map entry that itKey points to.
            const int64_t lFirst = itKey->first, lLast = itKey->second;
            ClearBefore(lFirst);
            // If the key frame proves unusable the wait stays on, and the loop looks for the next
            // one.
            if (Deliver(lFirst, lLast, vFrames)) {
                m_bWaitingForKey = false;
                LOG_WRITE("VideoFrameAssembler::PopFrames", 4, "key frame at sequence %lld, decoding resumes",
                          static_cast<long long>(lFirst));
            }
            continue;
        }
        const Slot& uFirst = At(it->first);
        bool bNext = uFirst.m_bKeyFrame;
        // Picture ids are preferred because sequence numbers may have gaps between frames, for
        // instance where FEC shares the media SSRC. If either frame lacks an id, the sequence
        // numbers must join up: after a frame ending at 120, the next has to start at 121.
        if (!bNext && m_iLastPictureId != NO_PICTURE_ID && uFirst.m_iPictureId != NO_PICTURE_ID)
            bNext = FollowsPictureId(m_iLastPictureId, uFirst.m_iPictureId);
        else if (!bNext)
            bNext = it->first == m_lLastEnd + 1;
        if (bNext) {
            Deliver(it->first, it->second, vFrames);
            continue;
        }
        // A complete key frame further on needs nothing before it: skip to it rather than
        // wait for a frame that it makes useless.
        auto itKey = std::next(it);
        while (itKey != m_mComplete.end() && !At(itKey->first).m_bKeyFrame)
            ++itKey;
        if (itKey == m_mComplete.end())
            return;
        const int64_t lFirst = itKey->first, lLast = itKey->second;
        ClearBefore(lFirst);
        Deliver(lFirst, lLast, vFrames);
    }
}

// lSinceMs may lie in the past: a value m_lMaxWaitMs ago counts the wait as already served. The
// message is logged on entering the state, not on a repeat.
void VideoFrameAssembler::StartWaitingForKey(int64_t lSinceMs, const char* sWhy)
{
    if (!m_bWaitingForKey)
        LOG_WRITE("VideoFrameAssembler::StartWaitingForKey", 2, "%s: waiting for a key frame", sWhy);
    m_bWaitingForKey = true;
    m_lWaitingSinceMs = lSinceMs;
}

bool VideoFrameAssembler::NeedKeyFrame(int64_t lNowMs)
{
    m_lNowMs = lNowMs;
    if (!m_bStarted)
        return false;
    if (!m_bWaitingForKey) {
        // An empty buffer means a quiet stream, not a loss. With a wait of 500 ms and packets
        // pending since 1000, 1500 is still in time and 1501 is not.
        if (m_uStored == 0 || lNowMs - m_lPendingSinceMs <= m_lMaxWaitMs)
            return false;
        StartWaitingForKey(lNowMs - m_lMaxWaitMs, "frame not completed in time");
    }
    if (lNowMs - m_lWaitingSinceMs < m_lMaxWaitMs || lNowMs - m_lLastKeyRequestMs < KEY_REQUEST_INTERVAL_MS)
        return false;
    // Returning true uses up the request, so the caller must send it; the next one is held back by
    // KEY_REQUEST_INTERVAL_MS.
    m_lLastKeyRequestMs = lNowMs;
    return true;
}
