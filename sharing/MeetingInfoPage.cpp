/*
 * Paints the meeting-information page into a 32-bit buffer. Draw runs the whole job: it checks the
 * buffer, opens the fonts, fills the background and then works down the page, carrying the top of
 * the next line past each optional line that is present. Pieces reach the buffer through Place,
 * which draws a text, records where it went and returns its measured size. Those sizes position
 * the values, the second number column and the line after the number. Labels and values go through
 * DrawnText first, so emptiness is judged on the decoded text.
 */
#include "sharing/MeetingInfoPage.h"

#include <algorithm>

#include "gui/GUIEnvironment.h"
#include "media/ScreenBuffer.h"
#include "media/WindowColour.h"
#include "support/MyLog.h"

namespace {

ChatTextRenderer::FontChoice DialogFace(int iHeight, int iWeight) {
    ChatTextRenderer::FontChoice uChoice;
    uChoice.sFamily = MeetingInfoPage::FONT_FAMILY;
    uChoice.iCellHeight = iHeight;
    uChoice.iWeight = iWeight;
    uChoice.bMonospace = false;
    return uChoice;
}

// The lines of a number text: split at line feeds, carriage returns dropped; a line feed that
// ends the text starts no further line.
std::vector<std::u32string> NumberLines(const std::u32string& sText) {
    // Starting with one empty line keeps back() valid for the first character, and an empty text
    // yields one empty line rather than none.
    std::vector<std::u32string> vLines(1);
    for (char32_t c : sText) {
        if (c == U'\n')
            vLines.emplace_back();
        else if (c != U'\r')
            vLines.back().push_back(c);
    }
    // Only one trailing line is dropped: "a\nb\n" gives a and b, while "a\n\n" still gives a and
    // an empty line.
    if (vLines.size() > 1 && vLines.back().empty())
        vLines.pop_back();
    return vLines;
}

std::u32string JoinLines(const std::vector<std::u32string>& vLines, size_t iFirst, size_t iStep) {
    std::u32string sOut;
    for (size_t i = iFirst; i < vLines.size(); i += iStep) {
        if (i != iFirst)
            sOut.push_back(U'\n');
        sOut += vLines[i];
    }
    return sOut;
}

}  // namespace

MeetingInfoPage::MeetingInfoPage()
    : m_oWelcomeFont(DialogFace(WELCOME_FONT_HEIGHT, ChatTextRenderer::FONT_WEIGHT_BOLD)),
      m_oLabelFont(DialogFace(TEXT_FONT_HEIGHT, ChatTextRenderer::FONT_WEIGHT_BOLD)),
      m_oValueFont(DialogFace(TEXT_FONT_HEIGHT, ChatTextRenderer::FONT_WEIGHT_NORMAL)) {
    m_oWelcomeFont.SetTextColour(TEXT_COLOUR_BGRA);
    m_oLabelFont.SetTextColour(TEXT_COLOUR_BGRA);
    m_oValueFont.SetTextColour(TEXT_COLOUR_BGRA);
}

MeetingInfoPage::Labels MeetingInfoPage::CurrentLabels() {
    Labels u;
    u.m_sHost = GUIEnvironment::Translate("VORIZ.CScreenShare::UpdateAttendeeList.Host") + ": ";
    u.m_sSubject = GUIEnvironment::Translate("VORIZ.IDD_NEW_SCHEDULE_DIALOG.IDC_STATIC_SUBJECT") + " ";
    u.m_sConferenceNumber = GUIEnvironment::Translate("VORIZ.IDD_EDIT_CONFERENCE.IDC_STATIC1") + ": ";
    u.m_sAccessCode = GUIEnvironment::Translate("VORIZ.CInviteAttendee_::OnInitDialog.AccessCode") + ": ";
    return u;
}

// Stops at the first face that fails, so after false the later ones may not have been opened.
bool MeetingInfoPage::Init() {
    // Each Init logs its own failure.
    return m_oWelcomeFont.Init() && m_oLabelFont.Init() && m_oValueFont.Init();
}

std::u32string MeetingInfoPage::DrawnText(const std::string& sUtf8) {
    std::u32string sText = ChatTextRenderer::DecodeUtf8(sUtf8);
    size_t iUnits = 0;
    for (size_t i = 0; i < sText.size(); ++i) {
        // A character from U+10000 up counts as two units, as in a UTF-16 surrogate pair. After
        // 1023 single-unit characters such a character would bring the count to 1025, so the text
        // is cut to 1023 characters and the pair is dropped whole.
        iUnits += sText[i] >= 0x10000 ? 2 : 1;
        if (iUnits > MAX_TEXT_UNITS) {
            sText.resize(i);
            break;
        }
    }
    return sText;
}

// Draws first and moves the text into the placement record afterwards, since sText is empty once
// moved. The extent returned is the one the callers lay out the following pieces with.
ChatTextRenderer::Extent MeetingInfoPage::Place(const Target& uTarget, ChatTextRenderer& rFont, Piece ePiece, int iX,
                                                int iTop, std::u32string sText) {
    const ChatTextRenderer::Extent uExtent =
        rFont.DrawBlock(uTarget.pBits, uTarget.iWidth, uTarget.iHeight, uTarget.iBytesPerLine, iX, iTop, sText);
    m_vPlacements.push_back(Placement{ePiece, iX, iTop, uExtent.iWidth, uExtent.iHeight, std::move(sText)});
    return uExtent;
}

