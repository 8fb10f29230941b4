#pragma once

#include <string>

// Hands a web page's address to the desktop's browser through "xdg-open". The address comes
// from the meeting server, so only "http://" and "https://" addresses are opened: a "file:"
// address or an opener option would let the server start programs or open files here. The
// address may hold a meeting password and is never logged.
class WebPageOpener {
public:
    // "http://" or "https://" (any case) followed by at least one character, with no blank
    // and no control character anywhere.
    static bool IsWebAddress(const std::string& sAddress);
    // Starts xdg-open (found in PATH) with the address as its one argument, no shell, and
    // leaves it running. False, logged, when the address is refused or xdg-open cannot start.
    static bool Open(const std::string& sAddress);
};
