/*
 * Carries one join attempt on the dialog's own thread. The constructor preloads the server, name
 * and email from the saved configuration, and Run writes the server and name back before it
 * contacts the server. Joining takes two calls on the client interface: a query, whose reply is
 * then handed to the join itself. The front end learns the outcome from posted GUI messages and
 * reads the details from m_sResult, so that text has to be complete before the failure message
 * goes out.
 */
#include "facade/dialogs/VJoinMeetingDialog.h"

#include <cstring>
#include <memory>
#include <string>

#include "facade/interface/ClientInterface.h"
#include "facade/dialogs/DialogClock.h"
#include "facade/GUIUserPreference.h"
#include "facade/presence/ScheduledMeeting.h"
#include "gui/GUIEnvironment.h"
#include "gui/VirtualGUI.h"
#include "gui/VirtualGUIFacade.h"
#include "support/ClientBase.h"
#include "gui/GUIMessage.h"
#include "support/FixedText.h"
#include "support/MyLog.h"

// A key that cannot be read leaves its field at the empty text the header initialises it with.
VJoinMeetingDialog::VJoinMeetingDialog() {
    std::string sValue;
    if (GUIEnvironment::ReadConfigure("GUI_SERVER_ADDRESS", sValue))
        CopyFixedText(m_sServerAddress, sValue);
    if (GUIEnvironment::ReadConfigure("GUI_NAME", sValue))
        CopyFixedText(m_sName, sValue);
    if (GUIEnvironment::ReadConfigure("ATTENDEE_EMAIL", sValue))
        CopyFixedText(m_sAttendeeEmail, sValue);
}

// Run works on this object's fields, so the thread has to end before they are destroyed.
VJoinMeetingDialog::~VJoinMeetingDialog() {
    Join();
}

void VJoinMeetingDialog::SetServerAddress(const char* sServerAddress) {
    if (!sServerAddress)
        return;
    // The address already held stays in force, so an empty text cannot wipe it.
    if (*sServerAddress == '\0') {
        LOG_WRITE("VJoinMeetingDialog::SetServerAddress", 2, "sServerAddress is empty");
        return;
    }
    CopyFixedText(m_sServerAddress, sServerAddress);
}

namespace {
// "UserObject.<anything>" + sTail: the account server's message keys.
bool IsUserObjectKey(const std::string& sId, const std::string& sTail) {
    const std::string sHead = "UserObject.";
    // The strict size test demands at least one character between head and tail, and also keeps
    // the subtraction below from wrapping. With ".meeting_not_started" (20 characters) after the
    // 11 of the head, a key needs 32 or more.
    return sId.size() > sHead.size() + sTail.size() && sId.compare(0, sHead.size(), sHead) == 0 &&
           sId.compare(sId.size() - sTail.size(), sTail.size(), sTail) == 0;
}
}  // namespace

