/*
 * Draws the meeting info page into a 900 by 600 in-memory screen and checks the result twice: the
 * list of placed pieces gives exact texts and positions, and the pixels show that ink really lies
 * there and nowhere else. The tests with complete inputs start from the same five texts and change
 * only what the case is about. Draw has to come first in each check, because both the placements
 * and the pixels describe the latest drawing. The later tests cover long texts, buffers that must
 * be refused, and rows with padding.
 */
#include "sharing/MeetingInfoPage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/TestScreen.h"
#include "media/ScreenBuffer.h"
#include "media/WindowColour.h"
#include "media/codecs/ChatTextRenderer.h"

namespace {

// Fontconfig keeps process-wide state until it is told to let go: at the end of the tests.
class ReleaseFontsAtEnd : public ::testing::Environment {
public:
    void TearDown() override { ChatTextRenderer::ReleaseFontConfiguration(); }
};
// The pointer exists only so that the registration runs during static initialisation, before the
// tests start. GoogleTest owns the registered object and deletes it, so nothing here may do so.
[[maybe_unused]] ::testing::Environment* const g_pReleaseFontsAtEnd =
    ::testing::AddGlobalTestEnvironment(new ReleaseFontsAtEnd);

using Piece = MeetingInfoPage::Piece;
using Placement = MeetingInfoPage::Placement;

constexpr int W = 900, H = 600;
// Glyphs may reach a little beyond their advance and cell (bold overhang, descenders).
constexpr int SLACK = 3;

// With all five fields filled and a one-line number, the page has nine pieces: the welcome line
// and four pairs of label and value.
MeetingInfoText::Texts AllTexts() {
    MeetingInfoText::Texts t;
    t.m_sWelcome = "Welcome to Quillora";
    t.m_sHost = "Mei Zhang";
    t.m_sSubject = "Budget review";
    t.m_sConferenceNumber = "+1 555 0100";
    t.m_sAccessCode = "4321";
    return t;
}

// The trailing spaces belong to the labels: they are kept in the placed text, which is compared as
// "Host: " with its space.
MeetingInfoPage::Labels TestLabels() {
    return MeetingInfoPage::Labels{"Host: ", "Subject ", "Conference number: ", "Access code: "};
}

class MeetingInfoPageTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test draws with a page
    // that has no font.
    void SetUp() override { ASSERT_TRUE(m_oPage.Init()) << "a sans-serif font is needed"; }

    // Returns the placements by value, so a test can keep them across a later Draw. The check is
    // an EXPECT because ASSERT macros need a function that returns void.
    std::vector<Placement> Draw(const MeetingInfoText::Texts& t) {
        EXPECT_TRUE(m_oPage.Draw(m_oScreen.oBuffer, t, TestLabels()));
        return m_oPage.GetPlacements();
    }
    // The result points into v, so the vector has to be kept in a variable for as long as the
    // pointer is used. A null result means that the piece was not placed.
    static const Placement* Find(const std::vector<Placement>& v, Piece e) {
        for (const Placement& p : v)
            if (p.ePiece == e)
                return &p;
        return nullptr;
    }
    // Ink is whatever differs from 0xFF in one of the first three bytes. The fourth byte is
    // ignored, so a difference there alone does not count.
    bool IsInk(int x, int y) const {
        const uint8_t* p = m_oScreen.Pixel(x, y);
        return p[0] != 0xFF || p[1] != 0xFF || p[2] != 0xFF;
    }
    // The right and bottom edges are exclusive, so neighbouring areas share no pixel. Clamping to
    // the page keeps a piece that runs past an edge from reading outside the pixels, and an area
    // wholly outside gives 0.
    int InkIn(int iLeft, int iTop, int iRight, int iBottom) const {
        int n = 0;
        for (int y = std::max(iTop, 0); y < std::min(iBottom, H); ++y)
            for (int x = std::max(iLeft, 0); x < std::min(iRight, W); ++x)
                n += IsInk(x, y);
        return n;
    }
    int InkIn(const Placement& p) const { return InkIn(p.iX, p.iTop, p.iX + p.iWidth, p.iTop + p.iHeight); }
    // Every pixel that is not the window colour lies in (or just around) a placed piece, and
    // every placed piece with text has ink.
    void ExpectInkOnlyInPlacements(const std::vector<Placement>& v) const {
        // Stray pixels are counted and reported once at the end, since a check for each pixel
        // could print thousands of failures.
        int iStray = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                if (!IsInk(x, y))
                    continue;
                // A piece at x 80 that is 100 wide accepts ink from x 77 up to and including 182,
                // as SLACK widens it by 3 on each side.
                const bool bPlaced = std::any_of(v.begin(), v.end(), [&](const Placement& p) {
                    return x >= p.iX - SLACK && x < p.iX + p.iWidth + SLACK && y >= p.iTop - SLACK &&
                           y < p.iTop + p.iHeight + SLACK;
                });
                iStray += !bPlaced;
            }
        EXPECT_EQ(iStray, 0) << "ink outside every placed piece";
        for (const Placement& p : v) {
            if (!p.sText.empty()) {
                EXPECT_GT(InkIn(p), 0) << "piece " << int(p.ePiece) << " drew nothing";
            }
        }
    }

    MeetingInfoPage m_oPage;
    // GoogleTest builds a new fixture for each test, but the cases looped over inside one test
    // share this screen. Each Draw must therefore repaint the background, or ink of the previous
    // case would count as stray.
    TestScreen m_oScreen{W, H};
};

}  // namespace

