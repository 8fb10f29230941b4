// Which caption buttons a viewer window shows, their pictures, their menus and the packets
// their choices become.

#include "sharing/viewer/window/ViewerCaptionButtons.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/PrivateTestFolder.h"
#include "media/codecs/CxImage.h"
#include "support/Participant.h"
#include "support/Translator.h"

namespace {

using Buttons = ViewerCaptionButtons;
// Button lists below are compared as whole vectors, so a row such as {Z, REBOOT, CAD, MONITOR}
// fixes the order of the buttons as well as which ones appear.
constexpr int Z = ViewerCaptionStrip::CAPTION_ZOOM;
constexpr int CAD = ViewerCaptionStrip::CAPTION_CONTROL_ALT_DELETE;
constexpr int REBOOT = ViewerCaptionStrip::CAPTION_FORCE_REBOOT;
constexpr int LOCK = ViewerCaptionStrip::CAPTION_LOCK_CLOSE_SUPPORTEE;
constexpr int MONITOR = ViewerCaptionStrip::CAPTION_MULTI_MONITOR_SELECT;

// The tests here need no translator, or their own: the literal texts are the ones checked.
class NoTranslator {
public:
    // The global is put back by the destructor, so later tests in the same process find the
    // translator they had, even when an ASSERT leaves the test early.
    NoTranslator() : m_pSaved(g_oTranslator) { g_oTranslator = nullptr; }
    ~NoTranslator() { g_oTranslator = m_pSaved; }

private:
    Translator* m_pSaved;
};

// A picture file of w x h in one colour (B, G, R, A in uBgra's bytes).
void WritePng(const std::filesystem::path& uPath, int w, int h, uint32_t uBgra) {
    // Four bytes per pixel with no padding between lines: the 12 x 10 picture used below takes 480
    // bytes, 48 to a line.
    std::vector<uint8_t> v(size_t(w) * h * 4);
    for (size_t i = 0; i < v.size(); i += 4) {
        // The lowest byte goes first, so 0xFF2040C0 becomes C0 40 20 FF: blue C0, green 40, red
        // 20, opaque.
        v[i] = uint8_t(uBgra);
        v[i + 1] = uint8_t(uBgra >> 8);
        v[i + 2] = uint8_t(uBgra >> 16);
        v[i + 3] = uint8_t(uBgra >> 24);
    }
    CxImage o;
    uint8_t* p = nullptr;
    int32_t n = 0;
    // A failing ASSERT returns from this helper only. The calling test goes on and then fails
    // where it tries to load the picture.
    ASSERT_TRUE(o.CreateFromArray(v.data(), uint32_t(w), uint32_t(h), 32, uint32_t(w * 4), false));
    ASSERT_TRUE(o.Encode(p, n, CXIMAGE_FORMAT_PNG));
    std::ofstream(uPath, std::ios::binary).write(reinterpret_cast<const char*>(p), n);
    // Encode hands over a buffer that belongs to the caller, and it is released with free, not
    // delete.
    free(p);
}

// Each row gives one set of conditions and the full list of buttons expected from it. Zoom stands
// first in every row, and the other buttons depend on the service, the administrator right, the
// client type, the meeting type and the role. In remote access, for example, going from two
// monitors to one takes away only MONITOR.
TEST(ViewerCaptionButtonsTest, ThePresenterMeetingAndRoleDecideTheButtons) {
    struct Row {
        const char* sName;
        Buttons::Conditions u;
        std::vector<int> vButtons;
    };
    // User types are bits that add up: the host and the supportee carry the attendee bit too. A
    // role therefore has to be found by testing its bit, not by comparing the whole value.
    const int ATTENDEE = USER_TYPE_ATTENDEE, HOST = USER_TYPE_HOST | USER_TYPE_ATTENDEE;
    const int SUPPORTEE = USER_TYPE_SUPPORTEE | USER_TYPE_ATTENDEE;
    // Fields: service, administrator, client type, supporter view only, monitors, meeting type, user type.
    const Row aRows[] = {
        {"a presenter without a service (Linux) in a plain meeting", {false, false, 0, 1, 1, 0, ATTENDEE}, {Z}},
        {"a presenter without a service in remote access", {false, true, 0, 1, 1, 2, ATTENDEE}, {Z}},
        {"another client type keeps zoom only", {true, true, 1, 1, 2, 2, ATTENDEE}, {Z}},
        {"a service without administrator: Ctrl+Alt+Del", {true, false, 0, 1, 1, 0, ATTENDEE}, {Z, CAD}},
        {"remote access, a viewer, two monitors", {true, true, 0, 1, 2, 2, ATTENDEE}, {Z, REBOOT, CAD, MONITOR}},
        {"remote access, one monitor", {true, true, 0, 1, 1, 2, ATTENDEE}, {Z, REBOOT, CAD}},
        {"remote access, the host", {true, true, 0, 1, 2, 2, HOST}, {Z, CAD}},
        {"remote support, the supporter who may act", {true, true, 0, 1, 2, 1, ATTENDEE}, {Z, REBOOT, CAD, MONITOR}},
        {"remote support, the supporter only viewing", {true, true, 0, 0, 2, 1, ATTENDEE}, {Z, CAD}},
        {"remote support, the supportee", {true, true, 0, 1, 2, 1, SUPPORTEE}, {Z, CAD}},
        {"remote support, the host locks or closes", {false, false, 0, 1, 1, 1, HOST}, {Z, LOCK}},
        {"remote support, the host of a viewing supporter", {false, false, 0, 0, 1, 1, HOST}, {Z}},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        EXPECT_EQ(Buttons::Buttons(r.u), r.vButtons);
    }
}

TEST(ViewerCaptionButtonsTest, MenusListTheirItemsWithTheCurrentOneChecked) {
    NoTranslator uNone;
    // Mode 3 is the current one here, and it has to check the entry at index 3, id 40046, whose
    // text is "90%".
    const std::vector<Buttons::MenuItem> vZoom = Buttons::ZoomMenu(3);
    // The ids do not run in numeric order: the two fit modes come first, then 100% and the rest.
    // The list pins the order in which the user sees them.
    const std::vector<int> vIds{40053, 40052, 40045, 40046, 40047, 40048, 40049, 40050, 40042, 40043, 40044};
    ASSERT_EQ(vZoom.size(), vIds.size());
    for (size_t i = 0; i < vZoom.size(); ++i) {
        EXPECT_EQ(vZoom[i].iId, vIds[i]);
        // Comparing the flag on every entry also proves that no second item is checked.
        EXPECT_EQ(vZoom[i].bChecked, vZoom[i].iId == 40046) << "90 % is mode 3";
    }
    EXPECT_EQ(vZoom[0].sText, "Fit to Screen up to 100%");
    EXPECT_EQ(vZoom[3].sText, "90%");

    EXPECT_EQ(Buttons::RebootMenu(), (std::vector<Buttons::MenuItem>{{40054, "Reboot", false},
                                                                      {40055, "Reboot to Safe Mode", false}}));
    // Item ids are 41000 plus the monitor number, and number 0 is the whole desktop. Three
    // monitors therefore give four items, and current monitor 2 checks 41002.
    EXPECT_EQ(Buttons::MonitorMenu(3, 2),
              (std::vector<Buttons::MenuItem>{{41000, "Desktop", false},
                                              {41001, "Monitor 1", false},
                                              {41002, "Monitor 2", true},
                                              {41003, "Monitor 3", false}}));
    // The count comes from the presenter: a huge one makes no huge menu.
    EXPECT_EQ(Buttons::MonitorMenu(100000, 0).size(), size_t(Buttons::MAX_MONITORS) + 1);
    // A negative count is treated like none: only the desktop item is left.
    EXPECT_EQ(Buttons::MonitorMenu(-5, 0).size(), 1u);
}

// A recording's window names its fit modes from the language-qualified entries ("GER." and
// the key, else "ENG." and the key); a live one from the plain entries; without an entry the
// literal text stays.
TEST(ViewerCaptionButtonsTest, ARecordingsFitTextsAreLanguageQualified) {
    // The dictionaries are filled unevenly on purpose. The plain fit text exists in German only,
    // its qualified form in German too, and the "up to 100%" text only under "ENG.". Each expected
    // text can thus come from one place alone.
    Translator uTranslator;
    uTranslator.m_sLanguage = "GER";
    uTranslator.m_oDictionary["VORIZ.MENU.VIEWER.ZOOM.FIT_TO_SCREEN"] = {"Einpassen", ""};
    uTranslator.m_oDictionary["GER.VORIZ.MENU.VIEWER.ZOOM.FIT_TO_SCREEN"] = {"Einpassen (Aufnahme)", ""};
    uTranslator.m_oEnglishDictionary["ENG.VORIZ.MENU.VIEWER.ZOOM.FIT_TO_SCREEN_UPTO_100"] = {"Fit, at most 100%", ""};
    Translator* pSaved = g_oTranslator;
    g_oTranslator = &uTranslator;
    struct Row {
        const char* sWhat;
        bool bRecording;
        const char* sFitUpTo100;
        const char* sFit;
    };
    const Row aRows[] = {
        {"a live meeting", false, "Fit to Screen up to 100%", "Einpassen"},
        {"a recording", true, "Fit, at most 100%", "Einpassen (Aufnahme)"},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sWhat);
        // Tracing the first item: live, the plain key is in neither dictionary, so the literal
        // stays. For a recording, "GER." plus the key is missing, so the "ENG." entry is taken.
        // The third item has no entry at all and keeps "100%" in both rows.
        const std::vector<Buttons::MenuItem> v = Buttons::ZoomMenu(0, r.bRecording);
        ASSERT_GE(v.size(), 3u);
        EXPECT_EQ(v[0].sText, r.sFitUpTo100);
        EXPECT_EQ(v[1].sText, r.sFit);
        EXPECT_EQ(v[2].sText, "100%");
    }
    g_oTranslator = pSaved;
}

