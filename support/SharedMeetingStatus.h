#pragma once

#include <mutex>

#include "support/MeetingStatus.h"

// The one copy of the client's MeetingStatus, shared by the protocol, helper, media and GUI
// threads. A writer that changes several values publishes them in one Update, so a reader
// taking Get() never sees half of an entry (in the meeting, but the user type of before).
// Each value is also reachable by its own name through a Field, for code that needs only it.
class SharedMeetingStatus {
public:
    constexpr SharedMeetingStatus() = default;
    SharedMeetingStatus(const SharedMeetingStatus&) = delete;
    SharedMeetingStatus& operator=(const SharedMeetingStatus&) = delete;

    MeetingStatus Get() const {
        std::lock_guard<std::mutex> uGuard(m_uLock);
        return m_uStatus;
    }

    // fChange runs under the lock: it must neither block nor call back into this object.
    template <class Change>
    void Update(Change fChange) {
        std::lock_guard<std::mutex> uGuard(m_uLock);
        fChange(m_uStatus);
    }

    // One value of the record, read and written like the atomic it replaces. Each operation
    // is whole under the record's lock, so a read-modify-write (|=, &=) loses no concurrent
    // change of the same value.
    template <class T, T MeetingStatus::*pMember>
    class Field {
    public:
        constexpr explicit Field(SharedMeetingStatus& oOwner) : m_oOwner(oOwner) {}
        Field(const Field&) = delete;
        Field& operator=(const Field&) = delete;

        T load() const {
            std::lock_guard<std::mutex> uGuard(m_oOwner.m_uLock);
            return m_oOwner.m_uStatus.*pMember;
        }
        operator T() const { return load(); }
        void store(T tValue) {
            std::lock_guard<std::mutex> uGuard(m_oOwner.m_uLock);
            m_oOwner.m_uStatus.*pMember = tValue;
        }
        T operator=(T tValue) {
            store(tValue);
            return tValue;
        }
        T exchange(T tValue) {
            std::lock_guard<std::mutex> uGuard(m_oOwner.m_uLock);
            T tOld = m_oOwner.m_uStatus.*pMember;
            m_oOwner.m_uStatus.*pMember = tValue;
            return tOld;
        }
        T operator|=(T tBits) {
            std::lock_guard<std::mutex> uGuard(m_oOwner.m_uLock);
            return m_oOwner.m_uStatus.*pMember |= tBits;
        }
        T operator&=(T tBits) {
            std::lock_guard<std::mutex> uGuard(m_oOwner.m_uLock);
            return m_oOwner.m_uStatus.*pMember &= tBits;
        }

    private:
        SharedMeetingStatus& m_oOwner;
    };

private:
    // Guards m_uStatus. Taken alone: nothing else is locked while it is held.
    mutable std::mutex m_uLock;
    MeetingStatus m_uStatus;
};
