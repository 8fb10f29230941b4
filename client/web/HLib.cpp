#include "client/web/HLib.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include <curl/curl.h>

#include "SocketManager/SocketSettings.h"
#include "client/web/ProxyScriptLookup.h"
#include "support/HostLookup.h"
#include "support/MyConfigure.h"
#include "support/MyLog.h"
#include "support/SecretMask.h"
#include "support/Utility.h"

namespace {

const char* const kSettingOpen = "<__SERVER_ACCESS_SETTING1__>";
const char* const kSettingClose = "</__SERVER_ACCESS_SETTING1__>";

// Guards g_sServerAccessSetting and g_bSettingLoaded. The configuration's locks (MyConfigure's
// instance and cache-file locks) are taken inside it, never the other way round.
std::mutex g_uSettingLock;
std::string g_sServerAccessSetting;
bool g_bSettingLoaded = false;
// Set after a failed attempt of GetPage; from then on plain pages also try the raw download.
std::atomic<bool> g_bHTTPFailed{false};
std::atomic<int> g_iConnectTimeoutMs{90000};
std::atomic<int> g_iIdleTimeoutSeconds{90};
std::atomic<bool> g_bReuseConnections{true};

// One connection pool, name cache and TLS session cache for every request object of the
// process, so that the pages of a remembered way reuse their connection. g_aShareLocks[k]
// guards the shared data of kind k for the library (LockShare and UnlockShare).
std::mutex g_aShareLocks[CURL_LOCK_DATA_LAST];
CURLSH* g_pShare = nullptr;

void LockShare(CURL*, curl_lock_data eData, curl_lock_access, void*) {
    g_aShareLocks[eData].lock();
}
void UnlockShare(CURL*, curl_lock_data eData, void*) {
    g_aShareLocks[eData].unlock();
}

CURLSH* Share() {
    static std::once_flag s_uOnce;
    std::call_once(s_uOnce, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        // TLS writes go through write(2) with signals left alone (CURLOPT_NOSIGNAL, several
        // threads): a peer that has gone must give EPIPE, not end the process.
        std::signal(SIGPIPE, SIG_IGN);
        g_pShare = curl_share_init();
        if (g_pShare) {
            curl_share_setopt(g_pShare, CURLSHOPT_LOCKFUNC, LockShare);
            curl_share_setopt(g_pShare, CURLSHOPT_UNLOCKFUNC, UnlockShare);
            curl_share_setopt(g_pShare, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
            curl_share_setopt(g_pShare, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
            curl_share_setopt(g_pShare, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        }
    });
    return g_pShare;
}

const char* YesNo(bool b) {
    return b ? "true" : "false";
}

std::string Text(const char* s) {
    return s ? std::string(s) : std::string();
}

std::string EnvironmentValue(const char* sLower, const char* sUpper) {
    if (const char* s = std::getenv(sLower); s && *s)
        return s;
    if (const char* s = std::getenv(sUpper); s && *s)
        return s;
    return std::string();
}

// The proxy the environment names for a scheme, and its bypass list.
void EnvironmentProxy(bool bSecure, std::string& sProxy, std::string& sByPass) {
    sProxy = bSecure ? EnvironmentValue("https_proxy", "HTTPS_PROXY") : EnvironmentValue("http_proxy", "HTTP_PROXY");
    if (sProxy.empty())
        sProxy = EnvironmentValue("all_proxy", "ALL_PROXY");
    sByPass = EnvironmentValue("no_proxy", "NO_PROXY");
}

// A bypass list as the system writes it ("a.example;*.b.example;<local>") in libcurl's form.
std::string CurlNoProxy(const std::string& sByPass) {
    std::string sOut;
    size_t i = 0;
    while (i <= sByPass.size()) {
        size_t iEnd = sByPass.find_first_of(";, ", i);
        if (iEnd == std::string::npos)
            iEnd = sByPass.size();
        std::string sEntry = sByPass.substr(i, iEnd - i);
        if (sEntry.rfind("*.", 0) == 0)
            sEntry.erase(0, 2);
        if (sEntry == "<local>")
            sEntry = "localhost";
        if (!sEntry.empty()) {
            if (!sOut.empty())
                sOut += ",";
            sOut += sEntry;
        }
        i = iEnd + 1;
    }
    return sOut;
}

// The proxy URL for libcurl from a remembered address: per-scheme prefixes dropped, a scheme
// added when the address has none.
std::string CurlProxy(char cPType, const std::string& sAddress) {
    std::string s = sAddress;
    for (const char* sPrefix : {"https=", "http=", "socks="}) {
        if (s.rfind(sPrefix, 0) == 0) {
            s.erase(0, std::strlen(sPrefix));
            break;
        }
    }
    while (!s.empty() && s.front() == ' ')
        s.erase(0, 1);
    if (s.empty() || s.find("://") != std::string::npos)
        return s;
    return (cPType == 'S' ? "socks5h://" : "http://") + s;
}

bool HasControl(const std::string& s) {
    return s.find_first_of("\r\n\t") != std::string::npos;
}

// "scheme://user:password@host" or "user:password@host": credentials that must not be stored.
bool HasCredentials(const std::string& sAddress) {
    const size_t iStart = sAddress.find("://") == std::string::npos ? 0 : sAddress.find("://") + 3;
    const size_t iEnd = sAddress.find('/', iStart);
    const size_t iAt = sAddress.find('@', iStart);
    return iAt != std::string::npos && (iEnd == std::string::npos || iAt < iEnd);
}

bool SameWay(const ServerAccessSetting& a, const ServerAccessSetting& b) {
    return a.m_sHost == b.m_sHost && a.m_iPort == b.m_iPort && a.m_bSecure == b.m_bSecure &&
           a.m_cProxyType == b.m_cProxyType && a.m_sByPass == b.m_sByPass && a.m_sProxyAddress == b.m_sProxyAddress;
}

std::string JoinSettings(const std::vector<ServerAccessSetting>& vLines) {
    std::string s;
    for (const auto& u : vLines) {
        if (!s.empty())
            s += "\n";
        s += u.Format();
    }
    return s;
}

// A request of the given target, direct until Via names another way.
HLib::Request MakeRequest(const char* sURL, const char* sIP, int iPort, bool bSecure, const char* sVerb,
                          const char* sBody) {
    HLib::Request uRequest;
    uRequest.m_uWay.m_sHost = Text(sIP);
    uRequest.m_uWay.m_iPort = iPort;
    uRequest.m_uWay.m_bSecure = bSecure;
    uRequest.m_sURL = Text(sURL);
    uRequest.m_sVerb = sVerb && *sVerb ? sVerb : "GET";
    uRequest.m_sBody = Text(sBody);
    return uRequest;
}

// The same request through a proxy way.
HLib::Request Via(HLib::Request uRequest, char cPType, const std::string& sByPass, const std::string& sPAddress) {
    uRequest.m_uWay.m_cProxyType = cPType;
    uRequest.m_uWay.m_sByPass = sByPass;
    uRequest.m_uWay.m_sProxyAddress = sPAddress;
    return uRequest;
}

}  // namespace

std::string ServerAccessSetting::Format() const {
    char sPort[16];
    std::snprintf(sPort, sizeof(sPort), "%d", m_iPort);
    return m_sHost + "\t" + sPort + "\t" + (m_bSecure ? "Y" : "N") + "\t" + std::string(1, m_cProxyType) + "\t" +
           (m_sByPass.empty() ? "NULL" : m_sByPass) + "\t" + (m_sProxyAddress.empty() ? "NULL" : m_sProxyAddress);
}

HLib::HLib() {
    Share();
    m_pCurl.reset(curl_easy_init());
}

HLib::~HLib() {
    // The easy handle leaves the multi handle before either goes; the lists outlive both.
    CloseRequest();
    m_pCurl.reset();
    m_pMulti.reset();
}

void HLib::SetTunnelMode(bool bStreaming) {
    std::lock_guard<std::recursive_mutex> uGuard(m_uLock);
    if (!m_pMulti)
        m_pMulti.reset(curl_multi_init());
    m_bStreaming = bStreaming;
}

void HLib::Abort() {
    m_bAbort = true;
    // The multi handle is made before any thread can call this and lives as long as the
    // object; waking it is the one call libcurl allows from another thread.
    if (m_pMulti.get())
        curl_multi_wakeup(m_pMulti.get());
}

std::string HLib::GetLastErrorText() const {
    return curl_easy_strerror(CURLcode(m_iLastErrorCode));
}

void HLib::RecordFailure(int iCode) {
    m_iLastErrorCode = iCode;
    if (iCode != CURLE_PEER_FAILED_VERIFICATION || !m_pCurl)
        return;
    long lVerify = 0;
    curl_easy_getinfo(m_pCurl.get(), CURLINFO_SSL_VERIFYRESULT, &lVerify);
    LOG_WRITE("HR::DoRequest", 2, "the server's certificate was refused, verify result %ld: %s", lVerify, m_aErrorText);
    // 9 and 10: a certificate of the chain is not yet or no longer valid. 62, or a chain that
    // verified (0) and still failed: the certificate names another host.
    if (lVerify == 9 || lVerify == 10)
        m_bCertificateDateInvalid = true;
    else if (lVerify == 62 || std::strstr(m_aErrorText, "subject name") || std::strstr(m_aErrorText, "host name"))
        m_bCertificateNameInvalid = true;
}

size_t HLib::HeaderLine(char* pData, size_t iSize, size_t iCount, void* pContext) {
    auto* pThis = static_cast<HLib*>(pContext);
    const size_t iBytes = iSize * iCount;
    if (iBytes <= 2 && iBytes > 0 && (pData[0] == '\r' || pData[0] == '\n')) {
        long lStatus = 0;
        curl_easy_getinfo(pThis->m_pCurl.get(), CURLINFO_RESPONSE_CODE, &lStatus);
        if (lStatus >= 200 && lStatus < 300)
            pThis->m_bHeadersDone = true;
    }
    return iBytes;
}

bool HLib::DriveMulti(int& iResult) {
    int iRunning = 0;
    if (curl_multi_perform(m_pMulti.get(), &iRunning) != CURLM_OK) {
        iResult = CURLE_FAILED_INIT;
        return true;
    }
    int iQueued = 0;
    bool bDone = false;
    while (CURLMsg* pMessage = curl_multi_info_read(m_pMulti.get(), &iQueued)) {
        if (pMessage->msg == CURLMSG_DONE && pMessage->easy_handle == m_pCurl.get()) {
            iResult = pMessage->data.result;
            bDone = true;
        }
    }
    return bDone;
}

int HLib::Perform() {
    if (!m_pMulti)
        return curl_easy_perform(m_pCurl.get());
    if (m_bAbort)
        return CURLE_ABORTED_BY_CALLBACK;
    m_bHeadersDone = false;
    if (curl_multi_add_handle(m_pMulti.get(), m_pCurl.get()) != CURLM_OK)
        return CURLE_FAILED_INIT;
    m_bInMulti = true;
    int iResult = CURLE_OK;
    for (;;) {
        if (DriveMulti(iResult))
            break;
        if (m_bStreaming && m_bHeadersDone) {
            // The body stays open: ReadStream drives the same transfer from here on.
            m_bStreamOpen = true;
            return CURLE_OK;
        }
        if (m_bAbort) {
            iResult = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        curl_multi_poll(m_pMulti.get(), nullptr, 0, 1000, nullptr);
    }
    curl_multi_remove_handle(m_pMulti.get(), m_pCurl.get());
    m_bInMulti = false;
    return iResult;
}

void HLib::CloseRequest() {
    std::lock_guard<std::recursive_mutex> uGuard(m_uLock);
    if (m_bInMulti && m_pMulti && m_pCurl)
        curl_multi_remove_handle(m_pMulti.get(), m_pCurl.get());
    m_bInMulti = false;
    m_bStreamOpen = false;
}

int HLib::ReadStream(std::string& sOut, int iTimeoutMs) {
    std::lock_guard<std::recursive_mutex> uGuard(m_uLock);
    if (!m_sResponse.empty()) {
        // Bytes that came with the headers, or in the last drive.
        sOut += m_sResponse;
        m_sResponse.clear();
        return 1;
    }
    if (m_bAbort || !m_bStreamOpen) {
        m_bStreamOpen = false;
        return -1;
    }
    int iResult = CURLE_OK;
    bool bDone = DriveMulti(iResult);
    if (!bDone && m_sResponse.empty()) {
        curl_multi_poll(m_pMulti.get(), nullptr, 0, iTimeoutMs < 0 ? 0 : iTimeoutMs, nullptr);
        bDone = DriveMulti(iResult);
    }
    sOut += m_sResponse;
    const bool bHadBytes = !m_sResponse.empty();
    m_sResponse.clear();
    if (bDone) {
        curl_multi_remove_handle(m_pMulti.get(), m_pCurl.get());
        m_bInMulti = false;
        m_bStreamOpen = false;
        if (iResult != CURLE_OK)
            RecordFailure(iResult);
        if (bHadBytes)
            return 1;  // the end is seen again on the next call
        return iResult == CURLE_OK ? 0 : -1;
    }
    if (m_bAbort)
        return bHadBytes ? 1 : -1;
    return 1;
}

bool HLib::Resend(const char* pData, int iLength) {
    std::lock_guard<std::recursive_mutex> uGuard(m_uLock);
    if (!m_pCurl || iLength < 0 || (iLength > 0 && !pData))
        return false;
    CloseRequest();
    m_iStatusCode = 0;
    m_sResponse.clear();
    m_bResponseCut = false;
    m_iResponseLimit = MAX_RESPONSE_SIZE;
    CurlSlistPtr pHeaders(curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded"));
    if (pHeaders)
        curl_slist_append(pHeaders.get(), "Expect:");  // appends in place once the list exists
    curl_easy_setopt(m_pCurl.get(), CURLOPT_HTTPHEADER, pHeaders.get());
    curl_easy_setopt(m_pCurl.get(), CURLOPT_POST, 1L);
    curl_easy_setopt(m_pCurl.get(), CURLOPT_POSTFIELDSIZE, long(iLength));
    curl_easy_setopt(m_pCurl.get(), CURLOPT_POSTFIELDS, iLength > 0 ? pData : "");
    const int iResult = Perform();
    long lStatus = 0;
    curl_easy_getinfo(m_pCurl.get(), CURLINFO_RESPONSE_CODE, &lStatus);
    m_iStatusCode = int(lStatus);
    curl_easy_setopt(m_pCurl.get(), CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(m_pCurl.get(), CURLOPT_POSTFIELDS, nullptr);
    pHeaders.reset();
    if (iResult != CURLE_OK) {
        RecordFailure(iResult);
        return false;
    }
    if (m_iStatusCode < 200 || m_iStatusCode >= 300) {
        m_iLastErrorCode = CURLE_HTTP_RETURNED_ERROR;
        return false;
    }
    return true;
}

void HLib::ResetForTesting() {
    std::lock_guard<std::mutex> uGuard(g_uSettingLock);
    g_sServerAccessSetting.clear();
    g_bSettingLoaded = false;
    g_bHTTPFailed = false;
}

void HLib::SetConnectionReuseForTesting(bool bReuse) {
    g_bReuseConnections = bReuse;
}

void HLib::SetTimeoutsForTesting(int iConnectMs, int iIdleSeconds) {
    g_iConnectTimeoutMs = iConnectMs;
    g_iIdleTimeoutSeconds = iIdleSeconds;
}

std::vector<ServerAccessSetting> HLib::ParseServerAccessSetting(const std::string& sText) {
    std::vector<ServerAccessSetting> vLines;
    size_t iLine = 0;
    while (iLine < sText.size()) {
        size_t iLineEnd = sText.find('\n', iLine);
        if (iLineEnd == std::string::npos)
            iLineEnd = sText.size();
        std::string sLine = sText.substr(iLine, iLineEnd - iLine);
        iLine = iLineEnd + 1;
        if (!sLine.empty() && sLine.back() == '\r')
            sLine.pop_back();
        std::vector<std::string> vFields;
        size_t i = 0;
        for (;;) {
            const size_t iTab = sLine.find('\t', i);
            vFields.push_back(sLine.substr(i, iTab == std::string::npos ? std::string::npos : iTab - i));
            if (iTab == std::string::npos)
                break;
            i = iTab + 1;
        }
        if (vFields.size() < 4 || vFields[0].empty() || vFields[3].size() != 1)
            continue;
        ServerAccessSetting u;
        u.m_sHost = vFields[0];
        char* pEnd = nullptr;
        const long lPort = std::strtol(vFields[1].c_str(), &pEnd, 10);
        if (vFields[1].empty() || *pEnd != '\0' || lPort <= 0 || lPort > 65535)
            continue;
        u.m_iPort = int(lPort);
        u.m_bSecure = vFields[2] == "Y";
        u.m_cProxyType = vFields[3][0];
        if (std::strchr("DLPHS", u.m_cProxyType) == nullptr)
            continue;
        u.m_sByPass = vFields.size() > 4 && vFields[4] != "NULL" ? vFields[4] : std::string();
        u.m_sProxyAddress = vFields.size() > 5 && vFields[5] != "NULL" ? vFields[5] : std::string();
        vLines.push_back(std::move(u));
    }
    return vLines;
}

void HLib::LoadServerAccessSetting() {
    std::lock_guard<std::mutex> uGuard(g_uSettingLock);
    if (g_bSettingLoaded)
        return;
    g_bSettingLoaded = true;
    std::string sValue;
    if (MyConfigure* pConfigure = MyConfigure::GetInstance(); pConfigure && pConfigure->ReadConfigure(kSettingOpen, kSettingClose, sValue))
        g_sServerAccessSetting = sValue.substr(0, MAX_SERVER_ACCESS_SETTING);
}

void HLib::StoreServerAccessSetting() {
    // Called with g_uSettingLock held.
    if (MyConfigure* pConfigure = MyConfigure::GetInstance())
        pConfigure->WriteConfigure(kSettingOpen, kSettingClose, g_sServerAccessSetting.c_str());
}

std::string HLib::GetServerAccessSetting() {
    LoadServerAccessSetting();
    std::lock_guard<std::mutex> uGuard(g_uSettingLock);
    return g_sServerAccessSetting;
}

void HLib::AddCache(const char* sIP, int iPort, bool bSecure, char cPType, const char* sByPass, const char* sPAddress) {
    const char* kFunction = "HR::AddCache";
    ServerAccessSetting uNew;
    uNew.m_sHost = Text(sIP);
    uNew.m_iPort = iPort;
    uNew.m_bSecure = bSecure;
    uNew.m_cProxyType = cPType;
    uNew.m_sByPass = Text(sByPass);
    uNew.m_sProxyAddress = Text(sPAddress);
    if (HasControl(uNew.m_sByPass)) {
        LOG_WRITE(kFunction, 0, "Do not cache this setting sByPass = %s", uNew.m_sByPass.c_str());
        return;
    }
    if (HasControl(uNew.m_sProxyAddress) || HasControl(uNew.m_sHost)) {
        LOG_WRITE(kFunction, 0, "Do not cache this setting sProxyAddress = %s", uNew.m_sProxyAddress.c_str());
        return;
    }
    // A proxy's credentials live only where the user put them.
    if (HasCredentials(uNew.m_sProxyAddress)) {
        LOG_WRITE(kFunction, 0, "Do not cache this setting sProxyAddress = %s (it carries credentials)",
                  SecretMask::MaskURLCredentials(uNew.m_sProxyAddress).c_str());
        return;
    }
    LoadServerAccessSetting();
    std::string sResolved;
    bool bResolved = false;
    std::lock_guard<std::mutex> uGuard(g_uSettingLock);
    const std::string sLine = uNew.Format();
    if (uNew.m_sByPass.size() > MAX_SETTING_FIELD || uNew.m_sProxyAddress.size() > MAX_SETTING_FIELD ||
        g_sServerAccessSetting.size() + sLine.size() + 1 > MAX_SERVER_ACCESS_SETTING - 128) {
        LOG_WRITE(kFunction, 0, "Too long: iByPassLength = %d, iProxyAddressLength = %d, iServerAccessSettingLength = %d",
                  int(uNew.m_sByPass.size()), int(uNew.m_sProxyAddress.size()), int(g_sServerAccessSetting.size()));
        return;
    }
    std::vector<ServerAccessSetting> vLines = ParseServerAccessSetting(g_sServerAccessSetting);
    for (const auto& u : vLines)
        if (SameWay(u, uNew))
            return;
    bool bReplaced = false;
    for (auto& u : vLines) {
        if (u.m_iPort != iPort)
            continue;
        bool bSameHost = u.m_sHost == uNew.m_sHost;
        if (!bSameHost) {
            if (!bResolved) {
                bResolved = true;
                HostLookup::GetIPAddressOfHost(uNew.m_sHost, sResolved);
            }
            bSameHost = !sResolved.empty() && u.m_sHost == sResolved;
        }
        if (bSameHost) {
            u = uNew;
            bReplaced = true;
            break;
        }
    }
    if (!bReplaced)
        vLines.push_back(uNew);
    g_sServerAccessSetting = JoinSettings(vLines);
    StoreServerAccessSetting();
}

void HLib::RemoveCache(const char* sIP, int iPort, bool bSecure, char cPType, const char* sByPass,
                       const char* sPAddress) {
    ServerAccessSetting uOld;
    uOld.m_sHost = Text(sIP);
    uOld.m_iPort = iPort;
    uOld.m_bSecure = bSecure;
    uOld.m_cProxyType = cPType;
    uOld.m_sByPass = Text(sByPass);
    uOld.m_sProxyAddress = Text(sPAddress);
    LoadServerAccessSetting();
    std::lock_guard<std::mutex> uGuard(g_uSettingLock);
    std::vector<ServerAccessSetting> vLines = ParseServerAccessSetting(g_sServerAccessSetting);
    for (auto it = vLines.begin(); it != vLines.end(); ++it) {
        if (SameWay(*it, uOld)) {
            vLines.erase(it);
            g_sServerAccessSetting = JoinSettings(vLines);
            StoreServerAccessSetting();
            return;
        }
    }
}

bool HLib::IsProxyUsed(const char* sIP, int iPort) {
    const std::string sHost = Text(sIP);
    for (const auto& u : ParseServerAccessSetting(GetServerAccessSetting()))
        if (u.m_sHost == sHost && u.m_iPort == iPort)
            return u.m_cProxyType != 'D';
    return false;
}

bool HLib::SessionIdAllowedOverHTTP() {
    std::string sValue;
    MyConfigure* pConfigure = MyConfigure::GetInstance();
    return pConfigure && pConfigure->ReadConfigure("<__ALLOW_SID_OVER_HTTP__>", "</__ALLOW_SID_OVER_HTTP__>", sValue) &&
           sValue == "Y";
}

bool HLib::MakePlainPath(std::string& sPath, bool bAllowSessionId) {
    const size_t iQuery = sPath.find('?');
    if (iQuery == std::string::npos)
        return true;
    std::string sOut = sPath.substr(0, iQuery + 1);
    bool bFirst = true;
    size_t i = iQuery + 1;
    while (i <= sPath.size()) {
        size_t iEnd = sPath.find('&', i);
        if (iEnd == std::string::npos)
            iEnd = sPath.size();
        const std::string sParameter = sPath.substr(i, iEnd - i);
        i = iEnd + 1;
        const std::string sKey = sParameter.substr(0, sParameter.find('='));
        if (Utility::ToLowerCase(sKey) == "sid") {
            if (!bAllowSessionId)
                continue;
        } else if (SecretMask::IsSecretName(sKey)) {
            return false;
        }
        if (sParameter.empty())
            continue;
        if (!bFirst)
            sOut += "&";
        sOut += sParameter;
        bFirst = false;
    }
    sPath = sOut;
    return true;
}

size_t HLib::WriteBody(char* pData, size_t iSize, size_t iCount, void* pContext) {
    auto* pThis = static_cast<HLib*>(pContext);
    const size_t iBytes = iSize * iCount;
    const size_t iRoom = pThis->m_iResponseLimit > pThis->m_sResponse.size()
                             ? pThis->m_iResponseLimit - pThis->m_sResponse.size()
                             : 0;
    pThis->m_sResponse.append(pData, std::min(iBytes, iRoom));
    if (iBytes > iRoom) {
        // The page is full: stop the transfer rather than read what nobody keeps.
        pThis->m_bResponseCut = true;
        return 0;
    }
    return iBytes;
}

bool HLib::DoRequest(const Request& uRequest) {
    const char* kFunction = "HR::DoRequest";
    std::lock_guard<std::recursive_mutex> uGuard(m_uLock);
    const ServerAccessSetting& uWay = uRequest.m_uWay;
    if (uWay.m_sHost == "127.0.0.1") {
        LOG_WRITE(kFunction, 0, "Skip 127.0.0.1");
        return false;
    }
    LOG_WRITE(kFunction, 0,
              "Begin HR::DoRequest(), sIP = %s, iPort = %d, cPType=%c, sByPass=%s, sPAddress=%s, URL=%s",
              uWay.m_sHost.c_str(), uWay.m_iPort, uWay.m_cProxyType, uWay.m_sByPass.c_str(),
              uWay.m_sProxyAddress.c_str(), HostLookup::TrimURLQuery(uRequest.m_sURL).c_str());
    CloseRequest();
    m_iStatusCode = 0;
    m_sResponse.clear();
    m_bResponseCut = false;
    m_iResponseLimit = m_bHasKeyword && m_iOutputBufferSize > 0 ? size_t(m_iOutputBufferSize - 1) : MAX_RESPONSE_SIZE;
    if (!m_pCurl) {
        LOG_WRITE(kFunction, 2, "I-Open failed error code: %d, error: %s", 0, "no request handle");
        return false;
    }
    const int iActualPort = HostLookup::MapPort(uWay.m_iPort);
    std::string sFullURL;
    if (!MakeRequestURL(uRequest, iActualPort, sFullURL))
        return false;
    SetTransferOptions(sFullURL, uWay.m_bSecure);
    if (!SetWayOptions(uWay))
        return false;
    CURL* c = m_pCurl.get();
    CurlSlistPtr pHeaders = SetRequestOptions(uRequest);
    CurlSlistPtr pResolve;
    if (!m_sPinnedAddress.empty()) {
        // The name stays in the URL so that the certificate is checked against it.
        const std::string sEntry = uWay.m_sHost + ":" + std::to_string(iActualPort) + ":" + m_sPinnedAddress;
        pResolve.reset(curl_slist_append(nullptr, sEntry.c_str()));
        curl_easy_setopt(c, CURLOPT_RESOLVE, pResolve.get());
    }

    const CURLcode eResult = CURLcode(Perform());
    long lStatus = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &lStatus);
    m_iStatusCode = int(lStatus);
    m_pRequestHeaders.reset();
    m_pResolveList.reset();
    if (m_bStreamOpen) {
        // The transfer goes on: its lists must live until it ends.
        m_pRequestHeaders = std::move(pHeaders);
        m_pResolveList = std::move(pResolve);
    } else {
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
        curl_easy_setopt(c, CURLOPT_RESOLVE, nullptr);
    }

    if (eResult != CURLE_OK && !(eResult == CURLE_WRITE_ERROR && m_bResponseCut)) {
        RecordFailure(eResult);
        LOG_WRITE(kFunction, 2, "failed to connect. error code: %d, error: %s", int(eResult),
                  curl_easy_strerror(eResult));
        return false;
    }
    if (m_iStatusCode == 401 || m_iStatusCode == 407)
        LOG_WRITE(kFunction, 2, "status %d: no credentials to offer, the status is accepted", m_iStatusCode);
    LOG_WRITE(kFunction, 0, "HR::DoRequest succeeded! m_iExpectedReceiveSize = %d, m_bUseMinReadBuffer = %s",
              m_iExpectedReceiveSize, YesNo(m_bUseMinReadBuffer));
    return CheckPage(m_sResponse, kFunction);
}

bool HLib::MakeRequestURL(const Request& uRequest, int iActualPort, std::string& sFullURL) {
    const ServerAccessSetting& uWay = uRequest.m_uWay;
    std::string sPath = uRequest.m_sURL;
    if (!uWay.m_bSecure && !MakePlainPath(sPath, SessionIdAllowedOverHTTP())) {
        LOG_WRITE("HR::DoRequest", 2, "a request carrying credentials is not sent over plain HTTP, URL=%s",
                  HostLookup::TrimURLQuery(sPath).c_str());
        return false;
    }
    if (sPath.empty() || sPath[0] != '/')
        sPath.insert(0, "/");
    char sBuster[64];
    std::snprintf(sBuster, sizeof(sBuster), sPath.find('?') != std::string::npos ? "&rdm=%ld" : "?rdm=%ld",
                  long(std::time(nullptr)));
    sPath += sBuster;
    sFullURL = std::string(uWay.m_bSecure ? "https://" : "http://") + uWay.m_sHost + ":" + std::to_string(iActualPort) +
               sPath;
    return true;
}

void HLib::SetTransferOptions(const std::string& sFullURL, bool bSecure) {
    CURL* c = m_pCurl.get();
    curl_easy_reset(c);
    curl_easy_setopt(c, CURLOPT_SHARE, Share());
    curl_easy_setopt(c, CURLOPT_URL, sFullURL.c_str());
    m_aErrorText[0] = '\0';
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, m_aErrorText);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Microsoft Internet Explorer");
    curl_easy_setopt(c, CURLOPT_IPRESOLVE, long(CURL_IPRESOLVE_V4));
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, bSecure ? "https" : "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    // A redirect may upgrade a plain request, never downgrade a secure one.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, bSecure ? "https" : "http,https");
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    const std::string sCAFile = SocketSettings::Get().m_sTLSCAFile;
    if (!sCAFile.empty()) {
        curl_easy_setopt(c, CURLOPT_CAINFO, sCAFile.c_str());
        curl_easy_setopt(c, CURLOPT_PROXY_CAINFO, sCAFile.c_str());
    }
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(g_iConnectTimeoutMs.load()));
    // The receive and send time-outs: a transfer that stalls this long is given up.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long(g_iIdleTimeoutSeconds.load()));
    if (!g_bReuseConnections) {
        curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    }
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &HLib::WriteBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
}

bool HLib::SetWayOptions(const ServerAccessSetting& uWay) {
    CURL* c = m_pCurl.get();
    std::string sProxy, sNoProxy;
    if (uWay.m_cProxyType == 'D') {
        sProxy.clear();
    } else if (uWay.m_cProxyType == 'L') {
        std::string sEnvByPass;
        EnvironmentProxy(uWay.m_bSecure, sProxy, sEnvByPass);
        sNoProxy = sEnvByPass;
        if (!sProxy.empty() && sProxy.find("://") == std::string::npos)
            sProxy = "http://" + sProxy;
    } else {
        sProxy = CurlProxy(uWay.m_cProxyType, uWay.m_sProxyAddress);
        sNoProxy = CurlNoProxy(uWay.m_sByPass);
        if (sProxy.empty()) {
            LOG_WRITE("HR::DoRequest", 2, "I-Open failed error code: %d, error: %s", EINVAL, "no proxy address");
            return false;
        }
    }
    // An empty proxy text means none at all: libcurl then ignores the environment.
    curl_easy_setopt(c, CURLOPT_PROXY, sProxy.c_str());
    if (!sNoProxy.empty())
        curl_easy_setopt(c, CURLOPT_NOPROXY, sNoProxy.c_str());
    curl_easy_setopt(c, CURLOPT_PROXYAUTH, long(CURLAUTH_ANY));
    return true;
}

CurlSlistPtr HLib::SetRequestOptions(const Request& uRequest) {
    CURL* c = m_pCurl.get();
    // curl_slist_append appends in place and gives back the head, which is new only for an
    // empty list; when memory runs out it gives null and leaves the list as it was.
    CurlSlistPtr pHeaders;
    auto fnAppend = [&pHeaders](const char* sLine) {
        curl_slist* pHead = curl_slist_append(pHeaders.get(), sLine);
        if (pHead && !pHeaders)
            pHeaders.reset(pHead);
    };
    const std::string sVerb = uRequest.m_sVerb.empty() ? std::string("GET") : uRequest.m_sVerb;
    if (sVerb == "POST") {
        fnAppend("Content-Type: application/x-www-form-urlencoded");
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, long(uRequest.m_sBody.size()));
        curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, uRequest.m_sBody.c_str());
    } else if (sVerb != "GET") {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, sVerb.c_str());
    }
    if (m_pMulti.get()) {
        fnAppend("Expect:");
        curl_easy_setopt(c, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &HLib::HeaderLine);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, this);
    }
    if (pHeaders)
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, pHeaders.get());
    return pHeaders;
}

