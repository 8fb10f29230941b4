/*
 * Sends a chat message through the client interface and tells the front end when the attempt is
 * over. The same message is posted after success and failure; the failure text is in m_sResult by
 * then.
 */
#include "facade/dialogs/VAttendeeControlDialog.h"

#include <string>

#include "facade/interface/ClientInterface.h"
#include "gui/GUIEnvironment.h"
#include "gui/GUIMessage.h"
#include "support/FixedText.h"
#include "support/GUICommands.h"
#include "support/MyLog.h"

bool VAttendeeControlDialog::SendChatMessage(int iUserId, const char* sMessage) {
    char* sError = nullptr;
    if (!ClientInterface::SendChatMessage(iUserId, sMessage, &sError)) {
        const std::string sTitle = GUIEnvironment::Translate("VORIZ.CChatDialog::OnBnClickedSend.ChatFailed");
        // Without an error text from the interface the translated title serves as the message as
        // well. The text belongs to this method, which frees it below.
        const std::string sErrorText = sError ? sError : sTitle;
        LOG_WRITE("VAttendeeControlDialog::SendChatMessage", 2, "SendChatMessage failed: %s", sErrorText.c_str());
        CopyFixedText(m_sResult, ("<__Subject__>" + sTitle + "</__Subject__><__ErrorMessage__>" + sErrorText +
                                     "</__ErrorMessage__><__ErrorMessageID__></__ErrorMessageID__>").c_str());
        delete[] sError;
    }
    PostGUIMessage(VAttendeeControlDialog_CHAT_SENT_PhysicalGUI, 0, nullptr);
    return true;
}
