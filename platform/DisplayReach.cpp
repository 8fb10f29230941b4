/*
 * Decides whether a graphical toolkit could start, by making a trial connection and dropping it
 * again instead of relying on the environment variables being set. The first Check reads the
 * environment and hands it to the second, which splits the platform list and asks CheckPlatform
 * about the entries in order, stopping at the first that passes. CheckPlatform picks the X probe,
 * the Wayland probe or both from the entry's name, and words the problem when neither answers. No
 * state is kept between calls.
 */
#include "platform/DisplayReach.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#if defined(QL_HAVE_XRANDR)
#include <X11/Xlib.h>
#endif

namespace {
bool IsSet(const char* s) {
    return s && *s;
}

bool XDisplayAnswers(const char* sDisplay) {
#if defined(QL_HAVE_XRANDR)
    Display* pDisplay = XOpenDisplay(sDisplay);
    if (!pDisplay)
        return false;
    XCloseDisplay(pDisplay);
    return true;
#else
    (void)sDisplay;
    return true;  // without Xlib the toolkit is left to find out
#endif
}

// A Wayland display is a socket: an absolute path, or a name in the runtime folder.
bool WaylandDisplayAnswers(const char* sWaylandDisplay, const char* sRuntimeDir) {
    std::string sPath = sWaylandDisplay;
    // "wayland-0" with the runtime folder "/run/user/1000" becomes "/run/user/1000/wayland-0"; an
    // absolute path needs no folder.
    if (sPath[0] != '/') {
        if (!IsSet(sRuntimeDir))
            return false;
        sPath = std::string(sRuntimeDir) + "/" + sPath;
    }
    sockaddr_un uAddress{};
    // The path must leave room for its terminating zero, which the copy below includes; a longer
    // one counts as not answering.
    if (sPath.size() >= sizeof(uAddress.sun_path))
        return false;
    uAddress.sun_family = AF_UNIX;
    std::memcpy(uAddress.sun_path, sPath.c_str(), sPath.size() + 1);
    int iSocket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (iSocket < 0)
        return false;
    // A socket file can outlive the server that made it, so only an accepted connection counts.
    const bool bOk = connect(iSocket, reinterpret_cast<const sockaddr*>(&uAddress), sizeof(uAddress)) == 0;
    close(iSocket);
    return bOk;
}

std::string Quoted(const char* s) {
    return std::string("\"") + s + "\"";
}
}  // namespace

bool DisplayReach::Check(std::string& sProblem) {
    return Check(std::getenv("QT_QPA_PLATFORM"), std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"),
                 std::getenv("XDG_RUNTIME_DIR"), sProblem);
}

bool DisplayReach::Check(const char* sPlatform, const char* sDisplay, const char* sWaylandDisplay,
                         const char* sRuntimeDir, std::string& sProblem) {
    sProblem.clear();
    // A list ("xcb;offscreen") is tried in its order until one platform starts, so the list is
    // reachable when any entry is; an empty entry names nothing.
    std::vector<std::string> vNames;
    const std::string sList = IsSet(sPlatform) ? sPlatform : "";
    // "xcb;offscreen" gives 0 to 3, then 4 to 13, and ends with iPos at 14.
    for (size_t iPos = 0; iPos <= sList.size();) {
        size_t iEnd = sList.find(';', iPos);
        if (iEnd == std::string::npos)
            iEnd = sList.size();
        if (iEnd > iPos)
            vNames.push_back(sList.substr(iPos, iEnd - iPos));
        iPos = iEnd + 1;
    }
    // With no name left (unset, empty or just ";"), one empty entry stands for "no platform
    // named", so CheckPlatform tries both display kinds.
    if (vNames.empty())
        vNames.emplace_back();
    std::string sProblems;
    for (const std::string& sEntry : vNames) {
        std::string sOne;
        // Problems gathered from earlier entries are dropped here, so sProblem stays empty on
        // success.
        if (CheckPlatform(sEntry, sDisplay, sWaylandDisplay, sRuntimeDir, sOne))
            return true;
        sProblems += (sProblems.empty() ? "" : "; ") + (vNames.size() > 1 ? sEntry + ": " : std::string()) + sOne;
    }
    // More than one name means sPlatform was set, so it is not null when quoted.
    sProblem = vNames.size() > 1 ? "none of the platforms " + Quoted(sPlatform) + " can start: " + sProblems : sProblems;
    return false;
}

bool DisplayReach::CheckPlatform(const std::string& sPlatform, const char* sDisplay, const char* sWaylandDisplay,
                                 const char* sRuntimeDir, std::string& sProblem) {
    // The platform's name ends at its first option ("xcb:option=value").
    const std::string sName = sPlatform.substr(0, sPlatform.find(':'));
    const bool bX = sName.empty() || sName == "xcb";
    // Searching backwards from position 0 makes this a prefix test: "wayland-egl" matches too.
    const bool bWayland = sName.empty() || sName.rfind("wayland", 0) == 0;
    if (!bX && !bWayland)
        return true;
    if (bX && IsSet(sDisplay) && XDisplayAnswers(sDisplay))
        return true;
    if (bWayland && IsSet(sWaylandDisplay) && WaylandDisplayAnswers(sWaylandDisplay, sRuntimeDir))
        return true;

    // With no platform named and both displays set but silent, the X display is the one reported.
    if (bX && IsSet(sDisplay))
        sProblem = "the X display " + Quoted(sDisplay) + " does not answer";
    else if (bWayland && IsSet(sWaylandDisplay))
        sProblem = "the Wayland display " + Quoted(sWaylandDisplay) + " does not answer";
    else if (bX && bWayland)
        sProblem = "no display is set (neither DISPLAY nor WAYLAND_DISPLAY)";
    else
        sProblem = bX ? "no X display is set (DISPLAY)" : "no Wayland display is set (WAYLAND_DISPLAY)";
    return false;
}
