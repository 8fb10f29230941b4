/*
 * Reads one recording through two independent paths over the same descriptor. Open fixes the size
 * and rewinds; the sequential calls then move the stream's position, while ReadAt goes through
 * pread and leaves that position alone. CountTimerPackets builds on ReadAt, so a walk over a block
 * can run without disturbing a sequential read in progress. The stream owns the descriptor and
 * m_iFd borrows it. Apart from ReadAt, which checks for an unset descriptor, the reading calls
 * need a successful Open first.
 */
#include "Recording/Player/RecordingFile.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "Recording/Player/PlayController.h"
#include "Recording/Player/RecordingFormat.h"
#include "platform/RegularFile.h"
#include "support/ByteReader.h"
#include "support/MyLog.h"

bool RecordingFile::Open(const char* sFunction) {
    const int iFd = RegularFile::OpenForReading(g_sRecordingPath);
    // After a successful fdopen the stream owns iFd and closes it together with itself; until then
    // the descriptor still belongs to this method.
    m_oFile.reset(iFd >= 0 ? fdopen(iFd, "rb") : nullptr);
    if (!m_oFile) {
        // Saved before close, which may overwrite errno and so change the reason that is logged.
        int iError = errno;
        // Reached with a valid descriptor when fdopen failed: no stream took it over, so without
        // this close it would leak.
        if (iFd >= 0)
            ::close(iFd);
        LOG_WRITE(sFunction, 2, "oRecordingFile = NULL, error code: %d, error: %s", iError, std::strerror(iError));
        return false;
    }
    // A borrowed copy for ReadAt. It must not be closed separately, since closing the stream
    // closes it.
    m_iFd = iFd;
    // The size is measured once here, so Left and the length checks of CountTimerPackets work
    // against the size at opening, even if the file grows later.
    if (fseeko(m_oFile.get(), 0, SEEK_END) == 0)
        m_lSize = ftello(m_oFile.get());
    // Without a known size, or without a way back to the start, the size becomes 0: Left then
    // gives 0 and CountTimerPackets accepts no packet with a payload. Open still succeeds.
    if (m_lSize < 0 || fseeko(m_oFile.get(), 0, SEEK_SET) != 0)
        m_lSize = 0;
    return true;
}

size_t RecordingFile::Read(void* pBuffer, size_t iCount) {
    // A short count means the end of the file or an error; Failed tells the two apart. A count of
    // 0 never reaches fread, so the buffer is not touched.
    return iCount ? std::fread(pBuffer, 1, iCount, m_oFile.get()) : 0;
}

bool RecordingFile::Seek(int64_t lOffset) {
    // Seeking past the end of the file can succeed; Left gives 0 there.
    return fseeko(m_oFile.get(), lOffset, SEEK_SET) == 0;
}

int64_t RecordingFile::Position() const {
    // Gives -1 when the system cannot tell the position; Left treats that as nothing left.
    return ftello(m_oFile.get());
}

bool RecordingFile::Failed() const {
    // The error mark stays on the stream after later seeks, since fseeko clears the end-of-file
    // mark but not this one.
    return std::ferror(m_oFile.get()) != 0;
}

int64_t RecordingFile::Left() const {
    const int64_t lPos = Position();
    // With a size of 1000, position 400 leaves 600, while position 1200 or a failed position of -1
    // gives 0 and not a negative count.
    return (lPos < 0 || lPos > m_lSize) ? 0 : m_lSize - lPos;
}

size_t RecordingFile::ReadAt(int64_t lOffset, void* pBuffer, size_t iCount) const {
    // Covers an object that was never opened (m_iFd is still -1) as well as a negative offset,
    // which pread would refuse.
    if (lOffset < 0 || m_iFd < 0)
        return 0;
    size_t iDone = 0;
    // pread may deliver less than asked, so the loop goes on from the first missing byte. For 100
    // bytes with 60 delivered, the next call asks for 40 at lOffset + 60.
    while (iDone < iCount) {
        const ssize_t iRead = ::pread(m_iFd, static_cast<uint8_t*>(pBuffer) + iDone, iCount - iDone,
                                      static_cast<off_t>(lOffset + static_cast<int64_t>(iDone)));
        // A signal arrived before any byte was read: the same request is made again.
        if (iRead < 0 && errno == EINTR)
            continue;
        // 0 is the end of the file, a negative value an error. Bytes already read are still
        // counted in the result.
        if (iRead <= 0)
            break;
        iDone += static_cast<size_t>(iRead);
    }
    return iDone;
}