bool HLib::CheckPage(const std::string& sPage, const char* kFunction) const {
    if (!m_bHasKeyword)
        return true;
    if (m_bUseMinReadBuffer && m_iExpectedReceiveSize > 0) {
        if (sPage.size() < size_t(m_iExpectedReceiveSize)) {
            LOG_WRITE(kFunction, 2, "IRE() error code: %d, error: %s", 0, "the response ended early");
            return false;
        }
        LOG_WRITE(kFunction, 0, "HR::DoRequest succeeded! Read1 Completed!");
    } else {
        LOG_WRITE(kFunction, 0, "HR::DoRequest succeeded! Read2 Completed!");
    }
    if (!m_sKeyword.empty() && sPage.find(m_sKeyword) == std::string::npos) {
        LOG_WRITE(kFunction, 2, "Invalid page returned: %s", sPage.substr(0, 512).c_str());
        return false;
    }
    return true;
}

void HLib::Detect(const char* sURL, const char* sIP, int iPort, std::string& sWPADLocation, std::string& sProxyList) {
    const std::string sHost = Text(sIP);
    // The script sees the address without its query: it is code from the network, and a query
    // carries session ids.
    const std::string sPath = HostLookup::TrimURLQuery(Text(sURL));
    char sHostURL[320];
    if (iPort == 80)
        std::snprintf(sHostURL, sizeof(sHostURL), "http://%s", sHost.c_str());
    else if (iPort == 443)
        std::snprintf(sHostURL, sizeof(sHostURL), "https://%s", sHost.c_str());
    else
        std::snprintf(sHostURL, sizeof(sHostURL), "http://%s:%d", sHost.c_str(), iPort);
    const std::string sRequestURL = sHostURL + sPath;
    LOG_WRITE("HR::Detect", 0, "host=%s; url=%s, WPADLocation = %s", sHostURL, sRequestURL.c_str(),
              sWPADLocation.c_str());
    sProxyList.clear();
    if (sHost.empty() || sHost.size() > 255) {
        LOG_WRITE("HR::Detect", 2, "no proxy lookup for a host name of %d characters", int(sHost.size()));
        return;
    }
    // A known script location is asked directly; without one libproxy finds the configuration
    // (the desktop's settings, the environment, WPAD).
    sProxyList = ProxyScriptLookup::Find(sRequestURL, sWPADLocation);
}

