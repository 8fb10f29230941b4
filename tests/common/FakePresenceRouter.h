#pragma once

// The presence router's side between several presence clients, installed on a
// FakeMeetingRouter (fRoute, fLost). A connection says who it is with 279 (or 280 after a
// reconnection): "EmployeeId" and "ContactEmployeeIdList". It gets a presence user id of its
// own (from 2 up; 0 is the router's) in the receiver id of the router's welcome, 281, whose
// text gives "PresenceSessionId" and, as "ParticipantPresenceStatusList", those of its
// contacts that are online with their status (1). Every connection whose list names the
// newcomer is told it is online (287, status 1) and, when its connection ends, gone (287,
// status 0). Heartbeats (14) are answered with 44.
//
// What a presence client sends to another (288, 289, 292, 295, 297, 300) goes to the
// connection whose presence user id the receiver id names. Like the router, it goes on under
// the presence user id of the connection it came from, whatever its sender wrote there. A chat
// session is opened on cue (OpenChat: 291 from the router to each online member), as the
// router does once an invitation is accepted. A command from a connection that has not said
// who it is, or for an id nobody holds, is recorded as an error of the test.

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/FakeMeetingRouter.h"

class FakePresenceRouter {
public:
    using Routed = FakeMeetingRouter::Options::Routed;

    // Installs the router's side on the options (before Start).
    void Install(FakeMeetingRouter::Options& uOptions);

    // The presence user id the employee's connection holds; 0 when it is not connected.
    int UserIdOf(int iEmployeeId);
    // Opens chat iSessionId hosted by iHostEmployeeId with these members (employee id, name):
    // 291 from the router to each member that is connected. False when a member is not.
    bool OpenChat(FakeMeetingRouter& oRouter, int iSessionId, int iHostEmployeeId,
                  const std::vector<std::pair<int, std::string>>& vMembers);
    // The peer commands passed on so far, as they went out (stamped).
    std::vector<W2Packet> Relayed();

private:
    struct Member {
        int iConnection = -1;
        int iUserId = 0;
        int iEmployeeId = -1;
        std::vector<int> vContacts;
    };
    void Route(int iConnection, const W2Packet& uWire, Routed& vOut, std::vector<std::string>& vErrors);
    void Lost(int iConnection, Routed& vOut);
    Member* ByConnection(int iConnection);
    Member* ByUserId(int iUserId);
    void Welcome(Member& uMember, Routed& vOut);
    // 287 about uAbout to every connection whose contact list names it.
    void TellContacts(const Member& uAbout, int iStatus, Routed& vOut);

    // Guards everything below; taken inside the router's lock on its thread, alone on cue.
    std::mutex m_uLock;
    std::vector<Member> m_vMembers;
    std::vector<W2Packet> m_vRelayed;
    int m_iNextUserId = 2;
};
