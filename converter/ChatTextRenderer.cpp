/*
 * Turns UTF-8 chat text into white glyphs on black in a 32-bit frame, using fontconfig to find a
 * font file and FreeType to load and render it. Init has to succeed before anything is drawn;
 * until then DrawBottomAligned returns at once and Advance answers with a fixed cell width.
 * Drawing decodes the string, breaks it into lines by pixel width, then blends the glyphs line by
 * line. Measuring and rendering both load into the face's single glyph slot, so one object must
 * not be used by two threads at once.
 */
#include "converter/ChatTextRenderer.h"

#include <algorithm>
#include <cstring>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include "support/MyLog.h"

namespace {
constexpr int TAB_CELLS = 8;

// Returns an empty string on failure, which Init takes as no font. FcFontMatch picks the closest
// font installed, so the file may belong to another family than the one asked for.
std::string ResolveFontFile(const char* sFamily) {
    std::string sFile;
    if (!FcInit())
        return sFile;
    FcPatternPtr pPattern(FcNameParse(reinterpret_cast<const FcChar8*>(sFamily)));
    if (!pPattern)
        return sFile;
    FcPatternAddInteger(pPattern.get(), FC_SPACING, FC_MONO);
    // Both substitutions have to run before FcFontMatch: they apply the configured aliases and
    // fill in the defaults the match compares by.
    FcConfigSubstitute(nullptr, pPattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pPattern.get());
    FcResult eResult = FcResultNoMatch;
    FcPatternPtr pMatch(FcFontMatch(nullptr, pPattern.get(), &eResult));
    if (pMatch) {
        FcChar8* pFile = nullptr;
        // pFile points into pMatch's memory, so the path is copied before the pattern is released.
        if (FcPatternGetString(pMatch.get(), FC_FILE, 0, &pFile) == FcResultMatch && pFile)
            sFile = reinterpret_cast<const char*>(pFile);
    }
    return sFile;
}
}  // namespace

ChatTextRenderer::ChatTextRenderer() = default;

void ChatTextRenderer::ReleaseFontConfiguration() {
    FcFini();
}

ChatTextRenderer::~ChatTextRenderer() = default;

bool ChatTextRenderer::Init() {
    if (m_pFace)
        return true;
    // A library made by an earlier call that then found no font is kept and used again.
    if (!m_pLibrary) {
        FT_Library pLibrary = nullptr;
        if (FT_Init_FreeType(&pLibrary) != 0) {
            LOG_WRITE("ChatTextRenderer::Init", 2, "FT_Init_FreeType failed");
            return false;
        }
        m_pLibrary.reset(pLibrary);
    }
    m_sFontFile = ResolveFontFile(FONT_FAMILY);
    if (m_sFontFile.empty()) {
        LOG_WRITE("ChatTextRenderer::Init", 2, "no font found for %s", FONT_FAMILY);
        return false;
    }
    FT_Face pFace = nullptr;
    if (FT_New_Face(m_pLibrary.get(), m_sFontFile.c_str(), 0, &pFace) != 0) {
        LOG_WRITE("ChatTextRenderer::Init", 2, "cannot open font %s", m_sFontFile.c_str());
        return false;
    }
    // A font height of 16 asks for a 16-pixel cell (ascent plus descent), not a 16-pixel em.
    FT_Size_RequestRec uRequest {};
    uRequest.type = FT_SIZE_REQUEST_TYPE_CELL;
    // FreeType takes sizes in 1/64 pixel, so 16 pixels are passed as 1024.
    uRequest.height = FONT_CELL_HEIGHT * 64;
    if (FT_Request_Size(pFace, &uRequest) != 0)
        FT_Set_Pixel_Sizes(pFace, 0, FONT_CELL_HEIGHT);
    m_pFace.reset(pFace);
    // Lines are exactly one cell apart; the baseline sits where the font's ascent puts it
    // within the cell.
    m_iLineHeight = FONT_CELL_HEIGHT;
    const double dCell = static_cast<double>(pFace->ascender) - pFace->descender;
    // The descender is normally negative, so subtracting it gives the full cell in font units.
    // With ascender 1600 and descender -400 the cell is 2000, and 1600 * 16 / 2000 = 12.8 rounds
    // to a baseline 13 pixels down.
    m_iAscender = dCell > 0 ? static_cast<int>(pFace->ascender * FONT_CELL_HEIGHT / dCell + 0.5)
                            : FONT_CELL_HEIGHT * 4 / 5;
    // Needs m_pFace set, or Advance would only hand back the old value. At least 1, because the
    // tab width derived from it is used as a divisor.
    m_iCellAdvance = std::max(1, Advance(U'x'));
    return true;
}