bool HLib::SetOptionR(const char* sURL, const char* sIP, int iPort, bool bSecure, const char* sVerb,
                      const char* sByPass, const char* sProxyServer, const char* sBody) {
    const std::string sServer = Text(sProxyServer);
    struct Way {
        char cType;
        std::string sAddress;
    };
    std::vector<Way> vWays = {{'D', ""}, {'L', ""}};
    if (!sServer.empty()) {
        if (sServer.find('=') != std::string::npos) {
            for (const auto& [cType, sPrefix] : {std::pair<char, const char*>{'H', "https="}, {'S', "socks="}}) {
                const size_t iEntry = sServer.find(sPrefix);
                if (iEntry == std::string::npos)
                    continue;
                const size_t iEnd = sServer.find(';', iEntry);
                vWays.push_back({cType, sServer.substr(iEntry, iEnd == std::string::npos ? std::string::npos : iEnd - iEntry)});
            }
        } else {
            vWays.push_back({'P', sServer});
        }
    }
    const Request uRequest = MakeRequest(sURL, sIP, iPort, bSecure, sVerb, sBody);
    for (const Way& u : vWays) {
        if (DoRequest(Via(uRequest, u.cType, Text(sByPass), u.sAddress))) {
            AddCache(sIP, iPort, bSecure, u.cType, sByPass, u.sAddress.c_str());
            return true;
        }
    }
    return false;
}

