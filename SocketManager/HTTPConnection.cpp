/*
 * Carries out one HTTP request per call over a new socket, plain or TLS, and gathers the answer in
 * memory. SendRequest resolves the host, starts the connect and then runs a single poll loop that
 * finishes the connect, sends what BuildRequest composed and collects the reply. AnnouncedLength
 * lets that loop stop once the body is complete instead of waiting for the server to close, and
 * SplitResponse finally marks where the header ends and the body begins. The status line is not
 * interpreted: success means only that some bytes arrived.
 */
#include "SocketManager/HTTPConnection.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <poll.h>

#include "SocketManager/MySocket.h"
#include "support/HostLookup.h"
#include "support/MyLog.h"
#include "support/Utility.h"

namespace {

const char* const kFunction = "HTTPConnection::SendRequest";
const char* const kDefaultUserAgent =
    "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0; .NET CLR 1.0.3705; .NET CLR 1.1.4322)";

// The steady clock does not follow changes of the system time, so setting the clock can neither
// trigger nor delay a timeout. Only differences between two values mean anything.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool IsHTTPS(const std::string& sURL) {
    return sURL.size() >= 8 && Utility::ToLowerCase(sURL.substr(0, 8)) == "https://";
}

}  // namespace

std::string HTTPConnection::BuildRequest(const std::string& sHost, int iPort, const std::string& sPath,
                                         const std::string& sUserAgent, const std::string& sExtraHeader,
                                         const char* pBody, int iBodyLength) {
    // A null body or a length of zero or less makes the request a GET without Content-Length.
    const bool bBody = pBody && iBodyLength > 0;
    std::string s;
    s.reserve(512 + (bBody ? size_t(iBodyLength) : 0));
    s += bBody ? "POST " : "GET ";
    s += sPath.empty() ? "/" : sPath;
    // A server may not answer a 1.0 request with chunked encoding, which nothing here decodes. The
    // body therefore ends at its Content-Length or when the connection closes.
    s += " HTTP/1.0\r\n";
    s += "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/vnd.ms-powerpoint, "
         "application/vnd.ms-excel, application/msword, application/x-shockwave-flash, */*\r\n";
    s += "Accept-Language: en-us\r\n";
    s += "Pragma: no-cache\r\n";
    s += "User-Agent: ";
    s += sUserAgent.empty() ? kDefaultUserAgent : sUserAgent;
    s += "\r\n";
    // A header line must not smuggle further lines into the request.
    if (!sExtraHeader.empty() && sExtraHeader.find_first_of("\r\n") == std::string::npos)
        s += sExtraHeader + "\r\n";
    // The port is written even when it is the default. It is the port from the URL, while the
    // connect goes to HostLookup::MapPort of it.
    s += "Host: " + sHost + ":" + std::to_string(iPort) + "\r\n";
    if (bBody)
        s += "Content-Length: " + std::to_string(iBodyLength) + "\r\n";
    // With keep-alive the server may leave the connection open after its answer, which is why
    // SendRequest watches the announced length.
    s += "Connection: Keep-Alive\r\n\r\n";
    // Appended by length, so zero bytes inside the body are sent too.
    if (bBody)
        s.append(pBody, size_t(iBodyLength));
    return s;
}

// Gives the length from 0 to MAX_RESPONSE_SIZE, -1 when there is no complete header block or no
// such field, and -2 when the value is unusable. iHeaderEnd tells the two cases of -1 apart: it is
// npos while the header is still incomplete.
int HTTPConnection::AnnouncedLength(const std::string& sData, size_t& iHeaderEnd) {
    iHeaderEnd = sData.find("\r\n\r\n");
    if (iHeaderEnd == std::string::npos)
        return -1;
    // Only the header block counts: a body that mentions the field announces nothing.
    const std::string sHeaders = Utility::ToLowerCase(sData.substr(0, iHeaderEnd + 2));
    // The leading line break ties the match to the start of a line, so "X-Content-Length:" is not
    // taken for the field. If the field is repeated, the first one counts.
    const size_t iField = sHeaders.find("\r\ncontent-length:");
    if (iField == std::string::npos)
        return -1;
    // 17 is the length of the search text: 2 for the line break and 15 for "content-length:".
    size_t i = iField + 17;
    while (i < sHeaders.size() && (sHeaders[i] == ' ' || sHeaders[i] == '\t'))
        ++i;
    // Always found, because the header copy above keeps the line break after the last header line.
    const size_t iLineEnd = sHeaders.find("\r\n", i);
    size_t iEnd = iLineEnd;
    while (iEnd > i && (sHeaders[iEnd - 1] == ' ' || sHeaders[iEnd - 1] == '\t'))
        --iEnd;
    if (iEnd == i || iEnd - i > 31)
        return -2;
    int64_t iLength = 0;
    // The limit is tested after each digit, so the 64-bit sum cannot overflow however many digits
    // follow. "120" gives 1, 12, 120; "12a" and "+5" give -2.
    for (size_t k = i; k < iEnd; ++k) {
        if (sHeaders[k] < '0' || sHeaders[k] > '9')
            return -2;
        iLength = iLength * 10 + (sHeaders[k] - '0');
        if (iLength > MAX_RESPONSE_SIZE)
            return -2;
    }
    return int(iLength);
}