TEST(ViewerCaptionButtonsTest, AChoiceBecomesItsPacket) {
    struct Row {
        const char* sName;
        int iCommand, iMenuId, iMonitors;
        // An empty optional means that the choice sends nothing to the presenter.
        std::optional<Buttons::Packet> oPacket;
    };
    const Row aRows[] = {
        {"reboot", REBOOT, 40054, 1, Buttons::Packet{82, "RebootToSafeMode=false"}},
        {"reboot to safe mode", REBOOT, 40055, 1, Buttons::Packet{82, "RebootToSafeMode=true"}},
        {"a monitor item in the reboot menu", REBOOT, 41000, 1, std::nullopt},
        {"the desktop", MONITOR, 41000, 2, Buttons::Packet{135, "MonitorSelect=0\rHightlight=0"}},
        {"the last monitor", MONITOR, 41002, 2, Buttons::Packet{135, "MonitorSelect=2\rHightlight=0"}},
        {"a monitor beyond the count", MONITOR, 41003, 2, std::nullopt},
        {"below the desktop", MONITOR, 40999, 2, std::nullopt},
        {"zoom items are the window's own", Z, 40045, 1, std::nullopt},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        // The command decides which ids are valid: 41000 is the desktop under MONITOR but gives
        // nothing under REBOOT. With two monitors the accepted ids are 41000 to 41002, and the
        // number sent is the id less 41000, so 41002 becomes MonitorSelect=2.
        EXPECT_EQ(Buttons::PacketOfMenuChoice(r.iCommand, r.iMenuId, r.iMonitors), r.oPacket);
    }
    EXPECT_EQ(Buttons::LockClosePacket(), (Buttons::Packet{83, ""}));
    using B = std::vector<uint8_t>;
    // Each event is five bytes: two zeros, the key symbol with its high byte first, then 1 for a
    // press or 0 for a release. The order matters, because Delete has to go down while Control and
    // Alt are still held.
    EXPECT_EQ(Buttons::ControlAltDeleteEvents(),
              (std::vector<B>{B{0, 0, 0xFF, 0xE3, 1}, B{0, 0, 0xFF, 0xE9, 1}, B{0, 0, 0xFF, 0xFF, 1},
                              B{0, 0, 0xFF, 0xFF, 0}, B{0, 0, 0xFF, 0xE9, 0}, B{0, 0, 0xFF, 0xE3, 0}}))
        << "Control_L, Alt_L and Delete pressed, then released the other way round";
}

