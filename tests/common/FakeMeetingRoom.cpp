/*
 * Plays the server side of a meeting for tests: it keeps the member list, answers the packets the
 * router hands it, and checks what presenters and viewers send. Install hooks Route and Lost into
 * the router's options. Route restores a packet's data, stamps its true sender and dispatches on
 * the command, and every reply goes through Send, which enciphers it for its receiver and queues
 * it in vOut. The cue and release methods work the other way, from the test to the members: they
 * queue packets under m_uLock and write them to the router once the lock is released.
 */
#include "common/FakeMeetingRoom.h"

#include <algorithm>
#include <cstring>

#include "common/SharingCommands.h"
#include "common/W2Codec.h"
#include "support/PayloadCipher.h"
#include "support/Scrambler.h"

namespace {

// Drops one closing NUL and no more, so a text without one passes unchanged and one ending in two
// keeps the first of them.
std::string Text(const std::string& s) {
    return s.empty() || s.back() != '\0' ? s : s.substr(0, s.size() - 1);
}

std::string WithNul(const std::string& s) { return s + std::string(1, '\0'); }

std::map<std::string, std::string> Keys(const std::string& sText) { return W2Codec::TextKeys(sText); }

// Data of commands 4000 to 4500, both ends included, travels as it is. Send and Route both ask
// here, so the two directions agree on what is enciphered.
bool Plain(uint16_t hCommand) { return hCommand >= 4000 && hCommand <= 4500; }

// Delta layout: frame id (2), item count (2), browser byte, flags, total size (4), delta id
// (2), two still bytes, size without the cache (4); items of a 16-byte header (x, y, width,
// height, type, data length at 9, cache operation at 13, cache index) and their data, none for
// a cache hit.
constexpr size_t DELTA_HEAD_SIZE = 18;
// The four 2-byte fields fill bytes 0 to 7, the type is at 8, the length at 9 to 12, the cache
// operation at 13 and the cache index at 14 and 15.
constexpr size_t ITEM_HEAD_SIZE = 16;
// An item with this cache operation has no data after its header, whatever its length field says.
constexpr uint8_t IMAGE_CACHE_EXISTED = 2;
// The largest delta a viewer accepts; the room keeps a delta's bytes only up to a smaller cap.
constexpr uint32_t MAX_DELTA_SIZE = 603979776;
// 67108864 bytes. A total between this and MAX_DELTA_SIZE is refused with a fault text of its own,
// since it is the room's limit and not the viewer's.
constexpr uint32_t ROOM_DELTA_CAP = 64u << 20;
// A cursor pushing record: total (4), hot spot (2), then 4 bytes per position; its receiver
// reads 16 bits of the total.
constexpr uint32_t CURSOR_PUSH_HEAD_SIZE = 6;
// With 6 bytes of head and 4 per position, the largest total that fits is 65534, for 16382
// positions.
constexpr uint32_t MAX_CURSOR_PUSH_SIZE = 65535;

// The casts to uint8_t keep a byte of 0x80 or more from being sign-extended where char is signed.
// Neither reader checks the range: the caller must know that the 2 or 4 bytes from i on exist.
uint32_t Be16(const std::string& s, size_t i) { return (uint32_t(uint8_t(s[i])) << 8) | uint8_t(s[i + 1]); }
uint32_t Be32(const std::string& s, size_t i) { return (Be16(s, i) << 16) | Be16(s, i + 2); }

// A whole decimal number (an optional minus, at least one digit, nothing else).
bool Number(const std::string& s, int& iValue) {
    // The minus is skipped only when something follows it. A lone "-" leaves i at 0 and fails the
    // digit check below, and an empty string fails at once because i equals its size.
    size_t i = s.size() > 1 && s[0] == '-' ? 1 : 0;
    if (i == s.size() || s.size() > 11)
        return false;
    for (size_t j = i; j < s.size(); ++j)
        if (s[j] < '0' || s[j] > '9')
            return false;
    iValue = std::atoi(s.c_str());
    return true;
}

// The text of an extra field that follows the senders' convention (ended by its NUL), or
// false with the fault in sFault.
bool ConventionalText(const std::string& sExtra, std::string& sText, std::string& sFault) {
    // find gives the first NUL, so asking that it be the last byte proves there is exactly one.
    // "a=1" followed by two NULs has its first at 3 but its last at 4, and is refused.
    if (sExtra.empty() || sExtra.back() != '\0' || sExtra.find('\0') != sExtra.size() - 1) {
        sFault = "an extra text without its one closing NUL";
        return false;
    }
    sText = sExtra.substr(0, sExtra.size() - 1);
    return true;
}

// Reads the keys of sText that vNames lists as numbers; false with the first one missing or
// not a number in sFault. With bOnly, a key that is not listed is a fault too.
bool NumberKeys(const std::string& sText, const std::vector<const char*>& vNames, std::map<std::string, int>& mValues,
                bool bOnly, std::string& sFault) {
    // Stops at the first bad key, so after false mValues may already hold the keys listed before
    // it.
    auto m = Keys(sText);
    for (const char* sName : vNames) {
        auto it = m.find(sName);
        int iValue = 0;
        if (it == m.end() || !Number(it->second, iValue)) {
            sFault = std::string("\"") + sName + "\" missing or not a number in \"" + sText + "\"";
            return false;
        }
        mValues[sName] = iValue;
    }
    // Each listed name was found by now, so with distinct names an equal count means there is no
    // other key.
    if (bOnly && m.size() != vNames.size()) {
        sFault = "keys beyond the expected ones in \"" + sText + "\"";
        return false;
    }
    return true;
}

}  // namespace

FakeMeetingRoom::FakeMeetingRoom(const Settings& uSettings)
    : m_uSettings(uSettings), m_sPayloadKey(PayloadKey(uSettings.sSessionKey)) {}

std::string FakeMeetingRoom::PayloadKey(const std::string& sSessionKey) {
    // Room for 4 characters per started group of 3 bytes, plus a NUL: a session key of 16 bytes
    // gets 4 * 6 + 1 = 25. The key is rewritten in place, so the buffer must have its final size
    // beforehand, and the zero fill ends the string.
    std::vector<char> v(4 * ((sSessionKey.size() + 2) / 3) + 1, '\0');
    std::memcpy(v.data(), sSessionKey.data(), sSessionKey.size());
    Scrambler::EncryptString(v.data(), "E", true);
    return v.data();
}

// The two functions capture this, so the room must outlive the router that runs with these
// options.
void FakeMeetingRoom::Install(FakeMeetingRouter::Options& uOptions) {
    uOptions.fRoute = [this](int iConnection, const W2Packet& u, Routed& vOut, std::vector<std::string>& vErrors) {
        Route(iConnection, u, vOut, vErrors);
    };
    uOptions.fLost = [this](int iConnection, Routed& vOut) { Lost(iConnection, vOut); };
}