TEST_F(MeetingInfoPageTest, LinesFollowTheirLabelsFortyPixelsApart) {
    const std::vector<Placement> v = Draw(AllTexts());
    ASSERT_EQ(v.size(), 9u);
    const Placement* pWelcome = Find(v, Piece::WELCOME);
    ASSERT_NE(pWelcome, nullptr);
    EXPECT_EQ(pWelcome->iX, 80);
    EXPECT_EQ(pWelcome->iTop, 80);
    EXPECT_EQ(pWelcome->iHeight, 24);
    // Label and value share a line; the value starts a label's height after the label.
    struct Line {
        Piece eLabel, eValue;
        int iTop;
        const char* sWhat;
    } lines[] = {
        {Piece::HOST_LABEL, Piece::HOST, 140, "host 60 below the welcome line"},
        {Piece::SUBJECT_LABEL, Piece::SUBJECT, 180, "subject 40 below the host"},
        {Piece::NUMBER_LABEL, Piece::NUMBER, 220, "number 40 below the subject"},
        {Piece::ACCESS_CODE_LABEL, Piece::ACCESS_CODE, 220 + 18 + 40, "access code 40 below the number's bottom"},
    };
    for (const Line& l : lines) {
        const Placement* pLabel = Find(v, l.eLabel);
        const Placement* pValue = Find(v, l.eValue);
        ASSERT_TRUE(pLabel && pValue) << l.sWhat;
        EXPECT_EQ(pLabel->iX, 80) << l.sWhat;
        EXPECT_EQ(pLabel->iTop, l.iTop) << l.sWhat;
        EXPECT_EQ(pValue->iTop, l.iTop) << l.sWhat;
        EXPECT_EQ(pLabel->iHeight, 18) << l.sWhat;
        // The gap equals the label's height: a label 50 wide and 18 high puts its value at 80 + 50
        // + 18 = 148.
        EXPECT_EQ(pValue->iX, 80 + pLabel->iWidth + pLabel->iHeight) << l.sWhat;
    }
    EXPECT_EQ(Find(v, Piece::HOST)->sText, U"Mei Zhang");
    EXPECT_EQ(Find(v, Piece::HOST_LABEL)->sText, U"Host: ");
    ExpectInkOnlyInPlacements(v);
    // The welcome line is bold and large: its strokes are black at their core.
    int iBlack = 0;
    // Rows 80 to 103 are the 24 rows of the welcome line. One colour byte below 40 is enough to
    // call a pixel black, which leaves out the paler edges of smoothed glyphs.
    for (int y = 80; y < 104; ++y)
        for (int x = 80; x < 80 + pWelcome->iWidth; ++x)
            iBlack += m_oScreen.Pixel(x, y)[1] < 40;
    EXPECT_GT(iBlack, 100);
}