// Starts from the result for "no separator": position -1, the body offset at the end of the data
// and a body length of 0. For "A\r\n\r\nBC" the position is 1, the offset 5 and the length 2.
void HTTPConnection::SplitResponse(HTTPResponse& uResponse) {
    const std::string& s = uResponse.m_sData;
    uResponse.m_iTotalLength = int(s.size());
    uResponse.m_iSeparatorPosition = -1;
    uResponse.m_iBodyOffset = int(s.size());
    uResponse.m_iBodyLength = 0;
    size_t iBody = std::string::npos;
    // The separators are tried in order of preference, not of position: a "\r\n\r\n" far into the
    // data wins over an earlier "\n\n".
    size_t iSeparator = s.find("\r\n\r\n");
    if (iSeparator != std::string::npos) {
        iBody = iSeparator + 4;
    } else if ((iSeparator = s.find("\n\n")) != std::string::npos) {
        iBody = iSeparator + 2;
    } else if ((iSeparator = s.find("<__Return__>")) != std::string::npos) {
        // Unlike the blank lines, this marker stays part of the body, so the body offset equals
        // the separator position.
        iBody = iSeparator;
    }
    if (iBody == std::string::npos)
        return;
    uResponse.m_iSeparatorPosition = int(iSeparator);
    uResponse.m_iBodyOffset = int(iBody);
    uResponse.m_iBodyLength = int(s.size() - iBody);
}

