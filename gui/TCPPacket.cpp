#include "gui/TCPPacket.h"

#include "gui/MeetingPacket.h"

TCPPacket::~TCPPacket() {
    if (!m_sTCPPacket)
        return;
    // A meeting packet left here is freed as what it is, with its buffer: nobody else holds
    // it any more. Byte arrays are freed as arrays.
    if (m_iPacketType == MEETING_PACKET) {
        auto* oPacket = static_cast<MeetingPacket*>(m_sTCPPacket);
        delete[] oPacket->m_sPacketBuffer;
        delete oPacket;
    } else {
        delete[] static_cast<char*>(m_sTCPPacket);
    }
    m_sTCPPacket = nullptr;
}
