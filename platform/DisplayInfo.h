#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/XConnection.h"

// Monitor geometry. With an X display (and RandR built in) the real monitors are read;
// without one, a single 1920 x 1080 monitor is assumed, so headless conversions still get a
// "current desktop size".
//
// The static queries each open a connection of their own, so any thread may ask at any time;
// a caller that asks many times a second (a presenter's pass) keeps an instance instead, which
// reads on one connection it holds, and looks for the panels' and docks' struts again only
// when the server reported that they may have changed. The owner uses an instance from one
// thread at a time.
class DisplayInfo {
public:
    // One monitor as RandR 1.5 lists it: an output's CRTC, or a monitor the user drew on the
    // screen (xrandr --setmonitor), which is what multi-head set-ups without real outputs
    // (one large frame buffer split in two) use.
    struct Monitor {
        bool m_bPrimary = false;
        int m_iLeft = 0;
        int m_iTop = 0;
        int m_iWidth = 0;
        int m_iHeight = 0;
        // The monitor's name atom (or its CRTC on a server before RandR 1.5): it stays the
        // same for as long as the monitor exists, across queries and connections.
        intptr_t m_iHandle = 0;
        // The monitor minus the panels and docks that reserve a strip of it (their struts);
        // the whole monitor when none does.
        int m_iWorkLeft = 0;
        int m_iWorkTop = 0;
        int m_iWorkWidth = 0;
        int m_iWorkHeight = 0;
        std::string m_sName;
    };

    static constexpr int DEFAULT_WIDTH = 1920;
    static constexpr int DEFAULT_HEIGHT = 1080;

    // The primary monitor's size. False (outputs unchanged) when no display answered.
    static bool GetPrimaryMonitorSize(int& iWidth, int& iHeight);
    // The rectangle around all monitors. False (outputs unchanged) when no display answered.
    static bool GetVirtualScreenSize(int& iWidth, int& iHeight);
    // The height of the primary monitor's work area (the desktop minus panels). False when
    // the window manager does not publish one.
    static bool GetWorkAreaHeight(int& iHeight);
    // The active monitors, primary first (when none is marked primary, the one at the origin
    // or else the first listed leads and is marked), the rest in the server's order. False (list empty)
    // when no display answered.
    static bool GetMonitors(std::vector<Monitor>& vMonitors);

    // Connects to the display named sDisplay, or $DISPLAY when null.
    bool Open(const char* sDisplay, std::string& sError);
    void Close();
    bool IsOpen() const { return m_oX.IsOpen(); }
    const std::string& DisplayName() const { return m_oX.Name(); }
    // The monitors as GetMonitors lists them, read on the kept connection. False (list empty)
    // when none could be read; a connection that broke is closed, for the owner to open anew.
    bool ReadMonitors(std::vector<Monitor>& vMonitors);

private:
    // A strip along a screen edge that a panel or dock keeps for itself, in root coordinates
    // (right and bottom exclusive), with the edge it runs along.
    enum class Edge { Left, Right, Top, Bottom };
    struct Strip {
        Edge m_eEdge = Edge::Left;
        long m_iLeft = 0, m_iTop = 0, m_iRight = 0, m_iBottom = 0;
    };
    // What panels and docks reserve of the screen: their strips, or with none, the window
    // manager's one work area for the whole screen (empty when it publishes none).
    struct Reserved {
        std::vector<Strip> m_vStrips;
        std::vector<long> m_vWorkArea;
    };
    // Reads what is reserved by looking at every shown child of the root; with bWatch, each
    // is watched for its struts changing before they are read.
    static Reserved ReadReserved(_XDisplay* pDisplay, bool bWatch);
    static void ApplyReserved(const Reserved& uReserved, std::vector<Monitor>& vMonitors);
    // Reads the events the kept connection has received; true when one says that what is
    // reserved may have changed (a window shown, hidden or gone, a strut or the work area
    // changed, the screen resized).
    bool ReservedMayHaveChanged();

    XConnection m_oX;
    bool m_bWatching = false;
    int m_iRandREvent = 0;
    // What was reserved as last read on the kept connection.
    std::optional<Reserved> m_oReserved;
};
