#pragma once

#include <optional>
#include <string_view>

#include "client/OwnedMeetingPacket.h"
#include "gui/TCPPacket.h"

// The client's one door to the meeting. A packet leaves this process on the meeting socket
// (Send) or goes to the controller thread's dispatcher as if it had arrived (Post); nothing
// else in the client, the sharing side or the facade wraps a packet for either road itself,
// nor keeps a send routine of its own. A packet is sent built from values (command,
// receiver, text, data) or with its header written; the first is built by WriteMeetingPacket
// (gui/MeetingPacket.h), which the layers below the client use themselves, and both end in
// MeetingPacket::QueueWritten, so the bytes are the same. Any thread may use it.
class MeetingOutbox {
public:
    // Builds a packet from values and queues it on its socket (WriteMeetingPacket's bytes):
    // - sText: the extra text; it travels with a NUL added (extra length = its size + 1), an
    //   empty text as the NUL alone; std::nullopt: no extra text;
    // - sData: the data part, as is; empty: none;
    // - iFromUserId: the sender, this user (ClientBase::m_iUserId) when unset;
    // - iSocketIndex: the socket, the meeting socket (ClientBase::m_iSocketIndex) when unset.
    // False only when it was refused for a part too long for the header; like
    // WriteMeetingPacket, a packet for a socket without an outbound queue is dropped without a
    // word.
    static bool Send(int iCommand, int iToUserId, std::optional<std::string_view> sText = std::nullopt,
                     std::string_view sData = {}, std::optional<int> iFromUserId = std::nullopt,
                     std::optional<int> iSocketIndex = std::nullopt);
    // The text as the extra text, or none when it is empty (for senders whose peers read an
    // absent text and an empty one alike, and always got none).
    static std::optional<std::string_view> TextUnlessEmpty(std::string_view sText) {
        return sText.empty() ? std::nullopt : std::optional<std::string_view>(sText);
    }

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
