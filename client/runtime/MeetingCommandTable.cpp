/*
 * Answers lookups by command number from the constant table, whose order and contents are checked
 * while compiling; Find's binary search relies on that order, and Name goes through Find.
 */
#include "client/runtime/MeetingCommandTable.h"

#include <algorithm>

namespace {

constexpr bool IsStrictlyAscending() {
    // Starts at 1 because each row is compared with the one before it; equal neighbours fail too.
    for (size_t i = 1; i < MeetingCommandTable::kEntries.size(); ++i)
        if (MeetingCommandTable::kEntries[i - 1].m_hNumber >= MeetingCommandTable::kEntries[i].m_hNumber)
            return false;
    return true;
}
// Find searches by halves, and a number must never have two rows.
static_assert(IsStrictlyAscending(), "the command table must be sorted and free of duplicates");

// The numbers the dispatcher discards on purpose must stay out of its table.
constexpr bool HoldsNoInternalNumber() {
#define QL_MEETING_INTERNAL_COMMAND_ROW(sName, iNumber) iNumber,
    constexpr int aInternal[] = {QL_MEETING_INTERNAL_COMMAND_LIST(QL_MEETING_INTERNAL_COMMAND_ROW)};
#undef QL_MEETING_INTERNAL_COMMAND_ROW
    for (int iNumber : aInternal)
        for (const auto& e : MeetingCommandTable::kEntries)
            if (e.m_hNumber == iNumber)
                return false;
    return true;
}
static_assert(HoldsNoInternalNumber(), "a number of the internal list has a row in the command table");

}  // namespace

const MeetingCommandTable::Entry* MeetingCommandTable::Find(int iCommand) {
    if (iCommand < 0 || iCommand > 0xFFFF)
        return nullptr;
    auto it = std::lower_bound(kEntries.begin(), kEntries.end(), iCommand,
                               [](const Entry& e, int n) { return int(e.m_hNumber) < n; });
    // The search stops at the first row not below the number: with rows 4 and 10, asking for 7
    // lands on 10, so equality must be checked, after ruling out the end.
    if (it == kEntries.end() || it->m_hNumber != iCommand)
        return nullptr;
    // Points into the static table, so it stays valid and is not the caller's to free.
    return &*it;
}

const char* MeetingCommandTable::Name(int iCommand) {
    const Entry* p = Find(iCommand);
    return p && p->m_sName ? p->m_sName : "";
}
