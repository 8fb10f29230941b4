#include "gui/GUIMessage.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "gui/AudioDeviceControl.h"
#include "gui/CallRecord.h"
#include "gui/ChatRecord.h"
#include "gui/PrintJob.h"
#include "support/InboundQueue.h"

GUIMessageQueue g_oGUIMessageQueue;
std::atomic<bool> g_bStopGUIMessageHandler {false};

namespace {

// GUI message ids start with the login dialog's first; the count leaves room above the last
// for ids added later.
constexpr int FIRST_MESSAGE_ID = VLoginDialog_LOGIN_FAILED_PhysicalGUI;
constexpr int MESSAGE_ID_COUNT = 160;

// Read on the GUI message thread while a layer may still be registering: atomics, no lock.
std::array<std::atomic<GUIMessagePayloadRelease>, MESSAGE_ID_COUNT>& RegisteredReleases() {
    static std::array<std::atomic<GUIMessagePayloadRelease>, MESSAGE_ID_COUNT> aReleases {};
    return aReleases;
}

GUIMessagePayloadRelease RegisteredRelease(int iMessageId) {
    const int i = iMessageId - FIRST_MESSAGE_ID;
    if (i < 0 || i >= MESSAGE_ID_COUNT)
        return nullptr;
    return RegisteredReleases()[size_t(i)].load();
}

}  // namespace

void RegisterGUIMessagePayloadRelease(int iMessageId, GUIMessagePayloadRelease pRelease) {
    const int i = iMessageId - FIRST_MESSAGE_ID;
    if (i >= 0 && i < MESSAGE_ID_COUNT)
        RegisteredReleases()[size_t(i)].store(pRelease);
}

int PostGUIMessage(int iMessageId, intptr_t iValue, char* pData) {
    OwnedGUIMessage pMessage(new GUIMessage);
    pMessage->m_iMessageId = iMessageId;
    pMessage->m_iValue = iValue;
    pMessage->m_pData = pData;
    g_oGUIMessageQueue.Push(std::move(pMessage));
    return 0;
}

void UndeliveredGUIMessage::operator()(GUIMessage* pMessage) const {
    if (!pMessage)
        return;
    ReleaseGUIMessagePayload(pMessage->m_iMessageId, pMessage->m_iValue, pMessage->m_pData);
    delete pMessage;
}

char* CopyGUIText(const char* sText) {
    if (!sText)
        return nullptr;
    size_t n = std::strlen(sText);
    char* pCopy = new char[n + 1];
    std::memcpy(pCopy, sText, n + 1);
    return pCopy;
}

void ReleaseGUIMessagePayload(int iMessageId, intptr_t iValue, char* pData) {
    switch (iMessageId) {
    case 5056:  // file transfer being prepared
    case 5076:  // the shared application's title
    case 5077:  // alert
    case 5084:
    case 5132:  // assigned to be presenter (fixed block)
    case 5133:  // fixed block
    case 5150:  // presence texts: invitation, acceptance, chat, exit, meeting started
    case 5151:
    case 5153:
    case 5154:
    case 5156:
    case 5166:  // the streamed recording was saved
    case 5117:  // the address the host pushed
    case 5179:  // a setting for the front end
        delete[] reinterpret_cast<char*>(iValue);
        break;
    case 5111:
        delete reinterpret_cast<ChatRecord*>(iValue);
        break;
    case 5159:  // the presenter's machine information
        delete reinterpret_cast<CallRecord*>(iValue);
        break;
    case 5069:  // the control, and the device uid (or null) in the data
    case 5070:
        delete reinterpret_cast<AudioDeviceControl*>(iValue);
        delete[] pData;
        break;
    case 5115:  // webcam names, null when there are none
        delete reinterpret_cast<std::vector<std::string>*>(iValue);
        break;
    case 5108:  // the print bridges that answered
        delete reinterpret_cast<PrintBridgeAnswers*>(iValue);
        break;
    case 5171:  // a remote print job nobody pushed to the print-job handler
        delete reinterpret_cast<PrintJob*>(pData);
        break;
    case 5101:  // viewer sizes and viewer text: copies in the data
    case 5102:
    case 5143:  // the presenter's full-screen text
    case 5126:  // the PBX timeout: the inbound GUI-message text
        delete[] pData;
        break;
    default:
        if (GUIMessagePayloadRelease pRelease = RegisteredRelease(iMessageId))
            pRelease(iValue, pData);
        // Otherwise plain numbers (some messages carry one in the data field), or nothing.
        break;
    }
}
