/*
 * Feeds wire records to RecordAssembler piece by piece and checks the result of each Add() and the
 * bytes that Take() hands back. Small builders encode clipboard, delta, cursor and cursor pushing
 * records, Cut() splits them, and Steps() and Join() turn the pieces into scripts of input and
 * expected result. One test plays a table of such scripts, each on a fresh assembler; the other
 * checks that a refused record is passed over exactly up to its last byte.
 */
#include "sharing/wire/RecordAssembler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Recording/Player/ScreenUpdateDelta.h"
#include "media/ScreenUpdateItem.h"
#include "sharing/wire/InteractiveElement.h"
#include "sharing/wire/SharingWire.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Kind = RecordAssembler::Kind;
using Piece = RecordAssembler::Piece;
using Result = RecordAssembler::Result;

Bytes Pattern(size_t n, uint8_t uSeed) {
    Bytes v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(uSeed + i * 13);
    return v;
}

// Five head bytes (length and format) come before the n data bytes, so Clipboard(20000 - 5) is a
// record of exactly 20,000 bytes.
Bytes Clipboard(size_t n) {
    return SharingWire::EncodeClipboard(ClipboardRecord{ClipboardRecord::PICTURE, Pattern(n, 1)});
}

// A delta of one PNG tile of n bytes.
Bytes Delta(size_t n) {
    ScreenUpdateDelta d;
    Bytes vData = Pattern(n, 2);
    d.m_hFrameId = 4;
    d.m_hDeltaType = ScreenUpdateDelta::STILL_FIRST | ScreenUpdateDelta::STILL_LAST;
    d.m_hNumberOfImage = 1;
    d.m_oScreenUpdateItem = new ScreenUpdateItem[1];
    d.m_oScreenUpdateItem[0].m_iType = ScreenUpdateItem::PNG_IMAGE;
    d.m_oScreenUpdateItem[0].m_lLength = int32_t(n);
    d.m_oScreenUpdateItem[0].m_sData = vData.data();
    // The item only borrows the bytes: vData owns them and lives until EncodeDelta() has returned.
    d.m_oScreenUpdateItem[0].m_bOwnData = false;
    return SharingWire::EncodeDelta(d);
}

Bytes Cursor(size_t iPixels) {
    CursorState u;
    u.m_iType = ScreenUpdateItem::CURSOR_SHAPE;
    u.m_sData = Pattern(iPixels, 3);
    return SharingWire::EncodeCursor(u, false);
}

// Each position takes 4 bytes behind a 6-byte head, so 4,000 positions give 16,006 bytes: two
// pieces, and still within the record's 16-bit length limit.
Bytes Push(size_t iPositions) {
    SharingWire::CursorPushRecord u;
    u.m_vPositions.resize(iPositions, {5, 6});
    return SharingWire::EncodeCursorPush(u);
}

// The pieces of a record as the writer cuts them (8,192 bytes each).
std::vector<Bytes> Cut(const Bytes& v) {
    std::vector<Bytes> vPieces;
    size_t iAt = 0;
    // The sizes add up to v.size(), so iAt ends at the end of v: 20,000 bytes give 8192, 8192 and
    // 3616.
    for (size_t n : InteractiveElement::PieceSizes(v.size(), 8192, false)) {
        vPieces.emplace_back(v.begin() + long(iAt), v.begin() + long(iAt + n));
        iAt += n;
    }
    return vPieces;
}

struct Step {
    Bytes v;
    Piece e;
    Result r;
};

struct AssemblyCase {
    const char* sName;
    Kind eKind;
    std::vector<Step> vSteps;
    Bytes vRecord;  // what Take() gives after the last step
};

// Expects INCOMPLETE for each piece but the last, which gets eLast. With bMarked the first piece
// is a HEAD and the others are CONTINUATIONs; without it the assembler has to tell from its own
// state where a record starts.
std::vector<Step> Steps(const Bytes& v, bool bMarked, Result eLast = Result::COMPLETE) {
    std::vector<Step> vSteps;
    const std::vector<Bytes> vPieces = Cut(v);
    for (size_t i = 0; i < vPieces.size(); ++i)
        vSteps.push_back({vPieces[i], bMarked ? (i == 0 ? Piece::HEAD : Piece::CONTINUATION) : Piece::UNMARKED,
                          i + 1 == vPieces.size() ? eLast : Result::INCOMPLETE});
    return vSteps;
}

std::vector<Step> Join(std::initializer_list<std::vector<Step>> l) {
    std::vector<Step> v;
    for (const auto& s : l)
        v.insert(v.end(), s.begin(), s.end());
    return v;
}

