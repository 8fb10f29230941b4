/*
 * Answers questions about command numbers from constant tables that macros expand out of the
 * shared lists. The static_asserts compare these tables with each other at compile time, so a list
 * edited inconsistently does not build. The run-time lookups rely on that: Find and SendersOf
 * search by halves, while the shorter lists are scanned. The tables never change, and the one
 * run-time setting read here is the packet size in ClientBase, which MaxDataLength uses.
 */
#include "client/MeetingCommandTable.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>

#include "support/ClientBase.h"
#include "support/Participant.h"

namespace {

// Comparing neighbours is enough: if each number is greater than the one before, no two rows
// anywhere can be equal. Rows 5, 7, 7 fail at i = 2, because >= refuses equality as well as a step
// down.
constexpr bool IsStrictlyAscending() {
    for (size_t i = 1; i < MeetingCommandTable::kEntries.size(); ++i)
        if (MeetingCommandTable::kEntries[i - 1].m_hNumber >= MeetingCommandTable::kEntries[i].m_hNumber)
            return false;
    return true;
}
// Find searches by halves, and a number must never have two rows.
static_assert(IsStrictlyAscending(), "the command table must be sorted and free of duplicates");

// The numbers of the processors' own queues.
#define QL_MEETING_INTERNAL_COMMAND_ROW(sName, iNumber) iNumber,
constexpr int kQueueOnlyNumbers[] = {QL_MEETING_INTERNAL_COMMAND_LIST(QL_MEETING_INTERNAL_COMMAND_ROW)};
#undef QL_MEETING_INTERNAL_COMMAND_ROW

// The numbers the dispatcher discards on purpose must stay out of its table.
constexpr bool HoldsNoInternalNumber() {
    for (int iNumber : kQueueOnlyNumbers)
        for (const auto& e : MeetingCommandTable::kEntries)
            if (e.m_hNumber == iNumber)
                return false;
    return true;
}
static_assert(HoldsNoInternalNumber(), "a number of the internal list has a row in the command table");

struct DataRow {
    int iNumber;
    MeetingCommandTable::DataFamily eFamily;
};
// Pasting the name behind MeetingCommand:: and DataFamily:: turns a misspelled command or family
// in the list into a compile error.
#define QL_MEETING_COMMAND_DATA_ROW(sName, eFamily) DataRow{MeetingCommand::sName, MeetingCommandTable::DataFamily::eFamily},
constexpr DataRow kDataRows[] = {QL_MEETING_COMMAND_DATA_LIST(QL_MEETING_COMMAND_DATA_ROW)};
#undef QL_MEETING_COMMAND_DATA_ROW

// A family is given to a command the client receives, once.
constexpr bool DataRowsAreReceivedCommands() {
    for (size_t i = 0; i < std::size(kDataRows); ++i) {
        // Stays false when no entry has the number, so a row for an unknown command fails just
        // like one for a command that is only sent.
        bool bReceived = false;
        for (const auto& e : MeetingCommandTable::kEntries)
            if (e.m_hNumber == kDataRows[i].iNumber)
                bReceived = (e.m_cDirections & MeetingCommandTable::kIn) != 0;
        if (!bReceived)
            return false;
        // Looking back at the earlier rows alone still compares every pair once.
        for (size_t j = 0; j < i; ++j)
            if (kDataRows[j].iNumber == kDataRows[i].iNumber)
                return false;
    }
    return true;
}
static_assert(DataRowsAreReceivedCommands(), "a data family row names a command twice or one that is never received");

struct AnswerRow {
    int iAnswer;
    int iRequest;
};
#define QL_MEETING_ANSWER_ROW(sAnswer, sRequest) AnswerRow{MeetingCommand::sAnswer, MeetingCommand::sRequest},
constexpr AnswerRow kAnswerRows[] = {QL_MEETING_ANSWER_LIST(QL_MEETING_ANSWER_ROW)};
#undef QL_MEETING_ANSWER_ROW

// False for a number without an entry too, so the checks built on it also catch unknown commands.
constexpr bool HasDirection(int iNumber, uint8_t cDirection) {
    for (const auto& e : MeetingCommandTable::kEntries)
        if (e.m_hNumber == iNumber)
            return (e.m_cDirections & cDirection) != 0;
    return false;
}

// An answer is received and dispatched, its request is sent, and a pair is named once.
constexpr bool AnswerRowsPairReceivedWithSent() {
    for (size_t i = 0; i < std::size(kAnswerRows); ++i) {
        if (!HasDirection(kAnswerRows[i].iAnswer, MeetingCommandTable::kIn) ||
            !HasDirection(kAnswerRows[i].iRequest, MeetingCommandTable::kOut))
            return false;
        // Only an identical pair is refused: one answer may serve several requests, and one
        // request may have several answers.
        for (size_t j = 0; j < i; ++j)
            if (kAnswerRows[j].iAnswer == kAnswerRows[i].iAnswer && kAnswerRows[j].iRequest == kAnswerRows[i].iRequest)
                return false;
    }
    return true;
}
static_assert(AnswerRowsPairReceivedWithSent(), "an answer row is named twice, or pairs its commands the wrong way");

// Every received command has exactly one sender row, in the order of the command list, and a
// sender row names a received command and at least one sender.
constexpr bool SenderRowsCoverTheReceivedCommands() {
    // Walks the sender rows in step with the received entries. Received commands 3 and 8 with
    // sender rows 3 and 9 fail at the second row. As the entries ascend, passing this check also
    // proves the sender rows ascending, which the search in SendersOf needs.
    size_t iRow = 0;
    for (const auto& e : MeetingCommandTable::kEntries) {
        if (!(e.m_cDirections & MeetingCommandTable::kIn))
            continue;
        // The bound is tested first, so a sender list that is too short gives false instead of a
        // read past its end.
        if (iRow >= std::size(MeetingCommandTable::kSenderRows) || MeetingCommandTable::kSenderRows[iRow].m_hNumber != e.m_hNumber ||
            MeetingCommandTable::kSenderRows[iRow].m_cSenders == 0)
            return false;
        ++iRow;
    }
    // Rows left over name a command that is not received, or one named before.
    return iRow == std::size(MeetingCommandTable::kSenderRows);
}
static_assert(SenderRowsCoverTheReceivedCommands(),
              "every received command needs one sender row, in the command list's order, naming a sender");

#define QL_MEETING_CARRIER_ROW(sCommand) MeetingCommand::sCommand,
constexpr int kCarriers[] = {QL_MEETING_CARRIER_LIST(QL_MEETING_CARRIER_ROW)};
#undef QL_MEETING_CARRIER_ROW

// A carrier named in the list is received and handled by the dispatcher itself: a command the
// dispatcher hands on is a carrier by its handling already.
constexpr bool CarriersAreDispatchedReceivedCommands() {
    for (int iCommand : kCarriers) {
        bool bFound = false;
        for (const auto& e : MeetingCommandTable::kEntries)
            if (e.m_hNumber == iCommand)
                bFound = (e.m_cDirections & MeetingCommandTable::kIn) && e.m_eHandling == MeetingCommandTable::Handling::DISPATCHER;
        if (!bFound)
            return false;
    }
    return true;
}
static_assert(CarriersAreDispatchedReceivedCommands(), "a carrier row names a command that is not received and dispatched");

#define QL_MEETING_RECONNECTION_ROW(sRequest) MeetingCommand::sRequest,
constexpr int kReconnections[] = {QL_MEETING_RECONNECTION_LIST(QL_MEETING_RECONNECTION_ROW)};
#undef QL_MEETING_RECONNECTION_ROW

// A reconnection is a request this client sends.
constexpr bool ReconnectionsAreSent() {
    for (int iRequest : kReconnections)
        if (!HasDirection(iRequest, MeetingCommandTable::kOut))
            return false;
    return true;
}
static_assert(ReconnectionsAreSent(), "a reconnection row names a command this client does not send");

}  // namespace

