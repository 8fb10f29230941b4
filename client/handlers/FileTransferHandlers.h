#pragma once

// The dispatcher's handlers of remote folders, file-transfer offers, remote printing, the
// bandwidth probe's start and echoes and the supporter's setting line. Register installs them
// on ClientController; for 5, 32, 42 and 43 in front of (or, for 32, after) the handlers already
// registered, so it must run after the meeting's own registrations.
class FileTransferHandlers {
public:
    // The most a peer's listing may claim to inflate to.
    static constexpr unsigned MAX_LISTING_LENGTH = 16u << 20;
    static void Register();
    // Called with the user id of a participant that left or went offline (42, 43), on the
    // dispatcher's thread; installed by the layer that keeps file transfers (null: none).
    using DepartureHook = void (*)(int iUserId);
    static void SetDepartureHook(DepartureHook pHook);
};
