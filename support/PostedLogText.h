#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "support/MeetingCommands.h"

// The queue item MyLog::PostRecord and MyLog::PostText push into a queue of PostedLogText:
// a finished log text under the helper command 211. The consumer recognises the command,
// hands m_sText to MyLog::WriteText and frees the item.
struct PostedLogText {
    uint16_t m_hCommand = MeetingCommand::WRITE_LOG_TEXT;
    std::string m_sText;
};

// Builds the item a queue of ItemPtr carries for one posted log text. A layer whose queue
// carries another item type (the helper thread's meeting packets) specializes it beside that
// type; a queue without a specialization cannot be posted to, which the compiler reports.
template <class ItemPtr>
struct PostedLogItem;

template <>
struct PostedLogItem<std::unique_ptr<PostedLogText>> {
    static std::unique_ptr<PostedLogText> Make(const std::string& sText) {
        auto pPosted = std::make_unique<PostedLogText>();
        pPosted->m_sText = sText;
        return pPosted;
    }
};
