#pragma once

#include <span>

#include "client/handlers/ControllerServices.h"

// The dispatcher's handlers of remote folders, file-transfer offers, remote printing, the
// bandwidth probe's start and echoes and the supporter's setting line. For 5, 42 and 43 they
// are steps in front of the meeting's own handlers, for 32 a step after it.
class FileTransferHandlers {
public:
    // The most a peer's listing may claim to inflate to.
    static constexpr unsigned MAX_LISTING_LENGTH = 16u << 20;
    // The family's rows of the dispatcher's table (MeetingHandlerTable assembles them).
    static std::span<const ControllerServices::HandlerRow> Handlers();
    // Called with the user id of a participant that left or went offline (42, 43), on the
    // dispatcher's thread; installed by the layer that keeps file transfers (null: none).
    using DepartureHook = void (*)(int iUserId);
    static void SetDepartureHook(DepartureHook pHook);
};
