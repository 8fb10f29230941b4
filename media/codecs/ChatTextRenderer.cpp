/*
 * Draws UTF-8 text into 32-bit frames with fontconfig and FreeType. Init must succeed before
 * anything is drawn: it finds and opens a font and derives the line height, baseline and tab cell
 * that the rest works with. Text is decoded to code points, broken into lines by Layout (wrapped
 * to a width) or SplitBlock (at line feeds only), and painted glyph by glyph through a cache of
 * advances and coverage. Appended text is kept with its paragraph ends, and just the tail that
 * fills the container stays laid out, so a long text is not wrapped afresh for each frame.
 */
#include "media/codecs/ChatTextRenderer.h"

#include <algorithm>
#include <cstring>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include "support/MyLog.h"

namespace {
constexpr int TAB_CELLS = 8;

// Asks fontconfig for the installed font nearest to the choice, which need not be of the family
// asked for. An empty result means that no font file was found.
std::string ResolveFontFile(const ChatTextRenderer::FontChoice& uChoice) {
    std::string sFile;
    if (!FcInit())
        return sFile;
    FcPatternPtr pPattern(FcNameParse(reinterpret_cast<const FcChar8*>(uChoice.sFamily.c_str())));
    if (!pPattern)
        return sFile;
    if (uChoice.bMonospace)
        FcPatternAddInteger(pPattern.get(), FC_SPACING, FC_MONO);
    // Fontconfig keeps its own weight scale; the choice is on the OpenType one.
    FcPatternAddInteger(pPattern.get(), FC_WEIGHT, FcWeightFromOpenType(uChoice.iWeight));
    // Both substitutions must come before FcFontMatch: they add the configured aliases and fill in
    // the properties the pattern leaves open.
    FcConfigSubstitute(nullptr, pPattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pPattern.get());
    FcResult eResult = FcResultNoMatch;
    FcPatternPtr pMatch(FcFontMatch(nullptr, pPattern.get(), &eResult));
    if (pMatch) {
        FcChar8* pFile = nullptr;
        // The string belongs to pMatch, so it is copied into sFile before the pattern is released.
        if (FcPatternGetString(pMatch.get(), FC_FILE, 0, &pFile) == FcResultMatch && pFile)
            sFile = reinterpret_cast<const char*>(pFile);
    }
    return sFile;
}
}  // namespace

ChatTextRenderer::ChatTextRenderer() = default;

// A height of zero or less becomes FONT_CELL_HEIGHT, and the choice is given the corrected height
// too, so that both copies agree.
ChatTextRenderer::ChatTextRenderer(int iCellHeight) : m_iCellHeight(iCellHeight > 0 ? iCellHeight : FONT_CELL_HEIGHT) {
    m_uChoice.iCellHeight = m_iCellHeight;
}

ChatTextRenderer::ChatTextRenderer(const FontChoice& uChoice)
    : m_uChoice(uChoice), m_iCellHeight(uChoice.iCellHeight > 0 ? uChoice.iCellHeight : FONT_CELL_HEIGHT) {
    m_uChoice.iCellHeight = m_iCellHeight;
}

// FcFini drops fontconfig's data for the whole process, not for one renderer. A later Init loads
// it again through FcInit; faces already open are not affected, since FreeType reads the font file
// itself.
void ChatTextRenderer::ReleaseFontConfiguration() {
    FcFini();
}

ChatTextRenderer::~ChatTextRenderer() = default;

