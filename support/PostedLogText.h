#pragma once

#include <cstdint>
#include <string>

#include "support/MeetingCommands.h"

// The queue item MyLog::PostRecord and MyLog::PostText push when no packet wrapper is
// installed: a finished log text under the helper command 211. The consumer recognises the
// command, hands m_sText to MyLog::WriteText and deletes the item.
struct PostedLogText {
    uint16_t m_hCommand = MeetingCommand::WRITE_LOG_TEXT;
    std::string m_sText;
};
