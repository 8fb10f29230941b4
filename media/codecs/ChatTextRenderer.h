#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "media/HandleDeleters.h"

// Draws the conversion's chat text: white on black, "Courier New" with a 16-pixel cell
// (fontconfig resolves it; Liberation Mono is its metric twin), lines broken at word
// boundaries to the container's width (a word longer than a line is broken between
// characters), tabs expanded to every eighth character cell, and the whole text aligned to
// the container's bottom so the newest line is the lowest and old lines leave at the top.
//
// Other faces (the meeting-information page's dialog fonts) come from a FontChoice; such a
// renderer draws blocks of text at a place, in a colour, on a background it leaves as it is.
class ChatTextRenderer {
public:
    static constexpr const char* FONT_FAMILY = "Courier New";
    static constexpr int FONT_CELL_HEIGHT = 16;
    static constexpr int FONT_WEIGHT_NORMAL = 400;
    static constexpr int FONT_WEIGHT_BOLD = 700;

    // A face as a dialog asks for one: the family as fontconfig knows it (it substitutes a
    // near match when the family is not installed), the height of the character cell in
    // pixels (ascent plus descent, as a font height means it), the weight on the usual 100 to
    // 900 scale, and whether only fixed-pitch faces will do.
    struct FontChoice {
        std::string sFamily = FONT_FAMILY;
        int iCellHeight = FONT_CELL_HEIGHT;
        int iWeight = FONT_WEIGHT_NORMAL;
        bool bMonospace = true;
    };

    ChatTextRenderer();
    // Another cell height (the streamed end-of-meeting text is 100 pixels high).
    explicit ChatTextRenderer(int iCellHeight);
    explicit ChatTextRenderer(const FontChoice& uChoice);
    ~ChatTextRenderer();
    ChatTextRenderer(const ChatTextRenderer&) = delete;
    ChatTextRenderer& operator=(const ChatTextRenderer&) = delete;

    // Finds and opens the font; false (logged) when no font can be had. Safe to call again.
    bool Init();
    bool IsReady() const { return m_pFace != nullptr; }
    std::string GetFontFile() const { return m_sFontFile; }

    // The lines of the text laid out in iWidth pixels.
    std::vector<std::u32string> Layout(const std::u32string& sText, int iWidth);
    int GetLineHeight() const { return m_iLineHeight; }
    // Height of the laid-out text (lines x line height).
    int MeasureHeight(const std::u32string& sText, int iWidth);

    // Draws sUtf8 into the 32-bit top-down frame, bottom-aligned in the container rectangle:
    // black from the text's top down to the container bottom, white glyphs, nothing above
    // the container's top edge.
    void DrawBottomAligned(uint8_t* pFrame, int iFrameWidth, int iFrameHeight, int iX, int iY,
                           int iWidth, int iHeight, const std::string& sUtf8);

    // The chat as it grows: pieces are appended, each ending with a line feed, and only what
    // is new is laid out. DrawAppendedBottomAligned draws the same pixels as
    // DrawBottomAligned with the whole text, but lays out and draws only the newest lines,
    // those that fit in the container, so its cost does not grow with the chat.
    // The chat keeps its newest MAX_APPENDED_CHARACTERS characters (whole paragraphs where
    // it can): a meeting's chat must not grow the renderer without end, and what is dropped
    // lies far above any container.
    static constexpr size_t MAX_APPENDED_CHARACTERS = size_t(64) * 1024;
    void AppendText(const std::string& sUtf8Piece);
    void ClearText();
    // Characters of appended text kept now.
    size_t AppendedLength() const { return m_sText.size(); }
    void DrawAppendedBottomAligned(uint8_t* pFrame, int iFrameWidth, int iFrameHeight, int iX, int iY,
                                   int iWidth, int iHeight);

    // Draws sUtf8 as one line of white glyphs, centred both ways in the whole 32-bit top-down
    // frame and clipped to it; the pixels around the glyphs are left as they are.
    void DrawCentredLine(uint8_t* pFrame, int iFrameWidth, int iFrameHeight, const std::string& sUtf8);

