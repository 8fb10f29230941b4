#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// Builds the body of one screen-update delta: item count, still byte, delta id, then each
// item's 14-byte header followed by its data.
class ScreenDeltaBuilder {
public:
    using Bytes = std::vector<uint8_t>;

    void AddItem(int16_t hX, int16_t hY, uint16_t hWidth, uint16_t hHeight, uint16_t hType,
                 const Bytes& oData = {});
    // An item whose header announces lDeclaredLength bytes while oData follows (corrupted
    // fixtures: a length passing the end of the body).
    void AddRawItem(int16_t hX, int16_t hY, uint16_t hWidth, uint16_t hHeight, uint16_t hType,
                    uint32_t lDeclaredLength, const Bytes& oData);

    // An image tile of type 0 (GIF), 1 (JPEG), 2 (PNG), 11 (PGF) or 14 (WebP).
    void AddTile(uint16_t hType, int16_t hX, int16_t hY, uint16_t hWidth, uint16_t hHeight,
                 const Bytes& oData) {
        AddItem(hX, hY, hWidth, hHeight, hType, oData);
    }
    // Copies the destination rectangle from (x - dx, y - dy).
    void AddCopyRect(int16_t hX, int16_t hY, uint16_t hWidth, uint16_t hHeight, int iDx, int iDy);
    void AddCursorShape(int16_t hX, int16_t hY, uint16_t hWidth, uint16_t hHeight, const Bytes& oImage,
                        uint16_t hType = 3);
    void AddCursorPosition(int16_t hX, int16_t hY);
    void AddScreenSize(uint16_t hScreenWidth, uint16_t hScreenHeight, uint16_t hViewportWidth,
                       uint16_t hViewportHeight);
    void AddViewport(uint16_t hViewportWidth, uint16_t hViewportHeight);
    // Screen-video data (types 16 to 18); x, y the origin of the visible region.
    void AddScreenVideo(int16_t hX, int16_t hY, const Bytes& oData, uint16_t hType = 16);

    // The body; hCountOverride replaces the real item count (corrupted fixtures).
    Bytes Build(bool bStill, uint16_t hDeltaId, std::optional<uint16_t> hCountOverride = {}) const;
    size_t ItemCount() const { return m_iItemCount; }
    void Clear() {
        m_oItems.clear();
        m_iItemCount = 0;
    }

private:
    Bytes m_oItems;
    size_t m_iItemCount = 0;
};
