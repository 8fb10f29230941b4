#include "converter/CameraChatCompositor.h"

#include <gtest/gtest.h>

#include <cstring>

#include "media/VMediaPacket.h"
#include "tools/FixtureBytes.h"

namespace {

VMediaPacket* Packet(const FixtureBytes::Bytes& oBytes) {
    auto* pPacket = new VMediaPacket();
    pPacket->m_sBuffer = new char[oBytes.size()];
    std::memcpy(pPacket->m_sBuffer, oBytes.data(), oBytes.size());
    pPacket->m_hTotalLength = static_cast<int>(oBytes.size());
    return pPacket;
}

}  // namespace

// A recording keeps every 'V' packet of the meeting; only the camera frames are the replay's
// business. Everything else (the client's exit, alerts of stopped or refused cameras, the
// device list, router and feedback traffic, format and spotlight changes that the blocks'
// meeting state already carries) is dropped before the video client sees it.
TEST(CameraChatCompositor, OnlyCameraFramesReachTheVideoClient) {
    struct Row {
        uint16_t hCommand;
        bool bPassed;
        const char* sWhat;
    } rows[] = {
        {250, true, "a camera frame"},
        {64, false, "the client's exit"},
        {266, false, "a camera stopped (an alert)"},
        {267, false, "all cameras stopped (an alert)"},
        {255, false, "a camera refused (an alert)"},
        {2414, false, "the device list"},
        {265, false, "receiver feedback"},
        {251, false, "a camera paused"},
        {268, false, "a format change"},
        {269, false, "a spotlight change"},
        {261, false, "a camera list"},
        {2417, false, "start my webcam"},
    };
    FrameComposer oCanvas(64, 48);
    ASSERT_TRUE(oCanvas.Setup());
    ConversionAccount uAccount;
    CameraChatCompositor oCompositor(oCanvas, uAccount);
    oCompositor.Open();
    for (const Row& row : rows) {
        const int64_t iDropped = uAccount.iWebcamPacketsDropped;
        oCompositor.ProcessVideoPacket(Packet(FixtureBytes::WebcamPacket(5, row.hCommand, 0, "", {})));
        EXPECT_EQ(uAccount.iWebcamPacketsDropped == iDropped, row.bPassed) << row.hCommand << " " << row.sWhat;
    }
    oCompositor.Close();
}
