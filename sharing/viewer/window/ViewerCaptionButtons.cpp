/*
 * Decides which buttons a viewer's caption strip carries, finds their pictures and texts, and
 * turns menu choices into commands for the presenter's side. Current gathers the facts, Buttons
 * derives an ordered list of command ids from them, and Insert puts each one on the strip with the
 * picture PictureOf finds through the translator. The menu builders number their items so that
 * PacketOfMenuChoice can map a chosen id back to a packet. Nothing is sent from here: packets and
 * key events are returned to the caller, and a failed picture or text lookup ends in an empty
 * picture or a literal text.
 */
#include "sharing/viewer/window/ViewerCaptionButtons.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "media/codecs/CxImage.h"
#include "sharing/viewer/window/ViewerWindowGeometry.h"
#include "support/MeetingCommands.h"
#include "support/MyLog.h"
#include "support/Participant.h"
#include "support/Translator.h"

namespace {

constexpr const char* FN_PICTURE = "ViewerCaptionButtons::LoadPicture";

// Button pictures are caption-sized; a file larger than this is not one of them.
constexpr std::streamoff MAX_PICTURE_BYTES = 4 << 20;

// X key symbols of the keys Ctrl+Alt+Del presses.
constexpr uint32_t KEYSYM_CONTROL_L = 0xFFE3;
constexpr uint32_t KEYSYM_ALT_L = 0xFFE9;
constexpr uint32_t KEYSYM_DELETE = 0xFFFF;

// Remote support (1) and remote access (2), where the remote-control buttons live.
constexpr int MEETING_REMOTE_SUPPORT = 1;
constexpr int MEETING_REMOTE_ACCESS = 2;

// Five bytes: the key symbol with its high byte first, then 1 for press or 0 for release. Pressing
// Delete (0xFFFF) gives 00 00 FF FF 01.
std::vector<uint8_t> KeyEvent(uint32_t uKeySym, bool bPress) {
    return {uint8_t(uKeySym >> 24), uint8_t(uKeySym >> 16), uint8_t(uKeySym >> 8), uint8_t(uKeySym),
            uint8_t(bPress ? 1 : 0)};
}

}  // namespace

// A snapshot joining the presenter's details with this process's own meeting type and user type.
// Later changes to either do not reach it, so call again before rebuilding the strip.
ViewerCaptionButtons::Conditions ViewerCaptionButtons::Current(const PresenterInfo& uInfo) {
    Conditions u;
    u.bRunService = uInfo.m_bRunAsService;
    u.bIsAdministrator = uInfo.m_bIsAdmin;
    u.iClientType = uInfo.m_iClientType;
    u.iSupporterViewOnly = uInfo.m_iSupporterViewOnly;
    u.iMonitorCount = uInfo.m_iMonitorCount;
    u.iMeetingType = ClientBase::m_iMeetingType.load();
    u.iUserType = ClientBase::m_iUserType;
    return u;
}

// The order of the result is the order in which Insert adds the buttons. For example, client type
// 0, meeting type 1, a viewer who is neither host nor supportee, iSupporterViewOnly 1,
// administrator and service both true and two monitors give zoom, reboot, Ctrl+Alt+Del and monitor
// select.
std::vector<int> ViewerCaptionButtons::Buttons(const Conditions& u) {
    std::vector<int> v{ViewerCaptionStrip::CAPTION_ZOOM};
    // Any client type other than 0 leaves zoom alone, whatever the other conditions say.
    if (u.iClientType != 0)
        return v;
    const bool bHost = (u.iUserType & USER_TYPE_HOST) != 0;
    const bool bSupportee = (u.iUserType & USER_TYPE_SUPPORTEE) != 0;
    // The supporter of a remote-support meeting that lets it act, or anyone but the host of a
    // remote-access meeting: the two viewers who work on the presenter's computer.
    const bool bActingViewer = (u.iMeetingType == MEETING_REMOTE_SUPPORT && !bSupportee && u.iSupporterViewOnly == 1) ||
                               (u.iMeetingType == MEETING_REMOTE_ACCESS && !bHost);
    if (u.bIsAdministrator && u.bRunService && bActingViewer)
        v.push_back(ViewerCaptionStrip::CAPTION_FORCE_REBOOT);
    // Running as a service is enough here; neither administrator rights nor an acting viewer is
    // required, unlike for the reboot button.
    if (u.bRunService)
        v.push_back(ViewerCaptionStrip::CAPTION_CONTROL_ALT_DELETE);
    if (u.iMonitorCount >= 2 && bActingViewer)
        v.push_back(ViewerCaptionStrip::CAPTION_MULTI_MONITOR_SELECT);
    if (bHost && u.iMeetingType == MEETING_REMOTE_SUPPORT && u.iSupporterViewOnly == 1)
        v.push_back(ViewerCaptionStrip::CAPTION_LOCK_CLOSE_SUPPORTEE);
    return v;
}