TEST_F(MeetingInfoPageTest, EmptyFieldsLeaveTheWelcomeLineAlone) {
    MeetingInfoText::Texts t;
    t.m_sWelcome = "Welcome to Quillora";
    const std::vector<Placement> v = Draw(t);
    // A label is dropped together with its empty value, so only the welcome line is left.
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].ePiece, Piece::WELCOME);
    ExpectInkOnlyInPlacements(v);
    // The rest of the page is the window colour, the fill reaching every pixel.
    EXPECT_EQ(InkIn(0, 80 + 24 + SLACK, W, H), 0);
    // Copying all four bytes also checks the fourth one, which IsInk ignores. The last pixel of
    // the last row shows that the fill gets to the far corner.
    uint32_t uCorner = 0;
    std::copy_n(m_oScreen.Pixel(W - 1, H - 1), 4, reinterpret_cast<uint8_t*>(&uCorner));
    EXPECT_EQ(uCorner, WINDOW_COLOUR_BGRA);
}

TEST_F(MeetingInfoPageTest, LinesMoveUpWhenTheOnesAboveAreMissing) {
    // The 60 pixel step below the welcome line belongs to the host alone. Without a host, the next
    // line present sits 40 below the welcome line's top, 80 + 40 = 120. Without a number, the
    // access code takes the number's place at 180 + 40 = 220.
    struct Case {
        const char* sWhat;
        void (*fChange)(MeetingInfoText::Texts&);
        Piece ePiece;
        int iTop;
    } cases[] = {
        {"subject without a host at 120", [](MeetingInfoText::Texts& t) { t.m_sHost.clear(); }, Piece::SUBJECT, 120},
        {"number without host or subject at 120",
         [](MeetingInfoText::Texts& t) {
             t.m_sHost.clear();
             t.m_sSubject.clear();
         },
         Piece::NUMBER, 120},
        {"access code after the subject when there is no number",
         [](MeetingInfoText::Texts& t) { t.m_sConferenceNumber.clear(); }, Piece::ACCESS_CODE, 220},
    };
    for (const Case& c : cases) {
        // Each case starts from the full texts again, so fields cleared by one case do not carry
        // over to the next.
        MeetingInfoText::Texts t = AllTexts();
        c.fChange(t);
        const std::vector<Placement> v = Draw(t);
        const Placement* p = Find(v, c.ePiece);
        ASSERT_NE(p, nullptr) << c.sWhat;
        EXPECT_EQ(p->iTop, c.iTop) << c.sWhat;
        ExpectInkOnlyInPlacements(v);
    }
}

TEST_F(MeetingInfoPageTest, ThreeNumberLinesOrMoreGoIntoTwoColumns) {
    // Lines may end in "\r\n" or "\n", while the drawn text is joined with "\n" alone. From three
    // lines on, the odd lines go to the first column and the even ones to the second, so the first
    // is never the shorter one.
    struct Case {
        const char* sWhat;
        const char* sNumber;
        std::u32string sFirst, sSecond;
        int iLines;  // of the taller column
    } cases[] = {
        {"two lines: one block", "+1 555 0100\r\n+1 555 0101", U"+1 555 0100\n+1 555 0101", U"", 2},
        {"a closing line feed adds no line", "+1 555 0100\r\n+1 555 0101\r\n", U"+1 555 0100\n+1 555 0101", U"", 2},
        {"three lines: 1 and 3, then 2", "US 0100\r\nUK 0200\r\nDE 0300", U"US 0100\nDE 0300", U"UK 0200", 2},
        {"five lines: 1, 3, 5 and 2, 4", "a 1\nb 2\nc 3\nd 4\ne 5", U"a 1\nc 3\ne 5", U"b 2\nd 4", 3},
    };
    for (const Case& c : cases) {
        MeetingInfoText::Texts t = AllTexts();
        t.m_sConferenceNumber = c.sNumber;
        const std::vector<Placement> v = Draw(t);
        const Placement* pFirst = Find(v, Piece::NUMBER);
        const Placement* pSecond = Find(v, Piece::NUMBER_SECOND_COLUMN);
        ASSERT_NE(pFirst, nullptr) << c.sWhat;
        EXPECT_EQ(pFirst->sText, c.sFirst) << c.sWhat;
        EXPECT_EQ(pFirst->iTop, 220) << c.sWhat;
        // An empty second text means that no such piece may be placed at all, not that it is
        // placed without text.
        if (c.sSecond.empty()) {
            EXPECT_EQ(pSecond, nullptr) << c.sWhat;
        } else {
            ASSERT_NE(pSecond, nullptr) << c.sWhat;
            EXPECT_EQ(pSecond->sText, c.sSecond) << c.sWhat;
            EXPECT_EQ(pSecond->iTop, pFirst->iTop) << c.sWhat;
            EXPECT_EQ(pSecond->iX, pFirst->iX + pFirst->iWidth + 40) << c.sWhat;
        }
        EXPECT_EQ(pFirst->iHeight, c.iLines * 18) << c.sWhat;
        // Each line of the first column has ink, one line height apart.
        for (int i = 0; i < c.iLines; ++i)
            EXPECT_GT(InkIn(pFirst->iX, 220 + i * 18, pFirst->iX + pFirst->iWidth, 220 + (i + 1) * 18), 0)
                << c.sWhat << ", line " << i;
        const Placement* pCode = Find(v, Piece::ACCESS_CODE);
        ASSERT_NE(pCode, nullptr) << c.sWhat;
        // The code moves down with the taller column: five number lines make three rows, so it is
        // expected at 220 + 54 + 40 = 314.
        EXPECT_EQ(pCode->iTop, 220 + c.iLines * 18 + 40) << c.sWhat;
        ExpectInkOnlyInPlacements(v);
    }
}

