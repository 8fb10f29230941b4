// Every GUI message that carries memory, handed to a front end that keeps nothing: the
// default paths free it all (the leak check of the sanitizer build fails the run otherwise),
// and numbers that ride in the value or data are left alone.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gui/CallRecord.h"
#include "gui/ChatRecord.h"
#include "gui/GUI.h"
#include "gui/GUIMessage.h"
#include "gui/PrintJob.h"
#include "gui/VGUIInterface.h"
#include "support/GUICommands.h"
#include "support/InboundQueue.h"

namespace {

struct Payload {
    intptr_t iValue = 0;
    char* pData = nullptr;
};

char* Text(const char* s) { return CopyGUIText(s); }
intptr_t TextValue(const char* s) { return reinterpret_cast<intptr_t>(Text(s)); }

struct Row {
    const char* sWhat;
    int iMessageId;
    std::function<Payload()> fMake;
};

// Built afresh for each route: each row's payload is freed once.
std::vector<Row> PayloadRows() {
    std::vector<Row> v = {
        {"chat line record", VirtualGUI_CHAT_MESSAGE_PhysicalGUI,
         [] { return Payload {reinterpret_cast<intptr_t>(new ChatRecord {"Abe", 4, 0, "hello"}), nullptr}; }},
        {"presenter's machine record", GUI_MESSAGE_5159,
         [] { return Payload {reinterpret_cast<intptr_t>(new CallRecord), nullptr}; }},
        {"audio device control on, with the device uid", VirtualGUI_AUDIO_DEVICE_CONTROL_ON_PhysicalGUI,
         [] { return Payload {reinterpret_cast<intptr_t>(new AudioDeviceControl {"hw:1", "55"}), Text("u-9")}; }},
        {"audio device control off, without a uid", VirtualGUI_AUDIO_DEVICE_CONTROL_OFF_PhysicalGUI,
         [] { return Payload {reinterpret_cast<intptr_t>(new AudioDeviceControl {"hw:2", "0"}), nullptr}; }},
        {"webcam names", VirtualGUI_WEBCAM_NAMES_PhysicalGUI,
         [] { return Payload {reinterpret_cast<intptr_t>(new std::vector<std::string> {"cam0", "cam1"}), nullptr}; }},
        {"print bridges' answers", VRemotePrinting_PRINT_JOB_ARRIVED_PhysicalGUI,
         [] { return Payload {reinterpret_cast<intptr_t>(new PrintBridgeAnswers {{7u, "10.0.0.2"}}), nullptr}; }},
        {"remote print job in the data", VirtualGUI_PRINT_JOB_RECEIVED_PhysicalGUI,
         [] { return Payload {0, reinterpret_cast<char*>(new PrintJob)}; }},
        {"viewer sizes copy in the data", GUIViewer_VIEWER_SIZES_PhysicalGUI, [] { return Payload {0, new char[64]()}; }},
        {"viewer text copy in the data", GUIViewer_VIEWER_TEXT_PhysicalGUI, [] { return Payload {0, Text("text")}; }},
        {"presenter's full-screen text in the data", GUI_MESSAGE_5143, [] { return Payload {0, Text("full")}; }},
        {"PBX timeout: the inbound GUI-message text in the data", HeartBeat_PBX_TIMEOUT_PhysicalGUI,
         [] { return Payload {0, Text("<MESSAGE_ID>5126</MESSAGE_ID>")}; }},
        {"setting text", ClientController_SET_SETTING_PhysicalGUI, [] { return Payload {TextValue("Key=1"), nullptr}; }},
        // Numbers in the value or data: nothing to free, and nothing may be freed.
        {"volume level in the data", VirtualGUI_AUDIO_DEVICE_VOLUME_PhysicalGUI,
         [] { return Payload {0, reinterpret_cast<char*>(intptr_t {37})}; }},
        {"two words", VirtualGUI_TWO_WORD_NOTICE_PhysicalGUI,
         [] { return Payload {5, reinterpret_cast<char*>(intptr_t {9})}; }},
    };
    for (int iMessageId : {5056, 5076, 5077, 5084, 5117, 5132, 5133, 5150, 5151, 5153, 5154, 5156, 5166})
        v.push_back({"heap text in the value", iMessageId, [] { return Payload {TextValue("some text"), nullptr}; }});
    return v;
}

// A front end that overrides nothing.
struct SilentFrontEnd : VGUIInterface {};

}  // namespace

TEST(GUIMessageTest, AFrontEndThatKeepsNothingLeaksNothing) {
    g_oGUIMessageQueue.Clear();
    SilentFrontEnd uFrontEnd;
    for (const Row& r : PayloadRows()) {
        SCOPED_TRACE(r.sWhat);
        const Payload u = r.fMake();
        PostGUIMessage(r.iMessageId, u.iValue, u.pData);
        auto oList = g_oGUIMessageQueue.TakeAll();
        ASSERT_TRUE(oList && oList->size() == 1u);
        // As the GUI message thread delivers it: the record is the relay's, the payload the
        // front end's.
        OwnedGUIMessage& oMessage = oList->front();
        EXPECT_EQ(oMessage->m_iMessageId, r.iMessageId);
        uFrontEnd.OnGUIMessage(oMessage->m_iMessageId, oMessage->m_iValue, oMessage->m_pData);
        delete oMessage.release();
    }
}

TEST(GUIMessageTest, AGUILayerThatHandlesNothingLeaksNothing) {
    GUI uGUI;
    for (const Row& r : PayloadRows()) {
        SCOPED_TRACE(r.sWhat);
        const Payload u = r.fMake();
        uGUI.PostGUIMessage(r.iMessageId, u.iValue, u.pData);
    }
}

TEST(GUIMessageTest, MessagesLeftInTheQueueAreFreedWithTheirPayloads) {
    g_oGUIMessageQueue.Clear();
    for (const Row& r : PayloadRows()) {
        const Payload u = r.fMake();
        PostGUIMessage(r.iMessageId, u.iValue, u.pData);
    }
    g_oGUIMessageQueue.Clear();
}

TEST(GUIMessageTest, ALayerAboveRegistersTheReleaseOfItsOwnRecords) {
    struct Record {
        std::string sName;
    };
    static int s_iReleased = 0;
    constexpr int kMessageId = 5055;
    RegisterGUIMessagePayloadRelease(kMessageId, [](intptr_t iValue, char*) {
        delete reinterpret_cast<Record*>(iValue);
        ++s_iReleased;
    });
    SilentFrontEnd uFrontEnd;
    uFrontEnd.OnGUIMessage(kMessageId, reinterpret_cast<intptr_t>(new Record {"listing"}), nullptr);
    EXPECT_EQ(s_iReleased, 1);
    RegisterGUIMessagePayloadRelease(kMessageId, nullptr);
    // Unregistered, the id carries nothing to free; ids outside the range are ignored.
    uFrontEnd.OnGUIMessage(kMessageId, 0, nullptr);
    RegisterGUIMessagePayloadRelease(17, [](intptr_t, char*) { ++s_iReleased; });
    ReleaseGUIMessagePayload(17, 0, nullptr);
    EXPECT_EQ(s_iReleased, 1);
}
