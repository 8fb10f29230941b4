#include "common/FakeMeetingRoom.h"

#include <cstring>

#include "support/PayloadCipher.h"
#include "support/Scrambler.h"

namespace {

std::string Text(const std::string& s) {
    return s.empty() || s.back() != '\0' ? s : s.substr(0, s.size() - 1);
}

std::string WithNul(const std::string& s) { return s + std::string(1, '\0'); }

std::map<std::string, std::string> Keys(const std::string& sText) {
    std::map<std::string, std::string> m;
    size_t i = 0;
    for (;;) {
        size_t j = sText.find('\r', i);
        std::string sLine = sText.substr(i, j == std::string::npos ? std::string::npos : j - i);
        size_t e = sLine.find('=');
        if (e != std::string::npos)
            m[sLine.substr(0, e)] = sLine.substr(e + 1);
        if (j == std::string::npos)
            return m;
        i = j + 1;
    }
}

bool Plain(uint16_t hCommand) { return hCommand >= 4000 && hCommand <= 4500; }

}  // namespace

FakeMeetingRoom::FakeMeetingRoom(const Settings& uSettings)
    : m_uSettings(uSettings), m_sPayloadKey(PayloadKey(uSettings.sSessionKey)) {}

std::string FakeMeetingRoom::PayloadKey(const std::string& sSessionKey) {
    std::vector<char> v(4 * ((sSessionKey.size() + 2) / 3) + 1, '\0');
    std::memcpy(v.data(), sSessionKey.data(), sSessionKey.size());
    Scrambler::EncryptString(v.data(), "E", true);
    return v.data();
}

void FakeMeetingRoom::Install(FakeMeetingRouter::Options& uOptions) {
    uOptions.fRoute = [this](int iConnection, const W2Packet& u, Routed& vOut, std::vector<std::string>& vErrors) {
        Route(iConnection, u, vOut, vErrors);
    };
    uOptions.fLost = [this](int iConnection, Routed& vOut) { Lost(iConnection, vOut); };
}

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

void FakeMeetingRoom::Send(Routed& vOut, int iConnection, W2Packet u) {
    if (m_uSettings.bCipher && !u.sData.empty() && !Plain(u.hCommand))
        PayloadCipher::EncryptBuffer(u.sData.data(), u.sData.size(), m_sPayloadKey.c_str());
    vOut.emplace_back(iConnection, std::move(u));
}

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
    for (const Member& m : m_vMembers) {
        if (!m.bAdmitted && !m.bHost)
            continue;
        if (!s.empty())
            s += "\n";
        s += m.sUserName + "\r\rY\r" + std::to_string(m.iUserId) + "\r" + std::to_string(m.iUserType) + "\r" + m.sUserUid +
             "\r0\r0\rN\r" + std::to_string(m_uSettings.iAudioMode) + "\rN\rY\r" + std::to_string(m.iPin) + "\r" + std::to_string(m.iJoinSequenceId) + "\r1";
    }
    return s;
}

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

