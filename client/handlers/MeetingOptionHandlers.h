#pragma once

#include "client/runtime/ClientController.h"

// The dispatcher's handlers of the meeting's end for this client (68, 87, 172, 119), of host
// and panelist changes (116, 117, 228, 229), hands (223 to 226), the host's options (86, 95,
// 96, 97), alerts and pushed addresses (90, 91, 227) and a few notices (101, 103, 118, 196,
// 197). They run on the controller thread.
class MeetingOptionHandlers {
public:
    static void Register();

    static void MeetingEnd(ClientController& oController, OwnedMeetingPacket& oPacket);
    static void StopAttendee(ClientController& oController, OwnedMeetingPacket& oPacket);
    static void AssignHost(ClientController& oController, OwnedMeetingPacket& oPacket);
    static void ReclaimHost(ClientController& oController, OwnedMeetingPacket& oPacket);
    static void Panelist(ClientController& oController, OwnedMeetingPacket& oPacket);
    static void Hand(ClientController& oController, OwnedMeetingPacket& oPacket);
    static void LowerAllHands(ClientController& oController, OwnedMeetingPacket& oPacket);
    static void LowerOneHand(ClientController& oController, OwnedMeetingPacket& oPacket);
    static void DisplayAttendeeList(ClientController& oController, OwnedMeetingPacket& oPacket);
    static void AttendeeCanRecord(ClientController& oController, OwnedMeetingPacket& oPacket);
    static void RemoveAttendeeClient(ClientController& oController, OwnedMeetingPacket& oPacket);
    static void UpdateOptions(ClientController& oController, OwnedMeetingPacket& oPacket);
    static void MeetingStatus(ClientController& oController, OwnedMeetingPacket& oPacket);
    static void AlertMessage(ClientController& oController, OwnedMeetingPacket& oPacket);
    static void NumberOfAttendees(ClientController& oController, OwnedMeetingPacket& oPacket);
    static void UserLogOff(ClientController& oController, OwnedMeetingPacket& oPacket);
    static void TesterEcho(ClientController& oController, OwnedMeetingPacket& oPacket);
    static void ControllerNotifyHost(ClientController& oController, OwnedMeetingPacket& oPacket);
    static void DisplayMeetingPanel(ClientController& oController, OwnedMeetingPacket& oPacket);
    static void PushURL(ClientController& oController, OwnedMeetingPacket& oPacket);
};
