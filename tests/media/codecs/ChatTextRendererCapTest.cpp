// The appended chat keeps its newest 64 K characters: older paragraphs go whole, and what
// the container shows does not change.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/codecs/ChatTextRenderer.h"

namespace {

TEST(ChatTextRendererCapTest, TheChatKeepsItsNewestParagraphsAndDrawsAsTheWholeText) {
    ChatTextRenderer oAppended, oWhole;
    ASSERT_TRUE(oAppended.Init());
    ASSERT_TRUE(oWhole.Init());
    const size_t iCap = ChatTextRenderer::MAX_APPENDED_CHARACTERS;
    std::string sWhole;
    for (int i = 0; i < 120; ++i) {
        const std::string sPiece = "User " + std::to_string(i) + ":\n" + std::string(990, char('a' + i % 26)) + "\n";
        sWhole += sPiece;
        oAppended.AppendText(sPiece);
        ASSERT_LE(oAppended.AppendedLength(), iCap) << "piece " << i;
    }
    // Whole paragraphs go: at most one piece's worth below the allowance is kept.
    EXPECT_GT(oAppended.AppendedLength(), iCap - 1000);
    const int W = 240, H = 200;
    std::vector<uint8_t> vExpected(W * H * 4, 0x5A), vDrawn(W * H * 4, 0x5A);
    oWhole.DrawBottomAligned(vExpected.data(), W, H, 10, 10, 200, 150, sWhole);
    oAppended.DrawAppendedBottomAligned(vDrawn.data(), W, H, 10, 10, 200, 150);
    EXPECT_EQ(vDrawn, vExpected);
}

TEST(ChatTextRendererCapTest, AParagraphLongerThanTheAllowanceKeepsItsNewestCharacters) {
    ChatTextRenderer o;
    ASSERT_TRUE(o.Init());
    const size_t iCap = ChatTextRenderer::MAX_APPENDED_CHARACTERS;
    o.AppendText("first\n");
    o.AppendText(std::string(iCap + 500, 'x') + "\n");
    EXPECT_EQ(o.AppendedLength(), iCap);
    o.ClearText();
    EXPECT_EQ(o.AppendedLength(), 0u);
}

}  // namespace