void FakeMeetingRoom::Route(int iConnection, const W2Packet& uWire, Routed& vOut, std::vector<std::string>& vErrors) {
    std::lock_guard<std::mutex> uGuard(m_uLock);
    W2Packet u = uWire;
    Member* pSender = ByConnection(iConnection);
    // Clients encipher their data once they hold the key, which comes with 31 and 32.
    if (m_uSettings.bCipher && pSender && !u.sData.empty() && !Plain(u.hCommand))
        PayloadCipher::EncryptBuffer(u.sData.data(), u.sData.size(), m_sPayloadKey.c_str());
    if (m_uSettings.bKeepSeen)
        m_vSeen.push_back({iConnection, u});
    const std::string sText = Text(u.sExtra);

    switch (u.hCommand) {
    case 0:
        return;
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
        Member m;
        m.iConnection = iConnection;
        m.iUserId = m_iNextUserId++;
        m.sUserName = k["UserName"];
        m.sUserUid = "uid-" + std::to_string(m.iUserId) + "-" + m.sUserName;
        m.bHost = u.hCommand == 8;
        m.iUserType = m.bHost ? 5 : 10;
        m.iPin = 1000 + m.iUserId;
        m.iJoinSequenceId = m_iNextJoinSequence++;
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
        if (m.bHost) {
            SendList(vOut);
        } else if (Member* pHost = ByUserId(1)) {
            W2Packet r;
            r.hCommand = 30;
            r.hTo = uint16_t(pHost->iUserId);
            r.sExtra = WithNul("UserId=" + std::to_string(m.iUserId) + "\rUserUid=" + m.sUserUid + "\rUserName=" + m.sUserName +
                               "\rUserAgent=0\rUserType=2\rClientType=0\rPinCreatedByRouter=" + std::to_string(m.iPin) +
                               "\rJoinSequenceId=" + std::to_string(m.iJoinSequenceId));
            Send(vOut, pHost->iConnection, r);
        }
        return;
    }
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
    case 5: {
        Member* pTo = ByUserId(u.hTo);
        if (pTo)
            Send(vOut, pTo->iConnection, u);
        return;
    }
    case 48: {
        // An attendee back after a lost connection: a new id for its old record.
        auto k = Keys(sText);
        Member* pOld = nullptr;
        for (Member& m : m_vMembers)
            if (m.sUserUid == k["UserUid"])
                pOld = &m;
        if (!pOld)
            return;
        pOld->iConnection = iConnection;
        pOld->iUserId = m_iNextUserId++;
        for (const Member& m : m_vMembers) {
            W2Packet a;
            a.hCommand = 28;
            a.hTo = uint16_t(m.iUserId);
            std::string s = "UserId=" + std::to_string(pOld->iUserId) + "\rUserUid=" + pOld->sUserUid + "\rUserName=" +
                            pOld->sUserName + "\rAudioMode=3\rPinCreatedByRouter=" + std::to_string(pOld->iPin) +
                            "\rJoinSequenceId=" + std::to_string(pOld->iJoinSequenceId);
            if (&m == pOld)
                s += "\rpsd=" + m_uSettings.sSessionKey;
            a.sExtra = WithNul(s);
            Send(vOut, m.iConnection, a);
        }
        SendList(vOut);
        return;
    }
    case 230: {
        for (const Member& m : m_vMembers)
            if ((m.iUserType & 0x85) && m.iUserId != u.hFrom)
                Send(vOut, m.iConnection, u);
        return;
    }
    case 206:
        return;
    case 175:
        if (m_uSettings.fVoice)
            m_uSettings.fVoice(u.hFrom, u.sData);
        return;
    default:
        if (u.hTo == 0) {
            ToOthers(vOut, u.hFrom, u);
        } else if (Member* pTo = ByUserId(u.hTo)) {
            Send(vOut, pTo->iConnection, u);
        }
        return;
    }
}

void FakeMeetingRoom::Lost(int iConnection, Routed& vOut) {
    std::lock_guard<std::mutex> uGuard(m_uLock);
    Member* p = ByConnection(iConnection);
    if (!p)
        return;
    const int iUserId = p->iUserId;
    p->iConnection = -1;
    for (const Member& m : m_vMembers) {
        if (m.iConnection < 0)
            continue;
        for (uint16_t hCommand : {uint16_t(42), uint16_t(43)}) {
            W2Packet a;
            a.hCommand = hCommand;
            a.hTo = uint16_t(m.iUserId);
            a.sExtra = WithNul("UserId=" + std::to_string(iUserId));
            Send(vOut, m.iConnection, a);
        }
    }
}

void FakeMeetingRoom::Cue(FakeMeetingRouter& oRouter, uint16_t hCommand, const std::string& sExtra, uint16_t hFrom,
                          const std::string& sData, int iOnlyUserId) {
    Routed vOut;
    {
        std::lock_guard<std::mutex> uGuard(m_uLock);
        for (const Member& m : m_vMembers) {
            if (m.iConnection < 0 || m.iUserId == hFrom || (iOnlyUserId && m.iUserId != iOnlyUserId))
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
    for (auto& r : vOut)
        oRouter.SendTo(r.first, W2Codec::Encode(r.second));
}

std::vector<FakeMeetingRoom::Member> FakeMeetingRoom::Members() {
    std::lock_guard<std::mutex> uGuard(m_uLock);
    return m_vMembers;
}

std::vector<FakeMeetingRoom::Seen> FakeMeetingRoom::SeenPackets() {
    std::lock_guard<std::mutex> uGuard(m_uLock);
    return m_vSeen;
}

int FakeMeetingRoom::UserIdOf(const std::string& sUserName) {
    std::lock_guard<std::mutex> uGuard(m_uLock);
    for (const Member& m : m_vMembers)
        if (m.sUserName == sUserName)
            return m.iUserId;
    return 0;
}
