#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "media/CursorState.h"
#include "sharing/ClipboardRecord.h"
#include "sharing/wire/WireFault.h"

class ScreenUpdateDelta;
class ScreenUpdateItem;

// The bytes of screen sharing inside the screen packets' elements and the relay packets:
// screen deltas with their items, COPY_RECT moves, cursor records, clipboard records, cursor
// pushing records, remote keyboard and mouse input, and the texts that travel beside them.
// Every number is big-endian. The writers produce what the readers accept; the readers check
// every length against the bytes at hand and a cap before anything is allocated, and log each
// refusal once with what was wrong and where.
class SharingWire {
public:
    // Caps on lengths announced by the other side.
    static constexpr uint32_t DEFAULT_MAX_DELTA_SIZE = 64u << 20;
    static constexpr uint32_t DEFAULT_MAX_CLIPBOARD_SIZE = 16u << 20;
    static constexpr uint32_t MAX_CURSOR_PIXELS = 1u << 20;
    static constexpr uint32_t MIN_CURSOR_PUSH_SIZE = 6;
    // The receiver of a cursor pushing record reads only 16 bits of its length.
    static constexpr uint32_t MAX_CURSOR_PUSH_SIZE = 65535;

    static constexpr size_t KEYBOARD_SIZE = 5;
    static constexpr size_t MOUSE_SIZE = 5;
    static constexpr size_t CLIPBOARD_HEAD_SIZE = 5;
    static constexpr size_t CURSOR_HEAD_SIZE = 14;
    static constexpr size_t COPY_RECT_SIZE = 8;
    static constexpr size_t CURSOR_POSITION_SIZE = 4;

    // Frame ids run 0..1023 and wrap; keep-alive, cursor-only and meeting-information deltas
    // carry NO_FRAME_ID.
    static constexpr int16_t NO_FRAME_ID = -1;
    static constexpr int16_t FRAME_ID_COUNT = 1024;

    struct Limits {
        uint32_t m_lMaxDeltaSize = DEFAULT_MAX_DELTA_SIZE;
        uint32_t m_lMaxClipboardSize = DEFAULT_MAX_CLIPBOARD_SIZE;
    };

    struct KeyboardInput {
        uint32_t m_uKeyCode = 0;
        uint8_t m_bFlag = 0;  // handed to the key injection as true when nonzero
    };
    struct MouseInput {
        int16_t m_hX = 0;
        int16_t m_hY = 0;
        uint8_t m_bEvent = 0;
    };
    struct CursorPosition {
        int16_t m_hX = 0;  // relative to the viewport's left edge
        int16_t m_hY = 0;  // relative to the viewport's top edge
    };
    struct CursorPushRecord {
        uint8_t m_bHotSpotX = 0;
        uint8_t m_bHotSpotY = 0;
        std::vector<CursorPosition> m_vPositions;
    };
    // The fields of a delta's first 18 bytes that decide how much follows.
    struct DeltaHead {
        uint16_t m_hNumberOfImage = 0;
        uint32_t m_lTotalSize = 0;
    };

    static int16_t NextFrameId(int16_t hFrameId);

    // Screen deltas. The writer fills in the item count and the total size from the items.
    static std::vector<uint8_t> EncodeDelta(const ScreenUpdateDelta& oDelta);
    // The same from oHeader's header values and the items in order (oHeader's own item array
    // is not read), without gathering the items into one array first.
    static std::vector<uint8_t> EncodeDelta(const ScreenUpdateDelta& oHeader,
                                            std::span<const std::unique_ptr<ScreenUpdateItem>> vItems);
    static bool ReadDeltaHead(const uint8_t* p, size_t n, uint32_t lMaxDeltaSize, DeltaHead& uHead,
                              WireFault* pFault = nullptr);
    // Reads a whole delta (exactly its total size). The delta gets its own copy of the bytes;
    // its items point into that copy.
    static bool ParseDelta(const uint8_t* p, size_t n, ScreenUpdateDelta& oDelta, const Limits& uLimits,
                           WireFault* pFault = nullptr);

