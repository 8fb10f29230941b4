#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "support/Contact.h"

// The user's contact list: fetched from the account server once, then served from the
// shared meeting state, with each contact's count of stored chat messages from the local
// database.
class GUIPresence {
public:
    static constexpr const char* DATABASE_NAME = "ClientDatabase";

    GUIPresence() = default;

    // The contacts into vList (appended). A failed fetch is not repeated until the next
    // initialisation; until then every call answers false (with that failure's reason in
    // pError when given) and an empty list.
    bool GetContactList(std::vector<Contact>& vList, std::optional<std::string>* pError = nullptr);
    // One contact of a list line: a 15-field line fills it, any other gives the defaults; the
    // uid is always made.
    static Contact ParseContactLine(const std::string& sLine);

    // Test support: the list counts as never fetched.
    static void ResetForTesting();
};
