/*
 * Tests the UDP receiver over real loopback sockets, and the sender both over loopback and against
 * a scripted send function. The fixture publishes two queues through the static pointers in
 * UDPQueues; the receiver's thread sorts datagrams into them, and DrainUntil moves them into
 * vectors the tests can inspect. In the other direction a test pushes UDPPacket items onto the
 * sender's queue and watches its sent and dropped counters, because the work happens on another
 * thread. The queue pointers, the send hook and the script are shared by the whole process, so the
 * hook and script are set before a sender starts, and the fixture's destructor resets the hook and
 * the queue pointers.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "SocketManager/ClientUDPSocketManager.h"
#include "SocketManager/MyUDPSocket.h"
#include "SocketManager/UDPSocketManager.h"
#include "media/UDPPacket.h"
#include "media/UDPQueues.h"
#include "media/VMediaPacket.h"
#include "support/InboundQueue.h"
#include "support/LogFixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// A plain loopback UDP socket playing the media server.
class Peer {
public:
    // Binds to port 0, so the kernel picks a free port and parallel runs do not collide;
    // getsockname then reads back the address that was really assigned.
    Peer() {
        m_iSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(m_iSocket, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
        socklen_t n = sizeof(m_uAddress);
        getsockname(m_iSocket, reinterpret_cast<sockaddr*>(&m_uAddress), &n);
        // 200000 microseconds, that is 200 ms: a datagram that never comes makes Receive return an
        // empty string instead of hanging the test.
        timeval tv{0, 200000};
        setsockopt(m_iSocket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    }
    ~Peer() { ::close(m_iSocket); }
    // A failed ASSERT here only returns from this helper; the calling test carries on and fails
    // later at its own checks.
    void SendTo(int iPort, const std::string& s) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(iPort));
        ASSERT_EQ(::sendto(m_iSocket, s.data(), s.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a)),
                  ssize_t(s.size()));
    }
    // One datagram, or empty after the receive time-out.
    std::string Receive() {
        // Larger than any UDP payload can be, so recv never cuts a datagram short.
        std::vector<char> v(70000);
        ssize_t n = ::recv(m_iSocket, v.data(), v.size(), 0);
        return n > 0 ? std::string(v.data(), size_t(n)) : std::string();
    }
    int Port() const { return ntohs(m_uAddress.sin_port); }
    sockaddr_in m_uAddress{};
    int m_iSocket = -1;
};

// Received datagram records taken from a queue.
struct Received {
    std::string m_sData;
    bool m_bAudio = false;
    int m_iFromPort = 0;
};

// The receiver wraps every datagram in a VMediaPacket, whichever queue it goes to.
template <class Queue>
void Take(Queue& q, std::vector<Received>& vOut) {
    if (auto oList = q.TakeAll()) {
        for (const auto& p : *oList) {
            // The cast is unchecked: it holds only while nothing but VMediaPacket items is put on
            // either queue.
            const auto* o = static_cast<const VMediaPacket*>(p.get());
            // Copied by length, not up to a NUL, so zero bytes inside a datagram survive. The port
            // is turned to host order to compare directly with Peer::Port().
            vOut.push_back({std::string(o->m_sBuffer, size_t(o->m_hTotalLength)), o->m_bAudioDatagram,
                            ntohs(o->m_uFromAddress.sin_port)});
        }
    }
}

class UDPTransportTest : public ::testing::Test {
protected:
    UDPTransportTest() : m_uLog("udp") {
        m_uLog.Start();
        UDPQueues::m_oMediaUDPInboundQueue = &m_uMedia;
        UDPQueues::m_oVideoUDPInboundQueue = &m_uVideo;
    }
    ~UDPTransportTest() override {
        // The receiver goes first, because its thread looks up the queue pointers that are cleared
        // next and fills queues that die with this fixture.
        m_oReceiver.reset();
        UDPQueues::m_oMediaUDPInboundQueue = nullptr;
        UDPQueues::m_oVideoUDPInboundQueue = nullptr;
        std::vector<Received> v;
        Take(m_uMedia, v);
        Take(m_uVideo, v);
        // The hook is static: a script left in it would carry over to the next test, such as one
        // that expects real datagrams at a peer.
        UDPSocketManager::m_pSendTo = nullptr;
    }
    void StartReceiver() {
        m_oReceiver = std::make_unique<ClientUDPSocketManager>();
        // The socket has to exist before the thread starts; a receiver thread started without one
        // ends by itself, as the last fixture test shows.
        ASSERT_TRUE(m_oReceiver->InitializeSocket());
        ASSERT_GT(m_oReceiver->GetSocket()->m_iPort, 0);
        ASSERT_TRUE(m_oReceiver->StartThreadAndWait());
    }
    // Takes both queues until a voice datagram equal to sSentinel arrived (datagrams on
    // loopback keep their order, so everything sent before it has been sorted by then).
    bool DrainUntil(const std::string& sSentinel) {
        const auto uEnd = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < uEnd) {
            m_uMedia.Wait(20);
            // Media is taken before video on purpose. Once the sentinel is seen here, video sent
            // before it is already in its queue and the next line collects it; in the opposite
            // order, both could arrive between the two calls and the video would be missed.
            Take(m_uMedia, m_vMedia);
            Take(m_uVideo, m_vVideo);
            // The scan covers everything gathered since the test began, so a second call needs a
            // new sentinel text; the old one would match at once.
            for (const Received& r : m_vMedia)
                if (r.m_sData == sSentinel)
                    return true;
        }
        return false;
    }

    LogFixture m_uLog;
    MediaPacketQueue m_uMedia;
    VMediaPacketQueue m_uVideo;
    // Both vectors grow through the whole test and are never cleared, so the indexes and sizes
    // checked by the tests count from the first datagram.
    std::vector<Received> m_vMedia;
    std::vector<Received> m_vVideo;
    std::unique_ptr<ClientUDPSocketManager> m_oReceiver;
};

TEST_F(UDPTransportTest, DatagramsAreSortedByFirstByteAndOversizedOnesDropped) {
    StartReceiver();
    Peer uPeer;
    const int iPort = m_oReceiver->GetSocket()->m_iPort;
    const std::string sVoice = "M" + std::string(40, 'a');
    const std::string sVideo = "V" + std::string(60, 'b');
    // With the leading 'M' this is exactly MAX_DATAGRAM_SIZE bytes and the next string is one byte
    // longer, which pins the limit as inclusive.
    const std::string sLargest = "M" + std::string(ClientUDPSocketManager::MAX_DATAGRAM_SIZE - 1, 'c');
    const std::string sTooLong = "M" + std::string(ClientUDPSocketManager::MAX_DATAGRAM_SIZE, 'd');
    // The explicit length 2 keeps the leading NUL; without it the string would be empty. Its 'M'
    // in second place shows that only the first byte decides.
    for (const std::string& s : {sVoice, sVideo, std::string("Xjunk"), std::string("\0M", 2), sLargest, sTooLong})
        uPeer.SendTo(iPort, s);
    uPeer.SendTo(iPort, "Mend");
    ASSERT_TRUE(DrainUntil("Mend"));

    // Of seven datagrams sent, sVoice, sLargest and the sentinel land here and sVideo in the other
    // queue; the unknown first bytes and the oversized one land nowhere.
    ASSERT_EQ(m_vMedia.size(), 3u);
    EXPECT_EQ(m_vMedia[0].m_sData, sVoice);
    EXPECT_EQ(m_vMedia[1].m_sData.size(), size_t(ClientUDPSocketManager::MAX_DATAGRAM_SIZE)) << "arrives whole";
    EXPECT_EQ(m_vMedia[1].m_sData, sLargest);
    for (const Received& r : m_vMedia) {
        EXPECT_TRUE(r.m_bAudio);
        EXPECT_EQ(r.m_iFromPort, uPeer.Port()) << "the sender's address is kept";
    }
    ASSERT_EQ(m_vVideo.size(), 1u);
    EXPECT_EQ(m_vVideo[0].m_sData, sVideo);
    EXPECT_FALSE(m_vVideo[0].m_bAudio);
}

TEST_F(UDPTransportTest, DatagramsForAMissingQueueAreDropped) {
    UDPQueues::m_oVideoUDPInboundQueue = nullptr;
    StartReceiver();
    Peer uPeer;
    uPeer.SendTo(m_oReceiver->GetSocket()->m_iPort, "Vearly");
    uPeer.SendTo(m_oReceiver->GetSocket()->m_iPort, "Mend");
    // Waiting here proves "Vearly" was handled while the pointer was still null. Without it, the
    // datagram might be sorted after the queue is back.
    ASSERT_TRUE(DrainUntil("Mend"));
    UDPQueues::m_oVideoUDPInboundQueue = &m_uVideo;
    // The receiver is not restarted, so this arriving shows that it reads the queue pointer anew
    // and keeps no copy from its start.
    uPeer.SendTo(m_oReceiver->GetSocket()->m_iPort, "Vlate");
    uPeer.SendTo(m_oReceiver->GetSocket()->m_iPort, "Mend2");
    ASSERT_TRUE(DrainUntil("Mend2"));
    ASSERT_EQ(m_vVideo.size(), 1u);
    EXPECT_EQ(m_vVideo[0].m_sData, "Vlate");
}

TEST_F(UDPTransportTest, SendThreadDeliversToTheNamedAddress) {
    StartReceiver();
    UDPSocketManager uSender(m_oReceiver->GetSocket());
    // Constructing the sender publishes its queue in the static pointer, which is the way the
    // packets below reach it.
    ASSERT_EQ(UDPQueues::m_oUDPOutboundQueue.load(), uSender.GetQueue());
    ASSERT_TRUE(uSender.StartThreadAndWait());
    Peer uPeer;
    for (int i = 0; i < 3; ++i) {
        std::string s = "Mdatagram" + std::to_string(i);
        // The buffer is handed over to the packet and not freed here. It has no closing NUL, so
        // the length must travel with it.
        char* p = new char[s.size()];
        std::memcpy(p, s.data(), s.size());
        UDPQueues::m_oUDPOutboundQueue.load()->Push(std::make_unique<UDPPacket>(p, int(s.size()), uPeer.m_uAddress, 7));
    }
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(uPeer.Receive(), "Mdatagram" + std::to_string(i));
    // Stopping comes before the counter is read, since a datagram can be at the peer before the
    // sender has counted it.
    uSender.Stop();
    EXPECT_EQ(uSender.GetSentCount(), 3u);
    EXPECT_TRUE(uSender.IsExited());
}

// ---- The send results, scripted ------------------------------------------------------------

std::mutex g_uScriptLock;
std::vector<int> g_vScript;  // errno per call, 0 for a full send, -100 for a zero result
// Counts calls and doubles as the index of the next script step; it keeps rising after the script
// has run out.
int g_iCalls = 0;

ssize_t ScriptedSend(int, const void*, size_t iLength, int, const sockaddr*, socklen_t) {
    std::lock_guard<std::mutex> g(g_uScriptLock);
    // Past the end of the script a call succeeds, so an empty script means that all sends go
    // through.
    int iStep = g_iCalls < int(g_vScript.size()) ? g_vScript[size_t(g_iCalls)] : 0;
    ++g_iCalls;
    if (iStep == 0)
        return ssize_t(iLength);
    if (iStep == -100)
        return 0;
    // errno belongs to the calling thread, here the sender's, which is the one that reads it after
    // the return.
    errno = iStep;
    return -1;
}

TEST_F(UDPTransportTest, RetriesFollowTheSendResult) {
    struct Case {
        const char* m_sName;
        std::vector<int> m_vScript;
        int m_iCalls;
        uint64_t m_iSent;
        uint64_t m_iDropped;
    };
    // Three tries is the limit for would-block and zero results. A fourth try would run past the
    // script, succeed, and show as four calls and one sent, so the dropped case cannot pass by
    // accident.
    const Case aCases[] = {
        {"sent at once", {0}, 1, 1, 0},
        {"would-block twice, then sent", {EAGAIN, EAGAIN, 0}, 3, 1, 0},
        {"would-block three times: dropped", {EAGAIN, EAGAIN, EAGAIN}, 3, 0, 1},
        {"zero twice, then sent", {-100, -100, 0}, 3, 1, 0},
        {"another error: dropped at once", {EPERM}, 1, 0, 1},
        {"would-block, then another error", {EAGAIN, ECONNREFUSED}, 2, 0, 1},
    };
    StartReceiver();
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_sName);
        {
            // The lock is held in a scope of its own, because the sender's thread needs it inside
            // ScriptedSend.
            std::lock_guard<std::mutex> g(g_uScriptLock);
            g_vScript = c.m_vScript;
            g_iCalls = 0;
        }
        UDPSocketManager::m_pSendTo = ScriptedSend;
        // A fresh sender for each case starts its counters at zero.
        UDPSocketManager uSender(m_oReceiver->GetSocket());
        ASSERT_TRUE(uSender.StartThreadAndWait());
        char* p = new char[4]{'M', 1, 2, 3};
        uSender.GetQueue()->Push(std::make_unique<UDPPacket>(p, 4, sockaddr_in{}, 9));
        const auto uEnd = Clock::now() + std::chrono::seconds(5);
        // Either outcome ends the wait; the 5 s only bound a sender that never settles.
        while (uSender.GetSentCount() + uSender.GetDroppedCount() == 0 && Clock::now() < uEnd)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Settled: nothing more is tried after the outcome.
        std::this_thread::sleep_for(std::chrono::milliseconds(3 * UDPSocketManager::RETRY_WAIT_MS));
        uSender.Stop();
        std::lock_guard<std::mutex> g(g_uScriptLock);
        EXPECT_EQ(g_iCalls, c.m_iCalls);
        EXPECT_EQ(uSender.GetSentCount(), c.m_iSent);
        EXPECT_EQ(uSender.GetDroppedCount(), c.m_iDropped);
    }
}

// ---- Send times of voice datagrams -------------------------------------------------------

std::mutex g_uRecordLock;
std::vector<std::pair<uint32_t, int>> g_vRecords;  // number, kind

// Runs on the sender's thread and gets no context argument, hence the global list and its lock.
void RecordSendTime(uint32_t iNumber, int iKind) {
    std::lock_guard<std::mutex> g(g_uRecordLock);
    g_vRecords.emplace_back(iNumber, iKind);
}

TEST_F(UDPTransportTest, VoiceDatagramsRecordWhenTheyLeftUnderTheirNumber) {
    struct Case {
        const char* m_sName;
        std::string m_sDatagram;
        bool m_bSwitch;
        uint16_t m_hTrace;
        bool m_bRecorder;
        std::vector<std::pair<uint32_t, int>> m_vExpected;
    };
    // Bytes 7 to 10 carry the number, big-endian; byte 3 says what the datagram is.
    auto Voice = [](char cCommand, size_t iLength = 14) {
        std::string s(iLength, '\0');
        s[0] = 'M';
        s[3] = cCommand;
        // The first byte has its top bit set, so decoding through a signed char would spoil the
        // number; reading the bytes in reverse would give 0x04030281 instead of 0x81020304.
        const char aNumber[4] = {char(0x81), 0x02, 0x03, 0x04};
        // The bound keeps short datagrams in range: with 10 bytes only 7 to 9 are written, while
        // 11 is the first length that holds all four.
        for (size_t i = 0; i < 4 && 7 + i < iLength; ++i)
            s[7 + i] = aNumber[i];
        return s;
    };
    const std::pair<uint32_t, int> uRecorded{0x81020304u, 2};
    // Each row that expects nothing changes one thing from the first row. Trace flags of 0x02 are
    // not zero, which shows that the one bit counts and not just any flag.
    const Case aCases[] = {
        {"a voice datagram (command 0)", Voice(0), true, 0x10, true, {uRecorded}},
        {"a voice datagram (carriage return)", Voice('\r'), true, 0x10, true, {uRecorded}},
        {"the shortest that holds a number", Voice(0, 11), true, 0x10, true, {uRecorded}},
        {"too short to hold a number", Voice(0, 10), true, 0x10, true, {}},
        {"another command", Voice(7), true, 0x10, true, {}},
        {"trace bit 0x10 clear", Voice(0), true, 0x02, true, {}},
        {"measurement switched off", Voice(0), false, 0x10, true, {}},
        {"no recorder attached", Voice(0), true, 0x10, false, {}},
    };
    StartReceiver();
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_sName);
        {
            std::lock_guard<std::mutex> g(g_uScriptLock);
            g_vScript.clear();
            g_iCalls = 0;
        }
        {
            std::lock_guard<std::mutex> g(g_uRecordLock);
            g_vRecords.clear();
        }
        UDPSocketManager::m_pSendTo = ScriptedSend;
        UDPSocketManager uSender(m_oReceiver->GetSocket());
        // Set before the thread starts, so the sender never runs with half of the settings.
        uSender.m_bDelayMeasure = c.m_bSwitch;
        uSender.m_hTraceFlags = c.m_hTrace;
        uSender.m_pDelayRecorder = c.m_bRecorder ? &RecordSendTime : nullptr;
        ASSERT_TRUE(uSender.StartThreadAndWait());
        char* p = new char[c.m_sDatagram.size()];
        std::memcpy(p, c.m_sDatagram.data(), c.m_sDatagram.size());
        uSender.GetQueue()->Push(std::make_unique<UDPPacket>(p, int(c.m_sDatagram.size()), sockaddr_in{}, 9));
        const auto uEnd = Clock::now() + std::chrono::seconds(5);
        while (uSender.GetSentCount() == 0 && Clock::now() < uEnd)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        uSender.Stop();
        EXPECT_EQ(uSender.GetSentCount(), 1u);
        std::lock_guard<std::mutex> g(g_uRecordLock);
        // The whole list is compared, so a datagram recorded twice fails as well.
        EXPECT_EQ(g_vRecords, c.m_vExpected);
    }
}

TEST_F(UDPTransportTest, StopReturnsPromptly) {
    struct Case {
        const char* m_sName;
        bool m_bHoldDatagram;
    };
    const Case aCases[] = {{"idle", false}, {"holding a datagram that keeps meeting a full buffer", true}};
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_sName);
        StartReceiver();
        {
            std::lock_guard<std::mutex> g(g_uScriptLock);
            // Long enough that the datagram never gets through by running off the script's end,
            // where calls succeed.
            g_vScript.assign(1000000, EAGAIN);
            g_iCalls = 0;
        }
        UDPSocketManager::m_pSendTo = ScriptedSend;
        auto oSender = std::make_unique<UDPSocketManager>(m_oReceiver->GetSocket());
        ASSERT_TRUE(oSender->StartThreadAndWait());
        if (c.m_bHoldDatagram)
            oSender->GetQueue()->Push(std::make_unique<UDPPacket>(new char[2]{'M', 0}, 2, sockaddr_in{}, 0));
        // Gives the sender time to pick up the datagram and meet EAGAIN, so that the stop hits it
        // in that state.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto uStart = Clock::now();
        oSender->Stop();
        m_oReceiver->Stop();
        const auto iMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - uStart).count();
        // Far below the sender's 5-s wait for a writable socket, which a stop must not sit out;
        // a loaded machine may still take a while to schedule the threads' ends.
        EXPECT_LT(iMs, 2000);
        EXPECT_TRUE(oSender->IsExited());
        EXPECT_TRUE(m_oReceiver->IsExited());
        // The sender goes before the receiver, whose socket it was given. Its destruction also
        // withdraws the outbound queue pointer, so nobody finds a dead queue there.
        oSender.reset();
        EXPECT_EQ(UDPQueues::m_oUDPOutboundQueue.load(), nullptr);
        m_oReceiver.reset();
    }
}

TEST_F(UDPTransportTest, WithoutASocketTheThreadsEndOrDropCleanly) {
    ClientUDPSocketManager uReceiver;
    ASSERT_TRUE(uReceiver.StartThreadAndWait());
    // Nobody calls Stop here: the thread has started normally and must end on its own.
    ASSERT_TRUE(uReceiver.WaitForFinished(2000));
    EXPECT_TRUE(uReceiver.IsExited());
    EXPECT_NE(m_uLog.LogText().find("m_oMyUDPSocket is NULL"), std::string::npos);

    UDPSocketManager uSender(nullptr);
    ASSERT_TRUE(uSender.StartThreadAndWait());
    // Unlike the receiver, a sender without a socket still takes datagrams off its queue, and it
    // counts them as dropped.
    uSender.GetQueue()->Push(std::make_unique<UDPPacket>(new char[1]{'M'}, 1, sockaddr_in{}, 0));
    const auto uEnd = Clock::now() + std::chrono::seconds(5);
    while (uSender.GetDroppedCount() == 0 && Clock::now() < uEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(uSender.GetDroppedCount(), 1u);
}

TEST(MyUDPSocketTest, RefusesAnAddressThatIsNotDotted) {
    EXPECT_EQ(MyUDPSocket::CreateListeningSocket("not.an.address", 0), nullptr);
    auto o = MyUDPSocket::CreateListeningSocket("127.0.0.1", 0, 65536);
    ASSERT_NE(o, nullptr);
    EXPECT_GT(o->m_iPort, 0);
    // Descriptor 0 is valid, so the check is at least 0 rather than above it.
    EXPECT_GE(o->m_iSocket.load(), 0);
}

}  // namespace
