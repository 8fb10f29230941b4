#include "client/runtime/TCPPacketParser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/MeetingCommandTable.h"
#include "common/W2Codec.h"
#include "gui/MeetingPacket.h"
#include "gui/TCPPacket.h"
#include "support/ClientBase.h"
#include "support/LogFixture.h"
#include "support/MeetingCommands.h"
#include "support/Participant.h"
#include "support/PayloadCipher.h"
#include "support/Scrambler.h"

namespace {

// A received-bytes item holding a copy of the bytes, as the socket layer queues them.
std::unique_ptr<TCPPacket> Item(const std::string& sBytes, int iSocketIndex = 3) {
    auto oItem = std::make_unique<TCPPacket>();
    char* p = new char[sBytes.size() + 1];
    std::memcpy(p, sBytes.data(), sBytes.size());
    oItem->m_sTCPPacket.reset(p);
    oItem->m_iLength = int(sBytes.size());
    oItem->m_iSocketIndex = iSocketIndex;
    return oItem;
}

W2Packet FromMeetingPacket(const MeetingPacket& o) {
    W2Packet u;
    u.hCommand = uint16_t(o.m_iCommand);
    u.hFrom = o.m_hFromUserId;
    u.hTo = o.m_hToUserId;
    u.hSequence = o.m_hSequenceNumber;
    if (o.m_hExtraCommandLength)
        u.sExtra.assign(o.m_sExtraCommand, o.m_hExtraCommandLength);
    if (o.m_lDataLength)
        u.sData.assign(o.m_sData, o.m_lDataLength);
    return u;
}

struct FeedResult {
    bool bOk = true;                    // every read accepted
    std::vector<W2Packet> vPackets;     // in order, over all reads
    std::vector<size_t> vPerRead;       // packets completed by each read
    bool bOffsetsAtEnd = true;          // each accepted read used up
};

FeedResult Feed(TCPPacketParser& oParser, const std::vector<std::string>& vReads) {
    FeedResult r;
    for (const std::string& sRead : vReads) {
        auto oItem = Item(sRead);
        TCPPacketParser::MeetingPacketList vList;
        bool bOk = oParser.RetrieveMeetingPacket(oItem.get(), vList);
        for (const OwnedMeetingPacket& o : vList) {
            EXPECT_EQ(o->m_iSocketIndex, 3);
            EXPECT_EQ(o->m_hTotalLength, int(16 + o->m_hExtraCommandLength + o->m_lDataLength));
            EXPECT_EQ(o->m_sPacketBuffer[0], 'W');
            r.vPackets.push_back(FromMeetingPacket(*o));
        }
        r.vPerRead.push_back(vList.size());
        if (!bOk) {
            r.bOk = false;
            break;
        }
        if (oItem->m_iReadOffset != oItem->m_iLength)
            r.bOffsetsAtEnd = false;
    }
    return r;
}

W2Packet Packet(uint16_t hCommand, std::string sExtra, std::string sData, uint16_t hSequence = 0) {
    W2Packet u;
    u.hCommand = hCommand;
    u.hFrom = 3072;
    u.hTo = 9;
    u.hSequence = hSequence;
    u.sExtra = std::move(sExtra);
    u.sData = std::move(sData);
    return u;
}

class TCPPacketParserTest : public ::testing::Test {
protected:
    TCPPacketParserTest() : m_uLog("parser") { m_uLog.Start(); }
    ~TCPPacketParserTest() override {
        ClientBase::m_bAcceptPayloadKey = false;
        ClientBase::m_bEnhancedEncrypt = false;
        ClientBase::m_pPayloadKey.Set("");
        TCPPacketParser::m_iMaxDataLength = TCPPacketParser::DEFAULT_MAX_DATA_LENGTH;
    }
    LogFixture m_uLog;
};

// Splits a stream at the given lengths (the last piece takes the rest).
std::vector<std::string> Split(const std::string& s, std::vector<size_t> vSizes) {
    std::vector<std::string> v;
    size_t iAt = 0;
    for (size_t n : vSizes) {
        v.push_back(s.substr(iAt, n));
        iAt += n;
    }
    if (iAt < s.size())
        v.push_back(s.substr(iAt));
    return v;
}

// A header is held against what its command may carry before its data is waited for: a
// length no packet of the command carries is a corrupt stream at once, one it may carry is
// waited for (nothing is refused that the senders cut to their packet size or send whole).
TEST_F(TCPPacketParserTest, EachCommandsDataLengthIsCheckedBeforeItsDataIsAwaited) {
    using T = MeetingCommandTable;
    ClientBase::m_iMaxPackSize = 16384;
    const uint32_t kStreamCap = TCPPacketParser::DEFAULT_MAX_DATA_LENGTH;
    const uint32_t kListCap = uint32_t(MAX_USER) * T::kListLineCap;
    const uint32_t kPieceCap = T::kPieceFloor + T::kPieceHeaderRoom;
    struct Row {
        const char* sName;
        uint16_t hCommand;
        uint32_t lDataLength;
        bool bAwaited;
    };
    const std::vector<Row> vRows = {
        {"a chat claiming 8 MiB", MeetingCommand::PARTICIPANT_CHAT_MESSAGE_ALL, 8388612, false},
        {"a chat claiming 2 MiB", MeetingCommand::PARTICIPANT_CHAT_MESSAGE_PARTICIPANT, 2097251, false},
        {"a chat at its family's cap", MeetingCommand::PARTICIPANT_CHAT_MESSAGE_ALL, T::kControlDataCap, true},
        {"a heartbeat answer one over it", MeetingCommand::ROUTER_HEART_BEAT_PARTICIPANT, T::kControlDataCap + 1, false},
        {"a list with a long line for every participant", MeetingCommand::PARTICIPANT_PARTICIPANT_LIST_UPDATE_PARTICIPANT,
         kListCap, true},
        {"a list of 16 MiB", MeetingCommand::PARTICIPANT_PARTICIPANT_LIST_UPDATE_PARTICIPANT, kStreamCap, false},
        {"a file block of the server's packet size", MeetingCommand::ATTENDEE_SEND_FILE_BLOCK_ATTENDEE, 24 + 16384, true},
        {"a file block past its cap", MeetingCommand::ATTENDEE_SEND_FILE_BLOCK_ATTENDEE, kPieceCap + 1, false},
        {"a screen element at its cap", MeetingCommand::PRESENTER_SCREEN_PACKET_VIEWER, kPieceCap, true},
        {"a print page slice of 8 MiB", MeetingCommand::PARTICIPANT_SEND_PRINT_PAGE_PARTICIPANT, 8388612, false},
        {"a relayed delta at the stream's cap", MeetingCommand::ROUTER_RESPOND_REQUEST_VOVIEWER, kStreamCap, true},
        {"a relayed delta past it", MeetingCommand::ROUTER_RESPOND_REQUEST_VOVIEWER, kStreamCap + 1, false},
        {"a number outside the vocabulary at the stream's cap", 120, kStreamCap, true},
    };
    for (const Row& row : vRows) {
        SCOPED_TRACE(row.sName);
        const size_t iLogBefore = m_uLog.LogText().size();
        TCPPacketParser oParser;
        FeedResult r = Feed(oParser, {W2Codec::Header(0, row.lDataLength, row.hCommand)});
        EXPECT_EQ(r.bOk, row.bAwaited);
        EXPECT_TRUE(r.vPackets.empty());
        const bool bLogged = m_uLog.LogText().find("data length " + std::to_string(row.lDataLength) + " exceeds the limit",
                                                   iLogBefore) != std::string::npos;
        EXPECT_EQ(bLogged, !row.bAwaited);
    }
    // The packet size the server sets raises the pieces' cap.
    ClientBase::m_iMaxPackSize = 256 * 1024;
    TCPPacketParser oParser;
    EXPECT_TRUE(Feed(oParser, {W2Codec::Header(0, 24 + 256 * 1024, MeetingCommand::ATTENDEE_SEND_FILE_BLOCK_ATTENDEE)}).bOk);
    ClientBase::m_iMaxPackSize = 0;
}

// The data of a packet has the heartbeat window to arrive: a packet still incomplete after
// more heartbeats than the window holds makes the stream corrupt; a packet that completes, or
// no packet at all, never does, and the next packet's wait starts afresh.
TEST_F(TCPPacketParserTest, APacketsDataHasTheHeartbeatWindowToArrive) {
    constexpr int kWindow = 3;
    const std::string sPacket = W2Codec::Encode(Packet(120, "", std::string(500, 'q')));
    TCPPacketParser oParser;
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(oParser.HeartbeatPassed(kWindow)) << "nothing is awaited";
    ASSERT_TRUE(Feed(oParser, {sPacket.substr(0, 100)}).bOk);
    for (int i = 0; i < kWindow; ++i)
        EXPECT_FALSE(oParser.HeartbeatPassed(kWindow)) << i;
    // Bytes that arrive do not extend the deadline: a stalled header swallows whatever comes.
    ASSERT_TRUE(Feed(oParser, {sPacket.substr(100, 100)}).bOk);
    EXPECT_TRUE(oParser.HeartbeatPassed(kWindow));
    EXPECT_NE(m_uLog.LogText().find("did not arrive within 3 heartbeats"), std::string::npos);

    TCPPacketParser oSecond;
    ASSERT_TRUE(Feed(oSecond, {sPacket.substr(0, 100)}).bOk);
    for (int i = 0; i < kWindow; ++i)
        EXPECT_FALSE(oSecond.HeartbeatPassed(kWindow));
    // It completes in time; the next one waits from its own header on.
    FeedResult r = Feed(oSecond, {sPacket.substr(100) + sPacket.substr(0, 50)});
    ASSERT_TRUE(r.bOk);
    EXPECT_EQ(r.vPackets.size(), 1u);
    for (int i = 0; i < kWindow; ++i)
        EXPECT_FALSE(oSecond.HeartbeatPassed(kWindow)) << i;
    EXPECT_TRUE(oSecond.HeartbeatPassed(kWindow));
}

}  // namespace

