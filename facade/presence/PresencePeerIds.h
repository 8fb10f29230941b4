#pragma once

#include <cstdint>
#include <map>

// Which presence connection speaks for which employee. The presence router stamps a packet it
// relays with the presence user id of the connection it came from (a router that passed on
// whatever id a client wrote would leave nothing here to check), but it never tells a client
// which employee holds which id: its own packets (281, 285, 287, 291) name employees only.
// So the employee id a peer's text gives for itself is bound to a stamped id only where the
// router confirms what that text said:
// - an invitation (288) that named its inviter, once the router opens a chat that the inviter
//   hosts with this user (the invitation this user accepted);
// - an acceptance (289) that named its invitee, once the router opens a chat that this user
//   hosts and lists the invitee (a member as it joined).
// A bound employee speaks only from its id, and a bound id only for its employee. Where the
// invitations or acceptances naming one employee came from more than one id, that employee
// stays unbound; an unbound employee is judged by the name checks alone (the protocol gives
// nothing else). The router's next word about an employee's presence (a status update, a
// removal) may mean another connection and ends its binding, and this client's own new
// presence connection ends them all.
// The owner calls it from one thread at a time.
class PresencePeerIds {
public:
    enum class Claim { INVITER, INVITEE };

    // False for the ids that name no peer connection (the router's own, a lost connection's).
    static bool IsStamped(uint16_t hSender);

    // A taken invitation or acceptance from hSender named iEmployee. Unstamped senders claim
    // nothing.
    void NoteClaim(Claim eClaim, int iEmployee, uint16_t hSender);
    // The router opened a chat that confirms the claim of that kind for iEmployee: binds it
    // when exactly one stamped id claimed it and that id speaks for nobody else. The claim is
    // used up either way.
    void Confirm(Claim eClaim, int iEmployee);

    // Null when a packet from hSender may speak as iEmployee; else why not.
    const char* RefusalFor(uint16_t hSender, int iEmployee) const;

    // The router spoke about iEmployee's presence: what was learnt about it no longer holds.
    void Forget(int iEmployee);
    // This client's presence connection started again.
    void Clear();

    // The id iEmployee is bound to; false when unbound.
    bool BoundId(int iEmployee, uint16_t& hSender) const;

private:
    struct Claimed {
        uint16_t hSender = 0;
        bool bAmbiguous = false;
    };
    // The employee an id is bound to; -1 when none.
    int EmployeeOf(uint16_t hSender) const;

    // Claims since the last confirmation, by employee id (only listed contacts are taken, so
    // the maps hold at most one entry per contact).
    std::map<int, Claimed> m_mInviters;
    std::map<int, Claimed> m_mInvitees;
    // Employee id to the stamped id it speaks from.
    std::map<int, uint16_t> m_mBound;
};
