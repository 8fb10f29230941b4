#pragma once

#include <span>

#include "client/handlers/ControllerServices.h"

// The dispatcher's handlers of the meeting's end for this client (68, 87, 172, 119), of host
// and panelist changes (116, 117, 228, 229), hands (223 to 226), the host's options (86, 95,
// 96, 97), alerts and pushed addresses (90, 91, 227) and a few notices (101, 103, 118, 196,
// 197). They run on the controller thread.
class MeetingOptionHandlers {
public:
    // The family's rows of the dispatcher's table (MeetingHandlerTable assembles them).
    static std::span<const ControllerServices::HandlerRow> Handlers();

    static void MeetingEnd(ControllerServices& oController, OwnedMeetingPacket& oPacket);
    static void StopAttendee(ControllerServices& oController, OwnedMeetingPacket& oPacket);
    static void AssignHost(ControllerServices& oController, OwnedMeetingPacket& oPacket);
    static void ReclaimHost(ControllerServices& oController, OwnedMeetingPacket& oPacket);
    static void Panelist(ControllerServices& oController, OwnedMeetingPacket& oPacket);
    static void Hand(ControllerServices& oController, OwnedMeetingPacket& oPacket);
    static void LowerAllHands(ControllerServices& oController, OwnedMeetingPacket& oPacket);
    static void LowerOneHand(ControllerServices& oController, OwnedMeetingPacket& oPacket);
    static void DisplayAttendeeList(ControllerServices& oController, OwnedMeetingPacket& oPacket);
    static void AttendeeCanRecord(ControllerServices& oController, OwnedMeetingPacket& oPacket);
    static void RemoveAttendeeClient(ControllerServices& oController, OwnedMeetingPacket& oPacket);
    static void UpdateOptions(ControllerServices& oController, OwnedMeetingPacket& oPacket);
    static void MeetingStatus(ControllerServices& oController, OwnedMeetingPacket& oPacket);
    static void AlertMessage(ControllerServices& oController, OwnedMeetingPacket& oPacket);
    static void NumberOfAttendees(ControllerServices& oController, OwnedMeetingPacket& oPacket);
    static void UserLogOff(ControllerServices& oController, OwnedMeetingPacket& oPacket);
    static void TesterEcho(ControllerServices& oController, OwnedMeetingPacket& oPacket);
    static void ControllerNotifyHost(ControllerServices& oController, OwnedMeetingPacket& oPacket);
    static void DisplayMeetingPanel(ControllerServices& oController, OwnedMeetingPacket& oPacket);
    static void PushURL(ControllerServices& oController, OwnedMeetingPacket& oPacket);
};
