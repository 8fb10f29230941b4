// Posted window messages: the X window a front end sets on its handle is found by whoever holds
// the handle, and goes with the handle; a target that takes its time holds up posts to its own
// window only, and a window unregistered is called no more.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/WindowMessage.h"

namespace {

struct Window : WindowMessage::Target {
    void OnPostedMessage(uint32_t iMessage, uintptr_t, intptr_t) override { vPosted.push_back(iMessage); }
    std::vector<uint32_t> vPosted;
};

TEST(WindowMessageTest, AHandlesXWindowIsKeptUntilTheHandleGoes) {
    Window uA, uB;
    const intptr_t hA = WindowMessage::Register(&uA);
    const intptr_t hB = WindowMessage::Register(&uB);
    EXPECT_EQ(WindowMessage::XWindowOf(hA), 0u);
    EXPECT_TRUE(WindowMessage::SetXWindow(hA, 0x2a00001));
    EXPECT_EQ(WindowMessage::XWindowOf(hA), 0x2a00001u);
    EXPECT_EQ(WindowMessage::XWindowOf(hB), 0u);
    EXPECT_EQ(WindowMessage::WindowOfXWindow(0x2a00001), hA) << "and the other way round";
    EXPECT_EQ(WindowMessage::WindowOfXWindow(0x2a00009), 0);
    EXPECT_EQ(WindowMessage::WindowOfXWindow(0), 0);
    // 0 takes it back.
    EXPECT_TRUE(WindowMessage::SetXWindow(hB, 0x2a00002));
    EXPECT_TRUE(WindowMessage::SetXWindow(hB, 0));
    EXPECT_EQ(WindowMessage::XWindowOf(hB), 0u);
    // A handle that names no window takes none, and one unregistered keeps none.
    EXPECT_FALSE(WindowMessage::SetXWindow(hA + 1, 0x2a00003));
    EXPECT_EQ(WindowMessage::XWindowOf(hA + 1), 0u);
    WindowMessage::Unregister(hA);
    EXPECT_EQ(WindowMessage::XWindowOf(hA), 0u);
    EXPECT_EQ(WindowMessage::WindowOfXWindow(0x2a00001), 0);
    EXPECT_FALSE(WindowMessage::SetXWindow(hA, 0x2a00001));
    EXPECT_FALSE(WindowMessage::PostMessage(hA, WindowMessage::WM_USER, 0, 0));
    EXPECT_TRUE(WindowMessage::PostMessage(hB, WindowMessage::WM_USER, 0, 0));
    EXPECT_EQ(uB.vPosted, std::vector<uint32_t>{WindowMessage::WM_USER});
    WindowMessage::Unregister(hB);
}

// Holds its poster inside OnPostedMessage until let go, as the dialog holds a core's message
// until the core being made has been handed over.
struct HoldingWindow : WindowMessage::Target {
    void OnPostedMessage(uint32_t, uintptr_t, intptr_t) override {
        bEntered = true;
        // Bounded only against a test that failed before letting it go.
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!bRelease.load() && std::chrono::steady_clock::now() < tEnd)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++iHandled;
    }
    std::atomic<bool> bEntered {false};
    std::atomic<bool> bRelease {false};
    std::atomic<int> iHandled {0};
};

// Waits (without a bound that a busy machine could reach) until bDone holds.
template <class F>
bool Eventually(F bDone) {
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!bDone()) {
        if (std::chrono::steady_clock::now() > tEnd)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(WindowMessageTest, APostHeldByItsTargetHoldsUpNoOtherWindow) {
    HoldingWindow uSlow;
    Window uOther;
    const intptr_t hSlow = WindowMessage::Register(&uSlow);
    const intptr_t hOther = WindowMessage::Register(&uOther);
    std::thread uHeld([&] { WindowMessage::PostMessage(hSlow, WindowMessage::WM_USER, 0, 0); });
    ASSERT_TRUE(Eventually([&] { return uSlow.bEntered.load(); }));
    // Another thread's post, and the table's other calls, go through while the first is held.
    std::atomic<bool> bPosted {false};
    std::thread uOtherPost([&] {
        EXPECT_TRUE(WindowMessage::PostMessage(hOther, WindowMessage::WM_USER + 1, 0, 0));
        EXPECT_TRUE(WindowMessage::IsWindow(hSlow));
        const intptr_t hThird = WindowMessage::Register(nullptr);
        WindowMessage::Unregister(hThird);
        bPosted = true;
    });
    EXPECT_TRUE(Eventually([&] { return bPosted.load(); })) << "a post to another window waited for a held one";
    EXPECT_EQ(uSlow.iHandled.load(), 0) << "the held post was let go before the other one went through";
    uSlow.bRelease = true;
    uHeld.join();
    uOtherPost.join();
    EXPECT_EQ(uSlow.iHandled.load(), 1);
    EXPECT_EQ(uOther.vPosted, std::vector<uint32_t>{WindowMessage::WM_USER + 1});
    WindowMessage::Unregister(hSlow);
    WindowMessage::Unregister(hOther);
}

TEST(WindowMessageTest, UnregisterWaitsForAPostUnderWayAndNoneComesAfterIt) {
    HoldingWindow uSlow;
    const intptr_t h = WindowMessage::Register(&uSlow);
    std::thread uHeld([&] { EXPECT_TRUE(WindowMessage::PostMessage(h, WindowMessage::WM_USER, 0, 0)); });
    ASSERT_TRUE(Eventually([&] { return uSlow.bEntered.load(); }));
    std::atomic<int> iHandledAtReturn {-1};
    std::thread uUnregister([&] {
        WindowMessage::Unregister(h);
        iHandledAtReturn = uSlow.iHandled.load();
    });
    // The window has left the table at once: new posts find nothing.
    ASSERT_TRUE(Eventually([&] { return !WindowMessage::IsWindow(h); }));
    EXPECT_FALSE(WindowMessage::PostMessage(h, WindowMessage::WM_USER + 2, 0, 0));
    uSlow.bRelease = true;
    uHeld.join();
    uUnregister.join();
    EXPECT_EQ(iHandledAtReturn.load(), 1) << "Unregister returned while a post was still in its target";
    EXPECT_EQ(uSlow.iHandled.load(), 1);
}

}  // namespace
