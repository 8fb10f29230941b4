#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "client/web/CurlHandleDeleters.h"

// One remembered way to a server and port: a line of "<__SERVER_ACCESS_SETTING1__>",
// "%s\t%d\t%s\t%c\t%s\t%s" (host, port, "Y"/"N" for HTTPS, proxy type, bypass list, proxy
// address; "NULL" reads as empty).
struct ServerAccessSetting {
    std::string m_sHost;
    int m_iPort = 0;
    bool m_bSecure = false;
    char m_cProxyType = 'D';
    std::string m_sByPass;
    std::string m_sProxyAddress;

    std::string Format() const;
};

// Every web request of the client: finds a way through whatever proxy lies between the user
// and the server (the way remembered for that server and port, then the proxy variables of the
// environment, then the proxy list a caller gives) and remembers the one that worked. Built on
// libcurl: peer and host are always verified against the connection settings' roots, and a
// redirect of an HTTPS request stays on HTTPS.
//
// Proxy types: 'D' direct (no proxy whatever the environment says), 'L' the environment's
// proxy variables (https_proxy / http_proxy / all_proxy and no_proxy, upper or lower case),
// 'P' and 'H' an HTTP proxy reached with CONNECT for HTTPS, 'S' a SOCKS5 proxy that resolves
// the name itself. Proxy credentials come only from the proxy address
// ("http://user:password@host:port"); they are never logged and never remembered.
//
// The request methods keep their family name: HR::SendRequest is HLib::SendRequest.
class HLib {
public:
    static constexpr int MIN_READ_BUFFER = 14336;
    static constexpr size_t MAX_SERVER_ACCESS_SETTING = 4096;
    static constexpr size_t MAX_SETTING_FIELD = 512;
    // A response nobody gave a buffer for is kept up to this size.
    static constexpr size_t MAX_RESPONSE_SIZE = 4 * 1024 * 1024;

    HLib();
    ~HLib();
    HLib(const HLib&) = delete;
    HLib& operator=(const HLib&) = delete;

    // GET of a page into pOutput (iMaxLength bytes with the terminating NUL). sKeyInReturn:
    // the text a valid page contains (empty: any page). iPortUsed: the port finally used.
    bool GetPage(const char* sIP, int iPort, const char* sURL, int iMaxLength, const char* sKeyInReturn,
                 char* pOutput, int& iPortUsed);

    // One request with discovery of the way; the response stays in the object (GetResponse).
    bool SendRequest(const char* sURL, const char* sIP, int iPort, bool bSecure, const char* sVerb,
                     const char* sBody);
    // One request through one given way: the way (server, port, HTTPS or not, and the proxy
    // type, bypass list and proxy address, as a line of the setting holds them) and what is
    // asked of it.
    struct Request {
        ServerAccessSetting m_uWay;
        std::string m_sURL;  // the path and query
        std::string m_sVerb = "GET";
        std::string m_sBody;
    };
    bool DoRequest(const Request& uRequest);
    // The proxy list of the automatic proxy configuration for this request (ProxyScriptLookup:
    // the script at sWPADLocation, or what libproxy discovers when it is empty). Empty when
    // there is no proxy to try.
    void Detect(const char* sURL, const char* sIP, int iPort, std::string& sWPADLocation, std::string& sProxyList);
    // Direct, then the environment, then the proxy server text (per-scheme "https=" and
    // "socks=" entries, or one address).
    bool SetOptionR(const char* sURL, const char* sIP, int iPort, bool bSecure, const char* sVerb,
                    const char* sByPass, const char* sProxyServer, const char* sBody);
    // The ways of a proxy list ("PROXY a:1; DIRECT; SOCKS b:2").
    bool SetOptionA(const char* sURL, const char* sIP, int iPort, bool bSecure, const char* sVerb,
                    const char* sProxyList, const char* sBody);

    static void AddCache(const char* sIP, int iPort, bool bSecure, char cPType, const char* sByPass,
                         const char* sPAddress);
    static void RemoveCache(const char* sIP, int iPort, bool bSecure, char cPType, const char* sByPass,
                            const char* sPAddress);
    // The remembered way for this server and port is not 'D'.
    static bool IsProxyUsed(const char* sIP, int iPort);

    // The setting text parsed line by line; malformed lines are skipped.
    static std::vector<ServerAccessSetting> ParseServerAccessSetting(const std::string& sText);
    static std::string GetServerAccessSetting();
    // A plain request may go out with this path: false when its query names a secret (a
    // password, an access code...); a session id is cut out unless bAllowSessionId.
    static bool MakePlainPath(std::string& sPath, bool bAllowSessionId);
    // "<__ALLOW_SID_OVER_HTTP__>" is "Y" (default no).
    static bool SessionIdAllowedOverHTTP();

    // The last response (status and body), for callers that read it themselves.
    int GetStatusCode() const { return m_iStatusCode; }
    const std::string& GetResponse() const { return m_sResponse; }
    // The host's name is pinned to this address for the next requests (empty: resolve).
    void SetPinnedAddress(const std::string& sAddress) { m_sPinnedAddress = sAddress; }

