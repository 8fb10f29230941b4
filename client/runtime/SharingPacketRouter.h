#pragma once

#include <span>

#include "client/handlers/ControllerServices.h"
#include "client/OwnedMeetingPacket.h"

// The dispatcher's routing of screen-sharing packets: for each sharing command, whether this
// client's presenter or viewer processor gets the packet (49, 59, 104, 107, 111, 113, 115, 134,
// 232, 233), and the recorder start and stop (128, 129), which reach both sides and start or
// stop streaming through the facade's hooks.
class SharingPacketRouter {
public:
    // The family's rows of the dispatcher's table (MeetingHandlerTable assembles them).
    static std::span<const ControllerServices::HandlerRow> Handlers();

    // A packet due to both processors is pushed twice: the second gets a copy with its own
    // buffer (text and data where the original has them). Null for a null packet.
    static OwnedMeetingPacket DeepCopy(const MeetingPacket& oPacket);
};