// Reassembly of plain streams: how the bytes are cut into reads must not matter.
TEST_F(TCPPacketParserTest, ReassemblesWhateverTheReadBoundaries) {
    const W2Packet uA = Packet(17, W2Codec::ExtraText({{"UserId", "9"}}), "abc", 1);
    const W2Packet uB = Packet(120, "", std::string(1000, 'x'), 2);
    const W2Packet uEmpty = Packet(8, "", "");
    const std::string sA = W2Codec::Encode(uA), sB = W2Codec::Encode(uB), sEmpty = W2Codec::Encode(uEmpty);

    struct Row {
        const char* sName;
        std::vector<std::string> vReads;
        std::vector<W2Packet> vExpected;
        std::vector<size_t> vPerRead;
    };
    const std::vector<Row> vRows = {
        {"header over reads of 5, 7 and 4 bytes", Split(sEmpty, {5, 7, 4}), {uEmpty}, {0, 0, 1}},
        {"header over 5, 7, 4, then the rest", Split(sA, {5, 7, 4}), {uA}, {0, 0, 0, 1}},
        {"two packets in one read, in order", {sA + sB}, {uA, uB}, {2}},
        {"a read ending inside a packet keeps the rest", Split(sA + sB + sA, {sA.size() + 100}),
         {uA, uB, uA}, {1, 2}},
        {"a read ending inside a header", Split(sA + sB, {sA.size() + 3}), {uA, uB}, {1, 1}},
        {"a 16-byte packet completes with its header", {sEmpty}, {uEmpty}, {1}},
        {"16-byte packets back to back", {sEmpty + sEmpty + sEmpty}, {uEmpty, uEmpty, uEmpty}, {3}},
        {"one byte per read", Split(sA, std::vector<size_t>(sA.size(), 1)), {uA},
         [&] { std::vector<size_t> v(sA.size(), 0); v.back() = 1; return v; }()},
        {"an empty read yields nothing", {""}, {}, {0}},
    };
    for (const Row& row : vRows) {
        SCOPED_TRACE(row.sName);
        TCPPacketParser oParser;
        FeedResult r = Feed(oParser, row.vReads);
        EXPECT_TRUE(r.bOk);
        EXPECT_TRUE(r.bOffsetsAtEnd);
        EXPECT_EQ(r.vPackets, row.vExpected);
        EXPECT_EQ(r.vPerRead, row.vPerRead);
    }
}

