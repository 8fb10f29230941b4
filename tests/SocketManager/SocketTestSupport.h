#pragma once

// What the socket manager suites share: a fresh socket table and settings per test, a manager
// started against a given port, and a stand-in for the controller that takes the items the
// socket layer queues, decodes received bytes with the test codec and returns them to the
// flow control.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/W2Codec.h"
#include "gui/MeetingPacket.h"
#include "gui/TCPPacket.h"
#include "SocketManager/ClientSocketManager.h"
#include "SocketManager/SocketList.h"
#include "SocketManager/SocketSettings.h"
#include "support/ClientBase.h"
#include "support/InboundQueue.h"
#include "support/LogFixture.h"

class ControllerStandIn {
public:
    // With bConsume false the received bytes are recorded but not reported as consumed, so a test
    // can let them count against the manager's limit until ConsumeHeldBytes.
    explicit ControllerStandIn(bool bConsume = true) : m_bConsume(bConsume) {}

    // Takes what is queued (waiting up to iWaitMs for something).
    void Drain(int iWaitMs = 5) {
        TCPPacketQueue* pQueue = SocketManager::m_oInboundQueue.load();
        if (!pQueue)
            return;
        if (!pQueue->HasItems())
            pQueue->Wait(iWaitMs);
        auto pItems = pQueue->TakeAll();
        if (!pItems)
            return;
        // Taken only after the wait for items, so the getters are not held up by an idle queue.
        std::lock_guard<std::mutex> uGuard(m_uLock);
        for (const std::unique_ptr<TCPPacket>& oItem : *pItems) {
            m_vTypes.push_back(oItem->m_iPacketType);
            m_vIndices.push_back(oItem->m_iSocketIndex);
            if (oItem->m_iPacketType == TCPPacket::TCP_PACKET) {
                m_iBytes += oItem->m_iLength;
                // Items are pieces of a byte stream, not packets. A 316-byte packet arriving as
                // 200 and 116 bytes gives nothing on the first item and one packet on the second;
                // one item can also complete several.
                m_uDecoder.Feed(oItem->m_sTCPPacket.get(), size_t(oItem->m_iLength));
                W2Packet u;
                while (m_uDecoder.Next(u))
                    m_vPackets.push_back(u);
                if (m_bConsume)
                    SocketManager::InboundBytesConsumed(oItem->m_iLength);
                else
                    m_iUnconsumed += oItem->m_iLength;
            }
        }
    }
    // Reports the held bytes in one sum and zeroes it so they are not reported twice. From then on
    // each item is reported as it is drained.
    void ConsumeHeldBytes() {
        std::lock_guard<std::mutex> uGuard(m_uLock);
        SocketManager::InboundBytesConsumed(m_iUnconsumed);
        m_iUnconsumed = 0;
        m_bConsume = true;
    }
    // Drains until the condition holds or the time is up.
    bool WaitUntil(const std::function<bool()>& fCondition, int iTimeoutMs) {
        const auto uEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
        for (;;) {
            Drain();
            // Runs with m_uLock released, because conditions call Count or Packets, which lock it
            // themselves, and std::mutex is not recursive. It is checked at least once, even with
            // a time-out of 0.
            if (fCondition())
                return true;
            if (std::chrono::steady_clock::now() >= uEnd)
                return false;
        }
    }
    // Counts since construction, as the records are never cleared. A wait for exactly 1 can
    // therefore miss its moment if two items arrive in one drain.
    int Count(int iType) {
        std::lock_guard<std::mutex> uGuard(m_uLock);
        int n = 0;
        for (int t : m_vTypes)
            n += t == iType ? 1 : 0;
        return n;
    }
    // The socket index of the first item of a type (-1 when none).
    int IndexOf(int iType) {
        std::lock_guard<std::mutex> uGuard(m_uLock);
        for (size_t i = 0; i < m_vTypes.size(); ++i)
            if (m_vTypes[i] == iType)
                return m_vIndices[i];
        return -1;
    }
    std::vector<W2Packet> Packets() {
        std::lock_guard<std::mutex> uGuard(m_uLock);
        return m_vPackets;
    }
    int64_t Bytes() {
        std::lock_guard<std::mutex> uGuard(m_uLock);
        return m_iBytes;
    }
    bool Corrupt() {
        std::lock_guard<std::mutex> uGuard(m_uLock);
        return m_uDecoder.IsCorrupt();
    }

private:
    std::mutex m_uLock;
    bool m_bConsume;
    std::vector<int> m_vTypes;
    std::vector<int> m_vIndices;
    std::vector<W2Packet> m_vPackets;
    W2Decoder m_uDecoder;
    int64_t m_iBytes = 0;
    int64_t m_iUnconsumed = 0;
};