// Returns true as soon as any bytes were received, even if a timeout or an error then cut the
// answer short, so the caller must judge completeness from the data. bConnectionRefused is set
// only when the connect failed with ECONNREFUSED, whether at once or later in the loop.
bool HTTPConnection::SendRequest(const std::string& sURL, const std::string& sFallbackAddress,
                                 const std::string& sUserAgent, const std::string& sExtraHeader, const char* pBody,
                                 int iBodyLength, int iTimeoutSeconds, bool bAbsoluteTimeout, HTTPResponse& uResponse,
                                 bool& bConnectionRefused) {
    bConnectionRefused = false;
    uResponse = HTTPResponse();
    const int64_t iStartMs = NowMs();
    const std::string sLoggedURL = HostLookup::TrimURLQuery(sURL);
    std::string sHost, sPath;
    int iPort = 80;
    if (!HostLookup::ParseURL(sURL, sHost, iPort, sPath) || sHost.empty()) {
        LOG_WRITE(kFunction, 2, "Failed to parse SERVER_ADDRESS: %s, Error Code = %d, Error = %s", sLoggedURL.c_str(),
                  EINVAL, Utility::GetErrorText(EINVAL));
        return false;
    }
    const bool bTLS = IsHTTPS(sURL);
    std::string sAddress;
    // The fallback address replaces a failed lookup only. It is not tried when the address that
    // was found cannot be reached.
    if (!HostLookup::GetIPAddressByName(sHost, sAddress)) {
        if (sFallbackAddress.empty()) {
            LOG_WRITE(kFunction, 2, "Failed to get IP address for SERVER_ADDRESS: %s, Error Code = %d, Error = %s",
                      sLoggedURL.c_str(), EHOSTUNREACH, Utility::GetErrorText(EHOSTUNREACH));
            return false;
        }
        sAddress = sFallbackAddress;
    }

    auto oSocket = std::make_unique<MySocket>();
    // The certificate is checked against the name in the URL, whatever address was dialled.
    if (!oSocket->Connect(sAddress.c_str(), HostLookup::MapPort(iPort), true, sHost.c_str(), bTLS)) {
        const int iError = oSocket->GetLastErrorCode();
        LOG_WRITE(kFunction, 2, "Connect() failed, error code: %d, error: %s", iError, oSocket->GetLastErrorText().c_str());
        bConnectionRefused = iError == ECONNREFUSED;
        return false;
    }

    const std::string sRequest = BuildRequest(sHost, iPort, sPath, sUserAgent, sExtraHeader, pBody, iBodyLength);
    size_t iSent = 0;
    // A successful Connect may only have begun the work: the connection counts as usable once
    // ContinueConnect reports neither progress nor failure.
    bool bConnected = false;
    // The idle time is first counted from the start of the call, so the name lookup uses up part
    // of the timeout.
    int64_t iLastActivityMs = iStartMs;
    // A timeout of zero or less ends the loop on its first pass, before anything is sent, and the
    // call returns false.
    const int64_t iTimeoutMs = int64_t(std::max(iTimeoutSeconds, 0)) * 1000;
    std::string& sData = uResponse.m_sData;
    int iAnnounced = -1;
    bool bLengthChecked = false;
    auto pChunk = std::make_unique_for_overwrite<char[]>(READ_CHUNK);

    for (;;) {
        const int64_t iNow = NowMs();
        // With a timeout of 30 seconds, the absolute form ends 30 seconds after the call began.
        // The other form ends after 30 seconds in which the connect did not finish and no byte was
        // sent or received.
        const int64_t iElapsed = iNow - (bAbsoluteTimeout ? iStartMs : iLastActivityMs);
        if (iElapsed >= iTimeoutMs) {
            LOG_WRITE(kFunction, 3, "Timeout now: iTimeout = %d, sURL = %s", iTimeoutSeconds, sLoggedURL.c_str());
            break;
        }
        // Bytes already held by the TLS session are invisible to poll, which could wait out its
        // time although data is there. In that case poll is skipped and revents stays 0.
        const bool bPending = bConnected && oSocket->HasPendingTLSBytes();
        pollfd uPoll {oSocket->m_iSocket.load(), 0, 0};
        // POLLOUT is requested only while part of the request is unsent. An idle socket is nearly
        // always writable, and poll would otherwise return at once on each pass.
        if (!bConnected)
            uPoll.events = oSocket->WantedConnectEvents();
        else
            uPoll.events = short(POLLIN | (iSent < sRequest.size() ? POLLOUT : 0));
        // Waits for the time left, but at most one second. With 30000 ms allowed and 29600
        // elapsed, that is 400 ms. The check above guarantees that the remainder is positive.
        const int iReady = bPending ? 1 : ::poll(&uPoll, 1, int(std::min<int64_t>(iTimeoutMs - iElapsed, 1000)));
        if (iReady < 0) {
            const int iError = errno;
            if (iError == EINTR)
                continue;
            LOG_WRITE(kFunction, 3, "select() failed, error code: %d, error: %s", iError, Utility::GetErrorText(iError));
            break;
        }
        if (iReady == 0)
            continue;
        if (!bConnected) {
            const int iStep = oSocket->ContinueConnect();
            if (iStep == MySocket::CONNECT_IN_PROGRESS)
                continue;
            if (iStep == MySocket::CONNECT_FAILED) {
                const int iError = oSocket->GetLastErrorCode();
                bConnectionRefused = iError == ECONNREFUSED;
                LOG_WRITE(kFunction, 3, "failed to connect, error code: %d, error: %s", iError,
                          oSocket->GetLastErrorText().c_str());
                break;
            }
            bConnected = true;
            iLastActivityMs = NowMs();
            // The revents at hand answer the events wanted for connecting, so poll is asked again
            // before the first send or read.
            continue;
        }
        bool bEnd = false;
        if ((uPoll.revents & POLLOUT) && iSent < sRequest.size()) {
            int iError = 0;
            const int n = oSocket->Send(sRequest.data() + iSent, int(sRequest.size() - iSent), iError);
            // A send may take only part of the request; iSent remembers where the next one
            // continues. A result that is neither progress nor IO_ERROR is simply tried again
            // after the next poll.
            if (n > 0) {
                iSent += size_t(n);
                iLastActivityMs = NowMs();
            } else if (n == MySocket::IO_ERROR) {
                LOG_WRITE(kFunction, 2, "iErrorCode: %d, error: %s", iError, oSocket->GetLastErrorText().c_str());
                bEnd = true;
            }
        }
        // A hang-up is handled by reading too, so the remaining bytes are fetched first and
        // Receive itself reports the close.
        if (!bEnd && (bPending || (uPoll.revents & (POLLIN | POLLHUP)))) {
            int iError = 0;
            const int n = oSocket->Receive(pChunk.get(), READ_CHUNK, iError);
            if (n > 0) {
                iLastActivityMs = NowMs();
                // The data never grows past MAX_RESPONSE_SIZE, so this subtraction cannot wrap. An
                // answer that fills the limit exactly is still accepted; the next byte ends the
                // loop.
                const size_t iRoom = size_t(MAX_RESPONSE_SIZE) - sData.size();
                sData.append(pChunk.get(), std::min(size_t(n), iRoom));
                if (size_t(n) > iRoom) {
                    LOG_WRITE(kFunction, 2, "response passes %d bytes, the rest is dropped, sURL = %s",
                              MAX_RESPONSE_SIZE, sLoggedURL.c_str());
                    bEnd = true;
                }
                // The header block may arrive over several reads: look again until it is whole.
                if (!bLengthChecked) {
                    size_t iHeaderEnd = 0;
                    const int iLength = AnnouncedLength(sData, iHeaderEnd);
                    if (iHeaderEnd != std::string::npos) {
                        bLengthChecked = true;
                        // Neither -1 nor -2 sets a target, so the loop then runs until the server
                        // closes, an error occurs, the size limit is passed or the time is up.
                        if (iLength == -2)
                            LOG_WRITE(kFunction, 2, "invalid Content-Length, read to the end, sURL = %s",
                                      sLoggedURL.c_str());
                        iAnnounced = iLength;
                    }
                }
                // With the separator at 150 and 1000 bytes announced, the answer is complete once
                // 1154 bytes are held.
                if (iAnnounced > 0) {
                    size_t iHeaderEnd = sData.find("\r\n\r\n");
                    if (iHeaderEnd != std::string::npos && sData.size() - (iHeaderEnd + 4) >= size_t(iAnnounced))
                        bEnd = true;
                }
            } else if (n == MySocket::IO_CLOSED) {
                LOG_WRITE(kFunction, 0, "recv() iReturn == 0, error code: %d, error: %s", iError,
                          Utility::GetErrorText(iError));
                bEnd = true;
            } else if (n == MySocket::IO_ERROR) {
                LOG_WRITE(kFunction, 2, "recv() iReturn == -1, error code: %d, error: %s", iError,
                          oSocket->GetLastErrorText().c_str());
                bEnd = true;
            }
        } else if (!bEnd && (uPoll.revents & (POLLERR | POLLNVAL))) {
            LOG_WRITE(kFunction, 2, "uFdException, error code: %d, error: %s", errno, Utility::GetErrorText(errno));
            bEnd = true;
        }
        if (bEnd)
            break;
    }
    oSocket->Close();
    oSocket.reset();

    // Reached after a timeout or failure as well as after a close without an answer: no bytes at
    // all is the one outcome of the loop reported as false.
    if (sData.empty()) {
        LOG_WRITE(kFunction, 2, "iTotalDataReceived = 0, sURL = %s, error code: %d, error: %s", sLoggedURL.c_str(), 0,
                  Utility::GetErrorText(0));
        return false;
    }
    // The cut has to precede SplitResponse, which derives its lengths from the size of the data. A
    // body shorter than announced is left as it is.
    if (iAnnounced > 0) {
        // Bytes past the announced body belong to nothing we asked for.
        const size_t iHeaderEnd = sData.find("\r\n\r\n");
        if (iHeaderEnd != std::string::npos && sData.size() > iHeaderEnd + 4 + size_t(iAnnounced))
            sData.resize(iHeaderEnd + 4 + size_t(iAnnounced));
    }
    // A read or write error after some bytes arrived keeps what arrived.
    SplitResponse(uResponse);
    return true;
}
