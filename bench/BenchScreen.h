#pragma once

// The screen a benchmark draws on and the presenter reads: a private Xvfb of the given size,
// made the process's display, with one open connection and a graphics context on its root
// window, closed with the object. Header-only.

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

#include "common/XvfbServer.h"

class BenchScreen {
public:
    BenchScreen() = default;
    BenchScreen(const BenchScreen&) = delete;
    BenchScreen& operator=(const BenchScreen&) = delete;
    ~BenchScreen() {
        if (m_pDisplay) {
            XFreeGC(m_pDisplay, m_uGc);
            XCloseDisplay(m_pDisplay);
        }
    }
    // Starts the server and opens it; false, with the reason on stderr, when it cannot.
    bool Start(int iWidth, int iHeight) {
        if (XvfbServer::Program().empty()) {
            std::fprintf(stderr, "Xvfb is not installed\n");
            return false;
        }
        if (!m_uServer.Start(iWidth, iHeight) || ::setenv("DISPLAY", m_uServer.Display().c_str(), 1) != 0) {
            std::fprintf(stderr, "Xvfb did not start\n");
            return false;
        }
        m_pDisplay = XOpenDisplay(m_uServer.Display().c_str());
        if (!m_pDisplay)
            return false;
        m_uRoot = DefaultRootWindow(m_pDisplay);
        m_uGc = XCreateGC(m_pDisplay, m_uRoot, 0, nullptr);
        return true;
    }
    void Fill(int x, int y, int w, int h, unsigned long uColour) {
        XSetForeground(m_pDisplay, m_uGc, uColour);
        XFillRectangle(m_pDisplay, m_uRoot, m_uGc, x, y, unsigned(w), unsigned(h));
    }
    ::Display* Get() const { return m_pDisplay; }
    Window Root() const { return m_uRoot; }
    GC Gc() const { return m_uGc; }
    // The server's process, for what it costs.
    pid_t ServerPid() const { return m_uServer.Pid(); }

private:
    XvfbServer m_uServer;
    ::Display* m_pDisplay = nullptr;
    Window m_uRoot = 0;
    GC m_uGc = nullptr;
};
