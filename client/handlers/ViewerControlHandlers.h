#pragma once

#include <span>

#include "client/handlers/ControllerServices.h"

// The dispatcher's handlers that change screen sharing in progress rather than carry screen
// data: the presenter stops, pauses, resumes or minimises, sets the colour level or its window
// size, asks a viewer to reconnect for recording, switches view-only or slow-connection mode,
// changes the meeting type or the full-screen choice; a viewer asks for a monitor, the colour
// level, presenting or control (57 to 67, 77 to 80, 98, 114, 127, 135, 136, 173, 239, 242, 243,
// 271, 272, 336).
class ViewerControlHandlers {
public:
    // The family's rows of the dispatcher's table (MeetingHandlerTable assembles them).
    static std::span<const ControllerServices::HandlerRow> Handlers();
};
