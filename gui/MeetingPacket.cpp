#include "gui/MeetingPacket.h"

#include <cstring>
#include <string>

#include "gui/OutboundPacket.h"
#include "support/ClientBase.h"
#include "support/PayloadCipher.h"

MeetingPacket::OutboundQueueFunction MeetingPacket::m_pQueueOutboundPacket = nullptr;

namespace {

void PutU16(uint8_t* p, uint16_t uValue) {
    p[0] = uint8_t(uValue >> 8);
    p[1] = uint8_t(uValue);
}

}  // namespace

MeetingPacket::MeetingPacket() = default;

MeetingPacket::~MeetingPacket() = default;

bool MeetingPacket::WriteHeader(char* sBuffer) {
    m_hTotalLength = HEADER_SIZE + int(m_hExtraCommandLength) + int(m_lDataLength);
    bool bAllocated = sBuffer == nullptr;
    if (bAllocated)
        sBuffer = new char[size_t(m_hTotalLength)];
    m_sPacketBuffer = sBuffer;
    auto* p = reinterpret_cast<uint8_t*>(sBuffer);
    p[0] = 'W';
    p[1] = '2';
    PutU16(p + 2, m_hExtraCommandLength);
    for (int i = 0; i < 4; ++i)
        p[4 + i] = uint8_t(m_lDataLength >> (24 - 8 * i));
    // While the connection is lost every packet leaves under the "unknown sender" id.
    if (ClientBase::m_hConnectionState.load() == 3)
        m_hFromUserId = 0xFFFF;
    PutU16(p + 8, m_hFromUserId);
    PutU16(p + 10, m_hToUserId);
    PutU16(p + 12, uint16_t(m_iCommand));
    PutU16(p + 14, m_hSequenceNumber);

    char* sExtraTarget = sBuffer + HEADER_SIZE;
    char* sDataTarget = sBuffer + HEADER_SIZE + m_hExtraCommandLength;
    if (m_hExtraCommandLength > 0) {
        if (!m_sExtraCommand)
            return false;
        if (m_sExtraCommand != sExtraTarget)
            std::memmove(sExtraTarget, m_sExtraCommand, m_hExtraCommandLength);
    }
    if (m_lDataLength > 0 && bAllocated) {
        if (!m_sData)
            return false;
        std::memcpy(sDataTarget, m_sData, m_lDataLength);
    }
    if (m_hExtraCommandLength > 0)
        m_sExtraCommand = sExtraTarget;
    if (m_lDataLength > 0)
        m_sData = sDataTarget;

    // The data part only, and never the audio-conference band.
    if (m_lDataLength > 0 && ClientBase::m_bEnhancedEncrypt.load() && !m_bSendInPlain &&
        (m_iCommand < PLAIN_COMMAND_FIRST || m_iCommand > PLAIN_COMMAND_LAST)) {
        std::string sKey = ClientBase::m_pPayloadKey.Get();
        if (!sKey.empty())
            PayloadCipher::EncryptBuffer(m_sData, m_lDataLength, sKey.c_str());
    }
    return true;
}

bool MeetingPacket::QueueOutbound(std::unique_ptr<OutboundPacket> oPacket) {
    OutboundQueueFunction pQueue = m_pQueueOutboundPacket;
    if (!oPacket || oPacket->m_iSocketIndex < 0 || !pQueue)
        return false;
    return pQueue(std::move(oPacket));
}

bool MeetingPacket::QueueWritten() {
    if (!m_sPacketBuffer)
        return false;
    auto oOutbound = std::make_unique<OutboundPacket>(0);
    oOutbound->m_sBuffer = m_sPacketBuffer;
    oOutbound->m_iLength = m_hTotalLength;
    oOutbound->m_iSequence = m_hSequenceNumber;
    oOutbound->m_iSocketIndex = m_iSocketIndex;
    m_sPacketBuffer = nullptr;
    m_sExtraCommand = nullptr;
    m_sData = nullptr;
    return QueueOutbound(std::move(oOutbound));
}

bool WriteMeetingPacket(int iCommand, uint16_t hToUserId, uint16_t hFromUserId, int iSocketIndex,
                        uint16_t hExtraLength, uint32_t lDataLength, const char* sExtra, const char* sData) {
    MeetingPacket oPacket;
    oPacket.m_iCommand = iCommand;
    oPacket.m_hToUserId = hToUserId;
    oPacket.m_hFromUserId = hFromUserId;
    oPacket.m_iSocketIndex = iSocketIndex;
    oPacket.m_hExtraCommandLength = sExtra ? hExtraLength : 0;
    oPacket.m_lDataLength = sData ? lDataLength : 0;
    size_t iTotal = MeetingPacket::HEADER_SIZE + size_t(oPacket.m_hExtraCommandLength) + oPacket.m_lDataLength;
    char* sBuffer = new char[iTotal];
    if (oPacket.m_hExtraCommandLength) {
        std::memcpy(sBuffer + MeetingPacket::HEADER_SIZE, sExtra, oPacket.m_hExtraCommandLength);
        oPacket.m_sExtraCommand = sBuffer + MeetingPacket::HEADER_SIZE;
    }
    if (oPacket.m_lDataLength) {
        std::memcpy(sBuffer + MeetingPacket::HEADER_SIZE + oPacket.m_hExtraCommandLength, sData,
                    oPacket.m_lDataLength);
        oPacket.m_sData = sBuffer + MeetingPacket::HEADER_SIZE + oPacket.m_hExtraCommandLength;
    }
    oPacket.WriteHeader(sBuffer);
    oPacket.QueueWritten();
    return true;
}
