#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "client/OwnedMeetingPacket.h"
#include "facade/presence/PresencePeerIds.h"
#include "support/Contact.h"
#include "support/GUICommands.h"
#include "support/InboundQueue.h"
#include "support/MeetingCommands.h"
#include "support/MyThread.h"

// The presence connection's worker: the dispatcher hands it every presence command (281 to
// 301) through the presence queue; it keeps the contact list and the chat sessions of the
// shared meeting state up to date and tells the front end through GUI messages. It never
// sends anything back to the server.
class PresenceClient : public MyThread {
public:
    // Presence commands.
    static constexpr int PROUTER_PRESENCE_CONNECTED_PCLIENT = MeetingCommand::PROUTER_PRESENCE_CONNECTED_PCLIENT;
    static constexpr int PROUTER_REMOVE_PARTICIPANT_PCLIENT = MeetingCommand::PROUTER_REMOVE_PARTICIPANT_PCLIENT;
    static constexpr int PROUTER_UPDATE_PRESENCE_STATUS_PCLIENT = MeetingCommand::PROUTER_UPDATE_PRESENCE_STATUS_PCLIENT;
    static constexpr int PCLIENT_INVITE_PCLIENT = MeetingCommand::PCLIENT_INVITE_PCLIENT;
    static constexpr int PCLIENT_ACCEPT_INVITATION_PCLIENT = MeetingCommand::PCLIENT_ACCEPT_INVITATION_PCLIENT;
    static constexpr int PROUTER_CHAT_SESSION_CREATED_PALL = MeetingCommand::PROUTER_CHAT_SESSION_CREATED_PALL;
    static constexpr int PPARTICIPANT_SEND_CHAT_PALL = MeetingCommand::PPARTICIPANT_SEND_CHAT_PALL;
    static constexpr int PPARTICIPANT_EXIT_CHAT_SESSION_PALL = MeetingCommand::PPARTICIPANT_EXIT_CHAT_SESSION_PALL;
    static constexpr int PHOST_END_CHAT_PALL = MeetingCommand::PHOST_END_CHAT_PALL;
    static constexpr int PHOST_START_MEETING_PALL = MeetingCommand::PHOST_START_MEETING_PALL;
    // GUI messages (texts travel as new[] copies in the value; the receiver frees them).
    static constexpr int GUI_CONTACT_STATUS_CHANGED = PresenceClient_CONTACT_STATUS_CHANGED_PhysicalGUI;
    static constexpr int GUI_CONTACT_LIST_CHANGED = PresenceClient_CONTACT_LIST_CHANGED_PhysicalGUI;
    static constexpr int GUI_INVITATION = PresenceClient_INVITATION_PhysicalGUI;
    static constexpr int GUI_INVITATION_ACCEPTED = PresenceClient_INVITATION_ACCEPTED_PhysicalGUI;
    static constexpr int GUI_CHAT_SESSION_CREATED = PresenceClient_CHAT_SESSION_CREATED_PhysicalGUI;
    static constexpr int GUI_CHAT_MESSAGE = PresenceClient_CHAT_MESSAGE_PhysicalGUI;
    static constexpr int GUI_CHAT_MEMBER_EXIT = PresenceClient_CHAT_MEMBER_EXIT_PhysicalGUI;
    static constexpr int GUI_CHAT_ENDED = PresenceClient_CHAT_ENDED_PhysicalGUI;
    static constexpr int GUI_CONTACT_STARTED_MEETING = PresenceClient_CONTACT_STARTED_MEETING_PhysicalGUI;
    static constexpr const char* CONTACT_LIST_PATH = "/as/wapi/get_contact_list";
    static constexpr int CONTACT_LINE_FIELDS = 15;

    PresenceClient();
    // Stops the thread when it still runs.
    ~PresenceClient() override;

    // Publishes the presence queue and starts the thread; false when it could not start.
    bool Start();
    // Sets the stop flag, wakes the thread and joins it; then withdraws the queue and drops
    // what is still queued. Safe to call twice and without a start.
    void Stop();

    // The process's one presence client, made and started by the log-in when it starts the
    // presence connection (a second call while it runs does nothing) and stopped with the GUI
    // layer.
    static bool StartProcessClient();
    static void StopProcessClient();
    // True while the process's presence client runs.
    static bool IsProcessClientRunning();

    void PresenceClientMain();
    void ProcessPresencePacket(MeetingPacket* oPacket);
    // Fetches one contact from the account server; true when its line had 15 fields (the
    // contact, with this status, is then stored in the shared list).
    static bool GetContactFromServer(int iEmployeeId, int iPresenceStatus, Contact& uContact);
    // Fills a contact from a contact line ("\r"-separated); false, the contact untouched,
    // unless the line has exactly 15 fields.
    static bool FillContact(const std::string& sLine, Contact& uContact);

    // This client's user id on the presence connection (the receiver of 281).
    static inline std::atomic<uint16_t> m_hPresenceUserId{0};
    // Chat sessions created in this process (numbers the titles).
    static inline std::atomic<int> m_iChatSessionCount{0};

protected:
    void Run() override { PresenceClientMain(); }

private:
    std::atomic<bool> m_bStop{false};
    MeetingPacketQueue m_oQueue;
    // The presence connections that speak for contacts, as the router confirmed them; read and
    // written by ProcessPresencePacket only.
    PresencePeerIds m_oPeerIds;
};
