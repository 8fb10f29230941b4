#pragma once

// The presenter's side of a loop test: meeting packets handed to the presenter as the
// dispatcher would, and the packets it writes onto the meeting socket caught and read back.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gui/OutboundPacket.h"
#include "support/InboundQueue.h"
#include "gui/MeetingPacket.h"

namespace presentertest {

// One packet the presenter wrote onto the meeting socket.
struct Sent {
    int iCommand = 0;
    int iTo = 0;
    int iSequence = 0;
    std::string sExtra;
    std::string sData;
};

inline OwnedMeetingPacket Packet(int iCommand, int iFrom, const std::vector<uint8_t>& vData,
                                 const std::string& sExtra = "") {
    OwnedMeetingPacket o(new MeetingPacket);
    o->m_iCommand = iCommand;
    o->m_hFromUserId = uint16_t(iFrom);
    const size_t iExtra = sExtra.empty() ? 0 : sExtra.size() + 1;
    o->m_sPacketBuffer = new char[iExtra + vData.size() + 1]();
    if (iExtra) {
        o->m_sExtraCommand = o->m_sPacketBuffer;
        o->m_hExtraCommandLength = uint16_t(iExtra);
        std::memcpy(o->m_sExtraCommand, sExtra.c_str(), iExtra);
    }
    if (!vData.empty()) {
        o->m_sData = o->m_sPacketBuffer + iExtra;
        o->m_lDataLength = uint32_t(vData.size());
        std::memcpy(o->m_sData, vData.data(), vData.size());
    }
    return o;
}

// Where the presenter's meeting packets land while a test runs (MeetingPacket's outbound hook
// set to Capture).
inline OutboundPacketQueue* g_pCaptured = nullptr;
inline bool Capture(std::unique_ptr<OutboundPacket> oPacket) {
    if (!g_pCaptured)
        return false;
    g_pCaptured->Push(std::move(oPacket));
    return true;
}

// The packets caught so far, read back from their wire headers; the queue is emptied.
inline std::vector<Sent> TakeSent(OutboundPacketQueue& uQueue) {
    std::vector<Sent> v;
    auto oList = uQueue.TakeAll();
    if (!oList)
        return v;
    for (auto& o : *oList) {
        if (!o || o->m_iLength < 16)
            continue;
        const auto* p = reinterpret_cast<const uint8_t*>(o->m_sBuffer);
        Sent u;
        u.iTo = (p[10] << 8) | p[11];
        u.iCommand = (p[12] << 8) | p[13];
        u.iSequence = (p[14] << 8) | p[15];
        const size_t iExtra = size_t((p[2] << 8) | p[3]);
        if (iExtra && size_t(o->m_iLength) >= 16 + iExtra)
            u.sExtra.assign(reinterpret_cast<const char*>(p + 16), strnlen(reinterpret_cast<const char*>(p + 16), iExtra));
        if (size_t(o->m_iLength) > 16 + iExtra)
            u.sData.assign(reinterpret_cast<const char*>(p + 16 + iExtra), size_t(o->m_iLength) - 16 - iExtra);
        v.push_back(u);
    }
    return v;
}

}  // namespace presentertest
