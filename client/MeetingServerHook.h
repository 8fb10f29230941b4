#pragma once

#include <atomic>
#include <string>

// The address of the meeting server the client is connected to, which the media client and
// the video client dial as well. The client owns that connection and installs the reader when
// it is made; without it the address is empty.
struct MeetingServerHook {
    using ReadFunction = std::string (*)();
    static inline std::atomic<ReadFunction> m_pServerIP{nullptr};

    static std::string ServerIP() {
        ReadFunction pRead = m_pServerIP.load();
        return pRead ? pRead() : std::string();
    }
};
