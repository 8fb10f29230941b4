/*
 * Plays the server side of presence for several clients, as callbacks placed in a
 * FakeMeetingRouter's options. A decoded packet enters through Route, which registers its sender,
 * answers it or relays it, and an ended connection enters through Lost; both only fill vOut, which
 * the router delivers. The member table ties connection numbers to user and employee ids, and
 * m_uLock guards it because UserIdOf, OpenChat and Relayed read shared state from outside those
 * callbacks. A connection has to send 279 or 280 before its other commands are accepted.
 */
#include "common/FakePresenceRouter.h"

#include <algorithm>
#include <cstdlib>

#include "common/W2Codec.h"

namespace {

constexpr uint16_t kConnect = 279, kReconnect = 280, kWelcome = 281, kStatus = 287, kChatOpened = 291;
constexpr uint16_t kHeartbeat = 14, kRouterHeartbeat = 44;
// What one presence client sends another through the router.
constexpr uint16_t kPeerCommands[] = {288, 289, 292, 295, 297, 300};
constexpr int kOnline = 1, kGone = 0;

// The NUL is added as a counted character, so it travels as part of the text; Keys demands the
// same ending from the clients.
std::string WithNul(const std::string& s) { return s + std::string(1, '\0'); }

// "key=value" lines ended by '\r', the text ended by its NUL; false when the NUL is missing.
bool Keys(const std::string& sExtra, std::map<std::string, std::string>& m) {
    // Emptiness is tested first because back() on an empty string is undefined. On failure m is
    // left as it was.
    if (sExtra.empty() || sExtra.back() != '\0')
        return false;
    m = W2Codec::TextKeys(sExtra.substr(0, sExtra.size() - 1));
    return true;
}

// Empty items are dropped by the j > i test: "7,,12" gives 7, skips the gap at index 2, then reads
// 12 up to the end of the text. An empty list gives an empty vector.
std::vector<int> Numbers(const std::string& sList) {
    std::vector<int> v;
    size_t i = 0;
    while (i < sList.size()) {
        size_t j = sList.find(',', i);
        if (j == std::string::npos)
            j = sList.size();
        if (j > i)
            v.push_back(std::atoi(sList.substr(i, j - i).c_str()));
        i = j + 1;
    }
    return v;
}

}  // namespace

void FakePresenceRouter::Install(FakeMeetingRouter::Options& uOptions) {
    // Both lambdas hold this object's address, so it must outlive the router that runs with these
    // options.
    uOptions.fRoute = [this](int iConnection, const W2Packet& u, Routed& vOut, std::vector<std::string>& vErrors) {
        Route(iConnection, u, vOut, vErrors);
    };
    uOptions.fLost = [this](int iConnection, Routed& vOut) { Lost(iConnection, vOut); };
}

FakePresenceRouter::Member* FakePresenceRouter::ByConnection(int iConnection) {
    for (Member& m : m_vMembers)
        if (m.iConnection == iConnection)
            return &m;
    return nullptr;
}

FakePresenceRouter::Member* FakePresenceRouter::ByUserId(int iUserId) {
    // A member whose connection ended keeps its user id in the table, so the connection test stops
    // a packet from being addressed to connection -1.
    for (Member& m : m_vMembers)
        if (m.iUserId == iUserId && m.iConnection >= 0)
            return &m;
    return nullptr;
}

void FakePresenceRouter::TellContacts(const Member& uAbout, int iStatus, Routed& vOut) {
    for (const Member& m : m_vMembers) {
        // The relation is one-sided: m is told because m lists uAbout, whether or not uAbout lists
        // m.
        if (m.iConnection < 0 || &m == &uAbout ||
            std::find(m.vContacts.begin(), m.vContacts.end(), uAbout.iEmployeeId) == m.vContacts.end())
            continue;
        W2Packet a;
        a.hCommand = kStatus;
        a.hTo = uint16_t(m.iUserId);
        a.sExtra = WithNul("ContactEmployeeId=" + std::to_string(uAbout.iEmployeeId) +
                           "\rPresenceStatus=" + std::to_string(iStatus));
        vOut.emplace_back(m.iConnection, a);
    }
}

void FakePresenceRouter::Welcome(Member& uMember, Routed& vOut) {
    std::string sList;
    // The list follows the member's own contact order. Contacts 5, 7 and 9 with 7 offline give
    // "5,1;9,1"; with nobody online the key is sent with an empty value.
    for (int iContact : uMember.vContacts) {
        for (const Member& m : m_vMembers) {
            if (m.iConnection < 0 || m.iEmployeeId != iContact)
                continue;
            if (!sList.empty())
                sList += ";";
            sList += std::to_string(iContact) + "," + std::to_string(kOnline);
        }
    }
    W2Packet a;
    a.hCommand = kWelcome;
    a.hTo = uint16_t(uMember.iUserId);
    a.sExtra = WithNul("PresenceSessionId=" + std::to_string(uMember.iUserId) + "\rParticipantPresenceStatusList=" + sList);
    vOut.emplace_back(uMember.iConnection, a);
    TellContacts(uMember, kOnline, vOut);
}

