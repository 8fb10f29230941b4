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
    // The log-in itself needs the facade's account-server request, which comes with the live
    // client; until then an attempt ends as a failure.
    void Run() override;
};
