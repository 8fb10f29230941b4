#pragma once

#include <string>
#include <vector>

#include "platform/WinGeometry.h"
#include "platform/DamageConnection.h"

// Where the screen may have changed since the last look, as the X server's Damage extension
// gathers it on the root window: every drawing that reaches the screen, whichever window it
// went to, the root's own background included. The server keeps the damaged area; each Take
// fetches and empties it in one round trip, so an idle screen costs one small request.
//
// The area is a superset of the changed pixels: drawing that left pixels as they were is
// reported too. A drawing the server carries out after a Take is reported by the next one,
// never lost between them.
//
// One connection of its own; the owner uses it from one thread at a time.
class ScreenDamage {
public:
    ScreenDamage() = default;
    ~ScreenDamage();
    ScreenDamage(const ScreenDamage&) = delete;
    ScreenDamage& operator=(const ScreenDamage&) = delete;

    // Connects to the display named sDisplay ($DISPLAY when null) and starts gathering.
    // False, with the reason, without a display or without the Damage extension.
    bool Open(const char* sDisplay, std::string& sError);
    void Close();
    bool IsOpen() const { return m_oDamage.IsOpen(); }
    const std::string& DisplayName() const { return m_oDamage.X().Name(); }

    // Appends the rectangles (root coordinates) damaged since Open or the last Take, and
    // starts gathering afresh. False when the connection was lost: what happened since the
    // last Take is then unknown, and the watcher is closed.
    bool Take(std::vector<RECT>& vRectangles);

private:
    DamageConnection m_oDamage;
    unsigned long m_uDamage = 0;
    unsigned long m_uRegion = 0;
};
