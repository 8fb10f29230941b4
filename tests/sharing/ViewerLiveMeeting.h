// A live meeting for the viewer's end-to-end tests: the meeting driver on a private X server A
// hosts and presents its desktop; a second driver on X server B joins and views it with its own
// viewer processor and kernel (by default a headless window that draws with the shared painter).
// The viewer's front buffer is read back through the driver and compared with A's screen.

#pragma once

#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>
#include "common/DriverMeeting.h"
#include "common/OutcomeWait.h"
#include "common/XTestDesktop.h"
#include "common/XvfbServer.h"
#include "platform/PlatformPaths.h"
#include "sharing/wire/InteractiveElement.h"
#include "support/ElementCommands.h"
#include "support/MeetingCommands.h"

namespace viewerlive {

constexpr int kMeetingId = 4711;
const char* const kPassword = "pw-viewer";
constexpr int kWidth = 320, kHeight = 240;
// Every wait of these tests is for an outcome (OutcomeWait.h).
constexpr int kWaitMs = outcome_wait::kHangBoundMs;
constexpr int kRemoteAccessMeeting = 1;

using Bytes = std::vector<uint8_t>;

// The peak signal-to-noise ratio of two 32-bit images over their colour channels; infinite
// when they are equal, 0 when their sizes differ.
inline double Psnr(const Bytes& a, const Bytes& b) {
    if (a.size() != b.size() || a.empty())
        return 0;
    double dSum = 0;
    size_t n = 0;
    for (size_t i = 0; i < a.size(); i += 4)
        for (size_t c = 0; c < 3; ++c, ++n) {
            const double d = double(a[i + c]) - double(b[i + c]);
            dSum += d * d;
        }
    if (dSum == 0)
        return INFINITY;
    return 10.0 * std::log10(255.0 * 255.0 / (dSum / double(n)));
}

inline size_t DifferingPixels(const Bytes& a, const Bytes& b) {
    if (a.size() != b.size())
        return std::max(a.size(), b.size()) / 4;
    size_t n = 0;
    for (size_t i = 0; i < a.size(); i += 4)
        n += a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2];
    return n;
}

class ViewerLiveMeeting : public ::testing::Test, protected DriverMeeting {
protected:
    ViewerLiveMeeting() : DriverMeeting(QL_MEETING_DRIVER, kPassword, kMeetingId) {
        m_sFolder = PlatformPaths::GetTempFolder() + "viewerlive-" + std::to_string(::getpid());
        std::filesystem::remove_all(m_sFolder);
        std::filesystem::create_directories(m_sFolder);
        m_uRoomSettings.iMeetingType = kRemoteAccessMeeting;
    }
    ~ViewerLiveMeeting() override {
        Close();
        std::error_code ec;
        if (!HasFailure())
            std::filesystem::remove_all(m_sFolder, ec);
    }

    void SetUp() override {
        if (XvfbServer::Program().empty())
            GTEST_SKIP() << "Xvfb is not installed";
        m_uServerA.SetExtraArguments(m_vServerAArguments);
        ASSERT_TRUE(m_uServerA.Start(kWidth, kHeight));
        ASSERT_TRUE(m_uServerB.Start(m_iServerBWidth, m_iServerBHeight));
        m_oDesktop = std::make_unique<XTestDesktop>(m_uServerA.Display());
        ASSERT_TRUE(m_oDesktop->Get());
        m_oDesktop->FillRoot(0x204060);
        m_oDesktop->AddWindow(200, 150, 80, 60, 0xC08020);
        m_wMoving = m_oDesktop->AddWindow(20, 20, 90, 70, 0x30A050);
        m_oDesktop->Stripes(m_wMoving, 90, 70, 0xFFFFFF, 0x101010);
        XSync(m_oDesktop->Get(), False);
    }