// The result points into m_vMembers: use it only while m_uLock is held, and not after a join has
// added a member, which may move the records. Members who lost their connection have -1 here, so a
// lookup of -1 can find one of them.
FakeMeetingRoom::Member* FakeMeetingRoom::ByConnection(int iConnection) {
    for (Member& m : m_vMembers)
        if (m.iConnection == iConnection)
            return &m;
    return nullptr;
}

FakeMeetingRoom::Member* FakeMeetingRoom::ByUserId(int iUserId) {
    for (Member& m : m_vMembers)
        if (m.iUserId == iUserId)
            return &m;
    return nullptr;
}

// Takes its packet by value because the data is enciphered in place. A caller can therefore pass
// one plain packet for several members, and each copy gets its own receiver's key.
void FakeMeetingRoom::Send(Routed& vOut, int iConnection, W2Packet u) {
    if (m_uSettings.bCipher && !u.sData.empty() && !Plain(u.hCommand)) {
        // -1 answers the sender on its connection, before it has a key of its own.
        const Member* pTo = iConnection >= 0 ? ByConnection(iConnection) : nullptr;
        // A member has a key of its own only after a presenter's rejoin (23). Everybody else, and
        // a receiver that is not known as a member, gets the key derived from the room's session
        // key.
        const std::string& sKey = pTo && !pTo->sPayloadKey.empty() ? pTo->sPayloadKey : m_sPayloadKey;
        PayloadCipher::EncryptBuffer(u.sData.data(), u.sData.size(), sKey.c_str());
    }
    vOut.emplace_back(iConnection, std::move(u));
}

// Newcomers still waiting for the host's word are left out, as they are from the list.
void FakeMeetingRoom::ToOthers(Routed& vOut, int iExceptUserId, const W2Packet& u) {
    for (const Member& m : m_vMembers)
        if (m.iUserId != iExceptUserId && (m.bAdmitted || m.bHost))
            Send(vOut, m.iConnection, u);
}

std::string FakeMeetingRoom::ListText() {
    // Fields: name, (unused), present, id, type, uid, client type, agent, recording, audio
    // mode, PSTN, speaker, PIN, join sequence, audio status.
    // Lines are separated, not terminated: a line feed after the last record would be an
    // empty line, which a client taking every line as a record shows as a participant.
    std::string s;
    // The records come in the order of joining. A rejoin changes a record in place, so a member
    // keeps its position in the list even under a new id.
    for (const Member& m : m_vMembers) {
        if (!m.bAdmitted && !m.bHost)
            continue;
        if (!s.empty())
            s += "\n";
        // Fifteen fields parted by carriage returns. For a host Ann with id 1, type 5 and PIN 1001
        // the record starts with Ann, an empty field, Y, 1, 5 and uid-1-Ann, and ends with 1001,
        // the join sequence and 1.
        s += m.sUserName + "\r\rY\r" + std::to_string(m.iUserId) + "\r" + std::to_string(m.iUserType) + "\r" + m.sUserUid +
             "\r0\r0\rN\r" + std::to_string(m_uSettings.iAudioMode) + "\rN\rY\r" + std::to_string(m.iPin) + "\r" + std::to_string(m.iJoinSequenceId) + "\r1";
    }
    return s;
}

// Finds the old record by its uid, the one thing that stays the same across connections, and binds
// it to the new connection. A text without UserUid gives an empty string, which matches nobody
// because each uid starts with "uid-". Callers that need the old user id must read it before this
// call overwrites it.
FakeMeetingRoom::Member* FakeMeetingRoom::Rejoined(const std::string& sText, int iConnection) {
    auto k = Keys(sText);
    Member* pOld = nullptr;
    for (Member& m : m_vMembers)
        if (m.sUserUid == k["UserUid"])
            pOld = &m;
    if (!pOld)
        return nullptr;
    // From here on ByConnection finds the member by its new connection. The uid, PIN and join
    // sequence stay, so a member that joined as 2 keeps "uid-2-..." even when its id becomes 4.
    pOld->iConnection = iConnection;
    if (!m_uSettings.bRejoinKeepsId)
        pOld->iUserId = m_iNextUserId++;
    return pOld;
}

// The host is looked up as user id 1. Without one the request is dropped and the newcomer stays
// waiting.
void FakeMeetingRoom::AskTheHost(const Member& m, Routed& vOut) {
    Member* pHost = ByUserId(1);
    if (!pHost)
        return;
    W2Packet r;
    r.hCommand = 30;
    r.hTo = uint16_t(pHost->iUserId);
    r.sExtra = WithNul("UserId=" + std::to_string(m.iUserId) + "\rUserUid=" + m.sUserUid + "\rUserName=" + m.sUserName +
                       "\rUserAgent=0\rUserType=2\rClientType=0\rPinCreatedByRouter=" + std::to_string(m.iPin) +
                       "\rJoinSequenceId=" + std::to_string(m.iJoinSequenceId));
    // Held requests are kept by user id, one for each newcomer, until ReleaseJoin sends them.
    // Asking again under the same id replaces the earlier request.
    if (m_uSettings.bHoldJoins)
        m_mHeldJoins[m.iUserId] = r;
    else
        Send(vOut, pHost->iConnection, r);
}

W2Packet FakeMeetingRoom::RejoinNotice(const Member& m, bool bToItself) {
    W2Packet n;
    n.hCommand = 28;
    std::string s = "UserId=" + std::to_string(m.iUserId) + "\rUserUid=" + m.sUserUid + "\rUserName=" + m.sUserName +
                    "\rAudioMode=3\rPinCreatedByRouter=" + std::to_string(m.iPin) +
                    "\rJoinSequenceId=" + std::to_string(m.iJoinSequenceId);
    // The session key goes only into the member's own copy. The copies for the others carry its
    // identity alone.
    if (bToItself)
        s += "\rpsd=" + m_uSettings.sSessionKey;
    n.sExtra = WithNul(s);
    return n;
}

// A newcomer back while it waited for the host's word: answered with the reconnection notice
// (28 to it, with the session key) or as a join (31 under its id), the others told (28, which
// names its uid), and its join goes to the host again under that id. It gets no list: it is
// not admitted.
void FakeMeetingRoom::AnswerWaitingRejoin(Member& m, int iOldUserId, int iConnection, Routed& vOut) {
    // A request still held under the old id must go first: released later, it would ask the host
    // about an id that may no longer exist. AskTheHost below makes a new one under the current id.
    m_mHeldJoins.erase(iOldUserId);
    if (m_uSettings.eRejoinAnswer == Settings::RejoinAnswer::NOTICE) {
        W2Packet a = RejoinNotice(m, true);
        a.hTo = uint16_t(m.iUserId);
        Send(vOut, iConnection, a);
    } else {
        W2Packet a;
        a.hCommand = 31;
        a.hTo = uint16_t(m.iUserId);
        a.sExtra = WithNul("UserUid=" + m.sUserUid + "\rPin=" + std::to_string(m.iPin) + "\rJoinSequenceId=" +
                           std::to_string(m.iJoinSequenceId) + "\rpsd=" + m_uSettings.sSessionKey +
                           "\rMeetingType=" + std::to_string(m_uSettings.iMeetingType));
        Send(vOut, iConnection, a);
    }
    ToOthers(vOut, m.iUserId, RejoinNotice(m, false));
    AskTheHost(m, vOut);
}

