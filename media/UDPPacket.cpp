/*
 * Stores a datagram's send details and frees its buffer on destruction.
 */
#include "media/UDPPacket.h"

UDPPacket::UDPPacket(char* pData, int iLength, const sockaddr_in& uAddress, uint16_t hToUserId)
    : m_sData(pData), m_iLength(iLength), m_hToUserId(hToUserId), m_uAddress(uAddress) {}

UDPPacket::~UDPPacket() {
    delete[] m_sData;
}