// The lead byte gives the length and the top bits, and each following byte adds six more: C3 A9
// gives 3, then 3 * 64 + 41 = 233, which is U+00E9. Malformed input becomes U+FFFD instead of
// failing.
std::u32string ChatTextRenderer::DecodeUtf8(const std::string& s) {
    std::u32string sOut;
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        char32_t cp;
        size_t n;
        if (c < 0x80) {
            cp = c;
            n = 1;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            n = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            n = 3;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            n = 4;
        } else {
            sOut.push_back(0xFFFD);
            ++i;
            continue;
        }
        // A sequence cut off by the end of the string gives one U+FFFD for all the bytes left.
        if (i + n > s.size()) {
            sOut.push_back(0xFFFD);
            break;
        }
        bool bOk = true;
        for (size_t k = 1; k < n; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) {
                bOk = false;
                break;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (!bOk) {
            sOut.push_back(0xFFFD);
            // Only the lead byte is skipped, so the byte that broke the sequence is read again as
            // a possible start: E2 41 42 gives U+FFFD, A, B.
            ++i;
            continue;
        }
        sOut.push_back(cp);
        i += n;
    }
    return sOut;
}

// The advance is in 1/64 pixel; adding 32 before the shift rounds to the nearest pixel, so 614
// becomes 10.
int ChatTextRenderer::Advance(char32_t c) {
    if (!m_pFace)
        return m_iCellAdvance;
    FT_Face pFace = m_pFace.get();
    if (FT_Load_Char(pFace, c, FT_LOAD_DEFAULT) != 0)
        return m_iCellAdvance;
    return static_cast<int>((pFace->glyph->advance.x + 32) >> 6);
}

std::vector<std::u32string> ChatTextRenderer::Layout(const std::u32string& sText, int iWidth) {
    std::vector<std::u32string> vLines;
    if (iWidth <= 0)
        return vLines;
    const int iTabWidth = TAB_CELLS * m_iCellAdvance;
    std::u32string sLine;
    int iLineWidth = 0;
    // A tab reaches to the next stop, so its width depends on where it starts: with stops every 80
    // pixels, one at 25 takes 55 and one at 80 takes a full 80.
    auto widthOf = [&](char32_t c, int iAt) {
        return c == U'\t' ? iTabWidth - (iAt % iTabWidth) : Advance(c);
    };
    size_t i = 0;
    while (i <= sText.size()) {
        if (i == sText.size()) {
            // Empty text still gives one empty line, while a final newline opens no further line.
            if (!sLine.empty() || vLines.empty() || (!sText.empty() && sText.back() != U'\n'))
                vLines.push_back(sLine);
            break;
        }
        char32_t c = sText[i];
        if (c == U'\r') {
            ++i;
            continue;
        }
        if (c == U'\n') {
            vLines.push_back(sLine);
            sLine.clear();
            iLineWidth = 0;
            ++i;
            if (i == sText.size())
                break;
            continue;
        }
        // The next word with the blanks before it.
        size_t j = i;
        while (j < sText.size() && (sText[j] == U' ' || sText[j] == U'\t'))
            ++j;
        while (j < sText.size() && sText[j] != U' ' && sText[j] != U'\t' && sText[j] != U'\n' &&
               sText[j] != U'\r')
            ++j;
        int iWordWidth = 0;
        for (size_t k = i; k < j; ++k)
            iWordWidth += widthOf(sText[k], iLineWidth + iWordWidth);
        if (iLineWidth + iWordWidth <= iWidth) {
            sLine.append(sText, i, j - i);
            iLineWidth += iWordWidth;
            i = j;
            continue;
        }
        if (!sLine.empty()) {
            // Break before the word; the blanks that led it are dropped at the break.
            vLines.push_back(sLine);
            sLine.clear();
            iLineWidth = 0;
            while (i < j && (sText[i] == U' ' || sText[i] == U'\t'))
                ++i;
            // The word is measured again from the start of the new line. In 100 pixels with
            // 10-pixel cells, "hello world" needs 110 and becomes "hello" and "world".
            continue;
        }
        // A word wider than the whole line: break it between characters.
        for (; i < j; ++i) {
            int w = widthOf(sText[i], iLineWidth);
            // A line takes at least one character even if that is wider than iWidth; otherwise
            // empty lines would be pushed. In 25 pixels with 10-pixel cells, "abcde" gives "ab",
            // "cd" and "e", and the next word may go on after the "e".
            if (iLineWidth + w > iWidth && !sLine.empty()) {
                vLines.push_back(sLine);
                sLine.clear();
                iLineWidth = 0;
                w = widthOf(sText[i], 0);
            }
            sLine.push_back(sText[i]);
            iLineWidth += w;
        }
    }
    return vLines;
}