// Covers the whole way of a picture: from the file to pixels, from the dictionary entry to the
// file, and from the strip to the painted buffer.
TEST(ViewerCaptionButtonsTest, PicturesComeFromTheTranslatorsImageFolderAndAMissingOneLeavesTheButtonEmpty) {
    PrivateTestFolder uFolder("captionpictures");
    std::filesystem::create_directories(uFolder.Path() / "image");
    WritePng(uFolder.Path() / "image" / "zoom.png", 12, 10, 0xFF2040C0);
    std::ofstream(uFolder.Path() / "image" / "broken.png", std::ios::binary) << "\x89PNG not really";
    // Opening the stream is enough to create the file, which stays at zero bytes.
    std::ofstream(uFolder.Path() / "image" / "empty.png", std::ios::binary);

    std::optional<ViewerCaptionStrip::Picture> o = Buttons::LoadPicture((uFolder.Path() / "image" / "zoom.png").string());
    ASSERT_TRUE(o);
    EXPECT_EQ(o->iWidth, 12);
    EXPECT_EQ(o->iHeight, 10);
    // The pixel comes back as the same 32-bit value that was written, with alpha in the top byte
    // and blue in the lowest.
    EXPECT_EQ(o->vPixels[0], 0xFF2040C0u);
    // The three ways to fail are a file that only starts like a PNG, one with no bytes and one
    // that does not exist. All of them give an empty optional.
    for (const char* sFile : {"broken.png", "empty.png", "absent.png"}) {
        SCOPED_TRACE(sFile);
        EXPECT_FALSE(Buttons::LoadPicture((uFolder.Path() / "image" / sFile).string()));
    }

    Translator uTranslator;
    uTranslator.m_sLanguage = Translator::LANGUAGE_TYPE_ENGLISH;
    // The directory is the parent of "image", and the second text of a dictionary entry is the
    // file name inside that folder.
    uTranslator.m_sDirectory = uFolder.Path().string();
    uTranslator.m_oEnglishDictionary["VORIZ.BUTTON.VIEWER.ZOOM"] = {"Zoom", "zoom.png"};
    uTranslator.m_oEnglishDictionary["VORIZ.BUTTON.VIEWER.CONTROL_ALT_DELETE"] = {"Ctrl+Alt+Del", "broken.png"};
    Translator* pSaved = g_oTranslator;
    g_oTranslator = &uTranslator;
    ViewerCaptionStrip oStrip;
    oStrip.SetStripWidth(200);
    Buttons::Conditions u;
    u.bRunService = true;
    Buttons::Insert(oStrip, u, 2);
    // Insert has already fetched the pictures, so the strip can be measured and painted without
    // the translator. Restoring it before the assertions keeps the global from pointing at a local
    // object if one of them ends the test.
    g_oTranslator = pSaved;

    ASSERT_EQ(oStrip.Count(), 2);
    EXPECT_EQ(oStrip.CommandId(0), Z);
    EXPECT_EQ(oStrip.CommandId(1), CAD);
    const ViewerCaptionStrip::Rect rZoom = oStrip.ButtonRect(0), rEmpty = oStrip.ButtonRect(1);
    // The frame takes 2 pixels on each side, so a 12-pixel picture makes a button 16 wide.
    EXPECT_EQ(rZoom.iRight - rZoom.iLeft, 12 + 4) << "the picture's width and the frame";
    EXPECT_EQ(rEmpty.iRight - rEmpty.iLeft, ViewerCaptionStrip::EMPTY_BUTTON_SIZE + 4) << "no picture: empty";
    std::vector<uint32_t> v(size_t(200) * oStrip.StripHeight());
    ASSERT_TRUE(oStrip.Paint(v.data(), 200, oStrip.StripHeight(), 200 * 4));
    const int xMid = (rZoom.iLeft + rZoom.iRight) / 2, yMid = (rZoom.iTop + rZoom.iBottom) / 2;
    // The picture is centred, so the middle of the button lies inside it although it is lower than
    // the face. The mask drops the alpha byte, which is not part of this check.
    EXPECT_EQ(v[size_t(yMid) * 200 + xMid] & 0xFFFFFF, 0x2040C0u) << "the picture fills the button's face";
}