    // The host presents A's desktop with the given driver commands (TILES and the like) sent
    // first; the viewer on B joins and connects to it. False when a step did not happen in
    // time (the drivers' output tells which).
    bool Meet(const std::vector<std::pair<std::string, std::string>>& vPresenterCommands, bool bViewOnly = false) {
        if (::setenv("DISPLAY", m_uServerA.Display().c_str(), 1) != 0 || !Open())
            return false;
        m_oHost = Start(m_sFolder, "HOST", "Hal", kWaitMs);
        if (!m_oHost || !HostMeeting(*m_oHost, "Live", kWaitMs))
            return false;
        // The attendees learn the type from the router; the host has it from the portal.
        std::vector<std::pair<std::string, std::string>> vCommands = {
            {"MEETINGTYPE " + std::to_string(kRemoteAccessMeeting), "TYPESET"}};
        vCommands.insert(vCommands.end(), vPresenterCommands.begin(), vPresenterCommands.end());
        for (const auto& [sCommand, sReply] : vCommands) {
            m_oHost->Send(sCommand);
            if (!m_oHost->WaitForPrefix(sReply, kWaitMs))
                return false;
        }
        if (::setenv("DISPLAY", m_uServerB.Display().c_str(), 1) != 0)
            return false;
        m_oViewer = Start(m_sFolder, "ATTENDEE", "Vic", kWaitMs);
        if (!m_oViewer)
            return false;
        if (!m_bRealViewerWindow) {
            m_oViewer->Send("VIEWERSINK");
            if (!m_oViewer->WaitForPrefix("SINKSET", kWaitMs))
                return false;
        }
        for (const auto& [sCommand, sReply] : m_vViewerCommands) {
            m_oViewer->Send(sCommand);
            if (!m_oViewer->WaitForPrefix(sReply, kWaitMs))
                return false;
        }
        if (!JoinMeeting(*m_oViewer, "Vic", kWaitMs))
            return false;
        m_iHost = m_oRoom->UserIdOf("Hal");
        m_iViewer = m_oRoom->UserIdOf("Vic");
        if (m_iHost <= 0 || m_iViewer <= 0)
            return false;
        // The router's go-ahead restarts presenting; the viewer is told of the presenter after it.
        if (!m_oHost->WaitForPrefix("POST 5122", kWaitMs))
            return false;
        m_oRoom->Cue(m_uRouter, 37, "", 0, "", m_iHost);
        if (!m_oHost->WaitForPrefixCount("POST 5122", 2, kWaitMs))
            return false;
        if (bViewOnly) {
            // The router serves this member through its relay, and tells it so.
            if (!m_oRoom->SetViewOnly(m_iViewer, true))
                return false;
            m_oRoom->Cue(m_uRouter, MeetingCommand::ROUTER_SWITCH_TO_VIEW_ONLY_PARTICIPANT, "ViewOnlyMode=Y", 0, "", m_iViewer);
        }
        // Stamped with the router's id or the presenter's, as the room's settings say.
        m_oRoom->CuePresenterReady(m_uRouter, m_iHost, m_iViewer);
        if (!m_oViewer->WaitForPrefix("POST 5123", kWaitMs))
            return false;
        // Unless the test pushes frames itself, the server moves the viewer to the request
        // cycle, in which the presenter (or, for a view-only member, the relay) answers its
        // requests.
        if (!m_bPushMode)
            m_oRoom->Cue(m_uRouter, MeetingCommand::ROUTER_SWITCH_TO_SLOW_CONNECTION_PARTICIPANT, "", 0, "", m_iViewer);
        return true;
    }

    // The drivers' output without the front-buffer probes' replies.
    std::string Dumps() {
        std::istringstream in(DriverMeeting::Dumps());
        std::string s, sLine;
        while (std::getline(in, sLine))
            if (sLine.find("> FRONT ") == std::string::npos)
                s += sLine + "\n";
        return s;
    }

