#pragma once

#include <span>
#include <string>

#include "client/handlers/ControllerServices.h"
#include "client/handlers/HandlerSupport.h"

// The dispatcher's handlers that carry a client into a meeting and out of it: the router's
// answers to the host's start and the attendee's join (32, 25, 31, 29), the host's admission
// of an attendee (30, 4, 5), the participant list and the reconnection notices (17, 26, 27,
// 28) and the meeting's end (3, 34). They run on the controller thread.
class MeetingLifecycleHandlers {
public:
    // The family's rows of the dispatcher's table (MeetingHandlerTable assembles them).
    static std::span<const ControllerServices::HandlerRow> Handlers();

    static void HostCloseMeetingAll(ControllerServices& oController, OwnedMeetingPacket& oPacket);
    static void RouterFailedCreateMeetingHost(ControllerServices& oController, OwnedMeetingPacket& oPacket);
    static void RouterJoinMeetingFailedAttendee(ControllerServices& oController, OwnedMeetingPacket& oPacket);
    static void RouterJoinMeetingAttendee(ControllerServices& oController, OwnedMeetingPacket& oPacket);
    static void RouterMeetingCreatedHost(ControllerServices& oController, OwnedMeetingPacket& oPacket);
    static void RouterMeetingClosedParticipant(ControllerServices& oController, OwnedMeetingPacket& oPacket);
    static void RouterJoinMeetingHost(ControllerServices& oController, OwnedMeetingPacket& oPacket);
    static void HostNewAttendeeAll(ControllerServices& oController, OwnedMeetingPacket& oPacket);
    static void HostRejectAttendee(ControllerServices& oController, OwnedMeetingPacket& oPacket);
    static void ParticipantListUpdate(ControllerServices& oController, OwnedMeetingPacket& oPacket);
    static void RouterHostOfflineAll(ControllerServices& oController, OwnedMeetingPacket& oPacket);
    static void RouterHostReconnectedAll(ControllerServices& oController, OwnedMeetingPacket& oPacket);
    static void RouterAttendeeReconnectedAll(ControllerServices& oController, OwnedMeetingPacket& oPacket);

    // The keys HostNewAttendeeAll reads of a 4 about this user: what a word held for this
    // user's admission keeps (AdmissionWindow).
    static std::span<const char* const> OwnAdmissionKeys();

    // The admission text the host sends with HOST_NEW_ATTENDEE_ALL for the join request's values.
    static std::string AdmissionText(const HandlerSupport::Values& mRequest);
    // The annotation rights and colour of a join or reconnection answer (InAnnotationMode,
    // ReservedAnnotationColor).
    static void ApplyAnnotationMode(const HandlerSupport::Values& mValues);
};
