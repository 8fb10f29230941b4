#pragma once

#include <memory>

#include "gui/MeetingPacket.h"

// A meeting packet together with its buffer, which the record itself does not free. Every
// holder on the client's threads keeps a packet in this form; a hand-off to another thread's
// queue releases it, and the receiver takes it back into this form.
struct MeetingPacketDeleter {
    void operator()(MeetingPacket* oPacket) const {
        if (!oPacket)
            return;
        delete[] oPacket->m_sPacketBuffer;
        delete oPacket;
    }
};

using OwnedMeetingPacket = std::unique_ptr<MeetingPacket, MeetingPacketDeleter>;
