#pragma once

#include <string>

#include "DataObject/DataObject.h"

// Chat messages kept per contact (table chat_message).
class ChatMessage : public DataObject {
public:
    explicit ChatMessage(Database& oDatabase);
    ~ChatMessage() override;

    // The number of stored messages of the contact sPeerContactUid (its rows in the table).
    // Throws when the engine rejects the statement (see DataObject).
    int GetNumberOfUnreadMessage(const std::string& sPeerContactUid);
};
