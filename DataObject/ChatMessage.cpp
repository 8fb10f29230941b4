#include "DataObject/ChatMessage.h"

#include <cstdlib>

ChatMessage::ChatMessage(Database& oDatabase) : DataObject(oDatabase) {}

ChatMessage::~ChatMessage() = default;

int ChatMessage::GetNumberOfUnreadMessage(const std::string& sPeerContactUid) {
    // The peer's rows are counted: a sum of their ids would be a number without meaning.
    Execute("ChatMessage::GetNumberOfUnreadMessage", "ChatMessage.cpp",
            "SELECT COUNT(*) AS number_of_unread FROM chat_message WHERE chat_peer_contact_uid = ?",
            {sPeerContactUid});
    int iCount = 0;
    if (!m_vResult.empty() && !m_vResult.front().empty() && m_vResult.front()[0])
        iCount = static_cast<int>(strtol(m_vResult.front()[0]->c_str(), nullptr, 10));
    FreeResult();
    return iCount;
}
