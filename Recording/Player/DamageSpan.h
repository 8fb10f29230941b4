#pragma once

#include <cstddef>
#include <cstdint>

#include "Recording/Player/RecordingBreak.h"

class BlockScan;
class RecordBlock;

// Bytes of a recording that hold no block the index could read (a damaged block, junk, a copy
// cut short), from the first byte that cannot be read to where the next kept block begins or
// the file ends. Once it ends, it notes itself where the replay will meet it: on the block
// after it (a gap) or as where the index breaks off (PlayController::m_eIndexBreak), with why,
// where, how many bytes, and how many timer packets were in them.
//
// A span's length in time is counted, never taken from a damaged header: the bytes are walked
// as blocks (the first may have lost its identifier), each block's packets by their lengths,
// and only when every block's packets fill it exactly up to the span's end is the count of
// their timer packets known.
class DamageSpan {
public:
    // What the bytes from lStart to lEnd are.
    struct Reading {
        RecordingBreak eWhy = RecordingBreak::NONE;
        // The timer packets in them; -1 when they do not read as blocks whose packets add up.
        int64_t iTicks = -1;
    };

    // The bytes from lStart on hold no block. A span already open keeps its start: the bytes
    // between hold none either.
    void Open(int64_t lStart);
    bool IsOpen() const { return m_lStart >= 0; }
    int64_t Start() const { return m_lStart; }
    // The span ends at lEnd, where the kept block rBlock (number iBlock) begins: noted on the
    // block as the damage before it, and closed. Nothing when no span is open.
    void NoteOn(RecordBlock& rBlock, size_t iBlock, int64_t lEnd, const BlockScan& rScan);
    // The span runs to the end of the file: noted as where the index breaks off, and closed.
    // Nothing when no span is open.
    void NoteAtEnd(const BlockScan& rScan);

    // Why the bytes from lStart to lEnd hold no block, and the timer packets in them.
    static Reading Read(int64_t lStart, int64_t lEnd, const BlockScan& rScan);
    // The timer packets of the blocks that fill the bytes from lStart to lEnd exactly; -1 when
    // they do not.
    static int64_t CountTicks(int64_t lStart, int64_t lEnd, const BlockScan& rScan);

private:
    int64_t m_lStart = -1;
};
