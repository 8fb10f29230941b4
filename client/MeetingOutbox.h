#pragma once

#include "client/OwnedMeetingPacket.h"
#include "gui/TCPPacket.h"

// The client's one door to the meeting. A packet leaves this process on the meeting socket
// (Send) or goes to the controller thread's dispatcher as if it had arrived (Post); nothing
// else in the client, the sharing side or the facade wraps a packet for either road itself.
// Packets built from values go out through WriteMeetingPacket (gui/MeetingPacket.h), which
// the layers below use too; both end in MeetingPacket::QueueWritten, so the bytes are the same.
// Any thread may use it.
class MeetingOutbox {
public:
    // A packet whose header is written (MeetingPacket::WriteHeader, into a new buffer or in
    // place) leaves on its socket; its buffer goes with it and the record is left without one.
    // False when it was dropped: no buffer, no socket, or a socket without an outbound queue.
    static bool Send(MeetingPacket& oWritten);
    static bool Send(OwnedMeetingPacket oWritten);
    // The socket is closed once what was queued on it before has been written.
    static bool SendClose(int iSocketIndex);

    // The controller's dispatcher receives the packet (header written) from its queue: the
    // running client's (ClientState::m_oInboundQueue), as an item of the current socket, or
    // the one named, as an item of the socket named. False, and the packet freed, when there
    // is no queue.
    static bool Post(OwnedMeetingPacket oPacket);
    static bool Post(OwnedMeetingPacket oPacket, TCPPacketQueue* oQueue, int iSocketIndex);
};
