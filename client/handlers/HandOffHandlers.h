#pragma once

#include <span>

#include "client/handlers/ControllerServices.h"

// The dispatcher's hand-offs: every command the vocabulary (MeetingCommandTable) hands
// unchanged to the helper thread, the presence client or a sharing processor, with the
// router's not-ready notices marking the connection as answered first, and the router's
// heartbeat, which proves the link alive and the meeting still known to the router.
class HandOffHandlers {
public:
    // The family's rows of the dispatcher's table (MeetingHandlerTable assembles them).
    static std::span<const ControllerServices::HandlerRow> Handlers();
};
