/*
 * Runs PlayReader against recordings written for each case, whole, damaged or cut short. A test
 * writes bytes through the fixture's file, calls ReadBlockHeader to build the block index in
 * PlayController, then loads blocks from it, directly or by commands to the reader's thread, and
 * checks slots, status, breaks and log text. Loading needs the index first, as the blocks come
 * from it. The index, its counters and the command queue are static and shared by all readers in
 * the process, so a thread must be stopped before the blocks it may be working on are cleared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

// Only a sanitizer build links the leak checker; its header is installed either way.
#if defined(QL_SANITIZE)
#include <sanitizer/lsan_interface.h>
// Tells LeakSanitizer not to report an object that is left allocated on purpose.
#define IGNORE_LEAK(p) __lsan_ignore_object(p)
#else
// Still uses the argument, so a variable that is only passed here does not count as unused.
#define IGNORE_LEAK(p) (void)(p)
#endif

#include "PlayReaderFixtures.h"
#include "Recording/Player/PlayReaderCommand.h"
#include "support/LogFixture.h"
#include "tools/FixtureScenes.h"
#include "tools/RecordingWriter.h"
#include "tools/ScreenDeltaBuilder.h"

namespace {

using Bytes = FixtureBytes::Bytes;

// Builds a file that is only a header, with the length field passed separately from the text so
// that the two can disagree: 1000 with the text "short" makes a header that runs past the end of
// the file.
Bytes RawHeader(const std::string& sIdentifier, int32_t iLength, const std::string& sText) {
    RecordingWriter oWriter;
    oWriter.OpenMemory();
    oWriter.WriteRawHeader(sIdentifier, iLength, sText);
    return oWriter.Memory();
}

// Offset of the first block: identifier, length field and header text.
size_t FirstBlockOffset() {
    // The 7 is 3 bytes of identifier and 4 of length. The result holds only for recordings written
    // with the default Header(), since other tag values may change the length of the text.
    return 7 + RecordingWriter::HeaderText(Header()).size();
}

// Gives each test its own log, recording file and reader, and leaves the shared block index empty
// behind it.
class PlayReaderTest : public ::testing::Test {
protected:
    // The log and the file are both named after the running test, and the log is started before
    // the test body can call the reader, so that messages from the first call are caught.
    PlayReaderTest() : m_oLog(::testing::UnitTest::GetInstance()->current_test_info()->name()),
                       m_oFile(::testing::UnitTest::GetInstance()->current_test_info()->name()) {
        m_oLog.Start();
    }
    // The thread is stopped before the vector is cleared, because a load still running would write
    // into a block that is being destroyed.
    ~PlayReaderTest() override {
        m_oReader.Stop();
        PlayController::m_oRecordBlockVector.clear();
    }
    // Uses at(), so an index past the blocks throws and fails the test instead of reading outside
    // the vector.
    RecordBlock& Block(size_t i) { return *PlayController::m_oRecordBlockVector.at(i); }
    bool Logged(const std::string& sText) {
        // The log is fetched anew at each call, so lines written since the last look, also by the
        // reader's thread, are found.
        std::string sLog = m_oLog.LogText();
        return sLog.find(sText, m_iLogMark < sLog.size() ? m_iLogMark : 0) != std::string::npos;
    }
    // Later Logged calls look only at what is logged from here on.
    void MarkLog() { m_iLogMark = m_oLog.LogText().size(); }
    size_t m_iLogMark = 0;

    LogFixture m_oLog;
    RecordingFileFixture m_oFile;
    // Declared last and so destroyed first, while the log and the recording file still exist.
    PlayReader m_oReader;
};

// One file and what ReadBlockHeader must make of it. The counts, the interval, the duration and
// the index break are compared only when bOk is true; the log text is looked for in both outcomes.
struct HeaderCase {
    const char* sName;
    // A function instead of ready bytes, so that a recording is built only when its row runs.
    std::function<Bytes()> fMake;
    bool bOk;
    size_t iBlocks;
    int64_t iTicks;
    int iTimerInterval;
    int iBlockDuration;
    const char* sLog;
    // Why the index ended before the end of the file (the replay breaks off after its blocks).
    RecordingBreak eIndexBreak = RecordingBreak::NONE;
};

}  // namespace

TEST_F(PlayReaderTest, HeaderAndBlockIndexCases) {
    // The first three bytes are read where the next block's identifier should be, which is why the
    // log shows XYZ.
    const Bytes oGarbage = {'X', 'Y', 'Z', 1, 2, 3, 4, 5};
    // Some numbers, worked out: 0x80000010 as a signed length is -2147483632; 'D' xor 0x20 is 'd',
    // giving GdB; 8 ticks of 120 ms last 960 ms. Recording(1, 3) is as long as the part of
    // Recording(2, 3) before block 1, so its size serves as block 1's offset: 10 bytes further
    // lies inside the 22-byte block header, 22 + 5 lies inside the 15 bytes of sections, and + 4
    // is the camera list's length field.
    const HeaderCase oCases[] = {
        {"first identifier missing", [] { return RawHeader("XYZ", 10, "0123456789"); }, false, 0, 0, 40, 100,
         "Failed to find RECORDING_BLOCK_IDENTIFER, sRecordBlockIdentifier = XYZ"},
        {"first identifier damaged (xor)", [] { Bytes b = Recording(1, 3); FixtureBytes::XorBytes(b, 1, 1, 0x20); return b; },
         false, 0, 0, 40, 100, "sRecordBlockIdentifier = GdB"},
        {"empty file", [] { return Bytes {}; }, false, 0, 0, 40, 100, "is empty (0 bytes): it holds no recording"},
        {"file shorter than an identifier", [] { return Bytes {'G', 'D'}; }, false, 0, 0, 40, 100,
         "ends after 2 bytes, before the recording's first block"},
        {"length field cut short", [] { return Bytes {'G', 'D', 'B', 0, 0}; }, false, 0, 0, 40, 100,
         "ends after 5 bytes, in the length of the recording's header"},
        {"header length 0", [] { return RawHeader("GDB", 0, ""); }, false, 0, 0, 40, 100,
         "sRecordingHeader == NULL, iTotalHeaderSize = 0"},
        {"header length negative", [] { return RawHeader("GDB", int32_t(0x80000010u), "abc"); }, false, 0, 0, 40, 100,
         "sRecordingHeader == NULL, iTotalHeaderSize = -2147483632"},
        {"header length beyond any sane header", [] { return RawHeader("GDB", 0x7FFFFFFF, "abc"); }, false, 0, 0, 40, 100,
         "header text of 2147483647 bytes is beyond the 16777216-byte limit"},
        {"header length passing the end", [] { return RawHeader("GDB", 1000, "short"); }, false, 0, 0, 40, 100,
         "header text cut short"},
        {"tags missing give 40 and 100", [] { return Recording(1, 4, Header(std::nullopt, std::nullopt)); }, true, 1, 4,
         40, 100, "PlayController::m_iTimerInterval = 40"},
        {"tags present", [] { return Recording(2, 4, Header(120, 50)); }, true, 2, 8, 120, 50,
         "m_iTotalDuration = 960, m_iNumberOfTimerPacket = 8"},
        {"tag without digits gives 0", [] { RecordingWriter::Header h = Header(std::nullopt, 30); h.sExtra = "<__TimerInterval__>x</__TimerInterval__>"; return Recording(1, 2, h); },
         true, 1, 2, 0, 30, "PlayController::m_iTimerInterval = 0"},
        {"no blocks at all", [] { return Recording(0, 0); }, false, 0, 0, 100, 100, "m_iNumberOfTimerPacket = 0"},
        {"ends right after a block", [] { return Recording(1, 5); }, true, 1, 5, 100, 100, "m_iNumberOfTimerPacket = 5"},
        // Bytes after the last block that hold no block are no damage to the blocks before them.
        {"garbage after one block keeps it", [oGarbage] { return Recording(1, 5, Header(), oGarbage); }, true, 1, 5, 100,
         100, "sRecordBlockIdentifier = XYZ", RecordingBreak::NO_BLOCK_AFTER},
        {"garbage after two blocks keeps both", [oGarbage] { return Recording(2, 5, Header(), oGarbage); }, true, 2, 10,
         100, 100, "sRecordBlockIdentifier = XYZ", RecordingBreak::NO_BLOCK_AFTER},
        {"garbage after three blocks keeps them", [oGarbage] { return Recording(3, 4, Header(), oGarbage); }, true, 3, 12,
         100, 100, "sRecordBlockIdentifier = XYZ", RecordingBreak::NO_BLOCK_AFTER},
        {"two stray bytes after two blocks", [] { return Recording(2, 3, Header(), Bytes {'G', 'D'}); }, true, 2, 6, 100,
         100, "sRecordBlockIdentifier = GD", RecordingBreak::FILE_ENDS_EARLY},
        {"block header cut short", [] { Bytes b = Recording(2, 3); Bytes c = Recording(1, 3); return FixtureBytes::Truncate(b, c.size() + 10); },
         true, 1, 3, 100, 100, "its header cut short by the end of the file", RecordingBreak::FILE_ENDS_EARLY},
        // The last block's data are whole before the end of the file: placed there, its lists
        // and snapshot left out.
        {"the last block's camera list passing the end (A overflows)", [] { Bytes b = Recording(2, 3); FixtureBytes::SetU32(b, Recording(1, 3).size() + 4, 0xFFFFFFF0u); return b; },
         true, 2, 6, 100, 100, "a length of the lists or snapshot is damaged"},
        {"sections cut short by the end of the file", [] { Bytes b = Recording(2, 3); return FixtureBytes::Truncate(b, Recording(1, 3).size() + 22 + 5); },
         true, 1, 3, 100, 100, "its sections pass the end of the file", RecordingBreak::FILE_ENDS_EARLY},
        {"data cut short keeps the block", [] { Bytes b = Recording(2, 3); return FixtureBytes::Truncate(b, b.size() - 5); },
         true, 2, 6, 100, 100, "block 1 packet data cut short", RecordingBreak::FILE_ENDS_EARLY},
    };
    for (const HeaderCase& c : oCases) {
        SCOPED_TRACE(c.sName);
        // Marked before each row because many rows log similar lines, and an earlier row's message
        // must not satisfy this one.
        MarkLog();
        ASSERT_TRUE(m_oFile.Write(c.fMake()));
        // A failed look-up just before (a settings file that is not there) leaves errno set: a
        // short read is not said to be that.
        errno = ENOENT;
        EXPECT_EQ(m_oReader.ReadBlockHeader(), c.bOk);
        EXPECT_FALSE(Logged(std::strerror(ENOENT))) << m_oLog.LogText();
        // A refused file leaves no index to compare, so only its return value and its log line are
        // checked.
        if (c.bOk) {
            EXPECT_EQ(PlayController::m_oRecordBlockVector.size(), c.iBlocks);
            EXPECT_EQ(PlayController::m_iNumberOfTimerPacket, c.iTicks);
            EXPECT_EQ(PlayController::m_iTimerInterval, c.iTimerInterval);
            EXPECT_EQ(PlayController::m_iBlockDurationInTimer, c.iBlockDuration);
            EXPECT_EQ(PlayController::m_eIndexBreak, c.eIndexBreak);
        }
        EXPECT_TRUE(Logged(c.sLog)) << m_oLog.LogText();
    }
}

// Points the global path at a name that is not written by the test. Error code 2 is ENOENT, so the
// log has to carry the reason of the failed open.
TEST_F(PlayReaderTest, MissingFileIsRefused) {
    g_sRecordingPath = m_oFile.Path() + ".absent";
    EXPECT_FALSE(m_oReader.ReadBlockHeader());
    EXPECT_TRUE(Logged("oRecordingFile = NULL, error code: 2"));
}

// Checks the index alone, before any load: lengths and offsets come from the block headers, and no
// packet has been read.
TEST_F(PlayReaderTest, BlockIndexKeepsSectionsAndOffsets) {
    Bytes oData = Recording(2, 4);
    ASSERT_TRUE(m_oFile.Write(oData));
    ASSERT_TRUE(m_oReader.ReadBlockHeader());
    ASSERT_EQ(PlayController::m_oRecordBlockVector.size(), 2u);
    for (size_t b = 0; b < 2; ++b) {
        RecordBlock& oBlock = Block(b);
        // Recording() writes each block's number as its display format, which is how blocks are
        // told apart here and in the damage tests below.
        EXPECT_EQ(oBlock.m_iDisplayFormat, int(b));
        EXPECT_EQ(oBlock.m_iNumberOfTimerPacket, 4);
        EXPECT_EQ(oBlock.m_lCameraParticipantLength, 3u);
        EXPECT_EQ(oBlock.m_lParticipantLength, 5u);
        // The snapshot is kept as bytes by the index itself, while of the two lists only the
        // lengths are checked at this stage.
        EXPECT_EQ(oBlock.m_sSessionState, Bytes(7, 3));
        // 4 ticks of the 100 ms the default header states.
        EXPECT_EQ(oBlock.m_iDuration, 400);
        EXPECT_EQ(oBlock.m_iStatus.load(), 0);
        EXPECT_TRUE(oBlock.m_oPlayTimePacketList.empty());
    }
    // Packet data begin after the 22-byte block header and the sections, 3 + 5 + 7 = 15 bytes. The
    // next block follows directly on this one's data, so its offset is the same sum counted from
    // there.
    EXPECT_EQ(Block(0).m_lDataOffset, int64_t(FirstBlockOffset() + 22 + 15));
    EXPECT_EQ(Block(1).m_lDataOffset, Block(0).m_lDataOffset + Block(0).m_lDataLength + 22 + 15);
}

// Follows the packets that WriteTicks put into a block to their slots, one slot for each timer
// packet, and checks that loading stops at the block's data length although another block follows.
TEST_F(PlayReaderTest, LoadBlockFillsSlotsUpToItsDataLengthOnly) {
    ASSERT_TRUE(m_oFile.Write(Recording(2, 4)));
    ASSERT_TRUE(m_oReader.ReadBlockHeader());
    ASSERT_TRUE(m_oReader.LoadBlock(&Block(0)));
    RecordBlock& oBlock = Block(0);
    EXPECT_EQ(oBlock.m_iStatus.load(), RecordBlock::BLOCK_LOADED);
    ASSERT_EQ(oBlock.m_oPlayTimePacketList.size(), 4u);
    // The next block's "GDB" is never taken for a packet.
    EXPECT_FALSE(Logged("Invalid packet type"));
    // A read past the stated data would show up here, even if the slots happened to come out
    // right.
    EXPECT_FALSE(Logged("fread() failed"));

    const PlayTimePacket& oSlot0 = *oBlock.m_oPlayTimePacketList[0];
    ASSERT_EQ(oSlot0.m_oVoicePacketList.size(), 1u);
    const RecordingItem& oVoice = *oSlot0.m_oVoicePacketList[0];
    EXPECT_EQ(oVoice.m_iTimeStamp, 0u);
    EXPECT_EQ(oVoice.m_iPacketType, 1);
    // WriteTicks begins each voice packet with the block and tick number, so these bytes show that
    // the packet landed in the slot of its own tick.
    EXPECT_EQ(Bytes(oVoice.m_sData, oVoice.m_sData + oVoice.m_iLength), Bytes({0, 0, 0x55, 0xAA}));
    ASSERT_EQ(oSlot0.m_oScreenUpdateDeltaList.size(), 1u);
    const ScreenUpdateDelta& oDelta = *oSlot0.m_oScreenUpdateDeltaList[0];
    // The cursor position and the tile, in the order they were added; the items are looked at
    // below as 1 and then 0.
    EXPECT_EQ(oDelta.m_hNumberOfImage, 2);
    EXPECT_TRUE(oDelta.m_bIsStill);
    // WriteTicks marks the delta of tick 0 as still, which gives type 5 here; the delta of tick 2
    // is not still and gives type 40 further down.
    EXPECT_EQ(oDelta.m_hDeltaType, 5);
    EXPECT_EQ(oDelta.m_hFrameId, -1);
    // The body's length: 5 bytes of delta header, 14 for the cursor item, 14 for the tile's item
    // header and 20 bytes of tile data, 53 in all. The total size expected below is then 53 + 13 +
    // 2 * 2 = 70.
    const uint32_t L = 5 + 14 + 14 + 20;
    EXPECT_EQ(oDelta.m_lTotalSize, int32_t(L + 13 + 2 * 2));
    const ScreenUpdateItem& oTile = oDelta.m_oScreenUpdateItem[1];
    EXPECT_EQ(oTile.m_iType, 14);
    EXPECT_EQ(oTile.m_lLength, 20);
    // Parsed in place: the item's data lies inside the delta's buffer and is not the item's.
    EXPECT_EQ(oTile.m_sData, oDelta.m_sBuffer + 5 + 14 + 14);
    // An item that claimed to own this pointer would free memory in the middle of the delta's
    // buffer.
    EXPECT_FALSE(oTile.m_bOwnData);
    EXPECT_EQ(oTile.m_iImageCacheOperation, ScreenUpdateItem::IMAGE_CACHE_NONE);
    EXPECT_EQ(oTile.m_hCacheIndex, 0xFFFF);
    const ScreenUpdateItem& oCursor = oDelta.m_oScreenUpdateItem[0];
    EXPECT_EQ(oCursor.m_iType, 4);
    // A cursor position has no data after its item header, so its pointer is null and must not be
    // read.
    EXPECT_EQ(oCursor.m_lLength, 0);
    EXPECT_EQ(oCursor.m_sData, nullptr);

    // Tick 1 is odd and so has no delta, but it is the tick that carries the webcam packet.
    const PlayTimePacket& oSlot1 = *oBlock.m_oPlayTimePacketList[1];
    ASSERT_EQ(oSlot1.m_oVideoPacketList.size(), 1u);
    // The 30 bytes of picture data given to WebcamPacket, behind the 12 bytes that come before
    // them in the packet.
    EXPECT_EQ(oSlot1.m_oVideoPacketList[0]->m_lDataLength, 12u + 30u);
    EXPECT_EQ(oSlot1.m_oVideoPacketList[0]->m_sData[0], 'V');
    EXPECT_EQ(oSlot1.m_oScreenUpdateDeltaList.size(), 0u);
    const PlayTimePacket& oSlot2 = *oBlock.m_oPlayTimePacketList[2];
    ASSERT_EQ(oSlot2.m_oChatPacketList.size(), 1u);
    EXPECT_EQ(std::string(oSlot2.m_oChatPacketList[0]->m_sData, oSlot2.m_oChatPacketList[0]->m_lDataLength),
              FixtureBytes::ChatText("Ann", "block 0"));
    EXPECT_EQ(oSlot2.m_oScreenUpdateDeltaList[0]->m_hDeltaType, 40);

    // Loaded while block 0 still holds its slots: loading one block does not need the other
    // released first.
    ASSERT_TRUE(m_oReader.LoadBlock(&Block(1)));
    EXPECT_EQ(Block(1).m_oPlayTimePacketList.size(), 4u);
    EXPECT_FALSE(Logged("Invalid packet type"));
}

namespace {

// One block's packets and how loading must end. fWrite fills the data, fOverride changes what the
// header states as it is written, and fPatch changes the block in memory after the scan. The last
// two may be null.
struct DataCase {
    const char* sName;
    std::function<void(RecordingWriter&)> fWrite;
    std::function<void(RecordingWriter::BlockOverrides&)> fOverride;
    // Applied to the scanned block before it is loaded.
    std::function<void(RecordBlock&)> fPatch;
    // Slots expected after the load, which is the number of timer packets read, whatever count the
    // header states.
    size_t iSlots;
    const char* sLog;  // empty: nothing to find
    // Why the data ended before the block's length, and the timer packets left unread.
    RecordingBreak eBreak = RecordingBreak::NONE;
    // Timer packets beyond the cap, counted so that the lost time is known although their data are
    // not loaded.
    int64_t iLeftUnread = 0;
};

}  // namespace

TEST_F(PlayReaderTest, BlockDataCases) {
    // A timer packet is a single zero byte, so raw zeros make one tick each: 3 more than the cap
    // give a full block and 3 left unread. 'G' is 71, hence the invalid type logged. The bytes 6,
    // 0, 0, 0x10, 0 are type 6 with a length of 0x1000 = 4096, and 1, 0 has one of the four length
    // bytes. With a data length of 1 only the first timer is read, which gives one slot.
    const DataCase oCases[] = {
        {"voice before the first timer is dropped",
         [](RecordingWriter& w) { w.Voice({1, 2, 3}); WriteTicks(w, 0, 3); }, nullptr, nullptr, 3,
         "oPlayTimePacket = NULL when save VOICE_PACKET"},
        {"delta before the first timer is dropped",
         [](RecordingWriter& w) { ScreenDeltaBuilder d; w.ScreenDelta(d.Build(false, 1)); WriteTicks(w, 0, 2); }, nullptr, nullptr,
         2, "oPlayTimePacket = NULL when save SCREEN_PACKET_DELTA"},
        {"webcam before the first timer is dropped",
         [](RecordingWriter& w) { w.Video({'V'}); WriteTicks(w, 0, 2); }, nullptr, nullptr, 2,
         "oPlayTimePacket = NULL when save VIDEO_PACKET"},
        {"chat before the first timer is dropped",
         [](RecordingWriter& w) { w.Chat("x"); WriteTicks(w, 0, 2); }, nullptr, nullptr, 2,
         "oPlayTimePacket = NULL when save CHAT_PACKET"},
        // T is what the header claims: the timer packets the data holds are the block's ticks.
        {"timers past T are loaded too", [](RecordingWriter& w) { WriteTicks(w, 0, 5); },
         [](RecordingWriter::BlockOverrides& o) { o.hT = 3; }, nullptr, 5, ""},
        {"timers with T of 0 are loaded", [](RecordingWriter& w) { WriteTicks(w, 0, 4); },
         [](RecordingWriter::BlockOverrides& o) { o.hT = 0; }, nullptr, 4, ""},
        {"fewer timers than T give fewer slots", [](RecordingWriter& w) { WriteTicks(w, 0, 2); },
         [](RecordingWriter::BlockOverrides& o) { o.hT = 9; }, nullptr, 2, ""},
        {"no more timers than a 16-bit T can state",
         [](RecordingWriter& w) { w.RawData(Bytes(PlayReader::MAX_TIMER_PACKETS_PER_BLOCK + 3, 0)); }, nullptr, nullptr,
         size_t(PlayReader::MAX_TIMER_PACKETS_PER_BLOCK),
         "more than 65535 timer packets in the block: the rest of its data is not read (3 timer packets in it)",
         RecordingBreak::DATA_LEFT_UNREAD, 3},
        {"timer packets past the cap are counted over the packets between them",
         [](RecordingWriter& w) {
             // Fills the block to the cap exactly, so that each timer after it belongs to the part
             // left unread.
             w.RawData(Bytes(PlayReader::MAX_TIMER_PACKETS_PER_BLOCK, 0));
             w.Timer();
             w.Chat("x");
             w.Voice({1, 2, 3});
             w.Timer();
             w.Timer();
             // Type 4 ends the block for the count as well: the three timers before it are counted
             // and the one after it is not.
             w.Packet(4, 0, {});
             w.Timer();
         },
         nullptr, nullptr, size_t(PlayReader::MAX_TIMER_PACKETS_PER_BLOCK), "(3 timer packets in it)",
         RecordingBreak::DATA_LEFT_UNREAD, 3},
        {"type 4 ends the block", [](RecordingWriter& w) { WriteTicks(w, 0, 2); w.Packet(4, 0, {}); WriteTicks(w, 0, 2); },
         nullptr, nullptr, 2, ""},
        {"type 5 ends the block", [](RecordingWriter& w) { WriteTicks(w, 0, 1); w.Packet(5, 0, {}); WriteTicks(w, 0, 2); },
         nullptr, nullptr, 1, ""},
        {"an invalid type ends the block",
         [](RecordingWriter& w) { WriteTicks(w, 0, 2); w.RawData({'G', 'D', 'B'}); WriteTicks(w, 0, 2); }, nullptr, nullptr, 2,
         "Invalid packet type, sInteger[0] = 71", RecordingBreak::BLOCK_DAMAGED},
        {"a packet length passing the block data ends the block",
         [](RecordingWriter& w) { WriteTicks(w, 0, 2); w.RawData({6, 0, 0, 0x10, 0}); }, nullptr, nullptr, 2,
         "packet type 6: length 4096 passes the end of the block data", RecordingBreak::BLOCK_DAMAGED},
        {"a length field passing the block data ends the block",
         [](RecordingWriter& w) { WriteTicks(w, 0, 2); w.RawData({1, 0}); }, nullptr, nullptr, 2,
         "packet type 1: length field passes the end of the block data", RecordingBreak::BLOCK_DAMAGED},
        {"D shorter than the packets ends at D",
         [](RecordingWriter& w) { WriteTicks(w, 0, 3); }, nullptr, [](RecordBlock& b) { b.m_lDataLength = 1; }, 1, ""},
        {"D of zero gives no slots",
         [](RecordingWriter& w) { WriteTicks(w, 0, 3); }, nullptr, [](RecordBlock& b) { b.m_lDataLength = 0; }, 0, ""},
    };
    for (const DataCase& c : oCases) {
        SCOPED_TRACE(c.sName);
        MarkLog();
        RecordingWriter oWriter;
        oWriter.OpenMemory();
        oWriter.WriteHeader(Header());
        oWriter.BeginBlock();
        c.fWrite(oWriter);
        RecordingWriter::BlockOverrides uOverrides;
        // Starts from the count really written, so that a header disagrees with its data only
        // where the row's override makes it.
        uOverrides.hT = uint16_t(oWriter.TimersInBlock());
        if (c.fOverride)
            c.fOverride(uOverrides);
        oWriter.EndBlock(uOverrides);
        // A second block behind it: nothing of it may be read into the first.
        oWriter.BeginBlock();
        WriteTicks(oWriter, 1, 2);
        oWriter.EndBlock();
        ASSERT_TRUE(m_oFile.Write(oWriter.Memory()));
        // Has to come before the patch, as the scan creates the block that the patch changes.
        ASSERT_TRUE(m_oReader.ReadBlockHeader());
        if (c.fPatch)
            c.fPatch(Block(0));
        // Damage inside the data does not fail the load: the slots read up to it are kept, and the
        // reason is given in m_eBreak.
        ASSERT_TRUE(m_oReader.LoadBlock(&Block(0)));
        EXPECT_EQ(Block(0).m_iStatus.load(), RecordBlock::BLOCK_LOADED);
        EXPECT_EQ(Block(0).m_oPlayTimePacketList.size(), c.iSlots);
        EXPECT_EQ(Block(0).m_eBreak, c.eBreak);
        EXPECT_EQ(Block(0).m_iTimerPacketsLeftUnread, c.iLeftUnread);
        // Rows with an empty text have no message to look for; their slots and break alone decide.
        if (*c.sLog) {
            EXPECT_TRUE(Logged(c.sLog)) << m_oLog.LogText();
        }
        // However the first block ended, the second must load with exactly its own two ticks.
        ASSERT_TRUE(m_oReader.LoadBlock(&Block(1)));
        EXPECT_EQ(Block(1).m_oPlayTimePacketList.size(), 2u);
    }
}

// Takes 20 bytes off the last tick or ticks of the only block. The bounds of 4 and 6 slots are
// loose, so the test does not depend on the exact packet sizes, only on the early slots being
// kept.
TEST_F(PlayReaderTest, DataCutShortByTheEndOfTheFileKeepsTheSlotsRead) {
    Bytes oData = Recording(1, 6);
    ASSERT_TRUE(m_oFile.Write(FixtureBytes::Truncate(oData, oData.size() - 20)));
    ASSERT_TRUE(m_oReader.ReadBlockHeader());
    ASSERT_TRUE(m_oReader.LoadBlock(&Block(0)));
    EXPECT_EQ(Block(0).m_iStatus.load(), RecordBlock::BLOCK_LOADED);
    EXPECT_GE(Block(0).m_oPlayTimePacketList.size(), 4u);
    EXPECT_LE(Block(0).m_oPlayTimePacketList.size(), 6u);
    // Said where it happens, for the replay to tell the user where the recording breaks off.
    EXPECT_EQ(Block(0).m_eBreak, RecordingBreak::FILE_ENDS_EARLY);
    // The index has already seen that the data pass the end of the file, so the break is known
    // before a block is loaded.
    EXPECT_EQ(PlayController::m_eIndexBreak, RecordingBreak::FILE_ENDS_EARLY);
}

namespace {

// The body of one screen delta and how many of its items must survive. With bDelta false there is
// no delta at all and iItems is not used.
struct DeltaCase {
    const char* sName;
    std::function<Bytes()> fBody;
    bool bDelta;
    int iItems;
    const char* sLog;
};

}  // namespace

TEST_F(PlayReaderTest, ScreenDeltaCases) {
    // The third argument of Build overrides the stated item count. Parsing goes item by item and
    // stops at the first that does not fit, keeping those before it: a count of 5 with one cursor
    // in the body gives one item and a message about item 1. A tile stating 1000 bytes where 10
    // follow is dropped in the same way.
    const DeltaCase oCases[] = {
        {"R = 0 gives an empty item array", [] { return ScreenDeltaBuilder().Build(false, 7); }, true, 0, ""},
        {"body shorter than the delta header", [] { return Bytes {0, 1, 0}; }, false, 0, "cannot hold the delta header"},
        {"item count larger than the items", [] { ScreenDeltaBuilder d; d.AddCursorPosition(1, 2); return d.Build(false, 1, 5); },
         true, 1, "item 1 of 5: header passes the end"},
        {"item data passing the body",
         [] { ScreenDeltaBuilder d; d.AddCursorPosition(1, 2); d.AddRawItem(0, 0, 4, 4, 14, 1000, Bytes(10, 1)); return d.Build(true, 1); },
         true, 1, "item 1 of 2: data length 1000 passes the end"},
        {"item data length overflowing 32 bits",
         [] { ScreenDeltaBuilder d; d.AddRawItem(0, 0, 4, 4, 14, 0xFFFFFFFFu, Bytes(10, 1)); return d.Build(true, 1); },
         true, 0, "data length 4294967295 passes the end"},
        {"item count 65535 on a small body", [] { ScreenDeltaBuilder d; d.AddCursorPosition(3, 4); return d.Build(false, 1, 65535); },
         true, 1, "item 1 of 65535"},
    };
    for (const DeltaCase& c : oCases) {
        SCOPED_TRACE(c.sName);
        MarkLog();
        Bytes oBody = c.fBody();
        // Made with new[] and handed over: the test does not delete it after the call, whether or
        // not a delta comes back. The size passed on is the body's, without the spare byte.
        auto* pBody = new uint8_t[oBody.size() + 1];
        std::copy(oBody.begin(), oBody.end(), pBody);
        std::unique_ptr<ScreenUpdateDelta> oDelta(PlayReader::ParseScreenUpdateDelta(pBody, uint32_t(oBody.size())));
        // Compared with ASSERT so that a row expecting no delta stops here when it gets one, and
        // the other way round.
        ASSERT_EQ(oDelta != nullptr, c.bDelta);
        if (oDelta) {
            EXPECT_EQ(oDelta->m_hNumberOfImage, c.iItems);
            // Uses the items kept, not the count stated in the body: a 5-byte body without items
            // gives 5 + 13 = 18.
            EXPECT_EQ(oDelta->m_lTotalSize, int32_t(oBody.size() + 13 + 2 * c.iItems));
            // A body that is only the header leaves the item array unallocated, so code going
            // through the items must rely on the count.
            if (oBody.size() == ScreenUpdateDelta::DELTA_HEADER_SIZE) {
                EXPECT_EQ(oDelta->m_oScreenUpdateItem, nullptr);
            }
        }
        if (*c.sLog) {
            EXPECT_TRUE(Logged(c.sLog)) << m_oLog.LogText();
        }
    }
}

// A block may be released and loaded again as the replay moves about, so the second load must give
// the same packets as the first, and the decoded lists must match what the scene was written with.
TEST_F(PlayReaderTest, ReleaseAndReloadGiveTheSameSlots) {
    FixtureScenes::Options uOptions;
    uOptions.iBlocks = 2;
    uOptions.iTicksPerBlock = 6;
    uOptions.iScreenWidth = 96;
    uOptions.iScreenHeight = 64;
    uOptions.iCameraWidth = 64;
    uOptions.iCameraHeight = 48;
    Bytes oScene = FixtureScenes::Scene(uOptions);
    ASSERT_FALSE(oScene.empty());
    ASSERT_TRUE(m_oFile.Write(oScene));
    ASSERT_TRUE(m_oReader.ReadBlockHeader());
    ASSERT_EQ(PlayController::m_oRecordBlockVector.size(), 2u);
    for (size_t b = 0; b < 2; ++b) {
        ASSERT_TRUE(m_oReader.LoadBlock(&Block(b)));
        // Taken as text before the release, because the packets it describes are gone afterwards.
        std::string sFirst = DescribeBlock(Block(b));
        EXPECT_EQ(Block(b).m_oPlayTimePacketList.size(), 6u);
        PlayReader::ReleaseBlock(&Block(b));
        EXPECT_EQ(Block(b).m_iStatus.load(), RecordBlock::BLOCK_NOT_LOADED);
        EXPECT_TRUE(Block(b).m_oPlayTimePacketList.empty());
        ASSERT_TRUE(m_oReader.LoadBlock(&Block(b)));
        EXPECT_EQ(DescribeBlock(Block(b)), sFirst);
    }
    // The sections were decoded, as their blocks were loaded, into the lists the writer was given.
    ASSERT_EQ(Block(0).m_oCameraParticipantList.size(), 1u);
    EXPECT_EQ(Block(0).m_oCameraParticipantList[0].m_hUserId, FixtureScenes::FIRST_CAMERA_USER);
    EXPECT_STREQ(Block(0).m_oCameraParticipantList[0].m_sName, "Camera 1");
    EXPECT_TRUE(Block(0).m_oCameraParticipantList[0].m_bIsSpotLight);
    // The second block's list has two entries, the second being the camera's user, so the sections
    // are checked in a block other than the first as well.
    ASSERT_EQ(Block(1).m_oParticipantList.size(), 2u);
    EXPECT_EQ(Block(1).m_oParticipantList[0].m_iUserId, 1);
    EXPECT_STREQ(Block(1).m_oParticipantList[1].m_sUserUid, "uid-camera-1");
    EXPECT_FALSE(Block(0).m_sSessionState.empty());
    // Every kind the scene writes arrived.
    const PlayTimePacket& oSlot = *Block(0).m_oPlayTimePacketList[0];
    EXPECT_EQ(oSlot.m_oVoicePacketList.size(), 1u);
    EXPECT_EQ(oSlot.m_oScreenUpdateDeltaList.size(), 2u);
    EXPECT_EQ(oSlot.m_oVideoPacketList.size(), 1u);
    EXPECT_FALSE(Logged("Invalid packet type"));
}

// The index outlives the file, so a load can fail long after a good scan. The block must then go
// back to not loaded instead of staying in the loading state for ever.
TEST_F(PlayReaderTest, LoadingWhenTheFileHasGoneLeavesTheBlockNotLoaded) {
    ASSERT_TRUE(m_oFile.Write(Recording(1, 3)));
    ASSERT_TRUE(m_oReader.ReadBlockHeader());
    // On POSIX systems a file held open could still be read after its removal, so the failure
    // expected below also shows that LoadBlock opens the path anew.
    std::filesystem::remove(m_oFile.Path());
    // Set by hand as whoever queues a load does, so that the change back to not loaded can be
    // seen.
    Block(0).m_iStatus = RecordBlock::BLOCK_LOADING;
    EXPECT_FALSE(m_oReader.LoadBlock(&Block(0)));
    EXPECT_EQ(Block(0).m_iStatus.load(), RecordBlock::BLOCK_NOT_LOADED);
    EXPECT_TRUE(Logged("oRecordingFile = NULL, error code: 2"));
}

namespace {

// Waits (bounded) until the block reaches the status; the thread's work is not timed.
bool WaitForStatus(const RecordBlock& oBlock, int iStatus) {
    // At most 2000 waits of 5 ms, some 10 seconds, so a thread that never answers fails the test
    // instead of hanging it.
    for (int i = 0; i < 2000 && oBlock.m_iStatus.load() != iStatus; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Read once more after the loop, since the loop also ends when the time has run out.
    return oBlock.m_iStatus.load() == iStatus;
}

}  // namespace

// Sends work through the queue instead of calling LoadBlock, with the block's status as the only
// sign that the thread has finished.
TEST_F(PlayReaderTest, ThreadServesLoadAndReleaseCommands) {
    ASSERT_TRUE(m_oFile.Write(Recording(3, 4)));
    ASSERT_TRUE(m_oReader.ReadBlockHeader());
    ASSERT_TRUE(m_oReader.Start());
    for (int b = 0; b < 3; ++b) {
        // The status is set before the command is queued. In the other order the thread could
        // finish first, its loaded status would be overwritten, and the wait below would run out.
        Block(size_t(b)).m_iStatus = RecordBlock::BLOCK_LOADING;
        PlayController::QueueCommand(PlayReaderCommand::LOAD_BLOCK, b);
    }
    for (size_t b = 0; b < 3; ++b) {
        // The slots are looked at only once the status says loaded; until then the thread may
        // still be filling them.
        ASSERT_TRUE(WaitForStatus(Block(b), RecordBlock::BLOCK_LOADED));
        EXPECT_EQ(Block(b).m_oPlayTimePacketList.size(), 4u);
    }
    Block(1).m_iStatus = RecordBlock::BLOCK_RELEASING;
    PlayController::QueueCommand(PlayReaderCommand::RELEASE_BLOCK, 1);
    ASSERT_TRUE(WaitForStatus(Block(1), RecordBlock::BLOCK_NOT_LOADED));
    EXPECT_TRUE(Block(1).m_oPlayTimePacketList.empty());

    // Hostile commands are logged and skipped; the thread goes on serving.
    PlayController::QueueCommand(7, 0);
    // The index has blocks 0 to 2, so 99 and -1 lie outside it on either side.
    PlayController::QueueCommand(PlayReaderCommand::LOAD_BLOCK, 99);
    PlayController::QueueCommand(PlayReaderCommand::LOAD_BLOCK, -1);
    Block(1).m_iStatus = RecordBlock::BLOCK_LOADING;
    // Queued after the three bad commands, so once this load is done they have been handled too,
    // and their log lines can be looked for without another wait.
    PlayController::QueueCommand(PlayReaderCommand::LOAD_BLOCK, 1);
    ASSERT_TRUE(WaitForStatus(Block(1), RecordBlock::BLOCK_LOADED));
    EXPECT_TRUE(Logged("Invalid command 7"));
    EXPECT_TRUE(Logged("Invalid block index 99"));
    EXPECT_TRUE(Logged("Invalid block index -1"));

    m_oReader.Stop();
    EXPECT_TRUE(m_oReader.IsStopped());
    EXPECT_FALSE(m_oReader.IsRunning());
}

// A new scan replaces the block vector that the earlier reader's thread works on, so
// ReadBlockHeader of the second reader has to stop that thread first. The test itself never stops
// the first reader.
TEST_F(PlayReaderTest, NextReadingStopsTheThreadOfTheLastConversion) {
    ASSERT_TRUE(m_oFile.Write(Recording(3, 4)));
    ASSERT_TRUE(m_oReader.ReadBlockHeader());
    ASSERT_TRUE(m_oReader.Start());
    // A preload still queued (or running) when the next conversion begins.
    for (int b = 0; b < 3; ++b) {
        Block(size_t(b)).m_iStatus = RecordBlock::BLOCK_LOADING;
        PlayController::QueueCommand(PlayReaderCommand::LOAD_BLOCK, b);
    }
    PlayReader oNextReader;
    ASSERT_TRUE(m_oFile.Write(Recording(2, 2)));
    ASSERT_TRUE(oNextReader.ReadBlockHeader());
    EXPECT_TRUE(m_oReader.IsStopped());
    EXPECT_FALSE(m_oReader.IsRunning());
    // A load left over from the old recording would otherwise be carried out on the new one: block
    // 2 was queued, but the new index has only blocks 0 and 1.
    EXPECT_FALSE(PlayController::m_oPlayReaderQueue.HasItems());
    ASSERT_EQ(PlayController::m_oRecordBlockVector.size(), 2u);
    // Block 0 was queued for loading in the old index; the new block of that number must not have
    // inherited any of it.
    EXPECT_EQ(Block(0).m_iStatus.load(), RecordBlock::BLOCK_NOT_LOADED);

    ASSERT_TRUE(oNextReader.Start());
    Block(1).m_iStatus = RecordBlock::BLOCK_LOADING;
    PlayController::QueueCommand(PlayReaderCommand::LOAD_BLOCK, 1);
    ASSERT_TRUE(WaitForStatus(Block(1), RecordBlock::BLOCK_LOADED));
    EXPECT_EQ(Block(1).m_oPlayTimePacketList.size(), 2u);
    // Static, so it finds the running reader without being given it. The thread has to end before
    // oNextReader goes out of scope.
    PlayReader::StopRunningReader();
    EXPECT_TRUE(oNextReader.IsStopped());
}

// Reads the recordings made by the streaming writers, which go straight to the path instead of
// through bytes in memory, and checks that each slot holds the same set of packets.
TEST_F(PlayReaderTest, StreamedBenchmarkRecordingsScanAndLoad) {
    struct Case {
        const char* sName;
        std::function<bool(const std::string&)> fWrite;
        size_t iBlocks;
        size_t iDeltasPerSlot;
        size_t iVideosPerSlot;
    } oCases[] = {
        {"slides", [](const std::string& s) { return FixtureScenes::WriteSlides(s, 12); }, 2, 1, 0},
        {"scrolling text", [](const std::string& s) { return FixtureScenes::WriteScrollingText(s, 3); }, 1, 1, 0},
        {"full motion with two cameras", [](const std::string& s) { return FixtureScenes::WriteFullMotion(s, 2, 2); }, 1, 1, 2},
    };
    // Each row writes over the same path, and the scan that follows replaces the index of the row
    // before.
    for (const Case& c : oCases) {
        SCOPED_TRACE(c.sName);
        ASSERT_TRUE(c.fWrite(m_oFile.Path()));
        ASSERT_TRUE(m_oReader.ReadBlockHeader());
        ASSERT_EQ(PlayController::m_oRecordBlockVector.size(), c.iBlocks);
        EXPECT_EQ(PlayController::m_iTimerInterval, 100);
        for (auto& oBlock : PlayController::m_oRecordBlockVector) {
            ASSERT_TRUE(m_oReader.LoadBlock(oBlock.get()));
            // These recordings are undamaged, so here the count in the header and the timers in
            // the data must agree.
            ASSERT_EQ(oBlock->m_oPlayTimePacketList.size(), size_t(oBlock->m_iNumberOfTimerPacket));
            for (const PlayTimePacket* oSlot : oBlock->m_oPlayTimePacketList) {
                EXPECT_EQ(oSlot->m_oVoicePacketList.size(), 1u);
                EXPECT_EQ(oSlot->m_oScreenUpdateDeltaList.size(), c.iDeltasPerSlot);
                EXPECT_EQ(oSlot->m_oVideoPacketList.size(), c.iVideosPerSlot);
            }
        }
        EXPECT_FALSE(Logged("Invalid packet type"));
    }
}

TEST(PlayReaderExitTest, ThreadLeftRunningIsJoinedAtProcessEnd) {
    // As in the program: the reader is never deleted and its thread idles on the queue when
    // the process ends; the exit must neither hang nor crash.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child exits with 3 through _Exit if the thread does not start, so that failure cannot
    // pass for success. Otherwise std::exit runs the exit handlers and static destructors with the
    // thread still idle, and only a process that gets through them ends with 0.
    EXPECT_EXIT(
        {
            auto* oReader = new PlayReader;
            IGNORE_LEAK(oReader);
            if (!oReader->Start())
                std::_Exit(3);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A block's camera and participant lists are decoded when the block is loaded and go with its
// release, so the index of a long recording holds none. The pass over the index pulses between
// blocks and hears Stop: it ends with the blocks read so far, as if the file ended there.
TEST_F(PlayReaderTest, ListsComeWithTheirBlockAndTheIndexHearsStop) {
    // Five blocks, each with a camera list of ten entries, so a list decoded too early would be
    // easy to see.
    ASSERT_TRUE(m_oFile.Write(FixtureScenes::CameraListFlood(5, 10)));
    int iPulses = 0;
    // The callback's two positions are not needed here; the calls are counted, and there must be
    // at least one for each block.
    ASSERT_TRUE(m_oReader.ReadBlockHeader(nullptr, [&](int64_t, int64_t) { ++iPulses; }));
    ASSERT_EQ(PlayController::m_oRecordBlockVector.size(), 5u);
    EXPECT_GE(iPulses, 5);
    for (size_t b = 0; b < 5; ++b) {
        EXPECT_TRUE(Block(b).m_oCameraParticipantList.empty()) << "block " << b;
        EXPECT_TRUE(Block(b).m_oParticipantList.empty()) << "block " << b;
    }
    ASSERT_TRUE(m_oReader.LoadBlock(&Block(2)));
    EXPECT_EQ(Block(2).m_oCameraParticipantList.size(), 10u);
    EXPECT_FALSE(Block(2).m_oParticipantList.empty());
    EXPECT_TRUE(Block(1).m_oCameraParticipantList.empty()) << "only the block loaded";
    PlayReader::ReleaseBlock(&Block(2));
    EXPECT_TRUE(Block(2).m_oCameraParticipantList.empty());
    // clear() alone keeps a vector's capacity, so a capacity of 0 shows that the storage itself
    // was given back.
    EXPECT_EQ(Block(2).m_oCameraParticipantList.capacity(), 0u) << "its memory goes too";
    EXPECT_TRUE(Block(2).m_oParticipantList.empty());
    ASSERT_TRUE(m_oReader.LoadBlock(&Block(2)));
    EXPECT_EQ(Block(2).m_oCameraParticipantList.size(), 10u) << "loaded again";

    MarkLog();
    // Already set when the scan starts, yet one block is still indexed: the stop is heard after a
    // block, not before the first, so the call succeeds with the 2 ticks of that block.
    const std::atomic<bool> bStop {true};
    ASSERT_TRUE(m_oReader.ReadBlockHeader(&bStop));
    EXPECT_EQ(PlayController::m_oRecordBlockVector.size(), 1u);
    EXPECT_EQ(PlayController::m_iNumberOfTimerPacket, 2);
    EXPECT_TRUE(Logged("stop requested: the block index ends after 1 blocks")) << m_oLog.LogText();
}

namespace {

// One damaged file and the index it must give. The rows are filled by position, so the order of
// the fields matters; the two fields about a damaged length are left to their defaults and set by
// name where needed.
struct IndexDamageCase {
    std::string sName;
    // Held ready made, as the expected offsets are worked out from these very bytes.
    Bytes oData;
    bool bOk;
    // The blocks kept, by the display format each was written with (its number).
    std::vector<int> vKept;
    RecordingBreak eIndexBreak;
    int64_t lIndexBreakOffset;
    // The damage noted before a kept block (its place in vKept): why, from which byte, the
    // ticks a damaged block there stated.
    int iDamagedBefore = -1;
    RecordingBreak eDamage = RecordingBreak::NONE;
    int64_t lDamageOffset = -1;
    // The ticks counted in the damaged stretch, or -1 when they cannot be known.
    int64_t iDamageTicks = -1;
    // A kept block whose load stops short of its stated data (its own length damaged).
    int iLoadDamaged = -1;
    // A kept block (its place in vKept) whose header the index found damaged, and which length.
    int iLengthDamaged = -1;
    RecordBlock::LengthDamage eLengthDamage = RecordBlock::LengthDamage::NONE;
};

}  // namespace

// Every block that reads whole is kept, before and after damage: a block whose parts end where
// the next identifier begins (or where the file ends) is whole, whatever follows; after bytes
// where no block reads, the index goes on at the next block whose header reads true. Where the
// damage begins (the first byte that cannot be read) is noted on the block after it, or after
// the last block as where the recording breaks off.
TEST_F(PlayReaderTest, EveryBlockThatReadsWholeIsKept) {
    // Every row starts from this one recording: three blocks of four ticks, with the display
    // formats 0, 1 and 2.
    const Bytes oWhole = Recording(3, 4);
    const std::vector<size_t> O = FixtureBytes::BlockOffsets(oWhole);
    ASSERT_EQ(O.size(), 3u);
    const int64_t N = int64_t(oWhole.size());
    std::vector<IndexDamageCase> vCases;
    for (int i = 0; i < 3; ++i) {
        // A cut at k = 0 falls between two blocks and is a clean end. With 1 to 3 bytes of an
        // identifier left, the file ends early and the break lies where that identifier starts.
        // Cut at block 0, no block remains and the file is refused.
        for (size_t k = 0; k <= 3; ++k) {
            IndexDamageCase c {"cut " + std::to_string(k) + " bytes into block " + std::to_string(i) + "'s identifier",
                               FixtureBytes::Truncate(oWhole, O[i] + k), i > 0, {}, RecordingBreak::NONE, -1, -1,
                               RecordingBreak::NONE, -1, -1, -1};
            // Only the blocks before the cut are left.
            for (int b = 0; b < i; ++b)
                c.vKept.push_back(b);
            if (k > 0) {
                c.eIndexBreak = RecordingBreak::FILE_ENDS_EARLY;
                c.lIndexBreakOffset = int64_t(O[i]);
            }
            vCases.push_back(c);
        }
        Bytes oXyz = oWhole;
        std::copy_n("XYZ", 3, oXyz.begin() + std::ptrdiff_t(O[i]));
        IndexDamageCase c {"block " + std::to_string(i) + "'s identifier written over", oXyz, true, {},
                           RecordingBreak::NONE, -1, -1, RecordingBreak::NONE, -1, -1, -1};
        for (int b = 0; b < 3; ++b)
            if (b != i)
                c.vKept.push_back(b);
        // No block follows the last one to carry the note, so its damage becomes the index break
        // instead.
        if (i == 2) {
            c.eIndexBreak = RecordingBreak::BLOCK_DAMAGED;
            c.lIndexBreakOffset = int64_t(O[2]);
        } else {
            // The damaged block drops out of the list, so the block after it moves to its place:
            // with block 0 damaged, blocks 1 and 2 are kept, and the note is on the one now at 0.
            c.iDamagedBefore = i;
            c.eDamage = RecordingBreak::BLOCK_DAMAGED;
            c.lDamageOffset = int64_t(O[i]);
            c.iDamageTicks = 4;
        }
        vCases.push_back(c);
        // A data length passing the next block: the next block that reads true ends it.
        Bytes oLength = oWhole;
        // Offset 18 of the block header is the 4-byte data length, highest byte first.
        const size_t iD = O[i] + 18;
        FixtureBytes::SetU32(oLength, iD, (uint32_t(oLength[iD]) << 24 | uint32_t(oLength[iD + 1]) << 16 |
                                           uint32_t(oLength[iD + 2]) << 8 | uint32_t(oLength[iD + 3])) + 100u);
        // All three blocks stay. Behind blocks 0 and 1 the next block shows where the data really
        // end. Behind block 2 there is only the end of the file, so the break is put at N, with no
        // bytes after it.
        IndexDamageCase d {"block " + std::to_string(i) + "'s data length 100 too long", oLength, true, {0, 1, 2},
                           i == 2 ? RecordingBreak::FILE_ENDS_EARLY : RecordingBreak::NONE, i == 2 ? N : -1, -1,
                           RecordingBreak::NONE, -1, -1, -1};
        if (i < 2) {
            d.iLengthDamaged = i;
            d.eLengthDamage = RecordBlock::LengthDamage::DATA_LENGTH;
        }
        vCases.push_back(d);
    }
    {
        Bytes oShort = oWhole;
        const size_t iD = O[0] + 18;
        // The last 5 bytes of block 0 now belong to no block and are noted before block 1. Block
        // 0's load stops inside its last voice packet, but the timer before it has been read, so
        // it still has four slots.
        FixtureBytes::SetU32(oShort, iD, (uint32_t(oShort[iD]) << 24 | uint32_t(oShort[iD + 1]) << 16 |
                                          uint32_t(oShort[iD + 2]) << 8 | uint32_t(oShort[iD + 3])) - 5u);
        vCases.push_back({"block 0's data length 5 too short", oShort, true, {0, 1, 2}, RecordingBreak::NONE, -1, 1,
                          RecordingBreak::BLOCK_DAMAGED, int64_t(O[1]) - 5, -1, 0});
        Bytes oZeros = oWhole;
        oZeros.resize(oZeros.size() + 100, 0);
        vCases.push_back({"100 zero bytes after the last block", oZeros, true, {0, 1, 2}, RecordingBreak::NO_BLOCK_AFTER, N,
                          -1, RecordingBreak::NONE, -1, -1, -1});
        // Junk between two blocks, with an identifier in it whose block does not read true.
        Bytes oJunk(oWhole.begin(), oWhole.begin() + std::ptrdiff_t(O[1]));
        Bytes oBetween(1000, 0xEE);
        std::copy_n("GDB", 3, oBetween.begin() + 500);
        // With the three letters, the 19 zeros make a full 22-byte header of an empty block. The
        // bytes behind it are neither another identifier nor the end of the file, so it must not
        // be taken for a block.
        std::fill_n(oBetween.begin() + 503, 19, 0);
        oJunk.insert(oJunk.end(), oBetween.begin(), oBetween.end());
        oJunk.insert(oJunk.end(), oWhole.begin() + std::ptrdiff_t(O[1]), oWhole.end());
        vCases.push_back({"1000 bytes of junk holding a false identifier between blocks 0 and 1", oJunk, true, {0, 1, 2},
                          RecordingBreak::NONE, -1, 1, RecordingBreak::BLOCK_DAMAGED, int64_t(O[1]), -1, -1});
    }
    {
        // Block 1's identifier damaged, and inside its first delta's body a false block whose
        // lengths run to the end of the file, over block 2: it is passed over, block 2 kept, and
        // block 1's ticks counted in its packets.
        Bytes oFalse = oWhole;
        oFalse[O[1]] = 'X';
        const size_t iFalse = FixtureBytes::BlockDataOffset(oWhole, O[1]) + 20;
        // The 18 bytes before the data length: identifier, display format, three section lengths
        // of 0 and a tick count of 30. The 30 must not turn up in the result.
        const Bytes oHeader = {'G', 'D', 'B', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 30};
        std::copy(oHeader.begin(), oHeader.end(), oFalse.begin() + std::ptrdiff_t(iFalse));
        // Subtracting the false block's offset and its 22-byte header makes it end exactly where
        // the file does, which would look like a whole last block.
        FixtureBytes::SetU32(oFalse, iFalse + 18, uint32_t(oWhole.size() - iFalse - 22));
        vCases.push_back({"a false block in damaged block 1 running to the file's end over block 2", oFalse, true,
                          {0, 2}, RecordingBreak::NONE, -1, 1, RecordingBreak::BLOCK_DAMAGED, int64_t(O[1]), 4, -1});
        // A damaged header's tick count is never the gap's length: the timer packets are counted.
        for (const uint16_t hT : {uint16_t(0), uint16_t(0xFFFF)}) {
            Bytes oCount = oWhole;
            // Without its identifier the block is damaged as a whole, which leaves its packets as
            // the only source of the expected 4 ticks.
            oCount[O[1]] = 'X';
            FixtureBytes::SetU16(oCount, O[1] + 16, hT);
            vCases.push_back({"block 1's identifier and tick count (" + std::to_string(hT) + ") damaged", oCount, true,
                              {0, 2}, RecordingBreak::NONE, -1, 1, RecordingBreak::BLOCK_DAMAGED, int64_t(O[1]), 4,
                              -1});
        }
        // A length that runs past the next block: the next block that reads true places the data.
        struct LengthForm {
            // iField is the length's offset in the block header, 4, 8 and 12 for the sections and
            // 18 for the data; iMore is what is added to the length stated there.
            const char* sWhat;
            size_t iField;
            int64_t iMore;
            RecordBlock::LengthDamage eDamage;
        };
        // For the data length, the distance from the data's start to the end of the file, less the
        // stated length, is what brings the false end to N. For the snapshot, adding the size of
        // block 2, N - O[2], moves the end of block 1 from O[2] to N. In both, the wrong length
        // ends at a believable place.
        const LengthForm forms[] = {
            {"block 1's data length running to the file's end over block 2", 18,
             N - int64_t(FixtureBytes::BlockDataOffset(oWhole, O[1])) - FixtureBytes::U32At(oWhole, O[1] + 18),
             RecordBlock::LengthDamage::DATA_LENGTH},
            {"block 1's camera list 1 byte too long", 4, 1, RecordBlock::LengthDamage::SECTION_LENGTHS},
            {"block 1's participant list 1 byte too long", 8, 1, RecordBlock::LengthDamage::SECTION_LENGTHS},
            {"block 1's snapshot 1 byte too long", 12, 1, RecordBlock::LengthDamage::SECTION_LENGTHS},
            {"block 1's snapshot too long by block 2, ending where the file does", 12, N - int64_t(O[2]),
             RecordBlock::LengthDamage::SECTION_LENGTHS},
            {"block 1's snapshot 10 MB too long", 12, 10 << 20, RecordBlock::LengthDamage::SECTION_LENGTHS},
        };
        for (const LengthForm& f : forms) {
            Bytes oLength = oWhole;
            // Read from the undamaged recording, so the new length is the true one plus iMore.
            const int64_t iStated = FixtureBytes::U32At(oWhole, O[1] + f.iField);
            FixtureBytes::SetU32(oLength, O[1] + f.iField, uint32_t(iStated + f.iMore));
            IndexDamageCase c {f.sWhat, oLength, true, {0, 1, 2}, RecordingBreak::NONE, -1, -1, RecordingBreak::NONE,
                               -1, -1, -1};
            // All three blocks are kept in these rows, so block 1 is also at place 1 of the list.
            c.iLengthDamaged = 1;
            c.eLengthDamage = f.eDamage;
            vCases.push_back(c);
        }
    }
    for (const IndexDamageCase& c : vCases) {
        SCOPED_TRACE(c.sName);
        ASSERT_TRUE(m_oFile.Write(c.oData));
        ASSERT_EQ(m_oReader.ReadBlockHeader(), c.bOk);
        if (!c.bOk)
            continue;
        // Compared by display format and not by position, since a lost block shifts those after
        // it.
        std::vector<int> vKept;
        for (const auto& pBlock : PlayController::m_oRecordBlockVector)
            vKept.push_back(pBlock->m_iDisplayFormat);
        EXPECT_EQ(vKept, c.vKept);
        // Four for each block kept; ticks counted in damaged bytes are not added to the total.
        EXPECT_EQ(PlayController::m_iNumberOfTimerPacket, int64_t(4 * c.vKept.size()));
        EXPECT_EQ(PlayController::m_eIndexBreak, c.eIndexBreak);
        // Without a break the offset has no meaning, so it is compared only when there is one. The
        // bytes given run from the break to the end of the file.
        if (c.eIndexBreak != RecordingBreak::NONE) {
            EXPECT_EQ(PlayController::m_lIndexBreakOffset, c.lIndexBreakOffset);
            EXPECT_EQ(PlayController::m_lIndexBreakBytes, int64_t(c.oData.size()) - c.lIndexBreakOffset);
        }
        for (size_t b = 0; b < vKept.size(); ++b) {
            SCOPED_TRACE("block " + std::to_string(b) + " kept");
            const RecordBlock& rBlock = Block(b);
            EXPECT_EQ(int(rBlock.m_eLengthDamage),
                      int(int(b) == c.iLengthDamaged ? c.eLengthDamage : RecordBlock::LengthDamage::NONE));
            // All blocks but the one that follows the damage are loaded, to show that each really
            // holds its own four ticks.
            if (int(b) != c.iDamagedBefore) {
                EXPECT_EQ(rBlock.m_eDamageBefore, RecordingBreak::NONE);
                // Whole: its slots come out as the writer put them, nothing of what follows it.
                ASSERT_TRUE(m_oReader.LoadBlock(&Block(b)));
                EXPECT_EQ(rBlock.m_oPlayTimePacketList.size(), 4u);
                // True for a last block whose own data length passes the end of the file: the
                // break then lies at the file's size, and the block's load reports the same
                // reason. A cut inside a later identifier puts the break before the file's end,
                // and the block kept before it loads without one.
                const bool bCutAtItsEnd = c.eIndexBreak == RecordingBreak::FILE_ENDS_EARLY &&
                                          c.lIndexBreakOffset == int64_t(c.oData.size()) && b + 1 == vKept.size();
                EXPECT_EQ(rBlock.m_eBreak, bCutAtItsEnd               ? RecordingBreak::FILE_ENDS_EARLY
                                           : int(b) == c.iLoadDamaged ? RecordingBreak::BLOCK_DAMAGED
                                                                      : RecordingBreak::NONE);
                continue;
            }
            EXPECT_EQ(rBlock.m_eDamageBefore, c.eDamage);
            EXPECT_EQ(rBlock.m_lDamageOffset, c.lDamageOffset);
            // Taking the 22-byte header off the sections' offset gives the start of the kept
            // block, where the damage ends. For the junk between blocks 0 and 1 that is 1000
            // bytes, for the short data length 5.
            EXPECT_EQ(rBlock.m_lDamageBytes, int64_t(rBlock.m_lSectionsOffset) - 22 - c.lDamageOffset);
            EXPECT_EQ(rBlock.m_iDamageTicks, c.iDamageTicks);
        }
    }
}

// The look for the next block through bytes that hold none says how far it got as it goes (the
// bytes it passed over, of the file's), and a stop reaches it.
TEST_F(PlayReaderTest, TheLookThroughDamagedBytesHearsStop) {
    Bytes oData = Recording(1, 4);
    // 4 MB of 'G', so each of these bytes could be the first of an identifier, but no whole one
    // follows.
    oData.resize(oData.size() + 4 * 1024 * 1024, 'G');
    Bytes oTail = Recording(1, 4);
    // Everything before its first block is left out of the second recording, so that a bare block
    // follows the damage.
    const size_t iFirst = FixtureBytes::BlockOffsets(oTail)[0];
    oData.insert(oData.end(), oTail.begin() + std::ptrdiff_t(iFirst), oTail.end());
    ASSERT_TRUE(m_oFile.Write(oData));
    std::vector<int64_t> vLooked;
    ASSERT_TRUE(m_oReader.ReadBlockHeader(nullptr, [&](int64_t lLooked, int64_t lSize) {
        // The second value is the size of the whole file on each call, while the first grows with
        // the search.
        EXPECT_EQ(lSize, int64_t(oData.size()));
        vLooked.push_back(lLooked);
    }));
    EXPECT_EQ(PlayController::m_oRecordBlockVector.size(), 2u) << "the block after 4 MB of damage";
    // Progress may stand still but must not go back.
    EXPECT_TRUE(std::is_sorted(vLooked.begin(), vLooked.end()));
    ASSERT_GE(vLooked.size(), 4u);
    // The damage, and the block before it whose end the look was for.
    EXPECT_GE(vLooked.back(), 4 * 1024 * 1024);
    EXPECT_LT(vLooked.back(), 4 * 1024 * 1024 + int64_t(iFirst) + 4096);
    // The last report but one has to come after 3 MB already, so the reports are spread over the
    // search and do not all come at its start.
    EXPECT_GE(vLooked[vLooked.size() - 2], 3 * 1024 * 1024) << "said on the way";
    std::atomic<bool> bStop {false};
    int iPulses = 0;
    // The stop is set from inside the third pulse, while the search is under way, and the scan
    // still returns true with what it had found.
    ASSERT_TRUE(m_oReader.ReadBlockHeader(&bStop, [&](int64_t, int64_t) {
        if (++iPulses == 3)
            bStop = true;
    }));
    // Only the block before the damage; the one behind it was not reached.
    EXPECT_EQ(PlayController::m_oRecordBlockVector.size(), 1u);
    // The stop came at pulse 3, which leaves room for a few more before it takes effect but not
    // for a search that runs on regardless.
    EXPECT_LT(iPulses, 10) << "the look went on after the stop";
    EXPECT_EQ(PlayController::m_eIndexBreak, RecordingBreak::NONE) << "a stop is no damage";
}
