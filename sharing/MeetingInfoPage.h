#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "media/codecs/ChatTextRenderer.h"
#include "sharing/MeetingInfoText.h"

struct ScreenBuffer;

// The meeting-information page that viewers see while the presenter shows nothing: the
// welcome line, then the host, subject, dial-in number and access code, each after its label,
// in black on the window colour. The presenter encodes it as a picture for the viewers
// (TileEncoder::DrawMeetingInfoImage); the viewer window draws the same page into its own
// buffer, so both come from this one renderer.
//
// Layout: the welcome line in the large bold face at (80, 80); the host line at y = 140; each
// further line 40 below the one before (the subject at 120 when there is no host line). A
// value starts at 80 + its label's width + its label's height. A number text of three lines
// or more is set in two columns (lines 1, 3, 5, ... and 2, 4, 6, ..., the second 40 pixels
// right of the first), and the line after it starts 40 below its bottom. Lines without a text
// are left out.
//
// The owner calls it from one thread at a time (the faces keep glyph caches).
class MeetingInfoPage {
public:
    // Stands in for the dialog face "MS Shell Dlg", which Linux does not have: a sans-serif
    // face of similar proportions (fontconfig substitutes another sans when it is missing).
    static constexpr const char* FONT_FAMILY = "Liberation Sans";
    static constexpr int WELCOME_FONT_HEIGHT = 24;
    static constexpr int TEXT_FONT_HEIGHT = 18;
    static constexpr int LEFT = 80;
    static constexpr int WELCOME_TOP = 80;
    static constexpr int HOST_TOP = 140;
    static constexpr int LINE_STEP = 40;
    static constexpr int COLUMN_GAP = 40;
    // The texts come from the server (topic, names, numbers): each is cut to this many UTF-16
    // units before it is drawn, as the page always has.
    static constexpr size_t MAX_TEXT_UNITS = 1024;
    // The text colour of a fresh device context.
    static constexpr uint32_t TEXT_COLOUR_BGRA = 0xFF000000u;

    // The labels in front of the values, translated, each with what separates it from its
    // value.
    struct Labels {
        std::string m_sHost;
        std::string m_sSubject;
        std::string m_sConferenceNumber;
        std::string m_sAccessCode;
    };
    // The labels in the user's language.
    static Labels CurrentLabels();

    // One piece of text as it was placed: its top-left and measured size.
    enum class Piece {
        WELCOME,
        HOST_LABEL,
        HOST,
        SUBJECT_LABEL,
        SUBJECT,
        NUMBER_LABEL,
        NUMBER,                // the whole number text, or its first column
        NUMBER_SECOND_COLUMN,  // lines 2, 4, 6, ... of a number text of three lines or more
        ACCESS_CODE_LABEL,
        ACCESS_CODE,
    };
    struct Placement {
        Piece ePiece = Piece::WELCOME;
        int iX = 0;
        int iTop = 0;
        int iWidth = 0;
        int iHeight = 0;
        std::u32string sText;
    };

    MeetingInfoPage();

    // Opens the three faces; false (logged) when one cannot be had. Safe to call again.
    bool Init();

    // Fills the whole 32-bit buffer with the window colour and draws the page into it, cut at
    // its edges. False (logged, buffer untouched) when the buffer is not a usable 32-bit one
    // or the faces are missing. The texts are drawn as they are, never read as a format.
    bool Draw(ScreenBuffer& rTarget, const MeetingInfoText::Texts& uTexts, const Labels& uLabels);

    // Where the last Draw put each piece, in drawing order.
    const std::vector<Placement>& GetPlacements() const { return m_vPlacements; }

    // A text as the page draws it: decoded from UTF-8 and cut at MAX_TEXT_UNITS UTF-16 units
    // (never inside a character).
    static std::u32string DrawnText(const std::string& sUtf8);

private:
    struct Target {
        uint8_t* pBits;
        int iWidth;
        int iHeight;
        int iBytesPerLine;
    };
    ChatTextRenderer::Extent Place(const Target& uTarget, ChatTextRenderer& rFont, Piece ePiece, int iX, int iTop,
                                   std::u32string sText);
    // A label and its value on one line at iTop; returns the value's extent.
    ChatTextRenderer::Extent PlaceLabelled(const Target& uTarget, Piece eLabel, Piece eValue, int iTop,
                                           const std::string& sLabel, const std::u32string& sValue);
    // The number text at iTop, one block or two columns; returns its bottom.
    int PlaceNumber(const Target& uTarget, int iTop, const std::string& sLabel, const std::u32string& sNumber);

    ChatTextRenderer m_oWelcomeFont;
    ChatTextRenderer m_oLabelFont;
    ChatTextRenderer m_oValueFont;
    std::vector<Placement> m_vPlacements;
};