// The list is sent as data and not as extra text, so with the cipher on each member's copy is
// enciphered with that member's key.
void FakeMeetingRoom::SendList(Routed& vOut) {
    const std::string sList = ListText();
    for (const Member& m : m_vMembers) {
        if (!m.bAdmitted && !m.bHost)
            continue;
        W2Packet u;
        u.hCommand = 17;
        u.hTo = uint16_t(m.iUserId);
        u.sData = WithNul(sList);
        Send(vOut, m.iConnection, u);
    }
}

// The order of the first steps matters. The data is deciphered with the sender's key, then the
// sender id is set, then the packet is recorded, so SeenPackets shows plain data and true ids.
// m_uLock is held throughout, and replies are only queued in vOut, not written here.
void FakeMeetingRoom::Route(int iConnection, const W2Packet& uWire, Routed& vOut, std::vector<std::string>& vErrors) {
    std::lock_guard<std::mutex> uGuard(m_uLock);
    // The work is done on a copy because uWire must keep the sender id the client wrote, which the
    // view-only request is checked against.
    W2Packet u = uWire;
    Member* pSender = ByConnection(iConnection);
    // Clients encipher their data once they hold the key, which comes with 31 and 32.
    if (m_uSettings.bCipher && pSender && !u.sData.empty() && !Plain(u.hCommand))
        PayloadCipher::EncryptBuffer(u.sData.data(), u.sData.size(),
                                     (pSender->sPayloadKey.empty() ? m_sPayloadKey : pSender->sPayloadKey).c_str());
    // The router, not the client, says who sent a packet.
    if (pSender)
        u.hFrom = uint16_t(pSender->iUserId);
    if (m_uSettings.bKeepSeen)
        m_vSeen.push_back({iConnection, u});
    const std::string sText = Text(u.sExtra);

    switch (u.hCommand) {
    case 0:
        return;
    // Asked before joining as well, so the answer goes to -1, the sender's own connection, and no
    // member record is needed.
    case 14: {
        W2Packet a;
        a.hCommand = 44;
        a.hTo = u.hFrom;
        a.sExtra = WithNul("Energy=0\rMeetingId=" + std::to_string(m_uSettings.iMeetingId) + "\rNumberOfAttendee=" +
                           std::to_string(m_vMembers.size()) + "\rUDPClientToServerConnected=N");
        Send(vOut, -1, a);
        return;
    }
    case 8:
    case 2: {
        // Command 8 starts the meeting as host, 2 joins it. A wrong meeting id gets 25 or 29 in
        // answer, and a join is also refused with reason 1004 while there is no user 1. A wrong
        // password refuses a join with reason 1003, but for a host it is only recorded as an error
        // and the start goes on.
        auto k = Keys(sText);
        if (std::atoi(k["MeetingId"].c_str()) != m_uSettings.iMeetingId || (u.hCommand == 2 && ByUserId(1) == nullptr)) {
            W2Packet a;
            a.hCommand = u.hCommand == 8 ? 25 : 29;
            if (u.hCommand == 2)
                a.sExtra = WithNul("Reason=1004");
            Send(vOut, -1, a);
            return;
        }
        if (k["Password"] != m_uSettings.sPassword) {
            if (u.hCommand == 2) {
                W2Packet a;
                a.hCommand = 29;
                a.sExtra = WithNul("Reason=1003");
                Send(vOut, -1, a);
                return;
            }
            vErrors.push_back("the host started the meeting with another password");
        }
        // The whole identity follows from the next id: a second user named Bob gets id 2,
        // "uid-2-Bob", PIN 1002 and, as an attendee, type 10.
        Member m;
        m.iConnection = iConnection;
        m.iUserId = m_iNextUserId++;
        m.sUserName = k["UserName"];
        m.sUserUid = "uid-" + std::to_string(m.iUserId) + "-" + m.sUserName;
        m.bHost = u.hCommand == 8;
        m.iUserType = m.bHost ? 5 : 10;
        m.iPin = 1000 + m.iUserId;
        m.iJoinSequenceId = m_iNextJoinSequence++;
        // Everybody but the host watches a meeting of type 3 through the relay.
        m.bViewOnly = !m.bHost && m_uSettings.iMeetingType == 3;
        // The record is stored before anything is sent, because SendList reads m_vMembers and must
        // find the host there. Storing may move the other records, so pSender and other pointers
        // into the list must not be used after this.
        m_vMembers.push_back(m);
        W2Packet a;
        a.hCommand = m.bHost ? 32 : 31;
        a.hTo = uint16_t(m.iUserId);
        std::string sAnswer = "UserUid=" + m.sUserUid + "\rPin=" + std::to_string(m.iPin) + "\rJoinSequenceId=" +
                              std::to_string(m.iJoinSequenceId) + "\rpsd=" + m_uSettings.sSessionKey;
        if (!m.bHost)
            sAnswer += "\rMeetingType=" + std::to_string(m_uSettings.iMeetingType);
        a.sExtra = WithNul(sAnswer);
        Send(vOut, -1, a);
        // A host is in at once and gets the list. An attendee has its answer but counts as waiting
        // until the host's command 4 admits it.
        if (m.bHost) {
            SendList(vOut);
        } else {
            AskTheHost(m, vOut);
        }
        return;
    }
    // The newcomer is marked as admitted before the loop, so it receives the admission itself and
    // the list that follows, together with those already in. An unknown UserId admits nobody, but
    // the packet and the list still go out.
    case 4: {
        auto k = Keys(sText);
        if (Member* pNew = ByUserId(std::atoi(k["UserId"].c_str())))
            pNew->bAdmitted = true;
        for (const Member& m : m_vMembers)
            if (m.bAdmitted || m.bHost)
                Send(vOut, m.iConnection, u);
        SendList(vOut);
        return;
    }
    // Goes to the addressee alone, even one not yet admitted. With no such member it is dropped.
    case 5: {
        Member* pTo = ByUserId(u.hTo);
        if (pTo)
            Send(vOut, pTo->iConnection, u);
        return;
    }
    case 48: {
        // An attendee back after a lost connection: a new id for its old record (or its own,
        // when the room's router gives it back).
        int iOldUserId = 0;
        // Both values are read before Rejoined runs, because it may replace the id, and
        // AnswerWaitingRejoin needs the old one to drop a held join.
        bool bWaiting = false;
        for (const Member& m : m_vMembers)
            if (m.sUserUid == Keys(sText)["UserUid"]) {
                iOldUserId = m.iUserId;
                bWaiting = !m.bAdmitted && !m.bHost;
            }
        // Only a newcomer that was still waiting is held back. Its record is left untouched, so
        // the new connection is not bound to it until ReleaseRejoins.
        if (bWaiting && m_uSettings.bHoldRejoins) {
            m_vHeldRejoins.push_back({iConnection, u});
            return;
        }
        Member* pOld = Rejoined(sText, iConnection);
        if (!pOld)
            return;
        if (!pOld->bAdmitted && !pOld->bHost) {
            AnswerWaitingRejoin(*pOld, iOldUserId, iConnection, vOut);
            return;
        }
        // Each member is told, and comparing addresses picks out the returning member, whose copy
        // alone carries the session key.
        for (const Member& m : m_vMembers) {
            W2Packet a = RejoinNotice(*pOld, &m == pOld);
            a.hTo = uint16_t(m.iUserId);
            Send(vOut, m.iConnection, a);
        }
        SendList(vOut);
        return;
    }
    case 23: {
        // A presenter back after a lost connection, answered as a join: a new id for its old
        // record, and a session key of its own when the room has one for it.
        Member* pOld = Rejoined(sText, iConnection);
        if (!pOld)
            return;
        pOld->iUserType = 6;
        // Without a key of its own the presenter is given the room's again, and the payload key
        // derived from it below equals the one it used before.
        const std::string sKey = m_uSettings.sRejoinSessionKey.empty() ? m_uSettings.sSessionKey : m_uSettings.sRejoinSessionKey;
        W2Packet a;
        a.hCommand = 31;
        a.hTo = uint16_t(pOld->iUserId);
        a.sExtra = WithNul("UserUid=" + pOld->sUserUid + "\rPin=" + std::to_string(pOld->iPin) + "\rJoinSequenceId=" +
                           std::to_string(pOld->iJoinSequenceId) + "\rpsd=" + sKey +
                           "\rMeetingType=" + std::to_string(m_uSettings.iMeetingType));
        Send(vOut, iConnection, a);
        // What follows the answer is enciphered with the key it carried.
        pOld->sPayloadKey = PayloadKey(sKey);
        SendList(vOut);
        return;
    }
    case 230: {
        // The mask tests bits of the user type: a host (5) and a rejoined presenter (6) share the
        // bit of value 4 with 0x85 and get the packet, while an attendee (10) shares none and does
        // not.
        for (const Member& m : m_vMembers)
            if ((m.iUserType & 0x85) && m.iUserId != u.hFrom)
                Send(vOut, m.iConnection, u);
        return;
    }
    // Swallowed on purpose: the default branch would relay it to other members.
    case 206:
        return;
    // fVoice runs with m_uLock held, so it must not call a method of this room that takes the
    // lock, or the thread would wait for itself.
    case 175:
        if (m_uSettings.fVoice)
            m_uSettings.fVoice(u.hFrom, u.sData);
        return;
    case VOVIEWER_UPDATE_REQUEST_ROUTER: {
        // The request is checked as the client wrote it: a viewer names itself as its sender.
        W2Packet uAsWritten = u;
        uAsWritten.hFrom = uWire.hFrom;
        ViewOnlyRequest(uAsWritten, pSender, vOut, vErrors);
        return;
    }
    case PRESENTER_RESPOND_FAST_VOVIEWER_ROUTER:
    case PRESENTER_RESPOND_SLOW_VOVIEWER_ROUTER:
        RelayPiece(u, vOut, vErrors);
        return;
    case PRESENTER_CURSOR_PUSHING_ROUTER:
        CursorPushPiece(u, vOut, vErrors);
        return;
    case PRESENTER_VIEW_ONLY_SIZES_ROUTER:
        ViewOnlySizes(u, vOut, vErrors);
        return;
    case PRESENTER_NO_VIDEO_CONFERENCE_ROUTER:
        CheckBare(u, "160", vErrors);
        return;
    case PRESENTER_SWITCH_TO_SLOW_CONNECTION_PARTICIPANT:
        // The presenter gave up pushing: the meeting goes to the slow relay, and every
        // participant hears it (their viewers leave push mode).
        CheckBare(u, "PRESENTER_SWITCH_TO_SLOW_CONNECTION_PARTICIPANT (336)", vErrors);
        // This takes effect with the next delta. One already under way on the fast relay keeps the
        // recipients fixed at its first piece.
        for (Member& m : m_vMembers)
            if (m.iUserId != u.hFrom)
                m.bGoodConnection = false;
        ToOthers(vOut, u.hFrom, u);
        return;
    case VIEWER_USE_SLOW_CONNECTION_ROUTER:
        CheckBare(u, "VIEWER_USE_SLOW_CONNECTION_ROUTER (309)", vErrors);
        if (pSender)
            pSender->bGoodConnection = false;
        return;
    default:
        // A command with no case of its own is relayed as it came: to everybody else when it is
        // addressed to 0, otherwise to the member named. An id that belongs to nobody drops the
        // packet without an error.
        if (u.hTo == 0) {
            ToOthers(vOut, u.hFrom, u);
        } else if (Member* pTo = ByUserId(u.hTo)) {
            Send(vOut, pTo->iConnection, u);
        }
        return;
    }
}

