#include "gui/GUIMessage.h"

#include <cstring>

#include "support/InboundQueue.h"

InboundQueue g_oGUIMessageQueue;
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
