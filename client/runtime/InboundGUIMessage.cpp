/*
 * Turns the tagged texts of the GUI queue into meeting commands. Run takes the texts in batches
 * and HandleText looks for the known elements in each. Most become internal packets, which
 * QueueInternalPacket posts for the controller, with their values either in the packet's extra
 * text or written beforehand to the shared client state. Chat goes another way: SendChat builds a
 * packet addressed to other participants and sends it. While no controller queue is published,
 * neither kind of packet is made.
 */
#include "client/runtime/InboundGUIMessage.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "client/ClientState.h"
#include "client/MeetingOutbox.h"
#include "client/OwnedMeetingPacket.h"
#include "gui/OutboundPacket.h"
#include "gui/TCPPacket.h"
#include "support/InboundQueue.h"
#include "support/MeetingCommands.h"
#include "support/MyLog.h"
#include "support/Participant.h"

using namespace MeetingCommand;

namespace {

// The content of the first "<__sName__>" ... "</__sName__>" in sText.
bool Element(const char* sText, const char* sName, std::string& sOut) {
    // This is a plain text search, not an XML parser: the content ends at the first matching
    // closing tag and entities are not decoded. "<__Value__>true</__Value__>" searched for "Value"
    // gives "true". On failure sOut is cleared, because HandleText reuses its strings and must not
    // see the value of an earlier element.
    std::string sOpen = std::string("<__") + sName + "__>";
    std::string sClose = std::string("</__") + sName + "__>";
    const char* pOpen = std::strstr(sText, sOpen.c_str());
    if (!pOpen) {
        sOut.clear();
        return false;
    }
    const char* pContent = pOpen + sOpen.size();
    const char* pClose = std::strstr(pContent, sClose.c_str());
    if (!pClose) {
        sOut.clear();
        return false;
    }
    sOut.assign(pContent, size_t(pClose - pContent));
    return true;
}

// A decimal value; text that is not a number, or out of the int range, reads as 0.
int Decimal(const std::string& s) {
    // strtol does not reset errno on success, so an old ERANGE would spoil the test below. The
    // explicit bounds matter where long has 64 bits: 3000000000 fits there but not in an int, and
    // reads as 0. Trailing text is ignored, so "12abc" gives 12.
    errno = 0;
    char* pEnd = nullptr;
    long v = std::strtol(s.c_str(), &pEnd, 10);
    if (pEnd == s.c_str() || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
        return 0;
    return int(v);
}

}  // namespace

InboundGUIMessage::InboundGUIMessage(InboundQueue<char[]>* oGUIQueue) : m_oGUIQueue(oGUIQueue) {}

InboundGUIMessage::~InboundGUIMessage() {
    if (IsStarted()) {
        RequestStop();
        Join();
    }
}

void InboundGUIMessage::RequestStop() {
    // The flag is set before the signal, so the loop finds it set when it wakes. Unlike a stop
    // sent as a queue item, this one takes effect before the texts still waiting.
    m_bStop = true;
    if (m_oGUIQueue)
        m_oGUIQueue->Signal();
}

void InboundGUIMessage::Run() {
    m_hStartedEvent.Set();
    // Without a queue the loop ends at once. Once a stop is requested, the rest of the batch is
    // freed unhandled.
    while (!m_bStop && m_oGUIQueue) {
        std::unique_ptr<InboundQueue<char[]>::ItemList> oList = m_oGUIQueue->TakeAll();
        if (!oList) {
            m_oGUIQueue->Wait();
            continue;
        }
        for (const std::unique_ptr<char[]>& sText : *oList) {
            if (!m_bStop && sText)
                HandleText(sText.get());
        }
    }
    LOG_WRITE("InboundGUIMessage::Run", 0, "Exit InboundGUIMessage::Run()");
}

void InboundGUIMessage::QueueInternalPacket(int iCommand, const std::string& sExtra, bool bWithSocket,
                                            const char* sLogFormat) {
    if (!ClientState::m_oInboundQueue.load())
        return;
    OwnedMeetingPacket oPacket(new MeetingPacket);
    oPacket->m_iCommand = iCommand;
    if (!sExtra.empty()) {
        // The length counts the terminator: "UserId=7" gives 9. The pointer refers to the caller's
        // string, not to memory of the packet's own.
        oPacket->m_hExtraCommandLength = uint16_t(sExtra.size() + 1);
        oPacket->m_sExtraCommand = const_cast<char*>(sExtra.c_str());
    }
    if (bWithSocket)
        oPacket->m_iSocketIndex = ClientBase::m_iSocketIndex;
    // Internal packets never reach the wire: the payload cipher must not touch them.
    oPacket->m_bSendInPlain = true;
    oPacket->WriteHeader(nullptr);
    if (sLogFormat)
        LOG_WRITE("InboundGUIMessage::Run", 0, sLogFormat, oPacket->m_hFromUserId, oPacket->m_hToUserId);
    MeetingOutbox::Post(std::move(oPacket));
}

// The elements are tested one after another, not as alternatives, so a text holding several has
// each handled in the order below. Inner values are searched in the content of their own element,
// which keeps the Password of HostMeeting apart from that of JoinMeeting.
void InboundGUIMessage::HandleText(const char* sText) {
    if (!sText)
        return;
    std::string sCommand, sValue;

    if (Element(sText, "HostMeeting", sCommand)) {
        // The values travel through the shared state, since the packet carries no text, and so
        // must be stored before it is queued. An element that is absent leaves the earlier value
        // in place.
        if (Element(sCommand.c_str(), "Subject", sValue))
            ClientState::m_sMeetingTopic.Set(sValue);
        if (Element(sCommand.c_str(), "Password", sValue))
            ClientState::m_sMeetingPassword.Set(sValue);
        if (Element(sCommand.c_str(), "MeetingMessage", sValue))
            ClientState::m_sReason.Set(sValue);
        QueueInternalPacket(GUI_XML_IN_HOST_MEETING, "", false,
                            "GUI_XML_IN_COMMAND_HOST_MEETING, m_hFromUserId = %d, m_hToUserId = %d");
    }
    if (Element(sText, "AssignPresenter", sCommand)) {
        std::string sUid;
        // A missing id leaves sValue empty, which Decimal turns into 0; the command is queued all
        // the same. The uid is cut to at most 63 characters.
        Element(sCommand.c_str(), "UserId", sValue);
        Element(sCommand.c_str(), "UserUid", sUid);
        std::string sExtra = "UserId=" + std::to_string(Decimal(sValue)) + "\rUserUid=" + sUid.substr(0, 63);
        LOG_WRITE("InboundGUIMessage::Run", 0, "GUI_XML_IN_COMMAND_ASSIGN_PRESENTER, sMessage = %s", sExtra.c_str());
        QueueInternalPacket(GUI_XML_IN_COMMAND_ASSIGN_PRESENTER, sExtra, true, nullptr);
    }
    if (Element(sText, "AssignController", sCommand)) {
        std::string sUid, sEnable;
        Element(sCommand.c_str(), "UserId", sValue);
        Element(sCommand.c_str(), "UserUid", sUid);
        Element(sCommand.c_str(), "Enable", sEnable);
        // Only the exact text "true" enables; "True", "1" or a missing element gives false.
        std::string sExtra = "UserId=" + std::to_string(Decimal(sValue)) + "\rUserUid=" + sUid.substr(0, 63) +
                             "\rEnable=" + (sEnable == "true" ? "true" : "false");
        QueueInternalPacket(GUI_XML_IN_COMMAND_ASSIGN_CONTROLLER, sExtra, true,
                            "GUI_XML_IN_COMMAND_ASSIGN_CONTROLLER;, m_hFromUserId = %d, m_hToUserId = %d");
    }
    if (Element(sText, "JoinMeeting", sCommand)) {
        // The whole type is replaced, so role bits from an earlier meeting do not survive a join.
        ClientBase::m_iUserType = USER_TYPE_ATTENDEE;
        if (Element(sCommand.c_str(), "MeetingId", sValue))
            ClientBase::m_iMeetingId = Decimal(sValue);
        if (Element(sCommand.c_str(), "Password", sValue))
            ClientState::m_sMeetingPassword.Set(sValue);
        if (Element(sCommand.c_str(), "Name", sValue))
            ClientBase::m_sUserName.Set(sValue);
        if (Element(sCommand.c_str(), "Email", sValue))
            ClientState::m_sEmail.Set(sValue);
        if (Element(sCommand.c_str(), "AttendeeEmail", sValue))
            ClientState::m_sAttendeeEmail.Set(sValue);
        QueueInternalPacket(GUI_XML_IN_COMMAND_ATTENDEE_JOIN_MEETING, "", false,
                            "GUI_XML_IN_COMMAND_ATTENDEE_JOIN_MEETING;, m_hFromUserId = %d, m_hToUserId = %d");
    }
    if (Element(sText, "StartSharing", sCommand)) {
        // Anything but "true", a missing value included, pauses sharing.
        Element(sCommand.c_str(), "Value", sValue);
        if (sValue == "true")
            QueueInternalPacket(GUI_XML_IN_COMMAND_START_SHARING, "", false,
                                "GUI_XML_IN_COMMAND_START_SHARING;, m_hFromUserId = %d, m_hToUserId = %d");
        else
            QueueInternalPacket(GUI_XML_IN_COMMAND_PAUSE_SHARING, "", false,
                                "GUI_XML_IN_COMMAND_PAUSE_SHARING;, m_hFromUserId = %d, m_hToUserId = %d");
    }
    if (Element(sText, "Chat", sCommand))
        SendChat(sCommand);
    // "__ChangeSharedWindow__", "__StartRecording__" and "__FileTransfer__" are recognised
    // and carry nothing for this thread to do.
}

void InboundGUIMessage::SendChat(const std::string& sCommand) {
    if (!ClientState::m_oInboundQueue.load())
        return;
    std::string sTarget, sMessage;
    if (!Element(sCommand.c_str(), "ChatToUser", sTarget))
        return;
    int iTarget = Decimal(sTarget);
    if (iTarget == CHAT_TO_NOBODY)
        return;
    Element(sCommand.c_str(), "ChatMessage", sMessage);
    int iCommand = PARTICIPANT_CHAT_MESSAGE_PARTICIPANT;
    // The special targets are compared at full int width, and only the packet field is narrowed to
    // 16 bits, so a large id cannot turn into one of them by losing its upper bits.
    uint16_t hToUserId = uint16_t(iTarget);
    const char* sName = "PARTICIPANT_CHAT_MESSAGE_PARTICIPANT";
    if (iTarget == CHAT_TO_STAFF) {
        iCommand = PARTICIPANT_SEND_CHAT_STAFF;
        hToUserId = 0;
        sName = "PARTICIPANT_SEND_CHAT_STAFF";
    } else if (iTarget == CHAT_TO_ALL) {
        iCommand = PARTICIPANT_CHAT_MESSAGE_ALL;
        sName = "PARTICIPANT_CHAT_MESSAGE_ALL";
    }
    MeetingPacket oPacket;
    oPacket.m_iCommand = iCommand;
    oPacket.m_hToUserId = hToUserId;
    oPacket.m_hFromUserId = uint16_t(ClientBase::m_iUserId.load());
    oPacket.m_iSocketIndex = ClientBase::m_iSocketIndex;
    // The message travels with its terminator, so the payload cipher covers it when it is on.
    oPacket.m_lDataLength = uint32_t(sMessage.size() + 1);
    oPacket.m_sData = const_cast<char*>(sMessage.c_str());
    oPacket.WriteHeader(nullptr);
    LOG_WRITE("InboundGUIMessage::Run", 0, "%s;, m_hFromUserId = %d, m_hToUserId = %d", sName, oPacket.m_hFromUserId,
              oPacket.m_hToUserId);
    MeetingOutbox::Send(oPacket);
}