// Null for a command without a picture key, which PictureOf turns into no picture.
const char* ViewerCaptionButtons::TranslationKey(int iCommand) {
    switch (iCommand) {
    case ViewerCaptionStrip::CAPTION_ZOOM: return "VORIZ.BUTTON.VIEWER.ZOOM";
    case ViewerCaptionStrip::CAPTION_FORCE_REBOOT: return "VORIZ.BUTTON.VIEWER.FORCE_REBOOT";
    case ViewerCaptionStrip::CAPTION_CONTROL_ALT_DELETE: return "VORIZ.BUTTON.VIEWER.CONTROL_ALT_DELETE";
    case ViewerCaptionStrip::CAPTION_MULTI_MONITOR_SELECT: return "VORIZ.BUTTON.VIEWER.MULTI_MONITOR_SELECT";
    case ViewerCaptionStrip::CAPTION_LOCK_CLOSE_SUPPORTEE: return "VORIZ.BUTTON.VIEWER.LOCK_CLOSE_SUPPORTEE";
    default: return nullptr;
    }
}

std::optional<ViewerCaptionStrip::Picture> ViewerCaptionButtons::LoadPicture(const std::string& sPath) {
    std::ifstream oFile(sPath, std::ios::binary | std::ios::ate);
    if (!oFile) {
        LOG_WRITE(FN_PICTURE, 2, "%s cannot be opened; the button stays empty", sPath.c_str());
        return std::nullopt;
    }
    // The file was opened at its end, so the position is its size. A failed tellg gives -1 and is
    // caught by the same test as an empty file.
    const std::streamoff iSize = oFile.tellg();
    if (iSize <= 0 || iSize > MAX_PICTURE_BYTES) {
        LOG_WRITE(FN_PICTURE, 2, "%s: %lld bytes is no button picture", sPath.c_str(), static_cast<long long>(iSize));
        return std::nullopt;
    }
    std::vector<uint8_t> vBytes(static_cast<size_t>(iSize));
    // Back to the start, or the read would begin at the end and fail.
    oFile.seekg(0);
    if (!oFile.read(reinterpret_cast<char*>(vBytes.data()), iSize)) {
        LOG_WRITE(FN_PICTURE, 2, "%s cannot be read", sPath.c_str());
        return std::nullopt;
    }
    CxImage oImage;
    if (!oImage.Decode(vBytes.data(), uint32_t(vBytes.size()), CXIMAGE_FORMAT_UNKNOWN) || !oImage.IsValid()) {
        LOG_WRITE(FN_PICTURE, 2, "%s does not decode: %s", sPath.c_str(), oImage.GetLastError());
        return std::nullopt;
    }
    ViewerCaptionStrip::Picture u;
    u.iWidth = int(oImage.GetWidth());
    u.iHeight = int(oImage.GetHeight());
    // Both factors are widened first, so the product is not computed in int.
    u.vPixels.resize(size_t(u.iWidth) * size_t(u.iHeight));
    // The loop steps four bytes per pixel with no gap between rows, so it relies on the decoder's
    // bits being packed that way. Bytes 10 20 30 80 (hex) become 0x80302010 with alpha and
    // 0xFF302010 without.
    const uint8_t* p = oImage.GetBits();
    // B, G, R, A bytes to 0xAARRGGBB; a picture without alpha is opaque.
    for (size_t i = 0; i < u.vPixels.size(); ++i, p += 4)
        u.vPixels[i] = (oImage.AlphaIsValid() ? uint32_t(p[3]) << 24 : 0xFF000000u) | uint32_t(p[2]) << 16 |
                       uint32_t(p[1]) << 8 | uint32_t(p[0]);
    return u;
}

std::optional<ViewerCaptionStrip::Picture> ViewerCaptionButtons::PictureOf(int iCommand) {
    const char* sKey = TranslationKey(iCommand);
    Translator* pTranslator = g_oTranslator;
    if (!sKey || !pTranslator)
        return std::nullopt;
    const std::string sName = pTranslator->Translate(sKey).m_sImage;
    // A name containing a slash is refused, so the picture is looked up directly in the image
    // folder.
    if (sName.empty() || sName.find('/') != std::string::npos)
        return std::nullopt;
    std::string sFolder = pTranslator->m_sDirectory;
    // The slash is added only where it is missing: folder "lang" and name "zoom.png" give
    // "lang/image/zoom.png". An empty folder stays empty and yields a relative path.
    if (!sFolder.empty() && sFolder.back() != '/')
        sFolder += '/';
    return LoadPicture(sFolder + "image/" + sName);
}

// A button whose picture is missing is still inserted, with an empty optional in its place.
void ViewerCaptionButtons::Insert(ViewerCaptionStrip& oStrip, const Conditions& u, int iSpacing) {
    for (int iCommand : Buttons(u))
        oStrip.InsertButton(iCommand, iSpacing, PictureOf(iCommand));
}

// The literal is used both when there is no translator and when the translation is empty, so a
// missing entry does not leave a blank label.
std::string ViewerCaptionButtons::Text(const char* sKey, const char* sLiteral, bool bLanguageQualified) {
    if (Translator* pTranslator = g_oTranslator) {
        std::string s =
            (bLanguageQualified ? pTranslator->TranslateWithLanguage(sKey) : pTranslator->Translate(sKey)).m_sText;
        if (!s.empty())
            return s;
    }
    return sLiteral;
}

