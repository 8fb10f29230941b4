#pragma once

#include <span>
#include <string>

#include "client/handlers/ControllerServices.h"

// The dispatcher's handlers of the front end's meeting requests, queued as internal packets
// by the GUI intake: start a meeting (50), join one (51), start, pause and lose sharing (52,
// 53, 56), hand the presenter or controller role on (54, 55), and the presenter's stop (237).
class GUIMeetingCommandHandlers {
public:
    // The family's rows of the dispatcher's table (MeetingHandlerTable assembles them).
    static std::span<const ControllerServices::HandlerRow> Handlers();

    // The texts of the start and join requests; empty when a value does not fit.
    static std::string StartMeetingText();
    static std::string JoinMeetingText();
    // The requests' texts must fit the router's 6 KB buffer with their terminator.
    static constexpr size_t MAX_REQUEST_TEXT = 6143;

    static void HostMeeting(ControllerServices& oController, OwnedMeetingPacket& oPacket);
    static void AttendeeJoinMeeting(ControllerServices& oController, OwnedMeetingPacket& oPacket);
    static void StartSharing(ControllerServices& oController, OwnedMeetingPacket& oPacket);
    static void PauseSharing(ControllerServices& oController, OwnedMeetingPacket& oPacket);
    static void AssignPresenter(ControllerServices& oController, OwnedMeetingPacket& oPacket);
    static void AssignController(ControllerServices& oController, OwnedMeetingPacket& oPacket);
    static void SharedWindowLost(ControllerServices& oController, OwnedMeetingPacket& oPacket);
    static void StopSharingPresenter(ControllerServices& oController, OwnedMeetingPacket& oPacket);
};