// The record stays in the list without a connection, so that a later 48 or 23 can find it by its
// uid.
void FakeMeetingRoom::Lost(int iConnection, Routed& vOut) {
    std::lock_guard<std::mutex> uGuard(m_uLock);
    Member* p = ByConnection(iConnection);
    if (!p)
        return;
    const int iUserId = p->iUserId;
    const std::string sUserUid = p->sUserUid;
    // Cleared before the loop, so the lost member is skipped like the others who have no
    // connection.
    p->iConnection = -1;
    for (const Member& m : m_vMembers) {
        if (m.iConnection < 0)
            continue;
        // Each connected member hears both commands, 42 first, with the same text, and that
        // includes newcomers still waiting.
        for (uint16_t hCommand : {uint16_t(42), uint16_t(43)}) {
            W2Packet a;
            a.hCommand = hCommand;
            a.hTo = uint16_t(m.iUserId);
            a.sExtra = WithNul("UserId=" + std::to_string(iUserId) + "\rUserUid=" + sUserUid);
            Send(vOut, m.iConnection, a);
        }
    }
}

// With iOnlyUserId 0 the packet goes to each connected member but the sender, admitted or not, and
// is addressed to 0. sExtra is passed without its closing NUL, which is added here; an empty text
// stays empty and gets none.
void FakeMeetingRoom::Cue(FakeMeetingRouter& oRouter, uint16_t hCommand, const std::string& sExtra, uint16_t hFrom,
                          const std::string& sData, int iOnlyUserId) {
    Routed vOut;
    {
        std::lock_guard<std::mutex> uGuard(m_uLock);
        for (const Member& m : m_vMembers) {
            // A cue to everybody skips its sender; one to a member goes to that member even when
            // it names the member as its sender (what a client sends itself through the router).
            if (m.iConnection < 0 || (iOnlyUserId ? m.iUserId != iOnlyUserId : m.iUserId == hFrom))
                continue;
            W2Packet u;
            u.hCommand = hCommand;
            u.hFrom = hFrom;
            u.hTo = uint16_t(iOnlyUserId);
            u.sExtra = sExtra.empty() ? std::string() : WithNul(sExtra);
            u.sData = sData;
            Send(vOut, m.iConnection, u);
        }
    }
    // One write per packet, after the lock is released. CueTogether is there for packets that must
    // go out in a single write.
    for (auto& r : vOut)
        oRouter.SendTo(r.first, W2Codec::Encode(r.second));
}