bool HLib::SetOptionA(const char* sURL, const char* sIP, int iPort, bool bSecure, const char* sVerb,
                      const char* sProxyList, const char* sBody) {
    const std::string sList = Text(sProxyList);
    const Request uRequest = MakeRequest(sURL, sIP, iPort, bSecure, sVerb, sBody);
    size_t i = 0;
    while (i < sList.size()) {
        size_t iEnd = sList.find(';', i);
        if (iEnd == std::string::npos)
            iEnd = sList.size();
        std::string sEntry = sList.substr(i, iEnd - i);
        i = iEnd + 1;
        const size_t iFirst = sEntry.find_first_not_of(' ');
        sEntry = iFirst == std::string::npos ? std::string() : sEntry.substr(iFirst);
        while (!sEntry.empty() && sEntry.back() == ' ')
            sEntry.pop_back();
        if (sEntry.empty() || sEntry.size() > 63)
            continue;
        char cType = 0;
        std::string sAddress;
        if (sEntry.rfind("PROXY ", 0) == 0) {
            cType = 'P';
            sAddress = sEntry.substr(6);
        } else if (sEntry == "DIRECT") {
            cType = 'D';
        } else if (sEntry.rfind("SOCKS ", 0) == 0) {
            cType = 'S';
            sAddress = "socks=" + sEntry.substr(6);
        } else {
            continue;
        }
        if (DoRequest(Via(uRequest, cType, "", sAddress))) {
            AddCache(sIP, iPort, bSecure, cType, "", sAddress.c_str());
            return true;
        }
    }
    return false;
}

