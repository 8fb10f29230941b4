#pragma once

// Where this client stands in the meeting. The entry handlers set these values together (the
// attendee entry sets all five at once) while the helper, media and GUI threads read them, and
// the admission a host hands a new attendee carries the camera format and the HD flag of one
// moment; so they are one record, published whole through SharedMeetingStatus.
struct MeetingStatus {
    int m_iUserType = 0;
    int m_iCameraDisplayFormat = 0;
    bool m_bEnableHDVideoConference = false;
    bool m_bInMeeting = false;
    bool m_bMeetingStarted = false;
};
