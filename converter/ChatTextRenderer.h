#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/HandleDeleters.h"

// Draws the conversion's chat text: white on black, "Courier New" with a 16-pixel cell
// (fontconfig resolves it; Liberation Mono is its metric twin), lines broken at word
// boundaries to the container's width (a word longer than a line is broken between
// characters), tabs expanded to every eighth character cell, and the whole text aligned to
// the container's bottom so the newest line is the lowest and old lines leave at the top.
class ChatTextRenderer {
public:
    static constexpr const char* FONT_FAMILY = "Courier New";
    static constexpr int FONT_CELL_HEIGHT = 16;

    ChatTextRenderer();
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

    static std::u32string DecodeUtf8(const std::string& sUtf8);
    // Frees fontconfig's process-wide state (at the end of the process only).
    static void ReleaseFontConfiguration();

private:
    int Advance(char32_t c);
    void DrawGlyph(uint8_t* pFrame, int iFrameWidth, int iFrameHeight, int iPenX, int iBaseline,
                   char32_t c, int iClipLeft, int iClipTop, int iClipRight, int iClipBottom);

    // The library outlives the face it made: declared first, destroyed last.
    FreeTypeLibraryPtr m_pLibrary;
    FreeTypeFacePtr m_pFace;
    std::string m_sFontFile;
    int m_iLineHeight = FONT_CELL_HEIGHT;
    int m_iAscender = 13;
    int m_iCellAdvance = 10;
};
