#pragma once

// A meeting member that speaks the wire itself, for tests that need a participant without a
// client: a plain connection to the fake meeting router on 127.0.0.1, the start (8) or join
// (2) of the room's meeting, and raw packets both ways through the test-side W2 codec. Every
// wait is bounded. Owned by one thread at a time.

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "common/W2Codec.h"

class WireMember {
public:
    WireMember() = default;
    ~WireMember();
    WireMember(const WireMember&) = delete;
    WireMember& operator=(const WireMember&) = delete;

    bool Connect(int iPort, int iWaitMs = 5000);
    void Close();
    bool Connected() const { return m_iSocket >= 0; }

    // Starts the meeting as its host (8, answered by 32) or joins it (2, answered by 31) and
    // takes the user id from the answer; false when the room refused or did not answer.
    bool Enter(int iMeetingId, const std::string& sPassword, const std::string& sName, bool bHost, int iWaitMs = 5000);
    int UserId() const { return m_iUserId; }

    // Writes the whole packet (blocking, bounded); false when the connection is gone.
    bool Send(const W2Packet& u);
    // The first packet received, in arrival order, for which fMatch holds (taken out of the
    // kept ones); false when none came within iWaitMs.
    bool Receive(W2Packet& u, const std::function<bool(const W2Packet&)>& fMatch, int iWaitMs);
    bool ReceiveCommand(W2Packet& u, uint16_t hCommand, int iWaitMs) {
        return Receive(u, [hCommand](const W2Packet& p) { return p.hCommand == hCommand; }, iWaitMs);
    }
    // Reads whatever arrives within iWaitMs (at least what is there already) into the kept
    // packets; false when the connection ended or the stream was not valid W2.
    bool Pump(int iWaitMs);
    // Packets received and not yet taken, oldest first.
    std::deque<W2Packet>& Kept() { return m_vKept; }

    // A text in the senders' convention: pairs ended by '\r' except the last, and a NUL.
    static std::string Extra(const std::string& sText) { return sText + std::string(1, '\0'); }
    // The value of a key in an extra text ("" when absent).
    static std::string Value(const std::string& sExtra, const std::string& sKey);

private:
    int m_iSocket = -1;
    int m_iUserId = 0;
    W2Decoder m_uDecoder;
    std::deque<W2Packet> m_vKept;
};