bool HLib::SendRequest(const char* sURL, const char* sIP, int iPort, bool bSecure, const char* sVerb,
                       const char* sBody) {
    const char* kFunction = "HR::SendRequest";
    std::lock_guard<std::recursive_mutex> uGuard(m_uLock);
    const std::string sHost = Text(sIP);
    LOG_WRITE(kFunction, 0, "HR::SendRequest NEW session for sIP = %s on iPort = %d", sHost.c_str(), iPort);
    const std::string sLoggedURL = HostLookup::TrimURLQuery(Text(sURL));
    bool bSucceeded = false;
    bool bResolved = false;
    std::string sAddress;
    for (const ServerAccessSetting& u : ParseServerAccessSetting(GetServerAccessSetting())) {
        if (u.m_iPort != iPort)
            continue;
        bool bMatch = u.m_sHost == sHost;
        if (!bMatch) {
            if (!bResolved) {
                bResolved = true;
                HostLookup::GetIPAddressOfHost(sHost, sAddress);
            }
            bMatch = !sAddress.empty() && u.m_sHost == sAddress;
        }
        if (!bMatch)
            continue;
        const std::string sLine = u.Format();
        bSucceeded = DoRequest(Via(MakeRequest(sURL, sIP, iPort, bSecure, sVerb, sBody), u.m_cProxyType, u.m_sByPass,
                                   u.m_sProxyAddress));
        if (bSucceeded) {
            LOG_WRITE(kFunction, 0, "OK with aServerAccessSetting[i] = %s, URL = %s", sLine.c_str(), sLoggedURL.c_str());
        } else {
            RemoveCache(u.m_sHost.c_str(), u.m_iPort, u.m_bSecure, u.m_cProxyType, u.m_sByPass.c_str(),
                        u.m_sProxyAddress.c_str());
            LOG_WRITE(kFunction, 0, "Failed with aServerAccessSetting[i] = %s, URL = %s", sLine.c_str(),
                      sLoggedURL.c_str());
        }
        break;
    }
    if (!bSucceeded) {
        // The system's settings here are the environment's proxy variables.
        std::string sProxyServer, sByPass;
        EnvironmentProxy(bSecure, sProxyServer, sByPass);
        LOG_WRITE(kFunction, 0, "Option[3].Value.pszValue %s", sByPass.c_str());
        LOG_WRITE(kFunction, 0, "Option[4].Value.pszValue %s", sProxyServer.c_str());
        bSucceeded = SetOptionR(sURL, sIP, iPort, bSecure, sVerb, sByPass.c_str(), "", sBody);
        LOG_WRITE(kFunction, 0, "After SetOptionR() bConnectionSucceeded = %s", YesNo(bSucceeded));
    }
    if (!bSucceeded) {
        std::string sLocation, sList;
        Detect(sURL, sIP, iPort, sLocation, sList);
        if (sList.empty()) {
            LOG_WRITE(kFunction, 0, "empty after auto detect");
        } else {
            LOG_WRITE(kFunction, 0, "%s after auto detect", sList.c_str());
            bSucceeded = SetOptionA(sURL, sIP, iPort, bSecure, sVerb, sList.c_str(), sBody);
        }
    }
    if (bSucceeded)
        LOG_WRITE(kFunction, 0, "HR::SendRequest succeeded! m_sServerAccessSetting = %s", GetServerAccessSetting().c_str());
    else
        LOG_WRITE(kFunction, 2, "HR::SendRequest failed! %s, %s, %d", sLoggedURL.c_str(), sHost.c_str(), iPort);
    return bSucceeded;
}

