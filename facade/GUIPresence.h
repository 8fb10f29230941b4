#pragma once

// The GUI layer's presence member. It holds no state; the contact-list request to the account
// server is added with the live client.
class GUIPresence {
public:
    GUIPresence() = default;
};
