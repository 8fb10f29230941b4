/*
 * Checks the shared annotation picture from two sides. AnnotationDispatchTest sends received
 * packets through ClientController and watches the messages posted to the GUI;
 * AnnotationBufferTest writes command records straight into AnnotationBuffer and reads the pixels
 * back. There a Stroke becomes a record, goes into WriteBuffer, and comes back through GetBuffer
 * as a copied bitmap, which Picture turns into text that can be compared with a golden or a
 * computed picture. The picture, the participant list and the shared area are process-wide, so the
 * fixtures set the participants up before a command is written.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "client/runtime/ClientController.h"
#include "client/ClientHarness.h"
#include "client/ClientState.h"
#include "sharing/annotation/AnnotationBuffer.h"
#include "sharing/appsharing/SharingGUIServices.h"
#include "support/GUICommands.h"
#include "support/LockedRecord.h"
#include "support/LogFixture.h"
#include "support/Participant.h"
#include "support/ProtectedGlobal.h"
#include "support/SharedViewportRecord.h"
#include "sharing/AnnotationGoldens.h"

// Each test case runs in a process of its own (CTest): the annotation picture one case leaves
// behind never reaches another.

namespace {

// 5161 carries the sequence id in its data slot (recorded as the value), 5164 the pen type
// (recorded apart).
class AnnotationGUI : public RecordingGUI {
public:
    // Posts may come from the thread that draws, so the pen types are kept under a lock. The pen
    // type travels as the pointer value itself, not as an address; 0 and no data are both a null
    // pointer and both recorded as -1.
    void PostGUIMessage(int iMessageId, intptr_t iValue, char* pData) override {
        if (iMessageId == AnnotationBuffer::ANNOTATION_CHANGED_MESSAGE) {
            std::lock_guard<std::mutex> g(m_uPenLock);
            m_vPenTypes.push_back(pData ? int(intptr_t(pData)) : -1);
        }
        // These two messages carry a number in the data slot, so the base class gets null there
        // instead of an address that cannot be read. For 5161 the number is moved into the value,
        // where Posted shows it.
        const bool bNumber = iMessageId == ClientController_ANNOTATION_SEQUENCE_PhysicalGUI;
        RecordingGUI::PostGUIMessage(iMessageId, bNumber ? intptr_t(pData) : iValue,
                                     bNumber || iMessageId == AnnotationBuffer::ANNOTATION_CHANGED_MESSAGE ? nullptr : pData);
    }
    // The data of every 5164 in order: the pen type, -1 for none.
    std::vector<int> PenTypes() {
        std::lock_guard<std::mutex> g(m_uPenLock);
        return m_vPenTypes;
    }
    int PostedCount(int iMessageId) {
        int n = 0;
        for (const Call& c : Posted())
            n += c.iCommand == iMessageId;
        return n;
    }

private:
    std::mutex m_uPenLock;
    std::vector<int> m_vPenTypes;
};

// The received annotation commands through the real dispatcher, into the picture screen
// sharing installs.
class AnnotationDispatchTest : public ::testing::Test {
protected:
    // Makes this user a host and presenter with user id 1 and puts it in the participant list.
    // m_oQueue is declared before m_oController, so the pointer handed over here refers to a queue
    // that exists already and outlives the controller.
    AnnotationDispatchTest() : m_uLog("annotationdispatch"), m_oController(&m_oQueue) {
        m_uLog.Start();
        SharingGUIServices::Install();
        ProtectedGlobal::Initialize();
        ClientState::m_oInboundQueue = &m_oQueue;
        ClientState::m_bClientExiting = false;
        ClientBase::m_iUserId = 1;
        ClientBase::m_iUserType = USER_TYPE_HOST | USER_TYPE_PRESENTER;
        Participant uMe;
        uMe.m_bIsMe = true;
        uMe.m_iUserId = 1;
        uMe.m_iUserType = ClientBase::m_iUserType;
        uMe.SetUserUid("uid-host");
        ProtectedGlobal::GetInstance()->SetParticipantList({uMe});
    }
    // Packets left in the queue are held by raw pointer, so they are deleted here. The global
    // queue pointer is cleared because m_oQueue goes away with the fixture and would leave it
    // dangling.
    ~AnnotationDispatchTest() override {
        for (TCPPacket* p : TakeItems(m_oQueue))
            delete p;
        ClientState::m_oInboundQueue = nullptr;
    }
    void Dispatch(int iCommand, uint16_t hFrom, uint16_t hTo, const std::string& sExtra, const std::string& sData = "") {
        m_oController.ProcessInboundMeetingPacket(MakeReceivedPacket(iCommand, hFrom, hTo, sExtra, sData));
    }
    void AddParticipant(int iUserId, const char* sUid, int iType) {
        Participant p;
        p.m_iUserId = iUserId;
        p.m_iUserType = iType;
        p.SetUserName(sUid);
        p.SetUserUid(sUid);
        ProtectedGlobal::GetInstance()->AddParticipant(p);
    }

    LogFixture m_uLog;
    OutboundCapture m_uCapture;
    AnnotationGUI m_uGUI;
    TCPPacketQueue m_oQueue;
    ClientController m_oController;
};

}  // namespace

TEST_F(AnnotationDispatchTest, StrokesOfKnownSendersAreAnnouncedAndAcknowledgementsGoToTheFrontEnd) {
    AddParticipant(5, "uid-b", USER_TYPE_ATTENDEE);
    // The count before the first stroke. The valid stroke raises it by one; each refused command
    // after it must leave it at i5164 + 1.
    const int i5164 = m_uGUI.PostedCount(AnnotationBuffer::ANNOTATION_CHANGED_MESSAGE);
    Dispatch(305, 5, 0, Extra("Command=1\rX1=10\rY1=20"), std::string(16, 'd'));
    EXPECT_EQ(m_uGUI.PostedCount(AnnotationBuffer::ANNOTATION_CHANGED_MESSAGE), i5164 + 1);
    Dispatch(305, 99, 0, Extra("Command=1"), "");
    EXPECT_EQ(m_uGUI.PostedCount(AnnotationBuffer::ANNOTATION_CHANGED_MESSAGE), i5164 + 1) << "unknown sender";
    Dispatch(306, 5, 0, Extra("Command=8"), "");
    EXPECT_EQ(m_uGUI.PostedCount(AnnotationBuffer::ANNOTATION_CHANGED_MESSAGE), i5164 + 1) << "command 8 is invalid";
    Dispatch(305, 5, 0, Extra("Command=1"), std::string(1025, 'd'));
    EXPECT_EQ(m_uGUI.PostedCount(AnnotationBuffer::ANNOTATION_CHANGED_MESSAGE), i5164 + 1) << "data over 1024 bytes";
    // Command 5 is an acknowledgement, not a stroke, so it posts no 5164. Its sequence id goes to
    // the front end as 5161 in the data slot, which AnnotationGUI moves into iValue.
    Dispatch(305, 5, 0, Extra("Command=5\rSequenceId=77"), "");
    EXPECT_EQ(m_uGUI.PostedCount(AnnotationBuffer::ANNOTATION_CHANGED_MESSAGE), i5164 + 1);
    ASSERT_EQ(m_uGUI.PostedCount(5161), 1);
    for (const auto& c : m_uGUI.Posted()) {
        if (c.iCommand == 5161) {
            EXPECT_EQ(c.iValue, 77);
        }
    }
}

namespace {

constexpr int kMe = 1;
constexpr int kA = 6;
constexpr int kB = 5;
constexpr int kWidth = 64;
constexpr int kHeight = 48;

// The presenter's bitmap of 64 x 48 pixels, the shared area the whole of it unless a case says
// otherwise, and three participants: this presenter, A and B.
class AnnotationBufferTest : public ::testing::Test {
protected:
    AnnotationBufferTest() : m_uLog("annotationbuffer") {
        m_uLog.Start();
        ProtectedGlobal::Initialize();
        ClientBase::m_iUserId = kMe;
        Participant uMe;
        uMe.m_bIsMe = true;
        uMe.m_iUserId = kMe;
        uMe.SetUserUid("uid-me");
        Participant uA, uB;
        uA.m_iUserId = kA;
        uA.SetUserUid("uid-a");
        uB.m_iUserId = kB;
        uB.SetUserUid("uid-b");
        ProtectedGlobal::GetInstance()->SetParticipantList({uMe, uA, uB});
        SetSharedArea(0, 0, kWidth, kHeight);
        // Sized before Screen takes its data pointer, because growing a vector can move its
        // storage: 64 x 48 pixels of 4 bytes are 12,288 bytes.
        m_vScreen.resize(size_t(kWidth) * kHeight * 4);
        AnnotationBuffer::InitBuffer(Screen(kWidth, kHeight));
    }
    ScreenBuffer Screen(int iWidth, int iHeight) {
        ScreenBuffer u;
        u.m_hWidth = uint16_t(iWidth);
        u.m_hHeight = uint16_t(iHeight);
        u.m_hBitsPerPixel = 32;
        u.m_hBytesPerLine = uint16_t(iWidth * 4);
        u.m_pBits = m_vScreen.data();
        return u;
    }
    // Takes a width and a height, not right and bottom edges: 10, 8, 40, 30 covers columns 10 to
    // 49 and rows 8 to 37.
    static void SetSharedArea(int iLeft, int iTop, int iWidth, int iHeight) {
        LockedRecord<SharedViewportRecord>::Set({iLeft, iTop, iWidth, iHeight});
    }

    struct Stroke {
        int iCommand = 0;
        int iPenType = 0;
        int iWidth = 1;
        int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        std::string sPoints = "";
        int iColour = 4;
        int iSequenceId = 0;
        int iClaimedUserId = -1;  // -1: the sender's own id
    };
    static AnnotationCommand Record(const Stroke& s, int iSender) {
        AnnotationCommand u;
        u.m_iSequenceId = s.iSequenceId;
        u.m_iAnnotationPenType = s.iPenType;
        u.m_hUserId = uint16_t(s.iClaimedUserId < 0 ? iSender : s.iClaimedUserId);
        u.m_hX1 = uint16_t(s.x1);
        u.m_hY1 = uint16_t(s.y1);
        u.m_hX2 = uint16_t(s.x2);
        u.m_hY2 = uint16_t(s.y2);
        u.m_hWidth = uint16_t(s.iWidth);
        u.m_iAnnotationColor = s.iColour;
        if (!s.sPoints.empty()) {
            // The text is copied with its NUL and the size counts it, so "5,5;" gives 5. Nothing
            // cuts the text here: it has to fit into m_sData. Without text the data fields stay as
            // the record creates them.
            std::memcpy(u.m_sData, s.sPoints.c_str(), s.sPoints.size() + 1);
            u.m_iDataSize = int32_t(s.sPoints.size() + 1);
        }
        return u;
    }
    static void Write(int iSender, const Stroke& s) { AnnotationBuffer::WriteBuffer(iSender, s.iCommand, Record(s, iSender)); }

    // A copy of the bitmap taken under its lock.
    static const ScreenBuffer& Bitmap() {
        // The bits are copied inside the callback, where the lock is held, and the copy's m_pBits
        // is then pointed at s_vCopy. The returned reference names static storage that the next
        // call overwrites.
        bool bRead = false;
        std::vector<AnnotationBuffer::Acknowledgement> v;
        AnnotationBuffer::GetBuffer(
            [&](const ScreenBuffer& u) {
                s_vCopy.assign(u.m_pBits, u.m_pBits + size_t(u.m_hBytesPerLine) * u.m_hHeight);
                s_uCopy = u;
                s_uCopy.m_pBits = s_vCopy.data();
                bRead = true;
            },
            v);
        EXPECT_TRUE(bRead);
        // Handed out acknowledgements go back, so that reading the picture does not take them.
        s_vTaken.insert(s_vTaken.end(), v.begin(), v.end());
        return s_uCopy;
    }
    static std::vector<AnnotationBuffer::Acknowledgement> Acknowledgements() {
        // Reads the picture once to collect what is still waiting, then empties s_vTaken, so a
        // second call returns just what came in between.
        Bitmap();
        std::vector<AnnotationBuffer::Acknowledgement> v;
        v.swap(s_vTaken);
        return v;
    }
    static const uint8_t* PixelAt(int x, int y) {
        // Rows are m_hBytesPerLine apart and pixels 4 bytes, with alpha in byte 3. The pointer
        // reaches into s_vCopy and is good until the picture is read again.
        const ScreenBuffer& u = Bitmap();
        return u.m_pBits + size_t(y) * u.m_hBytesPerLine + size_t(x) * 4;
    }
    // '.' no ink, '#' ink, 'h' highlighter, 'p' pointer over no ink, 'P' pointer over ink,
    // '?' anything else.
    static std::string Picture() {
        // One character per pixel and a line break after each row, so pixel (x, y) is at y *
        // (width + 1) + x: in the 64-wide picture (26, 24) is character 24 * 65 + 26 = 1586.
        const ScreenBuffer& u = Bitmap();
        std::string s;
        for (int y = 0; y < u.m_hHeight; ++y) {
            for (int x = 0; x < u.m_hWidth; ++x) {
                const uint8_t* p = u.m_pBits + size_t(y) * u.m_hBytesPerLine + size_t(x) * 4;
                char c = '?';
                // Alpha decides the kind of pixel: 255 with the background colour is empty, 0 ink,
                // 192 highlighter, 127 pointer. Under a pointer on empty ground byte 2 is 255,
                // which separates 'p' from 'P'. Ink that keeps alpha 0 below a pointer therefore
                // shows as '#'.
                if (p[3] == 255 && p[0] == 0 && p[1] == 0 && p[2] == 255)
                    c = '.';
                else if (p[3] == 0)
                    c = '#';
                else if (p[3] == 192)
                    c = 'h';
                else if (p[3] == 127)
                    c = p[2] == 255 ? 'p' : 'P';
                s += c;
            }
            s += '\n';
        }
        return s;
    }
    static int InkCount(const std::string& sPicture) {
        int n = 0;
        for (char c : sPicture)
            n += c != '.' && c != '\n';
        return n;
    }
    // sPicture dilated the way a pen of width W widens a thin path, square by square.
    static std::string Widened(const std::string& sThin, int iWidth) {
        // The square reaches from x - o to x - o + W - 1, and the same way in y: width 3 gives o =
        // 2 and columns x - 2 to x, width 4 gives o = 2 and x - 2 to x + 1, width 5 gives o = 3
        // and x - 3 to x + 1.
        const int o = iWidth == 1 ? 0 : (iWidth + 1) / 2;
        std::string s = sThin;
        for (char& c : s)
            if (c != '\n')
                c = '.';
        // Reads sThin and writes s, so a pixel added by one square is not widened again. Squares
        // that reach over the bitmap's edge are cut.
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                if (sThin[size_t(y * (kWidth + 1) + x)] == '.')
                    continue;
                for (int j = 0; j < iWidth; ++j)
                    for (int i = 0; i < iWidth; ++i) {
                        const int xx = x - o + i, yy = y - o + j;
                        if (xx >= 0 && yy >= 0 && xx < kWidth && yy < kHeight)
                            s[size_t(yy * (kWidth + 1) + xx)] = sThin[size_t(y * (kWidth + 1) + x)];
                    }
            }
        return s;
    }
    // Command 6 sent by this presenter, whose own commands are not acknowledged, so clearing
    // between steps adds nothing to the acknowledgements.
    void Clear() { Write(kMe, {.iCommand = 6}); }

    static inline std::vector<AnnotationBuffer::Acknowledgement> s_vTaken;
    static inline std::vector<uint8_t> s_vCopy;
    static inline ScreenBuffer s_uCopy;
    LogFixture m_uLog;
    AnnotationGUI m_uGUI;
    std::vector<uint8_t> m_vScreen;
};

}  // namespace

TEST_F(AnnotationBufferTest, EveryPenTypeDrawsItsGoldenPicture) {
    struct Row {
        const char* sName;
        Stroke uStroke;
    };
    // sName is also the key into AnnotationGoldens, so renaming a row loses its picture.
    const Row aRows[] = {
        {"freehand W1", {.iPenType = 0, .iWidth = 1, .sPoints = "5,5;30,10;12,40;58,44;"}},
        {"freehand W3", {.iPenType = 0, .iWidth = 3, .sPoints = "5,5;30,10;12,40;58,44;"}},
        {"line W1", {.iPenType = 1, .iWidth = 1, .x1 = 3, .y1 = 4, .x2 = 60, .y2 = 20}},
        {"line W4", {.iPenType = 1, .iWidth = 4, .x1 = 3, .y1 = 40, .x2 = 60, .y2 = 20}},
        {"arrow W1", {.iPenType = 2, .iWidth = 1, .x1 = 6, .y1 = 42, .x2 = 50, .y2 = 8}},
        {"arrow W3", {.iPenType = 2, .iWidth = 3, .x1 = 6, .y1 = 42, .x2 = 50, .y2 = 8}},
        {"ellipse W1", {.iPenType = 3, .iWidth = 1, .sPoints = "8,6;56,40;"}},
        {"ellipse W2 from the corners", {.iPenType = 3, .iWidth = 2, .x1 = 56, .y1 = 40, .x2 = 8, .y2 = 6}},
        {"flat ellipse", {.iPenType = 3, .iWidth = 1, .sPoints = "4,20;60,22;"}},
        {"one-point ellipse", {.iPenType = 3, .iWidth = 3, .sPoints = "20,20;"}},
        {"ellipse of one pixel", {.iPenType = 3, .iWidth = 3, .sPoints = "20,20;20,20;"}},
        {"rectangle W2 from the corners", {.iPenType = 4, .iWidth = 2, .x1 = 10, .y1 = 8, .x2 = 50, .y2 = 36}},
        {"quadrilateral W1", {.iPenType = 4, .iWidth = 1, .sPoints = "32,2;60,24;32,46;4,24;"}},
        {"three-point rectangle", {.iPenType = 4, .iWidth = 1, .sPoints = "32,2;60,24;32,46;"}},
        {"highlighter W5", {.iPenType = 5, .iWidth = 5, .sPoints = "6,24;58,24;"}},
        {"pointer", {.iPenType = 6, .x1 = 10, .y1 = 8}},
        {"pen type 7", {.iPenType = 7, .iWidth = 3, .x1 = 3, .y1 = 4, .x2 = 60, .y2 = 20, .sPoints = "5,5;30,10;"}},
        {"pen type 9", {.iPenType = 9, .iWidth = 3, .x1 = 3, .y1 = 4, .x2 = 60, .y2 = 20, .sPoints = "5,5;30,10;"}},
        {"width 0", {.iPenType = 0, .iWidth = 0, .sPoints = "5,5;30,10;"}},
        {"line of equal ends", {.iPenType = 1, .iWidth = 3, .x1 = 9, .y1 = 9, .x2 = 9, .y2 = 9}},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        Clear();
        Write(kA, r.uStroke);
        const auto it = AnnotationGoldens().find(r.sName);
        if (it == AnnotationGoldens().end()) {
            ADD_FAILURE() << "no golden picture; drawn:\n" << Picture();
            continue;
        }
        EXPECT_EQ(Picture(), it->second);
    }
}

TEST_F(AnnotationBufferTest, WidePensCoverExactlyTheSquaresOfEveryThinPixel) {
    // Shapes well inside the bitmap: their thin paths are all visible at width 1.
    const Stroke aShapes[] = {
        {.iPenType = 0, .sPoints = "12,12;30,14;20,34;50,36;"},
        {.iPenType = 1, .x1 = 14, .y1 = 34, .x2 = 50, .y2 = 12},
        {.iPenType = 3, .sPoints = "14,12;50,36;"},
        {.iPenType = 4, .sPoints = "30,10;52,24;30,38;12,24;"},
    };
    // Each shape is drawn at width 1, read back and widened in text; the real wide pen has to give
    // the same picture, so missing ink and surplus ink both fail. At width 4 the pixel (30, 10)
    // must cover columns 28 to 31 and rows 8 to 11.
    for (const Stroke& s : aShapes)
        for (int iWidth : {2, 3, 4, 7, 10}) {
            SCOPED_TRACE("pen type " + std::to_string(s.iPenType) + ", width " + std::to_string(iWidth));
            Stroke uThin = s;
            uThin.iWidth = 1;
            Clear();
            Write(kA, uThin);
            std::string sThin = Picture();
            Stroke uWide = s;
            uWide.iWidth = iWidth;
            Clear();
            Write(kA, uWide);
            EXPECT_EQ(Picture(), Widened(sThin, iWidth));
        }
}

TEST_F(AnnotationBufferTest, PointsAreShiftedByTheSharedAreaAndInkIsCutAtItsEdges) {
    SetSharedArea(10, 8, 40, 30);
    // (0, 0) is the shared area's top-left corner; a line running out on both sides stops at
    // its edges, and a wide pen at the edge is cut there too.
    Write(kA, {.iPenType = 0, .iWidth = 1, .sPoints = "-5,5;50,5;"});
    // Row 29 of the shared area is bitmap row 37, its last one. Width 5 covers rows 37 - 3 = 34 to
    // 38, and row 38 has to be cut.
    Write(kA, {.iPenType = 0, .iWidth = 5, .sPoints = "0,29;39,29;"});
    // Strokes whose two ends are the same point. The corner pixel (10, 8) checked below has to
    // come from these two, as the other strokes stay clear of row 8.
    Write(kA, {.iPenType = 1, .iWidth = 1, .x1 = 0, .y1 = 0, .x2 = 0, .y2 = 0});
    Write(kA, {.iPenType = 0, .iWidth = 1, .sPoints = "0,0;0,0;"});
    const std::string s = Picture();
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const bool bInk = s[size_t(y * (kWidth + 1) + x)] != '.';
            const bool bInside = x >= 10 && x < 50 && y >= 8 && y < 38;
            if (!bInside) {
                EXPECT_FALSE(bInk) << "ink outside the shared area at " << x << ", " << y;
            }
        }
    // The line at y = 5 lies on bitmap row 5 + 8 = 13. Its ends, 5 and 60 after the shift, fall
    // outside columns 10 to 49, so the row has to be inked right up to both edges.
    for (int x = 10; x < 50; ++x)
        EXPECT_EQ(s[size_t(13 * (kWidth + 1) + x)], '#') << x;
    EXPECT_EQ(s[size_t(8 * (kWidth + 1) + 10)], '#') << "the shared area's corner";
    // The wide pen's squares start at y - 3 and the area ends at row 37.
    for (int y = 34; y < 38; ++y)
        EXPECT_EQ(s[size_t(y * (kWidth + 1) + 20)], '#') << y;
}

TEST_F(AnnotationBufferTest, TheShiftIsNotCutToSixteenBits) {
    // X1 of 65,530 shifted by 10 lies far right of the bitmap; cut to 16 bits it would put the
    // pointer (which is clipped to the bitmap only) at x = 4.
    SetSharedArea(10, 0, 54, 48);
    Write(kA, {.iPenType = 6, .x1 = 65530, .y1 = 0});
    Write(kA, {.iPenType = 1, .iWidth = 3, .x1 = 65530, .y1 = 10, .x2 = 65535, .y2 = 10});
    EXPECT_EQ(InkCount(Picture()), 0) << Picture();
}

TEST_F(AnnotationBufferTest, APointerStaysOverOtherInkAndItsOwnersInkRemovesIt) {
    Write(kA, {.iPenType = 6, .x1 = 10, .y1 = 8});
    const std::string sPointer = Picture();
    // The disc covers a pixel 16 to the right of and 16 below the given point (10, 8). The checks
    // below use this same pixel.
    ASSERT_EQ(sPointer[size_t(24 * (kWidth + 1) + 26)], 'p') << sPointer;
    // B draws black straight through the pointer: the disc stays on top of the ink, each
    // colour byte the average of ink and disc.
    Write(kB, {.iPenType = 0, .iWidth = 1, .sPoints = "0,24;63,24;"});
    std::string s = Picture();
    const uint8_t* p = PixelAt(26, 24);
    // The disc's bytes 0 and 2 are 2 and 255 and the ink's are 0, so the integer averages are 1
    // and 127.
    EXPECT_EQ(p[2], (0 + 255) / 2);
    EXPECT_EQ(p[0], (0 + 2) / 2);
    EXPECT_EQ(p[3], 0) << "ink keeps its alpha under the pointer";
    EXPECT_EQ(PixelAt(50, 24)[2], 0) << "beside the pointer the ink is plain";
    // A's own ink (anywhere) takes A's pointer away, and B's ink is left whole.
    Write(kA, {.iPenType = 0, .iWidth = 1, .sPoints = "60,2;62,2;"});
    s = Picture();
    EXPECT_EQ(s.find('p'), std::string::npos) << s;
    EXPECT_EQ(PixelAt(26, 24)[2], 0) << "the ink under the pointer is whole again";
    for (int x = 0; x < kWidth; ++x)
        EXPECT_EQ(s[size_t(24 * (kWidth + 1) + x)], '#') << x;
    // The pointer belongs to the packet's sender, whatever user id the text claims.
    Write(kA, {.iPenType = 6, .x1 = 30, .y1 = 8, .iClaimedUserId = kB});
    // If the pointer had been stored under the claimed id, this stroke of B would remove it as its
    // own.
    Write(kB, {.iPenType = 0, .iWidth = 1, .sPoints = "0,46;1,46;"});
    EXPECT_NE(Picture().find('p'), std::string::npos) << "B's ink leaves A's pointer";
}

TEST_F(AnnotationBufferTest, ColoursComeFromThePaletteAndOthersAreBlack) {
    struct Row {
        int iColour;
        AnnotationBuffer::Colour uExpected;
    } aRows[] = {{0, {0, 0, 200}}, {2, {254, 0, 0}}, {3, {0, 220, 255}}, {11, {0, 102, 20}},
                 {12, {0, 0, 0}}, {-1, {0, 0, 0}}};
    // Each row draws the same line again over the last one, so the pixel (5, 2) in its middle
    // shows the newest colour. Colours 12 and -1 lie just outside the palette at either end and
    // come out black.
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.iColour);
        Write(kA, {.iPenType = 1, .iWidth = 1, .x1 = 2, .y1 = 2, .x2 = 9, .y2 = 2, .iColour = r.iColour});
        const uint8_t* p = PixelAt(5, 2);
        EXPECT_EQ((AnnotationBuffer::Colour{p[0], p[1], p[2]}), r.uExpected);
        EXPECT_EQ(p[3], 0);
    }
    Write(kA, {.iPenType = 5, .iWidth = 1, .x1 = 0, .y1 = 0, .sPoints = "2,4;9,4;", .iColour = 1});
    const uint8_t* p = PixelAt(5, 4);
    EXPECT_EQ((AnnotationBuffer::Colour{p[0], p[1], p[2]}), (AnnotationBuffer::Colour{0, 200, 0}));
    EXPECT_EQ(p[3], 192) << "the highlighter";
    // The eraser gives the background back.
    Write(kA, {.iPenType = 8, .iWidth = 3, .sPoints = "0,2;63,2;0,4;63,4;"});
    EXPECT_EQ(InkCount(Picture()), 0) << Picture();
}

TEST_F(AnnotationBufferTest, AcknowledgementsGoToTheSenderEvenForInvalidCommands) {
    const size_t iPosted = m_uGUI.Posted().size();
    Write(kB, {.iCommand = 0, .iPenType = 5, .sPoints = "1,1;5,5;", .iSequenceId = 11});
    Write(kB, {.iCommand = 0, .iPenType = 3, .iSequenceId = 12, .iClaimedUserId = kA});
    Write(kB, {.iCommand = 8, .iPenType = 0, .sPoints = "1,40;60,40;", .iSequenceId = 13});
    Write(kB, {.iCommand = 6, .iSequenceId = 14});
    // The presenter's own commands are announced but not acknowledged, not even 16, which claims
    // to be from B. The unknown sender 99 gets neither.
    Write(kMe, {.iCommand = 0, .iPenType = 7, .iSequenceId = 15});
    Write(kMe, {.iCommand = 0, .iPenType = 9, .iSequenceId = 16, .iClaimedUserId = kB});
    Write(99, {.iCommand = 0, .sPoints = "1,1;5,5;", .iSequenceId = 17});
    EXPECT_EQ(Acknowledgements(), (std::vector<AnnotationBuffer::Acknowledgement>{{kB, 11}, {kB, 12}, {kB, 13}, {kB, 14}}));
    EXPECT_TRUE(Acknowledgements().empty()) << "handed out once";
    // 5164 after each drawing command with the sender and the pen type, 0 after a clear; none
    // for the invalid command or the unknown sender.
    std::vector<std::pair<intptr_t, int>> vPosted;
    const auto vAll = m_uGUI.Posted();
    for (size_t i = iPosted; i < vAll.size(); ++i)
        if (vAll[i].iCommand == AnnotationBuffer::ANNOTATION_CHANGED_MESSAGE)
            vPosted.push_back({vAll[i].iValue, 0});
    EXPECT_EQ(vPosted.size(), 5u);
    ASSERT_GE(vPosted.size(), 4u);
    EXPECT_EQ(vPosted[0].first, kB);
    EXPECT_EQ(vPosted[1].first, kB) << "the sender, not the claimed user";
    EXPECT_EQ(vPosted[2].first, 0) << "the clear";
    EXPECT_EQ(m_uGUI.PenTypes(), (std::vector<int>{5, 3, -1, 7, 9})) << "the pen type as data; none after the clear";
    EXPECT_EQ(InkCount(Picture()), 0) << "the invalid command drew nothing, the clear took the rest";
    EXPECT_EQ(AnnotationBuffer::AcknowledgementText(14), "Command=5\rSequenceId=14");
}

TEST_F(AnnotationBufferTest, StrokesJoinTheSendersLastPointNotTheClaimedUsers) {
    // Sets A's last point although nothing is drawn. The continuing piece runs from there to (20,
    // 10), which makes 20 - 10 + 1 = 11 pixels; joined to B's (40, 40) instead, it would leave row
    // 10 and miss the pixels checked below.
    Write(kA, {.iCommand = 0, .iPenType = 0, .sPoints = "10,10;"});
    EXPECT_EQ(InkCount(Picture()), 0) << "a single point draws nothing";
    Write(kB, {.iCommand = 0, .iPenType = 0, .sPoints = "40,40;"});
    // A continues, claiming to be B: the piece joins A's last point.
    Write(kA, {.iCommand = 1, .iPenType = 0, .sPoints = "20,10;", .iClaimedUserId = kB});
    const std::string s = Picture();
    for (int x = 10; x <= 20; ++x)
        EXPECT_EQ(s[size_t(10 * (kWidth + 1) + x)], '#') << x;
    EXPECT_EQ(InkCount(s), 11) << s;
    // Command 0 starts afresh, and a user without a last point draws as command 0.
    Clear();
    // A already has a last point at (20, 10); command 0 must not join it, or a line would appear.
    // The presenter has none, so its command 1 with one point has nothing to join to.
    Write(kA, {.iCommand = 0, .iPenType = 0, .sPoints = "30,30;"});
    Write(kMe, {.iCommand = 1, .iPenType = 0, .sPoints = "5,5;"});
    EXPECT_EQ(InkCount(Picture()), 0);
}

TEST_F(AnnotationBufferTest, ClearingKeepsThePointerWorkingAndReinitialisingTheSameSizeKeepsEverything) {
    Write(kA, {.iPenType = 6, .x1 = 10, .y1 = 8});
    Write(kB, {.iPenType = 1, .iWidth = 2, .x1 = 0, .y1 = 2, .x2 = 63, .y2 = 2, .iSequenceId = 3});
    Write(kA, {.iCommand = 6, .iSequenceId = 4});
    EXPECT_EQ(InkCount(Picture()), 0) << Picture();
    Write(kB, {.iPenType = 6, .x1 = 20, .y1 = 10});
    EXPECT_NE(Picture().find('p'), std::string::npos);
    Write(kB, {.iPenType = 1, .iWidth = 1, .x1 = 0, .y1 = 46, .x2 = 63, .y2 = 46, .iSequenceId = 5});
    const std::string sBefore = Picture();
    AnnotationBuffer::InitBuffer(Screen(kWidth, kHeight));
    EXPECT_EQ(Picture(), sBefore) << "same size: ink and pointer stay";
    EXPECT_EQ(Acknowledgements().size(), 5u) << "and so do the acknowledgements";
    // Gives B a last point just before the size changes. If InitBuffer kept it, the continuing
    // command below would draw a line from (60, 40) to (0, 0), part of it inside the 32 x 24
    // picture.
    Write(kB, {.iCommand = 0, .iPenType = 0, .sPoints = "60,40;"});
    m_vScreen.resize(size_t(32) * 24 * 4);
    AnnotationBuffer::InitBuffer(Screen(32, 24));
    Write(kB, {.iCommand = 1, .iPenType = 0, .sPoints = "0,0;"});
    const std::string sSmall = Picture();
    EXPECT_EQ(InkCount(sSmall), 0) << "another size starts empty, without last points\n" << sSmall;
    EXPECT_EQ(sSmall.size(), size_t(33 * 24));
}

// The pass reads the bitmap on the presenter's thread while the controller's thread draws into
// it. Both sides check nothing by themselves: run under ThreadSanitizer (scripts/run-tsan.sh),
// a read outside the buffer's lock is reported here.
TEST_F(AnnotationBufferTest, APassReadsTheBitmapWhileStrokesArriveWithoutARace) {
    constexpr int kStrokes = 200;
    std::atomic<bool> bDone{false};
    std::thread oController([&] {
        // 200 strokes over 48 rows go round more than four times, so each row is inked. The flag
        // is set after the last one and lets the reader leave its loop.
        for (int i = 0; i < kStrokes; ++i)
            Write(kA, {.iPenType = 1, .iWidth = 3, .x1 = 0, .y1 = i % kHeight, .x2 = kWidth - 1, .y2 = i % kHeight});
        bDone = true;
    });
    int iInk = 0;
    std::vector<AnnotationBuffer::Acknowledgement> v;
    // Counts inside the callback, where the lock is held, and starts from 0 on each pass, so iInk
    // is the count of the latest picture.
    auto fPass = [&] {
        AnnotationBuffer::GetBuffer(
            [&](const ScreenBuffer& u) {
                iInk = 0;
                for (int y = 0; y < u.m_hHeight; ++y)
                    for (int x = 0; x < u.m_hWidth; ++x)
                        iInk += u.m_pBits[size_t(y) * u.m_hBytesPerLine + size_t(x) * 4 + 3] == 0;
            },
            v);
    };
    while (!bDone.load())
        fPass();
    oController.join();
    // The loop's last pass may have come before the last strokes, so one more is made after the
    // join. It must find 64 x 48 = 3,072 inked pixels.
    fPass();
    EXPECT_EQ(iInk, kWidth * kHeight) << "every row was inked at last";
}

// Uses no fixture, since AnnotationBufferTest's constructor already calls InitBuffer. It depends
// on a process of its own: a picture set up by an earlier case would make the first read succeed.
TEST(AnnotationBufferWithoutBitmapTest, CommandsOnlyCollectAcknowledgementsUntilTheScreenIsSetUp) {
    LogFixture uLog("annotationnobitmap");
    uLog.Start();
    AnnotationGUI uGUI;
    ProtectedGlobal::Initialize();
    ClientBase::m_iUserId = kMe;
    Participant uB;
    uB.m_iUserId = kB;
    uB.SetUserUid("uid-b");
    ProtectedGlobal::GetInstance()->SetParticipantList({uB});
    AnnotationCommand u;
    u.m_iSequenceId = 3;
    u.m_hWidth = 4;
    std::memcpy(u.m_sData, "1,1;9,9;", 9);
    u.m_iDataSize = 9;
    AnnotationBuffer::WriteBuffer(kB, 0, u);
    EXPECT_EQ(uGUI.PostedCount(AnnotationBuffer::ANNOTATION_CHANGED_MESSAGE), 1);
    ScreenBuffer uRead;
    bool bRead = false;
    auto fRead = [&](const ScreenBuffer& u) {
        uRead = u;
        bRead = true;
    };
    // A made-up entry that the commands here do not produce: if it is still there after the read,
    // GetBuffer has left the list alone.
    std::vector<AnnotationBuffer::Acknowledgement> v{{7, 7}};
    AnnotationBuffer::GetBuffer(fRead, v);
    EXPECT_FALSE(bRead);
    EXPECT_EQ(v, (std::vector<AnnotationBuffer::Acknowledgement>{{7, 7}})) << "nothing exchanged";
    std::vector<uint8_t> vScreen(size_t(16) * 8 * 4);
    ScreenBuffer uScreen;
    uScreen.m_hWidth = 16;
    uScreen.m_hHeight = 8;
    uScreen.m_hBytesPerLine = 64;
    uScreen.m_pBits = vScreen.data();
    AnnotationBuffer::InitBuffer(uScreen);
    AnnotationBuffer::GetBuffer(fRead, v);
    ASSERT_TRUE(bRead);
    EXPECT_NE(uRead.m_pBits, vScreen.data()) << "pixels of its own";
    EXPECT_EQ(uRead.m_hWidth, 16);
    // Both are gone: the entry {7, 7} put in above and the acknowledgement of sequence id 3
    // collected before InitBuffer.
    EXPECT_TRUE(v.empty()) << "a new bitmap starts without acknowledgements";
}

TEST_F(AnnotationBufferTest, PointListsAreReadWithinTheirSizeAndMalformedPiecesSkipped) {
    struct Row {
        const char* sName;
        std::string sData;
        int iDataSize;  // -1: the text's length with its NUL
        std::vector<POINT> vExpected;
    };
    std::string sLong;
    while (sLong.size() < 2000)
        sLong += "1,2;";
    // 255 whole pieces and "1,2" of the 256th within the 1,023 characters.
    std::vector<POINT> vLongExpected(256, POINT{1, 2});
    // The size counts characters, not whole pieces: with 9, "10,20;15,24;" is read as "10,20;15,",
    // and the empty second part gives (15, 0). A piece needs exactly two parts, even if they are
    // empty.
    const Row aRows[] = {
        {"two points", "10,20;15,24;", -1, {{10, 20}, {15, 24}}},
        {"no trailing separator", "10,20;15,24", -1, {{10, 20}, {15, 24}}},
        {"three parts and one part skipped", "1,2,3;4;5,6;", -1, {{5, 6}}},
        {"non-numeric parts read 0", "a,b;7x,-3;", -1, {{0, 0}, {7, -3}}},
        {"empty parts read 0", ",;,5;", -1, {{0, 0}, {0, 5}}},
        {"empty", "", 0, {}},
        {"size 0 reads nothing", "1,2;", 0, {}},
        {"negative size reads nothing", "1,2;", -5, {}},
        {"size cuts the text", "10,20;15,24;", 9, {{10, 20}, {15, 0}}},
        {"out of 32-bit range", "99999999999,-99999999999;", -1, {{INT32_MAX, INT32_MIN}}},
        {"2,000 bytes: the first 1,023 characters", sLong, 5000, vLongExpected},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        AnnotationCommand u;
        std::memset(u.m_sData, 0, sizeof(u.m_sData));
        std::memcpy(u.m_sData, r.sData.data(), std::min(r.sData.size(), sizeof(u.m_sData)));
        u.m_iDataSize = r.iDataSize == -1 ? int(r.sData.size() + 1) : r.iDataSize;
        EXPECT_EQ(AnnotationBuffer::ReadPointList(u), r.vExpected);
    }
    // The whole area filled, no NUL anywhere: read up to 1,023 characters, nothing past it.
    AnnotationCommand u;
    // After "1," the sevens run to the end, far beyond the 32-bit range, so y is held at
    // INT32_MAX.
    std::memset(u.m_sData, '7', sizeof(u.m_sData));
    u.m_sData[0] = '1';
    u.m_sData[1] = ',';
    u.m_iDataSize = AnnotationCommand::DATA_CAPACITY;
    const std::vector<POINT> v = AnnotationBuffer::ReadPointList(u);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].x, 1);
    EXPECT_EQ(v[0].y, INT32_MAX);
}

TEST_F(AnnotationBufferTest, HostileWidthsAndPointsFinishCutAndClamped) {
    // A width of 65,535 draws as the largest pen.
    Write(kA, {.iPenType = 2, .iWidth = 65535, .x1 = 2, .y1 = 46, .x2 = 60, .y2 = 2});
    const std::string sHostile = Picture();
    Clear();
    Write(kA, {.iPenType = 2, .iWidth = AnnotationBuffer::MAX_PEN_WIDTH, .x1 = 2, .y1 = 46, .x2 = 60, .y2 = 2});
    EXPECT_EQ(sHostile, Picture());
    // Points billions of pixels away: the visible part of the line, nothing else.
    Clear();
    // The ends are 4,000,000,000 apart, more than a signed 32-bit difference holds. Overflowing
    // arithmetic would show as wrong ink, and a walk over every pixel of the line as a case that
    // takes very long.
    Write(kA, {.iPenType = 0, .iWidth = 1, .sPoints = "-2000000000,20;2000000000,20;"});
    std::string s = Picture();
    EXPECT_EQ(InkCount(s), kWidth) << s;
    for (int x = 0; x < kWidth; ++x)
        EXPECT_EQ(s[size_t(20 * (kWidth + 1) + x)], '#') << x;
    Clear();
    Write(kA, {.iPenType = 0, .iWidth = 100, .sPoints = "-2147483648,-2147483648;2147483647,2147483647;"});
    EXPECT_GT(InkCount(Picture()), 0);
    // An ellipse larger than any screen is refused; one of a screen's size is drawn.
    Clear();
    Write(kA, {.iPenType = 3, .iWidth = 1, .sPoints = "-2000000000,-2000000000;2000000000,2000000000;"});
    EXPECT_EQ(InkCount(Picture()), 0);
    // The ellipse spans x from 0 to 65,535 and y from 0 to 40, so in the bitmap's 64 columns just
    // the part around (0, 20) can be seen.
    Write(kA, {.iPenType = 3, .iWidth = 1, .x1 = 0, .y1 = 0, .x2 = 65535, .y2 = 40});
    EXPECT_GT(InkCount(Picture()), 0) << "its left tip";
}

TEST_F(AnnotationBufferTest, RandomCommandsNeverDrawOutsideTheSharedArea) {
    SetSharedArea(7, 5, 50, 40);
    std::mt19937 uRandom(52);
    auto Number = [&](int iLow, int iHigh) { return std::uniform_int_distribution<int>(iLow, iHigh)(uRandom); };
    // sizeof is 18 here: 16 characters, the NUL written out and the closing one. The highest index
    // used below, 18 - 2 = 16, is the written NUL, so texts can end early. About one byte in four
    // is arbitrary instead.
    const char kAlphabet[] = "0123456789,;-+ x\0";
    for (int i = 0; i < 3000; ++i) {
        AnnotationCommand u;
        u.m_iSequenceId = Number(INT32_MIN, INT32_MAX);
        u.m_iAnnotationPenType = Number(-2, 11);
        u.m_hUserId = uint16_t(Number(0, 65535));
        u.m_hX1 = uint16_t(Number(0, 1) ? Number(0, 80) : Number(0, 65535));
        u.m_hY1 = uint16_t(Number(0, 1) ? Number(0, 80) : Number(0, 65535));
        u.m_hX2 = uint16_t(Number(0, 1) ? Number(0, 80) : Number(0, 65535));
        u.m_hY2 = uint16_t(Number(0, 1) ? Number(0, 80) : Number(0, 65535));
        u.m_hWidth = uint16_t(Number(0, 3) ? Number(0, 12) : Number(0, 65535));
        u.m_iAnnotationColor = Number(-3, 15);
        const int iLength = Number(0, AnnotationCommand::DATA_CAPACITY);
        for (int j = 0; j < iLength; ++j)
            u.m_sData[j] = Number(0, 3) ? kAlphabet[Number(0, int(sizeof(kAlphabet)) - 2)] : char(Number(0, 255));
        u.m_iDataSize = Number(0, 4) ? iLength : Number(-10, 5000);
        // 99 is no participant, and the commands run from -1 to 9, so invalid senders and command
        // numbers are tried as well.
        const int iSender = std::array<int, 4>{kMe, kA, kB, 99}[size_t(Number(0, 3))];
        AnnotationBuffer::ReadPointList(u);
        AnnotationBuffer::WriteBuffer(iSender, Number(-1, 9), u);
    }
    // Whatever was drawn lies in the shared area (the pointer may stand beside it).
    Write(kA, {.iPenType = 0, .sPoints = "0,0;"});
    Write(kB, {.iPenType = 0, .sPoints = "0,0;"});
    const std::string s = Picture();
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const char c = s[size_t(y * (kWidth + 1) + x)];
            // Columns 7 to 56 and rows 5 to 44 are the shared area. 'p' and 'P' are passed over,
            // because a pointer is clipped to the bitmap and not to the area.
            if (c == '#' || c == 'h') {
                EXPECT_TRUE(x >= 7 && x < 57 && y >= 5 && y < 45) << x << ", " << y;
            }
        }
}