bool HLib::GetPage(const char* sIP, int iPort, const char* sURL, int iMaxLength, const char* sKeyInReturn,
                   char* pOutput, int& iPortUsed) {
    const char* kFunction = "HLib::GetPage";
    std::lock_guard<std::recursive_mutex> uGuard(m_uLock);
    iPortUsed = iPort;
    const std::string sHost = Text(sIP);
    const std::string sLoggedURL = HostLookup::TrimURLQuery(Text(sURL));
    if (sHost.empty()) {
        LOG_WRITE(kFunction, 2, "Empty IP, iPort = %d, URL = %s, m_iExpectedReceiveSize = %d", iPort, sLoggedURL.c_str(),
                  m_iExpectedReceiveSize);
        return false;
    }
    if (!pOutput || iMaxLength < 1) {
        LOG_WRITE(kFunction, 2, "no output buffer, URL = %s", sLoggedURL.c_str());
        return false;
    }
    // The query is never logged, whatever the trace flags: it carries session ids.
    LOG_WRITE(kFunction, 0, "sIP = %s, iPort = %d, URL = %s, m_iExpectedReceiveSize = %d", sHost.c_str(), iPort,
              sLoggedURL.c_str(), m_iExpectedReceiveSize);
    LOG_WRITE(kFunction, 0, "bIsSystemUser = %s, g_oMyConfigure is NULL = %s, bHTTPFailed = %s",
              YesNo(Utility::IsSystemUser()), YesNo(MyConfigure::GetInstance() == nullptr), YesNo(g_bHTTPFailed.load()));
    pOutput[0] = '\0';
    m_iOutputBufferSize = iMaxLength;
    m_bHasKeyword = sKeyInReturn != nullptr;
    m_sKeyword = Text(sKeyInReturn);
    const bool bSecure = iPort == 443;
    bool bSucceeded = SendRequest(sURL, sIP, iPort, bSecure, "GET", nullptr);
    if (!bSucceeded) {
        // Once more through the environment's settings as they stand now.
        bSucceeded = DoRequest(Via(MakeRequest(sURL, sIP, iPort, bSecure, "GET", nullptr), 'L', "", ""));
        if (!bSucceeded) {
            LOG_WRITE(kFunction, 2, "HSR() failed, error code: %d, error: %s", 0, "no way to the server");
            g_bHTTPFailed = true;
        }
    }
    if (bSucceeded) {
        const size_t iCopy = std::min(m_sResponse.size(), size_t(iMaxLength - 1));
        std::memcpy(pOutput, m_sResponse.data(), iCopy);
        pOutput[iCopy] = '\0';
    }
    const bool bRaw = g_bHTTPFailed && !bSecure && TryRawDownload(sHost, iPort, Text(sURL), iMaxLength, pOutput);
    m_bHasKeyword = false;
    m_iOutputBufferSize = 0;
    iPortUsed = iPort;
    if (bRaw)
        return true;
    if (bSucceeded && g_bHTTPFailed && !bSecure)
        LOG_WRITE(kFunction, 0, "the raw download gave no page: the ordinary request's page stands, URL = %s",
                  sLoggedURL.c_str());
    // The caller's buffer holds the ordinary request's page, or nothing when there is none.
    return bSucceeded;
}