// Sends the packets to one member as a single block of bytes, so the client can find several of
// them in one read. Each keeps the sender and receiver ids the caller gave it; only the closing
// NUL of the extra text and the cipher are added.
void FakeMeetingRoom::CueTogether(FakeMeetingRouter& oRouter, const std::vector<W2Packet>& vPackets, int iOnlyUserId) {
    Routed vOut;
    int iConnection = -1;
    {
        std::lock_guard<std::mutex> uGuard(m_uLock);
        const Member* pTo = ByUserId(iOnlyUserId);
        if (!pTo || pTo->iConnection < 0)
            return;
        // Copied out because pTo may be used only under the lock, while the write comes after it.
        iConnection = pTo->iConnection;
        for (W2Packet u : vPackets) {
            u.sExtra = u.sExtra.empty() ? std::string() : WithNul(u.sExtra);
            Send(vOut, iConnection, u);
        }
    }
    std::string sBytes;
    for (auto& r : vOut)
        sBytes += W2Codec::Encode(r.second);
    oRouter.SendTo(iConnection, sBytes);
}

void FakeMeetingRoom::ReleaseJoin(FakeMeetingRouter& oRouter, int iUserId) {
    Routed vOut;
    {
        std::lock_guard<std::mutex> uGuard(m_uLock);
        auto it = m_mHeldJoins.find(iUserId);
        const Member* pHost = ByUserId(1);
        // Without a host the request stays held, so a later call can still deliver it.
        if (it == m_mHeldJoins.end() || !pHost)
            return;
        Send(vOut, pHost->iConnection, it->second);
        m_mHeldJoins.erase(it);
    }
    for (auto& r : vOut)
        oRouter.SendTo(r.first, W2Codec::Encode(r.second));
}

// Answers the rejoins that Route held back, in the order they came. fWithAnswer may add packets
// for the returning member right behind its answer. It gets the member's new id and is called with
// m_uLock held, so it must not call room methods that take the lock.
void FakeMeetingRoom::ReleaseRejoins(FakeMeetingRouter& oRouter,
                                     const std::function<std::vector<W2Packet>(int iUserId)>& fWithAnswer) {
    Routed vOut;
    {
        std::lock_guard<std::mutex> uGuard(m_uLock);
        std::vector<std::pair<int, W2Packet>> vHeld;
        // The swap empties the held list, so each rejoin is answered once. One whose uid is
        // unknown is skipped and not held again.
        vHeld.swap(m_vHeldRejoins);
        for (const auto& [iConnection, u] : vHeld) {
            const std::string sText = Text(u.sExtra);
            int iOldUserId = 0;
            for (const Member& m : m_vMembers)
                if (m.sUserUid == Keys(sText)["UserUid"])
                    iOldUserId = m.iUserId;
            Member* pOld = Rejoined(sText, iConnection);
            if (!pOld)
                continue;
            AnswerWaitingRejoin(*pOld, iOldUserId, iConnection, vOut);
            if (fWithAnswer)
                for (W2Packet w : fWithAnswer(pOld->iUserId)) {
                    w.sExtra = w.sExtra.empty() ? std::string() : WithNul(w.sExtra);
                    Send(vOut, iConnection, w);
                }
        }
    }
    // Flush joins the answer and the packets added to it into one write, which the
    // packet-by-packet loops of the other methods would not do.
    Flush(oRouter, vOut);
}

// Packets for connections 3, 5 and 3 become two writes: first both packets for 3, in their order,
// then the one for 5. Order is kept within a connection, not between connections.
void FakeMeetingRoom::Flush(FakeMeetingRouter& oRouter, Routed& vOut) {
    std::vector<std::pair<int, std::string>> vWrites;
    for (auto& r : vOut) {
        auto it = std::find_if(vWrites.begin(), vWrites.end(), [&r](const auto& w) { return w.first == r.first; });
        if (it == vWrites.end())
            it = vWrites.insert(vWrites.end(), {r.first, std::string()});
        it->second += W2Codec::Encode(r.second);
    }
    for (const auto& [iConnection, sBytes] : vWrites)
        oRouter.SendTo(iConnection, sBytes);
}

int FakeMeetingRoom::HeldRejoins() {
    std::lock_guard<std::mutex> uGuard(m_uLock);
    return int(m_vHeldRejoins.size());
}

void FakeMeetingRoom::CueList(FakeMeetingRouter& oRouter) {
    Routed vOut;
    {
        std::lock_guard<std::mutex> uGuard(m_uLock);
        SendList(vOut);
    }
    for (auto& r : vOut)
        oRouter.SendTo(r.first, W2Codec::Encode(r.second));
}

// Only records the fault. The callers carry on and act on the command all the same.
void FakeMeetingRoom::CheckBare(const W2Packet& u, const char* sName, std::vector<std::string>& vErrors) {
    if (u.hTo != 0 || !u.sExtra.empty() || !u.sData.empty())
        vErrors.push_back(std::string(sName) + " from " + std::to_string(u.hFrom) +
                          " is not a bare packet to the router (to " + std::to_string(u.hTo) + ", extra " +
                          std::to_string(u.sExtra.size()) + " bytes, data " + std::to_string(u.sData.size()) + " bytes)");
}

bool FakeMeetingRoom::NextInSequence(int& iLast, uint16_t hSequence) {
    // A negative iLast means nothing has come yet, so any number is accepted. The cast makes 0
    // follow 65535, and 0 or 1 is accepted at any time as a fresh start.
    const bool bNext = iLast < 0 || hSequence == uint16_t(iLast + 1) || hSequence <= 1;
    // Updated even after a fault, so a gap is reported once: after 7, a 9 is a fault and the 10
    // behind it is not.
    iLast = hSequence;
    return bNext;
}

