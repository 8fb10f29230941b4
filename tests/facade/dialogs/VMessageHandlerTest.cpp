#include "facade/dialogs/VMessageHandler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "gui/GUIMessage.h"
#include "gui/VirtualGUI.h"
#include "support/GUICommands.h"
#include "support/InboundQueue.h"

// Messages taken while no front end is registered are held; when the thread ends before one
// registers, they are dropped with what they carry (the leak checker watches the payloads).
TEST(VMessageHandler, HeldMessagesAreDroppedWithTheirPayloads) {
    ASSERT_EQ(VirtualGUI::m_oVirtualGUISingleton, nullptr);
    g_bStopGUIMessageHandler = false;
    struct Row {
        const char* sWhat;
        int iMessageId;
        bool bTextInValue;
        bool bTextInData;
    } rows[] = {
        {"alert text in the value", VirtualGUI_ALERT_PhysicalGUI, true, false},
        {"viewer text in the data", GUIViewer_VIEWER_TEXT_PhysicalGUI, false, true},
        {"a plain number", 5000, false, false},
    };
    {
        VMessageHandler oHandler;
        ASSERT_TRUE(oHandler.StartThreadAndWait());
        for (const Row& row : rows)
            PostGUIMessage(row.iMessageId, row.bTextInValue ? reinterpret_cast<intptr_t>(CopyGUIText(row.sWhat)) : 7,
                           row.bTextInData ? CopyGUIText(row.sWhat) : nullptr);
        for (int i = 0; i < 500 && g_oGUIMessageQueue.HasItems(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_FALSE(g_oGUIMessageQueue.HasItems());
        oHandler.Stop();
    }
    g_bStopGUIMessageHandler = false;
}