// The pictures that come with the program: every button finds its own through the English
// dictionary.
TEST(ViewerCaptionButtonsTest, EveryButtonHasTheShippedPicture) {
    Translator uTranslator;
    // QL_SOURCE_DIR has to be defined by the build, so that the test reads the resources in the
    // source tree wherever it is run from.
    uTranslator.m_sDirectory = std::string(QL_SOURCE_DIR) + "/resources";
    ASSERT_TRUE(uTranslator.LoadDictionary(0x0409, 0x0409, "client"));
    Translator* pSaved = g_oTranslator;
    g_oTranslator = &uTranslator;
    for (int iCommand : {Z, CAD, REBOOT, LOCK, MONITOR}) {
        SCOPED_TRACE(iCommand);
        const std::optional<ViewerCaptionStrip::Picture> o = Buttons::PictureOf(iCommand);
        ASSERT_TRUE(o);
        EXPECT_EQ(o->iWidth, 16);
        EXPECT_EQ(o->iHeight, 16);
        // One pixel that is at least half opaque is enough. A fully transparent picture would have
        // the right size and still show an empty button.
        EXPECT_TRUE(std::any_of(o->vPixels.begin(), o->vPixels.end(), [](uint32_t u) { return (u >> 24) >= 0x80; }))
            << "something is drawn";
    }
    g_oTranslator = pSaved;
}

}  // namespace
