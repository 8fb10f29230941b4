/*
 * Rebuilds one record at a time from the pieces handed to Add. A piece that opens a record goes
 * through ReadHead, whose total then decides when the bytes gathered in m_vRecord are complete;
 * the caller collects them with Take before adding more. m_lTotal doubles as the mark of an open
 * record, and m_lSkipping counts the bytes of a refused unmarked record that are still to be
 * passed over.
 */
#include "sharing/wire/RecordAssembler.h"

#include "sharing/wire/SharingWire.h"

namespace {
constexpr const char* FN = "RecordAssembler::Add";

uint32_t BigEndian32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
}  // namespace

bool RecordAssembler::AnnouncedTotal(const uint8_t* p, size_t n, uint64_t& lTotal) const {
    switch (m_eKind) {
    case Kind::DELTA:
        if (n < 10)
            return false;
        lTotal = BigEndian32(p + 6);
        return true;
    case Kind::CLIPBOARD:
        if (n < 4)
            return false;
        // The length field counts the data alone, so the head is added, in 64 bits so that a
        // length near the 32-bit limit cannot wrap.
        lTotal = SharingWire::CLIPBOARD_HEAD_SIZE + uint64_t(BigEndian32(p));
        return true;
    case Kind::CURSOR:
        if (n < 13)
            return false;
        lTotal = SharingWire::CURSOR_HEAD_SIZE + uint64_t(BigEndian32(p + 9));
        return true;
    case Kind::CURSOR_PUSH:
        if (n < 4)
            return false;
        lTotal = BigEndian32(p);
        return true;
    }
    return false;
}

RecordAssembler::RecordAssembler(Kind eKind, uint32_t lCap) : m_eKind(eKind), m_lCap(lCap) {}

void RecordAssembler::Reset() {
    m_vRecord.clear();
    m_vRecord.shrink_to_fit();
    m_lTotal = 0;
    m_lSkipping = 0;
    m_bComplete = false;
}

std::vector<uint8_t> RecordAssembler::Take() {
    std::vector<uint8_t> v;
    // An unfinished record is not handed out: the caller gets an empty vector and Reset discards
    // the pieces.
    if (m_bComplete)
        v.swap(m_vRecord);
    Reset();
    return v;
}

bool RecordAssembler::ReadHead(const uint8_t* p, size_t n, uint32_t& lTotal, WireFault* pFault) const {
    switch (m_eKind) {
    case Kind::DELTA: {
        SharingWire::DeltaHead uHead;
        if (!SharingWire::ReadDeltaHead(p, n, m_lCap, uHead, pFault))
            return false;
        lTotal = uHead.m_lTotalSize;
        return true;
    }
    case Kind::CLIPBOARD:
        return SharingWire::ReadClipboardHead(p, n, m_lCap, lTotal, pFault);
    case Kind::CURSOR:
        return SharingWire::ReadCursorHead(p, n, lTotal, pFault);
    case Kind::CURSOR_PUSH:
        return SharingWire::ReadCursorPushHead(p, n, lTotal, pFault);
    }
    return false;
}

RecordAssembler::Result RecordAssembler::Refuse(const char* sWhat, size_t iOffset, WireFault* pFault) {
    SharingWire::Refuse(FN, sWhat, iOffset, pFault);
    m_vRecord.clear();
    m_lTotal = 0;
    m_bComplete = false;
    return Result::REFUSED;
}

RecordAssembler::Result RecordAssembler::Add(const uint8_t* p, size_t n, Piece ePiece, WireFault* pFault) {
    // m_lTotal stays set after completion, so without this step the next piece would be measured
    // against the finished record.
    if (m_bComplete) {
        // The caller did not take the last record; it is given up rather than mixed in.
        m_vRecord.clear();
        m_lTotal = 0;
        m_bComplete = false;
    }
    if (!p)
        n = 0;

    if (ePiece == Piece::HEAD) {
        m_lSkipping = 0;
        if (InProgress()) {
            // No fault is passed on because the new head may still be accepted.
            SharingWire::Refuse(FN, "a new head before the open record was complete", m_vRecord.size(), nullptr);
            m_vRecord.clear();
            m_lTotal = 0;
        }
    } else if (m_lSkipping > 0) {
        // Pieces are not split: with 40 bytes left to pass over, a piece of 50 is refused whole,
        // while one of 40 ends the count.
        if (n > m_lSkipping) {
            m_lSkipping = 0;
            return Refuse("bytes past the total of a refused record", 0, pFault);
        }
        m_lSkipping -= n;
        return Result::DROPPED;
    } else if (!InProgress() && ePiece == Piece::CONTINUATION) {
        SharingWire::Refuse(FN, "a continuation without a head", 0, pFault);
        return Result::DROPPED;
    }

    if (!InProgress()) {
        uint32_t lTotal = 0;
        if (!ReadHead(p, n, lTotal, pFault)) {
            // When the head says how long its record is, the rest of it is passed over by count.
            uint64_t lAnnounced = 0;
            // When a clipboard head for 1000 bytes is refused in a piece of 400, 1005 - 400 = 605
            // bytes remain to be dropped. Marked heads need no count, since a continuation without
            // an open record is dropped anyway.
            if (ePiece == Piece::UNMARKED && AnnouncedTotal(p, n, lAnnounced) && lAnnounced > n)
                m_lSkipping = lAnnounced - n;
            m_vRecord.clear();
            m_lTotal = 0;
            return Result::REFUSED;
        }
        m_lTotal = lTotal;
        m_vRecord.clear();
    }

    // The stored size never exceeds m_lTotal, so the subtraction cannot wrap.
    if (n > m_lTotal - m_vRecord.size())
        return Refuse("bytes past the record's announced total", m_lTotal - m_vRecord.size(), pFault);
    m_vRecord.insert(m_vRecord.end(), p, p + n);
    if (m_vRecord.size() < m_lTotal)
        return Result::INCOMPLETE;
    m_bComplete = true;
    return Result::COMPLETE;
}
