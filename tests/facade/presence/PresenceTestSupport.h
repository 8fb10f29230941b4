#pragma once

// What the presence suites share: a recording front end for GUI messages, presence packets
// made in code, and contact lines of a chosen field count.

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "client/OwnedMeetingPacket.h"
#include "gui/GUIMessage.h"
#include "gui/MeetingPacket.h"
#include "support/ClientBase.h"

struct RecordedMessage {
    int iId = 0;
    intptr_t iValue = 0;
    intptr_t iData = 0;
    std::string sText;  // the text a message carries in its value
};

// Installs itself as the GUI message hook; copies what it receives and frees the payload as
// the front end would.
class RecordingFrontEnd {
public:
    RecordingFrontEnd() {
        s_pCurrent = this;
        ClientBase::m_pPostToGUI = &RecordingFrontEnd::Post;
    }
    ~RecordingFrontEnd() {
        ClientBase::m_pPostToGUI = nullptr;
        s_pCurrent = nullptr;
    }
    std::vector<RecordedMessage> Messages() {
        std::lock_guard<std::mutex> uGuard(m_uLock);
        return m_vMessages;
    }
    std::vector<RecordedMessage> Messages(int iId) {
        std::vector<RecordedMessage> v;
        for (const RecordedMessage& u : Messages())
            if (u.iId == iId)
                v.push_back(u);
        return v;
    }
    void Clear() {
        std::lock_guard<std::mutex> uGuard(m_uLock);
        m_vMessages.clear();
    }

private:
    static bool CarriesText(int iId) {
        return iId == 5150 || iId == 5151 || iId == 5153 || iId == 5154 || iId == 5156;
    }
    static void Post(int iId, intptr_t iValue, char* pData) {
        RecordedMessage u;
        u.iId = iId;
        u.iValue = iValue;
        u.iData = reinterpret_cast<intptr_t>(pData);
        if (CarriesText(iId) && iValue)
            u.sText = reinterpret_cast<const char*>(iValue);
        if (RecordingFrontEnd* p = s_pCurrent) {
            std::lock_guard<std::mutex> uGuard(p->m_uLock);
            p->m_vMessages.push_back(u);
        }
        ReleaseGUIMessagePayload(iId, iValue, pData);
    }
    static inline RecordingFrontEnd* s_pCurrent = nullptr;
    std::mutex m_uLock;
    std::vector<RecordedMessage> m_vMessages;
};

// A received presence packet: "Key=Value" pairs separated by "\r", NUL-terminated, with the
// receiver and the sender id the router stamped.
inline OwnedMeetingPacket MakePresencePacket(int iCommand, const std::string& sExtra, uint16_t hTo = 0,
                                             uint16_t hFrom = 0) {
    OwnedMeetingPacket o(new MeetingPacket);
    o->m_iCommand = iCommand;
    o->m_hToUserId = hTo;
    o->m_hFromUserId = hFrom;
    char* pBuffer = new char[sExtra.size() + 1];
    std::memcpy(pBuffer, sExtra.c_str(), sExtra.size() + 1);
    o->m_sPacketBuffer = pBuffer;
    o->m_sExtraCommand = pBuffer;
    o->m_hExtraCommandLength = static_cast<uint16_t>(sExtra.size() + 1);
    return o;
}

// A contact line of iFields fields; the first 15 follow the account server's layout with
// this contact id, employee id and name.
inline std::string ContactLine(int iFields, int iContactId, int iEmployeeId, const std::string& sName) {
    std::vector<std::string> v = {"2", "text-e", "9", "3", "4", "6", std::to_string(iContactId), "x",
                                  std::to_string(iEmployeeId), "text-a", sName, "second", "12", "13", "14"};
    v.resize(size_t(iFields), "extra");
    std::string s;
    for (size_t i = 0; i < v.size(); ++i)
        s += (i ? "\r" : "") + v[i];
    return s;
}