// Topic, names and numbers come from the server: a topic full of format directives is drawn
// as those characters, glyph for glyph.
TEST_F(MeetingInfoPageTest, AHostileTopicIsDrawnAsText) {
    const std::string sHostile = "%s%n%x%%%d %s";
    MeetingInfoText::Texts t = AllTexts();
    t.m_sSubject = sHostile;
    const std::vector<Placement> v = Draw(t);
    const Placement* p = Find(v, Piece::SUBJECT);
    ASSERT_NE(p, nullptr);
    // Comparing with the decoded source shows that each percent sign survives, the doubled ones
    // included.
    EXPECT_EQ(p->sText, ChatTextRenderer::DecodeUtf8(sHostile));

    // The same characters drawn by themselves with the value face at the same place.
    TestScreen oExpected(W, H, 0xFF);
    // The reference has to use the page's own family, height and colour, since the comparison
    // below is exact to the byte.
    ChatTextRenderer::FontChoice uFace;
    uFace.sFamily = MeetingInfoPage::FONT_FAMILY;
    uFace.iCellHeight = MeetingInfoPage::TEXT_FONT_HEIGHT;
    uFace.bMonospace = false;
    ChatTextRenderer oValue(uFace);
    ASSERT_TRUE(oValue.Init());
    oValue.SetTextColour(MeetingInfoPage::TEXT_COLOUR_BGRA);
    oValue.DrawBlock(oExpected.oPixels.data(), W, H, W * 4, p->iX, p->iTop, ChatTextRenderer::DecodeUtf8(sHostile));
    // The comparison starts at the value's left edge because the label to its left is missing from
    // the reference. Running to the page's right edge also proves that nothing follows the value.
    // With SLACK it covers rows 177 to 200, clear of the next line at 220.
    for (int y = p->iTop - SLACK; y < p->iTop + p->iHeight + SLACK; ++y)
        for (int x = p->iX; x < W; ++x)
            ASSERT_TRUE(std::equal(oExpected.Pixel(x, y), oExpected.Pixel(x, y) + 3, m_oScreen.Pixel(x, y)))
                << x << "," << y;
}

