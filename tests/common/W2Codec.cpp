/*
 * Packs packets into a 16-byte big-endian header followed by extra and data bytes, and cuts them
 * out again from a stream arriving in pieces of whatever size. Feed appends to a buffer and Next
 * takes one packet per call, so a caller repeats Next until it returns false. That false means
 * either too few bytes or a corrupt stream; once m_bCorrupt is set, both methods do nothing more.
 */
#include "common/W2Codec.h"

namespace {

void Put16(std::string& s, uint16_t v) {
    s.push_back(char(v >> 8));
    s.push_back(char(v & 0xFF));
}

void Put32(std::string& s, uint32_t v) {
    for (int iShift = 24; iShift >= 0; iShift -= 8)
        s.push_back(char((v >> iShift) & 0xFF));
}

// The caller makes sure the bytes exist. The uint8_t cast keeps bytes from 0x80 up from being
// sign-extended; 01 02 reads as 258.
uint32_t Read(const std::string& s, size_t iAt, int iBytes) {
    uint32_t v = 0;
    for (int i = 0; i < iBytes; ++i)
        v = (v << 8) | uint8_t(s[iAt + size_t(i)]);
    return v;
}

}  // namespace

// The lengths are written as given and no body follows, so a header can announce more than is
// sent, or carry a second byte that Next rejects.
std::string W2Codec::Header(uint16_t hExtraLength, uint32_t lDataLength, uint16_t hCommand, char cSecond) {
    std::string s;
    s.push_back('W');
    s.push_back(cSecond);
    Put16(s, hExtraLength);
    Put32(s, lDataLength);
    Put16(s, 0);
    Put16(s, 0);
    Put16(s, hCommand);
    Put16(s, 0);
    return s;
}

std::string W2Codec::Encode(const W2Packet& u) {
    std::string s;
    s.reserve(HEADER_SIZE + u.sExtra.size() + u.sData.size());
    s.push_back('W');
    s.push_back('2');
    // The length field has 16 bits, so sExtra must stay below 65,536 bytes.
    Put16(s, uint16_t(u.sExtra.size()));
    Put32(s, uint32_t(u.sData.size()));
    Put16(s, u.hFrom);
    Put16(s, u.hTo);
    Put16(s, u.hCommand);
    Put16(s, u.hSequence);
    s += u.sExtra;
    s += u.sData;
    return s;
}

// Splits at '\r' and then at the first '=': "a=1\rb=x=y\rjunk" gives a as "1" and b as "x=y".
// Pieces without '=' are skipped, including the final NUL that ExtraText adds, and a repeated key
// keeps its last value.
std::map<std::string, std::string> W2Codec::TextKeys(const std::string& sText) {
    std::map<std::string, std::string> m;
    size_t i = 0;
    while (i <= sText.size()) {
        size_t j = sText.find('\r', i);
        if (j == std::string::npos)
            j = sText.size();
        const std::string sLine = sText.substr(i, j - i);
        const size_t e = sLine.find('=');
        if (e != std::string::npos)
            m[sLine.substr(0, e)] = sLine.substr(e + 1);
        i = j + 1;
    }
    return m;
}

// The pair n, 3 becomes "n=3\r" plus a NUL, five bytes. Nothing is escaped, so a '\r' in a value
// would split it on reading.
std::string W2Codec::ExtraText(const std::vector<std::pair<std::string, std::string>>& vPairs) {
    std::string s;
    for (const auto& [sKey, sValue] : vPairs)
        s += sKey + "=" + sValue + "\r";
    s.push_back('\0');
    return s;
}

std::vector<std::string> W2Codec::SeedStreams() {
    std::vector<std::string> v;
    W2Packet uEmpty;
    uEmpty.hCommand = 8;
    v.push_back(Encode(uEmpty));

    W2Packet uText;
    uText.hCommand = 31;
    uText.hFrom = 3072;
    uText.hTo = 5;
    uText.sExtra = ExtraText({{"psd", "k3y"}, {"UserId", "5"}});
    uText.sData = "joined";
    v.push_back(Encode(uText));

    std::string sMany;
    // Twelve packets back to back in one stream, with data from 0 to 407 bytes and extra text on
    // every third.
    for (int i = 0; i < 12; ++i) {
        W2Packet u;
        u.hCommand = uint16_t(i % 2 ? 4000 + i : 100 + i);
        u.hSequence = uint16_t(i);
        if (i % 3 == 0)
            u.sExtra = ExtraText({{"n", std::to_string(i)}});
        u.sData.assign(size_t(i * 37), char('a' + i));
        sMany += Encode(u);
    }
    v.push_back(sMany);

    W2Packet uLarge;
    uLarge.hCommand = 120;
    uLarge.sData.resize(40000);
    // As 131 is odd, the pattern runs through all 256 byte values, so the data also holds 'W' and
    // '\r' and only the lengths can mark its end.
    for (size_t i = 0; i < uLarge.sData.size(); ++i)
        uLarge.sData[i] = char(i * 131 + 7);
    v.push_back(Encode(uLarge) + Encode(uEmpty));

    W2Packet uKeyUpdate;
    uKeyUpdate.hCommand = 17;
    uKeyUpdate.sExtra = ExtraText({{"psd", std::string(40, 'z')}});
    uKeyUpdate.sData = "list";
    v.push_back(Encode(uKeyUpdate) + Encode(uText));
    return v;
}

void W2Decoder::Feed(const char* pData, size_t iLength) {
    if (m_bCorrupt)
        return;
    // Keep the buffer from growing without end over a long stream.
    if (m_iOffset > 0 && m_iOffset == m_sBuffer.size()) {
        m_sBuffer.clear();
        m_iOffset = 0;
    } else if (m_iOffset > (1u << 20)) {
        // Erasing moves the unread rest to the front, so it waits until over 1 MiB has been
        // consumed.
        m_sBuffer.erase(0, m_iOffset);
        m_iOffset = 0;
    }
    m_sBuffer.append(pData, iLength);
}

bool W2Decoder::Next(W2Packet& u) {
    if (m_bCorrupt || PendingBytes() < W2Codec::HEADER_SIZE)
        return false;
    const size_t i = m_iOffset;
    if (m_sBuffer[i] != 'W' || m_sBuffer[i + 1] != '2') {
        m_bCorrupt = true;
        return false;
    }
    const uint32_t hExtra = Read(m_sBuffer, i + 2, 2);
    const uint32_t lData = Read(m_sBuffer, i + 4, 4);
    // Checked before waiting for the body, so an oversized length is refused as soon as the header
    // is in. A length equal to the limit passes.
    if (lData > m_lMaxDataLength) {
        m_bCorrupt = true;
        return false;
    }
    const size_t iTotal = W2Codec::HEADER_SIZE + hExtra + size_t(lData);
    // Neither the offset nor u has changed yet, so the same header is simply read again after the
    // next Feed.
    if (PendingBytes() < iTotal)
        return false;
    u.hFrom = uint16_t(Read(m_sBuffer, i + 8, 2));
    u.hTo = uint16_t(Read(m_sBuffer, i + 10, 2));
    u.hCommand = uint16_t(Read(m_sBuffer, i + 12, 2));
    u.hSequence = uint16_t(Read(m_sBuffer, i + 14, 2));
    u.sExtra = m_sBuffer.substr(i + W2Codec::HEADER_SIZE, hExtra);
    u.sData = m_sBuffer.substr(i + W2Codec::HEADER_SIZE + hExtra, lData);
    m_iOffset += iTotal;
    return true;
}
