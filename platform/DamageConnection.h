#pragma once

#include <cstdint>
#include <string>

#include "platform/XConnection.h"

// A connection to an X display with the Damage extension ready on it, the way every damage
// reader here opens one: the extension and XFixes (whose regions damage is taken into) are
// asked for, and their versions told to the server, which answers nothing of either before.
//
// The owner uses it from one thread at a time.
class DamageConnection {
public:
    // How the server reports damage on a watched drawable: one event when the area stops
    // being empty (the reader asks for the area itself), or an event per drawn rectangle.
    enum class Report { NonEmpty, RawRectangles };

    // Connects to the display named sDisplay ($DISPLAY when null). False, with the reason,
    // without a display or without the extensions.
    bool Open(const char* sDisplay, std::string& sError);
    void Close();
    bool IsOpen() const { return m_oX.IsOpen(); }

    XConnection& X() { return m_oX; }
    const XConnection& X() const { return m_oX; }
    // The event type of a damage report on this connection.
    int NotifyEvent() const { return m_iNotifyEvent; }
    // Starts gathering damage on uDrawable; the server drops it with the drawable or the
    // connection. A refusal comes back as an error counted on the connection.
    uint64_t Watch(uint64_t uDrawable, Report eReport);

private:
    XConnection m_oX;
    int m_iNotifyEvent = 0;
};
