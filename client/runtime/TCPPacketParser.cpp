#include "client/runtime/TCPPacketParser.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "client/MeetingCommandTable.h"
#include "client/PacketText.h"
#include "gui/MeetingPacket.h"
#include "gui/TCPPacket.h"
#include "support/ClientBase.h"
#include "support/MeetingCommands.h"
#include "support/MyLog.h"
#include "support/Utility.h"

using namespace MeetingCommand;

namespace {

uint16_t GetU16(const unsigned char* p) {
    return uint16_t((p[0] << 8) | p[1]);
}

uint32_t GetU32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// The server hands a new payload key only with these commands: participant list update,
// host and attendee reconnected, join answer, meeting created.
bool MayCarryPayloadKey(int iCommand) {
    return iCommand == PARTICIPANT_PARTICIPANT_LIST_UPDATE_PARTICIPANT || iCommand == ROUTER_HOST_RECONNECTED_ALL || iCommand == ROUTER_ATTENDEE_RECONNECTED_ALL || iCommand == ROUTER_JOIN_MEETING_ATTENDEE || iCommand == ROUTER_MEETING_CREATED_HOST;
}

// Length of the scrambled form of an n-byte text: Base64 of n bytes, without terminator.
size_t ScrambledLength(size_t n) {
    return 4 * ((n + 2) / 3);
}

}  // namespace

bool TCPPacketParser::RetrieveMeetingPacket(TCPPacket* oItem, MeetingPacketList& vPackets) {
    vPackets.clear();
    return RetrieveMeetingPacket(oItem, [&vPackets](OwnedMeetingPacket oPacket) { vPackets.push_back(std::move(oPacket)); });
}

bool TCPPacketParser::RetrieveMeetingPacket(TCPPacket* oItem, const Sink& fSink) {
    if (!oItem || !oItem->m_sTCPPacket || oItem->m_iReadOffset < 0 || oItem->m_iLength <= 0 ||
        oItem->m_iReadOffset >= oItem->m_iLength)
        return true;

    const auto* pBytes = reinterpret_cast<const unsigned char*>(oItem->m_sTCPPacket.get());
    while (oItem->m_iReadOffset < oItem->m_iLength) {
        const size_t iRemaining = size_t(oItem->m_iLength - oItem->m_iReadOffset);
        const unsigned char* pFrom = pBytes + oItem->m_iReadOffset;
        if (m_iState == COLLECTING_HEADER) {
            const size_t iTake = std::min(size_t(MeetingPacket::HEADER_SIZE - m_iHeaderBytesCollected), iRemaining);
            std::memcpy(m_aHeader + m_iHeaderBytesCollected, pFrom, iTake);
            m_iHeaderBytesCollected += int(iTake);
            oItem->m_iReadOffset += int(iTake);
            if (m_iHeaderBytesCollected < MeetingPacket::HEADER_SIZE)
                continue;
            if (!StartPacket(oItem->m_iSocketIndex))
                return false;
            if (m_oCurrentPacket->m_hTotalLength == MeetingPacket::HEADER_SIZE) {
                // Nothing but a header: complete at once, no key or cipher step applies.
                if (!CompletePacket(fSink))
                    return false;
            } else {
                m_iState = COLLECTING_PACKET;
            }
        } else {
            const uint64_t iTotal = uint64_t(m_oCurrentPacket->m_hTotalLength);
            const size_t iTake = size_t(std::min<uint64_t>(iTotal - m_iPacketBytesCollected, iRemaining));
            std::memcpy(m_oCurrentPacket->m_sPacketBuffer + m_iPacketBytesCollected, pFrom, iTake);
            m_iPacketBytesCollected += iTake;
            oItem->m_iReadOffset += int(iTake);
            if (m_iPacketBytesCollected == iTotal) {
                m_iState = COLLECTING_HEADER;
                m_iPacketBytesCollected = 0;
                if (!CompletePacket(fSink))
                    return false;
            }
        }
    }
    return true;
}

