#pragma once

#include <string>

// What HTTPConnection::SendRequest collected: every byte received, headers included, and where
// the body starts. The caller owns it; a new record is empty.
struct HTTPResponse {
    std::string m_sData;              // every byte received (m_sData.size() is the total)
    int m_iTotalLength = 0;
    int m_iBodyOffset = 0;            // first byte after the header block
    int m_iBodyLength = 0;
    int m_iSeparatorPosition = -1;    // offset of the separator ending the headers, -1 when none

    const char* Body() const { return m_sData.data() + m_iBodyOffset; }
    std::string BodyText() const { return m_sData.substr(size_t(m_iBodyOffset), size_t(m_iBodyLength)); }
};

// One HTTP/1.0 request over a connection of its own (a MySocket outside the socket table), no
// proxies: the audio server's plain-TCP road. "https://" URLs speak TLS (chain and name verified
// against the connection settings' roots) and name port 443; "http://" ones are plain.
class HTTPConnection {
public:
    // Nothing received past this is kept: the request ends there.
    static constexpr int MAX_RESPONSE_SIZE = 1024 * 1024;
    static constexpr int READ_CHUNK = 65535;

    static bool SendRequest(const std::string& sURL, const std::string& sFallbackAddress,
                            const std::string& sUserAgent, const std::string& sExtraHeader,
                            const char* pBody, int iBodyLength, int iTimeoutSeconds, bool bAbsoluteTimeout,
                            HTTPResponse& uResponse, bool& bConnectionRefused);

    // The request text (request line, fixed headers, Host with the logical port, body).
    static std::string BuildRequest(const std::string& sHost, int iPort, const std::string& sPath,
                                    const std::string& sUserAgent, const std::string& sExtraHeader,
                                    const char* pBody, int iBodyLength);

    // The announced body length from a header block that may still be incomplete: -1 while
    // the header end has not arrived or no "Content-Length:" stands in it, -2 when the value is
    // not a plain decimal number within MAX_RESPONSE_SIZE, else the length.
    static int AnnouncedLength(const std::string& sData, size_t& iHeaderEnd);
    // Splits the joined bytes: headers end at the first "\r\n\r\n", else the first "\n\n",
    // else the body starts at the first "<__Return__>"; none of them: no body, separator -1.
    static void SplitResponse(HTTPResponse& uResponse);
};