class SocketManagerTestBase : public ::testing::Test {
protected:
    explicit SocketManagerTestBase(const char* sTag) : m_uLog(sTag) {
        m_uLog.Start();
        SocketList::ResetForTesting();
        g_iMyFDSetSize = 16;
        SocketList::Initialize();
        ClientBase::m_iMaxPackSize = 0;
    }
    ~SocketManagerTestBase() override {
        // The manager goes first because its threads use the table, hook and settings taken away
        // below. It is null when the test started none or already reset it.
        if (m_oManager)
            m_oManager->Stop();
        m_oManager.reset();
        // What the controller would have closed after the stop.
        for (int i : SocketList::CopySocketIndexList())
            SocketList::RemoveSocket(i);
        for (int i = 0; i < SocketList::GetTableSize(); ++i)
            SocketList::GetSocket(i)->m_oOutboundQueue = nullptr;
        SocketList::ResetForTesting();
        // Puts the defaults back so that one test's TLS port and CA file do not reach the next.
        SocketSettings::Set(SocketSettings());
        MeetingPacket::m_pQueueOutboundPacket = nullptr;
        ClientBase::m_iMaxPackSize = 0;
        g_iLogLevel = 0;
    }

    // Short waits so that reconnections and time-outs happen within a test's time.
    static SocketTiming FastTiming() {
        SocketTiming u;
        u.m_iSelectTimeoutMs = 200;
        u.m_iConnectTimeoutMs = 2000;
        u.m_iReconnectStepMs = 30;
        u.m_iOutboundSelectTimeoutMs = 50;
        return u;
    }

    // Settings and log level must be in place before this call, and the manager's fields are
    // filled before StartSide, since the threads read them once running. The returned reference
    // lasts until m_oManager is reset. To start another manager, stop and reset the earlier one
    // first.
    ClientSocketManager& StartManager(int iPort, const char* sHost = "127.0.0.1", SocketTiming uTiming = FastTiming(),
                                      int64_t iMaxQueuedBytes = SocketSettings::DEFAULT_MAX_QUEUED_INBOUND_BYTES) {
        m_oManager = std::make_unique<ClientSocketManager>();
        std::snprintf(m_oManager->m_sServerIP, sizeof(m_oManager->m_sServerIP), "%s", sHost);
        m_oManager->m_iServerPort = iPort;
        m_oManager->m_uTiming = std::move(uTiming);
        m_oManager->m_iMaxQueuedInboundBytes = iMaxQueuedBytes;
        EXPECT_TRUE(m_oManager->StartSide(SocketManager::OUTBOUND_THREAD));
        EXPECT_TRUE(m_oManager->StartSide(SocketManager::INBOUND_THREAD));
        return *m_oManager;
    }

    static int CountOf(const std::string& sText, const std::string& sPart) {
        int n = 0;
        for (size_t i = sText.find(sPart); i != std::string::npos; i = sText.find(sPart, i + 1))
            ++n;
        return n;
    }

    // On the wire the packet is 16 bytes longer than its data: 14834 bytes of data make 14850.
    static W2Packet Packet(uint16_t hCommand, size_t iDataLength, char cFill = 'd') {
        W2Packet u;
        u.hCommand = hCommand;
        u.hFrom = 5;
        u.sData.assign(iDataLength, cFill);
        return u;
    }

    // Sends a packet the way every client sender does.
    static void SendFromClient(const W2Packet& u, int iSocketIndex) {
        // Goes through the hook that SocketList::Initialize installs, so the table must exist.
        // Empty parts are passed as null with length 0. The extra length is cut to 16 bits, so
        // sExtra must stay below 65536 bytes.
        WriteMeetingPacket(u.hCommand, u.hTo, u.hFrom, iSocketIndex, uint16_t(u.sExtra.size()),
                           uint32_t(u.sData.size()), u.sExtra.empty() ? nullptr : u.sExtra.data(),
                           u.sData.empty() ? nullptr : u.sData.data());
    }

    // Declared before the manager, so it is destroyed after it and can still take log lines while
    // the manager goes away.
    LogFixture m_uLog;
    std::unique_ptr<ClientSocketManager> m_oManager;
};
