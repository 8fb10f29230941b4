#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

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

    // The entry of a number, null when the vocabulary has none.
    static const Entry* Find(int iCommand);
    // The command's name, "" when it has none or is unknown (never null).
    static const char* Name(int iCommand);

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
};