// Does nothing once a face is open. After a failure it can be called again: a library that was
// created is kept, and m_pFace stays null until the new face has its size.
bool ChatTextRenderer::Init() {
    if (m_pFace)
        return true;
    if (!m_pLibrary) {
        FT_Library pLibrary = nullptr;
        if (FT_Init_FreeType(&pLibrary) != 0) {
            LOG_WRITE("ChatTextRenderer::Init", 2, "FT_Init_FreeType failed");
            return false;
        }
        m_pLibrary.reset(pLibrary);
    }
    m_sFontFile = ResolveFontFile(m_uChoice);
    if (m_sFontFile.empty()) {
        LOG_WRITE("ChatTextRenderer::Init", 2, "no font found for %s", m_uChoice.sFamily.c_str());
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
    // FreeType takes the height in 1/64 pixel, so a 16-pixel cell is 1024. If the request is
    // refused, the same number is used as the em size instead.
    uRequest.height = m_iCellHeight * 64;
    if (FT_Request_Size(pFace, &uRequest) != 0)
        FT_Set_Pixel_Sizes(pFace, 0, m_iCellHeight);
    m_pFace.reset(pFace);
    // Lines are exactly one cell apart; the baseline sits where the font's ascent puts it
    // within the cell.
    m_iLineHeight = m_iCellHeight;
    // The descender is negative in FreeType, so subtracting it adds the part below the baseline.
    // With ascender 1900, descender -500 and a 16-pixel cell the baseline is 1900 * 16 / 2400 =
    // 12.67, rounded to 13. A font without usable metrics gets four fifths of the cell.
    const double dCell = static_cast<double>(pFace->ascender) - pFace->descender;
    m_iAscender = dCell > 0 ? static_cast<int>(pFace->ascender * m_iCellHeight / dCell + 0.5)
                            : m_iCellHeight * 4 / 5;
    // This needs m_pFace set, as Advance otherwise hands back the old cell advance. The minimum of
    // 1 keeps the tab width from being zero, which the tab arithmetic divides by.
    m_iCellAdvance = std::max(1, Advance(U'x'));
    return true;
}

// The lead byte gives the sequence length and the top bits, and each continuation byte adds six
// more: E2 82 AC becomes 0x2, 0x82, then 0x20AC. Malformed input never fails the call but yields
// U+FFFD.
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
        // A sequence cut short by the end of the input gives one replacement character and ends
        // the decoding.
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
            // Only the lead byte is skipped, so the byte that broke the sequence is decoded
            // afresh: C3 41 gives U+FFFD and then A.
            sOut.push_back(0xFFFD);
            ++i;
            continue;
        }
        sOut.push_back(cp);
        i += n;
    }
    return sOut;
}

// Finds or creates the entry for a character, with its advance but not yet its bitmap, which
// DrawGlyph adds on first use. A character that cannot be loaded keeps the cell advance.
ChatTextRenderer::Glyph& ChatTextRenderer::CachedGlyph(char32_t c) {
    auto it = m_mGlyphs.find(c);
    if (it != m_mGlyphs.end())
        return it->second;
    // A full cache is emptied as a whole. That invalidates references returned earlier, so a
    // caller may hold one only until the next lookup, including one made through Advance.
    if (m_mGlyphs.size() >= MAX_CACHED_GLYPHS)
        m_mGlyphs.clear();
    Glyph& uGlyph = m_mGlyphs[c];
    uGlyph.iAdvance = m_iCellAdvance;
    // Advances come in 1/64 pixel; adding 32 rounds to the nearest pixel, so 600 (9.375 pixels)
    // gives 9.
    if (m_pFace && FT_Load_Char(m_pFace.get(), c, FT_LOAD_DEFAULT) == 0)
        uGlyph.iAdvance = static_cast<int>((m_pFace->glyph->advance.x + 32) >> 6);
    return uGlyph;
}

int ChatTextRenderer::Advance(char32_t c) {
    if (!m_pFace)
        return m_iCellAdvance;
    return CachedGlyph(c).iAdvance;
}