TEST_F(TCPPacketParserTest, NullOrUsedUpItemIsNothingToDo) {
    TCPPacketParser oParser;
    // Whatever the list held before the call is not handed out again.
    TCPPacketParser::MeetingPacketList vList;
    vList.emplace_back(new MeetingPacket);
    EXPECT_TRUE(oParser.RetrieveMeetingPacket(nullptr, vList));
    EXPECT_TRUE(vList.empty());
    auto oItem = Item(W2Codec::Encode(Packet(8, "", "")));
    oItem->m_iReadOffset = oItem->m_iLength;
    vList.emplace_back(new MeetingPacket);
    EXPECT_TRUE(oParser.RetrieveMeetingPacket(oItem.get(), vList));
    EXPECT_TRUE(vList.empty());
}

// Streams that must be given up: the packets before the fault are still delivered, nothing
// is allocated for the bad header, and the log says why.
TEST_F(TCPPacketParserTest, CorruptStreamsFailCleanly) {
    TCPPacketParser::m_iMaxDataLength = 1 << 20;
    const std::string sGood = W2Codec::Encode(Packet(120, "", "ok"));
    struct Row {
        const char* sName;
        std::string sStream;
        size_t iDelivered;
        const char* sLogged;
    };
    const std::vector<Row> vRows = {
        {"a stream beginning with W3", W2Codec::Header(0, 0, 8, '3'), 0,
         "TCP packet is corrupted, no valid header received"},
        {"garbage after a good packet", sGood + "HTTP/1.1 200 OK\r\n\r\n", 1,
         "TCP packet is corrupted, no valid header received"},
        {"data length one over the cap", W2Codec::Header(0, (1u << 20) + 1, 120), 0, "exceeds the limit"},
        {"data length 0xFFFFFFFF with the largest extra", sGood + W2Codec::Header(0xFFFF, 0xFFFFFFFFu, 120), 1,
         "exceeds the limit"},
    };
    for (const Row& row : vRows) {
        SCOPED_TRACE(row.sName);
        TCPPacketParser oParser;
        FeedResult r = Feed(oParser, {row.sStream});
        EXPECT_FALSE(r.bOk);
        EXPECT_EQ(r.vPackets.size(), row.iDelivered);
        EXPECT_NE(m_uLog.LogText().find(row.sLogged), std::string::npos);
    }
    // At the cap exactly is a valid packet.
    TCPPacketParser::m_iMaxDataLength = 64;
    TCPPacketParser oParser;
    FeedResult r = Feed(oParser, {W2Codec::Encode(Packet(120, "", std::string(64, 'd')))});
    EXPECT_TRUE(r.bOk);
    EXPECT_EQ(r.vPackets.size(), 1u);
}

