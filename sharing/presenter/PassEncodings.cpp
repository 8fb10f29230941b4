/*
 * Hands each viewer of a screen pass its own tile while encoding a repeated request just once: Get
 * looks the request up in the map, copies the kept tile or runs the encoder, and Close empties the
 * map so that no tile outlives the buffer content it shows.
 */
#include "sharing/presenter/PassEncodings.h"

#include <cstdlib>
#include <cstring>

#include "media/ScreenUpdateItem.h"
#include "support/MyLog.h"

PassEncodings::PassEncodings() = default;
PassEncodings::~PassEncodings() = default;

void PassEncodings::Close() {
    m_bOpen = false;
    m_mKept.clear();
}

std::unique_ptr<ScreenUpdateItem> PassEncodings::Get(const Request& uRequest, const Encoder& fEncode) {
    if (!m_bOpen)
        return fEncode();
    const auto it = m_mKept.find(uRequest);
    if (it != m_mKept.end()) {
        if (!it->second)
            return nullptr;
        // Without memory for a copy, the viewer is served as if nothing had been kept.
        if (std::unique_ptr<ScreenUpdateItem> oCopy = Copy(*it->second)) {
            ++m_lSharedTiles;
            return oCopy;
        }
        return fEncode();
    }
    std::unique_ptr<ScreenUpdateItem> oTile = fEncode();
    // The kept tile is a second block, because the caller owns the first one and may free it. A
    // failed encoding is kept as null, which the lookup above answers with null.
    std::unique_ptr<ScreenUpdateItem> oKept = oTile ? Copy(*oTile) : nullptr;
    // A copy that could not be made is not remembered as a failure.
    if (!oTile || oKept)
        m_mKept.emplace(uRequest, std::move(oKept));
    return oTile;
}

std::unique_ptr<ScreenUpdateItem> PassEncodings::Copy(const ScreenUpdateItem& oItem) {
    auto oCopy = std::make_unique<ScreenUpdateItem>();
    oCopy->CopyHeaderFrom(oItem);
    oCopy->m_sCacheKey = oItem.m_sCacheKey;
    oCopy->m_bOwnData = true;
    oCopy->m_bDeleteData = false;
    // An empty item skips the allocation and still copies as a header, so a null result means lack
    // of memory and nothing else.
    if (oItem.m_sData && oItem.m_lLength > 0) {
        oCopy->m_sData = static_cast<uint8_t*>(std::malloc(size_t(oItem.m_lLength)));
        if (!oCopy->m_sData) {
            LOG_WRITE("PassEncodings::Copy", 2, "no memory for a copy of a %d-byte tile", oItem.m_lLength);
            return nullptr;
        }
        std::memcpy(oCopy->m_sData, oItem.m_sData, size_t(oItem.m_lLength));
        oCopy->m_lLength = oItem.m_lLength;
    }
    return oCopy;
}
