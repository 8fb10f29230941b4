#pragma once

#include <cstdint>
#include <string>

// One e-mail invitation as a front end fills it for the invitation thread. The text builders
// only read it; the invitation thread may fill the two times of an unscheduled meeting.
struct InvitationInfo {
    bool m_bInstantMeeting = false;
    bool m_bUseURLForEmail = false;
    bool m_bNoScheduledTime = false;
    int32_t m_iMeetingType = 0;
    std::string m_sJoinMeetingURL;
    std::string m_sJoinMeetingURLForEmail;
    // Groups separated by "\r\n\r\n", numbers within a group by "\n"; group 1 is the main
    // list, group 2 the optional numbers.
    std::string m_sPhoneNumbers;
    std::string m_sMeetingId;
    std::string m_sPassword;
    std::string m_sAccessCode;  // or "USE_MEETING_ID_AS_ACCESS_CODE"
    std::string m_sTopic;
    std::string m_sPBXAccessCode;  // or "USE_MEETING_ID_AS_ACCESS_CODE"
    std::string m_sPBXDialNumber;
    std::string m_sStartTime;  // "%m/%d/%Y %H:%M:%S"
    std::string m_sEndTime;
    std::string m_sTimeZone;
    bool m_bPlst = false;
    bool m_bIncludePhoneMenu = false;
    bool m_bSendAsEmail = false;

    // Neither instant nor without a scheduled time.
    bool IsScheduled() const { return !m_bInstantMeeting && !m_bNoScheduledTime; }
};
