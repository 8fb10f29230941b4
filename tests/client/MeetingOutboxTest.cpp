#include "client/MeetingOutbox.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "client/ClientHarness.h"
#include "client/ClientState.h"
#include "support/ClientBase.h"
#include "support/InboundQueue.h"

namespace {

class MeetingOutboxTest : public ::testing::Test {
protected:
    MeetingOutboxTest() {
        ClientBase::m_iSocketIndex = 3;
        ClientBase::m_hConnectionState = 2;
    }
    ~MeetingOutboxTest() override {
        ClientState::m_oInboundQueue = nullptr;
        ClientBase::m_iSocketIndex = -1;
        ClientBase::m_iUserId = 0;
    }
    OutboundCapture m_uCapture;
};

}  // namespace

// A written packet leaves with the same bytes as one built from values, whether its header was
// written into a new buffer or in place; the record is left without the buffer it gave away.
TEST_F(MeetingOutboxTest, AWrittenPacketLeavesWithTheBytesOfTheValueRoad) {
    const std::string sExtra = Extra("Key=1");
    const std::string sData = "data";
    WriteMeetingPacket(77, 5, 9, 3, uint16_t(sExtra.size()), uint32_t(sData.size()), sExtra.data(), sData.data());
    ASSERT_EQ(OutboundCapture::Taken().size(), 1u);
    const W2Packet uExpected = OutboundCapture::Taken()[0];

    for (bool bInPlace : {false, true}) {
        SCOPED_TRACE(bInPlace ? "in place" : "new buffer");
        OutboundCapture::Clear();
        OwnedMeetingPacket oPacket(new MeetingPacket);
        oPacket->m_iCommand = 77;
        oPacket->m_hToUserId = 5;
        oPacket->m_hFromUserId = 9;
        oPacket->m_iSocketIndex = 3;
        oPacket->m_hExtraCommandLength = uint16_t(sExtra.size());
        oPacket->m_lDataLength = uint32_t(sData.size());
        char* sBuffer = nullptr;
        if (bInPlace) {
            sBuffer = new char[16 + sExtra.size() + sData.size()];
            std::memcpy(sBuffer + 16, sExtra.data(), sExtra.size());
            std::memcpy(sBuffer + 16 + sExtra.size(), sData.data(), sData.size());
            oPacket->m_sExtraCommand = sBuffer + 16;
            oPacket->m_sData = sBuffer + 16 + sExtra.size();
        } else {
            oPacket->m_sExtraCommand = const_cast<char*>(sExtra.data());
            oPacket->m_sData = const_cast<char*>(sData.data());
        }
        ASSERT_TRUE(oPacket->WriteHeader(sBuffer));
        EXPECT_TRUE(MeetingOutbox::Send(*oPacket));
        EXPECT_EQ(oPacket->m_sPacketBuffer, nullptr);
        EXPECT_EQ(oPacket->m_sExtraCommand, nullptr);
        EXPECT_EQ(oPacket->m_sData, nullptr);
        ASSERT_EQ(OutboundCapture::Taken().size(), 1u);
        EXPECT_EQ(OutboundCapture::Taken()[0], uExpected);
        EXPECT_EQ(OutboundCapture::TakenSockets()[0], 3);
    }
}

// What cannot leave is dropped and freed (the sanitizer's leak check sees it), and said so.
TEST_F(MeetingOutboxTest, APacketThatCannotLeaveIsDropped) {
    struct Case {
        const char* sName;
        int iSocketIndex;
        bool bWritten;
    };
    const Case aCases[] = {
        {"nothing written", 3, false},
        {"no socket", -1, true},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.sName);
        OwnedMeetingPacket oPacket(new MeetingPacket);
        oPacket->m_iCommand = 77;
        oPacket->m_iSocketIndex = c.iSocketIndex;
        if (c.bWritten)
            oPacket->WriteHeader(nullptr);
        EXPECT_FALSE(MeetingOutbox::Send(std::move(oPacket)));
    }
    EXPECT_TRUE(OutboundCapture::Taken().empty());
    EXPECT_FALSE(MeetingOutbox::Send(OwnedMeetingPacket()));
}