    // The colour of the glyphs (B, G, R in the low three bytes, as a 32-bit pixel): white
    // unless set. The chat's drawing keeps its own white.
    void SetTextColour(uint32_t uBgra) { m_uTextColour = uBgra; }

    // A block of text as a dialog draws it unwrapped: lines end at line feeds (carriage
    // returns and other control characters take no room), tabs go to every eighth character
    // cell, lines one line height apart. Its width is that of the widest line, its height the
    // line height times the number of lines (an empty text is one empty line).
    struct Extent {
        int iWidth = 0;
        int iHeight = 0;
    };
    Extent MeasureBlock(const std::u32string& sText);
    // Draws the block with the top-left of its first character cell at iX, iTop into a 32-bit
    // top-down frame of iBytesPerLine per row, clipped to the frame only, in the text colour
    // over what is there; returns what MeasureBlock does.
    Extent DrawBlock(uint8_t* pFrame, int iFrameWidth, int iFrameHeight, int iBytesPerLine, int iX, int iTop,
                     const std::u32string& sText);

    static std::u32string DecodeUtf8(const std::string& sUtf8);
    // Frees fontconfig's process-wide state (at the end of the process only).
    static void ReleaseFontConfiguration();

private:
    // What the face gives for one character at the renderer's one size: its advance, and once
    // it is drawn its coverage bitmap. Loading a glyph costs far more than copying it.
    struct Glyph {
        int iAdvance = 0;
        bool bRendered = false;
        bool bDrawable = false;
        int iLeft = 0, iTop = 0, iWidth = 0, iRows = 0;
        std::vector<uint8_t> sCoverage;  // iRows x iWidth
    };
    // Distinct characters kept at most; a chat of every code point in turn starts afresh.
    static constexpr size_t MAX_CACHED_GLYPHS = 4096;
    Glyph& CachedGlyph(char32_t c);
    // The lines of one paragraph (its text up to and with its line feed).
    struct LaidParagraph {
        std::vector<std::u32string> vLines;
    };
    // Lays out paragraphs until the newest iLines lines of the text are known at iWidth.
    void LayOutTail(int iWidth, size_t iLines);
    void DrawLines(uint8_t* pFrame, int iFrameWidth, int iFrameHeight, int iX, int iY, int iWidth, int iHeight,
                   const std::u32string* pLines, size_t iCount);

    int Advance(char32_t c);
    // The width of one line of a block (no line feeds in it) with its tabs expanded.
    int BlockLineWidth(const std::u32string& sLine);
    static std::vector<std::u32string> SplitBlock(const std::u32string& sText);
    void DrawGlyph(uint8_t* pFrame, int iFrameWidth, int iFrameHeight, int iBytesPerLine, int iPenX, int iBaseline,
                   char32_t c, int iClipLeft, int iClipTop, int iClipRight, int iClipBottom);

    // The library outlives the face it made: declared first, destroyed last.
    FreeTypeLibraryPtr m_pLibrary;
    FreeTypeFacePtr m_pFace;
    std::string m_sFontFile;
    FontChoice m_uChoice;
    int m_iCellHeight = FONT_CELL_HEIGHT;
    uint32_t m_uTextColour = 0xFFFFFFFFu;
    int m_iLineHeight = FONT_CELL_HEIGHT;
    int m_iAscender = 13;
    int m_iCellAdvance = 10;
    std::unordered_map<char32_t, Glyph> m_mGlyphs;

    // The appended text, where each paragraph ends, and the newest paragraphs laid out at
    // m_iTailWidth: m_dTail holds paragraphs m_iTailFirst and on, m_iTailLines lines in all.
    std::u32string m_sText;
    std::vector<size_t> m_vParagraphEnds;
    std::deque<LaidParagraph> m_dTail;
    size_t m_iTailFirst = 0;
    size_t m_iTailLines = 0;
    int m_iTailWidth = -1;
};
