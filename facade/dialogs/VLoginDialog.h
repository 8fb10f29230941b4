#pragma once

#include "support/MyThread.h"

// What the log-in dialog shows and enters. The front end fills the fields and starts the
// thread for one log-in attempt.
class VLoginDialog : public MyThread {
public:
    VLoginDialog();
    ~VLoginDialog() override;

    char m_sServerAddress[512] = {};
    char m_sEmail[512] = {};
    // In memory only; never logged.
    char m_sPassword[512] = {};
    bool m_bRememberPassword = false;
    bool m_bCanceled = false;
    bool m_bLoggedIn = false;
    char m_sErrorMessageId[512] = {};
    char m_sResult[1024] = {};
    int m_iLoginNextAction = 5;

protected:
    // One log-in attempt through the facade; the outcome reaches the front end as a GUI
    // message, the details in m_sResult.
    void Run() override;

private:
    // The scheduled meetings are fetched again after a log-in (the list is not kept here).
    void RefreshScheduledMeetings();
};
