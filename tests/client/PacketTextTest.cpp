#include "client/PacketText.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/ClientHarness.h"
#include "support/LogFixture.h"

namespace {

// What the door reads of a key and what a handler's map holds for it after the in-place split
// agree for every text, whole or not: a check the door passed holds for what the handler reads.
TEST(PacketTextTest, TheDoorAndTheHandlersReadTheSameValues) {
    LogFixture uLog("packet-text");
    ASSERT_TRUE(uLog.Start());
    struct Row {
        const char* sWhat;
        std::string sBytes;  // the extra text as it travels, its NUL included or not
        const char* sKey;
        std::optional<std::string> sValue;  // what both read; none: no such key
        bool bCut;                          // the value may have lost its last byte
    };
    const std::string sNul(1, '\0');
    const Row aRows[] = {
        {"a whole text", "UserId=12\rUserUid=uid-12" + sNul, "UserId", "12", false},
        {"the last key of a whole text", "UserId=12\rUserUid=uid-12" + sNul, "UserUid", "uid-12", false},
        {"a missing key", "UserId=12" + sNul, "UserUid", std::nullopt, false},
        {"the last value wins", "A=1\rA=2" + sNul, "A", "2", false},
        {"a value holding '='", "URL=a=b" + sNul, "URL", "a=b", false},
        {"an empty value", "A=\rB=1" + sNul, "A", "", false},
        {"a line without '=' is no pair", "A\rB=1" + sNul, "A", std::nullopt, false},
        {"what follows the NUL is not read", "A=1" + sNul + "B=2" + sNul, "B", std::nullopt, false},
        {"a NUL early in the stated length", "A=1" + sNul + "BB", "A", "1", false},
        {"without its NUL: the last value loses its last byte", "UserId=9\rUserUid=uid-9", "UserUid", "uid-", true},
        {"without its NUL: an id read short", "UserUid=uid-9\rUserId=99", "UserId", "9", true},
        {"without its NUL: the lines before the last are whole", "UserUid=uid-9\rUserId=99", "UserUid", "uid-9", false},
        {"without its NUL: a last line end gives way, nothing is cut", "UserId=3\rUserUid=uid-3\r", "UserUid", "uid-3",
         false},
        {"without its NUL: a key given twice, the cut one last", "UserId=3\rUserId=45", "UserId", "4", true},
        {"one byte without its NUL", "A", "A", std::nullopt, false},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sWhat);
        OwnedMeetingPacket o(MakeReceivedPacket(17, 0, 0, r.sBytes));
        const std::optional<PacketText::Value> uDoor = PacketText(*o).Find(r.sKey);
        ASSERT_EQ(uDoor.has_value(), r.sValue.has_value());
        if (uDoor) {
            EXPECT_EQ(std::string(uDoor->sText), *r.sValue);
            EXPECT_EQ(uDoor->bCut, r.bCut);
        }
        std::map<std::string, const char*> mHandler;
        PacketText::SplitInPlace(*o, mHandler, "PacketTextTest");
        auto it = mHandler.find(r.sKey);
        ASSERT_EQ(it != mHandler.end(), r.sValue.has_value());
        if (it != mHandler.end()) {
            EXPECT_EQ(std::string(it->second), *r.sValue);
        }
    }
    EXPECT_NE(uLog.LogText().find("Missing string end character: Command = 17, ExtraCommand = UserId=9"), std::string::npos);
}

TEST(PacketTextTest, NoTextGivesNoValues) {
    MeetingPacket u;
    EXPECT_FALSE(PacketText(u).Find("A").has_value());
    std::map<std::string, const char*> m;
    PacketText::SplitInPlace(u, m, "PacketTextTest");
    EXPECT_TRUE(m.empty());
    EXPECT_FALSE(PacketText(nullptr, 5).Find("A").has_value());
}

}  // namespace
