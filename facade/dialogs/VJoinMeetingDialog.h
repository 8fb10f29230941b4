#pragma once

#include <atomic>

#include "support/MyThread.h"

// What the join dialog shows and enters. The front end fills the fields and starts the
// thread for one join.
class VJoinMeetingDialog : public MyThread {
public:
    VJoinMeetingDialog();
    ~VJoinMeetingDialog() override;

    // Whether the user is signed in (the log-in dialog's m_bLoggedIn), which names the join's
    // sign-in stage; installed by whoever builds the dialogs (null: not signed in).
    using SignedInFunction = bool (*)();
    static inline std::atomic<SignedInFunction> m_pSignedIn{nullptr};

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
    // One join: the query, then the join, again after a wait while the meeting has not
    // started; the outcome reaches the front end as GUI messages, the details in m_sResult.
    void Run() override;
};
