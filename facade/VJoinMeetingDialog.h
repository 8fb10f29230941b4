#pragma once

#include "support/MyThread.h"

// What the join dialog shows and enters. The front end fills the fields and starts the
// thread for one join.
class VJoinMeetingDialog : public MyThread {
public:
    VJoinMeetingDialog();
    ~VJoinMeetingDialog() override;

    void Cancel() { m_bCanceled = true; }
    // Empty texts are logged and ignored; null does nothing.
    void SetServerAddress(const char* sServerAddress);

    char m_sMeetingId[512] = {};
    char m_sServerAddress[512] = {};
    char m_sMeetingPassword[512] = {};
    char m_sAttendeeEmail[512] = {};
    char m_sName[512] = {};
    char m_sErrorMessageId[512] = {};
    char m_sResult[1024] = {};
    bool m_bCanceled = false;
    bool m_bJoinAsSupportee = false;
    bool m_bJoined = false;

protected:
    // The join needs the facade's join requests, which come with the live client; until then
    // an attempt ends as a failed join.
    void Run() override;
};
