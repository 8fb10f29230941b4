#pragma once

#include <cstdint>
#include <string>

// The queue item MyLog::PostRecord and MyLog::PostText push when no packet wrapper is
// installed: a finished log text under the helper command 211. The consumer recognises the
// command, hands m_sText to MyLog::WriteText and deletes the item.
struct PostedLogText {
    static constexpr uint16_t WRITE_LOG_COMMAND = 211;

    uint16_t m_hCommand = WRITE_LOG_COMMAND;
    std::string m_sText;
};