// The payload key and the cipher: which packets install a key, which are deciphered.
TEST_F(TCPPacketParserTest, PayloadKeyAndCipher) {
    const std::string sServerKey = "s3cr3tPSD";
    const std::string sKey = Scrambler::EncryptString(sServerKey, "E", true);
    ASSERT_FALSE(sKey.empty());
    // A text without its NUL gives up its last byte to it, as the handlers read it.
    const std::string sCutKey = Scrambler::EncryptString(sServerKey.substr(0, sServerKey.size() - 1), "E", true);
    auto EncipheredWith = [](const std::string& sPlain, const std::string& sWith) {
        std::string s = sPlain;
        PayloadCipher::EncryptBuffer(s.data(), s.size(), sWith.c_str());
        return s;
    };
    auto Enciphered = [&](const std::string& sPlain) { return EncipheredWith(sPlain, sKey); };
    const std::string sPlain = "payload-bytes-0123456789";
    const std::string sPsdText = W2Codec::ExtraText({{"UserId", "9"}, {"psd", sServerKey}});

    struct Row {
        const char* sName;
        bool bAccept;
        bool bCipherOn;
        const char* sKeyBefore;
        W2Packet uSent;
        std::string sDataSeen;
        std::string sKeyAfter;
    };
    const std::vector<Row> vRows = {
        {"a join answer keys its own data", true, true, "", Packet(31, sPsdText, Enciphered(sPlain)), sPlain, sKey},
        {"meeting created installs the key", true, true, "", Packet(32, sPsdText, Enciphered(sPlain)), sPlain, sKey},
        {"a list update installs the key", true, true, "", Packet(17, sPsdText, Enciphered(sPlain)), sPlain, sKey},
        {"host reconnected installs the key", true, true, "", Packet(27, sPsdText, Enciphered(sPlain)), sPlain, sKey},
        {"attendee reconnected installs the key", true, true, "", Packet(28, sPsdText, Enciphered(sPlain)), sPlain,
         sKey},
        {"another command does not install a key", true, false, "", Packet(30, sPsdText, sPlain), sPlain, ""},
        {"keys are not accepted", false, false, "", Packet(31, sPsdText, sPlain), sPlain, ""},
        {"cipher off leaves the data as sent", true, false, "", Packet(31, sPsdText, sPlain), sPlain, sKey},
        {"4000 travels plain", true, true, sKey.c_str(), Packet(4000, "", sPlain), sPlain, sKey},
        {"4500 travels plain", true, true, sKey.c_str(), Packet(4500, "", sPlain), sPlain, sKey},
        {"4250 travels plain", true, true, sKey.c_str(), Packet(4250, "", sPlain), sPlain, sKey},
        {"3999 is deciphered", true, true, sKey.c_str(), Packet(3999, "", Enciphered(sPlain)), sPlain, sKey},
        {"4501 is deciphered", true, true, sKey.c_str(), Packet(4501, "", Enciphered(sPlain)), sPlain, sKey},
        {"no key installed: data as sent", true, true, "", Packet(120, "", sPlain), sPlain, ""},
        {"an extra text without its NUL keys with the value the handlers read, its last byte lost",
         true, true, "", Packet(31, "psd=" + sServerKey, EncipheredWith(sPlain, sCutKey)), sPlain, sCutKey},
        {"an extra text without its NUL keeps a key on a line before its last whole",
         true, true, "", Packet(31, "psd=" + sServerKey + "\rUserId=9", Enciphered(sPlain)), sPlain, sKey},
    };
    for (const Row& row : vRows) {
        SCOPED_TRACE(row.sName);
        ClientBase::m_bAcceptPayloadKey = row.bAccept;
        ClientBase::m_bEnhancedEncrypt = row.bCipherOn;
        ClientBase::m_pPayloadKey.Set(row.sKeyBefore);
        TCPPacketParser oParser;
        FeedResult r = Feed(oParser, {W2Codec::Encode(row.uSent)});
        ASSERT_TRUE(r.bOk);
        ASSERT_EQ(r.vPackets.size(), 1u);
        EXPECT_EQ(r.vPackets[0].sData, row.sDataSeen);
        EXPECT_EQ(r.vPackets[0].sExtra, row.uSent.sExtra) << "the extra text is never enciphered";
        EXPECT_EQ(ClientBase::m_pPayloadKey.Get(), row.sKeyAfter);
    }
}

