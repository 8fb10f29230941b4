#pragma once

// The meeting router's side of a meeting between several real clients, installed on a
// FakeMeetingRouter (fRoute, fLost). It answers the start request (8) with 32, a join request
// (2) with 31 and forwards it to the host as 30 (a wrong password gets 29 with 1003, another
// meeting 29 with 1004), relays the host's admission (4) to everybody and a rejection (5) to
// its addressee, relays chat (15, 16, 230) and every other client command by its addressee
// (0: everybody else), sends the participant list (17) after each change, answers heartbeats
// (14) with 44, tells the others 42 and 43 when a connection is lost and 28 when an attendee
// comes back (48), and hands the voice members send through it (175) to fVoice. With the
// cipher on, the data of every packet it sends is enciphered with the meeting's payload key,
// and what it receives is deciphered for its records.

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/FakeMeetingRouter.h"

class FakeMeetingRoom {
public:
    struct Settings {
        int iMeetingId = 4711;
        std::string sPassword;
        bool bCipher = false;
        std::string sSessionKey = "room-session-key";
        int iMeetingType = 0;
        // Keep every packet for SeenPackets(); off for long transfers (the checks still run).
        bool bKeepSeen = true;
        // The audio mode the participant list gives every member (3: the telephone).
        int iAudioMode = 3;
        // Voice a member sends through the meeting connection (the data of its 175), for the
        // media side of the router; the room relays none itself. Called with the room's lock
        // held: it must not call back into the room.
        std::function<void(int iFromUserId, const std::string& sData)> fVoice;
    };
    struct Member {
        int iConnection = -1;
        int iUserId = 0;
        std::string sUserUid;
        std::string sUserName;
        int iUserType = 0;
        int iPin = 0;
        int iJoinSequenceId = 0;
        bool bHost = false;
        bool bAdmitted = false;
    };
    // A packet as the room saw it: the connection, and the data deciphered.
    struct Seen {
        int iConnection;
        W2Packet uPacket;
    };

    explicit FakeMeetingRoom(const Settings& uSettings);

    // Installs the room on the router's options (before Start).
    void Install(FakeMeetingRouter::Options& uOptions);

    // Sends a packet from the router (or, with hFrom, as if from that user) to every member,
    // or to the members for whom fWho is true.
    void Cue(FakeMeetingRouter& oRouter, uint16_t hCommand, const std::string& sExtra, uint16_t hFrom = 0,
             const std::string& sData = "", int iOnlyUserId = 0);

    std::vector<Member> Members();
    std::vector<Seen> SeenPackets();
    int UserIdOf(const std::string& sUserName);

    // The payload key the clients derive from the session key.
    static std::string PayloadKey(const std::string& sSessionKey);

private:
    using Routed = FakeMeetingRouter::Options::Routed;
    void Route(int iConnection, const W2Packet& u, Routed& vOut, std::vector<std::string>& vErrors);
    void Lost(int iConnection, Routed& vOut);
    void Send(Routed& vOut, int iConnection, W2Packet u);
    void SendList(Routed& vOut);
    void ToOthers(Routed& vOut, int iExceptUserId, const W2Packet& u);
    Member* ByConnection(int iConnection);
    Member* ByUserId(int iUserId);
    std::string ListText();

    Settings m_uSettings;
    std::string m_sPayloadKey;
    std::mutex m_uLock;
    std::vector<Member> m_vMembers;
    std::vector<Seen> m_vSeen;
    int m_iNextUserId = 1;
    int m_iNextJoinSequence = 0;
};
