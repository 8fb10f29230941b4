#include "Recording/Player/DamageSpan.h"

#include <algorithm>

#include "Recording/Player/BlockScan.h"
#include "Recording/Player/PlayController.h"
#include "Recording/Player/RecordingFormat.h"
#include "Recording/Player/RecordBlock.h"
#include "Recording/Player/RecordingFile.h"
#include "support/MyLog.h"

namespace {
const char* const INDEX = "PlayReader::ReadBlockHeader()";
}

void DamageSpan::Open(int64_t lStart) {
    if (m_lStart < 0)
        m_lStart = lStart;
}

int64_t DamageSpan::CountTicks(int64_t lStart, int64_t lEnd, const BlockScan& rScan) {
    int64_t iTicks = 0;
    for (int64_t lPos = lStart; lPos < lEnd;) {
        const BlockScan::Header h = rScan.ReadHeader(lPos);
        // A header of zeros reads as an empty block: only one with an identifier or with data
        // counts as a block.
        if (!h.bWhole || h.End() > lEnd || (!h.bIdentifier && h.lD == 0))
            return -1;
        const RecordingFile::TimerPackets uPackets =
            rScan.File().CountTimerPackets(h.DataOffset(), h.End(), rScan.StopFlag());
        if (!uPackets.bToTheEnd && !uPackets.bEndPacket)
            return -1;
        iTicks += uPackets.iCount;
        lPos = h.End();
    }
    return iTicks;
}

DamageSpan::Reading DamageSpan::Read(int64_t lStart, int64_t lEnd, const BlockScan& rScan) {
    Reading uReading;
    uReading.iTicks = CountTicks(lStart, lEnd, rScan);
    const BlockScan::Header h = rScan.ReadHeader(lStart);
    // Blocks whose packets add up, or a header whose parts end exactly where the bytes do: a
    // block whose identifier (or a byte of its header or data) is damaged. Bytes with a block
    // after them are damage whatever they hold.
    if (uReading.iTicks >= 0 || (h.bWhole && h.lD > 0 && h.End() == lEnd) || lEnd < rScan.File().Size()) {
        uReading.eWhy = RecordingBreak::BLOCK_DAMAGED;
        return uReading;
    }
    // At the end of the file: the first bytes of a block whose parts pass the end are a copy cut
    // short within it; anything else holds no block at all.
    const size_t iHave = static_cast<size_t>(std::min<int64_t>(lEnd - lStart, 3));
    const bool bIdentifierBegins =
        h.iSeen >= iHave && std::equal(h.aSeen, h.aSeen + iHave, RecordingFormat::RECORDING_BLOCK_IDENTIFER);
    uReading.eWhy = bIdentifierBegins && (!h.bWhole || h.End() > lEnd) ? RecordingBreak::FILE_ENDS_EARLY
                                                                       : RecordingBreak::NO_BLOCK_AFTER;
    return uReading;
}

void DamageSpan::NoteOn(RecordBlock& rBlock, size_t iBlock, int64_t lEnd, const BlockScan& rScan) {
    if (m_lStart < 0)
        return;
    const Reading uReading = Read(m_lStart, lEnd, rScan);
    rBlock.m_eDamageBefore = uReading.eWhy;
    rBlock.m_lDamageOffset = m_lStart;
    rBlock.m_lDamageBytes = lEnd - m_lStart;
    rBlock.m_iDamageTicks = uReading.iTicks;
    LOG_WRITE(INDEX, 2,
              "block %zu follows %lld bytes that hold no block, from offset %lld (%lld timer packets in them; -1: not "
              "known): %s",
              iBlock, (long long)rBlock.m_lDamageBytes, (long long)m_lStart, (long long)uReading.iTicks,
              RecordingBreakText(uReading.eWhy));
    m_lStart = -1;
}

void DamageSpan::NoteAtEnd(const BlockScan& rScan) {
    if (m_lStart < 0)
        return;
    const int64_t lSize = rScan.File().Size();
    const Reading uReading = Read(m_lStart, lSize, rScan);
    PlayController::m_eIndexBreak = uReading.eWhy;
    PlayController::m_lIndexBreakOffset = m_lStart;
    PlayController::m_lIndexBreakBytes = lSize - m_lStart;
    LOG_WRITE(INDEX, 2,
              "Failed to find RECORDING_BLOCK_IDENTIFER, sRecordBlockIdentifier = %s: the last %lld bytes, from "
              "offset %lld, hold no block: %s",
              rScan.ReadHeader(m_lStart).IdentifierText().c_str(), (long long)(lSize - m_lStart), (long long)m_lStart,
              RecordingBreakText(uReading.eWhy));
    m_lStart = -1;
}
