/*
 * Turns what peers say about themselves into bindings in two steps: NoteClaim files the sender
 * under the employee it named, and Confirm later moves a claim with a single sender into the bound
 * map. RefusalFor judges packets by that map alone. Forget and Clear drop claims along with
 * bindings, so an older claim cannot be confirmed afterwards.
 */
#include "facade/presence/PresencePeerIds.h"

#include "support/MeetingUserIds.h"

bool PresencePeerIds::IsStamped(uint16_t hSender) {
    return hSender != ROUTER_SENDER_ID && hSender != LOST_CONNECTION_SENDER_ID;
}

void PresencePeerIds::NoteClaim(Claim eClaim, int iEmployee, uint16_t hSender) {
    // -1 is EmployeeOf's answer for "no holder", so it must not become a key.
    if (!IsStamped(hSender) || iEmployee == -1)
        return;
    std::map<int, Claimed>& m = eClaim == Claim::INVITER ? m_mInviters : m_mInvitees;
    auto [it, bNew] = m.try_emplace(iEmployee, Claimed{hSender, false});
    // A repeat from the same id changes nothing; a second id spoils the claim until it is erased.
    if (!bNew && it->second.hSender != hSender)
        it->second.bAmbiguous = true;
}

void PresencePeerIds::Confirm(Claim eClaim, int iEmployee) {
    std::map<int, Claimed>& m = eClaim == Claim::INVITER ? m_mInviters : m_mInvitees;
    auto it = m.find(iEmployee);
    if (it == m.end())
        return;
    // Copied first, because erase invalidates the iterator.
    const Claimed u = it->second;
    m.erase(it);
    const int iHolder = EmployeeOf(u.hSender);
    if (u.bAmbiguous || (iHolder != -1 && iHolder != iEmployee))
        return;
    m_mBound[iEmployee] = u.hSender;
}

const char* PresencePeerIds::RefusalFor(uint16_t hSender, int iEmployee) const {
    auto it = m_mBound.find(iEmployee);
    if (it != m_mBound.end())
        return it->second == hSender ? nullptr : "that employee speaks from another presence connection";
    // The employee is unbound here, so a holder found is somebody else.
    if (IsStamped(hSender) && EmployeeOf(hSender) != -1)
        return "that presence connection speaks for another employee";
    return nullptr;
}

void PresencePeerIds::Forget(int iEmployee) {
    m_mInviters.erase(iEmployee);
    m_mInvitees.erase(iEmployee);
    m_mBound.erase(iEmployee);
}

void PresencePeerIds::Clear() {
    m_mInviters.clear();
    m_mInvitees.clear();
    m_mBound.clear();
}

bool PresencePeerIds::BoundId(int iEmployee, uint16_t& hSender) const {
    auto it = m_mBound.find(iEmployee);
    if (it == m_mBound.end())
        return false;
    hSender = it->second;
    return true;
}

int PresencePeerIds::EmployeeOf(uint16_t hSender) const {
    for (const auto& [iEmployee, hBound] : m_mBound)
        if (hBound == hSender)
            return iEmployee;
    return -1;
}
