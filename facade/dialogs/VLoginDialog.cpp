/*
 * Signs the user in on the dialog's own thread. The constructor restores the saved account fields,
 * and Run passes them to the client interface and reports the outcome through GUI messages, with
 * the details in m_sResult. After a successful log-in it hands the server address to the join
 * dialog, has the scheduled meetings fetched, and finally posts the follow-up message that
 * m_iLoginNextAction selects. A cancel does not interrupt the log-in call; it is looked at once
 * the call has returned.
 */
#include "facade/dialogs/VLoginDialog.h"

#include <cstring>
#include <string>
#include <vector>

#include "facade/interface/ClientInterface.h"
#include "facade/dialogs/DialogClock.h"
#include "facade/interface/LoginAccountInfo.h"
#include "gui/GUIEnvironment.h"
#include "facade/dialogs/VJoinMeetingDialog.h"
#include "facade/dialogs/VScheduledDialog.h"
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
        // DecodeString works in place, so the scrambled text is copied in first. If decoding fails
        // the field is emptied, and what is left in it is never used as a password.
        CopyFixedText(m_sPassword, sValue);
        if (!Utility::DecodeString(m_sPassword, "A"))
            m_sPassword[0] = '\0';
    }
    if (m_sPassword[0] == '\0')
        LOG_WRITE("VLoginDialog::VLoginDialog", 0, "m_sPassword is empty");
    // When the key cannot be read the comparison is skipped, so a value left in sValue by an
    // earlier read does not count. Only the exact text "true" turns the option on.
    m_bRememberPassword =
        GUIEnvironment::ReadConfigure("GUI_REMEMBER_PASSWORD", sValue) && sValue == "true";
    m_bCanceled = false;
    m_bLoggedIn = false;
    m_sErrorMessageId[0] = '\0';
    m_sResult[0] = '\0';
    // Index into the action table in Run; 5 is the contact list.
    m_iLoginNextAction = 5;
}

VLoginDialog::~VLoginDialog() {
    // The thread must end before the password is wiped, because Run passes that buffer to Login.
    Join();
    std::memset(m_sPassword, 0, sizeof(m_sPassword));
}