TEST_F(MeetingInfoPageTest, TextsAreCutAt1024Utf16Units) {
    const std::string sEmoji = "\xF0\x9F\x98\x80";  // outside the BMP: two UTF-16 units
    // The limit counts UTF-16 units, while the drawn text holds whole code points. Of 600 emoji,
    // 512 fit, as 512 * 2 = 1024. After 1023 letters one unit is left, too little for a pair, so
    // the emoji is dropped whole and not split.
    struct Case {
        const char* sWhat;
        std::string sText;
        std::u32string sDrawn;
    } cases[] = {
        {"short text whole", "Budget", U"Budget"},
        {"long text cut", std::string(3000, 'a'), std::u32string(1024, U'a')},
        {"exactly 1024 stays whole", std::string(1024, 'b'), std::u32string(1024, U'b')},
        {"pairs count twice", [&] {
             std::string s;
             for (int i = 0; i < 600; ++i) s += sEmoji;
             return s;
         }(), std::u32string(512, U'\x1F600')},
        {"a pair that would pass the limit is left out", std::string(1023, 'c') + sEmoji,
         std::u32string(1023, U'c')},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MeetingInfoPage::DrawnText(c.sText), c.sDrawn) << c.sWhat;

    MeetingInfoText::Texts t = AllTexts();
    t.m_sSubject = std::string(5000, 'W');
    const std::vector<Placement> v = Draw(t);
    const Placement* p = Find(v, Piece::SUBJECT);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->sText.size(), 1024u);
    // A line far wider than the page is cut at its right edge.
    EXPECT_GT(InkIn(W - 40, p->iTop, W, p->iTop + p->iHeight), 0);
}

TEST_F(MeetingInfoPageTest, BuffersItCannotDrawIntoAreLeftAlone) {
    // Taken before the first attempt and compared after the last, so a write by any of the refused
    // draws would show.
    const std::vector<uint8_t> vBefore = m_oScreen.oPixels;
    struct Case {
        const char* sWhat;
        void (*fBreak)(ScreenBuffer&);
    } cases[] = {
        {"16-bit pixels", [](ScreenBuffer& b) { b.m_hBitsPerPixel = 16; }},
        {"no pixels", [](ScreenBuffer& b) { b.m_pBits = nullptr; }},
        {"rows shorter than the width", [](ScreenBuffer& b) { b.m_hBytesPerLine = uint16_t(b.m_hWidth * 4 - 4); }},
    };
    for (const Case& c : cases) {
        // Each case alters its own copy of the buffer description, so the faults do not add up. In
        // the row case, 900 pixels need 3600 bytes and the row claims 3596.
        ScreenBuffer uBroken = m_oScreen.oBuffer;
        c.fBreak(uBroken);
        EXPECT_FALSE(m_oPage.Draw(uBroken, AllTexts(), TestLabels())) << c.sWhat;
        // A refused draw must also leave no placements that a caller could take for a drawn page.
        EXPECT_TRUE(m_oPage.GetPlacements().empty()) << c.sWhat;
    }
    EXPECT_EQ(m_oScreen.oPixels, vBefore);
}

// The viewer window's buffer may keep padding after each row: it stays as it was, and a page
// smaller than the text is cut at its edges.
TEST_F(MeetingInfoPageTest, PaddedRowsKeepTheirPaddingAndSmallPagesClip) {
    // Each row has 600 bytes of pixels and 12 of padding, 612 in all. Text starts at x 80, so 70
    // columns remain for it. The welcome line at rows 80 to 103 fits, but the host line at 140
    // lies below the last row.
    const int iWidth = 150, iHeight = 130, iStride = iWidth * 4 + 12;
    std::vector<uint8_t> vPixels(size_t(iStride) * iHeight, 0x5A);
    ScreenBuffer uBuffer;
    uBuffer.m_hWidth = iWidth;
    uBuffer.m_hHeight = iHeight;
    uBuffer.m_hBytesPerLine = iStride;
    uBuffer.m_pBits = vPixels.data();
    ASSERT_TRUE(m_oPage.Draw(uBuffer, AllTexts(), TestLabels()));
    int iInk = 0;
    for (int y = 0; y < iHeight; ++y) {
        const uint8_t* pRow = &vPixels[size_t(y) * iStride];
        // Bytes 600 to 611 of each row must keep the 0x5A they were filled with. A fill that ran
        // over the whole stride would change them.
        for (int b = iWidth * 4; b < iStride; ++b)
            ASSERT_EQ(pRow[b], 0x5A) << "row " << y;
        for (int x = 0; x < iWidth; ++x)
            iInk += pRow[x * 4 + 1] != 0xFF;
    }
    EXPECT_GT(iInk, 0);
}
