#pragma once

// Why a join ended before the client ran. The facade turns each into the message (and, for
// some, the message id) its caller shows; NONE is a join that went on.
enum class JoinFailure {
    NONE,
    CLIENT_THREADS_RUNNING,   // this process already runs a client
    CLIENT_NOT_INITIALISED,   // there is no client object to start
    INVALID_MAX_CACHED_IMAGE, // the reply leaves the client no image cache
    NO_GUI,                   // no front end to ask the user or show the meeting
    REMOTE_SUPPORT_DECLINED,  // the user did not agree to be supported
    CLIENT_NOT_STARTED,       // the client's thread or connection did not come up
};
