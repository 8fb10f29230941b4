/*
 * Checks that the meeting status behaves as one record shared between threads. Field objects give
 * atomic-like access to a single member through a reference to the shared status, while Get copies
 * the whole record out and Update changes it as one step. The threaded tests run readers against
 * Update, and then several writers against the same field.
 */
#include "support/SharedMeetingStatus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Compares the five members the tests use. A member added to MeetingStatus must be added here too,
// or a torn read of it would go unnoticed.
bool Same(const MeetingStatus& a, const MeetingStatus& b) {
    return a.m_iUserType == b.m_iUserType && a.m_iCameraDisplayFormat == b.m_iCameraDisplayFormat &&
           a.m_bEnableHDVideoConference == b.m_bEnableHDVideoConference && a.m_bInMeeting == b.m_bInMeeting &&
           a.m_bMeetingStarted == b.m_bMeetingStarted;
}

}  // namespace

TEST(SharedMeetingStatus, StartsOutsideAnyMeeting) {
    SharedMeetingStatus oStatus;
    EXPECT_TRUE(Same(oStatus.Get(), MeetingStatus {}));
}

// The two int fields are bound to different members of the same object, so a mix-up between them
// would show in the final copy.
TEST(SharedMeetingStatus, EachFieldReadsAndWritesOnlyItsOwnValue) {
    SharedMeetingStatus oStatus;
    SharedMeetingStatus::Field<int, &MeetingStatus::m_iUserType> iUserType {oStatus};
    SharedMeetingStatus::Field<int, &MeetingStatus::m_iCameraDisplayFormat> iFormat {oStatus};
    SharedMeetingStatus::Field<bool, &MeetingStatus::m_bInMeeting> bInMeeting {oStatus};

    iUserType = 0x10;
    // 0x10 | 0x4 gives 0x14; clearing 0x10 below leaves 0x4.
    iUserType |= 0x4;
    EXPECT_EQ(iUserType.load(), 0x14);
    iUserType &= ~0x10;
    EXPECT_EQ(int(iUserType), 0x4);
    iFormat.store(3);
    // exchange hands back the value it replaces, so 3 comes out and 5 stays.
    EXPECT_EQ(iFormat.exchange(5), 3);
    bInMeeting = true;

    const MeetingStatus u = oStatus.Get();
    EXPECT_EQ(u.m_iUserType, 0x4);
    EXPECT_EQ(u.m_iCameraDisplayFormat, 5);
    EXPECT_TRUE(u.m_bInMeeting);
    // Nothing above wrote these two members, so they must still hold their starting values.
    EXPECT_FALSE(u.m_bMeetingStarted);
    EXPECT_FALSE(u.m_bEnableHDVideoConference);
}

// The reason the values are one record: a reader on another thread sees either the whole
// entry or none of it, never the in-meeting flag with the user type of before.
TEST(SharedMeetingStatus, AReaderNeverSeesHalfOfAnUpdate) {
    SharedMeetingStatus oStatus;
    const MeetingStatus uOutside {};
    // Differs from the outside state in all five members, so a mixture of the two equals neither
    // and is counted as torn.
    MeetingStatus uEntered;
    uEntered.m_iUserType = 0x2;
    uEntered.m_iCameraDisplayFormat = 4;
    uEntered.m_bEnableHDVideoConference = true;
    uEntered.m_bInMeeting = true;
    uEntered.m_bMeetingStarted = true;

    std::atomic<bool> bStop {false};
    std::atomic<int> iTorn {0};
    std::vector<std::thread> vReaders;
    for (int i = 0; i < 2; ++i)
        vReaders.emplace_back([&] {
            // The readers start while the record still holds its default state, which counts as
            // the outside state.
            while (!bStop) {
                const MeetingStatus u = oStatus.Get();
                if (!Same(u, uOutside) && !Same(u, uEntered))
                    ++iTorn;
            }
        });
    // Even rounds write the entered state and odd rounds the outside one, so the record flips each
    // time.
    for (int i = 0; i < 20000; ++i)
        oStatus.Update([&](MeetingStatus& u) {
            const MeetingStatus& uNext = i % 2 ? uOutside : uEntered;
            // The members are assigned one by one on purpose: a reader that could look in between
            // would find a mixture.
            u.m_iUserType = uNext.m_iUserType;
            u.m_iCameraDisplayFormat = uNext.m_iCameraDisplayFormat;
            u.m_bEnableHDVideoConference = uNext.m_bEnableHDVideoConference;
            u.m_bInMeeting = uNext.m_bInMeeting;
            u.m_bMeetingStarted = uNext.m_bMeetingStarted;
        });
    // The readers loop until this is set, so it must come before the joins.
    bStop = true;
    for (auto& t : vReaders)
        t.join();
    EXPECT_EQ(iTorn.load(), 0);
}

// |= from several threads at once loses no bit, as it did not with the atomic it replaces.
TEST(SharedMeetingStatus, ConcurrentBitUpdatesLoseNothing) {
    SharedMeetingStatus oStatus;
    SharedMeetingStatus::Field<int, &MeetingStatus::m_iUserType> iUserType {oStatus};
    std::vector<std::thread> vWriters;
    for (int iBit = 0; iBit < 8; ++iBit)
        vWriters.emplace_back([&, iBit] {
            // Each thread sets its own bit among 0 to 7 and clears a bit among 8 to 15 that nobody
            // sets. The clearing still rewrites the whole int, so a read and write that were not
            // one step could wipe out a neighbour's bit.
            for (int i = 0; i < 1000; ++i) {
                iUserType |= 1 << iBit;
                iUserType &= ~(1 << (iBit + 8));
            }
        });
    for (auto& t : vWriters)
        t.join();
    // Eight threads, bits 0 to 7: all set gives 0xff.
    EXPECT_EQ(iUserType.load(), 0xff);
}
