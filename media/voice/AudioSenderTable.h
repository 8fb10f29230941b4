#pragma once

#include <cstdint>
#include <string>

#include "media/MediaSenderTable.h"
#include "support/AudioCommands.h"

// Who may send an 'M' command that reaches the media client from the network, by the rows of
// support/AudioCommands.h under the rule every media client shares (MediaSenderTable). The
// media client gathers the facts (a datagram from the router's side, or the carrier of a
// packet carried through the meeting connection) and asks here before anything acts on the
// packet.
class AudioSenderTable {
public:
    // The senders as the rows name them.
    enum Sender : uint8_t {
        FROM_NOBODY = MediaSenderTable::FROM_NOBODY,
        FROM_AUDIO_ROUTER = MediaSenderTable::FROM_ROUTER,
        FROM_PARTICIPANT = MediaSenderTable::FROM_PARTICIPANT,
    };
    using Facts = MediaSenderTable::Facts;
    using Verdict = MediaSenderTable::Verdict;

    // The senders of a command's row, FROM_NOBODY for a number without one.
    static uint8_t SendersOf(int iCommand) { return Table().SendersOf(iCommand); }
    // The command's name, or "unknown" for a number without a row.
    static const char* Name(int iCommand) { return Table().Name(iCommand); }
    // The senders in words, for the log ("the participant itself").
    static std::string SendersText(uint8_t cSenders) { return Table().SendersText(cSenders); }
    // Whether the packet may act; iInnerSender is the id in its 'M' header.
    static Verdict Judge(int iCommand, int iInnerSender, const Facts& uFacts) {
        return Table().Judge(iCommand, iInnerSender, uFacts);
    }

private:
    static const MediaSenderTable& Table();
};
