// Who frees what a GUI message carries. Run under the leak check: a payload nobody frees fails
// the program at exit, and one freed as the wrong type or freed when it is a plain number
// fails at once.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "facade/gui/FacadeGUIServices.h"
#include "gui/ChatRecord.h"
#include "gui/GUI.h"
#include "gui/GUIEnvironment.h"
#include "gui/GUIMessage.h"
#include "gui/GUITestFolder.h"
#include "gui/VGUIInterface.h"
#include "gui/PrintJob.h"
#include "gui/VirtualGUI.h"
#include "media/video/VideoClientController.h"
#include "support/ClientBase.h"
#include "support/GUICommands.h"
#include "support/ProtectedGlobal.h"

namespace {

TEST(GUIMessagePayload, EachKindIsFreedAsWhatItIsAndNumbersAreLeftAlone) {
    struct Case {
        const char* sName;
        int iMessageId;
        std::function<intptr_t()> fValue;
        std::function<char*()> fData;
    };
    auto text = [](const char* s) { return [s] { return reinterpret_cast<intptr_t>(CopyGUIText(s)); }; };
    auto none = [] { return static_cast<char*>(nullptr); };
    const Case aCases[] = {
        {"alert text", 5077, text("<HEADER></HEADER><CONTENT>x</CONTENT>"), none},
        {"alert without text", 5077, [] { return intptr_t(0); }, none},
        {"status text", 5084, text("status"), none},
        {"transfer text", 5056, text("file.txt"), none},
        {"presenter block", 5132, [] { return reinterpret_cast<intptr_t>(new char[512]()); }, none},
        {"fixed block", 5133, [] { return reinterpret_cast<intptr_t>(new char[1024]()); }, none},
        {"chat record", 5111, [] { return reinterpret_cast<intptr_t>(new ChatRecord{"a", 1, 0, "hello"}); }, none},
        {"audio device", 5069, [] { return reinterpret_cast<intptr_t>(new AudioDeviceControl{"mic", "50"}); }, none},
        {"webcam names", 5115,
         [] { return reinterpret_cast<intptr_t>(new std::vector<std::string>{"cam 0", "cam 1"}); }, none},
        {"no webcam names", 5115, [] { return intptr_t(0); }, none},
        {"viewer text in the data", 5102, [] { return intptr_t(0); }, [] { return CopyGUIText("viewer"); }},
        // Numbers in the value or the data field are not pointers.
        {"number in the data", 5094, [] { return intptr_t(1); }, [] { return reinterpret_cast<char*>(1); }},
        {"level in the data", 5067, [] { return intptr_t(0); }, [] { return reinterpret_cast<char*>(intptr_t(7)); }},
        {"plain value", 5085, [] { return intptr_t(1); }, none},
        {"print bridges' answers", 5108,
         [] { return reinterpret_cast<intptr_t>(new PrintBridgeAnswers{{4711, "bridge-1-1.sock"}}); }, none},
        {"print job nobody printed", 5171, [] { return intptr_t(0); }, [] {
             auto* p = new PrintJob(3, 1);
             p->AddPage(0, 1, 16);
             return reinterpret_cast<char*>(p);
         }},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.sName);
        ReleaseGUIMessagePayload(c.iMessageId, c.fValue(), c.fData());
    }
}

// A front end that acts on no message and keeps nothing: the default handling frees it all.
class SilentFrontEnd : public VGUIInterface {
public:
    static constexpr int MARKER = 9999;

    void OnGUIMessage(int iMessageId, intptr_t iValue, char* pData) override {
        {
            std::lock_guard<std::mutex> lock(m_uMutex);
            m_vIds.push_back(iMessageId);
        }
        m_uArrived.notify_all();
        VGUIInterface::OnGUIMessage(iMessageId, iValue, pData);
    }
    // Posts a marker and waits for it: everything posted before it has been delivered.
    std::vector<int> Flush() {
        PostGUIMessage(MARKER, 0, nullptr);
        std::unique_lock<std::mutex> lock(m_uMutex);
        m_uArrived.wait_for(lock, std::chrono::seconds(20),
                            [&] { return !m_vIds.empty() && m_vIds.back() == MARKER; });
        std::vector<int> vIds;
        vIds.swap(m_vIds);
        return vIds;
    }

private:
    std::mutex m_uMutex;
    std::condition_variable m_uArrived;
    std::vector<int> m_vIds;
};

// The alerts of the video client (the router's refusal 255, the presenter stopping the camera
// 266 and 267) travel as heap texts in message 5077, and the webcam names of 2414 as a list in
// message 5115: delivered to a front end that keeps nothing, every one is freed.
TEST(GUIMessagePayload, VideoClientAlertsAndNamesReachingAFrontEndAreFreed) {
    g_bRecordPlay = true;
    g_bRecordConverter = true;
    GUIEnvironment::ResetForTesting();
    GUITestFolder uFolder;
    GUIEnvironment::ClientValues v;
    v.m_sCurrentDirectory = uFolder.Path();
    GUIEnvironment::SetClientValues(v);
    ProtectedGlobal::ResetForTesting();
    ProtectedGlobal::Initialize();
    g_oProtectedGlobal = ProtectedGlobal::GetInstance();
    ClientBase::m_iUserId = 1;

    // The message relay belongs to the facade, which the program installs before the layer.
    FacadeGUIServices::Install();
    SilentFrontEnd uFrontEnd;
    auto pGUI = std::make_unique<VirtualGUI>();
    pGUI->RegisterFrontEnd(&uFrontEnd);
    uFrontEnd.Flush();

    using VC = VideoClientController;
    VC::ResetForTesting();
    {
        VC oClient;
        ASSERT_TRUE(oClient.Start());
        for (int iCommand : {VC::VROUTER_REJECT_CREATE_VPRESENTER, VC::PRESENTER_STOP_CAMERA_VPRESENTER,
                             VC::PRESENTER_STOP_ALL_CAMERA_VPRESENTER, int(GUI_GET_WEBCAM_NAMES)}) {
            const std::vector<uint8_t> vPacket = VC::WriteVideoPacket(0, iCommand, 0, nullptr, nullptr, 0);
            VC::VideoCommand uCommand;
            ASSERT_TRUE(VC::ParseVideoPacket(vPacket.data(), int64_t(vPacket.size()), uCommand));
            oClient.ProcessVideoCommand(uCommand);
        }
        oClient.Stop();
    }
    const std::vector<int> vIds = uFrontEnd.Flush();
    EXPECT_EQ(std::count(vIds.begin(), vIds.end(), 5077), 3);
    EXPECT_EQ(std::count(vIds.begin(), vIds.end(), 5115), 1);

    pGUI->RegisterFrontEnd(nullptr);
    pGUI->Shutdown();
    pGUI.reset();
    ProtectedGlobal::ResetForTesting();
    GUIEnvironment::ResetForTesting();
    g_bRecordPlay = false;
    g_bRecordConverter = false;
}

}  // namespace