    // A's screen as DesktopCapture reads it.
    Bytes Desktop() { return m_oDesktop->Pixels(kWidth, kHeight); }
    // The viewer's front buffer as its driver writes it; empty while it has none.
    Bytes Front() {
        const std::string sPath = m_sFolder + "/front-" + std::to_string(++m_iFronts) + ".raw";
        m_oViewer->Send("VIEWERFRONT " + sPath);
        if (!m_oViewer->WaitForPrefixCount("FRONT ", m_iFronts, kWaitMs))
            return {};
        m_oViewer->Count([&](const std::string& s) {
            int w = 0, h = 0, n = 0;
            if (std::sscanf(s.c_str(), "FRONT %d %d %d", &w, &h, &n) == 3)
                m_iVideoFrames = std::max(m_iVideoFrames, n);
            return false;
        });
        std::ifstream f(sPath, std::ios::binary);
        std::string sMagic;
        int w = 0, h = 0;
        if (!(f >> sMagic >> w >> h) || sMagic != "QLFRONT" || w != kWidth || h != kHeight)
            return {};
        f.get();
        Bytes v(size_t(w) * h * 4);
        f.read(reinterpret_cast<char*>(v.data()), std::streamsize(v.size()));
        std::filesystem::remove(sPath);
        return f ? v : Bytes();
    }
    // Polls the front buffer until its PSNR against A's screen reaches dMinimum (infinite:
    // equal); the best seen is left in dBest.
    bool WaitForScreen(double dMinimum, double& dBest, int iWaitMs = kWaitMs) {
        dBest = 0;
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(iWaitMs);
        do {
            const Bytes vFront = Front();
            if (!vFront.empty()) {
                const Bytes vDesktop = Desktop();
                const double d = Psnr(vFront, vDesktop);
                dBest = std::max(dBest, d);
                if (std::isinf(dMinimum) ? DifferingPixels(vFront, vDesktop) == 0 : d >= dMinimum)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        } while (std::chrono::steady_clock::now() < tEnd);
        return false;
    }

    // The text xclip reads from the display's clipboard; empty when it holds none.
    static std::string ReadClipboard(const std::string& sDisplay) {
        const std::string sCommand = "DISPLAY=" + sDisplay + " xclip -selection clipboard -o 2>/dev/null";
        FILE* f = ::popen(sCommand.c_str(), "r");
        if (!f)
            return "";
        std::string s;
        char sBuffer[256];
        size_t n = 0;
        while ((n = std::fread(sBuffer, 1, sizeof(sBuffer), f)) > 0)
            s.append(sBuffer, n);
        ::pclose(f);
        return s;
    }
    // xclip takes the display's clipboard with sText and serves it until another owner takes
    // it or the display ends.
    static bool WriteClipboard(const std::string& sDisplay, const std::string& sText) {
        const std::string sCommand = "DISPLAY=" + sDisplay + " xclip -selection clipboard -i >/dev/null 2>&1";
        FILE* f = ::popen(sCommand.c_str(), "w");
        if (!f)
            return false;
        const bool bWritten = std::fwrite(sText.data(), 1, sText.size(), f) == sText.size();
        return ::pclose(f) == 0 && bWritten;
    }
    bool WaitForClipboard(const std::string& sDisplay, const std::string& sText) {
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        do {
            if (ReadClipboard(sDisplay) == sText)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        } while (std::chrono::steady_clock::now() < tEnd);
        return false;
    }

    // Whether the viewer sent the presenter a clipboard element holding sText.
    bool ClipboardSentToPresenter(const std::string& sText) {
        for (const auto& s : m_oRoom->SeenPackets()) {
            if (s.uPacket.hCommand != MeetingCommand::VIEWER_SCREEN_PACKET_PRESENTER || s.uPacket.hFrom != m_iViewer ||
                s.uPacket.hTo != m_iHost)
                continue;
            InteractiveElement u;
            if (u.Read(reinterpret_cast<const uint8_t*>(s.uPacket.sData.data()), s.uPacket.sData.size()) &&
                u.m_hCommand == VIEWER_CHANGE_CLIPBOARD_PRESENTER &&
                std::string(reinterpret_cast<const char*>(u.m_pData), u.m_lDataLength).find(sText) != std::string::npos)
                return true;
        }
        return false;
    }

    // The viewer's screen requests the room relayed to the presenter so far.
    int Requests() {
        int n = 0;
        for (const auto& s : m_oRoom->SeenPackets())
            n += s.uPacket.hCommand == MeetingCommand::VIEWER_SCREEN_PACKET_PRESENTER && s.uPacket.hFrom == m_iViewer &&
                 s.uPacket.hTo == m_iHost;
        return n;
    }

    // The viewer's real window on B (MyViewerWindow, found by its class anywhere in B's window
    // tree, embedded ones included); 0 until it exists. Needs m_bRealViewerWindow.
    Window ViewerWindow() {
        const IgnoredXErrors uIgnored;
        if (!m_oDesktopB) {
            m_oDesktopB = std::make_unique<XTestDesktop>(m_uServerB.Display());
            if (!m_oDesktopB->Get()) {
                m_oDesktopB.reset();
                return 0;
            }
        }
        return FindByClass(m_oDesktopB->Get(), DefaultRootWindow(m_oDesktopB->Get()), "MyViewerWindowClass");
    }
    Window WaitForViewerWindow(int iWaitMs = kWaitMs) {
        Window u = 0;
        m_uRouter.WaitFor([&] { return (u = ViewerWindow()) != 0; }, iWaitMs);
        return u;
    }
    // A w x h part of a window on B at (x, y) of it, 32 bits a pixel, blue first; empty when
    // it cannot be read (not mapped, off the screen).
    Bytes WindowPixels(Window u, int x, int y, int w, int h) {
        if (!m_oDesktopB || !u)
            return {};
        const IgnoredXErrors uIgnored;
        return m_oDesktopB->Pixels(u, x, y, w, h);
    }
    // The windows looked at on B may go at any time: their errors are not the test's end.
    struct IgnoredXErrors {
        IgnoredXErrors() : pPrevious(XSetErrorHandler([](Display*, XErrorEvent*) { return 0; })) {}
        ~IgnoredXErrors() { XSetErrorHandler(pPrevious); }
        XErrorHandler pPrevious;
    };
    static Window FindByClass(Display* pDisplay, Window u, const char* sClass) {
        XClassHint uHint{};
        if (XGetClassHint(pDisplay, u, &uHint)) {
            const bool bFound = uHint.res_class && std::string(uHint.res_class) == sClass;
            if (uHint.res_name)
                XFree(uHint.res_name);
            if (uHint.res_class)
                XFree(uHint.res_class);
            if (bFound)
                return u;
        }
        Window uRoot = 0, uParent = 0, *pChildren = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(pDisplay, u, &uRoot, &uParent, &pChildren, &n))
            return 0;
        Window uFound = 0;
        for (unsigned int i = 0; i < n && !uFound; ++i)
            uFound = FindByClass(pDisplay, pChildren[i], sClass);
        if (pChildren)
            XFree(pChildren);
        return uFound;
    }