// CONTROL is also the result for a number without an entry, so a caller that must tell the two
// apart has to ask Find first, as MaxDataLength does.
MeetingCommandTable::DataFamily MeetingCommandTable::FamilyOf(int iCommand) {
    for (const DataRow& r : kDataRows)
        if (r.iNumber == iCommand)
            return r.eFamily;
    return DataFamily::CONTROL;
}

uint32_t MeetingCommandTable::MaxDataLength(int iCommand) {
    // Without this test an unknown number would fall into FamilyOf's default and get the control
    // cap of one megabyte.
    if (!Find(iCommand))
        return UINT32_MAX;
    switch (FamilyOf(iCommand)) {
    case DataFamily::CONTROL: return kControlDataCap;
    // With a MAX_USER of 100, for example, this would be 100 * 4096 = 409,600 bytes.
    case DataFamily::LIST: return uint32_t(MAX_USER) * kListLineCap;
    case DataFamily::PIECE: {
        // The sender cuts at the packet size its own reply set, which comes from the same
        // server as this client's.
        const int iPackSize = ClientBase::m_iMaxPackSize.load();
        // A packet size of 8,192 is lifted to the floor, giving 65,536 + 1,024 = 66,560 bytes; one
        // of 100,000 gives 101,024. Zero or a negative size counts as 0, since a negative one cast
        // to unsigned would become an enormous cap.
        return std::max<uint32_t>(iPackSize > 0 ? uint32_t(iPackSize) : 0u, kPieceFloor) + kPieceHeaderRoom;
    }
    case DataFamily::BULK: break;
    }
    return UINT32_MAX;
}

const MeetingCommandTable::Entry* MeetingCommandTable::Find(int iCommand) {
    if (iCommand < 0 || iCommand > 0xFFFF)
        return nullptr;
    // Finds the first row whose number is not below iCommand. With rows 3, 8 and 12, a search for
    // 9 stops at 12, and the equality test below refuses it.
    auto it = std::lower_bound(kEntries.begin(), kEntries.end(), iCommand,
                               [](const Entry& e, int n) { return int(e.m_hNumber) < n; });
    if (it == kEntries.end() || it->m_hNumber != iCommand)
        return nullptr;
    // Points into the constant table, so it stays valid for the whole run and must not be freed.
    return &*it;
}

