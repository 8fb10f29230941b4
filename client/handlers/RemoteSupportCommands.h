#pragma once

#include <span>

#include "client/handlers/ControllerServices.h"
#include "client/OwnedMeetingPacket.h"
#include "gui/CallRecord.h"

// The inbound commands of a remote-support meeting: a supportee asking to present, the
// presenter describing its machine, a supporter's reboot and lock-and-close, a host asking an
// attendee to take over as remote-access host, and the server appointing that host. They run
// on the controller thread through the dispatcher.
//
// The hand-over to the Windows control service has no counterpart here: the service cache is
// still written (the client's identity as the service would need it), but starting the
// service is refused by the GUI layer and the client stays an ordinary client.
class RemoteSupportCommands {
public:
    // The family's rows of the dispatcher's table (MeetingHandlerTable assembles them).
    static std::span<const ControllerServices::HandlerRow> Handlers();

    // The latest presenter's machine information (a copy).
    static CallRecord GetCallRecord();
    static void ResetForTesting();

    static void AttendeeRequestRemoteSupportHost(ControllerServices& oController, OwnedMeetingPacket& oPacket);
    static void PresenterSetPresenterInfo(ControllerServices& oController, OwnedMeetingPacket& oPacket);
    static void ViewerForceRebootPresenter(ControllerServices& oController, OwnedMeetingPacket& oPacket);
    static void HostLockCloseSupportee(ControllerServices& oController, OwnedMeetingPacket& oPacket);
    static void HostRequestRemoteAccessHost(ControllerServices& oController, OwnedMeetingPacket& oPacket);
    static void RouterSetRemoteAccessHost(ControllerServices& oController, OwnedMeetingPacket& oPacket);

    // The name of the service cache file, in the configuration folder and in the program's.
    static constexpr const char* SERVICE_CACHE_FILE = "RERerodudCache.txt";
    // Longest value of a remote-access request field (its 512-byte text with the NUL).
    static constexpr size_t MAX_REQUEST_FIELD = 511;

    // The remote-access host's hand-over to the control service in a remote-access meeting
    // (type 2): the service cache written into the program folder, then the GUI layer's start
    // of the service. sAfterCommand names the command that led here, for the log.
    static void StartServiceMode(bool bAddHostBit, const char* sAfterCommand);
};
