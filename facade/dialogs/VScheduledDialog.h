#pragma once

#include <vector>

#include "facade/presence/ScheduledMeeting.h"

// The scheduled-meeting dialog: lists, finds and edits the user's scheduled meetings through
// the facade on the caller's thread and keeps the last failure as a result text.
class VScheduledDialog {
public:
    VScheduledDialog() = default;

    bool GetScheduledMeetingList(std::vector<ScheduledMeeting>& vList);
    bool GetScheduledMeeting(int iMeetingId, ScheduledMeeting& uMeeting);
    // A failed edit with a reason is shown in a message box.
    bool EditMeeting(const ScheduledMeeting& uMeeting);

    char m_sErrorMessageId[512] = {};
    char m_sResult[1024] = {};
};