// Turns a viewer's update request into the relay's request to the presenter. Any failed check
// records one fault and sends nothing, and the viewer's record changes only after all checks have
// passed.
void FakeMeetingRoom::ViewOnlyRequest(const W2Packet& u, Member* pSender, Routed& vOut, std::vector<std::string>& vErrors) {
    const std::string sWhat = "VOVIEWER_UPDATE_REQUEST_ROUTER (108) from " + std::to_string(u.hFrom) + ": ";
    if (!pSender || pSender->iUserId != u.hFrom) {
        vErrors.push_back(sWhat + "the sender id is not the member's on that connection");
        return;
    }
    Member* pPresenter = u.hTo != 0 ? ByUserId(u.hTo) : nullptr;
    // Address 0 is refused here, as is a presenter whose connection is lost.
    if (!pPresenter || pPresenter->iConnection < 0) {
        vErrors.push_back(sWhat + "addressed to " + std::to_string(u.hTo) + ", who is not a member here");
        return;
    }
    if (!u.sData.empty()) {
        vErrors.push_back(sWhat + "carries " + std::to_string(u.sData.size()) + " data bytes");
        return;
    }
    std::string sText, sFault;
    std::map<std::string, int> m;
    if (!ConventionalText(u.sExtra, sText, sFault) ||
        !NumberKeys(sText, {"RequestedStill", "CurrentDeltaId", "RequestedStillByBrowserAgent", "RequestId", "FrameId"}, m,
                    true, sFault)) {
        vErrors.push_back(sWhat + sFault);
        return;
    }
    // A valid request makes its sender a view-only member, so it receives deltas from the next
    // first piece on. RequestId is not passed to the presenter but kept here, and RelayPiece
    // returns it with each piece.
    pSender->bViewOnly = true;
    pSender->iRequestId = m["RequestId"];
    W2Packet a;
    a.hCommand = ROUTER_VOVIEWER_REQUEST_PRESENTER;
    // The presenter sees the relay as the sender, not the viewer. The choice between the two relay
    // ids follows the viewer's connection.
    a.hFrom = pSender->bGoodConnection ? RELAY_GOOD_CONNECTION : RELAY_POOR_CONNECTION;
    a.hTo = u.hTo;
    a.sExtra = WithNul("RequestedStill=" + std::to_string(m["RequestedStill"]) + "\rCurrentDeltaId=" +
                       std::to_string(m["CurrentDeltaId"]) + "\rRequestedStillByBrowserAgent=" +
                       std::to_string(m["RequestedStillByBrowserAgent"]) + "\rSupportBrowser=" +
                       (pSender->bSupportBrowser ? "1" : "0") + "\rInGoodConnection=" +
                       (pSender->bGoodConnection ? "Y" : "N"));
    Send(vOut, pPresenter->iConnection, a);
}

// Walks the items of a complete delta and returns the first fault, or an empty string. Two items,
// one a cache hit and one with 100 data bytes, must end at 18 + 16 + 16 + 100 = 150. The delta
// must be at least as long as its head, which RelayPiece has made sure of.
std::string FakeMeetingRoom::DeltaItemsFault(const std::string& sDelta) {
    const uint32_t iCount = Be16(sDelta, 2);
    size_t i = DELTA_HEAD_SIZE;
    for (uint32_t n = 0; n < iCount; ++n) {
        // i never passes the size, so the subtraction cannot wrap. Comparing against what is left
        // also avoids adding a length from the packet to i before it is known to fit.
        if (ITEM_HEAD_SIZE > sDelta.size() - i)
            return "item " + std::to_string(n) + "'s header at " + std::to_string(i) + " reaches past the delta";
        const uint32_t lLength = Be32(sDelta, i + 9);
        const bool bHit = uint8_t(sDelta[i + 13]) == IMAGE_CACHE_EXISTED;
        i += ITEM_HEAD_SIZE;
        if (!bHit && lLength > sDelta.size() - i)
            return "item " + std::to_string(n) + "'s " + std::to_string(lLength) + " data bytes at " + std::to_string(i) +
                   " reach past the delta";
        if (!bHit)
            i += lLength;
    }
    if (i != sDelta.size())
        return std::to_string(sDelta.size() - i) + " bytes after the last item";
    return {};
}