const char* MeetingCommandTable::Name(int iCommand) {
    const Entry* p = Find(iCommand);
    // Callers such as MeetingOutbox::Send read the first character without a null test, so an
    // unnamed row must give "" as well.
    return p && p->m_sName ? p->m_sName : "";
}

bool MeetingCommandTable::IsInternalOnly(int iCommand) {
    // These numbers have no row in the command table, as asserted above, so Find alone would miss
    // them.
    if (std::find(std::begin(kQueueOnlyNumbers), std::end(kQueueOnlyNumbers), iCommand) != std::end(kQueueOnlyNumbers))
        return true;
    const Entry* p = Find(iCommand);
    // A row marked kInternal and kOut (4 + 2) is internal only; one marked kInternal and kIn (4 +
    // 1) is not, because it may arrive from the router.
    return p && (p->m_cDirections & kInternal) && !(p->m_cDirections & kIn);
}

bool MeetingCommandTable::IsAnswer(int iCommand) {
    for (const AnswerRow& r : kAnswerRows)
        if (r.iAnswer == iCommand)
            return true;
    return false;
}

bool MeetingCommandTable::Answers(int iAnswer, int iRequest) {
    for (const AnswerRow& r : kAnswerRows)
        if (r.iAnswer == iAnswer && r.iRequest == iRequest)
            return true;
    return false;
}

bool MeetingCommandTable::IsReconnection(int iCommand) {
    return std::find(std::begin(kReconnections), std::end(kReconnections), iCommand) != std::end(kReconnections);
}

MeetingCommandTable::Senders MeetingCommandTable::SendersOf(int iCommand) {
    if (iCommand < 0 || iCommand > 0xFFFF)
        return 0;
    // The search depends on the row order proved by SenderRowsCoverTheReceivedCommands.
    auto it = std::lower_bound(std::begin(kSenderRows), std::end(kSenderRows), iCommand,
                               [](const SenderRow& r, int n) { return int(r.m_hNumber) < n; });
    return it != std::end(kSenderRows) && it->m_hNumber == iCommand ? it->m_cSenders : 0;
}

bool MeetingCommandTable::MaySend(int iCommand, const SenderFacts& u) {
    const Senders c = SendersOf(iCommand);
    // SenderFacts has no field for a presence client, so a command that names this sender passes
    // whatever the facts say.
    if (c & FROM_PRESENCE_PEER)
        return true;
    // One named sender whose fact holds is enough. For FROM_HOST with FROM_PRESENTER (8 + 16 =
    // 24), a sender with bPresenter passes, while one with only bParticipant is refused.
    return ((c & FROM_ROUTER) && u.bRouter) || ((c & FROM_ROUTER_VIRTUAL) && u.bRouterVirtual) ||
           ((c & FROM_CONFERENCE_ROUTER) && u.bAboveParticipants) || ((c & FROM_INNER_VIEWER) && u.bInnerViewer) ||
           ((c & FROM_PARTICIPANT) && u.bParticipant) || ((c & FROM_HOST) && u.bHost) ||
           ((c & FROM_PRESENTER) && u.bPresenter) || ((c & FROM_SELF) && u.bSelf) ||
           ((c & FROM_CONTROLLER) && u.bController) || ((c & FROM_PANELIST) && u.bPanelist) ||
           ((c & FROM_SERVED_VIEWER) && u.bServedViewer);
}

std::string MeetingCommandTable::SendersText(Senders cSenders) {
    // A new FROM_ bit needs a row here as well as a test in MaySend; without the row the log text
    // leaves that sender out.
    static constexpr std::pair<Senders, const char*> kWords[] = {
        {FROM_ROUTER, "the router"},
        {FROM_ROUTER_VIRTUAL, "the router's virtual user"},
        {FROM_CONFERENCE_ROUTER, "the audio-conference side"},
        {FROM_HOST, "the host"},
        {FROM_PRESENTER, "the presenter"},
        {FROM_PARTICIPANT, "a participant"},
        {FROM_INNER_VIEWER, "the recorder or the stream"},
        {FROM_PRESENCE_PEER, "a presence client"},
        {FROM_SELF, "this user"},
        {FROM_CONTROLLER, "the viewer holding control"},
        {FROM_PANELIST, "a panelist"},
        {FROM_SERVED_VIEWER, "a viewer this presenter serves"},
    };
    std::string s;
    for (const auto& [cBit, sWord] : kWords) {
        if (!(cSenders & cBit))
            continue;
        if (!s.empty())
            s += " or ";
        s += sWord;
    }
    // An empty mask, which SendersOf gives for a number without a row, reads as "nobody".
    return s.empty() ? "nobody" : s;
}