    // Set by a test's constructor: the viewer on B gets the real viewer window, not the
    // headless sink (Front() then has nothing to read).
    bool m_bRealViewerWindow = false;
    // Set by a test's constructor: the viewer stays in push mode (it asks for nothing and takes
    // the frames the presenter pushes on the room's cue).
    bool m_bPushMode = false;
    // Xvfb options of A beyond the size, for a test's constructor to set.
    std::vector<std::string> m_vServerAArguments;
    // B's screen, for a test's constructor to set (a real viewer window needs room beside
    // the picture for its caption strip).
    int m_iServerBWidth = kWidth, m_iServerBHeight = kHeight;
    // Driver commands and the replies they wait for, sent to the viewer before it joins.
    std::vector<std::pair<std::string, std::string>> m_vViewerCommands;
    XvfbServer m_uServerA, m_uServerB;
    std::unique_ptr<XTestDesktop> m_oDesktop;
    std::unique_ptr<XTestDesktop> m_oDesktopB;
    Window m_wMoving = 0;
    DriverProcess* m_oHost = nullptr;
    DriverProcess* m_oViewer = nullptr;
    int m_iHost = 0, m_iViewer = 0;
    int m_iFronts = 0;
    // Screen-video frames the viewer decoded, as its latest probe said.
    int m_iVideoFrames = 0;
    std::string m_sFolder;
};

}  // namespace viewerlive
