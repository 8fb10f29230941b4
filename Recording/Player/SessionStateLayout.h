#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "support/FixedText.h"
#include "support/MeetingStatus.h"

// Kinds of the fields of a recorded meeting-state snapshot (big-endian on disk).
enum SnapshotKind : uint8_t {
    SNAPSHOT_FLAG,   // 1 byte, true exactly when it is 1
    SNAPSHOT_BYTE,   // 1 byte, unsigned
    SNAPSHOT_WORD,   // 2 bytes, unsigned
    SNAPSHOT_DWORD,  // 4 bytes, signed
    SNAPSHOT_TEXT,   // bytes up to and including a NUL
};

// Where one snapshot field lives in the client-wide state; all null for a field that is read
// and dropped.
struct SnapshotHome {
    std::atomic<bool>* m_pFlag = nullptr;
    std::atomic<int>* m_pInt = nullptr;
    std::atomic<uint16_t>* m_pWord = nullptr;
    ClientText* m_pText = nullptr;
    // A number of ClientBase::m_uMeetingStatus, read and written through its lock.
    int MeetingStatus::*m_pStatusInt = nullptr;

    SnapshotHome() = default;
    explicit SnapshotHome(std::atomic<bool>* p) : m_pFlag(p) {}
    explicit SnapshotHome(std::atomic<int>* p) : m_pInt(p) {}
    explicit SnapshotHome(std::atomic<uint16_t>* p) : m_pWord(p) {}
    explicit SnapshotHome(ClientText* p) : m_pText(p) {}
    explicit SnapshotHome(int MeetingStatus::*p) : m_pStatusInt(p) {}
    bool IsDropped() const { return !m_pFlag && !m_pInt && !m_pWord && !m_pText && !m_pStatusInt; }
};

struct SnapshotField {
    SnapshotKind m_eKind;
    SnapshotHome m_uHome;
};

// The layout of the snapshot: 386 fields in order. Recordings older than version "3.0.519"
// end after field 357.
class SessionStateLayout {
public:
    static constexpr int FIELD_COUNT = 386;
    static constexpr int OLD_VERSION_FIELD_COUNT = 358;
    static constexpr int VERSION_FIELD = 12;
    static constexpr const char* NEW_LAYOUT_VERSION = "3.0.519";

    static const std::array<SnapshotField, FIELD_COUNT>& Fields();
    // Whether a recording of this version carries the fields from 358 on: the first seven
    // characters compared byte-wise with "3.0.519"; a shorter text matching as far as it goes
    // is lower.
    static bool HasNewFields(const char* sVersion);
    // Field numbers of a few values tests and tools name.
    static constexpr int FIELD_SOCKET_INDEX = 0;
    static constexpr int FIELD_USER_ID = 17;
    static constexpr int FIELD_CONNECTOR_USER_ID = 160;
    static constexpr int FIELD_CAMERA_DISPLAY_FORMAT = 303;
};

// One snapshot's values, field by field, outside the client-wide state: numbers in m_aiValue
// (flags 0/1), texts in m_asText. Used to write fixtures and to compare what was restored.
struct SessionStateValues {
    std::array<int64_t, SessionStateLayout::FIELD_COUNT> m_aiValue{};
    std::array<std::string, SessionStateLayout::FIELD_COUNT> m_asText{};

    // The values the client-wide state holds now (dropped fields: 0 / empty).
    static SessionStateValues Capture();
    const std::string& Version() const { return m_asText[SessionStateLayout::VERSION_FIELD]; }
};
