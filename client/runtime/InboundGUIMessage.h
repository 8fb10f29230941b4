#pragma once

#include <atomic>
#include <string>

#include "support/ClientBase.h"
#include "support/InboundQueueFwd.h"
#include "support/MyThread.h"

// The front end's road into the meeting: takes the facade's command texts
// ("<__Message__>" command elements "</__Message__>") off the GUI command queue and turns each
// command into an internal packet for the controller's dispatcher, or a chat packet for the
// server.
class InboundGUIMessage : public MyThread, public ClientBase {
public:
    // Chat targets of "__ChatToUser__": the staff, everybody; 65535 means nobody.
    static constexpr int CHAT_TO_STAFF = -1;
    static constexpr int CHAT_TO_ALL = 0;
    static constexpr int CHAT_TO_NOBODY = 65535;

    // oGUIQueue: the GUI command texts (g_oInboundGUIMessageQueue).
    explicit InboundGUIMessage(InboundQueue<char[]>* oGUIQueue);
    // Stops and joins the thread when it runs.
    ~InboundGUIMessage() override;

    // Sets the stop flag and wakes the thread.
    void RequestStop();
    // Carries out every command of one text (the thread's step; public for the tests).
    void HandleText(const char* sText);

protected:
    void Run() override;

private:
    void QueueInternalPacket(int iCommand, const std::string& sExtra, bool bWithSocket, const char* sLogFormat);
    void SendChat(const std::string& sCommand);

    InboundQueue<char[]>* m_oGUIQueue;
    std::atomic<bool> m_bStop{false};
};
