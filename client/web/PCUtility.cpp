#include "client/web/PCUtility.h"

#include "support/MyLog.h"

bool PCUtility::ImpersonateCurrentUser(bool bOn) {
    // Not supported on Linux: session tokens of another user. The process is already the user.
    LOG_WRITE("PCUtility::ImpersonateCurrentUser", 0, "bOn = %s: the client runs as the user", bOn ? "true" : "false");
    return true;
}
