#pragma once

// The meeting router's side of a meeting between several real clients, installed on a
// FakeMeetingRouter (fRoute, fLost). It answers the start request (8) with 32, a join request
// (2) with 31 and forwards it to the host as 30 (a wrong password gets 29 with 1003, another
// meeting 29 with 1004), relays the host's admission (4) to everybody and a rejection (5) to
// its addressee, relays chat (15, 16, 230) and every other client command by its addressee
// (0: everybody else), sends the participant list (17) after each change, answers heartbeats
// (14) with 44, tells the others 42 and 43 (the lost user's id and uid) when a connection is
// lost and 28 when an attendee comes back (48; a newcomer that comes back before the host's
// word, under its new id (or its old one: Settings::bRejoinKeepsId), is answered as the
// settings say: with the reconnection notice, 28 to it and to everybody else and no list, or
// as a join, 31 to it and 28 to the others; the host is asked about it again with 30), answers
// a presenter that comes back (23) as a
// join, with 31 carrying its new id and a session key of its own (Settings::sRejoinSessionKey),
// and hands the voice members send through it
// (175) to fVoice. With the cipher on, the data of every packet it sends is enciphered with
// the meeting's payload key (a member that rejoined with a key of its own: that key), and what
// it receives is deciphered for its records. Like the router, the room sets the sender id of
// what it relays: a member's packet goes on under the member's own id, whatever it wrote.
//
// Screen sharing's view-only relay is the router's own work: a view-only member's update
// request (108, addressed to the presenter) goes to the presenter as 109 from the relay
// session of the member's connection (3072 good, 3074 poor); the presenter's delta pieces
// (110 fast, 238 slow) go to every view-only member of that connection as 111 with the
// member's last "RequestId"; cursor pushing (133) goes to everybody else as 134; the view-only
// screen sizes (105) reach the view-only members as the set-up text (107); a viewer's 309
// puts its own connection on the slow relay, the presenter's 336 every other member's (and
// reaches them all). The room checks each of these for its form (a delta piece against the
// delta it belongs to, the packet counters of 110, 238 and 133) and records a malformed one
// as an error of the client; 160 is checked and kept. The presenter-setting request (104),
// the still-push requests (328, 331) and the delay reports (329, 332) go out on cue, and so do
// the notices that a presenter is ready (35 to one member, 41 to everybody): routers differ in
// the sender id they stamp on these, the router's own 0 or the presenter's, and the room
// stamps them as its settings say.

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
        // The session key a presenter gets with the 31 that answers its reconnection (23);
        // empty: the meeting's.
        std::string sRejoinSessionKey;
        int iMeetingType = 0;
        // The sender id of the presenter-ready notices (35, 41): the router's own, or the id of
        // the presenter they announce.
        enum class PresenterStamp { ROUTER, PRESENTER };
        PresenterStamp ePresenterStamp = PresenterStamp::ROUTER;
        // Keep every packet for SeenPackets(); off for long transfers (the checks still run).
        bool bKeepSeen = true;
        // The audio mode the participant list gives every member (3: the telephone).
        int iAudioMode = 3;
        // A newcomer's join request (as 30) reaches the host only on ReleaseJoin: the test can
        // speak to the newcomer while it waits for the host's word.
        bool bHoldJoins = false;
        // A router that gives a member back its own id when it comes back (48), as some do.
        bool bRejoinKeepsId = false;
        // How a newcomer's reconnection (48) is answered while it waits for the host's word: the
        // protocol's own reconnection notice (28, to the newcomer and to everybody else, with
        // no list: the router lists only admitted members), or as a join (31 to the newcomer,
        // 28 to the others).
        enum class RejoinAnswer { NOTICE, JOIN };
        RejoinAnswer eRejoinAnswer = RejoinAnswer::NOTICE;
        // A newcomer's reconnection (48) while it waits for the host's word is answered only on
        // ReleaseRejoins: the test can keep the newcomer's connection cut as long as it needs.
        bool bHoldRejoins = false;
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
        // Served through the relay: it asked with 108, the meeting is of type 3, or the test
        // said so (SetViewOnly).
        bool bViewOnly = false;
        // The connection flag: a good connection takes the fast relay (110 from session
        // 3072), a poor one the slow relay (238 from 3074).
        bool bGoodConnection = true;
        // Told to the presenter in each 109 as "SupportBrowser".
        bool bSupportBrowser = false;
        // The "RequestId" of the member's latest 108, echoed in the 111 that answer it.
        int iRequestId = 0;
        // The payload key of what passes this member's connection; empty: the meeting's.
        std::string sPayloadKey;
    };
    // The presenter's relay sessions, as the router addresses them.
    static constexpr uint16_t RELAY_GOOD_CONNECTION = 3072;
    static constexpr uint16_t RELAY_POOR_CONNECTION = 3074;
    // A packet as the room saw it: the connection, and the data deciphered.
    struct Seen {
        int iConnection;
        W2Packet uPacket;
    };

    explicit FakeMeetingRoom(const Settings& uSettings);

    // Installs the room on the router's options (before Start).
    void Install(FakeMeetingRouter::Options& uOptions);

    // Sends a packet from the router (or, with hFrom, as if the router relayed it from that
    // user) to every member but its sender, or to the member iOnlyUserId alone (which may be
    // its sender).
    void Cue(FakeMeetingRouter& oRouter, uint16_t hCommand, const std::string& sExtra, uint16_t hFrom = 0,
             const std::string& sData = "", int iOnlyUserId = 0);

    // Several packets, from the router or (with their sender id) relayed, to the member
    // iOnlyUserId in one write: the client reads them together.
    void CueTogether(FakeMeetingRouter& oRouter, const std::vector<W2Packet>& vPackets, int iOnlyUserId);
    // A join request held by Settings::bHoldJoins goes to the host now.
    void ReleaseJoin(FakeMeetingRouter& oRouter, int iUserId);
    // The reconnections held by Settings::bHoldRejoins are answered now, and how many wait.
    // fWithAnswer gives packets (from the router, or with their sender id relayed) that go to
    // the newcomer, under the id the answer gives it, in the same write as the answer.
    void ReleaseRejoins(FakeMeetingRouter& oRouter,
                        const std::function<std::vector<W2Packet>(int iUserId)>& fWithAnswer = nullptr);
    int HeldRejoins();
    // The participant list (17) goes to every admitted member now, as after a change: the
    // room's own record of each member, its host the presenter whatever hand-over the members
    // announced among themselves.
    void CueList(FakeMeetingRouter& oRouter);

    // The router's own requests to the presenter, on cue. A still push or a delay report for
    // the view-only relay (iViewerUserId 0) is 328 or 329 from RELAY_GOOD_CONNECTION; for a
    // direct viewer it is 331 or 332 from that viewer.
    void CuePresenterSetting(FakeMeetingRouter& oRouter, int iPresenterUserId);
    void CueStillPush(FakeMeetingRouter& oRouter, int iPresenterUserId, int iViewerUserId = 0);
    void CueViewerDelay(FakeMeetingRouter& oRouter, int iPresenterUserId, int iDelay, int iViewerUserId = 0);
    // The presenter iPresenterUserId is ready: 41 (with bOneMember, 35) to the member
    // iOnlyUserId, or to every member but the presenter, naming the presenter by id and uid,
    // stamped as the settings say.
    void CuePresenterReady(FakeMeetingRouter& oRouter, int iPresenterUserId, int iOnlyUserId = 0, bool bOneMember = false);
    // The text of such a notice about the member iPresenterUserId (empty uid when unknown).
    std::string PresenterReadyText(int iPresenterUserId);

    // A member's relay settings (false when there is no such member).
    bool SetViewOnly(int iUserId, bool bViewOnly);
    bool SetGoodConnection(int iUserId, bool bGood);
    bool SetSupportBrowser(int iUserId, bool bSupportBrowser);
    // Deltas relayed whole so far on the fast (true) or the slow relay.
    int RelayedDeltas(bool bGoodConnection);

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
    // The newcomer's join request goes to the host (30), or waits for ReleaseJoin when the
    // settings hold joins.
    void AskTheHost(const Member& m, Routed& vOut);
    // A newcomer's reconnection while it waits: 28 or 31 to it, 28 to the others, 30 to the
    // host again.
    void AnswerWaitingRejoin(Member& m, int iOldUserId, int iConnection, Routed& vOut);
    // The reconnection notice about a member, with the session key when it goes to the member
    // itself.
    W2Packet RejoinNotice(const Member& m, bool bToItself);
    // What the room sends, one write per connection (a connection reads its packets together).
    static void Flush(FakeMeetingRouter& oRouter, Routed& vOut);
    void ToOthers(Routed& vOut, int iExceptUserId, const W2Packet& u);
    Member* ByConnection(int iConnection);
    Member* ByUserId(int iUserId);
    // The member a reconnection's text names by its uid, now on iConnection under a new id;
    // null when no member has that uid.
    Member* Rejoined(const std::string& sText, int iConnection);
    std::string ListText();
    // The router's turns of screen sharing; each checks what it takes and appends what is
    // malformed to vErrors.
    void ViewOnlyRequest(const W2Packet& u, Member* pSender, Routed& vOut, std::vector<std::string>& vErrors);
    void RelayPiece(const W2Packet& u, Routed& vOut, std::vector<std::string>& vErrors);
    void CursorPushPiece(const W2Packet& u, Routed& vOut, std::vector<std::string>& vErrors);
    void ViewOnlySizes(const W2Packet& u, Routed& vOut, std::vector<std::string>& vErrors);
    static void CheckBare(const W2Packet& u, const char* sName, std::vector<std::string>& vErrors);
    // A packet counter that advances by one per packet; a new session starts it again at 0 or
    // 1. False (and the counter taken as it is) when a packet was skipped or repeated.
    static bool NextInSequence(int& iLast, uint16_t hSequence);

    // A record that passes in pieces (a delta, a cursor pushing record): its bytes so far and
    // the total its head announced (0 between records). The room reads it from the protocol's
    // layout itself, sharing no code with the clients it checks.
    struct Pieces {
        std::string sBytes;
        uint32_t lTotal = 0;
    };
    // One relay (fast or slow): the delta whose pieces are passing, and to whom they go.
    struct Relay {
        Pieces uDelta;
        std::vector<int> vRecipients;  // user ids, fixed by the delta's first piece
        int iLastSequence = -1;
        int iDeltas = 0;
    };
    // The checks of a whole delta's items; empty when they fill the delta exactly.
    static std::string DeltaItemsFault(const std::string& sDelta);
    Relay& RelayOf(bool bGoodConnection) { return bGoodConnection ? m_uFastRelay : m_uSlowRelay; }

    Settings m_uSettings;
    std::string m_sPayloadKey;
    // Guards everything below: Route and Lost run on the router's thread, the cues, settings
    // and records on the test's.
    std::mutex m_uLock;
    std::vector<Member> m_vMembers;
    std::vector<Seen> m_vSeen;
    int m_iNextUserId = 1;
    int m_iNextJoinSequence = 0;
    // The join requests held for the host, by the newcomer's id.
    std::map<int, W2Packet> m_mHeldJoins;
    // The newcomers' reconnections held for ReleaseRejoins: the connection and the 48.
    std::vector<std::pair<int, W2Packet>> m_vHeldRejoins;
    Relay m_uFastRelay, m_uSlowRelay;
    Pieces m_uCursorPush;
    int m_iLastCursorPushSequence = -1;
};