// The door judges each complete packet before its key step: a refused one installs no key,
// is not handed on and costs its neighbours nothing; the parser asks it once per packet.
TEST_F(TCPPacketParserTest, ARefusedPacketInstallsNoKeyAndIsNotHandedOn) {
    ClientBase::m_bAcceptPayloadKey = true;
    ClientBase::m_bEnhancedEncrypt = false;
    ClientBase::m_pPayloadKey.Set("previous");
    std::vector<int> vJudged;
    TCPPacketParser oParser([&](const MeetingPacket& o) {
        vJudged.push_back(o.m_iCommand);
        return o.m_hFromUserId != 7;
    });
    W2Packet uForged = Packet(32, W2Codec::ExtraText({{"psd", "forged"}}), "");
    uForged.hFrom = 7;
    const std::string sBytes = W2Codec::Encode(Packet(16, "", "a")) + W2Codec::Encode(uForged) + W2Codec::Encode(Packet(15, "", "b"));
    // In one read and cut in two in the middle of the refused packet.
    const size_t iCut = W2Codec::Encode(Packet(16, "", "a")).size() + 20;
    for (const std::vector<std::string>& vReads : {std::vector<std::string>{sBytes},
                                                   std::vector<std::string>{sBytes.substr(0, iCut), sBytes.substr(iCut)}}) {
        vJudged.clear();
        FeedResult r = Feed(oParser, vReads);
        ASSERT_TRUE(r.bOk);
        ASSERT_EQ(r.vPackets.size(), 2u);
        EXPECT_EQ(r.vPackets[0].hCommand, 16);
        EXPECT_EQ(r.vPackets[1].hCommand, 15);
        EXPECT_EQ(vJudged, (std::vector<int>{16, 32, 15}));
        EXPECT_EQ(ClientBase::m_pPayloadKey.Get(), "previous");
    }
}

