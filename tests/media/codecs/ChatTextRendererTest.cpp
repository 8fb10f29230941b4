#include "media/codecs/ChatTextRenderer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Fontconfig keeps process-wide state until it is told to let go: at the end of the tests.
class ReleaseFontsAtEnd : public ::testing::Environment {
public:
    void TearDown() override { ChatTextRenderer::ReleaseFontConfiguration(); }
};
[[maybe_unused]] ::testing::Environment* const g_pReleaseFontsAtEnd =
    ::testing::AddGlobalTestEnvironment(new ReleaseFontsAtEnd);

class ChatTextRendererTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_oRenderer.Init()) << "a monospaced font is needed"; }
    std::vector<std::u32string> Lines(const char* sText, int iCells) {
        // Widths in character cells of the monospaced font.
        int iCell = m_oRenderer.MeasureHeight(U"x", 1000) > 0 ? CellWidth() : 10;
        return m_oRenderer.Layout(ChatTextRenderer::DecodeUtf8(sText), iCells * iCell);
    }
    int CellWidth() {
        // The width at which "xxxxxxxxxx" just fits on one line.
        for (int w = 1; w < 400; ++w)
            if (m_oRenderer.Layout(U"xxxxxxxxxx", w).size() == 1)
                return w / 10;
        return 10;
    }
    ChatTextRenderer m_oRenderer;
};

}  // namespace

TEST_F(ChatTextRendererTest, FontResolvesToAMonospacedFaceWithA16PixelCell) {
    EXPECT_FALSE(m_oRenderer.GetFontFile().empty());
    EXPECT_EQ(m_oRenderer.GetLineHeight(), 16);
}

TEST_F(ChatTextRendererTest, LineBreaking) {
    struct Row {
        const char* sText;
        int iCells;
        std::vector<std::u32string> vLines;
        const char* sWhat;
    } rows[] = {
        {"Ann:\nHi\n", 20, {U"Ann:", U"Hi"}, "line feeds end lines; the final one adds no line"},
        {"aaa bbb ccc", 8, {U"aaa bbb", U"ccc"}, "breaks at the blank before the word that does not fit"},
        {"abcdefghij", 4, {U"abcd", U"efgh", U"ij"}, "a word longer than the line is cut between characters"},
        {"a\tb", 20, {U"a\tb"}, "a tab stays in its line"},
        {"", 20, {U""}, "empty text is one empty line"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(Lines(r.sText, r.iCells), r.vLines) << r.sWhat;
}

TEST_F(ChatTextRendererTest, InvalidUtf8BecomesReplacementCharacters) {
    std::u32string s = ChatTextRenderer::DecodeUtf8(std::string("a\xC3\x28z\xE2\x82", 6));
    ASSERT_GE(s.size(), 3u);
    EXPECT_EQ(s.front(), U'a');
    EXPECT_NE(s.find(U'\xFFFD'), std::u32string::npos);
}

TEST_F(ChatTextRendererTest, TextIsBottomAlignedWhiteOnBlackAndCutAtTheTop) {
    const int W = 200, H = 120;
    // A marker colour no drawing produces (white glyphs on black keep B = G = R).
    const uint8_t kMarker[4] = {0x12, 0x34, 0x56, 0xFF};
    std::vector<uint8_t> frame(W * H * 4);
    for (int i = 0; i < W * H; ++i)
        std::copy(kMarker, kMarker + 4, frame.begin() + i * 4);
    std::string sText;
    for (int i = 0; i < 20; ++i)
        sText += "line " + std::to_string(i) + "\n";
    // Container: x 20..180, y 30..90.
    m_oRenderer.DrawBottomAligned(frame.data(), W, H, 20, 30, 160, 60, sText);
    auto pixel = [&](int x, int y) { return &frame[(y * W + x) * 4]; };
    auto isMarker = [&](int x, int y) { return std::equal(kMarker, kMarker + 3, pixel(x, y)); };
    // Outside the container nothing changed.
    EXPECT_TRUE(isMarker(10, 50));
    EXPECT_TRUE(isMarker(100, 20));
    EXPECT_TRUE(isMarker(100, 95));
    EXPECT_TRUE(isMarker(185, 50));
    // Inside, every pixel is painted (the text is taller than the container, so the oldest
    // lines are cut at its top) and grey-level only; the newest line has white glyph pixels.
    int iBright = 0;
    for (int y = 30; y < 90; ++y)
        for (int x = 20; x < 180; ++x) {
            const uint8_t* p = pixel(x, y);
            EXPECT_FALSE(isMarker(x, y)) << x << "," << y;
            EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]) << x << "," << y;
            if (y >= 90 - 16 && p[1] > 200)
                ++iBright;
        }
    EXPECT_GT(iBright, 10);
}

// The chat drawn as it grows (only its newest lines laid out) is the chat drawn whole, pixel
// for pixel: after every piece, in containers short and tall, narrow and wide, also when the
// container changes between pieces.
TEST_F(ChatTextRendererTest, AppendedChatDrawsTheSamePixelsAsTheWholeText) {
    const int W = 240, H = 200;
    struct Container {
        int iX, iY, iWidth, iHeight;
    } containers[] = {{10, 10, 200, 40}, {0, 0, 240, 200}, {30, 150, 90, 120}, {-20, -8, 120, 60}, {5, 5, 37, 17}};
    const std::string sPieces[] = {
        "Ann:\nHi\n",
        "Bob:\na\tb\tc long words wrap at the blank before them\n",
        "Cy:\nabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz\n",
        "Dee:\n\n",
        "Ed:\n\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xC3\x28 broken\n",
        "Fay:\n  leading blanks\r\nand a carriage return\n",
    };
    ChatTextRenderer oAppended;
    ASSERT_TRUE(oAppended.Init());
    std::string sWhole;
    int iStep = 0;
    for (int iRound = 0; iRound < 4; ++iRound) {
        for (const std::string& sPiece : sPieces) {
            sWhole += sPiece;
            oAppended.AppendText(sPiece);
            // Each step draws in one container, then in the next: widths change in between.
            for (int k = 0; k < 2; ++k) {
                const Container& c = containers[(iStep + k) % std::size(containers)];
                std::vector<uint8_t> sExpected(W * H * 4, 0x5A), sDrawn(W * H * 4, 0x5A);
                m_oRenderer.DrawBottomAligned(sExpected.data(), W, H, c.iX, c.iY, c.iWidth, c.iHeight, sWhole);
                oAppended.DrawAppendedBottomAligned(sDrawn.data(), W, H, c.iX, c.iY, c.iWidth, c.iHeight);
                ASSERT_EQ(sDrawn, sExpected) << "step " << iStep << ", container " << c.iWidth << " x " << c.iHeight;
            }
            ++iStep;
        }
    }
}
