#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "support/MeetingCommands.h"

// The meeting protocol's command vocabulary: every command number the client sends, receives
// or queues between its own threads, with its name, its directions and how the inbound
// dispatcher treats it, built from the shared list in support/MeetingCommands.h. One table
// serves dispatch, the handlers' entry log lines and the tests; a number the table does not
// hold is unknown and discarded.
class MeetingCommandTable {
public:
    // Directions, as bits: received from the router, sent by this client, queued between the
    // client's own threads (never on the wire).
    static constexpr uint8_t kIn = 1;
    static constexpr uint8_t kOut = 2;
    static constexpr uint8_t kInternal = 4;

    // What the dispatcher does with a packet of the command.
    enum class Handling : uint8_t {
        // Handled on the controller thread by a registered handler (until one is registered,
        // discarded like an unknown number).
        DISPATCHER,
        // Handed unchanged to the helper thread's queue.
        HELPER,
        // Handed unchanged to the presence client's queue.
        PRESENCE,
        // Handed to the presenter processor, the viewer processor, or whichever operates.
        PRESENTER,
        VIEWER,
        PRESENTER_OR_VIEWER,
        // A new record is built from the packet for the viewer or the media client.
        VIEWER_PASS_ON,
        MEDIA_PASS_ON,
        // Never handled by the dispatcher: sent by this client, or consumed by another thread.
        NOT_DISPATCHED,
    };

    struct Entry {
        uint16_t m_hNumber;
        const char* m_sName;  // null for the numbers the protocol leaves unnamed
        uint8_t m_cDirections;
        Handling m_eHandling;
    };

    // How much data a received packet of the command may announce (the data list of
    // support/MeetingCommands.h; a listed command not named there is CONTROL).
    enum class DataFamily : uint8_t { CONTROL, LIST, PIECE, BULK };
    // A control text or chat message is typed by a person or built from a few fields; a
    // megabyte is far beyond any of them.
    static constexpr uint32_t kControlDataCap = 1u << 20;
    // A participant list has a line for each of at most MAX_USER participants; a line holds
    // a name, a uid, an address and a few numbers.
    static constexpr uint32_t kListLineCap = 4096;
    // Pieces are cut at the server's packet size (8,192 until the server sets one); the cap
    // never falls below this, and leaves room for the element or block header in front.
    static constexpr uint32_t kPieceFloor = 64u * 1024u;
    static constexpr uint32_t kPieceHeaderRoom = 1024;

    static DataFamily FamilyOf(int iCommand);
    // The most data a received packet of the command may announce. Numbers outside the
    // vocabulary and BULK commands have no cap of their own (UINT32_MAX): only the stream's
    // applies, and the reader's deadline ends a packet whose data never comes.
    static uint32_t MaxDataLength(int iCommand);

    // The entry of a number, null when the vocabulary has none.
    static const Entry* Find(int iCommand);
    // The command's name, "" when it has none or is unknown (never null).
    static const char* Name(int iCommand);
    // True for a number only the client's own threads queue: internal and never received (a
    // row without kIn, or a number of the processors' queues). Its handler trusts whoever
    // queued it, so a packet read from a socket with such a number is refused, whoever sent it.
    static bool IsInternalOnly(int iCommand);
    // True for the router's answers to this client's own requests (the answer list of
    // support/MeetingCommands.h). Such an answer is taken only from the router and only while
    // a request it answers waits for it.
    static bool IsAnswer(int iCommand);
    // True when iAnswer is one of the router's answers to the request iRequest.
    static bool Answers(int iAnswer, int iRequest);
    // True for the requests this client sends when its connection comes back mid-meeting.
    static bool IsReconnection(int iCommand);

    // Who may send a received command, as bits (the sender list of support/MeetingCommands.h
    // says what each stands for). Wider than a byte: the senders outgrew eight kinds.
    using Senders = uint16_t;
    static constexpr Senders FROM_ROUTER = 1;
    static constexpr Senders FROM_ROUTER_VIRTUAL = 2;
    static constexpr Senders FROM_CONFERENCE_ROUTER = 4;
    static constexpr Senders FROM_HOST = 8;
    static constexpr Senders FROM_PRESENTER = 16;
    static constexpr Senders FROM_PARTICIPANT = 32;
    static constexpr Senders FROM_INNER_VIEWER = 64;
    static constexpr Senders FROM_PRESENCE_PEER = 128;
    static constexpr Senders FROM_SELF = 256;
    static constexpr Senders FROM_CONTROLLER = 512;
    static constexpr Senders FROM_PANELIST = 1024;
    static constexpr Senders FROM_SERVED_VIEWER = 2048;

    // What the door knows of a packet's sender id, each fact on its own: the router's own id
    // (0); one of its virtual ids in screen sharing; the recorder's or the stream's; an id
    // above every participant's; a participant the meeting lists (or this user); the host the
    // meeting lists; the presenter it lists or this client views; this user itself; a listed
    // viewer holding control; a listed panelist; a viewer this client's presenter serves now.
    // The facts from bParticipant on hold only for an id in the participants' range other
    // than 0.
    struct SenderFacts {
        bool bRouter = false;
        bool bRouterVirtual = false;
        bool bInnerViewer = false;
        bool bAboveParticipants = false;
        bool bParticipant = false;
        bool bHost = false;
        bool bPresenter = false;
        bool bSelf = false;
        bool bController = false;
        bool bPanelist = false;
        bool bServedViewer = false;
    };
    // The senders a received command's row names, 0 for a number without a row.
    static Senders SendersOf(int iCommand);
    // Whether a sender with these facts may send the command; false for a number without a
    // row.
    static bool MaySend(int iCommand, const SenderFacts& uSender);
    // The senders in words, for the log ("the router or the host").
    static std::string SendersText(Senders cSenders);

private:
#define QL_MEETING_COMMAND_COUNT(sName, iNumber, eLog, cDirections, eHandling) +1
    static constexpr size_t kCount = 0 QL_MEETING_COMMAND_LIST(QL_MEETING_COMMAND_COUNT);
#undef QL_MEETING_COMMAND_COUNT

public:
    // The rows of the shared command list, in its (ascending) order.
#define QL_MEETING_COMMAND_LOG_NAME_LOGGED(sName) #sName
#define QL_MEETING_COMMAND_LOG_NAME_UNLOGGED(sName) nullptr
#define QL_MEETING_COMMAND_ENTRY(sName, iNumber, eLog, cDirections, eHandling) \
    Entry{iNumber, QL_MEETING_COMMAND_LOG_NAME_##eLog(sName), cDirections, Handling::eHandling},
    static constexpr std::array<Entry, kCount> kEntries = {{QL_MEETING_COMMAND_LIST(QL_MEETING_COMMAND_ENTRY)}};
#undef QL_MEETING_COMMAND_ENTRY
#undef QL_MEETING_COMMAND_LOG_NAME_UNLOGGED
#undef QL_MEETING_COMMAND_LOG_NAME_LOGGED

    struct SenderRow {
        uint16_t m_hNumber;
        Senders m_cSenders;
    };
#define QL_MEETING_SENDER_ROW(sName, cSenders) SenderRow{uint16_t(MeetingCommand::sName), Senders(cSenders)},
    // The rows of the shared sender list, in its (ascending) order.
    static constexpr SenderRow kSenderRows[] = {QL_MEETING_SENDER_LIST(QL_MEETING_SENDER_ROW)};
#undef QL_MEETING_SENDER_ROW
};
