/*
 * Checks the decision whether a GUI platform choice can start, given the X display, Wayland
 * display and runtime folder it would use. One listening local socket plays the answering Wayland
 * server, and an X display number without a server plays the dead one. A table then runs each
 * combination through the same call, comparing both the verdict and the text that explains a
 * refusal.
 */
#include "platform/DisplayReach.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "common/PrivateTestFolder.h"

namespace {

// A listening socket standing in for a Wayland compositor.
class FakeCompositor {
public:
    explicit FakeCompositor(const std::string& sPath) {
        m_iSocket = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un uAddress{};
        uAddress.sun_family = AF_UNIX;
        // Copying one byte less than the array holds keeps the last byte zero from the
        // initialisation, so the path stays terminated.
        std::strncpy(uAddress.sun_path, sPath.c_str(), sizeof(uAddress.sun_path) - 1);
        // The chain stops at the first step that fails. Nothing here accepts: a client's connect
        // completes from the listen queue alone, whose requested length is 4.
        m_bListening = m_iSocket >= 0 &&
                       bind(m_iSocket, reinterpret_cast<const sockaddr*>(&uAddress), sizeof(uAddress)) == 0 &&
                       listen(m_iSocket, 4) == 0;
    }
    ~FakeCompositor() {
        if (m_iSocket >= 0)
            close(m_iSocket);
    }
    bool Listening() const { return m_bListening; }

private:
    // Stays -1 when no socket could be made, and the destructor then closes nothing.
    int m_iSocket = -1;
    bool m_bListening = false;
};

TEST(DisplayReachTest, EachPlatformNeedsWhatItUses) {
    // Declared before the compositor, so the socket is closed before this folder object is
    // destroyed.
    PrivateTestFolder uFolder("display");
    ASSERT_FALSE(uFolder.Path().empty());
    const std::string sRuntime = uFolder.Path().string();
    FakeCompositor uCompositor(sRuntime + "/wayland-test");
    ASSERT_TRUE(uCompositor.Listening());
    const std::string sSocket = sRuntime + "/wayland-test";
    const char* sNoX = ":4711";  // no X server answers there

    // The four strings after sWhat are passed to Check in this order; a null stands for a variable
    // that is not set.
    struct Row {
        const char* sWhat;
        const char* sPlatform;
        const char* sDisplay;
        const char* sWayland;
        const char* sRuntimeDir;
        bool bReachable;
        // A part of the expected message, looked up only in rows that are not reachable.
        const char* sProblem;
    } aRows[] = {
        {"nothing set", nullptr, nullptr, nullptr, nullptr, false, "no display is set"},
        {"empty values count as unset", "", "", "", "", false, "no display is set"},
        {"offscreen needs no server", "offscreen", nullptr, nullptr, nullptr, true, ""},
        {"a platform with options", "vnc:size=800x600", nullptr, nullptr, nullptr, true, ""},
        {"an X display that does not answer", nullptr, sNoX, nullptr, nullptr, false, "does not answer"},
        {"xcb asks only for X", "xcb", nullptr, "wayland-test", sRuntime.c_str(), false, "no X display"},
        {"a Wayland socket in the runtime folder", nullptr, nullptr, "wayland-test", sRuntime.c_str(), true, ""},
        {"a Wayland socket by absolute path", nullptr, nullptr, sSocket.c_str(), nullptr, true, ""},
        {"no X, but Wayland answers", nullptr, sNoX, "wayland-test", sRuntime.c_str(), true, ""},
        {"a Wayland name without runtime folder", nullptr, nullptr, "wayland-test", nullptr, false,
         "does not answer"},
        {"a Wayland socket nobody listens on", "wayland", nullptr, "wayland-gone", sRuntime.c_str(), false,
         "the Wayland display \"wayland-gone\" does not answer"},
        {"wayland asks only for Wayland", "wayland-egl", sNoX, nullptr, nullptr, false, "no Wayland display"},
        {"a list falls back to a platform without server", "xcb;offscreen", sNoX, nullptr, nullptr, true, ""},
        {"a list is tried past its first entry", "wayland;xcb:option", nullptr, nullptr, nullptr, false,
         "no X display"},
        {"a list of display servers none of which answers", "xcb;wayland", sNoX, nullptr, nullptr, false,
         "none of the platforms"},
        {"a list falls back to Wayland", "xcb;wayland", sNoX, "wayland-test", sRuntime.c_str(), true, ""},
        {"a list whose entries all fail names each", "wayland;xcb", sNoX, nullptr, nullptr, false,
         "none of the platforms \"wayland;xcb\" can start: wayland: no Wayland display is set (WAYLAND_DISPLAY); "
         "xcb: the X display \":4711\" does not answer"},
        {"a list that is not only X asks no X display", "wayland;vnc", nullptr, nullptr, nullptr, true, ""},
        {"empty entries name nothing", ";;", nullptr, nullptr, nullptr, false, "no display is set"},
    };
    for (const Row& r : aRows) {
        // Filled beforehand so that a reachable row passes only if Check empties the text itself.
        std::string sProblem = "stale";
        EXPECT_EQ(DisplayReach::Check(r.sPlatform, r.sDisplay, r.sWayland, r.sRuntimeDir, sProblem), r.bReachable)
            << r.sWhat;
        if (r.bReachable) {
            EXPECT_EQ(sProblem, "") << r.sWhat;
        } else {
            // A substring is enough: the "xcb;wayland" row looks only for "none of the platforms",
            // while the "wayland;xcb" row also pins each entry's reason, in list order.
            EXPECT_NE(sProblem.find(r.sProblem), std::string::npos) << r.sWhat << ": " << sProblem;
        }
    }
}

}  // namespace