// Passes each piece on as soon as it has arrived and collects the bytes beside that, so the items
// are checked only after the viewers have the whole delta. A fault in the items is recorded but
// holds nothing back.
void FakeMeetingRoom::RelayPiece(const W2Packet& u, Routed& vOut, std::vector<std::string>& vErrors) {
    const bool bGood = u.hCommand == PRESENTER_RESPOND_FAST_VOVIEWER_ROUTER;
    const std::string sWhat = std::string(bGood ? "PRESENTER_RESPOND_FAST_VOVIEWER_ROUTER (110)"
                                                : "PRESENTER_RESPOND_SLOW_VOVIEWER_ROUTER (238)") +
                              " from " + std::to_string(u.hFrom) + ": ";
    // The fast and the slow relay each have their own sequence, unfinished delta, recipients and
    // count, so their pieces may interleave.
    Relay& r = RelayOf(bGood);
    if (!NextInSequence(r.iLastSequence, u.hSequence))
        vErrors.push_back(sWhat + "sequence number " + std::to_string(u.hSequence) + " does not follow the previous one");
    if (u.hTo != 0 || !u.sExtra.empty() || u.sData.empty()) {
        vErrors.push_back(sWhat + "not a delta piece to the router (to " + std::to_string(u.hTo) + ", extra " +
                          std::to_string(u.sExtra.size()) + " bytes, data " + std::to_string(u.sData.size()) + " bytes)");
        return;
    }
    Pieces& d = r.uDelta;
    // A total of 0 means no delta is under way, so this piece must open one.
    if (d.lTotal == 0) {
        // A delta's first piece holds its whole head.
        if (u.sData.size() < DELTA_HEAD_SIZE) {
            vErrors.push_back(sWhat + "a first piece of " + std::to_string(u.sData.size()) + " bytes holds no delta head");
            return;
        }
        const uint32_t lTotal = Be32(u.sData, 6);
        const uint32_t iCount = Be16(u.sData, 2);
        const uint32_t hFrameId = Be16(u.sData, 0);
        const uint32_t bFlags = uint8_t(u.sData[5]);
        // The total must at least cover the headers: 3 items need 18 + 48 = 66 bytes. Frame ids
        // are 0 to 1023 or 0xFFFF. Flags may have bits in the lower three or in the next three but
        // not in both, so 9 is refused.
        std::string sFault;
        if (lTotal < DELTA_HEAD_SIZE + ITEM_HEAD_SIZE * iCount || lTotal > MAX_DELTA_SIZE)
            sFault = "total size " + std::to_string(lTotal) + " for " + std::to_string(iCount) + " items";
        else if (lTotal > ROOM_DELTA_CAP)
            sFault = "total size " + std::to_string(lTotal) + " above what the room keeps";
        else if (hFrameId >= 1024 && hFrameId != 0xFFFF)
            sFault = "frame id " + std::to_string(hFrameId);
        else if ((bFlags & 0x07) && (bFlags & 0x38))
            sFault = "flags " + std::to_string(bFlags) + " mark a still and an incremental frame at once";
        if (!sFault.empty()) {
            vErrors.push_back(sWhat + sFault);
            return;
        }
        // Set only after the head has passed. A refused head leaves the total at 0, and the next
        // piece is read as a head again.
        d.lTotal = lTotal;
        d.sBytes.clear();
        // The recipients are fixed for the whole delta, so a viewer that arrives or changes relay
        // midway does not get a part without its beginning.
        r.vRecipients.clear();
        for (const Member& m : m_vMembers)
            if (m.bViewOnly && m.bGoodConnection == bGood && m.iConnection >= 0 && m.iUserId != u.hFrom)
                r.vRecipients.push_back(m.iUserId);
    }
    if (u.sData.size() > d.lTotal - d.sBytes.size()) {
        vErrors.push_back(sWhat + "a piece of " + std::to_string(u.sData.size()) + " bytes reaches past the delta's total of " +
                          std::to_string(d.lTotal) + " at " + std::to_string(d.sBytes.size()));
        // The unfinished delta is given up, and the next piece must start a new one.
        d = Pieces();
        return;
    }
    d.sBytes += u.sData;
    // The member is looked up again for each piece, because a recipient may have lost its
    // connection or got a new id since the delta began. Such a one is passed over.
    for (int iUserId : r.vRecipients) {
        const Member* pTo = ByUserId(iUserId);
        if (!pTo || pTo->iConnection < 0)
            continue;
        W2Packet a;
        a.hCommand = ROUTER_RESPOND_REQUEST_VOVIEWER;
        a.hTo = uint16_t(iUserId);
        a.sExtra = WithNul("RequestId=" + std::to_string(pTo->iRequestId));
        a.sData = u.sData;
        Send(vOut, pTo->iConnection, a);
    }
    if (d.sBytes.size() < d.lTotal)
        return;
    const std::string sFault = DeltaItemsFault(d.sBytes);
    if (!sFault.empty())
        vErrors.push_back(sWhat + "delta of " + std::to_string(d.lTotal) + " bytes: " + sFault);
    else
        ++r.iDeltas;
    // Reset whether or not the items were sound, so the next piece opens a new delta.
    d = Pieces();
}

// Handles a cursor record as RelayPiece does a delta: sequence, shape, head, then bounds. There is
// one record under way for the whole room, and its pieces go to admitted members and the host, not
// just the view-only ones.
void FakeMeetingRoom::CursorPushPiece(const W2Packet& u, Routed& vOut, std::vector<std::string>& vErrors) {
    const std::string sWhat = "PRESENTER_CURSOR_PUSHING_ROUTER (133) from " + std::to_string(u.hFrom) + ": ";
    if (!NextInSequence(m_iLastCursorPushSequence, u.hSequence))
        vErrors.push_back(sWhat + "sequence number " + std::to_string(u.hSequence) + " does not follow the previous one");
    if (u.hTo != 0 || !u.sExtra.empty() || u.sData.empty()) {
        vErrors.push_back(sWhat + "not a record piece to the router (to " + std::to_string(u.hTo) + ", extra " +
                          std::to_string(u.sExtra.size()) + " bytes, data " + std::to_string(u.sData.size()) + " bytes)");
        return;
    }
    Pieces& c = m_uCursorPush;
    if (c.lTotal == 0) {
        // A first piece too short to hold the head counts as total 0 and fails the check below. A
        // total of 14 passes, being 6 + 2 * 4 for two positions, while 12 does not, as 6 is no
        // multiple of 4.
        const uint32_t lTotal = u.sData.size() >= CURSOR_PUSH_HEAD_SIZE ? Be32(u.sData, 0) : 0;
        // At least one position: the presenter sends nothing for none.
        if (lTotal < CURSOR_PUSH_HEAD_SIZE + 4 || lTotal > MAX_CURSOR_PUSH_SIZE || (lTotal - CURSOR_PUSH_HEAD_SIZE) % 4) {
            vErrors.push_back(sWhat + "a first piece of " + std::to_string(u.sData.size()) + " bytes announcing " +
                              std::to_string(lTotal) + " is no cursor pushing head");
            return;
        }
        c.lTotal = lTotal;
        c.sBytes.clear();
    }
    if (u.sData.size() > c.lTotal - c.sBytes.size()) {
        vErrors.push_back(sWhat + "a piece of " + std::to_string(u.sData.size()) + " bytes reaches past the record's total of " +
                          std::to_string(c.lTotal));
        c = Pieces();
        return;
    }
    c.sBytes += u.sData;
    // Resetting before the relay loop is fine because the loop sends u.sData, not the collected
    // bytes.
    if (c.sBytes.size() == c.lTotal)
        c = Pieces();
    W2Packet a;
    a.hCommand = ROUTER_PRESENTER_CURSOR_PUSHING_ALL;
    a.hFrom = u.hFrom;
    a.sData = u.sData;
    for (const Member& m : m_vMembers)
        if (m.iUserId != u.hFrom && m.iConnection >= 0 && (m.bAdmitted || m.bHost)) {
            a.hTo = uint16_t(m.iUserId);
            Send(vOut, m.iConnection, a);
        }
}

// Needs the four sizes as whole numbers that are not negative, and no other key. Zero is accepted.
// The text then goes on to the view-only members byte for byte, with the closing NUL it came with.
void FakeMeetingRoom::ViewOnlySizes(const W2Packet& u, Routed& vOut, std::vector<std::string>& vErrors) {
    const std::string sWhat = "105 from " + std::to_string(u.hFrom) + ": ";
    std::string sText, sFault;
    std::map<std::string, int> m;
    if (u.hTo != 0 || !u.sData.empty()) {
        vErrors.push_back(sWhat + "not a text to the router (to " + std::to_string(u.hTo) + ", data " +
                          std::to_string(u.sData.size()) + " bytes)");
        return;
    }
    if (!ConventionalText(u.sExtra, sText, sFault) ||
        !NumberKeys(sText, {"ScreenWidth", "ScreenHeight", "ViewportWidth", "ViewportHeight"}, m, true, sFault)) {
        vErrors.push_back(sWhat + sFault);
        return;
    }
    for (const auto& k : m)
        if (k.second < 0) {
            vErrors.push_back(sWhat + "a negative " + k.first);
            return;
        }
    // The view-only members learn the presenter's screen from the router alone.
    W2Packet a;
    a.hCommand = ROUTER_PRESENTER_SETTING_VOVIEWER;
    a.hFrom = u.hFrom;
    a.sExtra = u.sExtra;
    for (const Member& mb : m_vMembers)
        if (mb.bViewOnly && mb.iConnection >= 0 && mb.iUserId != u.hFrom) {
            a.hTo = uint16_t(mb.iUserId);
            Send(vOut, mb.iConnection, a);
        }
}

