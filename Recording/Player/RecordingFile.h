#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "support/FileDeleter.h"

// The recording file (g_sRecordingPath) of one read pass, with its size, so that lengths read
// from it can be checked against what is really there before anything is allocated. A block's
// packets are read in sequence through the stream; the block index and the look through
// damaged bytes read at an offset with pread, which moves nothing and costs no seek. Movable,
// not copyable: the file is closed exactly once.
class RecordingFile {
public:
    // What a walk over block data met: its timer packets, and how it ended.
    struct TimerPackets {
        int64_t iCount = 0;
        // The packets fill the bytes exactly, every length inside them.
        bool bToTheEnd = false;
        // An end packet (type 4 or 5) ended the data before their end.
        bool bEndPacket = false;
        // The stop flag ended the walk.
        bool bStopped = false;
    };

    // Opens g_sRecordingPath, a regular file only (a FIFO or a device under the recording's
    // name would block here). False, logged under sFunction with the system's reason, when it
    // cannot be opened.
    bool Open(const char* sFunction);

    // Reads in sequence from the stream's position.
    size_t Read(void* pBuffer, size_t iCount);
    bool Seek(int64_t lOffset);
    int64_t Position() const;
    // The stream met an I/O error (not merely the end of the file).
    bool Failed() const;

    // iCount bytes at lOffset, or as many as the file holds there (fewer on an I/O error, errno
    // set). The stream's position is left as it is.
    size_t ReadAt(int64_t lOffset, void* pBuffer, size_t iCount) const;

    int64_t Size() const { return m_lSize; }
    // Bytes between the stream's position and the end of the file.
    int64_t Left() const;

    // The timer packets in the block data from lFrom to lEnd, walked over without keeping
    // anything: packets are passed over by their length fields, and the walk ends where the
    // data end, at an end packet, or where the packets stop adding up (a type no packet has, a
    // length passing lEnd or the file). pStop (optional) ends it early.
    TimerPackets CountTimerPackets(int64_t lFrom, int64_t lEnd, const std::atomic<bool>* pStop) const;

private:
    FilePtr m_oFile;
    int m_iFd = -1;
    int64_t m_lSize = 0;
};
