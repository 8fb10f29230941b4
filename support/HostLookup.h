#pragma once

#include <cstdint>
#include <string>

// Host names to IPv4 addresses, page addresses split into host, port and path, private
// address ranges, and the plain HTTP/1.0 download the web-access layer falls back to.
//
// Name lookups run on a helper thread and are abandoned after a bounded wait, so a machine
// without a working name service never stalls the caller (the start-up sequence looks up
// its own host name).
class HostLookup {
public:
    static constexpr int DEFAULT_LOOKUP_TIMEOUT_MS = 3000;
    // A download never allocates more than this for one body, whatever the server announces.
    static constexpr int64_t MAX_DOWNLOAD_SIZE = 64 * 1024 * 1024;

    // Scheme (optional, "https:" gives port 443), host, optional ":port", optional path from
    // the first '/'. Port 80 by default. False when the port is 0 or not a number (the host
    // is written all the same).
    static bool ParseURL(const std::string& sURL, std::string& sHost, int& iPort,
                         std::string& sPath);
    // The first IPv4 address of the name, dotted. A name that already looks dotted (four
    // parts, the first a non-zero number) is returned unchanged. Logged failures.
    static bool GetIPAddressByName(const std::string& sHost, std::string& sAddress);
    // The same; false with an empty address when the name cannot be resolved.
    static bool GetIPAddressOfHost(const std::string& sHost, std::string& sAddress);
    // Resolves with a bounded wait: the first IPv4 address and the canonical name. False on
    // failure or time-out (the lookup is then left to finish on its own).
    static bool Resolve(const std::string& sHost, std::string& sAddress, std::string& sCanonical,
                        int iTimeoutMs = DEFAULT_LOOKUP_TIMEOUT_MS);
    // 10/8, 172.16/12, 192.168/16 and exactly 127.0.0.1; parts compared as texts.
    static bool IsPrivateIPAddress(const std::string& sAddress);
    // The address up to its first "?", else up to its first "%3F", else whole.
    static std::string TrimURLQuery(const std::string& sURL);
    // Shuts the connection down both ways, reads once (discarded) and closes it.
    static void CloseSocket(int iSocket);
    // Sends the whole text (no SIGPIPE); false when the connection fails first.
    static bool SendAll(int iSocket, const std::string& sData);

    // The most a whole download may take: the same bound as the web requests' connect and stall
    // limits, so the raw fall-back never holds a page's caller longer than the request it
    // stands in for.
    static constexpr int DOWNLOAD_DEADLINE_MS = 90000;

    // A plain HTTP/1.0 GET over its own connection (port 443 becomes 80: never TLS). With
    // content, pData is a new[] buffer the caller deletes[] (not NUL-terminated). Every
    // receive gives up after a bounded wait, and the whole download after
    // DOWNLOAD_DEADLINE_MS. An answer without a Content-Length is read to the end of its
    // connection, where HTTP/1.0 ends it; one broken off (a reset, a receive past its time-out,
    // the deadline) before that end is refused, as is a body in a transfer coding (chunked),
    // which the download does not decode: a part is never a page. pStatusCode, when given, gets
    // the answer's status (0 when the answer has no status line); the download itself does not
    // judge it. A Content-Length that is not all digits is refused; "Content-Length: 0" is a whole
    // empty page (true, no data). iLimit >= 0 is the caller's room in bytes: reading stops there
    // and the page is handed over cut at that point (both lengths the cut page's), as the
    // ordinary request does; without it, a body past MAX_DOWNLOAD_SIZE is refused.
    static bool URLDownload(const std::string& sURL, int iExpectedLength, bool bSmallChunks,
                            char*& pData, int& iContentLength, int& iReceivedLength,
                            int* pStatusCode = nullptr, int64_t iLimit = -1);
    // Test support: the receive time-out of downloads (default 30 s) and the bound on a whole
    // download (default DOWNLOAD_DEADLINE_MS).
    static void SetReceiveTimeoutForTesting(int iMilliseconds);
    static void SetDownloadDeadlineForTesting(int iMilliseconds);

    // The server ports the client names (443, 80, 8889) are logical: every place that opens a
    // connection asks MapPort for the port it really dials. The map is the identity unless a
    // test points a logical port at a loopback peer (iActual 0 removes the entry).
    static int MapPort(int iLogicalPort);
    static void SetPortMapForTesting(int iLogicalPort, int iActualPort);
    static void ClearPortMapForTesting();
};
