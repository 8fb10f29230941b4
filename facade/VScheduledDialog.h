#pragma once

// The scheduled-meeting dialog's result texts. The list and edit requests go to the account
// server through the facade and come with the live client.
class VScheduledDialog {
public:
    VScheduledDialog() = default;

    char m_sErrorMessageId[512] = {};
    char m_sResult[1024] = {};
};
