#include "support/HostLookup.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/ErrorText.h"
#include "support/MyLog.h"
#include "support/TextCoding.h"

namespace {

int g_iReceiveTimeoutMs = 30000;
// The whole download, from the request sent to the last byte: the receive time-out alone lets a
// server that sends a byte now and then hold the caller for ever.
std::atomic<int> g_iDownloadDeadlineMs{HostLookup::DOWNLOAD_DEADLINE_MS};

// Guards g_vPortMap.
std::mutex g_uPortMapLock;
std::vector<std::pair<int, int>> g_vPortMap;

// One lookup shared by the caller and its helper thread; whoever leaves last frees it.
struct Lookup {
    // Guards m_bFinished and the result below (m_uDone waits on it).
    std::mutex m_uLock;
    std::condition_variable m_uDone;
    bool m_bFinished = false;
    int m_iError = 0;
    std::string m_sAddress;
    std::string m_sCanonical;
};

void RunLookup(std::shared_ptr<Lookup> pLookup, std::string sHost) {
    addrinfo uHints {};
    uHints.ai_family = AF_INET;
    uHints.ai_socktype = SOCK_STREAM;
    uHints.ai_flags = AI_CANONNAME;
    addrinfo* pResult = nullptr;
    int iError = getaddrinfo(sHost.c_str(), nullptr, &uHints, &pResult);
    std::string sAddress, sCanonical;
    if (iError == 0) {
        for (addrinfo* p = pResult; p; p = p->ai_next) {
            if (p->ai_canonname && sCanonical.empty())
                sCanonical = p->ai_canonname;
            if (p->ai_family == AF_INET && sAddress.empty()) {
                char sText[INET_ADDRSTRLEN] = {};
                auto* pIn = reinterpret_cast<sockaddr_in*>(p->ai_addr);
                if (inet_ntop(AF_INET, &pIn->sin_addr, sText, sizeof(sText)))
                    sAddress = sText;
            }
        }
        freeaddrinfo(pResult);
    }
    std::lock_guard<std::mutex> lock(pLookup->m_uLock);
    pLookup->m_iError = iError;
    pLookup->m_sAddress = sAddress;
    pLookup->m_sCanonical = sCanonical;
    pLookup->m_bFinished = true;
    pLookup->m_uDone.notify_all();
}

// "10.1.2.3": contains a dot, the text before it is a non-zero number, four parts.
bool LooksDotted(const std::string& sHost) {
    size_t iDot = sHost.find('.');
    if (iDot == std::string::npos || std::atoi(sHost.substr(0, iDot).c_str()) == 0)
        return false;
    std::vector<std::string> vParts;
    TextCoding::SplitString(sHost, ".", vParts);
    return vParts.size() == 4;
}

ssize_t Receive(int iSocket, char* pBuffer, size_t iSize) {
    for (;;) {
        ssize_t n = recv(iSocket, pBuffer, iSize, 0);
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

// A receive that waits no longer than the receive time-out nor past tDeadline. 0 with
// bLate set when the deadline has passed.
ssize_t ReceiveBefore(int iSocket, char* pBuffer, size_t iSize, std::chrono::steady_clock::time_point tDeadline,
                      bool& bLate) {
    const auto iLeftMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(tDeadline - std::chrono::steady_clock::now()).count();
    if (iLeftMs <= 0) {
        bLate = true;
        return 0;
    }
    const long long iWaitMs = std::min<long long>(g_iReceiveTimeoutMs, iLeftMs);
    timeval uTimeout {static_cast<time_t>(iWaitMs / 1000), static_cast<suseconds_t>((iWaitMs % 1000) * 1000)};
    setsockopt(iSocket, SOL_SOCKET, SO_RCVTIMEO, &uTimeout, sizeof(uTimeout));
    const ssize_t n = Receive(iSocket, pBuffer, iSize);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && std::chrono::steady_clock::now() >= tDeadline)
        bLate = true;
    return n;
}

// The number of an "HTTP/1.x nnn" status line; 0 when the answer does not start with one.
int StatusOf(const std::string& sAnswer) {
    if (sAnswer.rfind("HTTP/", 0) != 0)
        return 0;
    const size_t iSpace = sAnswer.find(' ');
    if (iSpace == std::string::npos || sAnswer.size() < iSpace + 4)
        return 0;
    int iStatus = 0;
    for (size_t i = iSpace + 1; i < iSpace + 4; ++i) {
        if (sAnswer[i] < '0' || sAnswer[i] > '9')
            return 0;
        iStatus = iStatus * 10 + (sAnswer[i] - '0');
    }
    return iStatus;
}

// The value of a field of the answer's header block, its name compared without case as HTTP
// has it and the value without its surrounding blanks; false when the block has no such field.
bool HeaderField(const std::string& sHead, const std::string& sLowerName, std::string& sValue) {
    // A line end put before the block lets the first line be found as every other; the field
    // found at iField of this text starts at iField of the block.
    const std::string sLower = TextCoding::ToLowerCase("\r\n" + sHead);
    const size_t iField = sLower.find("\r\n" + sLowerName + ":");
    if (iField == std::string::npos)
        return false;
    const size_t iStart = iField + sLowerName.size() + 1;
    size_t iEnd = sHead.find("\r\n", iStart);
    if (iEnd == std::string::npos)
        iEnd = sHead.size();
    sValue = sHead.substr(iStart, iEnd - iStart);
    const size_t iFirst = sValue.find_first_not_of(" \t");
    const size_t iLast = sValue.find_last_not_of(" \t");
    sValue = iFirst == std::string::npos ? std::string() : sValue.substr(iFirst, iLast - iFirst + 1);
    return true;
}

// Reads an answer without a length to the end of its connection, where HTTP/1.0 ends its body,
// appending to sBody: true once the peer has closed its side in order, or once the body fills the
// caller's limit (iLimit >= 0: cut there, read no further). False, logged, when the connection
// breaks first (a reset, a receive waiting past its time-out) or the body outgrows the download's
// limit; false with bLate set, for the caller to log, when the deadline passes. What came before
// the end is only a part, and a part is never a page.
bool ReadToConnectionEnd(int iSocket, std::string& sBody, std::chrono::steady_clock::time_point tDeadline,
                         size_t iChunk, int64_t iLimit, bool& bLate) {
    const char* kFunction = "Utility::URLDownload";
    std::vector<char> vChunk(iChunk);
    for (;;) {
        if (iLimit >= 0 && static_cast<int64_t>(sBody.size()) >= iLimit) {
            sBody.resize(static_cast<size_t>(iLimit));
            return true;
        }
        const ssize_t n = ReceiveBefore(iSocket, vChunk.data(), vChunk.size(), tDeadline, bLate);
        if (bLate)
            return false;
        if (n == 0)
            return true;
        if (n < 0) {
            LOG_WRITE(kFunction, 2,
                      "the answer without a Content-Length broke off after %zu bytes, before its connection's end: "
                      "refused, error code: %d, error: %s",
                      sBody.size(), errno, ErrorText::GetErrorText(errno));
            return false;
        }
        if (static_cast<int64_t>(sBody.size()) + n > HostLookup::MAX_DOWNLOAD_SIZE) {
            LOG_WRITE(kFunction, 2, "the answer without a Content-Length runs past the %lld-byte limit: refused",
                      static_cast<long long>(HostLookup::MAX_DOWNLOAD_SIZE));
            return false;
        }
        sBody.append(vChunk.data(), static_cast<size_t>(n));
    }
}

}  // namespace

bool HostLookup::Resolve(const std::string& sHost, std::string& sAddress, std::string& sCanonical,
                         int iTimeoutMs) {
    if (sHost.empty())
        return false;
    auto pLookup = std::make_shared<Lookup>();
    try {
        std::thread(RunLookup, pLookup, sHost).detach();
    } catch (const std::exception&) {
        return false;
    }
    std::unique_lock<std::mutex> lock(pLookup->m_uLock);
    if (!pLookup->m_uDone.wait_for(lock, std::chrono::milliseconds(iTimeoutMs),
                                   [&] { return pLookup->m_bFinished; })) {
        LOG_WRITE("HostLookup::Resolve", 2, "name lookup for %s timed out after %d ms",
                  sHost.c_str(), iTimeoutMs);
        return false;
    }
    if (pLookup->m_iError != 0 || pLookup->m_sAddress.empty()) {
        errno = 0;
        return false;
    }
    sAddress = pLookup->m_sAddress;
    sCanonical = pLookup->m_sCanonical.empty() ? sHost : pLookup->m_sCanonical;
    return true;
}

bool HostLookup::GetIPAddressByName(const std::string& sHost, std::string& sAddress) {
    if (LooksDotted(sHost)) {
        sAddress = sHost;
        return true;
    }
    std::string sCanonical;
    if (!Resolve(sHost, sAddress, sCanonical)) {
        LOG_WRITE("Utility::GetIPAddressByName", 2,
                  "gethostbyname() failed for %s: Error Code = %d, Error = %s", sHost.c_str(),
                  errno, ErrorText::GetErrorText(errno));
        return false;
    }
    return true;
}

bool HostLookup::GetIPAddressOfHost(const std::string& sHost, std::string& sAddress) {
    // The system resolver already consults every name service configured for the host
    // (files, DNS, mDNS...), so the second way of resolving is the same lookup.
    if (GetIPAddressByName(sHost, sAddress))
        return true;
    sAddress.clear();
    return false;
}

bool HostLookup::IsPrivateIPAddress(const std::string& sAddress) {
    std::vector<std::string> v;
    TextCoding::SplitString(sAddress, ".", v);
    if (v.size() != 4)
        return false;
    if (v[0] == "10")
        return true;
    if (v[0] == "172") {
        for (int i = 16; i <= 31; ++i)
            if (v[1] == std::to_string(i))
                return true;
    }
    if (v[0] == "192" && v[1] == "168")
        return true;
    return v[0] == "127" && v[1] == "0" && v[2] == "0" && v[3] == "1";
}

std::string HostLookup::TrimURLQuery(const std::string& sURL) {
    size_t i = sURL.find('?');
    if (i == std::string::npos)
        i = sURL.find("%3F");
    return i == std::string::npos ? sURL : sURL.substr(0, i);
}

bool HostLookup::ParseURL(const std::string& sURL, std::string& sHost, int& iPort,
                          std::string& sPath) {
    iPort = 80;
    std::string sRest = sURL;
    size_t iSlashes = sURL.find("//");
    if (iSlashes != std::string::npos) {
        std::string sScheme = sURL.substr(0, std::min<size_t>(iSlashes, 31));
        if (TextCoding::ToLowerCase(sScheme) == "https:")
            iPort = 443;
        sRest = sURL.substr(iSlashes + 2);
    }
    if (sRest.size() > 4095)
        sRest.resize(4095);
    size_t iSpace = sRest.find(' ');
    if (iSpace != std::string::npos)
        sRest.resize(iSpace);
    size_t iSlash = sRest.find('/');
    if (iSlash != std::string::npos) {
        sPath = sRest.substr(iSlash);
        sRest.resize(iSlash);
    } else {
        sPath.clear();
    }
    size_t iColon = sRest.find(':');
    if (iColon == std::string::npos) {
        sHost = sRest;
        return true;
    }
    sHost = sRest.substr(0, iColon);
    std::string sPort = sRest.substr(iColon + 1, 31);
    char* pEnd = nullptr;
    long iValue = std::strtol(sPort.c_str(), &pEnd, 10);
    if (sPort.empty() || iValue <= 0 || iValue > 65535)
        return false;
    iPort = static_cast<int>(iValue);
    return true;
}

void HostLookup::CloseSocket(int iSocket) {
    if (iSocket < 0)
        return;
    shutdown(iSocket, SHUT_RDWR);
    char aDiscard[128];
    recv(iSocket, aDiscard, sizeof(aDiscard), MSG_DONTWAIT);
    close(iSocket);
}

bool HostLookup::SendAll(int iSocket, const std::string& sData) {
    size_t iSent = 0;
    while (iSent < sData.size()) {
        ssize_t n = send(iSocket, sData.data() + iSent, sData.size() - iSent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        iSent += static_cast<size_t>(n);
    }
    return true;
}

void HostLookup::SetReceiveTimeoutForTesting(int iMilliseconds) {
    g_iReceiveTimeoutMs = iMilliseconds;
}

void HostLookup::SetDownloadDeadlineForTesting(int iMilliseconds) {
    g_iDownloadDeadlineMs = iMilliseconds;
}

int HostLookup::MapPort(int iLogicalPort) {
    std::lock_guard<std::mutex> uGuard(g_uPortMapLock);
    for (const auto& uEntry : g_vPortMap)
        if (uEntry.first == iLogicalPort)
            return uEntry.second;
    return iLogicalPort;
}

void HostLookup::SetPortMapForTesting(int iLogicalPort, int iActualPort) {
    std::lock_guard<std::mutex> uGuard(g_uPortMapLock);
    for (auto it = g_vPortMap.begin(); it != g_vPortMap.end(); ++it) {
        if (it->first == iLogicalPort) {
            g_vPortMap.erase(it);
            break;
        }
    }
    if (iActualPort > 0)
        g_vPortMap.emplace_back(iLogicalPort, iActualPort);
}

void HostLookup::ClearPortMapForTesting() {
    std::lock_guard<std::mutex> uGuard(g_uPortMapLock);
    g_vPortMap.clear();
}

bool HostLookup::URLDownload(const std::string& sURL, int iExpectedLength, bool bSmallChunks,
                             char*& pData, int& iContentLength, int& iReceivedLength, int* pStatusCode,
                             int64_t iLimit) {
    const char* kFunction = "Utility::URLDownload";
    pData = nullptr;
    iContentLength = 0;
    iReceivedLength = 0;
    if (pStatusCode)
        *pStatusCode = 0;
    std::string sHost, sPath;
    int iPort = 80;
    if (!ParseURL(sURL, sHost, iPort, sPath)) {
        LOG_WRITE(kFunction, 2, "Failed to parse SERVER_ADDRESS: %s, Error Code = %d, Error = %s",
                  TrimURLQuery(sURL).c_str(), errno, ErrorText::GetErrorText(errno));
        return false;
    }
    std::string sAddress;
    if (!GetIPAddressByName(sHost, sAddress)) {
        LOG_WRITE(kFunction, 2,
                  "Failed to get IP address for SERVER_ADDRESS: %s, Error Code = %d, Error = %s",
                  TrimURLQuery(sURL).c_str(), errno, ErrorText::GetErrorText(errno));
        return false;
    }
    sockaddr_in uPeer {};
    uPeer.sin_family = AF_INET;
    if (inet_pton(AF_INET, sAddress.c_str(), &uPeer.sin_addr) != 1) {
        LOG_WRITE(kFunction, 2, "inet_addr(%s) failed, error code: %d, error: %s", sHost.c_str(),
                  errno, ErrorText::GetErrorText(errno));
        return false;
    }
    // The download never speaks TLS.
    if (iPort == 443)
        iPort = 80;
    uPeer.sin_port = htons(static_cast<uint16_t>(MapPort(iPort)));

    int iSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (iSocket < 0) {
        LOG_WRITE(kFunction, 2, "socket() failed, error code: %d, error: %s", errno,
                  ErrorText::GetErrorText(errno));
        return false;
    }
    linger uLinger {1, 1};
    setsockopt(iSocket, SOL_SOCKET, SO_LINGER, &uLinger, sizeof(uLinger));
    timeval uTimeout {g_iReceiveTimeoutMs / 1000, (g_iReceiveTimeoutMs % 1000) * 1000};
    setsockopt(iSocket, SOL_SOCKET, SO_RCVTIMEO, &uTimeout, sizeof(uTimeout));
    setsockopt(iSocket, SOL_SOCKET, SO_SNDTIMEO, &uTimeout, sizeof(uTimeout));
    if (connect(iSocket, reinterpret_cast<sockaddr*>(&uPeer), sizeof(uPeer)) != 0) {
        LOG_WRITE(kFunction, 2, "connect() failed, host: %s, error code: %d, error: %s",
                  sHost.c_str(), errno, ErrorText::GetErrorText(errno));
        CloseSocket(iSocket);
        return false;
    }
    std::string sRequest = "GET " + (sPath.empty() ? std::string("/") : sPath) +
                           " HTTP/1.0\r\n"
                           "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, "
                           "application/vnd.ms-powerpoint, application/vnd.ms-excel, "
                           "application/msword, application/x-shockwave-flash, */*\r\n"
                           "Accept-Language: en-us\r\n"
                           "Pragma: no-cache\r\n"
                           "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0; .NET "
                           "CLR 1.0.3705; .NET CLR 1.1.4322)\r\n"
                           "Host: " + sHost + ":" + std::to_string(iPort) + "\r\n"
                           "Connection: Keep-Alive\r\n\r\n";
    if (!SendAll(iSocket, sRequest)) {
        LOG_WRITE(kFunction, 2, "send() failed, host: %s, error code: %d, error: %s",
                  sHost.c_str(), errno, ErrorText::GetErrorText(errno));
        CloseSocket(iSocket);
        return false;
    }
    const int iDeadlineMs = g_iDownloadDeadlineMs.load();
    const auto tDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iDeadlineMs);
    bool bLate = false;
    const auto GiveUpLate = [&] {
        LOG_WRITE(kFunction, 2, "the download took more than %d ms in all, given up: host: %s", iDeadlineMs,
                  sHost.c_str());
        CloseSocket(iSocket);
        return false;
    };
    std::vector<char> vFirst(65536);
    ssize_t iFirst = ReceiveBefore(iSocket, vFirst.data(), vFirst.size() - 1, tDeadline, bLate);
    if (bLate)
        return GiveUpLate();
    if (iFirst <= 0) {
        LOG_WRITE(kFunction, 2, "recv() iReturn == -1, error code: %d, error: %s", errno,
                  ErrorText::GetErrorText(errno));
        CloseSocket(iSocket);
        return false;
    }
    std::string sFirst(vFirst.data(), static_cast<size_t>(iFirst));
    // The header block may come in several reads: read on (within the first buffer's size)
    // until it is whole or the server stops.
    while (sFirst.find("\r\n\r\n") == std::string::npos && sFirst.size() < vFirst.size()) {
        const ssize_t n = ReceiveBefore(iSocket, vFirst.data(), vFirst.size() - sFirst.size(), tDeadline, bLate);
        if (bLate)
            return GiveUpLate();
        if (n <= 0)
            break;
        sFirst.append(vFirst.data(), static_cast<size_t>(n));
    }
    const size_t iHeaderEnd = sFirst.find("\r\n\r\n");
    if (pStatusCode)
        *pStatusCode = StatusOf(sFirst);
    // The fields are looked for in the header block only: a body may name them too.
    const std::string sHead = sFirst.substr(0, iHeaderEnd);
    std::string sCoding;
    if (HeaderField(sHead, "transfer-encoding", sCoding) && TextCoding::ToLowerCase(sCoding) != "identity") {
        // The body in chunks or compressed: the download does not decode it, and its bytes as
        // they travel are no page.
        LOG_WRITE(kFunction, 2, "the answer comes in the transfer coding \"%s\", which the download does not decode: "
                                "refused, host: %s",
                  sCoding.substr(0, 64).c_str(), sHost.c_str());
        CloseSocket(iSocket);
        return false;
    }
    int64_t iLength = iExpectedLength;
    if (iLength == 0) {
        std::string sNumber;
        if (!HeaderField(sHead, "content-length", sNumber)) {
            if (iHeaderEnd == std::string::npos) {
                LOG_WRITE(kFunction, 2, "invalid header");
                CloseSocket(iSocket);
                return false;
            }
            std::string sBody = sFirst.substr(iHeaderEnd + 4);
            if (!ReadToConnectionEnd(iSocket, sBody, tDeadline, bSmallChunks ? 14336 : 65536, iLimit, bLate)) {
                if (bLate)
                    return GiveUpLate();
                CloseSocket(iSocket);
                return false;
            }
            pData = new char[sBody.size() + 1];
            std::memcpy(pData, sBody.data(), sBody.size());
            iContentLength = iReceivedLength = static_cast<int>(sBody.size());
            CloseSocket(iSocket);
            return true;
        }
        // Digits only: a length that is not a number ("x", "-1", "5x") says nothing of where the
        // body ends, and an empty page is no stand-in for a page nobody could measure.
        if (sNumber.empty() || sNumber.size() > 18 ||
            sNumber.find_first_not_of("0123456789") != std::string::npos) {
            LOG_WRITE(kFunction, 2, "the answer's Content-Length \"%s\" is not a length: refused, host: %s",
                      sNumber.substr(0, 31).c_str(), sHost.c_str());
            CloseSocket(iSocket);
            return false;
        }
        iLength = std::strtoll(sNumber.c_str(), nullptr, 10);
    }
    if (iLength <= 0) {
        LOG_WRITE(kFunction, 0, "no new download");
        CloseSocket(iSocket);
        return true;
    }
    // Past the caller's limit nothing is kept: read to it, and hand the page over cut there, as
    // the ordinary request does (both lengths the cut page's).
    const bool bCut = iLimit >= 0 && iLength > iLimit;
    const int64_t iWanted = bCut ? iLimit : iLength;
    if (iWanted > MAX_DOWNLOAD_SIZE) {
        LOG_WRITE(kFunction, 2, "announced length %lld is above the %lld-byte limit",
                  static_cast<long long>(iWanted), static_cast<long long>(MAX_DOWNLOAD_SIZE));
        CloseSocket(iSocket);
        return false;
    }
    if (bCut)
        LOG_WRITE(kFunction, 0, "the answer's %lld bytes are cut at the caller's %lld, as the ordinary request cuts them",
                  static_cast<long long>(iLength), static_cast<long long>(iLimit));
    iContentLength = static_cast<int>(iWanted);
    if (iHeaderEnd == std::string::npos) {
        LOG_WRITE(kFunction, 2, "invalid header");
        CloseSocket(iSocket);
        return false;
    }
    pData = new char[static_cast<size_t>(iWanted) + 1];
    const size_t iBody = iHeaderEnd + 4;
    const size_t iCopy = std::min<size_t>(sFirst.size() - iBody, static_cast<size_t>(iWanted));
    std::memcpy(pData, sFirst.data() + iBody, iCopy);
    iReceivedLength = static_cast<int>(iCopy);
    const size_t iChunk = bSmallChunks ? 14336 : 65536;
    std::vector<char> vChunk(iChunk);
    while (iReceivedLength < iContentLength) {
        ssize_t n = ReceiveBefore(iSocket, vChunk.data(), iChunk - 1, tDeadline, bLate);
        if (bLate)
            return GiveUpLate();
        if (n <= 0) {
            LOG_WRITE(kFunction, 2, "recv() iReturn == -1, error code: %d, error: %s", errno,
                      ErrorText::GetErrorText(errno));
            CloseSocket(iSocket);
            return false;
        }
        size_t iTake = std::min<size_t>(static_cast<size_t>(n),
                                        static_cast<size_t>(iContentLength - iReceivedLength));
        std::memcpy(pData + iReceivedLength, vChunk.data(), iTake);
        iReceivedLength += static_cast<int>(iTake);
    }
    CloseSocket(iSocket);
    return true;
}