void VJoinMeetingDialog::Run() {
    const char* kFunction = "VJoinMeetingDialog::Run";
    // A cancel belongs to the attempt it was meant for: each run starts uncancelled.
    m_bCanceled = false;
    // Only a meeting that has not started leads to another pass; every other outcome returns.
    for (;;) {
        // An empty address is not saved, so the one stored earlier survives; the name is saved
        // even when empty.
        if (m_sServerAddress[0] != '\0')
            GUIEnvironment::WriteConfigure("GUI_SERVER_ADDRESS", m_sServerAddress);
        GUIEnvironment::WriteConfigure("GUI_NAME", m_sName);
        std::string sEntryPoint, sEmail;
        GUIEnvironment::ReadConfigure("PREVIOUS_ENTRY_POINT", sEntryPoint);
        GUIEnvironment::ReadConfigure("GUI_EMAIL_ADDRESS", sEmail);
        // VLoginDialog::Run stores the host entry point. It is kept while an email address is
        // saved; otherwise this join replaces it.
        if (sEntryPoint == "PREVIOUS_ENTRY_POINT_HOST" && !sEmail.empty()) {
            LOG_WRITE(kFunction, 2, "WARNING: __PREVIOUS_ENTRY_POINT__ is %s", sEntryPoint.c_str());
        } else {
            GUIEnvironment::WriteConfigure("PREVIOUS_ENTRY_POINT", "PREVIOUS_ENTRY_POINT_JOIN");
            LOG_WRITE(kFunction, 0, "Set __PREVIOUS_ENTRY_POINT__ to be PREVIOUS_ENTRY_POINT_JOIN");
        }
        ClientInterface* pFacade = g_oClientInterface;
        VirtualGUI* pGUI = VirtualGUI::m_oVirtualGUISingleton;
        // Each pass gets a fresh record, so nothing from a failed join carries over into the
        // retry.
        auto uMeeting = std::make_unique<ScheduledMeeting>();
        uMeeting->m_bSupporteeRequested = m_bJoinAsSupportee;
        // Loaded once, so the null test and the call use the same pointer.
        const SignedInFunction pSignedIn = m_pSignedIn.load();
        const bool bLoggedIn = pSignedIn && pSignedIn();
        CopyFixedText(uMeeting->m_sSignInStage, bLoggedIn ? "AfterSignIn" : "BeforeSignIn");
        std::string sReply;
        // Cleared on each pass, so that a key from the previous one cannot steer the error
        // handling below.
        m_sErrorMessageId[0] = '\0';

        // The query, then the join; both fail the same way.
        char* sError = nullptr;
        // Remembers which of the two calls failed. A missing client interface counts as a failed
        // query without an error text.
        bool bQuery = true;
        bool bOk = pFacade && pFacade->JoinMeetingQuery(m_sServerAddress, m_sMeetingId, m_sMeetingPassword, m_sName,
                                                        m_sAttendeeEmail, sReply, m_sErrorMessageId, &sError);
        if (bOk) {
            // Last check before the join: once JoinMeeting is called, a cancel no longer changes
            // the outcome of this pass.
            if (m_bCanceled) {
                PostGUIMessage(VJoinMeetingDialog_JOIN_CANCELED_PhysicalGUI, 0, nullptr);
                return;
            }
            bQuery = false;
            bOk = pFacade->JoinMeeting(sReply, m_sServerAddress, m_sMeetingId, m_sMeetingPassword, m_sName,
                                       m_sAttendeeEmail, *uMeeting, m_sErrorMessageId, &sError);
        }
        if (!bOk) {
            const bool bHasError = sError != nullptr;
            // The text is copied because the buffer is released here; bHasError still tells a
            // missing text from an empty one.
            const std::string sErrorText = sError ? sError : "";
            delete[] sError;
            // Tested before the error key, so a cancelled query is reported as cancelled whatever
            // the reason it failed.
            if (bQuery && m_bCanceled) {
                PostGUIMessage(VJoinMeetingDialog_JOIN_CANCELED_PhysicalGUI, 0, nullptr);
                return;
            }
            const std::string sId = m_sErrorMessageId;
            if (IsUserObjectKey(sId, ".meeting_not_started")) {
                PostGUIMessage(VJoinMeetingDialog_MEETING_NOT_STARTED_PhysicalGUI, 0, nullptr);
                // The front end is told on each pass, then the thread waits 10 seconds after a
                // failed query or 6 after a failed join.
                DialogClock::SleepMilliseconds(bQuery ? 10000 : 6000);
                // A cancel during the wait ends the loop at the next failed query.
                continue;
            }
            // No retry here: the thread ends, and a new run is needed once m_sAttendeeEmail is
            // filled.
            if (IsUserObjectKey(sId, ".attendee_email_required")) {
                PostGUIMessage(VJoinMeetingDialog_ATTENDEE_EMAIL_REQUIRED_PhysicalGUI, 0, nullptr);
                return;
            }
            const char* sStage = bQuery ? "JoinMeetingQuery failed" : "JoinMeeting failed";
            if (bHasError) {
                LOG_WRITE(kFunction, 2, "%s: %s", sStage, sErrorText.c_str());
                const std::string sTitle = GUIEnvironment::Translate("VORIZ.CJoinMeeting::OnBnClickedJoinMeeting.JoinFailed");
                CopyFixedText(m_sResult, "<__Subject__>" + sTitle + "</__Subject__><__ErrorMessage__>" + sErrorText +
                                             "</__ErrorMessage__><__ErrorMessageID__>" + sId + "</__ErrorMessageID__>");
            } else {
                LOG_WRITE(kFunction, 2, "%s", sStage);
                // Removes the details an earlier run may have left.
                m_sResult[0] = '\0';
            }
            PostGUIMessage(VJoinMeetingDialog_JOIN_FAILED_PhysicalGUI, 0, nullptr);
            return;
        }
        m_bJoined = true;
        // A supportee's join leaves the automatic log-on preference untouched.
        if (!m_bJoinAsSupportee) {
            if (GUIUserPreference* pPreference = g_oGUIUserPreference)
                pPreference->SetUserPresetAutologin(pPreference->GetAutoLogonRegistryEnableAtStart());
        }
        LOG_WRITE(kFunction, 0, "JoinMeeting succeeds");
        PostGUIMessage(VJoinMeetingDialog_JOIN_SUCCEEDED_PhysicalGUI, 0, nullptr);
        PostGUIMessage(VJoinMeetingDialog_MEETING_JOINED_PhysicalGUI, 0, nullptr);
        // Type 1 meetings start remote printing only when g_bRunService is set; other types start
        // it either way.
        if (uMeeting->m_iMeetingType != 1 || g_bRunService) {
            if (pGUI && VirtualGUI::m_pFacadeServices)
                VirtualGUI::m_pFacadeServices->StartRemotePrinting(*pGUI);
        }
        if (g_bRunService) {
            // Not supported on Linux: there is no control service to tell.
            LOG_WRITE(kFunction, 2, "OpenSCManager() failed, error code: %d, error: %s", 120,
                      "no service manager on this system");
        }
        return;
    }
}
