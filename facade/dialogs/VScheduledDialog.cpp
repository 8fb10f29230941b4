/*
 * Lists, finds and edits scheduled meetings through ScheduledMeetingService on the caller's
 * thread. A listing failure is kept as tagged text in m_sResult, whereas an edit failure goes to
 * the front end as a message box. A successful edit fetches the list again, which also rewrites
 * m_sResult.
 */
#include "facade/dialogs/VScheduledDialog.h"

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "facade/presence/ScheduledMeetingService.h"
#include "gui/GUIEnvironment.h"
#include "gui/VGUIInterface.h"
#include "gui/VirtualGUI.h"
#include "support/MyLog.h"

namespace {

// At most 512 characters (UTF-8 sequences kept whole) of a message-box text.
std::string First512Characters(const std::string& sText) {
    // Counts characters but advances in bytes: after a lead byte it skips the continuation bytes,
    // whose top two bits are 10. For "é" (C3 A9) i moves by two while iCount moves by one.
    size_t i = 0;
    for (int iCount = 0; i < sText.size() && iCount < 512; ++iCount) {
        ++i;
        while (i < sText.size() && (static_cast<unsigned char>(sText[i]) & 0xC0) == 0x80)
            ++i;
    }
    return sText.substr(0, i);
}

}  // namespace

bool VScheduledDialog::GetScheduledMeetingList(std::vector<ScheduledMeeting>& vList) {
    const char* kFunction = "VScheduledDialog::GetScheduledMeetingList";
    std::optional<std::string> oError;
    const bool bResult = ScheduledMeetingService::GetList(vList, oError);
    auto SetResult = [this](const std::string& sError) {
        // snprintf cuts the text to the buffer, so a long reason can lose the closing tags.
        // m_sErrorMessageId is put in as it stands; nothing in this class fills it.
        std::snprintf(m_sResult, sizeof m_sResult,
                      "<__Subject__>Failed to get the scheduled meetings</__Subject__><__ErrorMessage__>%s"
                      "</__ErrorMessage__><__ErrorMessageID__>%s</__ErrorMessageID__>",
                      sError.c_str(), m_sErrorMessageId);
    };
    if (bResult) {
        LOG_WRITE(kFunction, 0, "GetScheduldedMeetingList succeeds");
        m_sResult[0] = '\0';
        return true;
    }
    if (oError) {
        LOG_WRITE(kFunction, 2, "GetScheduledMeetingList failed: %s", oError->c_str());
        SetResult(*oError);
    } else {
        LOG_WRITE(kFunction, 2, "GetScheduledMeetingList failed");
        // A failure without a reason clears the result, so the text of an earlier failure does not
        // linger.
        m_sResult[0] = '\0';
    }
    return false;
}

bool VScheduledDialog::GetScheduledMeeting(int iMeetingId, ScheduledMeeting& uMeeting) {
    return ScheduledMeetingService::GetMeeting(iMeetingId, uMeeting);
}

bool VScheduledDialog::EditMeeting(const ScheduledMeeting& uMeeting) {
    std::optional<std::string> oError;
    if (ScheduledMeetingService::EditMeeting(uMeeting, oError)) {
        std::vector<ScheduledMeeting> vList;
        // The list itself is dropped. A failed fetch does not turn the saved edit into a failure,
        // though it leaves its reason in m_sResult.
        GetScheduledMeetingList(vList);
        return true;
    }
    if (!oError)
        return false;
    const std::string sCaption = First512Characters(
        GUIEnvironment::Translate("VORIZ.CNewScheduleDialog::OnBnClickedNewScheduleDailog.EditScheduleFailedHeader"));
    const std::string sText = First512Characters(*oError);
    LOG_WRITE("VScheduledDialog::EditMeeting", 2, "edit failed: %s", sText.c_str());
    if (VirtualGUI* pGUI = VirtualGUI::m_oVirtualGUISingleton) {
        // Held while the box is shown, so the front end cannot be unregistered and deleted during
        // the call.
        std::lock_guard<CriticalSection> uGuard(pGUI->m_uFrontEndLock);
        if (VGUIInterface* pFrontEnd = pGUI->GetFrontEnd())
            pFrontEnd->ShowMessageBox(sCaption.c_str(), sText.c_str(), VGUIInterface::MESSAGE_BOX_NOTICE);
    }
    return false;
}
