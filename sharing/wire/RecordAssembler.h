#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sharing/wire/WireFault.h"

// Joins a record that arrives in pieces (a screen delta, a clipboard record, a cursor record
// with its pixels, a cursor pushing record), on the presenter's or the viewer's side. The
// first piece starts with the record's head, which announces the total; the head is checked
// against its caps before anything is kept, and the bytes are kept only as they arrive, so an
// announced length never allocates by itself. Owned by one thread.
//
// Where the sender marks a record's first piece (a delta's first packet carries
// "DeltaHeader=Y"), the caller says so, and a piece that is not marked is never read as a
// head. Where nothing marks it, a piece that arrives while no record is open is the head;
// after a refused head whose total could be read, the rest of that record is passed over by
// count so that none of it is taken for a head.
class RecordAssembler {
public:
    enum class Kind { DELTA, CLIPBOARD, CURSOR, CURSOR_PUSH };
    enum class Piece { HEAD, CONTINUATION, UNMARKED };
    enum class Result {
        INCOMPLETE,  // kept; more pieces to come
        COMPLETE,    // the record is whole: Take() it
        REFUSED,     // the record was refused (logged); nothing of it is kept
        DROPPED,     // a piece that belongs to no record (logged)
    };

    // lCap: the largest total accepted for a delta or a clipboard's bytes; cursor records and
    // cursor pushing records have fixed caps.
    RecordAssembler(Kind eKind, uint32_t lCap);

    Result Add(const uint8_t* p, size_t n, Piece ePiece = Piece::UNMARKED, WireFault* pFault = nullptr);
    // The whole record, head included; the assembler is empty again.
    std::vector<uint8_t> Take();
    void Reset();

    bool InProgress() const { return m_lTotal != 0; }
    size_t Received() const { return m_vRecord.size(); }
    uint32_t Total() const { return m_lTotal; }

private:
    bool ReadHead(const uint8_t* p, size_t n, uint32_t& lTotal, WireFault* pFault) const;
    // The total a head announces, checked or not; false when the piece is too short to say.
    bool AnnouncedTotal(const uint8_t* p, size_t n, uint64_t& lTotal) const;
    Result Refuse(const char* sWhat, size_t iOffset, WireFault* pFault);

    const Kind m_eKind;
    const uint32_t m_lCap;
    std::vector<uint8_t> m_vRecord;
    uint32_t m_lTotal = 0;     // announced total of the open record; 0 when none is open
    uint64_t m_lSkipping = 0;  // bytes of a refused record still to pass over
    bool m_bComplete = false;
};
