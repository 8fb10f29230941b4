#pragma once

#include <cstdint>
#include <string>

#include "support/VideoCommands.h"

// Who may send a 'V' command that reaches the video client from the network, by the rows of
// support/VideoCommands.h. Pure: the video client gathers the facts (the road the packet came
// by, who its sender is in the meeting) and asks here before anything acts on the packet.
class VideoSenderTable {
public:
    enum Sender : uint8_t {
        FROM_NOBODY = 0,
        FROM_VIDEO_ROUTER = 0x01,
        FROM_PARTICIPANT = 0x02,
        FROM_PRESENTER = 0x04,
        FROM_HOST = 0x08,
    };

    // The road a packet came by and what is known of its inner sender.
    struct Facts {
        // The router answers for the packet: a datagram from the video router's address, or a
        // tunnelled packet whose outer sender is the router's id. Its inner id is then the
        // router's word (its own, or that of the participant it passes on for).
        bool bRouterRoad = false;
        // The outer sender of a tunnelled packet that the router did not stamp as its own.
        int iOuterSender = 0;
        // The inner sender as the meeting lists it.
        bool bPresenter = false;
        bool bHost = false;
    };

    enum class Verdict {
        TAKEN,
        // Only this client's own threads queue the number, or it only sends it.
        LOCAL_ONLY,
        // A participant's tunnel whose inner header names another sender.
        INNER_NOT_OUTER,
        // The sender is not one its row names.
        NOT_IN_ROW,
    };

    // The senders of a command's row, FROM_NOBODY for a number without one.
    static uint8_t SendersOf(int iCommand);
    // The command's name, or "unknown" for a number without a row.
    static const char* Name(int iCommand);
    // The senders in words, for the log ("the video router or the presenter").
    static std::string SendersText(uint8_t cSenders);
    // Whether the packet may act; iInnerSender is the id in its 'V' header.
    static Verdict Judge(int iCommand, int iInnerSender, const Facts& uFacts);

private:
    struct Row {
        int iCommand;
        const char* sName;
        uint8_t cSenders;
    };
    static const Row* Find(int iCommand);
};
