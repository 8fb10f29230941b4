/*
 * Offers the stored server address, name and email for a join, and runs one join attempt on its
 * own thread. Before the attempt the thread writes the address and name back to the configuration
 * and notes which entry point was used last. It then posts one closing message, either canceled or
 * failed. Cancel only sets a flag, and the thread reads it after the configuration has been
 * written, so a canceled join still saves its values.
 */
#include "facade/VJoinMeetingDialog.h"

#include <cstring>
#include <string>

#include "gui/GUIEnvironment.h"
#include "gui/GUIMessage.h"
#include "support/FixedText.h"
#include "support/MyLog.h"

VJoinMeetingDialog::VJoinMeetingDialog() {
    std::string sValue;
    if (GUIEnvironment::ReadConfigure("GUI_SERVER_ADDRESS", sValue))
        CopyFixedText(m_sServerAddress, sValue);
    if (GUIEnvironment::ReadConfigure("GUI_NAME", sValue))
        CopyFixedText(m_sName, sValue);
    if (GUIEnvironment::ReadConfigure("ATTENDEE_EMAIL", sValue))
        CopyFixedText(m_sAttendeeEmail, sValue);
}

// The thread works on this object's fields, so it must have ended before they are destroyed.
VJoinMeetingDialog::~VJoinMeetingDialog() {
    Join();
}

void VJoinMeetingDialog::SetServerAddress(const char* sServerAddress) {
    if (!sServerAddress)
        return;
    if (*sServerAddress == '\0') {
        LOG_WRITE("VJoinMeetingDialog::SetServerAddress", 2, "sServerAddress is empty");
        return;
    }
    CopyFixedText(m_sServerAddress, sServerAddress);
}

void VJoinMeetingDialog::Run() {
    if (m_sServerAddress[0] != '\0')
        GUIEnvironment::WriteConfigure("GUI_SERVER_ADDRESS", m_sServerAddress);
    GUIEnvironment::WriteConfigure("GUI_NAME", m_sName);
    std::string sEntryPoint, sEmail;
    GUIEnvironment::ReadConfigure("PREVIOUS_ENTRY_POINT", sEntryPoint);
    GUIEnvironment::ReadConfigure("GUI_EMAIL_ADDRESS", sEmail);
    // A log-in leaves the host mark behind. With a stored email that mark stays, otherwise the
    // join mark replaces it.
    if (sEntryPoint == "PREVIOUS_ENTRY_POINT_HOST" && !sEmail.empty()) {
        LOG_WRITE("VJoinMeetingDialog::Run", 2, "WARNING: __PREVIOUS_ENTRY_POINT__ is %s",
                  sEntryPoint.c_str());
    } else {
        GUIEnvironment::WriteConfigure("PREVIOUS_ENTRY_POINT", "PREVIOUS_ENTRY_POINT_JOIN");
        LOG_WRITE("VJoinMeetingDialog::Run", 0,
                  "Set __PREVIOUS_ENTRY_POINT__ to be PREVIOUS_ENTRY_POINT_JOIN");
    }
    if (m_bCanceled) {
        PostGUIMessage(VJoinMeetingDialog_JOIN_CANCELED_PhysicalGUI, 0, nullptr);
        return;
    }
    // Without the live client the facade's join query fails without an error text.
    LOG_WRITE("VJoinMeetingDialog::Run", 2, "JoinMeetingQuery failed");
    // Emptied before posting, so that a text from an earlier attempt is not shown with this
    // failure.
    m_sResult[0] = '\0';
    PostGUIMessage(VJoinMeetingDialog_JOIN_FAILED_PhysicalGUI, 0, nullptr);
}