// The longest server key whose scrambled form still fits the 512-byte buffer is 381 bytes;
// a longer one is refused, the stream given up, the installed key kept, and the value never
// reaches the log.
TEST_F(TCPPacketParserTest, OversizePayloadKeyIsRefusedAndNeverLogged) {
    g_iLogLevel = 5;
    ClientBase::m_bAcceptPayloadKey = true;
    ClientBase::m_bEnhancedEncrypt = true;
    struct Row {
        size_t iKeyLength;
        bool bAccepted;
    };
    for (const Row& row : std::vector<Row>{{381, true}, {382, false}, {383, false}, {5000, false}}) {
        SCOPED_TRACE(row.iKeyLength);
        ClientBase::m_pPayloadKey.Set("previous");
        std::string sValue(row.iKeyLength, 'Q');
        sValue.replace(0, 10, "UNIQUEPSD-");
        TCPPacketParser oParser;
        FeedResult r = Feed(oParser, {W2Codec::Encode(Packet(31, W2Codec::ExtraText({{"psd", sValue}}), "d"))});
        EXPECT_EQ(r.bOk, row.bAccepted);
        if (row.bAccepted)
            EXPECT_EQ(ClientBase::m_pPayloadKey.Get(), Scrambler::EncryptString(sValue, "E", true));
        else
            EXPECT_EQ(ClientBase::m_pPayloadKey.Get(), "previous");
        EXPECT_EQ(m_uLog.LogText().find("UNIQUEPSD"), std::string::npos);
    }
    g_iLogLevel = 0;
}

// A parser dropped in the middle of a packet frees what it collected (checked under ASan).
TEST_F(TCPPacketParserTest, HalfReceivedPacketIsFreedWithTheParser) {
    auto oParser = std::make_unique<TCPPacketParser>();
    const std::string s = W2Codec::Encode(Packet(120, "", std::string(500, 'q')));
    FeedResult r = Feed(*oParser, {s.substr(0, 100)});
    EXPECT_TRUE(r.bOk);
    EXPECT_TRUE(r.vPackets.empty());
    oParser.reset();
}
