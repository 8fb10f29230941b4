#pragma once

#include <cstdint>
#include <span>
#include <string>

// Who may send a media command ('V' or 'M') that reaches a media client from the network: the
// rule the video and the audio sender tables share, over the rows each of them gives (a row
// per command of its list in support/). Pure: the media client gathers the facts (the road
// the packet came by, who its inner sender is in the meeting) and asks before anything acts on
// the packet.
class MediaSenderTable {
public:
    enum Sender : uint8_t {
        FROM_NOBODY = 0,
        // The media's own router: the video router, or for voice the meeting router's media
        // port and the audio conferencing server.
        FROM_ROUTER = 0x01,
        FROM_PARTICIPANT = 0x02,
        FROM_PRESENTER = 0x04,
        FROM_HOST = 0x08,
    };

    // The road a packet came by and what is known of its inner sender.
    struct Facts {
        // The router answers for the packet: a datagram from the router's address, or a
        // packet carried inside a meeting packet that the router's side sent. Its inner id is
        // then the router's word (its own, or that of the participant it passes on for).
        bool bRouterRoad = false;
        // The outer sender of a carried packet that the router's side did not send.
        int iOuterSender = 0;
        // The inner sender as the meeting lists it.
        bool bPresenter = false;
        bool bHost = false;
    };

    enum class Verdict {
        TAKEN,
        // Only this client's own threads queue the number, or it only sends it.
        LOCAL_ONLY,
        // A participant's carried packet whose inner header names another sender.
        INNER_NOT_OUTER,
        // The sender is not one its row names.
        NOT_IN_ROW,
    };

    struct Row {
        int iCommand;
        const char* sName;
        uint8_t cSenders;
    };

    // sRouter names FROM_ROUTER in the log ("the video router").
    constexpr MediaSenderTable(std::span<const Row> vRows, const char* sRouter) : m_vRows(vRows), m_sRouter(sRouter) {}

    // The senders of a command's row, FROM_NOBODY for a number without one.
    uint8_t SendersOf(int iCommand) const;
    // The command's name, or "unknown" for a number without a row.
    const char* Name(int iCommand) const;
    // The senders in words, for the log ("the video router or the presenter").
    std::string SendersText(uint8_t cSenders) const;
    // Whether the packet may act; iInnerSender is the id in its own header.
    Verdict Judge(int iCommand, int iInnerSender, const Facts& uFacts) const;

private:
    const Row* Find(int iCommand) const;

    std::span<const Row> m_vRows;
    const char* m_sRouter;
};
