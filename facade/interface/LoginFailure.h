#pragma once

// Why a log-in ended without a session. The facade turns each into the message (and, for
// most, the message id) its caller shows; NONE is a log-in that went through.
enum class LoginFailure {
    NONE,
    CLIENT_NOT_INITIALISED, // there is no client object
    INVALID_SERVER_FORMAT,  // the address names no host
    DOWNLOAD_STARTED,       // an update runs; this process is about to end
    VERSION_MISMATCH,       // the server wants another client version: the updater started
    REFUSED_BY_SERVER,      // the server said no; its reason is the message id
    INVALID_LOGIN,          // the reply carries no session
    SERVER_OUT_OF_SYNC,     // the server's build is older than this mobile client accepts
};
