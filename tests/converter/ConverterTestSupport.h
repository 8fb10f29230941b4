#pragma once

// Shared fixture of the conversion tests: a private temporary folder for the process, a fake
// dialog window that records what the core posts, and a helper that converts one recording.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/MediaProbe.h"
#include "converter/ConverterCore.h"
#include "platform/PlatformPaths.h"
#include "platform/WindowMessage.h"

class FakeDialog : public WindowMessage::Target {
public:
    FakeDialog() {
        m_hWindow = WindowMessage::Register(this);
        g_hProgressWindow = m_hWindow;
    }
    ~FakeDialog() override {
        if (g_hProgressWindow.load() == m_hWindow)
            g_hProgressWindow = 0;
        WindowMessage::Unregister(m_hWindow);
    }
    void OnPostedMessage(uint32_t iMessage, uintptr_t wParam, intptr_t) override {
        std::lock_guard<std::mutex> lock(m_uLock);
        if (iMessage == ConverterCore::WM_CONVERSION_PROGRESS)
            m_vProgress.push_back(static_cast<int>(wParam));
        else if (iMessage == ConverterCore::WM_CONVERSION_FAILED)
            m_vFailures.push_back(static_cast<int>(wParam));
    }
    std::vector<int> Progress() {
        std::lock_guard<std::mutex> lock(m_uLock);
        return m_vProgress;
    }
    std::vector<int> Failures() {
        std::lock_guard<std::mutex> lock(m_uLock);
        return m_vFailures;
    }

private:
    intptr_t m_hWindow = 0;
    std::mutex m_uLock;
    std::vector<int> m_vProgress;
    std::vector<int> m_vFailures;
};

// Every conversion test runs with its temporary folder inside the test's working folder.
inline std::string TestFolder() {
    static std::string sFolder = [] {
        std::string s = (std::filesystem::current_path() / "conversion-fixtures").string();
        std::filesystem::create_directories(s + "/tmp");
        std::filesystem::permissions(s + "/tmp", std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        setenv("TMPDIR", (s + "/tmp").c_str(), 1);
        PlatformPaths::ResetForTesting();
        return s;
    }();
    return sFolder;
}

struct ConversionResult {
    ConversionFailure eFailure = ConversionFailure::NONE;
    LayoutWindow uDesktop, uVideo, uChat, uSmallCameraContainer, uSpotlight;
    std::vector<LayoutWindow> vWindows;
    int iLayoutHeight = 0;
    std::vector<int> vProgress;
    std::vector<int> vFailures;
    ConversionAccount uAccount;
    // "Stop" was pressed and the core's thread went on working long after it.
    bool bOutlivedStop = false;
    // The core said it was stopped before anything was converted (nothing saved).
    bool bStoppedBeforeConverting = false;
};

// Converts sInput at iWidth x iHeight; with iStopAtPercent >= 0 "Stop" is pressed once the
// progress reaches it, and the core's thread is given a bound, against a hang only, to end
// (the replay ends within the tick it was stopped in).
inline ConversionResult Convert(const std::string& sInput, int iWidth, int iHeight,
                                int iStopAtPercent = -1) {
    FakeDialog oDialog;
    ConversionResult r;
    {
        ConverterCore oCore(iWidth, iHeight, sInput);
        oCore.Start();
        auto tEnd = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        bool bStopped = false;
        while (oCore.IsRunning() && std::chrono::steady_clock::now() < tEnd) {
            if (iStopAtPercent >= 0) {
                auto v = oDialog.Progress();
                if (!v.empty() && v.back() >= iStopAtPercent) {
                    oCore.Stop();
                    bStopped = true;
                    break;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (bStopped) {
            const auto tBound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (oCore.IsRunning() && std::chrono::steady_clock::now() < tBound)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            r.bOutlivedStop = oCore.IsRunning();
        }
        oCore.Join();
        r.uAccount = oCore.GetAccount();
        r.eFailure = oCore.GetFailure();
        r.bStoppedBeforeConverting = oCore.StoppedBeforeConverting();
        r.uDesktop = oCore.GetDesktopContainer();
        r.uVideo = oCore.GetVideoContainer();
        r.uChat = oCore.GetChatContainer();
        r.uSmallCameraContainer = oCore.GetSmallCameraContainer();
        r.uSpotlight = oCore.GetSpotlightCameraWindow();
        r.vWindows = oCore.GetSmallCameraWindowList();
        r.iLayoutHeight = oCore.GetLayoutHeight();
    }
    r.vProgress = oDialog.Progress();
    r.vFailures = oDialog.Failures();
    return r;
}

// The colour of a decoded picture at (x, y), as R, G, B.
struct Rgb {
    int r, g, b;
};
inline Rgb PixelAt(const ProbedPicture& p, int x, int y) {
    const double Y = p.y[static_cast<size_t>(y) * p.iWidth + x];
    const double U = p.u[static_cast<size_t>(y / 2) * (p.iWidth / 2) + x / 2];
    const double V = p.v[static_cast<size_t>(y / 2) * (p.iWidth / 2) + x / 2];
    auto clip = [](double d) { return static_cast<int>(d < 0 ? 0 : d > 255 ? 255 : d + 0.5); };
    return {clip(1.164 * (Y - 16) + 1.596 * (V - 128)),
            clip(1.164 * (Y - 16) - 0.392 * (U - 128) - 0.813 * (V - 128)),
            clip(1.164 * (Y - 16) + 2.017 * (U - 128))};
}
inline bool Near(Rgb a, Rgb b, int iTolerance = 40) {
    return std::abs(a.r - b.r) <= iTolerance && std::abs(a.g - b.g) <= iTolerance &&
           std::abs(a.b - b.b) <= iTolerance;
}
