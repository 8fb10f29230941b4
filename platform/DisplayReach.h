#pragma once

#include <string>

// Whether a window can be shown at all: a graphical program asks before it starts its toolkit,
// which would otherwise end the process with an abort when no display answers.
class DisplayReach {
public:
    // Reads QT_QPA_PLATFORM, DISPLAY, WAYLAND_DISPLAY and XDG_RUNTIME_DIR.
    static bool Check(std::string& sProblem);
    // The rule on given values (null or empty = not set):
    // - a platform named in sPlatform other than "xcb" and "wayland..." needs no display server
    //   here (e.g. "offscreen", "vnc"): true;
    // - "xcb" needs an X display that accepts a connection, "wayland..." a Wayland socket that
    //   does;
    // - no platform named: either of the two;
    // - a list of platforms separated by ';' ("xcb;offscreen"): any one of them, each entry by
    //   the rules above.
    // False fills sProblem with one sentence saying what is missing.
    static bool Check(const char* sPlatform, const char* sDisplay, const char* sWaylandDisplay,
                      const char* sRuntimeDir, std::string& sProblem);

private:
    // One entry of the list, options included.
    static bool CheckPlatform(const std::string& sPlatform, const char* sDisplay, const char* sWaylandDisplay,
                              const char* sRuntimeDir, std::string& sProblem);
};