// An entry without a translation key keeps its literal text. bRecording selects the
// language-qualified lookup for the others.
std::vector<ViewerCaptionButtons::MenuItem> ViewerCaptionButtons::ZoomMenu(int iCurrentMode, bool bRecording) {
    std::vector<MenuItem> v;
    const ViewerWindowGeometry::ZoomMenuItem* p = ViewerWindowGeometry::ZoomMenu();
    for (int i = 0; i < ViewerWindowGeometry::ZOOM_MENU_SIZE; ++i)
        v.push_back({p[i].iMenuId,
                     p[i].sTranslationKey ? Text(p[i].sTranslationKey, p[i].sText, bRecording) : p[i].sText,
                     p[i].iMode == iCurrentMode});
    return v;
}

std::vector<ViewerCaptionButtons::MenuItem> ViewerCaptionButtons::RebootMenu() {
    return {{MENU_REBOOT, Text("VORIZ.MENU.VIEWER.REBOOT", "Reboot"), false},
            {MENU_REBOOT_TO_SAFEMODE, Text("VORIZ.MENU.VIEWER.REBOOT_TO_SAFEMODE", "Reboot to Safe Mode"), false}};
}

// Item ids are MENU_MONITOR_DESKTOP plus the monitor number, with 0 for the whole desktop;
// PacketOfMenuChoice depends on this numbering. With two monitors and iSelected 2 the items are
// Desktop, Monitor 1 and Monitor 2, the last one checked.
std::vector<ViewerCaptionButtons::MenuItem> ViewerCaptionButtons::MonitorMenu(int iMonitorCount, int iSelected) {
    std::vector<MenuItem> v{{MENU_MONITOR_DESKTOP, Text("VORIZ::Desktop", "Desktop"), iSelected == 0}};
    const std::string sMonitor = Text("VORIZ::Monitor", "Monitor");
    for (int i = 1; i <= std::min(iMonitorCount, MAX_MONITORS); ++i)
        v.push_back({MENU_MONITOR_DESKTOP + i, sMonitor + " " + std::to_string(i), iSelected == i});
    return v;
}

ViewerCaptionButtons::Packet ViewerCaptionButtons::RebootPacket(bool bSafeMode) {
    return {MeetingCommand::VIEWER_FORCE_REBOOT_CLIENTCONTROLLER,
            std::string("RebootToSafeMode=") + (bSafeMode ? "true" : "false")};
}

ViewerCaptionButtons::Packet ViewerCaptionButtons::LockClosePacket() {
    return {MeetingCommand::VIEWER_LOCK_CLOSE_CLIENTCONTROLLER, std::string()};
}

ViewerCaptionButtons::Packet ViewerCaptionButtons::MonitorPacket(int iMonitor) {
    // "Hightlight" is spelt as the presenter reads it.
    return {MeetingCommand::VIEWER_MULTI_MONITOR_SELECT_CLIENTCONTROLLER,
            "MonitorSelect=" + std::to_string(iMonitor) + "\rHightlight=0"};
}

// Only the reboot and monitor menus lead to a packet; any other command, or an id outside its
// menu, gives nothing.
std::optional<ViewerCaptionButtons::Packet> ViewerCaptionButtons::PacketOfMenuChoice(int iCommand, int iMenuId,
                                                                                     int iMonitorCount) {
    if (iCommand == ViewerCaptionStrip::CAPTION_FORCE_REBOOT) {
        if (iMenuId == MENU_REBOOT || iMenuId == MENU_REBOOT_TO_SAFEMODE)
            return RebootPacket(iMenuId == MENU_REBOOT_TO_SAFEMODE);
        return std::nullopt;
    }
    if (iCommand == ViewerCaptionStrip::CAPTION_MULTI_MONITOR_SELECT) {
        // Undoes MonitorMenu's numbering and applies the same upper limit. If the count passed now
        // is 2, an item for monitor 3 from an earlier menu yields no packet.
        const int iMonitor = iMenuId - MENU_MONITOR_DESKTOP;
        if (iMonitor >= 0 && iMonitor <= std::min(iMonitorCount, MAX_MONITORS))
            return MonitorPacket(iMonitor);
    }
    return std::nullopt;
}

// The order matters: both modifiers go down before Delete and are released after it, in reverse,
// so Delete arrives while they are held and no key stays pressed at the end.
std::vector<std::vector<uint8_t>> ViewerCaptionButtons::ControlAltDeleteEvents() {
    return {KeyEvent(KEYSYM_CONTROL_L, true), KeyEvent(KEYSYM_ALT_L, true),  KeyEvent(KEYSYM_DELETE, true),
            KeyEvent(KEYSYM_DELETE, false),   KeyEvent(KEYSYM_ALT_L, false), KeyEvent(KEYSYM_CONTROL_L, false)};
}
