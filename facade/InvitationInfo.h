#pragma once

#include <string>

// One e-mail invitation as a front end fills it for the invitation thread. The fields the
// invitation texts need are added with them.
struct InvitationInfo {
    bool m_bInstantMeeting = false;
    bool m_bNoScheduledTime = false;
    bool m_bSendAsEmail = false;
    std::string m_sStartTime;
    std::string m_sEndTime;
};