TEST(RecordAssemblerTest, PiecesBecomeRecordsOrAreRefused) {
    const Bytes vClip = Clipboard(20000 - 5);
    const Bytes vDelta = Delta(30000);
    const Bytes vCursor = Cursor(12000);
    const Bytes vPush = Push(4000);
    Bytes vHuge = Clipboard(100);
    vHuge[0] = 0x01;  // announces 16 MiB + 100 bytes: above the cap
    Bytes vLooksLikeHead = Clipboard(3);  // a continuation whose bytes look like a valid head
    vLooksLikeHead.resize(8192, 0);
    // The refusals rest on small numbers: a head announcing 2 bytes with 'a' already in has room
    // for one more, so 'b', 'c' overflow it; 4 bytes are too few for the 5-byte clipboard head;
    // 0x04000001 is 64 MiB plus one byte. vLooksLikeHead must come back as DROPPED, because the
    // refused record before it still has almost 16 MiB to go.
    const std::vector<AssemblyCase> vCases = {
        {"a clipboard record of 20,000 bytes in three pieces", Kind::CLIPBOARD, Steps(vClip, false), vClip},
        {"a delta whose first piece is marked", Kind::DELTA, Steps(vDelta, true), vDelta},
        {"a relay delta, unmarked", Kind::DELTA, Steps(vDelta, false), vDelta},
        {"cursor pixels in pieces", Kind::CURSOR, Steps(vCursor, false), vCursor},
        {"a cursor pushing record in pieces", Kind::CURSOR_PUSH, Steps(vPush, false), vPush},
        {"a continuation without a head is never a head", Kind::DELTA,
         Join({{{Cut(vDelta)[1], Piece::CONTINUATION, Result::DROPPED}}, Steps(vDelta, true)}), vDelta},
        {"a new head gives up the open record", Kind::DELTA,
         Join({{{Cut(vDelta)[0], Piece::HEAD, Result::INCOMPLETE}}, Steps(vDelta, true)}), vDelta},
        {"bytes past the total refuse the record", Kind::CLIPBOARD,
         {{Bytes{0, 0, 0, 2, 0, 'a'}, Piece::UNMARKED, Result::INCOMPLETE},
          {Bytes{'b', 'c'}, Piece::UNMARKED, Result::REFUSED}},
         {}},
        {"a short first piece", Kind::CLIPBOARD, {{Bytes{0, 0, 0, 2}, Piece::UNMARKED, Result::REFUSED}}, {}},
        {"a delta head above the cap", Kind::DELTA,
         {{Bytes{0, 1, 0, 1, 0, 5, 0x04, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}, Piece::HEAD, Result::REFUSED}}, {}},
        {"the rest of a refused record is not read as a head", Kind::CLIPBOARD,
         {{vHuge, Piece::UNMARKED, Result::REFUSED}, {vLooksLikeHead, Piece::UNMARKED, Result::DROPPED}}, {}},
    };
    for (const AssemblyCase& c : vCases) {
        // A new assembler for each case keeps state from leaking between rows. Cursor and cursor
        // pushing records run under the clipboard cap here.
        RecordAssembler o(c.eKind, c.eKind == Kind::DELTA ? SharingWire::DEFAULT_MAX_DELTA_SIZE
                                                          : SharingWire::DEFAULT_MAX_CLIPBOARD_SIZE);
        for (size_t i = 0; i < c.vSteps.size(); ++i) {
            const Step& s = c.vSteps[i];
            EXPECT_EQ(int(o.Add(s.v.data(), s.v.size(), s.e)), int(s.r)) << c.sName << " step " << i;
            EXPECT_LE(o.Received(), o.Total()) << c.sName << " step " << i;
        }
        // Looks at the last step only, since a row may start with a dropped piece and still end in
        // a complete record.
        if (c.vSteps.back().r == Result::REFUSED || c.vSteps.back().r == Result::DROPPED) {
            EXPECT_FALSE(o.InProgress()) << c.sName;
            EXPECT_EQ(o.Received(), 0u) << c.sName << ": nothing kept";
        }
        // An empty vRecord marks a row that ends without a record, so Take() is not called for it.
        if (!c.vRecord.empty()) {
            EXPECT_EQ(o.Take(), c.vRecord) << c.sName;
        }
    }
}

TEST(RecordAssemblerTest, PassingOverARefusedRecordEndsAtItsTotal) {
    RecordAssembler o(Kind::CLIPBOARD, 1000);
    const Bytes vBig = Clipboard(2000);  // above this assembler's cap
    const std::vector<Bytes> vPieces = Cut(vBig);
    // The whole record is 2,005 bytes and fits in one piece of 8192. Its first 1,000 bytes hold
    // the head, whose 2,000 data bytes exceed the cap of 1,000.
    ASSERT_EQ(o.Add(vPieces[0].data(), 1000), Result::REFUSED);
    ASSERT_EQ(o.Add(vPieces[0].data() + 1000, 1005), Result::DROPPED) << "the rest of the refused record";
    const Bytes vSmall = Clipboard(10);
    // 1,000 + 1,005 bytes reach the refused record's end exactly, so the next byte must be read as
    // a new head. A count off by one would swallow or misread the start of vSmall.
    EXPECT_EQ(o.Add(vSmall.data(), vSmall.size()), Result::COMPLETE);
    EXPECT_EQ(o.Take(), vSmall);
}

}  // namespace