void FakePresenceRouter::Route(int iConnection, const W2Packet& uWire, Routed& vOut, std::vector<std::string>& vErrors) {
    std::lock_guard<std::mutex> uGuard(m_uLock);
    W2Packet u = uWire;
    std::map<std::string, std::string> mKeys;
    // A missing NUL is recorded but does not stop the packet. mKeys then stays empty, so a 279 in
    // this state also records the missing "EmployeeId" and registers nobody.
    if (!u.sExtra.empty() && !Keys(u.sExtra, mKeys))
        vErrors.push_back("command " + std::to_string(u.hCommand) + " with an extra text without its NUL");
    Member* pSender = ByConnection(iConnection);

    if (u.hCommand == kConnect || u.hCommand == kReconnect) {
        if (mKeys.find("EmployeeId") == mKeys.end()) {
            vErrors.push_back("a presence connection without \"EmployeeId\"");
            return;
        }
        if (!pSender) {
            m_vMembers.push_back(Member());
            // The pointer is taken after the insertion, since growing the vector can move every
            // member.
            pSender = &m_vMembers.back();
            pSender->iConnection = iConnection;
        }
        // A repeated 279 or 280 on a known connection reuses its entry but takes a new id. A
        // client that held 2 may become 3, and packets sent to 2 then find nobody.
        pSender->iUserId = m_iNextUserId++;
        pSender->iEmployeeId = std::atoi(mKeys["EmployeeId"].c_str());
        pSender->vContacts = Numbers(mKeys["ContactEmployeeIdList"]);
        Welcome(*pSender, vOut);
        return;
    }
    if (!pSender) {
        vErrors.push_back("command " + std::to_string(u.hCommand) + " before the connection said who it is");
        return;
    }
    // The router, not the client, says who sent a packet.
    u.hFrom = uint16_t(pSender->iUserId);
    if (u.hCommand == kHeartbeat) {
        W2Packet a;
        a.hCommand = kRouterHeartbeat;
        a.hTo = u.hFrom;
        a.sExtra = WithNul("Energy=0");
        vOut.emplace_back(iConnection, a);
        return;
    }
    if (std::find(std::begin(kPeerCommands), std::end(kPeerCommands), u.hCommand) == std::end(kPeerCommands)) {
        vErrors.push_back("command " + std::to_string(u.hCommand) + " is not a presence command");
        return;
    }
    const Member* pTo = ByUserId(u.hTo);
    if (!pTo) {
        vErrors.push_back("command " + std::to_string(u.hCommand) + " for presence user " + std::to_string(u.hTo) +
                          ", whom nobody is");
        return;
    }
    // Recorded after the sender id is stamped, so Relayed returns what the receiver gets.
    m_vRelayed.push_back(u);
    vOut.emplace_back(pTo->iConnection, u);
}

void FakePresenceRouter::Lost(int iConnection, Routed& vOut) {
    std::lock_guard<std::mutex> uGuard(m_uLock);
    Member* p = ByConnection(iConnection);
    // A connection that ended before it registered has no entry, so there is nobody to report as
    // gone.
    if (!p)
        return;
    // The entry is kept, as TellContacts still needs its employee id; only the connection is
    // cleared, which hides it from the lookups.
    p->iConnection = -1;
    TellContacts(*p, kGone, vOut);
}

int FakePresenceRouter::UserIdOf(int iEmployeeId) {
    std::lock_guard<std::mutex> uGuard(m_uLock);
    for (const Member& m : m_vMembers)
        if (m.iEmployeeId == iEmployeeId && m.iConnection >= 0)
            return m.iUserId;
    return 0;
}

bool FakePresenceRouter::OpenChat(FakeMeetingRouter& oRouter, int iSessionId, int iHostEmployeeId,
                                  const std::vector<std::pair<int, std::string>>& vMembers) {
    // Packets are collected under the lock and sent after its release. Route takes this lock while
    // the router's is held, so calling the router from inside it risks the opposite order and a
    // deadlock. Collecting first also means that one absent member fails the call before anything
    // is sent.
    Routed vOut;
    {
        std::lock_guard<std::mutex> uGuard(m_uLock);
        std::string sList;
        // Every member gets the same full list, itself included: (5, Ann) and (7, Bob) become
        // "5,Ann" and "7,Bob" with a tab between.
        for (const auto& [iEmployee, sName] : vMembers)
            sList += (sList.empty() ? "" : "\t") + std::to_string(iEmployee) + "," + sName;
        for (const auto& [iEmployee, sName] : vMembers) {
            const Member* pTo = nullptr;
            for (const Member& m : m_vMembers)
                if (m.iEmployeeId == iEmployee && m.iConnection >= 0)
                    pTo = &m;
            if (!pTo)
                return false;
            W2Packet a;
            a.hCommand = kChatOpened;
            a.hTo = uint16_t(pTo->iUserId);
            a.sExtra = WithNul("ChatSessionId=" + std::to_string(iSessionId) + "\rHostEmployeeId=" +
                               std::to_string(iHostEmployeeId) + "\rPariticipantList=" + sList);
            vOut.emplace_back(pTo->iConnection, a);
        }
    }
    for (const auto& [iConnection, u] : vOut)
        oRouter.SendTo(iConnection, W2Codec::Encode(u));
    return true;
}

std::vector<W2Packet> FakePresenceRouter::Relayed() {
    std::lock_guard<std::mutex> uGuard(m_uLock);
    return m_vRelayed;
}
