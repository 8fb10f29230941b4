/*
 * Reads and writes the element that wraps data in a screen packet. Read checks a received element
 * and points into the packet, which must therefore outlive the object; Cut goes the other way and
 * copies a payload into separate elements, with PieceSizes deciding the lengths and MaxPieceSize
 * supplying the default limit.
 */
#include "sharing/wire/InteractiveElement.h"

#include <algorithm>

#include "SocketManager/SocketManager.h"
#include "sharing/wire/SharingWire.h"
#include "support/ByteReader.h"
#include "support/ClientBase.h"

bool InteractiveElement::Read(const uint8_t* pData, size_t iSize, WireFault* pFault) {
    constexpr const char* FN = "InteractiveElement::Read";
    *this = InteractiveElement();
    if (!pData || iSize == 0)
        return SharingWire::Refuse(FN, "packet without data", 0, pFault);
    ByteReader oReader(pData, iSize);
    uint16_t hCommand = 0;
    uint32_t lLength = 0;
    if (!oReader.ReadU16(hCommand) || !oReader.ReadU32(lLength))
        return SharingWire::Refuse(FN, "element header shorter than 6 bytes", oReader.position(), pFault);
    const uint8_t* pBody = nullptr;
    // Offset 2 in the refusal is where the length field stands, behind the 16-bit command. Bytes
    // after the element are not looked at.
    if (!oReader.Take(lLength, pBody))
        return SharingWire::Refuse(FN, "element length reaches past the packet", 2, pFault);
    m_hCommand = hCommand;
    m_lDataLength = lLength;
    m_pData = lLength ? pBody : nullptr;
    m_pElement = pData;
    return true;
}

size_t InteractiveElement::MaxPieceSize() {
    const int iConfigured = ClientBase::m_iMaxPackSize.load();
    return iConfigured > 0 ? size_t(iConfigured) : size_t(SocketManager::DEFAULT_MAX_PACK_SIZE);
}

std::vector<size_t> InteractiveElement::PieceSizes(size_t iTotal, size_t iMaxPiece, bool bShortenLongPiece) {
    if (iMaxPiece == 0)
        iMaxPiece = MaxPieceSize();
    std::vector<size_t> v;
    bool bShortened = !bShortenLongPiece;
    size_t iLeft = iTotal;
    do {
        // For 30000 bytes in pieces of at most 20480, with shortening, the sizes are 256, 20480
        // and 9264. The loop tests at its end, so an empty payload still gives one piece of 0.
        size_t n = std::min(iLeft, iMaxPiece);
        if (!bShortened && n > LONG_PIECE) {
            n = SHORT_FIRST_PIECE;
            bShortened = true;
        }
        v.push_back(n);
        iLeft -= n;
    } while (iLeft > 0);
    return v;
}

std::vector<std::vector<uint8_t>> InteractiveElement::Cut(uint16_t hCommand, const uint8_t* pData, size_t iSize,
                                                          size_t iMaxPiece) {
    std::vector<std::vector<uint8_t>> vElements;
    size_t iAt = 0;
    for (size_t n : PieceSizes(iSize, iMaxPiece, true)) {
        std::vector<uint8_t> v;
        v.reserve(HEADER_SIZE + n);
        SharingWire::PutU16(v, hCommand);
        SharingWire::PutU32(v, uint32_t(n));
        // An empty payload may come with a null pData, so the pointer is left alone when the piece
        // has no bytes.
        if (n)
            v.insert(v.end(), pData + iAt, pData + iAt + n);
        iAt += n;
        vElements.push_back(std::move(v));
    }
    return vElements;
}