void VLoginDialog::Run() {
    const char* kFunction = "VLoginDialog::Run";
    LOG_WRITE(kFunction, 0, "Enter login");
    VirtualGUI* pGUI = VirtualGUI::m_oVirtualGUISingleton;
    // A join still retrying for a meeting that has not started would otherwise go on beside the
    // log-in. It stops at its own next cancel check.
    if (pGUI && pGUI->m_oJoinMeetingDialog)
        pGUI->m_oJoinMeetingDialog->Cancel();
    m_bCanceled = false;
    const int64_t lStart = DialogClock::NowSeconds();
    GUIEnvironment::WriteConfigure("PREVIOUS_ENTRY_POINT", "PREVIOUS_ENTRY_POINT_HOST");
    LOG_WRITE(kFunction, 0, "Set __PREVIOUS_ENTRY_POINT__ to be PREVIOUS_ENTRY_POINT_HOST");

    char* sError = nullptr;
    // Stays false without a client interface, which is then handled as a failed log-in without an
    // error text.
    bool bOk = false;
    m_sErrorMessageId[0] = '\0';
    if (ClientInterface* pFacade = g_oClientInterface) {
        LoginAccountInfo uAccount;
        bOk = pFacade->Login(m_sServerAddress, m_sEmail, m_sPassword, "", "", m_iLoginNextAction, uAccount,
                             m_sErrorMessageId, &sError);
    }
    const std::string sErrorText = sError ? sError : "";
    const bool bHasError = sError != nullptr;
    // The buffer is released here, so later code uses the copy, and bHasError in place of the null
    // test.
    delete[] sError;
    // Shared by both outcomes, since a successful log-in can also return a text. Without one,
    // m_sResult is emptied.
    auto SetResult = [this, bHasError, &sErrorText]() {
        if (!bHasError) {
            m_sResult[0] = '\0';
            return;
        }
        const std::string sTitle = GUIEnvironment::Translate("VORIZ.CLoginDailog::OnBnClickedLoginbtn.LoginFailed");
        const std::string sText = "<__Subject__>" + sTitle + "</__Subject__><__ErrorMessage__>" + sErrorText +
                                  "</__ErrorMessage__><__ErrorMessageID__>" + m_sErrorMessageId +
                                  "</__ErrorMessageID__>";
        CopyFixedText(m_sResult, sText);
    };
    if (!bOk) {
        if (bHasError)
            LOG_WRITE(kFunction, 2, "Login failed: %s", sErrorText.c_str());
        else
            LOG_WRITE(kFunction, 2, "Login failed");
        SetResult();
        // For this one key no failure message is posted; the log entry and m_sResult are still
        // written.
        if (std::strcmp(m_sErrorMessageId, "Client.ClientInterface::DownloadMessage") != 0)
            PostGUIMessage(VLoginDialog_LOGIN_FAILED_PhysicalGUI, 0, nullptr);
        return;
    }
    LOG_WRITE(kFunction, 0, "Login succeeds");
    // A log-in never completes in less than two seconds (the front end's progress display).
    const int64_t lElapsed = DialogClock::NowSeconds() - lStart;
    // Counted in whole seconds: 0 elapsed waits 2000 ms, 1 waits 1000 ms. A negative difference is
    // taken as 0, so the wait never exceeds two seconds.
    if (lElapsed < 2)
        DialogClock::SleepMilliseconds(static_cast<int>((2 - (lElapsed < 0 ? 0 : lElapsed)) * 1000));
    if (bHasError)
        LOG_WRITE(kFunction, 0, "Login succeeds: %s", sErrorText.c_str());
    SetResult();
    // Tested after the wait, so a cancel made during the call or the pause still counts. The flag
    // is reset, and the success steps below are skipped.
    if (m_bCanceled) {
        LOG_WRITE(kFunction, 0, "Login was canceled");
        m_bCanceled = false;
        PostGUIMessage(VLoginDialog_LOGIN_CANCELED_PhysicalGUI, 0, nullptr);
        return;
    }
    // Set before the message is posted, so a handler that reads it already finds the user signed
    // in.
    m_bLoggedIn = true;
    PostGUIMessage(VLoginDialog_LOGIN_SUCCEEDED_PhysicalGUI, 0, nullptr);
    // Later joins then go to the server that accepted the log-in; an empty address would be
    // ignored there.
    if (pGUI && pGUI->m_oJoinMeetingDialog)
        pGUI->m_oJoinMeetingDialog->SetServerAddress(m_sServerAddress);
    // Done before the follow-up message, so the fetch has been made by the time the front end is
    // told to list the meetings.
    RefreshScheduledMeetings();
    struct NextAction {
        const char* sName;
        int iMessage;
    };
    // The order is the meaning of m_iLoginNextAction: 0 hosts a meeting, 3 schedules one. A new
    // entry also needs the upper bound below raised.
    static const NextAction kActions[] = {
        {"LOGIN_NEXT_ACTION_HOST_MEETING", VLoginDialog_HOST_MEETING_PhysicalGUI},
        {"LOGIN_NEXT_ACTION_SELECT_MEETING_HOST", VLoginDialog_SELECT_MEETING_HOST_PhysicalGUI},
        {"LOGIN_NEXT_ACTION_LIST_SCHEDULED_MEETING", VLoginDialog_LIST_SCHEDULED_MEETING_PhysicalGUI},
        {"LOGIN_NEXT_ACTION_SCHEDULE_MEETING", VLoginDialog_SCHEDULE_MEETING_PhysicalGUI},
        {"LOGIN_NEXT_ACTION_LIST_ACTIVE_MEETING", VLoginDialog_LIST_ACTIVE_MEETING_PhysicalGUI},
        {"LOGIN_NEXT_ACTION_LIST_CONTACT", VLoginDialog_LIST_CONTACT_PhysicalGUI},
    };
    // Guards the table index. The log-in itself has already been reported as successful, so only
    // the follow-up is dropped.
    if (m_iLoginNextAction < 0 || m_iLoginNextAction > 5) {
        LOG_WRITE(kFunction, 2, "invalid m_iLoginNextAction");
        return;
    }
    LOG_WRITE(kFunction, 0, "%s", kActions[m_iLoginNextAction].sName);
    PostGUIMessage(kActions[m_iLoginNextAction].iMessage, 0, nullptr);
}

void VLoginDialog::RefreshScheduledMeetings() {
    // The fetch fills the list cache the scheduling dialog answers from; the list itself is
    // not kept here. Without the GUI layer's dialog a local one fetches all the same.
    std::vector<ScheduledMeeting> vList;
    VirtualGUI* pGUI = VirtualGUI::m_oVirtualGUISingleton;
    // The GUI layer's own dialog is preferred; vList merely receives the result and is discarded
    // on return.
    if (pGUI && pGUI->m_oScheduledDialog) {
        pGUI->m_oScheduledDialog->GetScheduledMeetingList(vList);
        return;
    }
    VScheduledDialog uDialog;
    uDialog.GetScheduledMeetingList(vList);
}