// Walks packet by packet: a type byte, then for the types with a payload a length field and the
// payload, which is skipped. For example, from offset 100, two timer packets bring it to 102; a
// voice packet of length 3 takes 1 + 2 + 3 bytes and brings it to 108. With lEnd at 108 the result
// is iCount 2 and bToTheEnd true; with lEnd at 107 the length no longer fits, and iCount 2 comes
// back with bToTheEnd false.
RecordingFile::TimerPackets RecordingFile::CountTimerPackets(int64_t lFrom, int64_t lEnd,
                                                             const std::atomic<bool>* pStop) const {
    TimerPackets uCount;
    // Read a chunk at a time: data of millions of timer packets (a byte each) cost no read each.
    constexpr size_t CHUNK = 64 * 1024;
    // Stays empty until the first request, so an empty range allocates nothing.
    std::vector<uint8_t> oChunk;
    int64_t lChunk = 0;
    size_t iHave = 0;
    // The iCount bytes at lAt, from the chunk in hand or from one read there; null when the
    // file does not hold them.
    auto BytesAt = [&](int64_t lAt, size_t iCount) -> const uint8_t* {
        // Also true for the first request, as iHave is 0. A field that straddles the chunk's end
        // is read afresh from its own start: with 65536 bytes held from offset 0, 4 bytes at 65534
        // would end at 65538, so a new chunk starts at 65534. iCount must not exceed CHUNK.
        if (lAt < lChunk || lAt - lChunk + static_cast<int64_t>(iCount) > static_cast<int64_t>(iHave)) {
            oChunk.resize(CHUNK);
            lChunk = lAt;
            iHave = ReadAt(lAt, oChunk.data(), CHUNK);
            // A short chunk near the end of the file is still good as long as it holds the bytes
            // asked for.
            if (iHave < iCount)
                return nullptr;
        }
        // The pointer holds until the next call, which may overwrite the chunk.
        return oChunk.data() + (lAt - lChunk);
    };
    int64_t lAt = lFrom;
    while (lAt < lEnd) {
        // Relaxed order is enough because no other data is read on the strength of the flag. The
        // count so far goes back with bStopped set.
        if (pStop && pStop->load(std::memory_order_relaxed)) {
            uCount.bStopped = true;
            return uCount;
        }
        const uint8_t* pType = BytesAt(lAt, 1);
        if (!pType)
            return uCount;
        // Copied out, because reading the length field below may replace the chunk pType points
        // into.
        const uint8_t cType = *pType;
        ++lAt;
        // A timer packet is its type byte alone, with no length field to pass over.
        if (cType == RecordingFormat::TIMER_PACKET) {
            ++uCount.iCount;
            continue;
        }
        // Ends the walk even when bytes remain before lEnd. bToTheEnd stays false in this case,
        // also when the end packet is the last byte, so a caller has to look at bEndPacket too.
        if (cType == RecordingFormat::END_PACKET || cType == RecordingFormat::END_PACKET2) {
            uCount.bEndPacket = true;
            return uCount;
        }
        // An unknown type has no known length, so nothing after it could be found; the count up to
        // here is returned with all three marks false.
        if (cType != RecordingFormat::VOICE_PACKET && cType != RecordingFormat::SCREEN_PACKET_DELTA &&
            cType != RecordingFormat::VIDEO_PACKET && cType != RecordingFormat::CHAT_PACKET)
            return uCount;
        // Voice packets carry a 16-bit length; screen, video and chat packets a 32-bit one.
        const size_t iFieldSize = cType == RecordingFormat::VOICE_PACKET ? 2 : 4;
        // The length field itself must lie before lEnd, otherwise bytes belonging to what follows
        // the block would be taken for a length.
        const uint8_t* pField = lEnd - lAt >= static_cast<int64_t>(iFieldSize) ? BytesAt(lAt, iFieldSize) : nullptr;
        if (!pField)
            return uCount;
        ByteReader oField(pField, iFieldSize);
        uint16_t hLength = 0;
        uint32_t lLength = 0;
        if (iFieldSize == 2 ? !oField.ReadU16(hLength) : !oField.ReadU32(lLength))
            return uCount;
        if (iFieldSize == 2)
            lLength = hLength;
        lAt += static_cast<int64_t>(iFieldSize);
        // The length is compared with the bytes remaining, against both the block's end and the
        // file's size, because lEnd may lie past the end of the file. A length of 0 passes and
        // moves on to the next type byte.
        if (static_cast<int64_t>(lLength) > lEnd - lAt || static_cast<int64_t>(lLength) > m_lSize - lAt)
            return uCount;
        lAt += lLength;
    }
    // The checks above keep lAt from stepping past lEnd, so leaving the loop normally means an
    // exact fit. An empty range (lFrom equal to lEnd) counts as one, with no timer packets; a
    // start beyond lEnd does not.
    uCount.bToTheEnd = lAt == lEnd;
    return uCount;
}
