/*
 * Collects screen-update items as ready-made bytes and puts the body header in front of them on
 * request. The specialised Add methods all pass through AddItem to AddRawItem, which alone appends
 * to m_oItems and raises the count, so the two stay in step. Build leaves both unchanged, so it
 * can be repeated with another id; Clear starts a new delta.
 */
#include "tools/ScreenDeltaBuilder.h"

#include <cstdlib>

#include "tools/FixtureBytes.h"

void ScreenDeltaBuilder::AddItem(int16_t hX, int16_t hY, uint16_t hWidth, uint16_t hHeight, uint16_t hType,
                                 const Bytes& oData) {
    AddRawItem(hX, hY, hWidth, hHeight, hType, uint32_t(oData.size()), oData);
}

void ScreenDeltaBuilder::AddRawItem(int16_t hX, int16_t hY, uint16_t hWidth, uint16_t hHeight,
                                    uint16_t hType, uint32_t lDeclaredLength, const Bytes& oData) {
    // The cast keeps the two's complement bits, so -1 is stored as 0xFFFF. Five 16-bit fields and
    // the 32-bit length make up the 14-byte header.
    FixtureBytes::PutU16(m_oItems, uint16_t(hX));
    FixtureBytes::PutU16(m_oItems, uint16_t(hY));
    FixtureBytes::PutU16(m_oItems, hWidth);
    FixtureBytes::PutU16(m_oItems, hHeight);
    FixtureBytes::PutU16(m_oItems, hType);
    FixtureBytes::PutU32(m_oItems, lDeclaredLength);
    m_oItems.insert(m_oItems.end(), oData.begin(), oData.end());
    ++m_iItemCount;
}

void ScreenDeltaBuilder::AddCopyRect(int16_t hX, int16_t hY, uint16_t hWidth, uint16_t hHeight, int iDx,
                                     int iDy) {
    Bytes oData;
    // Each offset is a sign word (1 for negative) and a magnitude: iDx -5 and iDy 3 give 1, 5, 0,
    // 3.
    FixtureBytes::PutU16(oData, iDx < 0 ? 1 : 0);
    FixtureBytes::PutU16(oData, uint16_t(std::abs(iDx)));
    FixtureBytes::PutU16(oData, iDy < 0 ? 1 : 0);
    FixtureBytes::PutU16(oData, uint16_t(std::abs(iDy)));
    AddItem(hX, hY, hWidth, hHeight, 6, oData);
}

void ScreenDeltaBuilder::AddCursorShape(int16_t hX, int16_t hY, uint16_t hWidth, uint16_t hHeight,
                                        const Bytes& oImage, uint16_t hType) {
    AddItem(hX, hY, hWidth, hHeight, hType, oImage);
}

void ScreenDeltaBuilder::AddCursorPosition(int16_t hX, int16_t hY) {
    AddItem(hX, hY, 0, 0, 4);
}

void ScreenDeltaBuilder::AddScreenSize(uint16_t hScreenWidth, uint16_t hScreenHeight, uint16_t hViewportWidth,
                                       uint16_t hViewportHeight) {
    // The screen size travels in the x and y fields. The cast keeps the bits: 40000 becomes -25536
    // and is written as 40000 again.
    AddItem(int16_t(hScreenWidth), int16_t(hScreenHeight), hViewportWidth, hViewportHeight, 8);
}

void ScreenDeltaBuilder::AddViewport(uint16_t hViewportWidth, uint16_t hViewportHeight) {
    AddItem(0, 0, hViewportWidth, hViewportHeight, 9);
}

void ScreenDeltaBuilder::AddScreenVideo(int16_t hX, int16_t hY, const Bytes& oData, uint16_t hType) {
    AddItem(hX, hY, 0, 0, hType, oData);
}

ScreenDeltaBuilder::Bytes ScreenDeltaBuilder::Build(bool bStill, uint16_t hDeltaId,
                                                    std::optional<uint16_t> hCountOverride) const {
    Bytes oBody;
    // 5 is the body header: count 2, still byte 1, delta id 2.
    oBody.reserve(5 + m_oItems.size());
    // The override replaces only the number; all gathered items still follow.
    FixtureBytes::PutU16(oBody, hCountOverride ? *hCountOverride : uint16_t(m_iItemCount));
    oBody.push_back(bStill ? 1 : 0);
    FixtureBytes::PutU16(oBody, hDeltaId);
    oBody.insert(oBody.end(), m_oItems.begin(), m_oItems.end());
    return oBody;
}
