/*
 * Fills the log-in fields from the configuration and runs one log-in attempt on its own thread.
 * The attempt first cancels the join dialog held by the GUI singleton, if there is one, then
 * stores the host entry point and posts the failed message with an empty result text.
 */
#include "facade/VLoginDialog.h"

#include <cstring>
#include <string>

#include "gui/GUIEnvironment.h"
#include "facade/VJoinMeetingDialog.h"
#include "gui/GUIMessage.h"
#include "gui/VirtualGUI.h"
#include "support/FixedText.h"
#include "support/MyLog.h"
#include "support/Utility.h"

VLoginDialog::VLoginDialog() {
    std::string sValue;
    if (GUIEnvironment::ReadConfigure("GUI_SERVER_ADDRESS", sValue))
        CopyFixedText(m_sServerAddress, sValue);
    if (GUIEnvironment::ReadConfigure("GUI_EMAIL_ADDRESS", sValue))
        CopyFixedText(m_sEmail, sValue);
    LOG_WRITE("VLoginDialog::VLoginDialog", 0, "m_sEmail = %s", m_sEmail);
    // The configuration keeps the password scrambled.
    if (GUIEnvironment::ReadConfigure("GUI_PASSWORD", sValue) && !sValue.empty()) {
        CopyFixedText(m_sPassword, sValue);
        // Decoding works on the buffer itself, so a failure empties it rather than leaving
        // scrambled text as the password.
        if (!Utility::DecodeString(m_sPassword, "A"))
            m_sPassword[0] = '\0';
    }
    if (m_sPassword[0] == '\0')
        LOG_WRITE("VLoginDialog::VLoginDialog", 0, "m_sPassword is empty");
    // Only the exact text "true" switches this on; a missing key gives false.
    m_bRememberPassword =
        GUIEnvironment::ReadConfigure("GUI_REMEMBER_PASSWORD", sValue) && sValue == "true";
    m_bCanceled = false;
    m_bLoggedIn = false;
    m_sErrorMessageId[0] = '\0';
    m_sResult[0] = '\0';
    m_iLoginNextAction = 5;
}

VLoginDialog::~VLoginDialog() {
    Join();
    std::memset(m_sPassword, 0, sizeof(m_sPassword));
}

void VLoginDialog::Run() {
    LOG_WRITE("VLoginDialog::Run", 0, "Enter login");
    if (VirtualGUI* pGUI = VirtualGUI::m_oVirtualGUISingleton) {
        if (pGUI->m_oJoinMeetingDialog)
            pGUI->m_oJoinMeetingDialog->Cancel();
    }
    m_bCanceled = false;
    // VJoinMeetingDialog::Run reads this mark and keeps it as long as an email address is stored.
    GUIEnvironment::WriteConfigure("PREVIOUS_ENTRY_POINT", "PREVIOUS_ENTRY_POINT_HOST");
    LOG_WRITE("VLoginDialog::Run", 0, "Set __PREVIOUS_ENTRY_POINT__ to be PREVIOUS_ENTRY_POINT_HOST");
    // Without the live client the facade's log-in fails without an error text.
    LOG_WRITE("VLoginDialog::Run", 2, "Login failed");
    m_sResult[0] = '\0';
    PostGUIMessage(VLoginDialog_LOGIN_FAILED_PhysicalGUI, 0, nullptr);
}