    bool m_bUseMinReadBuffer = false;
    int m_iExpectedReceiveSize = 0;

    // The HTTP tunnel's channels. From this call on, requests run in a multi handle, so that
    // Abort from any thread ends a request or a wait at once; HTTP/1.1 is forced (ALPN would
    // pick HTTP/2, which the tunnel's server does not speak) and "Expect:" is sent empty (a
    // larger POST would otherwise wait for a 100-continue). bStreaming: a request returns as
    // soon as its 2xx response headers are in, and the body stays open for ReadStream.
    void SetTunnelMode(bool bStreaming);
    // Ends what this object does now or later (any thread, lock-free): requests fail and
    // reads return -1. Only for tunnel mode.
    void Abort();
    // The open response body of a streaming request: waits up to iTimeoutMs for bytes and
    // appends them to sOut. 1 while the body is open (with or without new bytes), 0 when it
    // ended, -1 when it failed or was aborted.
    int ReadStream(std::string& sOut, int iTimeoutMs);
    // The last successful request again, on the same way and connection, with this body.
    bool Resend(const char* pData, int iLength);
    // Ends the open request (streaming body), if any.
    void CloseRequest();
    // Why the last request failed: libcurl's code and text, and whether the server's
    // certificate was out of date or named another host.
    int GetLastErrorCode() const { return m_iLastErrorCode; }
    std::string GetLastErrorText() const;
    bool CertificateDateInvalid() const { return m_bCertificateDateInvalid; }
    bool CertificateNameInvalid() const { return m_bCertificateNameInvalid; }

    // Test support: forget the loaded setting and the failure flag, shorten the time-outs.
    static void ResetForTesting();
    static void SetTimeoutsForTesting(int iConnectMs, int iIdleSeconds);
    // Off: every request opens its own connection (tests that count what a proxy was asked).
    static void SetConnectionReuseForTesting(bool bReuse);

private:
    static void LoadServerAccessSetting();
    static void StoreServerAccessSetting();

    // Guards the request object: the handle, the response and the settings below. Re-entrant
    // because a request re-enters it: DoRequest holds it while it closes the previous request
    // (CloseRequest). The library's share locks (g_aShareLocks) are taken inside it, never the
    // other way round.
    std::recursive_mutex m_uLock;
    CurlEasyPtr m_pCurl;
    int m_iStatusCode = 0;
    std::string m_sResponse;
    size_t m_iResponseLimit = MAX_RESPONSE_SIZE;
    bool m_bResponseCut = false;
    // Set by GetPage: where a page goes and what it must contain.
    int m_iOutputBufferSize = 0;
    std::string m_sKeyword;
    bool m_bHasKeyword = false;
    std::string m_sPinnedAddress;

    static size_t WriteBody(char* pData, size_t iSize, size_t iCount, void* pContext);
    static size_t HeaderLine(char* pData, size_t iSize, size_t iCount, void* pContext);
    // curl_easy_perform, or the multi handle's loop in tunnel mode.
    int Perform();
    void RecordFailure(int iCode);
    // Drives the multi handle once; true when the transfer finished (its result in iResult).
    bool DriveMulti(int& iResult);
    // The steps of DoRequest. The full URL, or false when the request may not go this way.
    bool MakeRequestURL(const Request& uRequest, int iActualPort, std::string& sFullURL);
    // Everything that does not depend on the way: TLS checks, time-outs, where the body goes.
    void SetTransferOptions(const std::string& sFullURL, bool bSecure);
    // The proxy of the way; false when a proxy way names no proxy.
    bool SetWayOptions(const ServerAccessSetting& uWay);
    // Verb, body and headers; the header list the transfer uses, owned by the caller.
    CurlSlistPtr SetRequestOptions(const Request& uRequest);
    // The page the caller asked for is complete and carries its keyword.
    bool CheckPage(const std::string& sPage, const char* kFunction) const;
    // GetPage's last resort once a page of the process found no way: the page again through
    // the raw HTTP/1.0 download. Only a whole 2xx answer that passes CheckPage is written to
    // pOutput; otherwise pOutput is left untouched and the result is false.
    bool TryRawDownload(const std::string& sHost, int iPort, const std::string& sURL, int iMaxLength, char* pOutput);

    CurlMultiPtr m_pMulti;
    bool m_bStreaming = false;
    bool m_bInMulti = false;
    bool m_bStreamOpen = false;
    bool m_bHeadersDone = false;
    std::atomic<bool> m_bAbort{false};
    // The lists of a streaming request, kept while its transfer goes on.
    CurlSlistPtr m_pRequestHeaders;
    CurlSlistPtr m_pResolveList;
    int m_iLastErrorCode = 0;
    bool m_bCertificateDateInvalid = false;
    bool m_bCertificateNameInvalid = false;
    // libcurl's own text of the last failure (CURL_ERROR_SIZE).
    char m_aErrorText[256] = {};
};

using HR = HLib;
