#pragma once

#include <memory>
#include <string>

#include "gui/MeetingPacket.h"
#include "support/InboundQueueFwd.h"
#include "support/PostedLogText.h"

// A meeting packet together with its buffer, which the record itself does not free. Every
// holder on the client's threads keeps a packet in this form; a queue of them owns them the
// same way, and the receiver takes each back in this form.
struct MeetingPacketDeleter {
    void operator()(MeetingPacket* oPacket) const {
        if (!oPacket)
            return;
        delete[] oPacket->m_sPacketBuffer;
        delete oPacket;
    }
};

using OwnedMeetingPacket = std::unique_ptr<MeetingPacket, MeetingPacketDeleter>;
// The helper thread's and the presence client's queues.
using MeetingPacketQueue = InboundQueue<MeetingPacket, MeetingPacketDeleter>;

// A log text posted to a queue of meeting packets travels as the helper thread's command 211
// (HelperThread::WrapPostedLogText).
template <>
struct PostedLogItem<OwnedMeetingPacket> {
    static OwnedMeetingPacket Make(const std::string& sText);
};