void FakeMeetingRoom::CuePresenterSetting(FakeMeetingRouter& oRouter, int iPresenterUserId) {
    Cue(oRouter, ROUTER_PRESENTER_SETTING_PRESENTER, "", 0, "", iPresenterUserId);
}

// Viewer 0 stands for the view-only viewers as a whole, for whom the good-connection relay asks.
// Any other id asks in that viewer's own name, with another command.
void FakeMeetingRoom::CueStillPush(FakeMeetingRouter& oRouter, int iPresenterUserId, int iViewerUserId) {
    if (iViewerUserId == 0)
        Cue(oRouter, ROUTER_VOVIEWER_REQUEST_STILL_PUSH_PRESENTER, "", RELAY_GOOD_CONNECTION, "", iPresenterUserId);
    else
        Cue(oRouter, ROUTER_VIEWER_FULL_SCREEN_UPDATE_REQUEST_PUSH_PRESENTER, "", uint16_t(iViewerUserId), "", iPresenterUserId);
}

// Makes the same choice as CueStillPush. A delay of 250 is sent as the text "delay=250".
void FakeMeetingRoom::CueViewerDelay(FakeMeetingRouter& oRouter, int iPresenterUserId, int iDelay, int iViewerUserId) {
    const std::string sDelay = "delay=" + std::to_string(iDelay);
    if (iViewerUserId == 0)
        Cue(oRouter, ROUTER_VOVIEWER_UPDATE_STATUS_PUSH_PRESENTER, sDelay, RELAY_GOOD_CONNECTION, "", iPresenterUserId);
    else
        Cue(oRouter, ROUTER_VIEWER_UPDATE_STATUS_PUSH_PRESENTER, sDelay, uint16_t(iViewerUserId), "", iPresenterUserId);
}

// Takes m_uLock itself, so it must be called without it. An unknown id gives a text with an empty
// UserUid.
std::string FakeMeetingRoom::PresenterReadyText(int iPresenterUserId) {
    std::string sUid;
    {
        std::lock_guard<std::mutex> uGuard(m_uLock);
        if (const Member* p = ByUserId(iPresenterUserId))
            sUid = p->sUserUid;
    }
    return "UserId=" + std::to_string(iPresenterUserId) + "\rUserUid=" + sUid;
}

void FakeMeetingRoom::CuePresenterReady(FakeMeetingRouter& oRouter, int iPresenterUserId, int iOnlyUserId,
                                        bool bOneMember) {
    const uint16_t hCommand = bOneMember ? ROUTER_PRESENTER_READY_PARTICIPANT : ROUTER_PRESENTER_READY_ALL;
    // The settings decide whether the notice names the presenter as its sender or comes from 0.
    // The text names the presenter either way.
    const uint16_t hFrom =
        m_uSettings.ePresenterStamp == Settings::PresenterStamp::PRESENTER ? uint16_t(iPresenterUserId) : uint16_t(0);
    const std::string sText = PresenterReadyText(iPresenterUserId);
    if (iOnlyUserId) {
        Cue(oRouter, hCommand, sText, hFrom, "", iOnlyUserId);
        return;
    }
    // The presenter is not told it is ready: a notice would make it a viewer of itself.
    std::vector<int> vOthers;
    // Members returns a copy and releases the lock, which Cue needs to take for itself below. Each
    // of the others gets its own cue, addressed to its id.
    for (const Member& m : Members())
        if (m.iUserId != iPresenterUserId && m.iConnection >= 0)
            vOthers.push_back(m.iUserId);
    for (int iUserId : vOthers)
        Cue(oRouter, hCommand, sText, hFrom, "", iUserId);
}

// False means there is no such member and nothing was changed. RelayPiece reads the flag when a
// delta starts, so a change made midway counts from the next one.
bool FakeMeetingRoom::SetViewOnly(int iUserId, bool bViewOnly) {
    std::lock_guard<std::mutex> uGuard(m_uLock);
    Member* p = ByUserId(iUserId);
    if (p)
        p->bViewOnly = bViewOnly;
    return p != nullptr;
}

// Moves a view-only member between the fast and the slow relay, also from the next delta on. It
// can undo what commands 336 and 309 set.
bool FakeMeetingRoom::SetGoodConnection(int iUserId, bool bGood) {
    std::lock_guard<std::mutex> uGuard(m_uLock);
    Member* p = ByUserId(iUserId);
    if (p)
        p->bGoodConnection = bGood;
    return p != nullptr;
}

// Seen by the presenter as SupportBrowser in the next request ViewOnlyRequest passes on.
bool FakeMeetingRoom::SetSupportBrowser(int iUserId, bool bSupportBrowser) {
    std::lock_guard<std::mutex> uGuard(m_uLock);
    Member* p = ByUserId(iUserId);
    if (p)
        p->bSupportBrowser = bSupportBrowser;
    return p != nullptr;
}

// Counts the deltas that arrived whole and whose items added up, one count per relay. It grows
// even when a delta had no recipients.
int FakeMeetingRoom::RelayedDeltas(bool bGoodConnection) {
    std::lock_guard<std::mutex> uGuard(m_uLock);
    return RelayOf(bGoodConnection).iDeltas;
}

// A copy, so the caller can go through it without the lock while the meeting goes on. It does not
// follow later changes.
std::vector<FakeMeetingRoom::Member> FakeMeetingRoom::Members() {
    std::lock_guard<std::mutex> uGuard(m_uLock);
    return m_vMembers;
}

// Stays empty unless bKeepSeen is set. Packets are in the order Route took them, and the ones it
// went on to refuse are among them.
std::vector<FakeMeetingRoom::Seen> FakeMeetingRoom::SeenPackets() {
    std::lock_guard<std::mutex> uGuard(m_uLock);
    return m_vSeen;
}

// The first member with that name, or 0 if there is none. A rejoin may give a member a new id, so
// ask again after one rather than keep the old result.
int FakeMeetingRoom::UserIdOf(const std::string& sUserName) {
    std::lock_guard<std::mutex> uGuard(m_uLock);
    for (const Member& m : m_vMembers)
        if (m.sUserName == sUserName)
            return m.iUserId;
    return 0;
}
