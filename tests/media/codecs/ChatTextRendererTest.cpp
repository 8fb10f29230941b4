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

// A dialog face: the family, cell height and weight asked for, not the chat's fixed-pitch one.
TEST(ChatTextRendererFontChoice, FamilySizeAndWeightPickTheFace) {
    struct Row {
        const char* sWhat;
        const char* sFamily;
        int iHeight, iWeight;
        const char* sFileHas;
    } rows[] = {
        {"bold sans", "Liberation Sans", 24, ChatTextRenderer::FONT_WEIGHT_BOLD, "Sans-Bold"},
        {"normal sans", "Liberation Sans", 18, ChatTextRenderer::FONT_WEIGHT_NORMAL, "Sans-Regular"},
        {"bold serif", "Liberation Serif", 18, ChatTextRenderer::FONT_WEIGHT_BOLD, "Serif-Bold"},
    };
    for (const Row& r : rows) {
        ChatTextRenderer::FontChoice uChoice;
        uChoice.sFamily = r.sFamily;
        uChoice.iCellHeight = r.iHeight;
        uChoice.iWeight = r.iWeight;
        uChoice.bMonospace = false;
        ChatTextRenderer oRenderer(uChoice);
        ASSERT_TRUE(oRenderer.Init()) << r.sWhat;
        EXPECT_NE(oRenderer.GetFontFile().find(r.sFileHas), std::string::npos) << r.sWhat << ": " << oRenderer.GetFontFile();
        EXPECT_EQ(oRenderer.GetLineHeight(), r.iHeight) << r.sWhat;
    }
}

// A block is drawn as a dialog draws unwrapped text: one line per line feed, carriage returns
// taking no room, tabs to the next eighth cell, in the chosen colour over what is there.
TEST(ChatTextRendererFontChoice, BlocksAreMeasuredAsTheyAreDrawn) {
    ChatTextRenderer::FontChoice uChoice;
    uChoice.sFamily = "Liberation Sans";
    uChoice.iCellHeight = 18;
    uChoice.bMonospace = false;
    ChatTextRenderer oRenderer(uChoice);
    ASSERT_TRUE(oRenderer.Init());
    oRenderer.SetTextColour(0xFF000000u);
    const int W = 400, H = 120, iStride = W * 4 + 8;
    const int iWide = oRenderer.MeasureBlock(U"wide line").iWidth;
    struct Row {
        const char* sWhat;
        std::u32string sText;
        int iLines;
        int iWidth;  // -1: not checked
    } rows[] = {
        {"one line", U"wide line", 1, iWide},
        {"carriage returns take no room", U"wide\r line\r\n", 2, iWide},
        {"the widest line counts", U"a\nwide line\nb", 3, iWide},
        {"a tab reaches the next stop", U"\t", 1, oRenderer.MeasureBlock(U"\t\t").iWidth / 2},
        {"empty text is one empty line", U"", 1, 0},
    };
    for (const Row& r : rows) {
        std::vector<uint8_t> vFrame(size_t(iStride) * H, 0xFF);
        const ChatTextRenderer::Extent uMeasured = oRenderer.MeasureBlock(r.sText);
        const ChatTextRenderer::Extent uDrawn = oRenderer.DrawBlock(vFrame.data(), W, H, iStride, 10, 20, r.sText);
        EXPECT_EQ(uMeasured.iHeight, r.iLines * 18) << r.sWhat;
        EXPECT_EQ(uDrawn.iHeight, uMeasured.iHeight) << r.sWhat;
        EXPECT_EQ(uDrawn.iWidth, uMeasured.iWidth) << r.sWhat;
        EXPECT_EQ(uMeasured.iWidth, r.iWidth) << r.sWhat;
        // Grey ink inside the block only; the row padding is never written.
        int iInk = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < iStride; ++x) {
                const uint8_t v = vFrame[size_t(y) * iStride + x];
                if (v == 0xFF) continue;
                ++iInk;
                EXPECT_TRUE(x < W * 4 && x / 4 >= 8 && x / 4 < 10 + uMeasured.iWidth + 2 && y >= 18 &&
                            y < 20 + uMeasured.iHeight + 2)
                    << r.sWhat << ": ink at byte " << x << ", row " << y;
            }
        EXPECT_EQ(iInk > 0, r.iWidth > 0 && r.sText != U"\t") << r.sWhat;
    }
}
