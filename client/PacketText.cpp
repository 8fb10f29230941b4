#include "client/PacketText.h"

#include <cstring>

#include "support/MyLog.h"

PacketText::PacketText(const MeetingPacket& oPacket) {
    Read(oPacket.m_sExtraCommand, oPacket.m_hExtraCommandLength);
}

PacketText::PacketText(const char* sText, size_t iLength) {
    Read(sText, iLength);
}

void PacketText::Read(const char* sText, size_t iLength) {
    if (!sText || iLength == 0)
        return;
    m_bUnended = std::memchr(sText, '\0', iLength) == nullptr;
    // Up to the first NUL; without one, the last byte stands for it. Both readings are the
    // first NUL within all but the last byte, or else all but the last byte.
    m_sText = std::string_view(sText, strnlen(sText, iLength - 1));
    size_t iAt = 0;
    for (;;) {
        Line u;
        u.iStart = iAt;
        u.iEnd = m_sText.find('\r', iAt);
        if (u.iEnd == std::string_view::npos)
            u.iEnd = m_sText.size();
        const size_t iEqual = m_sText.substr(u.iStart, u.iEnd - u.iStart).find('=');
        if (iEqual != std::string_view::npos)
            u.iEqual = u.iStart + iEqual;
        m_vLines.push_back(u);
        if (u.iEnd >= m_sText.size())
            break;
        iAt = u.iEnd + 1;
    }
}

std::optional<PacketText::Value> PacketText::Find(std::string_view sKey) const {
    std::optional<Value> uFound;
    for (const Line& u : m_vLines) {
        if (u.iEqual == std::string_view::npos || m_sText.substr(u.iStart, u.iEqual - u.iStart) != sKey)
            continue;
        Value v;
        v.sText = m_sText.substr(u.iEqual + 1, u.iEnd - u.iEqual - 1);
        // Only the last line reaches the end the missing NUL moved; when the byte it took was
        // a line end, that line had ended anyway.
        v.bCut = m_bUnended && u.iEnd == m_sText.size() && m_sText.data()[m_sText.size()] != '\r';
        uFound = v;
    }
    return uFound;
}

void PacketText::SplitInPlace(MeetingPacket& oPacket, std::map<std::string, const char*>& mOut, const char* sOwner) {
    char* s = oPacket.m_sExtraCommand;
    const size_t n = oPacket.m_hExtraCommandLength;
    if (!s || n == 0)
        return;
    // Read before a byte is written: the lines are where the reader found them.
    const PacketText uText(s, n);
    if (s[n - 1] != '\0' && (n < 2 || s[n - 2] != '\0')) {
        // The last byte of the text is overwritten: the text ends one byte early rather than
        // running past its buffer.
        s[n - 1] = '\0';
        LOG_WRITE(sOwner, 2, "Missing string end character: Command = %d, ExtraCommand = %s", oPacket.m_iCommand, s);
    }
    for (const Line& u : uText.m_vLines) {
        if (u.iEnd < uText.m_sText.size())
            s[u.iEnd] = '\0';
        if (u.iEqual == std::string_view::npos)
            continue;
        s[u.iEqual] = '\0';
        mOut[std::string(s + u.iStart, u.iEqual - u.iStart)] = s + u.iEqual + 1;
    }
}
