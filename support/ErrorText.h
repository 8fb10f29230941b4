#pragma once

// The text of an error number, for the "error code: %d, error: %s" log lines. Below the log
// itself, which writes such lines; Utility::GetErrorText forwards here.
class ErrorText {
public:
    // Fixed English texts for the socket error numbers 10004..11004 of the table, the system's
    // text (strerror) for every other number, the empty text when the system has none. The
    // result is constant or lives in a buffer of the calling thread until its next call.
    static const char* GetErrorText(int iErrorCode);
};
