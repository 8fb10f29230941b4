#pragma once

#include <string>

#include "gui/MeetingPacket.h"
#include "support/InboundQueueFwd.h"
#include "support/PostedLogText.h"

// The helper thread's and the presence client's queues: each packet is held as an
// OwnedMeetingPacket (gui/MeetingPacket.h), with its buffer.
using MeetingPacketQueue = InboundQueue<MeetingPacket, MeetingPacketDeleter>;

// A log text posted to a queue of meeting packets travels as the helper thread's command 211
// (HelperThread::WrapPostedLogText).
template <>
struct PostedLogItem<OwnedMeetingPacket> {
    static OwnedMeetingPacket Make(const std::string& sText);
};