// A packet built from values: the text gains its NUL (an empty one is the NUL alone, an
// absent one nothing), the data goes as is, the sender and socket are this user's and the
// meeting's unless named.
TEST_F(MeetingOutboxTest, APacketBuiltFromValuesCarriesItsParts) {
    ClientBase::m_iUserId = 9;
    using namespace std::string_literals;
    struct Case {
        const char* sName;
        std::function<bool()> fSend;
        W2Packet uExpected;
        int iSocketIndex;
    };
    const Case aCases[] = {
        {"a text, from this user on the meeting socket", [] { return MeetingOutbox::Send(77, 5, "Key=1"); },
         {77, 9, 5, 0, "Key=1\0"s, ""}, 3},
        {"an empty text is the NUL alone", [] { return MeetingOutbox::Send(77, 5, ""); }, {77, 9, 5, 0, "\0"s, ""}, 3},
        {"no text and no data: the header alone", [] { return MeetingOutbox::Send(77, 0); }, {77, 9, 0, 0, "", ""}, 3},
        {"an empty text left out", [] { return MeetingOutbox::Send(77, 5, MeetingOutbox::TextUnlessEmpty("")); },
         {77, 9, 5, 0, "", ""}, 3},
        {"data as is, NULs and all, after a text",
         [] { return MeetingOutbox::Send(77, 5, "A=1", "d\0t\0"s); }, {77, 9, 5, 0, "A=1\0"s, "d\0t\0"s}, 3},
        {"data without a text", [] { return MeetingOutbox::Send(77, 5, std::nullopt, "abc"); },
         {77, 9, 5, 0, "", "abc"}, 3},
        {"another sender on another socket", [] { return MeetingOutbox::Send(77, 5, "x", {}, 0, 4); },
         {77, 0, 5, 0, "x\0"s, ""}, 4},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.sName);
        OutboundCapture::Clear();
        EXPECT_TRUE(c.fSend());
        ASSERT_EQ(OutboundCapture::Taken().size(), 1u);
        EXPECT_EQ(OutboundCapture::Taken()[0], c.uExpected);
        EXPECT_EQ(OutboundCapture::TakenSockets()[0], c.iSocketIndex);
    }
}

// The header counts an extra text of at most 65,535 bytes with its NUL: a longer one is
// refused whole, never cut.
TEST_F(MeetingOutboxTest, ATextTooLongForTheHeaderIsNotSent) {
    const std::string sLongest(0xFFFE, 'a');
    EXPECT_TRUE(MeetingOutbox::Send(77, 5, sLongest));
    ASSERT_EQ(OutboundCapture::Taken().size(), 1u);
    EXPECT_EQ(OutboundCapture::Taken()[0].sExtra, sLongest + std::string(1, '\0'));
    OutboundCapture::Clear();
    EXPECT_FALSE(MeetingOutbox::Send(77, 5, sLongest + "a"));
    EXPECT_TRUE(OutboundCapture::Taken().empty());
}

TEST_F(MeetingOutboxTest, ACloseOrderReachesTheSocket) {
    EXPECT_TRUE(MeetingOutbox::SendClose(3));
    EXPECT_EQ(OutboundCapture::Closes(), 1);
    EXPECT_FALSE(MeetingOutbox::SendClose(-1));
    EXPECT_EQ(OutboundCapture::Closes(), 1);
}

// A posted packet reaches the running client's queue, or the one named, as a meeting packet
// item of the socket it came for; without a queue it is freed.
TEST_F(MeetingOutboxTest, APostedPacketReachesTheControllersQueue) {
    TCPPacketQueue oRunning;
    TCPPacketQueue oNamed;
    auto Posted = [](int iCommand) {
        OwnedMeetingPacket oPacket(new MeetingPacket);
        oPacket->m_iCommand = iCommand;
        oPacket->WriteHeader(nullptr);
        return oPacket;
    };
    EXPECT_FALSE(MeetingOutbox::Post(Posted(50)));
    ClientState::m_oInboundQueue = &oRunning;
    EXPECT_TRUE(MeetingOutbox::Post(Posted(51)));
    EXPECT_TRUE(MeetingOutbox::Post(Posted(52), &oNamed, 15));
    EXPECT_FALSE(MeetingOutbox::Post(Posted(53), nullptr, 15));
    EXPECT_FALSE(MeetingOutbox::Post(OwnedMeetingPacket()));

    struct Case {
        TCPPacketQueue* pQueue;
        int iCommand;
        int iSocketIndex;
    };
    for (const Case& c : {Case{&oRunning, 51, 3}, Case{&oNamed, 52, 15}}) {
        auto oItems = c.pQueue->TakeAll();
        ASSERT_TRUE(oItems);
        ASSERT_EQ(oItems->size(), 1u);
        const TCPPacket& uItem = *oItems->front();
        EXPECT_EQ(uItem.m_iPacketType, TCPPacket::MEETING_PACKET);
        EXPECT_EQ(uItem.m_iSocketIndex, c.iSocketIndex);
        ASSERT_TRUE(uItem.m_oMeetingPacket);
        EXPECT_EQ(uItem.m_oMeetingPacket->m_iCommand, c.iCommand);
    }
}
