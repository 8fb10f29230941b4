// Posted window messages: the X window a front end sets on its handle is found by whoever holds
// the handle, and goes with the handle.

#include <gtest/gtest.h>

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

}  // namespace