int ChatTextRenderer::MeasureHeight(const std::u32string& sText, int iWidth) {
    return static_cast<int>(Layout(sText, iWidth).size()) * m_iLineHeight;
}

void ChatTextRenderer::DrawGlyph(uint8_t* pFrame, int iFrameWidth, int iFrameHeight, int iPenX,
                                 int iBaseline, char32_t c, int iClipLeft, int iClipTop,
                                 int iClipRight, int iClipBottom) {
    FT_Face pFace = m_pFace.get();
    if (FT_Load_Char(pFace, c, FT_LOAD_RENDER) != 0)
        return;
    const FT_Bitmap& bitmap = pFace->glyph->bitmap;
    // The loop below reads one coverage byte per pixel, which only the gray format has.
    if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY)
        return;
    int iLeft = iPenX + pFace->glyph->bitmap_left;
    // bitmap_top counts upwards from the baseline while frame rows count downwards, hence the
    // subtraction.
    int iTop = iBaseline - pFace->glyph->bitmap_top;
    // Clamping to the frame keeps every pixel write below inside the buffer, whatever rectangle
    // was passed.
    iClipLeft = std::max(iClipLeft, 0);
    iClipTop = std::max(iClipTop, 0);
    iClipRight = std::min(iClipRight, iFrameWidth);
    iClipBottom = std::min(iClipBottom, iFrameHeight);
    for (unsigned r = 0; r < bitmap.rows; ++r) {
        int y = iTop + static_cast<int>(r);
        if (y < iClipTop || y >= iClipBottom)
            continue;
        // Rows are pitch bytes apart, which can differ from the bitmap's width.
        const uint8_t* pSrc = bitmap.buffer + static_cast<ptrdiff_t>(r) * bitmap.pitch;
        uint8_t* pRow = pFrame + (static_cast<size_t>(y) * iFrameWidth) * 4;
        for (unsigned col = 0; col < bitmap.width; ++col) {
            int x = iLeft + static_cast<int>(col);
            if (x < iClipLeft || x >= iClipRight)
                continue;
            unsigned a = pSrc[col];
            if (!a)
                continue;
            uint8_t* p = pRow + static_cast<size_t>(x) * 4;
            // Blends towards 255 by coverage, with 127 added to round: coverage 128 over black
            // gives 128. The fourth byte is left as it was.
            for (int k = 0; k < 3; ++k)
                p[k] = static_cast<uint8_t>((255 * a + p[k] * (255 - a) + 127) / 255);
        }
    }
}

void ChatTextRenderer::DrawBottomAligned(uint8_t* pFrame, int iFrameWidth, int iFrameHeight,
                                         int iX, int iY, int iWidth, int iHeight,
                                         const std::string& sUtf8) {
    if (!pFrame || iWidth <= 0 || iHeight <= 0 || !m_pFace)
        return;
    std::vector<std::u32string> vLines = Layout(DecodeUtf8(sUtf8), iWidth);
    const int iTextHeight = static_cast<int>(vLines.size()) * m_iLineHeight;
    // Lies above iY when the text is taller than the container. With iY 100, height 50 and five
    // lines, it is 70: the first line is skipped, and of the second, at 86 to 102, only the last
    // two rows show.
    const int iTop = iY + iHeight - iTextHeight;
    const int iClipTop = std::max(iY, 0);
    const int iClipBottom = std::min(iY + iHeight, iFrameHeight);
    const int iClipLeft = std::max(iX, 0);
    const int iClipRight = std::min(iX + iWidth, iFrameWidth);
    for (int y = std::max(iTop, iClipTop); y < iClipBottom; ++y) {
        // A container wholly beside the frame gives a negative width, which would turn into a huge
        // size_t.
        if (iClipRight > iClipLeft)
            std::memset(pFrame + (static_cast<size_t>(y) * iFrameWidth + iClipLeft) * 4, 0,
                        static_cast<size_t>(iClipRight - iClipLeft) * 4);
    }
    const int iTabWidth = TAB_CELLS * m_iCellAdvance;
    for (size_t n = 0; n < vLines.size(); ++n) {
        int iLineTop = iTop + static_cast<int>(n) * m_iLineHeight;
        if (iLineTop + m_iLineHeight <= iClipTop || iLineTop >= iClipBottom)
            continue;
        int iPen = 0;
        for (char32_t c : vLines[n]) {
            if (c == U'\t') {
                // The same tab rule as in Layout; if the two differed, drawn lines would no longer
                // match the widths they were broken at.
                iPen += iTabWidth - (iPen % iTabWidth);
                continue;
            }
            DrawGlyph(pFrame, iFrameWidth, iFrameHeight, iX + iPen, iLineTop + m_iAscender, c,
                      iClipLeft, iClipTop, iClipRight, iClipBottom);
            iPen += Advance(c);
        }
    }
}
