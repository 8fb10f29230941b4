#pragma once

#include <string>

// Xlib's Display, named without its header.
struct _XDisplay;

// One connection to an X display for one reader (capture, window listing, cursor, damage):
// the owner uses it from one thread at a time, as Xlib without XInitThreads requires.
//
// Xlib's default handlers end the process on any protocol error and on a broken connection.
// Every connection made here is watched by one process-wide pair of handlers, installed once
// and never swapped back: an error on a watched connection is only counted, so a request
// about a window that vanished in between fails the read instead of the program; a broken
// watched connection is marked lost and answers nothing more. Connections opened elsewhere
// (the toolkit's) keep whatever the previous handlers did with them.
class XConnection {
public:
    XConnection() = default;
    ~XConnection();
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    // Opens the display named sName, or $DISPLAY when null. False with the reason in sError.
    bool Open(const char* sName, std::string& sError);
    void Close();

    _XDisplay* Get() const { return m_pDisplay; }
    bool IsOpen() const { return m_pDisplay != nullptr; }
    // The server dropped the connection: nothing more can be asked on it.
    bool IsLost() const;
    const std::string& Name() const { return m_sName; }

    // Errors the server sent for this connection since the last reset.
    int Errors() const;
    void ResetErrors();
    // Waits until the server has answered every request sent so far; true when none of them
    // failed since the last reset and the connection holds.
    bool Sync();

    // Installs the process-wide handlers (idempotent). Open calls it.
    static void InstallHandlers();

private:
    _XDisplay* m_pDisplay = nullptr;
    std::string m_sName;
};