bool TCPPacketParser::StartPacket(int iSocketIndex) {
    m_iHeaderBytesCollected = 0;
    if (m_aHeader[0] != 0x57 || m_aHeader[1] != 0x32) {
        LOG_WRITE("TCPPacketParser::RetrieveMeetingPacket", 2, "TCP packet is corrupted, no valid header received");
        return false;
    }
    const uint16_t hExtraLength = GetU16(m_aHeader + 2);
    const uint32_t lDataLength = GetU32(m_aHeader + 4);
    // The cap is checked before anything is allocated; the sum is taken in 64 bits so no
    // header can wrap it.
    // The packet's total length is kept in an int: no setting may push it past that.
    constexpr uint32_t iHardCap = uint32_t(INT32_MAX) - MeetingPacket::HEADER_SIZE - 0xFFFF - 1;
    // A length no packet of its command carries is refused at once, rather than every later
    // packet being taken as its data.
    const int iCommand = GetU16(m_aHeader + 12);
    const uint32_t iCap = std::min({m_iMaxDataLength.load(), iHardCap, MeetingCommandTable::MaxDataLength(iCommand)});
    if (lDataLength > iCap) {
        LOG_WRITE("TCPPacketParser::RetrieveMeetingPacket", 2,
                  "TCP packet is corrupted, data length %u exceeds the limit of %u bytes (command %d)",
                  lDataLength, iCap, iCommand);
        return false;
    }
    const uint64_t iTotal = uint64_t(MeetingPacket::HEADER_SIZE) + hExtraLength + lDataLength;

    OwnedMeetingPacket oPacket(new MeetingPacket());
    oPacket->m_hExtraCommandLength = hExtraLength;
    oPacket->m_lDataLength = lDataLength;
    oPacket->m_hFromUserId = GetU16(m_aHeader + 8);
    oPacket->m_hToUserId = GetU16(m_aHeader + 10);
    oPacket->m_iCommand = GetU16(m_aHeader + 12);
    oPacket->m_hSequenceNumber = GetU16(m_aHeader + 14);
    oPacket->m_iSocketIndex = iSocketIndex;
    oPacket->m_hTotalLength = int(iTotal);
    if (g_iLogLevel > 3) {
        // Lengths and the header only: the extra text can carry the payload key or a password.
        if (g_iLogLevel >= 5)
            LOG_BUFFER("TCPPacketParser::RetrieveMeetingPacket", "Meeting packet header",
                       MeetingPacket::HEADER_SIZE, m_aHeader);
        LOG_WRITE("TCPPacketParser::RetrieveMeetingPacket", 0, "%s, lPacketOwnerId = %d, PacketId = %d, Length = %d",
                  "", 0, 0, int(lDataLength));
    }

    // One byte more than the packet, zeroed, so a text part always ends before the buffer does.
    char* sBuffer = new char[iTotal + 1];
    sBuffer[iTotal] = '\0';
    std::memcpy(sBuffer, m_aHeader, MeetingPacket::HEADER_SIZE);
    oPacket->m_sPacketBuffer = sBuffer;
    if (hExtraLength > 0)
        oPacket->m_sExtraCommand = sBuffer + MeetingPacket::HEADER_SIZE;
    if (lDataLength > 0)
        oPacket->m_sData = sBuffer + MeetingPacket::HEADER_SIZE + hExtraLength;
    m_oCurrentPacket = std::move(oPacket);
    m_iPacketBytesCollected = MeetingPacket::HEADER_SIZE;
    m_iHeartbeatsWaited = 0;
    return true;
}

bool TCPPacketParser::HeartbeatPassed(int iHeartbeats) {
    if (m_iState != COLLECTING_PACKET || !m_oCurrentPacket)
        return false;
    if (++m_iHeartbeatsWaited <= iHeartbeats)
        return false;
    LOG_WRITE("TCPPacketParser::RetrieveMeetingPacket", 2,
              "TCP packet is corrupted, the data of command %d (%llu of %d bytes received) did not arrive within %d "
              "heartbeats",
              m_oCurrentPacket->m_iCommand, static_cast<unsigned long long>(m_iPacketBytesCollected),
              m_oCurrentPacket->m_hTotalLength, iHeartbeats);
    return true;
}

bool TCPPacketParser::CompletePacket(const Sink& fSink) {
    OwnedMeetingPacket oPacket = std::move(m_oCurrentPacket);
    m_iPacketBytesCollected = 0;

    if (m_fDoor && !m_fDoor(*oPacket))
        return true;
    if (ClientBase::m_bAcceptPayloadKey.load() && oPacket->m_hExtraCommandLength > 0 &&
        MayCarryPayloadKey(oPacket->m_iCommand) && !InstallPayloadKey(*oPacket))
        return false;

    if (oPacket->m_lDataLength > 0 && ClientBase::m_bEnhancedEncrypt.load() &&
        (oPacket->m_iCommand < MeetingPacket::PLAIN_COMMAND_FIRST ||
         oPacket->m_iCommand > MeetingPacket::PLAIN_COMMAND_LAST)) {
        const std::string sKey = ClientBase::m_pPayloadKey.Get();
        if (!sKey.empty())
            Utility::EncryptBuffer(oPacket->m_sData, oPacket->m_lDataLength, sKey.c_str());
    }

    fSink(std::move(oPacket));
    return true;
}

bool TCPPacketParser::InstallPayloadKey(const MeetingPacket& oPacket) {
    // Read as the handlers read it (PacketText), so the payload key installed here and the keys
    // the handler derives from the same packet come from one value, also when the text lacks
    // its NUL. The reader logs nothing: the key never reaches the log through a complaint about
    // the text.
    const std::optional<PacketText::Value> uValue = PacketText(oPacket).Find("psd");
    if (!uValue)
        return true;
    const std::string_view sValue = uValue->sText;

    // The scrambled form must fit the key buffer with its terminator; a longer key is refused
    // rather than cut (a cut key would garble every payload from here on).
    if (ScrambledLength(sValue.size()) + 1 > size_t(PAYLOAD_KEY_CAPACITY)) {
        LOG_WRITE("TCPPacketParser::RetrieveMeetingPacket", 2,
                  "TCP packet is corrupted, the payload key of command %d is refused: too long", oPacket.m_iCommand);
        return false;
    }
    char sKey[PAYLOAD_KEY_CAPACITY] = {};
    std::memcpy(sKey, sValue.data(), sValue.size());
    Utility::EncryptString(sKey, "E", true);
    ClientBase::m_pPayloadKey.Set(sKey);
    std::fill(std::begin(sKey), std::end(sKey), '\0');
    return true;
}
