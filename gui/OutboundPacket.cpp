#include "gui/OutboundPacket.h"

#include <cstddef>

OutboundPacket::OutboundPacket(int iSize) : m_iLength(iSize) {
    if (iSize > 0)
        m_sBuffer = new char[size_t(iSize)];
    else
        m_iLength = 0;
}

OutboundPacket::~OutboundPacket() {
    delete[] m_sBuffer;
    m_sBuffer = nullptr;
}
