#include "gui/GUIMessage.h"

#include <cstring>

#include "support/InboundQueue.h"

InboundQueue g_oGUIMessageQueue;

namespace {
// Messages no front end took by the end of the process: their records are freed before the
// queue goes (defined after it, so destroyed before it). Payloads stay the front end's.
struct GUIMessageQueueDrain {
    ~GUIMessageQueueDrain() {
        if (auto pList = g_oGUIMessageQueue.TakeAll())
            for (void* pItem : *pList)
                delete static_cast<GUIMessage*>(pItem);
    }
} g_uGUIMessageQueueDrain;
}  // namespace
std::atomic<bool> g_bStopGUIMessageHandler {false};

int PostGUIMessage(int iMessageId, intptr_t iValue, char* pData) {
    auto* pMessage = new GUIMessage;
    pMessage->m_iMessageId = iMessageId;
    pMessage->m_iValue = iValue;
    pMessage->m_pData = pData;
    g_oGUIMessageQueue.Push(pMessage);
    return 0;
}

char* CopyGUIText(const char* sText) {
    if (!sText)
        return nullptr;
    size_t n = std::strlen(sText);
    char* pCopy = new char[n + 1];
    std::memcpy(pCopy, sText, n + 1);
    return pCopy;
}
