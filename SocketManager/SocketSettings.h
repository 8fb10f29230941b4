#pragma once

#include <cstdint>
#include <mutex>
#include <string>

// The optional "Cache.xml" settings of the meeting connection, read once when the client's
// socket layer is made. A missing key keeps its default.
class SocketSettings {
public:
    static constexpr int DEFAULT_ROUTER_PORT = 8889;
    static constexpr int DEFAULT_ROUTER_TLS_PORT = 443;
    // Reading stops while the controller's queue holds more received bytes than this.
    static constexpr int64_t DEFAULT_MAX_QUEUED_INBOUND_BYTES = 8 * 1024 * 1024;

    // "<__ROUTER_PORT__>": the port of the direct connection.
    int m_iRouterPort = DEFAULT_ROUTER_PORT;
    // "<__ROUTER_TLS_PORT__>": a connection to this port carries TLS.
    int m_iRouterTLSPort = DEFAULT_ROUTER_TLS_PORT;
    // "<__TLS_CA_FILE__>": trusted roots in PEM; empty means the system store.
    std::string m_sTLSCAFile;
    int64_t m_iMaxQueuedInboundBytes = DEFAULT_MAX_QUEUED_INBOUND_BYTES;
    // "<__USE_MY_BUFFER_SIZE__>" "Y" sets the socket buffers to these sizes.
    bool m_bUseMyBufferSize = false;
    int m_iSendBufferSize = 262144;
    int m_iReceiveBufferSize = 262144;

    // The settings from "Cache.xml" (defaults when there is no configuration).
    static SocketSettings ReadFromConfiguration();
    // The settings in force for new connections.
    static SocketSettings Get();
    static void Set(const SocketSettings& uSettings);

private:
    // Guards Current().
    static inline std::mutex m_uLock;
    static SocketSettings& Current();
};
