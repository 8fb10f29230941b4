#pragma once

// The desktop-session operations of the screen-sharing presenter.
class PCUtility {
public:
    // Acting as the user logged on at the console. The client here always runs as that user
    // (there is no service that would run it under another account), so there is nothing to
    // switch to or back from: true both ways.
    static bool ImpersonateCurrentUser(bool bOn);
};
