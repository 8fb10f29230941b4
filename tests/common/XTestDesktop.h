#pragma once

// A test's hands on a private X server: plain windows of one colour, mapped and drawn
// before the call returns, moved, raised, lowered and destroyed; monitors drawn with xrandr.
// No window manager runs, so windows sit where they are put. Header-only.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

class XTestDesktop {
public:
    explicit XTestDesktop(const std::string& sDisplay) : m_pDisplay(XOpenDisplay(sDisplay.c_str())), m_sName(sDisplay) {}
    ~XTestDesktop() {
        if (m_pDisplay)
            XCloseDisplay(m_pDisplay);
    }
    XTestDesktop(const XTestDesktop&) = delete;
    XTestDesktop& operator=(const XTestDesktop&) = delete;

    Display* Get() const { return m_pDisplay; }
    Window Root() const { return DefaultRootWindow(m_pDisplay); }

    // A top-level window of one colour (0xRRGGBB), mapped and painted when it returns.
    Window AddWindow(int x, int y, int w, int h, unsigned long uColour, bool bMap = true) {
        XSetWindowAttributes a{};
        a.background_pixel = uColour;
        a.border_pixel = 0;
        Window u = XCreateWindow(m_pDisplay, Root(), x, y, unsigned(w), unsigned(h), 0, CopyFromParent, InputOutput,
                                 CopyFromParent, CWBackPixel | CWBorderPixel, &a);
        if (bMap)
            XMapWindow(m_pDisplay, u);
        XSync(m_pDisplay, False);
        return u;
    }
    // A top-level window of 32 bits a pixel (an ARGB window) filled with one premultiplied
    // colour (0xAARRGGBB), mapped and painted when it returns; 0 when the server offers no
    // such visual (Composite brings them).
    Window AddArgbWindow(int x, int y, int w, int h, unsigned long uArgb) {
        XVisualInfo uWanted{};
        uWanted.screen = DefaultScreen(m_pDisplay);
        uWanted.depth = 32;
        uWanted.c_class = TrueColor;
        int n = 0;
        XVisualInfo* p =
            XGetVisualInfo(m_pDisplay, VisualScreenMask | VisualDepthMask | VisualClassMask, &uWanted, &n);
        if (!p)
            return 0;
        Visual* pVisual = p[0].visual;
        XFree(p);
        XSetWindowAttributes a{};
        a.colormap = XCreateColormap(m_pDisplay, Root(), pVisual, AllocNone);
        a.background_pixel = uArgb;
        a.border_pixel = 0;
        Window u = XCreateWindow(m_pDisplay, Root(), x, y, unsigned(w), unsigned(h), 0, 32, InputOutput, pVisual,
                                 CWColormap | CWBackPixel | CWBorderPixel, &a);
        XMapWindow(m_pDisplay, u);
        XSync(m_pDisplay, False);
        return u;
    }
    // Fills the root's own pixels (the desktop background where no window lies).
    void FillRoot(unsigned long uColour) {
        XSetWindowBackground(m_pDisplay, Root(), uColour);
        XClearWindow(m_pDisplay, Root());
        XSync(m_pDisplay, False);
    }
    // Publishes a wallpaper of one colour as desktops do (_XROOTPMAP_ID), the whole screen's
    // size; it lasts as long as this connection.
    void SetWallpaper(unsigned long uColour) {
        const int iScreen = DefaultScreen(m_pDisplay);
        const unsigned w = unsigned(DisplayWidth(m_pDisplay, iScreen)), h = unsigned(DisplayHeight(m_pDisplay, iScreen));
        const Pixmap u = XCreatePixmap(m_pDisplay, Root(), w, h, unsigned(DefaultDepth(m_pDisplay, iScreen)));
        GC g = XCreateGC(m_pDisplay, u, 0, nullptr);
        XSetForeground(m_pDisplay, g, uColour);
        XFillRectangle(m_pDisplay, u, g, 0, 0, w, h);
        XFreeGC(m_pDisplay, g);
        const long uId = long(u);
        XChangeProperty(m_pDisplay, Root(), XInternAtom(m_pDisplay, "_XROOTPMAP_ID", False), XA_PIXMAP, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&uId), 1);
        XSync(m_pDisplay, False);
    }
    // Draws stripes of two colours into a window, so a misplaced copy shows.
    void Stripes(Window u, int w, int h, unsigned long uA, unsigned long uB) {
        GC g = XCreateGC(m_pDisplay, u, 0, nullptr);
        for (int x = 0; x < w; x += 4) {
            XSetForeground(m_pDisplay, g, (x / 4) % 2 ? uA : uB);
            XFillRectangle(m_pDisplay, u, g, x, 0, 4, unsigned(h));
        }
        XFreeGC(m_pDisplay, g);
        XSync(m_pDisplay, False);
    }
    void SetString(Window u, const char* sProperty, const std::string& sValue, Atom uType = XA_STRING) {
        XChangeProperty(m_pDisplay, u, XInternAtom(m_pDisplay, sProperty, False), uType, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(sValue.data()), int(sValue.size()));
        XSync(m_pDisplay, False);
    }
    // The root's top-left iWidth x iHeight pixels as the desktop capture reads them: 32 bits
    // a pixel, blue first, the fourth byte 255. Empty when the screen cannot be read.
    std::vector<uint8_t> Pixels(int iWidth, int iHeight) { return Pixels(Root(), 0, 0, iWidth, iHeight); }
    // The same of a window's iWidth x iHeight part at (x, y) of it; empty when it cannot be
    // read (not mapped, off the screen).
    std::vector<uint8_t> Pixels(Window u, int x, int y, int iWidth, int iHeight) {
        std::vector<uint8_t> v;
        XImage* p = XGetImage(m_pDisplay, u, x, y, unsigned(iWidth), unsigned(iHeight), AllPlanes, ZPixmap);
        if (!p)
            return v;
        v.resize(size_t(iWidth) * size_t(iHeight) * 4);
        for (int y = 0; y < iHeight; ++y)
            for (int x = 0; x < iWidth; ++x) {
                const unsigned long c = XGetPixel(p, x, y);
                uint8_t* q = &v[(size_t(y) * size_t(iWidth) + size_t(x)) * 4];
                q[0] = uint8_t(c & 0xFF);
                q[1] = uint8_t((c >> 8) & 0xFF);
                q[2] = uint8_t((c >> 16) & 0xFF);
                q[3] = 255;
            }
        XDestroyImage(p);
        return v;
    }
    void SetCardinals(Window u, const char* sProperty, const std::vector<long>& v) {
        XChangeProperty(m_pDisplay, u, XInternAtom(m_pDisplay, sProperty, False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(v.data()), int(v.size()));
        XSync(m_pDisplay, False);
    }
    void SetWindows(Window u, const char* sProperty, const std::vector<Window>& v) {
        std::vector<long> vLong(v.begin(), v.end());
        XChangeProperty(m_pDisplay, u, XInternAtom(m_pDisplay, sProperty, False), XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(vLong.data()), int(vLong.size()));
        XSync(m_pDisplay, False);
    }
    void SetAtoms(Window u, const char* sProperty, const std::vector<std::string>& vNames) {
        std::vector<long> v;
        for (const std::string& s : vNames)
            v.push_back(long(XInternAtom(m_pDisplay, s.c_str(), False)));
        XChangeProperty(m_pDisplay, u, XInternAtom(m_pDisplay, sProperty, False), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(v.data()), int(v.size()));
        XSync(m_pDisplay, False);
    }
    void SetClassHint(Window u, const char* sInstance, const char* sClass) {
        XClassHint h{const_cast<char*>(sInstance), const_cast<char*>(sClass)};
        XSetClassHint(m_pDisplay, u, &h);
        XSync(m_pDisplay, False);
    }
    void Raise(Window u) { XRaiseWindow(m_pDisplay, u), XSync(m_pDisplay, False); }
    void Lower(Window u) { XLowerWindow(m_pDisplay, u), XSync(m_pDisplay, False); }
    void Unmap(Window u) { XUnmapWindow(m_pDisplay, u), XSync(m_pDisplay, False); }
    void Destroy(Window u) { XDestroyWindow(m_pDisplay, u), XSync(m_pDisplay, False); }

    // Runs xrandr with the given arguments on this display; true when it succeeded.
    bool Xrandr(const std::string& sArguments) const {
        const std::string s = "DISPLAY=" + m_sName + " xrandr " + sArguments + " >/dev/null 2>&1";
        return std::system(s.c_str()) == 0;
    }

private:
    Display* m_pDisplay;
    std::string m_sName;
};
