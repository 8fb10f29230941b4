#include "facade/dialogs/VMessageHandler.h"

#include <mutex>

#include "facade/QueueWorker.h"
#include "gui/GUIMessage.h"
#include "gui/VGUIInterface.h"
#include "gui/VirtualGUI.h"
#include "support/InboundQueue.h"
#include "support/MyLog.h"

VMessageHandler::~VMessageHandler() {
    Stop();
    DropHeld();
}

void VMessageHandler::Stop() {
    StopQueueWorker(*this, g_oGUIMessageQueue, g_bStopGUIMessageHandler);
}

void VMessageHandler::Run() {
    VMessageHandlerMain();
}

void VMessageHandler::VMessageHandlerMain() {
    LOG_WRITE("VMessageHandler::VMessageHandlerMain", 0, "Enter");
    while (!g_bStopGUIMessageHandler.load()) {
        if (!g_oGUIMessageQueue.HasItems())
            g_oGUIMessageQueue.Wait(Event::INFINITE_WAIT);
        if (auto pList = g_oGUIMessageQueue.TakeAll()) {
            for (OwnedGUIMessage& pMessage : *pList)
                m_lHeld.push_back(std::move(pMessage));
        }
        if (m_lHeld.empty())
            continue;
        VirtualGUI* pGUI = VirtualGUI::m_oVirtualGUISingleton;
        if (!pGUI)
            continue;
        // The lock keeps a front end that unregisters from being deleted mid-batch.
        std::lock_guard<CriticalSection> lock(pGUI->m_uFrontEndLock);
        VGUIInterface* pFrontEnd = pGUI->GetFrontEnd();
        if (!pFrontEnd)
            continue;  // kept until a front end registers
        std::deque<OwnedGUIMessage> lBatch;
        lBatch.swap(m_lHeld);
        for (OwnedGUIMessage& pMessage : lBatch) {
            pFrontEnd->OnGUIMessage(pMessage->m_iMessageId, pMessage->m_iValue, pMessage->m_pData);
            // Delivered: the payload is the front end's now, only the record is ours.
            delete pMessage.release();
        }
        pFrontEnd->OnGUIMessageBatchEnd();
    }
    // Messages no front end has seen go back to the queue, in order, for a later relay.
    if (auto pList = g_oGUIMessageQueue.TakeAll()) {
        for (OwnedGUIMessage& pMessage : *pList)
            m_lHeld.push_back(std::move(pMessage));
    }
    for (OwnedGUIMessage& pMessage : m_lHeld)
        g_oGUIMessageQueue.Push(std::move(pMessage));
    m_lHeld.clear();
    if (VirtualGUI* pGUI = VirtualGUI::m_oVirtualGUISingleton) {
        std::lock_guard<CriticalSection> lock(pGUI->m_uFrontEndLock);
        if (VGUIInterface* pFrontEnd = pGUI->GetFrontEnd())
            pFrontEnd->OnGUIMessageHandlerExit();
    }
    LOG_WRITE("VMessageHandler::VMessageHandlerMain", 0, "Exit");
}

void VMessageHandler::DropHeld() {
    // Never delivered: what the messages carry is still ours to free.
    m_lHeld.clear();
}
