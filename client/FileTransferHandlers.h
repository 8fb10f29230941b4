#pragma once

// The dispatcher's handlers of remote folders, file-transfer offers, remote printing, the
// bandwidth probe's echoes and the supporter's setting line. Register installs them on
// ClientController.
class FileTransferHandlers {
public:
    // The most a peer's listing may claim to inflate to.
    static constexpr unsigned MAX_LISTING_LENGTH = 16u << 20;
    static void Register();
};
