#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "client/OwnedMeetingPacket.h"
#include "support/Contact.h"
#include "support/InboundQueue.h"
#include "support/MyThread.h"

// The presence connection's worker: the dispatcher hands it every presence command (281 to
// 301) through the presence queue; it keeps the contact list and the chat sessions of the
// shared meeting state up to date and tells the front end through GUI messages. It never
// sends anything back to the server.
class PresenceClient : public MyThread {
public:
    // Presence commands.
    static constexpr int PROUTER_PRESENCE_CONNECTED_PCLIENT = 281;
    static constexpr int PROUTER_REMOVE_PARTICIPANT_PCLIENT = 285;
    static constexpr int PROUTER_UPDATE_PRESENCE_STATUS_PCLIENT = 287;
    static constexpr int PCLIENT_INVITE_PCLIENT = 288;
    static constexpr int PCLIENT_ACCEPT_INVITATION_PCLIENT = 289;
    static constexpr int PROUTER_CHAT_SESSION_CREATED_PALL = 291;
    static constexpr int PPARTICIPANT_SEND_CHAT_PALL = 292;
    static constexpr int PPARTICIPANT_EXIT_CHAT_SESSION_PALL = 295;
    static constexpr int PHOST_END_CHAT_PALL = 297;
    static constexpr int PHOST_START_MEETING_PALL = 300;
    // GUI messages (texts travel as new[] copies in the value; the receiver frees them).
    static constexpr int GUI_CONTACT_STATUS_CHANGED = 5147;
    static constexpr int GUI_CONTACT_LIST_CHANGED = 5149;
    static constexpr int GUI_INVITATION = 5150;
    static constexpr int GUI_INVITATION_ACCEPTED = 5151;
    static constexpr int GUI_CHAT_SESSION_CREATED = 5152;
    static constexpr int GUI_CHAT_MESSAGE = 5153;
    static constexpr int GUI_CHAT_MEMBER_EXIT = 5154;
    static constexpr int GUI_CHAT_ENDED = 5155;
    static constexpr int GUI_CONTACT_STARTED_MEETING = 5156;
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
};
