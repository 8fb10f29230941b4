/*
 * Turns values or written packets into items on one of two queues. The Send overloads and
 * SendClose end in the outbound queue of a socket, and Post wraps a packet as a received one for
 * the controller's inbound queue. No state is kept here; the default user, socket and queue are
 * read from ClientBase and ClientState at each call.
 */
#include "client/MeetingOutbox.h"

#include <climits>
#include <memory>
#include <string>
#include <utility>

#include "client/ClientState.h"
#include "client/MeetingCommandTable.h"
#include "gui/OutboundPacket.h"
#include "support/ClientBase.h"
#include "support/InboundQueue.h"
#include "support/MyLog.h"

bool MeetingOutbox::Send(int iCommand, int iToUserId, std::optional<std::string_view> sText, std::string_view sData,
                         std::optional<int> iFromUserId, std::optional<int> iSocketIndex) {
    // "abc" counts 4 and an empty text 1, while an unset text counts 0.
    const size_t iExtra = sText ? sText->size() + 1 : 0;
    // The extra length has 16 bits in the header, so a text of 65,534 characters still fits with
    // its NUL and 65,535 is refused. The data limit keeps header, text and data together within an
    // int.
    if (iExtra > 0xFFFF || sData.size() > size_t(INT_MAX) - MeetingPacket::HEADER_SIZE - iExtra) {
        const char* sName = MeetingCommandTable::Name(iCommand);
        LOG_WRITE("MeetingOutbox::Send", 2, "%s (%d) not sent: its %s is too long", *sName ? sName : "a command",
                  iCommand, iExtra > 0xFFFF ? "text" : "data");
        return false;
    }
    // The text gains its NUL in a copy: a view need not end in one.
    const std::string sExtra = sText ? std::string(*sText) : std::string();
    return WriteMeetingPacket(
        iCommand, uint16_t(iToUserId), uint16_t(iFromUserId.value_or(ClientBase::m_iUserId.load())),
        iSocketIndex.value_or(ClientBase::m_iSocketIndex.load()), uint16_t(iExtra), uint32_t(sData.size()),
        sText ? sExtra.c_str() : nullptr, sData.empty() ? nullptr : sData.data());
}

bool MeetingOutbox::Send(MeetingPacket& oWritten) {
    return oWritten.QueueWritten();
}

bool MeetingOutbox::Send(OwnedMeetingPacket oWritten) {
    // A null packet gives false before it is dereferenced.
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
    // From here the item owns the packet, and the queue takes over the item.
    oItem->m_oMeetingPacket = std::move(oPacket);
    oQueue->Push(std::move(oItem));
    return true;
}
