#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sharing/viewer/window/ViewerCaptionStrip.h"
#include "support/ClientBase.h"

// What the caption buttons of a standalone viewer window offer, kept apart from any window:
// which buttons a presenter and meeting call for, their pictures, the items of their popup
// menus, and the packet a choice becomes on its way to the presenter.
//
// Every function is pure apart from the picture loading, which reads a file; thread-safe.
class ViewerCaptionButtons {
public:
    // Menu item ids: the zoom menu uses ViewerWindowGeometry's; these are the others.
    enum MenuId : int {
        MENU_REBOOT = 40054,
        MENU_REBOOT_TO_SAFEMODE = 40055,
        // "Desktop"; monitor i is MENU_MONITOR_DESKTOP + i.
        MENU_MONITOR_DESKTOP = 41000,
    };
    // A presenter announces at most this many monitors to choose from: the count comes from
    // the wire and must not make a menu of thousands of items.
    static constexpr int MAX_MONITORS = 16;

    // What decides which buttons show: the presenter's machine and this meeting and user.
    struct Conditions {
        bool bRunService = false;
        bool bIsAdministrator = false;
        int iClientType = 0;
        int iSupporterViewOnly = 1;
        int iMonitorCount = 1;
        int iMeetingType = 0;
        int iUserType = 0;
        // The picture is a recording's (the recorder's pseudo-user presents): the zoom menu's
        // fit texts come from the language-qualified dictionary entries.
        bool bRecording = false;
    };
    // The presenter's information with this client's meeting type and user type.
    static Conditions Current(const PresenterInfo& uInfo);

    // The command ids of the buttons to add, in order (they stand right to left): zoom
    // always, the remote-support ones only for a presenter of client type 0 and when the
    // meeting and the user's role allow them.
    static std::vector<int> Buttons(const Conditions& u);
    // The translation key whose entry names the button's picture; null for an unknown id.
    static const char* TranslationKey(int iCommand);

    // A picture file (PNG, GIF, JPEG or BMP) as a button picture; none when it cannot be read
    // or decoded (the button is then drawn empty).
    static std::optional<ViewerCaptionStrip::Picture> LoadPicture(const std::string& sPath);
    // The button's picture: the translator's folder, "image/", and the picture name of the
    // button's translation entry; none without a translator or a picture name.
    static std::optional<ViewerCaptionStrip::Picture> PictureOf(int iCommand);
    // Adds the buttons the conditions call for, each with its picture.
    static void Insert(ViewerCaptionStrip& oStrip, const Conditions& u, int iSpacing);

    struct MenuItem {
        int iId = 0;
        std::string sText;
        bool bChecked = false;
        bool operator==(const MenuItem&) const = default;
    };
    // The zoom menu with the current mode checked; bRecording as in Conditions.
    static std::vector<MenuItem> ZoomMenu(int iCurrentMode, bool bRecording = false);
    static std::vector<MenuItem> RebootMenu();
    // "Desktop" and one item per monitor (at most MAX_MONITORS), the selection checked.
    static std::vector<MenuItem> MonitorMenu(int iMonitorCount, int iSelected);

    // A meeting packet for the presenter: its command and extra text (empty: none).
    struct Packet {
        int iCommand = 0;
        std::string sExtra;
        bool operator==(const Packet&) const = default;
    };
    static Packet RebootPacket(bool bSafeMode);
    static Packet LockClosePacket();
    static Packet MonitorPacket(int iMonitor);
    // The chosen item of the reboot or monitor menu as its packet; none for another id.
    static std::optional<Packet> PacketOfMenuChoice(int iCommand, int iMenuId, int iMonitorCount);

    // The key events of Ctrl+Alt+Del: Control_L, Alt_L and Delete pressed, then released in
    // the opposite order, each as the 5 bytes of a keyboard event (the symbol big-endian,
    // then 1 for a press and 0 for a release).
    static std::vector<std::vector<uint8_t>> ControlAltDeleteEvents();

private:
    // The translation of sKey (language-qualified when asked), sLiteral without one.
    static std::string Text(const char* sKey, const char* sLiteral, bool bLanguageQualified = false);
};
