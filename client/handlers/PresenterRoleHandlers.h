#pragma once

#include <span>

#include "client/handlers/ControllerServices.h"

// The dispatcher's handlers for who presents and who views: presenter assignment and hand-over
// (9, 10, 11, 13), control rights (18, 19), the router's presenter and viewer notices (24, 35,
// 37 to 43), the viewer's connection to the presenter (47), the presenter's screen and pause
// packets to the viewer (21, 22), the view-only and slow-connection switches (335, 336) and the
// packets of the presenter's own protocol (302, 310, 328 to 332, 2313).
class PresenterRoleHandlers {
public:
    // The family's rows of the dispatcher's table (MeetingHandlerTable assembles them).
    static std::span<const ControllerServices::HandlerRow> Handlers();

    // Whether a control grant (18, 19) from this sender is taken: only the current presenter or
    // the host may grant or withdraw control.
    static bool IsControlGrantSender(int iFromUserId);

    // The one start of presenting, whoever asked for it (the router's 11 and 37, the GUI's 52):
    // the processor's showing, shared monitor and window, its start, the GUI's spotlight and
    // presenting notice, the meeting panel and a running recording. bRedrawCameras: the
    // router's starts also have the GUI lay out the cameras anew.
    static void StartPresenting(ControllerServices& c, bool bShowViewer, bool bRedrawCameras);
};
