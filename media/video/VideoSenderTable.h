#pragma once

#include <cstdint>
#include <string>

#include "media/MediaSenderTable.h"
#include "support/VideoCommands.h"

// Who may send a 'V' command that reaches the video client from the network, by the rows of
// support/VideoCommands.h under the rule every media client shares (MediaSenderTable). The
// video client gathers the facts (the road the packet came by, who its sender is in the
// meeting) and asks here before anything acts on the packet.
class VideoSenderTable {
public:
    // The senders as the rows name them.
    enum Sender : uint8_t {
        FROM_NOBODY = MediaSenderTable::FROM_NOBODY,
        FROM_VIDEO_ROUTER = MediaSenderTable::FROM_ROUTER,
        FROM_PARTICIPANT = MediaSenderTable::FROM_PARTICIPANT,
        FROM_PRESENTER = MediaSenderTable::FROM_PRESENTER,
        FROM_HOST = MediaSenderTable::FROM_HOST,
    };
    using Facts = MediaSenderTable::Facts;
    using Verdict = MediaSenderTable::Verdict;

    // The senders of a command's row, FROM_NOBODY for a number without one.
    static uint8_t SendersOf(int iCommand) { return Table().SendersOf(iCommand); }
    // The command's name, or "unknown" for a number without a row.
    static const char* Name(int iCommand) { return Table().Name(iCommand); }
    // The senders in words, for the log ("the video router or the presenter").
    static std::string SendersText(uint8_t cSenders) { return Table().SendersText(cSenders); }
    // Whether the packet may act; iInnerSender is the id in its 'V' header.
    static Verdict Judge(int iCommand, int iInnerSender, const Facts& uFacts) {
        return Table().Judge(iCommand, iInnerSender, uFacts);
    }

private:
    static const MediaSenderTable& Table();
};