// Wraps text greedily to iWidth pixels. Each step takes the blanks and the word after them as one
// unit, and appends it, breaks the line before it or, when it is too wide for an empty line,
// splits it. Carriage returns are ignored, empty text gives one empty line, and a width of zero or
// less gives no lines.
std::vector<std::u32string> ChatTextRenderer::Layout(const std::u32string& sText, int iWidth) {
    std::vector<std::u32string> vLines;
    if (iWidth <= 0)
        return vLines;
    const int iTabWidth = TAB_CELLS * m_iCellAdvance;
    std::u32string sLine;
    int iLineWidth = 0;
    auto widthOf = [&](char32_t c, int iAt) {
        // A tab runs to the next multiple of the tab width, so its size depends on where it
        // starts: with 56-pixel tabs, one at 60 is 52 wide and ends at 112.
        return c == U'\t' ? iTabWidth - (iAt % iTabWidth) : Advance(c);
    };
    size_t i = 0;
    while (i <= sText.size()) {
        if (i == sText.size()) {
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
            // Stopping here keeps a final line feed from opening another line: "a\n" is one line,
            // while "a\n\n" is two.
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
        // The word's own width so far is added to the position, so that tabs among its leading
        // blanks are measured where they will stand.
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
            // The word itself is not placed here; the next round measures it again from position
            // 0, where its width may differ. Blanks at the start of a paragraph do not come
            // through here and are kept as indentation.
            while (i < j && (sText[i] == U' ' || sText[i] == U'\t'))
                ++i;
            continue;
        }
        // A word wider than the whole line: break it between characters.
        for (; i < j; ++i) {
            int w = widthOf(sText[i], iLineWidth);
            // The test for an empty line lets a character wider than iWidth stand alone, so the
            // loop always moves on. With room for 4 equal characters, a word of 10 gives two full
            // lines and leaves 2 characters in sLine, where the next word may follow.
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

// Blends one glyph at a pen position on the baseline, inside the clip rectangle. The face must be
// open, as it is not checked here.
void ChatTextRenderer::DrawGlyph(uint8_t* pFrame, int iFrameWidth, int iFrameHeight, int iBytesPerLine, int iPenX,
                                 int iBaseline, char32_t c, int iClipLeft, int iClipTop,
                                 int iClipRight, int iClipBottom) {
    Glyph& uGlyph = CachedGlyph(c);
    if (!uGlyph.bRendered) {
        // Marked before the attempt, so a glyph that fails to render or has no grey bitmap is not
        // tried again on each draw while it stays cached.
        uGlyph.bRendered = true;
        FT_Face pFace = m_pFace.get();
        if (FT_Load_Char(pFace, c, FT_LOAD_RENDER) != 0)
            return;
        const FT_Bitmap& bitmap = pFace->glyph->bitmap;
        if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY)
            return;
        uGlyph.bDrawable = true;
        uGlyph.iLeft = pFace->glyph->bitmap_left;
        uGlyph.iTop = pFace->glyph->bitmap_top;
        uGlyph.iWidth = static_cast<int>(bitmap.width);
        uGlyph.iRows = static_cast<int>(bitmap.rows);
        uGlyph.sCoverage.resize(static_cast<size_t>(uGlyph.iWidth) * uGlyph.iRows);
        // The face's glyph slot is overwritten by the next load, so the coverage is copied out.
        // Going row by row drops the padding that pitch may add and packs the rows at iWidth
        // bytes.
        for (int r = 0; r < uGlyph.iRows; ++r)
            std::memcpy(uGlyph.sCoverage.data() + static_cast<size_t>(r) * uGlyph.iWidth,
                        bitmap.buffer + static_cast<ptrdiff_t>(r) * bitmap.pitch, static_cast<size_t>(uGlyph.iWidth));
    }
    if (!uGlyph.bDrawable)
        return;
    int iLeft = iPenX + uGlyph.iLeft;
    // iTop counts rows above the baseline: with the baseline at 13 and iTop 9, the first bitmap
    // row lands on row 4.
    int iTop = iBaseline - uGlyph.iTop;
    // Narrowing the clip to the frame keeps the writes below within it, whatever rectangle the
    // caller passed.
    iClipLeft = std::max(iClipLeft, 0);
    iClipTop = std::max(iClipTop, 0);
    iClipRight = std::min(iClipRight, iFrameWidth);
    iClipBottom = std::min(iClipBottom, iFrameHeight);
    for (int r = 0; r < uGlyph.iRows; ++r) {
        int y = iTop + r;
        if (y < iClipTop || y >= iClipBottom)
            continue;
        const uint8_t* pSrc = uGlyph.sCoverage.data() + static_cast<size_t>(r) * uGlyph.iWidth;
        uint8_t* pRow = pFrame + static_cast<size_t>(y) * static_cast<size_t>(iBytesPerLine);
        for (int col = 0; col < uGlyph.iWidth; ++col) {
            int x = iLeft + static_cast<int>(col);
            if (x < iClipLeft || x >= iClipRight)
                continue;
            unsigned a = pSrc[col];
            if (!a)
                continue;
            uint8_t* p = pRow + static_cast<size_t>(x) * 4;
            for (int k = 0; k < 3; ++k) {
                const unsigned uInk = (m_uTextColour >> (8 * k)) & 0xFF;
                // Mixes ink and background by coverage, with 127 added for rounding: ink 255 over
                // 0 at coverage 128 gives 128, and full coverage gives exactly the ink. The fourth
                // byte of the pixel is left as it was.
                p[k] = static_cast<uint8_t>((uInk * a + p[k] * (255 - a) + 127) / 255);
            }
        }
    }
}

// Lays out the whole text on each call, unlike DrawAppendedBottomAligned, which keeps its layout
// between calls.
void ChatTextRenderer::DrawBottomAligned(uint8_t* pFrame, int iFrameWidth, int iFrameHeight,
                                         int iX, int iY, int iWidth, int iHeight,
                                         const std::string& sUtf8) {
    if (!pFrame || iWidth <= 0 || iHeight <= 0 || !m_pFace)
        return;
    std::vector<std::u32string> vLines = Layout(DecodeUtf8(sUtf8), iWidth);
    DrawLines(pFrame, iFrameWidth, iFrameHeight, iX, iY, iWidth, iHeight, vLines.data(), vLines.size());
}

void ChatTextRenderer::DrawLines(uint8_t* pFrame, int iFrameWidth, int iFrameHeight, int iX, int iY, int iWidth,
                                 int iHeight, const std::u32string* pLines, size_t iCount) {
    // The lines are the last ones of the text: when older lines are left out, there are
    // enough of these to fill the container, so the black reaches its top either way.
    const int iTextHeight = static_cast<int>(iCount) * m_iLineHeight;
    // The last line ends at the container's bottom. At iY 100 and height 50, two 16-pixel lines
    // start at 118 and the rows above stay untouched; four lines start at 86, and clipping at 100
    // leaves the bottom 2 rows of the first.
    const int iTop = iY + iHeight - iTextHeight;
    const int iClipTop = std::max(iY, 0);
    const int iClipBottom = std::min(iY + iHeight, iFrameHeight);
    const int iClipLeft = std::max(iX, 0);
    const int iClipRight = std::min(iX + iWidth, iFrameWidth);
    for (int y = std::max(iTop, iClipTop); y < iClipBottom; ++y) {
        if (iClipRight > iClipLeft)
            std::memset(pFrame + (static_cast<size_t>(y) * iFrameWidth + iClipLeft) * 4, 0,
                        static_cast<size_t>(iClipRight - iClipLeft) * 4);
    }
    const int iTabWidth = TAB_CELLS * m_iCellAdvance;
    for (size_t n = 0; n < iCount; ++n) {
        int iLineTop = iTop + static_cast<int>(n) * m_iLineHeight;
        if (iLineTop + m_iLineHeight <= iClipTop || iLineTop >= iClipBottom)
            continue;
        int iPen = 0;
        for (char32_t c : pLines[n]) {
            if (c == U'\t') {
                // The tab rule must match the one in Layout, or lines would be drawn wider or
                // narrower than they were wrapped.
                iPen += iTabWidth - (iPen % iTabWidth);
                continue;
            }
            DrawGlyph(pFrame, iFrameWidth, iFrameHeight, iFrameWidth * 4, iX + iPen, iLineTop + m_iAscender, c,
                      iClipLeft, iClipTop, iClipRight, iClipBottom);
            iPen += Advance(c);
        }
    }
}

void ChatTextRenderer::AppendText(const std::string& sUtf8Piece) {
    // Pieces end with a line feed, so each decodes on its own as it would within the whole.
    const size_t iFrom = m_sText.size();
    m_sText += DecodeUtf8(sUtf8Piece);
    for (size_t i = iFrom; i < m_sText.size(); ++i)
        if (m_sText[i] == U'\n')
            m_vParagraphEnds.push_back(i + 1);
    if (m_sText.size() <= MAX_APPENDED_CHARACTERS)
        return;
    // Drop the oldest paragraphs; only a paragraph longer than the whole allowance is cut.
    const size_t iExcess = m_sText.size() - MAX_APPENDED_CHARACTERS;
    // m_vParagraphEnds is ascending and holds the index just past each line feed, which allows
    // binary search. With an allowance of 10, 14 characters and ends 3, 6 and 14, the excess is 4,
    // so the cut falls at 6 and the remaining end becomes 8. With 14 as the only end, the cut is
    // at 4.
    auto itEnd = std::lower_bound(m_vParagraphEnds.begin(), m_vParagraphEnds.end(), iExcess);
    // A paragraph's end that would leave nothing keeps the newest characters instead.
    const size_t iCut = itEnd != m_vParagraphEnds.end() && *itEnd < m_sText.size() ? *itEnd : iExcess;
    const size_t iDroppedParagraphs = size_t(std::upper_bound(m_vParagraphEnds.begin(), m_vParagraphEnds.end(), iCut) -
                                             m_vParagraphEnds.begin());
    m_sText.erase(0, iCut);
    m_vParagraphEnds.erase(m_vParagraphEnds.begin(), m_vParagraphEnds.begin() + std::ptrdiff_t(iDroppedParagraphs));
    for (size_t& iEnd : m_vParagraphEnds)
        iEnd -= iCut;
    // The laid-out tail counts paragraphs from the start: it is laid out again when drawn.
    m_dTail.clear();
    m_iTailFirst = 0;
    m_iTailLines = 0;
    m_iTailWidth = -1;
}

// The width of -1 matches no width that is drawn, so the next draw starts its tail afresh.
void ChatTextRenderer::ClearText() {
    m_sText.clear();
    m_vParagraphEnds.clear();
    m_dTail.clear();
    m_iTailFirst = 0;
    m_iTailLines = 0;
    m_iTailWidth = -1;
}

// Keeps m_dTail holding consecutive finished paragraphs, the first being number m_iTailFirst and
// the last the newest, with m_iTailLines as the sum of their lines. Appending does not change a
// finished paragraph, so its layout stays valid until the width changes or old text is cut off.
void ChatTextRenderer::LayOutTail(int iWidth, size_t iLines) {
    auto layParagraph = [&](size_t p) {
        const size_t iStart = p == 0 ? 0 : m_vParagraphEnds[p - 1];
        // A paragraph lays out alone as within the whole text: a line feed leaves nothing
        // pending, and one that ends the text adds no line.
        LaidParagraph uParagraph;
        uParagraph.vLines = Layout(m_sText.substr(iStart, m_vParagraphEnds[p] - iStart), iWidth);
        return uParagraph;
    };
    // A new width voids every stored layout. The tail restarts empty behind the newest paragraph,
    // so the first loop finds nothing to do and the second fills it backwards, only as far as
    // needed.
    if (iWidth != m_iTailWidth) {
        m_dTail.clear();
        m_iTailLines = 0;
        m_iTailFirst = m_vParagraphEnds.size();
        m_iTailWidth = iWidth;
    }
    // What was appended since.
    for (size_t p = m_iTailFirst + m_dTail.size(); p < m_vParagraphEnds.size(); ++p) {
        m_dTail.push_back(layParagraph(p));
        m_iTailLines += m_dTail.back().vLines.size();
    }
    // Older paragraphs only while the container is not yet filled.
    while (m_iTailLines < iLines && m_iTailFirst > 0) {
        m_dTail.push_front(layParagraph(--m_iTailFirst));
        m_iTailLines += m_dTail.front().vLines.size();
    }
    // Paragraphs scrolled out of sight for good.
    while (m_dTail.size() > 1 && m_iTailLines - m_dTail.front().vLines.size() >= iLines) {
        // The oldest paragraph goes only if the others still give iLines lines. For 5 lines,
        // paragraphs of 2, 1 and 3 all stay, since 4 would be left; one more line lets the first
        // go. If the container grows taller, the loop above lays such paragraphs out again.
        m_iTailLines -= m_dTail.front().vLines.size();
        m_dTail.pop_front();
        ++m_iTailFirst;
    }
}

void ChatTextRenderer::DrawAppendedBottomAligned(uint8_t* pFrame, int iFrameWidth, int iFrameHeight, int iX,
                                                 int iY, int iWidth, int iHeight) {
    if (!pFrame || iWidth <= 0 || iHeight <= 0 || !m_pFace)
        return;
    // Enough lines to cover the container, one more for a line cut at its top.
    const size_t iVisible = static_cast<size_t>(iHeight / m_iLineHeight) + 2;
    LayOutTail(iWidth, iVisible);
    // Text after the last line feed (the chat appends none) is laid out on its own each time.
    const size_t iTrailingStart = m_vParagraphEnds.empty() ? 0 : m_vParagraphEnds.back();
    std::vector<std::u32string> vTrailing;
    // Empty text still goes through Layout, which returns one empty line, so a one-line background
    // is drawn as in DrawBottomAligned.
    if (iTrailingStart < m_sText.size() || m_sText.empty())
        vTrailing = Layout(m_sText.substr(iTrailingStart), iWidth);
    std::vector<std::u32string> vLines;
    const size_t iTotal = m_iTailLines + vTrailing.size();
    vLines.reserve(std::min(iVisible, iTotal));
    // The tail can hold more lines than needed, as it consists of whole paragraphs. With 9 lines
    // and 5 wanted, the first 4 are passed over, so the newest are kept.
    size_t iSkip = iTotal > iVisible ? iTotal - iVisible : 0;
    auto take = [&](const std::u32string& sLine) {
        if (iSkip > 0)
            --iSkip;
        else
            vLines.push_back(sLine);
    };
    for (const LaidParagraph& uParagraph : m_dTail)
        for (const std::u32string& sLine : uParagraph.vLines)
            take(sLine);
    for (const std::u32string& sLine : vTrailing)
        take(sLine);
    DrawLines(pFrame, iFrameWidth, iFrameHeight, iX, iY, iWidth, iHeight, vLines.data(), vLines.size());
}

// Draws over the existing picture without filling a background, and does not wrap.
void ChatTextRenderer::DrawCentredLine(uint8_t* pFrame, int iFrameWidth, int iFrameHeight,
                                       const std::string& sUtf8) {
    if (!pFrame || iFrameWidth <= 0 || iFrameHeight <= 0 || !m_pFace)
        return;
    // One line: line feeds and other control characters take no room and draw nothing.
    std::u32string sLine;
    for (char32_t c : DecodeUtf8(sUtf8))
        if (c >= 0x20)
            sLine.push_back(c);
    int iWidth = 0;
    for (char32_t c : sLine)
        iWidth += Advance(c);
    // Text wider than the frame gets a negative start and loses about the same at both sides: 140
    // pixels in a frame of 100 start at -20.
    const int iLeft = (iFrameWidth - iWidth) / 2;
    const int iTop = (iFrameHeight - m_iLineHeight) / 2;
    int iPen = 0;
    for (char32_t c : sLine) {
        DrawGlyph(pFrame, iFrameWidth, iFrameHeight, iFrameWidth * 4, iLeft + iPen, iTop + m_iAscender, c, 0, 0,
                  iFrameWidth, iFrameHeight);
        iPen += Advance(c);
    }
}

// Starts with one line, so empty text counts as one. Unlike Layout, a final line feed does open
// another, empty line: "a\n" gives two.
std::vector<std::u32string> ChatTextRenderer::SplitBlock(const std::u32string& sText) {
    std::vector<std::u32string> vLines(1);
    for (char32_t c : sText) {
        if (c == U'\n')
            vLines.emplace_back();
        else
            vLines.back().push_back(c);
    }
    return vLines;
}

// Must step the pen exactly as DrawBlock does, with tabs counted from the line's start and other
// control characters taking no room, so that the measured and the drawn width agree.
int ChatTextRenderer::BlockLineWidth(const std::u32string& sLine) {
    const int iTabWidth = TAB_CELLS * m_iCellAdvance;
    int iPen = 0;
    for (char32_t c : sLine) {
        if (c == U'\t')
            iPen += iTabWidth - (iPen % iTabWidth);
        else if (c >= 0x20)
            iPen += Advance(c);
    }
    return iPen;
}

// Gives the widest line and the height of all lines, the same extent that DrawBlock returns for
// this text.
ChatTextRenderer::Extent ChatTextRenderer::MeasureBlock(const std::u32string& sText) {
    Extent uExtent;
    const std::vector<std::u32string> vLines = SplitBlock(sText);
    for (const std::u32string& sLine : vLines)
        uExtent.iWidth = std::max(uExtent.iWidth, BlockLineWidth(sLine));
    uExtent.iHeight = static_cast<int>(vLines.size()) * m_iLineHeight;
    return uExtent;
}

// Draws unwrapped lines from iTop downwards over the existing picture and returns their full
// extent, even where the frame cuts them off or cannot be drawn into at all.
ChatTextRenderer::Extent ChatTextRenderer::DrawBlock(uint8_t* pFrame, int iFrameWidth, int iFrameHeight,
                                                     int iBytesPerLine, int iX, int iTop,
                                                     const std::u32string& sText) {
    Extent uExtent;
    const std::vector<std::u32string> vLines = SplitBlock(sText);
    uExtent.iHeight = static_cast<int>(vLines.size()) * m_iLineHeight;
    // The stride may exceed the row for padding but not fall short of it. The comparison is made
    // in 64 bits because four times a large width could overflow an int.
    const bool bDrawable = pFrame && m_pFace && iFrameWidth > 0 && iFrameHeight > 0 &&
                           static_cast<int64_t>(iBytesPerLine) >= static_cast<int64_t>(iFrameWidth) * 4;
    const int iTabWidth = TAB_CELLS * m_iCellAdvance;
    for (size_t n = 0; n < vLines.size(); ++n) {
        const int iLineTop = iTop + static_cast<int>(n) * m_iLineHeight;
        // Lines wholly outside the frame are measured, not drawn.
        const bool bVisible = bDrawable && iLineTop < iFrameHeight && iLineTop + m_iLineHeight > 0;
        int iPen = 0;
        for (char32_t c : vLines[n]) {
            if (c == U'\t') {
                iPen += iTabWidth - (iPen % iTabWidth);
                continue;
            }
            if (c < 0x20)
                continue;
            // A glyph starting beyond the right edge is not drawn, but the pen still moves on,
            // which keeps the returned width complete.
            if (bVisible && iX + iPen < iFrameWidth)
                DrawGlyph(pFrame, iFrameWidth, iFrameHeight, iBytesPerLine, iX + iPen, iLineTop + m_iAscender, c, 0, 0,
                          iFrameWidth, iFrameHeight);
            iPen += Advance(c);
        }
        uExtent.iWidth = std::max(uExtent.iWidth, iPen);
    }
    return uExtent;
}