    static std::vector<uint8_t> EncodeCopyRect(int32_t dx, int32_t dy);
    static bool ParseCopyRect(const uint8_t* p, size_t n, int32_t& dx, int32_t& dy, WireFault* pFault = nullptr);

    // The cursor record: position (already relative to the viewport), hot spot, size, kind,
    // pixels (kinds 3 and 5 only) and the cursor-only mark.
    static std::vector<uint8_t> EncodeCursor(const CursorState& uCursor, bool bCursorOnly);
    static bool ReadCursorHead(const uint8_t* p, size_t n, uint32_t& lTotal, WireFault* pFault = nullptr);
    static bool ParseCursor(const uint8_t* p, size_t n, CursorState& uCursor, bool& bCursorOnly,
                            WireFault* pFault = nullptr);

    static std::vector<uint8_t> EncodeClipboard(const ClipboardRecord& uRecord);
    static bool ReadClipboardHead(const uint8_t* p, size_t n, uint32_t lMaxClipboardSize, uint32_t& lTotal,
                                  WireFault* pFault = nullptr);
    static bool ParseClipboard(const uint8_t* p, size_t n, uint32_t lMaxClipboardSize, ClipboardRecord& uRecord,
                               WireFault* pFault = nullptr);

    // Empty when the positions do not fit the record's 16-bit length.
    static std::vector<uint8_t> EncodeCursorPush(const CursorPushRecord& uRecord);
    static bool ReadCursorPushHead(const uint8_t* p, size_t n, uint32_t& lTotal, WireFault* pFault = nullptr);
    static bool ParseCursorPush(const uint8_t* p, size_t n, CursorPushRecord& uRecord, WireFault* pFault = nullptr);

    static std::vector<uint8_t> EncodeKeyboard(const KeyboardInput& u);
    static bool ParseKeyboard(const uint8_t* p, size_t n, KeyboardInput& u, WireFault* pFault = nullptr);
    static std::vector<uint8_t> EncodeMouse(const MouseInput& u);
    static bool ParseMouse(const uint8_t* p, size_t n, MouseInput& u, WireFault* pFault = nullptr);

    // Texts. Element texts and the extra texts the presenter and viewer write count their
    // terminating NUL.
    static std::vector<uint8_t> TextWithNul(const std::string& s);
    // The text of an element's data: up to the first NUL (or the end when there is none).
    static std::string ElementText(const uint8_t* p, size_t n);
    static std::string DeltaHeaderText(int iRequestId);
    static std::string UpdateRequestText(bool bRequestedStill, int iCurrentDeltaId, bool bRequestedStillByBrowserAgent,
                                         int iRequestId, int iFrameId);
    static std::string ViewerSetupText(int iMachineType);
    static std::string ResolutionText(int iWidth, int iHeight);
    static std::string PresenterSetupText(int iColorLevel, int iScreenWidth, int iScreenHeight, int iViewportWidth,
                                          int iViewportHeight, int iMachineType, bool bRemoteControl);
    static std::string PresenterReadyText(int iColorLevel, bool bPushPresenter);
    static std::string ScreenSettingText(int iScreenWidth, int iScreenHeight, int iViewportWidth, int iViewportHeight);

    // Byte helpers for the writers.
    static void PutU8(std::vector<uint8_t>& v, uint8_t u) { v.push_back(u); }
    static void PutU16(std::vector<uint8_t>& v, uint16_t u);
    static void PutU32(std::vector<uint8_t>& v, uint32_t u);

    // Logs a refusal (rate-limited: a hostile peer can send thousands a second), fills the
    // fault and answers false.
    static bool Refuse(const char* sFunction, const char* sWhat, size_t iOffset, WireFault* pFault);
};