ChatTextRenderer::Extent MeetingInfoPage::PlaceLabelled(const Target& uTarget, Piece eLabel, Piece eValue, int iTop,
                                                        const std::string& sLabel, const std::u32string& sValue) {
    // With a label measured 60 wide and 20 high, the value starts at 80 + 60 + 20 = 160.
    const ChatTextRenderer::Extent uLabel = Place(uTarget, m_oLabelFont, eLabel, LEFT, iTop, DrawnText(sLabel));
    // The value keeps a gap as wide as the label is high.
    return Place(uTarget, m_oValueFont, eValue, LEFT + uLabel.iWidth + uLabel.iHeight, iTop, sValue);
}

int MeetingInfoPage::PlaceNumber(const Target& uTarget, int iTop, const std::string& sLabel,
                                 const std::u32string& sNumber) {
    const ChatTextRenderer::Extent uLabel =
        Place(uTarget, m_oLabelFont, Piece::NUMBER_LABEL, LEFT, iTop, DrawnText(sLabel));
    // Both layouts below start here, so the number lines up the same way as a value from
    // PlaceLabelled.
    const int iValueX = LEFT + uLabel.iWidth + uLabel.iHeight;
    const std::vector<std::u32string> vLines = NumberLines(sNumber);
    if (vLines.size() < 3) {
        const ChatTextRenderer::Extent uBlock =
            Place(uTarget, m_oValueFont, Piece::NUMBER, iValueX, iTop, JoinLines(vLines, 0, 1));
        return iTop + uBlock.iHeight;
    }
    // Long number lists (one number per country) would run off the page as one column.
    const ChatTextRenderer::Extent uFirst =
        Place(uTarget, m_oValueFont, Piece::NUMBER, iValueX, iTop, JoinLines(vLines, 0, 2));
    // The second column depends on the measured width of the first, so the first must be placed
    // before it. With values starting at 160 and a first column 100 wide, it starts at 160 + 100 +
    // 40 = 300.
    const ChatTextRenderer::Extent uSecond = Place(uTarget, m_oValueFont, Piece::NUMBER_SECOND_COLUMN,
                                                   iValueX + uFirst.iWidth + COLUMN_GAP, iTop, JoinLines(vLines, 1, 2));
    // Returns a bottom edge, not a top: the caller adds LINE_STEP to it, whereas after the
    // one-line entries it adds LINE_STEP to their top.
    return iTop + std::max(uFirst.iHeight, uSecond.iHeight);
}

bool MeetingInfoPage::Draw(ScreenBuffer& rTarget, const MeetingInfoText::Texts& uTexts, const Labels& uLabels) {
    // Cleared before the checks, so a Draw that fails leaves no placements from an earlier page.
    m_vPlacements.clear();
    if (!rTarget.IsUsable() || rTarget.m_hBitsPerPixel != 32) {
        LOG_WRITE("MeetingInfoPage::Draw", 2, "no 32-bit buffer to draw into (%ux%u, %u bits)",
                  unsigned(rTarget.m_hWidth), unsigned(rTarget.m_hHeight), unsigned(rTarget.m_hBitsPerPixel));
        return false;
    }
    // The faces are opened before the first pixel is written; that order is what leaves the buffer
    // untouched on failure.
    if (!Init())
        return false;
    const Target uTarget{rTarget.m_pBits, rTarget.m_hWidth, rTarget.m_hHeight, rTarget.m_hBytesPerLine};
    for (int y = 0; y < uTarget.iHeight; ++y) {
        // Rows are stepped by the buffer's own byte count, which may exceed width times four, and
        // the product is formed in size_t so that it cannot overflow an int.
        auto* pRow = reinterpret_cast<uint32_t*>(uTarget.pBits + size_t(y) * size_t(uTarget.iBytesPerLine));
        std::fill(pRow, pRow + uTarget.iWidth, WINDOW_COLOUR_BGRA);
    }

    Place(uTarget, m_oWelcomeFont, Piece::WELCOME, LEFT, WELCOME_TOP, DrawnText(uTexts.m_sWelcome));
    // The host line sits further below the welcome line than the lines below it do.
    int iNextTop = WELCOME_TOP + LINE_STEP;
    const std::u32string sHost = DrawnText(uTexts.m_sHost);
    if (!sHost.empty()) {
        PlaceLabelled(uTarget, Piece::HOST_LABEL, Piece::HOST, HOST_TOP, uLabels.m_sHost, sHost);
        iNextTop = HOST_TOP + LINE_STEP;
    }
    // The subject stands at 180 after a host line and at 120 without one. If it is missing too,
    // iNextTop stays put and the number takes its place.
    const std::u32string sSubject = DrawnText(uTexts.m_sSubject);
    if (!sSubject.empty()) {
        PlaceLabelled(uTarget, Piece::SUBJECT_LABEL, Piece::SUBJECT, iNextTop, uLabels.m_sSubject, sSubject);
        iNextTop += LINE_STEP;
    }
    const std::u32string sNumber = DrawnText(uTexts.m_sConferenceNumber);
    // A number placed at 220 and 60 high ends at 280, so the access code goes to 320.
    if (!sNumber.empty())
        iNextTop = PlaceNumber(uTarget, iNextTop, uLabels.m_sConferenceNumber, sNumber) + LINE_STEP;
    const std::u32string sAccessCode = DrawnText(uTexts.m_sAccessCode);
    if (!sAccessCode.empty())
        PlaceLabelled(uTarget, Piece::ACCESS_CODE_LABEL, Piece::ACCESS_CODE, iNextTop, uLabels.m_sAccessCode,
                      sAccessCode);
    return true;
}
