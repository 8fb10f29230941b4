#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sharing/wire/WireFault.h"

// The reader's view of the one element in a screen packet's data: a 6-byte header (command,
// data length, big-endian) and the data. The pointers point into the packet and own nothing.
class InteractiveElement {
public:
    static constexpr size_t HEADER_SIZE = 6;
    // A piece longer than this is cut short once per element (see Cut).
    static constexpr size_t LONG_PIECE = 10240;
    static constexpr size_t SHORT_FIRST_PIECE = 256;

    uint16_t m_hCommand = 0;
    uint32_t m_lDataLength = 0;
    const uint8_t* m_pData = nullptr;     // null when the length is 0
    const uint8_t* m_pElement = nullptr;  // where the element starts

    // Reads the element at the start of a packet's data. Refused (logged with the offset)
    // when there is no data, the header is short, or the declared length reaches past the
    // data; the element is then left cleared.
    bool Read(const uint8_t* pData, size_t iSize, WireFault* pFault = nullptr);

    // The sizes a payload of iTotal bytes is cut into for pieces of at most iMaxPiece bytes
    // (0: the client's maximum packet size). With bShortenLongPiece, the first piece that
    // would be longer than LONG_PIECE is cut to SHORT_FIRST_PIECE instead, once: only a
    // configured packet size above 10,240 bytes meets it. An empty payload is one empty piece.
    static std::vector<size_t> PieceSizes(size_t iTotal, size_t iMaxPiece, bool bShortenLongPiece);

    // The elements that carry a payload: each a complete element (header and piece) of the
    // same command, cut as the element writers do (with the long-piece rule).
    static std::vector<std::vector<uint8_t>> Cut(uint16_t hCommand, const uint8_t* pData, size_t iSize,
                                                 size_t iMaxPiece = 0);

    // The client's maximum packet size: the account's setting, else the socket layer's default.
    static size_t MaxPieceSize();
};
