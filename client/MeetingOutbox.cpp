#include "client/MeetingOutbox.h"

#include <memory>
#include <utility>

#include "client/ClientState.h"
#include "gui/OutboundPacket.h"
#include "support/ClientBase.h"
#include "support/InboundQueue.h"

bool MeetingOutbox::Send(MeetingPacket& oWritten) {
    return oWritten.QueueWritten();
}

bool MeetingOutbox::Send(OwnedMeetingPacket oWritten) {
    return oWritten && Send(*oWritten);
}

bool MeetingOutbox::SendClose(int iSocketIndex) {
    auto oClose = std::make_unique<OutboundPacket>(0);
    oClose->m_iType = OutboundPacket::CLOSE_SOCKET;
    oClose->m_iSocketIndex = iSocketIndex;
    return MeetingPacket::QueueOutbound(std::move(oClose));
}

bool MeetingOutbox::Post(OwnedMeetingPacket oPacket) {
    return Post(std::move(oPacket), ClientState::m_oInboundQueue.load(), ClientBase::m_iSocketIndex);
}

bool MeetingOutbox::Post(OwnedMeetingPacket oPacket, TCPPacketQueue* oQueue, int iSocketIndex) {
    if (!oPacket || !oQueue)
        return false;
    auto oItem = std::make_unique<TCPPacket>();
    oItem->m_iPacketType = TCPPacket::MEETING_PACKET;
    oItem->m_iSocketIndex = iSocketIndex;
    oItem->m_oMeetingPacket = std::move(oPacket);
    oQueue->Push(std::move(oItem));
    return true;
}