bool HLib::TryRawDownload(const std::string& sHost, int iPort, const std::string& sURL, int iMaxLength,
                          char* pOutput) {
    const char* kFunction = "HLib::GetPage";
    const std::string sLoggedURL = HostLookup::TrimURLQuery(sURL);
    std::string sPath = sURL;
    if (!MakePlainPath(sPath, SessionIdAllowedOverHTTP())) {
        LOG_WRITE(kFunction, 2, "a request carrying credentials is not sent over plain TCP, URL = %s",
                  sLoggedURL.c_str());
        return false;
    }
    LOG_WRITE(kFunction, 0, "HTTP fialed. Now try TCP for URL = %s", sLoggedURL.c_str());
    char sPort[16];
    std::snprintf(sPort, sizeof(sPort), ":%d", iPort);
    const std::string sDownloadURL = "http://" + sHost + (iPort == 80 ? std::string() : std::string(sPort)) + sPath;
    char* pData = nullptr;
    int iContentLength = 0;
    int iReceived = 0;
    int iStatus = 0;
    // Read no further than the caller's buffer holds, as the ordinary request reads no further.
    const bool bDownloaded = HostLookup::URLDownload(sDownloadURL, 0, false, pData, iContentLength, iReceived,
                                                     &iStatus, iMaxLength - 1);
    const std::unique_ptr<char[]> pDownloaded(pData);  // the download hands its buffer over
    if (!bDownloaded)
        return false;  // already logged; what arrived of a broken download is no page
    // The ordinary request follows a redirect and reads an error page as its body; the raw
    // answer is taken only when it is the page itself.
    if (iStatus < 200 || iStatus >= 300) {
        LOG_WRITE(kFunction, 2, "the raw download answered with status %d, not a page: URL = %s", iStatus,
                  sLoggedURL.c_str());
        return false;
    }
    // Judged as the ordinary request's page is.
    const std::string sPage =
        pDownloaded ? std::string(pDownloaded.get(), size_t(std::clamp(iReceived, 0, iMaxLength - 1))) : std::string();
    if (!CheckPage(sPage, kFunction)) {
        LOG_WRITE(kFunction, 2, "No keyword, error code: %d, error: %s", 0, "the page lacks the expected text");
        return false;
    }
    std::memcpy(pOutput, sPage.data(), sPage.size());
    pOutput[sPage.size()] = '\0';
    return true;
}
