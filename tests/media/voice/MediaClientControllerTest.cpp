// The media client's packet loop and engines: the datagram check, the router and audio
// server checks driven by heartbeats, playout hold, device and volume commands, start-up on a
// sound system in memory, and a seeded fuzz loop over received datagrams.

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "media/voice/FakeAudioDevices.h"
#include "media/voice/MediaClientController.h"
#include "media/voice/MediaClientControllerHelper.h"
#include "media/MediaPacket.h"
#include "media/UDPPacket.h"
#include "media/UDPQueues.h"
#include "media/VMediaPacket.h"
#include "media/voice/VoiceEngineHooks.h"
#include "media/voice/VoiceEngineWrapper.h"
#include "media/voice/VoiceTestSupport.h"
#include "support/ClientBase.h"
#include "support/GUICommands.h"
#include "support/InboundQueue.h"
#include "support/MyConfigure.h"
#include "common/PrivateTestFolder.h"

using voicetest::HookCapture;

namespace {

using MC = MediaClientController;

// What reached the GUI hooks.
struct GuiCapture {
    // The controller can run on a thread of its own, so the hooks may be called while the test
    // reads the lists.
    std::mutex m_uLock;
    std::vector<std::string> m_vAlerts;
    std::vector<int> m_vMessages;
    // The hooks are lambdas without captures and need one fixed place to write to. It outlives
    // each test, which is why Install empties it.
    static GuiCapture& Get()
    {
        static GuiCapture o;
        return o;
    }
    // Also called in the middle of a test, to start a new case with no alerts counted.
    static void Install()
    {
        {
            std::lock_guard<std::mutex> g(Get().m_uLock);
            Get().m_vAlerts.clear();
            Get().m_vMessages.clear();
        }
        ClientBase::m_pExecuteGUI = [](int iCommand, intptr_t p) {
            if (iCommand != GUICommand::SHOW_ALERT)
                return;
            std::lock_guard<std::mutex> g(Get().m_uLock);
            // Copies the text, since the pointer belongs to the caller of the hook.
            Get().m_vAlerts.emplace_back(reinterpret_cast<const char*>(p));
        };
        ClientBase::m_pPostToGUI = [](int iMessage, intptr_t, char*) {
            std::lock_guard<std::mutex> g(Get().m_uLock);
            Get().m_vMessages.push_back(iMessage);
        };
    }
    size_t Alerts()
    {
        std::lock_guard<std::mutex> g(m_uLock);
        return m_vAlerts.size();
    }
};

// An 'M' datagram as the UDP receiver queues it, from the router's media port unless another
// sender is given.
VMediaPacket* Datagram(const std::vector<uint8_t>& vBytes, const sockaddr_in* pFrom = nullptr)
{
    // The caller owns the packet until Batch or a queue takes it over.
    auto* o = new VMediaPacket;
    o->m_bAudioDatagram = true;
    o->m_bDatagram = true;
    // Copies the address at the time of the call, so a test that changes the router's address
    // later does not change packets already made.
    o->m_uFromAddress = pFrom != nullptr ? *pFrom : g_uRouterUDPAddress;
    // At least one byte is allocated, so an empty datagram still has a buffer and differs from the
    // others by its length of 0.
    o->m_sBuffer = new char[vBytes.size() > 0 ? vBytes.size() : 1];
    if (!vBytes.empty())
        std::memcpy(o->m_sBuffer, vBytes.data(), vBytes.size());
    // This is the number of bytes received. The header inside has its own length field, and the
    // two may disagree on purpose.
    o->m_hTotalLength = int(vBytes.size());
    return o;
}

// Builds the wire form: a 15 byte header and then the payload. Bytes 11 to 14 hold the payload
// length, high byte first, so 100 payload bytes give 115 bytes in all with 100 in byte 14. Tests
// patch these places to make lying headers.
std::vector<uint8_t> Bytes(int iCommand, int iFrom, bool bFlag, const std::vector<uint8_t>& vPayload, int iType = 2,
                           uint32_t uTimeStamp = 0, uint16_t hSequence = 0)
{
    MediaPacket o;
    o.m_iCommand = iCommand;
    o.m_hFromUserId = uint16_t(iFrom);
    o.m_cFlag = bFlag ? 1 : 0;
    o.m_iPayloadType = iType;
    o.m_lTimeStamp = uTimeStamp;
    o.m_hSequenceNumber = hSequence;
    o.m_iPayloadLength = int(vPayload.size());
    o.m_sPayload = vPayload.empty() ? nullptr : const_cast<char*>(reinterpret_cast<const char*>(vPayload.data()));
    o.WriteHeader(nullptr);
    // WriteHeader leaves the finished bytes in m_sBuffer. They are copied out before that buffer
    // is freed.
    std::vector<uint8_t> v(reinterpret_cast<uint8_t*>(o.m_sBuffer), reinterpret_cast<uint8_t*>(o.m_sBuffer) + o.m_hTotalLength);
    delete[] o.m_sBuffer;
    return v;
}

// An 'M' packet carried through the meeting connection, as the client core hands it on: the
// carrier's sender (and whether the router's side sent it), the 'M' bytes as buffer.
MediaPacket* Carried(int iOuter, bool bByRouter, const std::vector<uint8_t>& vBytes)
{
    auto* o = new MediaPacket;
    o->m_bCarried = true;
    o->m_bCarriedByRouter = bByRouter;
    // This is the outer id. The inner one sits in the header within vBytes, and the two may
    // differ, which is what the sender rule looks at.
    o->m_hFromUserId = uint16_t(iOuter);
    o->m_sBuffer = new char[vBytes.size() > 0 ? vBytes.size() : 1];
    if (!vBytes.empty())
        std::memcpy(o->m_sBuffer, vBytes.data(), vBytes.size());
    // Both lengths cover the whole 'M' packet with its header, because to the carrier all of it is
    // payload.
    o->m_hTotalLength = o->m_iPayloadLength = int(vBytes.size());
    // Points into the buffer and is no allocation of its own, so it must not be freed separately.
    o->m_sPayload = o->m_sBuffer;
    return o;
}

sockaddr_in Address(const char* sAddress, int iPort)
{
    sockaddr_in u{};
    u.sin_family = AF_INET;
    // inet_addr already gives network byte order. The port on the next line is turned by hand.
    u.sin_addr.s_addr = inet_addr(sAddress);
    u.sin_port = htons(uint16_t(iPort));
    return u;
}

// Sets neither the datagram nor the carried mark, so the controller takes the packet as one made
// inside the client, where device commands and the heartbeat are allowed.
MediaPacket* Local(int iCommand, const char* sText = nullptr, int iFrom = 0)
{
    auto* o = new MediaPacket;
    o->m_iCommand = iCommand;
    o->m_hFromUserId = uint16_t(iFrom);
    // Cuts a text that is too long for the field and still ends it with a zero byte.
    if (sText != nullptr)
        std::snprintf(o->m_sText, sizeof(o->m_sText), "%s", sText);
    return o;
}

void FreeAll(MediaPacketQueue& q)
{
    q.Clear();
}

// Runs the controller on the test's own thread unless a test starts one: Batch hands packets to it
// directly, and what it sends, shows or writes is picked up from queues, hooks and the settings in
// a private folder. Much of the state is static, so SetUp and TearDown have to put it back.
class MediaClientControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HookCapture::Install();
        GuiCapture::Install();
        MC::ResetForTesting();
        // Shortens the retry wait so that a start that has to try again does not slow the tests.
        MC::m_iRetryDelayMs = 10;
        // TakeTunnelled expects this id as the sender of each probe.
        ClientBase::m_iUserId = 7;
        ClientBase::m_iTraceLevel = 0;
        ClientBase::m_iAudioMode = 0;
        ClientBase::m_iUserType = 0;
        // The router check treats 2 as being in the meeting. Tests set 3 for a lost connection.
        ClientBase::m_hConnectionStatus = 2;
        ClientBase::m_sDeployMode.Set("APPLIANCE");
        ClientBase::m_bAudioServerJoined = false;
        ClientBase::m_uAudioServerSession.m_iParticipantId = 44;
        ClientBase::m_iJoinMeetingType = 0;
        MyConfigure::ResetForTesting();
        ASSERT_TRUE(MyConfigure::Initialize());
        g_oMyConfigure = MyConfigure::GetInstance();
        // Must come before DoInitialize, so that the settings are read from and written to the
        // private folder.
        g_oMyConfigure->SetFolder(m_oFolder.Path().string() + "/");
        ClientIdentity uIdentity;
        ASSERT_TRUE(g_oMyConfigure->DoInitialize(uIdentity));
        g_oMediaClientQueue = &m_uQueue;
        UDPQueues::m_oUDPOutboundQueue = &m_uUdp;
        // The router and the audio server differ in both address and port, so a test can mix the
        // address of one with the port of the other and can tell by the port where a probe went.
        g_uRouterUDPAddress = Address("127.0.0.1", 8889);
        g_uPSTNUDPAddress = Address("127.0.0.2", 8887);
        m_pSystem = std::make_shared<FakeAudioSystem>();
        // A local copy lets the factory hold its own share of the system instead of a pointer to
        // the fixture. Each call then makes a new module over the same devices.
        std::shared_ptr<FakeAudioSystem> pSystem = m_pSystem;
        VoiceEngine::SetDeviceModuleFactory([pSystem] { return std::make_unique<FakeAudioDeviceModule>(pSystem); });
    }
    void TearDown() override
    {
        // The controller goes first: it works with the queues, hooks and settings that the
        // following lines empty and unset.
        m_pController.reset();
        FreeAll(m_uQueue);
        // The helper's queue may not exist, so the pointer is checked before it is emptied.
        if (MediaPacketQueue* q = g_oMediaClientHelperQueue.load())
            FreeAll(*q);
        m_uUdp.Clear();
        g_oMediaClientQueue = nullptr;
        UDPQueues::m_oUDPOutboundQueue = nullptr;
        g_uRouterUDPAddress = {};
        g_uPSTNUDPAddress = {};
        // Tests point this at a local variable, which is gone by now.
        MC::m_pEnableAudioDevice = nullptr;
        MC::m_iFailingEngineForTesting = -1;
        MediaClientControllerHelper::m_pReportVolume = nullptr;
        // Drops the factory together with its share of the fake system, so the next test does not
        // get this test's devices.
        VoiceEngine::SetDeviceModuleFactory(nullptr);
        ClientBase::m_pExecuteGUI = nullptr;
        ClientBase::m_pPostToGUI = nullptr;
        g_oMyConfigure = nullptr;
        MyConfigure::ResetForTesting();
        HookCapture::Get().Clear();
        VoiceEngineHooks::Reset();
    }

    // Reads the value from the settings themselves, between <__KEY__> and </__KEY__>, so a test
    // sees what was written and not just a flag in memory.
    std::string Config(const char* sKey)
    {
        std::string s;
        g_oMyConfigure->ReadConfigure((std::string("<__") + sKey + "__>").c_str(), (std::string("</__") + sKey + "__>").c_str(), s);
        return s;
    }
    void SetConfig(const char* sKey, const char* sValue)
    {
        g_oMyConfigure->WriteConfigure((std::string("<__") + sKey + "__>").c_str(), (std::string("</__") + sKey + "__>").c_str(), sValue);
    }
    // Made on first use, so a test can set static values such as the failing engine beforehand.
    // After m_pController.reset() the next call gives a controller with fresh counts.
    MC& Controller()
    {
        if (!m_pController)
            m_pController = std::make_unique<MC>();
        return *m_pController;
    }
    // Each call is one batch, and the border matters: the playout hold is lifted between batches.
    // The list takes over the packets, and the work that ProcessBatch does itself is finished when
    // this returns.
    void Batch(std::vector<MediaPacket*> v)
    {
        MediaPacketQueue::ItemList d;
        for (MediaPacket* o : v)
            d.emplace_back(o);
        Controller().ProcessBatch(d);
    }
    // The UDP datagrams queued for sending since the last call: command and destination port.
    std::vector<std::pair<int, int>> TakeUdp()
    {
        std::vector<std::pair<int, int>> v;
        // TakeAll may give null or an empty list when nothing is left, and both end the loop.
        while (auto o = m_uUdp.TakeAll()) {
            if (o->empty())
                break;
            for (const auto& u : *o) {
                const voicetest::ParsedMediaPacket m = voicetest::ParseMediaPacket(u->m_sData, u->m_iLength);
                // A datagram that cannot be parsed shows up as command -1 instead of vanishing, so
                // the caller's comparison fails.
                v.emplace_back(m.m_bOk ? m.m_iCommand : -1, ntohs(u->m_uAddress.sin_port));
            }
        }
        return v;
    }
    // Probes that went over the meeting connection (175) since the last call.
    int TakeTunnelled()
    {
        int n = 0;
        // Taking the datagrams empties the capture, so those of other kinds are thrown away here
        // and cannot be looked at afterwards.
        for (const auto& d : HookCapture::Get().TakeDatagrams())
            if (!d.m_bUdp && d.m_iMeetingCommand == MC::PARTICIPANT_VOICE_VIA_ROUTER) {
                const voicetest::ParsedMediaPacket m = voicetest::ParseMediaPacket(d.m_vBytes.data(), int(d.m_vBytes.size()));
                EXPECT_TRUE(m.m_bOk);
                EXPECT_EQ(m.m_iCommand, MC::PARTICIPANT_MEDIA_HEART_BEAT_ROUTER);
                EXPECT_EQ(m.m_hFromUserId, 7);
                ++n;
            }
        return n;
    }
    // The fields are name, id, volume, muted and refusing. Call it before StartEngines. With two
    // devices of each kind, a test can tell a change of device from no change.
    void AddDevices()
    {
        m_pSystem->m_vMics.push_back({"Desk Mic", "mic-1", 100, false, false});
        m_pSystem->m_vMics.push_back({"Headset Mic", "mic-2", 120, false, false});
        m_pSystem->m_vSpeakers.push_back({"Desk Speaker", "spk-1", 90, false, false});
        m_pSystem->m_vSpeakers.push_back({"Headset", "spk-2", 80, false, false});
    }

    PrivateTestFolder m_oFolder{"mediaclient"};
    MediaPacketQueue m_uQueue;
    UDPPacketQueue m_uUdp;
    std::shared_ptr<FakeAudioSystem> m_pSystem;
    // Declared last so that it would be destroyed before the queues and devices above it. TearDown
    // normally ends it earlier.
    std::unique_ptr<MC> m_pController;
};

TEST(MediaClientHeader, DatagramsCountOnlyWhenTheSizeAndTheSenderAreRight)
{
    struct Case {
        const char* sName;
        std::vector<uint8_t> vBytes;
        bool bOk;
    };
    // 99 payload bytes make 114 in all. With a length field of 100 the header promises 115, one
    // more than there are.
    std::vector<uint8_t> vLying = Bytes(0, 5, false, std::vector<uint8_t>(99, 1));
    vLying[14] = 100;  // says 100, is 114 bytes long
    // The opposite way to the same mismatch: the field is true at first and then the last byte is
    // lost.
    std::vector<uint8_t> vShortBy = Bytes(0, 5, false, std::vector<uint8_t>(100, 1));
    vShortBy.pop_back();
    std::vector<uint8_t> vHuge = Bytes(0, 5, false, {});
    vHuge[11] = vHuge[12] = vHuge[13] = 0xFF;
    // The sum has to be made in more than 32 bits, or a huge length turns into a small total.
    vHuge[14] = 0xF1;  // 0xFFFFFFF1 + 15 wraps to 0 in 32 bits
    // The sender rows sit on both sides of the limit: 3072 passes and 3073 does not. Fourteen
    // bytes are one short of a header, so no field may be read from them.
    const std::vector<Case> vCases = {
        {"a voice frame", Bytes(0, 5, false, std::vector<uint8_t>(100, 1)), true},
        {"a header alone", Bytes(20, 0, false, {}), true},
        {"length field 100, size 114", vLying, false},
        {"one byte missing", vShortBy, false},
        {"length wraps in 32 bits", vHuge, false},
        {"sender 3072", Bytes(0, 3072, false, {1, 2}), true},
        {"sender 3073", Bytes(0, 3073, false, {1, 2}), false},
        {"sender 65535", Bytes(0, 65535, false, {1, 2}), false},
        {"fourteen bytes", std::vector<uint8_t>(14, 'M'), false},
        {"nothing", {}, false},
    };
    for (const Case& c : vCases) {
        MediaPacket o;
        EXPECT_EQ(MC::DecodeHeader(reinterpret_cast<const char*>(c.vBytes.data()), int64_t(c.vBytes.size()), o), c.bOk)
            << c.sName;
    }
    MediaPacket o;
    // The bytes within each wide field differ, so a swapped order shows. Sender 300 needs both of
    // its bytes, and the time stamp 0x01020304 all four.
    const std::vector<uint8_t> v = Bytes(13, 300, true, {9, 8, 7}, 5, 0x01020304, 0x0506);
    ASSERT_TRUE(MC::DecodeHeader(reinterpret_cast<const char*>(v.data()), int64_t(v.size()), o));
    EXPECT_EQ(o.m_iCommand, 13);
    EXPECT_EQ(o.m_hFromUserId, 300);
    EXPECT_EQ(o.m_cFlag, 1);
    EXPECT_EQ(o.m_iPayloadType, 5);
    EXPECT_EQ(o.m_lTimeStamp, 0x01020304u);
    EXPECT_EQ(o.m_hSequenceNumber, 0x0506);
    EXPECT_EQ(o.m_iPayloadLength, 3);
    // The last payload byte shows that the payload starts right behind the header, at byte 15.
    EXPECT_EQ(o.m_sPayload[2], 7);
}

// Heartbeats and datagrams in turn. Steps: H heartbeat, U a datagram from the router, L a
// heartbeat while the meeting connection is lost. Expected per heartbeat: P a UDP probe to
// the router, F failure (probe over the meeting connection), - nothing.
TEST_F(MediaClientControllerTest, RouterCheckFollowsTheHeartbeats)
{
    struct Case {
        const char* sName;
        const char* sDeploy;
        int iAudioMode;
        const char* sSteps;
        const char* sExpected;
        size_t iWarnings;
        const char* sUdpOkAtEnd;
        // The client's "UDP reaches the server" flag (set by the router's heartbeat): a failed
        // check clears it, so voice goes over the meeting connection until the router says
        // otherwise; an answer alone does not set it.
        bool bUdpConnectedAtEnd;
    };
    // Two probes may stay unanswered; the third heartbeat then reports the failure and the count
    // starts again, so six silent heartbeats give PPFPPF. In HHUHHH the answer clears the count
    // after two probes, so the failure comes with the fifth heartbeat. The warning comes once, and
    // not at all if the router has answered before or the connection was lost earlier.
    const std::vector<Case> vCases = {
        {"appliance, silent router", "APPLIANCE", 0, "HHHHHH", "PPFPPF", 1, "N", false},
        {"host deployment: no warning", "HOST", 0, "HHHHHH", "PPFPPF", 0, "N", false},
        {"telephone audio: no warning", "APPLIANCE", 3, "HHH", "PPF", 0, "N", false},
        {"router answers every time", "APPLIANCE", 0, "HUHUHUHU", "PPPP", 0, "Y", true},
        {"an answer restarts the count", "APPLIANCE", 0, "HHUHHH", "PPPPF", 0, "N", false},
        {"two heartbeats without an answer are not yet a failure", "APPLIANCE", 0, "HH", "PP", 0, "Y", true},
        {"connection lost: no warning later", "APPLIANCE", 0, "LHHH", "-PPF", 0, "N", false},
        {"failure after an answer", "APPLIANCE", 0, "UHHHU", "PPF", 0, "Y", false},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.sName);
        // Clears the static state and drops the controller, so no probe count or earlier warning
        // passes from one case to the next.
        MC::ResetForTesting();
        m_pController.reset();
        GuiCapture::Install();
        // Starts from Y, so an N at the end can only come from a failed check.
        SetConfig("UDP_AUDIO_OK", "Y");
        g_bUdpAudioOk = true;
        ClientBase::m_sDeployMode.Set(c.sDeploy);
        ClientBase::m_iAudioMode = c.iAudioMode;
        ClientBase::m_bUDPClientToServerConnected = true;
        std::string sSeen;
        for (const char* p = c.sSteps; *p; ++p) {
            if (*p == 'U') {
                // A datagram from the router adds no letter, since the expected text has one
                // letter per heartbeat.
                Batch({Datagram(Bytes(MC::ROUTER_MEDIA_HEART_BEAT_PARTICIPANT, 0, false, {}))});
                continue;
            }
            ClientBase::m_hConnectionStatus = *p == 'L' ? 3 : 2;
            Batch({Local(MC::MEDIA_HEART_BEAT)});
            const auto vUdp = TakeUdp();
            const int iTunnelled = TakeTunnelled();
            // One heartbeat gives one probe at most, over UDP or over the meeting connection but
            // not both.
            ASSERT_LE(vUdp.size() + size_t(iTunnelled), 1u);
            if (!vUdp.empty()) {
                EXPECT_EQ(vUdp[0].first, MC::PARTICIPANT_MEDIA_HEART_BEAT_ROUTER);
                EXPECT_EQ(vUdp[0].second, ntohs(g_uRouterUDPAddress.sin_port));
            }
            sSeen += !vUdp.empty() ? 'P' : iTunnelled ? 'F' : '-';
        }
        EXPECT_EQ(sSeen, c.sExpected);
        EXPECT_EQ(GuiCapture::Get().Alerts(), c.iWarnings);
        EXPECT_EQ(Config("UDP_AUDIO_OK"), c.sUdpOkAtEnd);
        // The flag in memory and the stored setting have to change together.
        EXPECT_EQ(g_bUdpAudioOk.load(), std::string(c.sUdpOkAtEnd) == "Y");
        EXPECT_EQ(ClientBase::m_bUDPClientToServerConnected.load(), c.bUdpConnectedAtEnd);
    }
    ClientBase::m_hConnectionStatus = 2;
    // SetUp does not set this flag, so it is put back here for the tests that follow.
    ClientBase::m_bUDPClientToServerConnected = false;
}

TEST_F(MediaClientControllerTest, AudioServerCheckProbesThreeTimesAndWarnsOnce)
{
    struct Case {
        const char* sName;
        const char* sSteps;  // H heartbeat, R a reply of the audio server (flag set)
        const char* sExpected;
        size_t iWarnings;
    };
    // One probe more than in the router's check: three go out and the fourth heartbeat is the
    // failure. In HHHRHHHH the reply clears the count, so three more probes go out before the
    // failure.
    const std::vector<Case> vCases = {
        {"silent server", "HHHHHHHH", "PPPFPPPF", 1},
        {"answering server", "HRHRHRHR", "PPPP", 0},
        {"reply restarts the count", "HHHRHHHH", "PPPPPPF", 0},
    };
    ClientBase::m_bAudioServerJoined = true;
    // Only the audio server's check is looked at: the router's runs in a lost connection.
    ClientBase::m_hConnectionStatus = 3;
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.sName);
        MC::ResetForTesting();
        m_pController.reset();
        GuiCapture::Install();
        std::string sSeen;
        for (const char* p = c.sSteps; *p; ++p) {
            if (*p == 'R') {
                // The reply has to come from the audio server's address. From another address it
                // would be dropped and the flag would stay unset.
                Batch({Datagram(Bytes(MC::ACROUTER_MEDIA_HEART_BEAT_WCCLIENT, 44, true, {}), &g_uPSTNUDPAddress)});
                EXPECT_TRUE(VoiceEngineHooks::m_bPSTNReplySeen);
                continue;
            }
            Batch({Local(MC::MEDIA_HEART_BEAT)});
            const auto vUdp = TakeUdp();
            ASSERT_LE(vUdp.size(), 1u);
            if (!vUdp.empty()) {
                EXPECT_EQ(vUdp[0].first, MC::WCCLIENT_MEDIA_HEART_BEAT_ACROUTER);
                EXPECT_EQ(vUdp[0].second, ntohs(g_uPSTNUDPAddress.sin_port));
            }
            // This check sends nothing when it fails, so a heartbeat without a datagram counts as
            // the failure.
            sSeen += vUdp.empty() ? 'F' : 'P';
        }
        EXPECT_EQ(sSeen, c.sExpected);
        // The lost connection was seen first: the audio server's warning is not shown either.
        EXPECT_EQ(GuiCapture::Get().Alerts(), 0u);
    }
    // In the meeting, an appliance deployment warns once however often the check fails.
    ClientBase::m_hConnectionStatus = 2;
    MC::ResetForTesting();
    m_pController.reset();
    GuiCapture::Install();
    // Eight silent heartbeats make the check fail twice, at the fourth and the eighth.
    for (int i = 0; i < 8; ++i)
        Batch({Local(MC::MEDIA_HEART_BEAT)});
    size_t iPSTNAlerts = 0;
    for (const std::string& s : GuiCapture::Get().m_vAlerts)
        iPSTNAlerts += s.find("port 8887") != std::string::npos;
    EXPECT_EQ(iPSTNAlerts, 1u);
    ClientBase::m_bAudioServerJoined = false;
}

TEST_F(MediaClientControllerTest, TheFirstRouterDatagramWritesYesOnce)
{
    // Starts from N, so a Y shows that the datagram wrote it.
    SetConfig("UDP_AUDIO_OK", "N");
    Batch({Datagram(Bytes(MC::ROUTER_MEDIA_HEART_BEAT_PARTICIPANT, 0, false, {}))});
    EXPECT_EQ(Config("UDP_AUDIO_OK"), "Y");
    EXPECT_TRUE(g_bUdpAudioOk);
    EXPECT_TRUE(Controller().IsUdpAudioSeen());
    // Later datagrams write nothing: a value put there meanwhile stays.
    SetConfig("UDP_AUDIO_OK", "kept");
    // A heartbeat and a voice frame in one batch: neither kind of datagram may write the setting
    // again.
    Batch({Datagram(Bytes(MC::ROUTER_MEDIA_HEART_BEAT_PARTICIPANT, 0, false, {})),
           Datagram(Bytes(MC::SPEAKER_VOICE_ALL, 3, false, {1, 2, 3}))});
    EXPECT_EQ(Config("UDP_AUDIO_OK"), "kept");
    // A packet made inside the client is no datagram.
    SetConfig("UDP_AUDIO_OK", "N");
    g_bUdpAudioOk = false;
    Batch({Local(MC::ROUTER_MEDIA_HEART_BEAT_PARTICIPANT)});
    EXPECT_EQ(Config("UDP_AUDIO_OK"), "N");
}

TEST_F(MediaClientControllerTest, BadDatagramsAreDroppedWithoutCountingAsAnswers)
{
    // The same lying header as in the decoding test, here with a command that would otherwise
    // count as the router's answer.
    std::vector<uint8_t> vLying = Bytes(MC::ROUTER_MEDIA_HEART_BEAT_PARTICIPANT, 0, false, std::vector<uint8_t>(99, 0));
    vLying[14] = 100;
    const std::vector<std::vector<uint8_t>> vBad = {
        vLying,
        Bytes(MC::ROUTER_MEDIA_HEART_BEAT_PARTICIPANT, 3073, false, {}),
        // Device and channel commands are never taken from the network.
        Bytes(MC::SELF_SET_MIC_DEVICE, 0, false, {}),
        Bytes(MC::MEDIA_REMOVE_CHANNEL, 0, false, std::vector<uint8_t>(8, 0x41)),
        Bytes(MC::MEDIA_CAPTURE_SPEAKER, 0, false, {}),
        Bytes(MC::MEDIA_HEART_BEAT, 0, false, {}),
    };
    SetConfig("UDP_AUDIO_OK", "N");
    // Leaves one probe open. A bad datagram taken for an answer would set the count back, so a
    // count that is still 1 below proves that none was.
    Batch({Local(MC::MEDIA_HEART_BEAT)});
    ASSERT_EQ(Controller().GetRouterProbeCount(), 1);
    // They come from the router's own address, the default of Datagram, so it is the header or the
    // command that gets them refused.
    for (const auto& v : vBad)
        Batch({Datagram(v)});
    EXPECT_EQ(Controller().GetDroppedDatagrams(), vBad.size());
    EXPECT_EQ(Controller().GetRouterProbeCount(), 1);
    EXPECT_FALSE(Controller().IsUdpAudioSeen());
    EXPECT_EQ(Config("UDP_AUDIO_OK"), "N");
    // The one datagram is the probe of the heartbeat above. The heartbeat command from the network
    // must not have caused a second.
    EXPECT_TRUE(TakeUdp().size() == 1);
}

// Fewer than 2 devices of a kind need no search; the fake devices never deliver audio.
TEST_F(MediaClientControllerTest, EnginesStartInOrderAndTheDeviceFlagFollows)
{
    AddDevices();
    std::atomic<bool> bEnabled{false};
    // The controller writes through this pointer to a local variable, so TearDown has to clear it.
    MC::m_pEnableAudioDevice = &bEnabled;
    SetConfig("SPEAKER_UID", "spk-2");
    // No device has this id, which forces the way to the default microphone.
    SetConfig("MIC_UID", "gone");
    ASSERT_TRUE(Controller().StartEngines());
    EXPECT_TRUE(bEnabled);
    EXPECT_EQ(Config("ENABLE_AUDIO_DEVICE"), "Y");
    // The order is the one in which the engines are made. Their instance numbers do not follow it:
    // the capture engine is 3 but comes second.
    VoiceEngineWrapper* aEngines[] = {Controller().GetInboundVoice(), Controller().GetInboundCaptureSpeaker(),
                                      Controller().GetOutboundVoiceToSoftPhone(), Controller().GetOutboundVoiceToPSTN(),
                                      Controller().GetOutboundVoiceToRecording()};
    const int aInstances[] = {0, 3, 1, 2, 4};
    for (int i = 0; i < 5; ++i) {
        ASSERT_NE(aEngines[i], nullptr);
        EXPECT_EQ(aEngines[i]->m_iAudioCoreInstId, aInstances[i]);
        EXPECT_TRUE(aEngines[i]->IsInitialized());
    }
    // The capture engine is made before the PSTN engine, so this link can be set only once the
    // later one exists.
    EXPECT_EQ(Controller().GetInboundCaptureSpeaker()->m_oOutboundVoiceToPSTN, Controller().GetOutboundVoiceToPSTN());
    // The configured speaker is taken and stays configured; a microphone id that is gone
    // leads to the default one.
    EXPECT_EQ(Controller().GetInboundVoice()->GetCurrentSpeaker().m_sUid, "spk-2");
    EXPECT_EQ(Config("SPEAKER_UID"), "spk-2");
    EXPECT_FALSE(Controller().GetInboundVoice()->GetCurrentMic().m_sUid.empty());
    EXPECT_NE(Controller().GetInboundVoice()->GetCurrentMic().m_sUid, "gone");
    // Playout starts held, so tests that want sound at once lift the hold themselves.
    EXPECT_TRUE(Controller().IsPlayoutHeld());
    std::vector<AudioDeviceInfo> vList;
    ASSERT_TRUE(Controller().GetMicList(vList, false));
    EXPECT_EQ(vList.size(), 2u);
    ASSERT_TRUE(Controller().GetSpeakerList(vList, true));
    EXPECT_EQ(vList.size(), 2u);
    Controller().ShutdownEngines();
}

TEST_F(MediaClientControllerTest, AFailedEngineEndsTheStartWithMessage5169)
{
    AddDevices();
    // The engine for the soft phone is the third to be made, so the failure leaves some engines
    // made and others not. TearDown sets the value back.
    MC::m_iFailingEngineForTesting = VoiceEngineWrapper::AUDIOCORE_INSTANCE_OUTBOUND_TO_SOFT_PHONE;
    // Starts true, so false afterwards shows that the failed start switched it off.
    std::atomic<bool> bEnabled{true};
    MC::m_pEnableAudioDevice = &bEnabled;
    EXPECT_FALSE(Controller().StartEngines());
    EXPECT_FALSE(bEnabled);
    // The stored setting still allows audio; the failure switches off just the flag in memory.
    EXPECT_EQ(Config("ENABLE_AUDIO_DEVICE"), "Y");
    // Made in turn up to the failing one (0, 3, then 1); the rest never.
    EXPECT_NE(Controller().GetInboundCaptureSpeaker(), nullptr);
    EXPECT_EQ(Controller().GetOutboundVoiceToPSTN(), nullptr);
    EXPECT_EQ(Controller().GetOutboundVoiceToRecording(), nullptr);
    {
        std::lock_guard<std::mutex> g(GuiCapture::Get().m_uLock);
        ASSERT_EQ(GuiCapture::Get().m_vMessages.size(), 1u);
        EXPECT_EQ(GuiCapture::Get().m_vMessages[0], int(MediaClientController_AUDIO_DEVICE_FAILED_PhysicalGUI));
    }
    // A controller whose thread failed ends at once and frees nothing twice.
    auto* o = new MC;
    ASSERT_TRUE(o->StartThreadAndWait());
    // The wait has an end, so a thread that hangs fails the test instead of stopping the whole
    // run. The delete comes after it, when the thread no longer uses the object.
    EXPECT_TRUE(o->WaitForFinished(60000));
    delete o;
    std::vector<AudioDeviceInfo> v;
    // No engines were ever started here, and asking for the lists must return false, not reach
    // through a missing engine.
    MC oBare;
    EXPECT_FALSE(oBare.GetMicList(v, true));
    EXPECT_FALSE(oBare.GetSpeakerList(v, false));
}

TEST_F(MediaClientControllerTest, ASpeakerChangeHoldsPlayoutForTheRestOfItsBatchAndTheNext)
{
    AddDevices();
    ASSERT_TRUE(Controller().StartEngines());
    const std::vector<uint8_t> vFrame = Bytes(MC::SPEAKER_VOICE_ALL, 3, false, std::vector<uint8_t>(640, 0), 5);
    // Held from the start: the first batch plays nothing.
    Batch({Datagram(vFrame)});
    // The hold covers this whole batch and is lifted after it, which is why the frame is lost but
    // the flag is already down.
    EXPECT_EQ(Controller().GetPlayedFrames(), 0u);
    EXPECT_FALSE(Controller().IsPlayoutHeld());
    Batch({Datagram(vFrame)});
    EXPECT_EQ(Controller().GetPlayedFrames(), 1u);
    // The change holds the frame behind it and the whole next batch.
    Batch({Datagram(vFrame), Local(MC::SELF_SET_SPEAKER_DEVICE, "Headset\rspk-2"), Datagram(vFrame)});
    // The count goes from 1 to 2: the frame before the change plays and the one behind it does
    // not.
    EXPECT_EQ(Controller().GetPlayedFrames(), 2u);
    EXPECT_EQ(Controller().GetInboundVoice()->GetCurrentSpeaker().m_sUid, "spk-2");
    Batch({Datagram(vFrame), Datagram(vFrame)});
    // Both frames of the next batch are dropped, so the count stays at 2. The batch after it plays
    // again.
    EXPECT_EQ(Controller().GetPlayedFrames(), 2u);
    Batch({Datagram(vFrame)});
    EXPECT_EQ(Controller().GetPlayedFrames(), 3u);
    Controller().ShutdownEngines();
}

TEST_F(MediaClientControllerTest, MicrophoneCommandTextsNeedExactlyOneSeparator)
{
    AddDevices();
    ASSERT_TRUE(Controller().StartEngines());
    const std::string sBefore = Controller().GetInboundVoice()->GetCurrentMic().m_sUid;
    // Which microphone is current depends on the start, so the target is picked as the other one.
    // Otherwise a command that did nothing could look like a success.
    const std::string sOther = sBefore == "mic-1" ? "mic-2" : "mic-1";
    const std::string sOtherName = sOther == "mic-1" ? "Desk Mic" : "Headset Mic";
    struct Case {
        std::string sText;
        bool bChanges;
    };
    // The texts have no separator, two, none in an empty text, and then exactly one. The good text
    // comes last because it changes the microphone, and the rows before it expect the old one.
    const std::vector<Case> vCases = {
        {sOtherName + sOther, false},
        {sOtherName + "\r" + sOther + "\rx", false},
        {"", false},
        {sOtherName + "\r" + sOther, true},
    };
    for (const Case& c : vCases) {
        Batch({Local(MC::SELF_SET_MIC_DEVICE, c.sText.c_str())});
        EXPECT_EQ(Controller().GetInboundVoice()->GetCurrentMic().m_sUid, c.bChanges ? sOther : sBefore) << c.sText;
    }
    Controller().ShutdownEngines();
}

TEST_F(MediaClientControllerTest, ADeviceCommandWaitsWhileTheEngineSearches)
{
    AddDevices();
    ASSERT_TRUE(Controller().StartEngines());
    VoiceEngineWrapper* e = Controller().GetInboundVoice();
    const std::string sBefore = e->GetCurrentMic().m_sUid;
    const std::string sOther = sBefore == "mic-1" ? "mic-2" : "mic-1";
    const std::string sText = std::string(sOther == "mic-1" ? "Desk Mic" : "Headset Mic") + "\r" + sOther;
    // Set by hand to play a running search, since the fake devices deliver no audio to search
    // with.
    e->m_bSearching = true;
    Batch({Local(MC::SELF_SET_MIC_DEVICE, sText.c_str()), Local(MC::SELF_RESTORE_MIC_DEVICE)});
    EXPECT_EQ(e->GetCurrentMic().m_sUid, sBefore);
    // Both were put back, in order, not dropped.
    auto oList = m_uQueue.TakeAll();
    ASSERT_TRUE(oList);
    ASSERT_EQ(oList->size(), 2u);
    EXPECT_EQ((*oList)[0]->m_iCommand, MC::SELF_SET_MIC_DEVICE);
    e->m_bSearching = false;
    // The same packets are processed again once the search is over. The restore command behind the
    // change leaves the new microphone in place.
    Controller().ProcessBatch(*oList);
    EXPECT_EQ(e->GetCurrentMic().m_sUid, sOther);
    Controller().ShutdownEngines();
}

TEST_F(MediaClientControllerTest, VolumeRequestsGoToTheVolumeThread)
{
    // Static, because the hook below captures nothing and can reach no ordinary local variable.
    static std::mutex s_uLock;
    static std::vector<std::pair<bool, int>> s_vReports;
    {
        std::lock_guard<std::mutex> g(s_uLock);
        // Statics keep their contents when the test is repeated in the same process, so old
        // reports are cleared.
        s_vReports.clear();
    }
    MediaClientControllerHelper::m_pReportVolume = [](const std::string&, const std::string&, bool bMic, int iVolume) {
        std::lock_guard<std::mutex> g(s_uLock);
        s_vReports.emplace_back(bMic, iVolume);
    };
    // Speakers only: the microphone's volume cannot be read.
    m_pSystem->m_vSpeakers.push_back({"Desk Speaker", "spk-1", 90, false, false});
    ASSERT_TRUE(Controller().StartEngines());
    // Two of the three commands ask for a volume, so two reports are expected. The speaker's
    // request stands behind the change to make sure that it is answered after it.
    Batch({Local(MC::SELF_GET_MIC_DEVICE_CONTROL_VOLUME_VALUE), Local(MC::SELF_SET_SPEAKER_DEVICE_CONTROL_VOLUME_VALUE, "25600"),
           Local(MC::SELF_GET_SPEAKER_DEVICE_CONTROL_VOLUME_VALUE)});
    // The answers come from another thread, so the test polls for them and gives up after 60
    // seconds.
    const auto uEnd = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        {
            // The lock is held in this inner block and released before the sleep, or the reporting
            // thread could not add its answer.
            std::lock_guard<std::mutex> g(s_uLock);
            if (s_vReports.size() >= 2)
                break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), uEnd);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard<std::mutex> g(s_uLock);
    ASSERT_EQ(s_vReports.size(), 2u);
    // Without a microphone the volume cannot be read and 128 stands in for it. Reports are scaled
    // by 256, so this one is 32768.
    EXPECT_EQ(s_vReports[0], std::make_pair(true, 128 * 256));
    EXPECT_FALSE(s_vReports[1].first);
    int iVolume = 0;
    ASSERT_TRUE(Controller().GetInboundVoice()->GetDeviceVolume(false, iVolume));
    // Compares the report with what the device holds now, in the same scale: a device volume of
    // 100 would be reported as 25600.
    EXPECT_EQ(s_vReports[1].second, iVolume * 256);
    Controller().ShutdownEngines();
}

TEST_F(MediaClientControllerTest, ARemovalActsOnlyOnTheControllersOwnEngines)
{
    AddDevices();
    ASSERT_TRUE(Controller().StartEngines());
    Controller().SetHoldPlayout(false);
    // The voice frame of user 3 opens the channel that the rest of the test tries to remove.
    Batch({Datagram(Bytes(MC::SPEAKER_VOICE_ALL, 3, false, std::vector<uint8_t>(640, 0), 5))});
    VoiceEngineWrapper* e = Controller().GetInboundVoice();
    const int iChannel = e->GetUserChannel(3);
    ASSERT_GE(iChannel, 0);
    int iForeign = 0;
    // A removal uses the header fields in its own way: the channel goes into the sender's field
    // and the user id into the sequence number.
    MediaPacket* o = Local(MC::MEDIA_REMOVE_CHANNEL, nullptr, iChannel);
    o->m_hSequenceNumber = 3;
    // This points at a plain int and not at an engine. The controller may compare the pointer with
    // its own engines but must not read through it.
    o->m_oRemovalEngine = reinterpret_cast<const VoiceEngineWrapper*>(&iForeign);
    Batch({o});
    EXPECT_EQ(e->GetUserChannel(3), iChannel);
    // A new packet is needed, since the batch took over the first one. This one names the real
    // engine, and -1 below means that user 3 has no channel.
    o = Local(MC::MEDIA_REMOVE_CHANNEL, nullptr, iChannel);
    o->m_hSequenceNumber = 3;
    o->m_oRemovalEngine = e;
    Batch({o});
    EXPECT_EQ(e->GetUserChannel(3), -1);
    Controller().ShutdownEngines();
}

TEST_F(MediaClientControllerTest, TheThreadStopsOnRequestAndLeavesNothingQueued)
{
    AddDevices();
    // Not made through Controller(), because this one runs its own thread and is ended by the
    // test.
    auto o = std::make_unique<MC>();
    ASSERT_TRUE(o->StartThreadAndWait());
    const auto uEnd = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The engines start on the new thread, so the test waits for them. The line after the loop
    // tells a finished start from a wait that ran out.
    while (!o->EnginesReady() && std::chrono::steady_clock::now() < uEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(o->EnginesReady());
    for (int i = 0; i < 50; ++i)
        m_uQueue.Push(OwnedMediaPacket(Datagram(Bytes(MC::SPEAKER_VOICE_ALL, 3, false, std::vector<uint8_t>(640, 0), 5))));
    m_uQueue.Push(OwnedMediaPacket(Local(MC::MEDIA_HEART_BEAT)));
    // The stop comes right behind 51 queued packets, so the thread may end with some of them not
    // taken.
    o->RequestStop();
    o->Join();
    EXPECT_FALSE(o->EnginesReady());
    // Destroyed while the queue still exists and before TearDown empties it.
    o.reset();
    // What the loop did not take is freed by TearDown (the leak check sees the rest).
}

TEST_F(MediaClientControllerTest, SeededFuzzOfReceivedDatagrams)
{
    AddDevices();
    ASSERT_TRUE(Controller().StartEngines());
    // Without this the first batch would be held and its voice would not reach the playing code.
    Controller().SetHoldPlayout(false);
    // A fixed seed, so that a run that fails can be repeated.
    std::mt19937 uRandom(39);
    // Each seed is a packet that the controller takes as it stands, so small changes reach past
    // the first checks.
    const std::vector<std::vector<uint8_t>> vSeeds = {
        Bytes(MC::SPEAKER_VOICE_ALL, 3, false, std::vector<uint8_t>(640, 3), 5),
        Bytes(MC::SPEAKER_VOICE_ALL_2, 4, true, std::vector<uint8_t>(160, 0x7F), 0),
        Bytes(MC::ROUTER_MEDIA_HEART_BEAT_PARTICIPANT, 0, false, {}),
        Bytes(MC::PARTICIPANT_DUMP_MEDIA_DEBUG_LOG_ALL, 9, false, {1}),
        Bytes(MC::SPEAKER_VOICE_ALL, 5, false, std::vector<uint8_t>(300, 1), 1),
    };
    for (int i = 0; i < 3000; ++i) {
        std::vector<uint8_t> v = vSeeds[uRandom() % vSeeds.size()];
        const int iMutations = 1 + int(uRandom() % 4);
        // Between one and four changes are made. The loop ends early when a cut leaves nothing,
        // because the next change would take a remainder by 0.
        for (int k = 0; k < iMutations && !v.empty(); ++k) {
            switch (uRandom() % 4) {
            case 0: v[uRandom() % v.size()] = uint8_t(uRandom()); break;
            // Cuts to any length from 0 up to the present one, which covers headers that break off
            // in the middle.
            case 1: v.resize(uRandom() % (v.size() + 1)); break;
            // Adds up to 39 copies of one byte without touching the length field, so the packet is
            // longer than it says.
            case 2: v.insert(v.end(), uRandom() % 40, uint8_t(uRandom())); break;
            default:
                // Keep the length field honest so that the packet reaches its handler.
                if (v.size() >= 15) {
                    // Writes the real payload size, high byte first: a packet of 315 bytes has n =
                    // 300, which gives 0, 0, 1, 44.
                    const uint32_t n = uint32_t(v.size() - 15);
                    v[11] = uint8_t(n >> 24), v[12] = uint8_t(n >> 16), v[13] = uint8_t(n >> 8), v[14] = uint8_t(n);
                }
            }
        }
        // Nothing is compared here. The loop passes when no input crashes the controller or trips
        // a memory checker.
        Batch({Datagram(v)});
    }
    Controller().ShutdownEngines();
}

// ---- Who may send an audio command from the network ---------------------------------------

// A packet carried through the meeting connection acts only under its carrier's id unless the
// router's side carried it, and only with what a datagram may carry: an attendee's voice under
// the victim's id plays nothing and opens no channel for the victim; its 41 starts no speaker
// capture and its 34 no microphone search, whatever id it names; the router's and the
// attendee's own voice play.
TEST_F(MediaClientControllerTest, CarriedPacketsSpeakOnlyForTheirSender)
{
    // The attendee is not 7, this client's own id. The conference has an id below the limit of
    // 3072, so the header check does not refuse it.
    constexpr int VICTIM = 5, ATTENDEE = 6, CONFERENCE = 3001;
    AddDevices();
    ASSERT_TRUE(Controller().StartEngines());
    Controller().SetHoldPlayout(false);
    VoiceEngineWrapper* e = Controller().GetInboundVoice();
    ASSERT_NE(e, nullptr);
    // Cleared so that a true value after a packet can only mean that this packet started a search.
    e->m_bSearching = false;
    struct Case {
        const char* sName;
        int iOuter;
        bool bByRouter;
        int iInner;
        int iCommand;
        bool bTaken;
    };
    // In the last row the outer id 3001 and the inner id 44 differ and the voice is still taken,
    // because the router carried it. The same kind of difference from an attendee is refused.
    const Case vCases[] = {
        {"attendee's voice under the victim's id", ATTENDEE, false, VICTIM, MC::SPEAKER_VOICE_ALL, false},
        {"attendee's second voice command under the victim's id", ATTENDEE, false, VICTIM, MC::SPEAKER_VOICE_ALL_2, false},
        {"attendee's voice under the router's id", ATTENDEE, false, 0, MC::SPEAKER_VOICE_ALL, false},
        {"attendee's 41 under the router's id", ATTENDEE, false, 0, MC::MEDIA_CAPTURE_SPEAKER, false},
        {"attendee's own 41", ATTENDEE, false, ATTENDEE, MC::MEDIA_CAPTURE_SPEAKER, false},
        {"41 carried by the router", 0, true, 0, MC::MEDIA_CAPTURE_SPEAKER, false},
        {"attendee's own 34", ATTENDEE, false, ATTENDEE, MC::SELF_INIT_SEARCH_SUITABLE_MIC_DEVICE, false},
        {"34 carried by the router", 0, true, 0, MC::SELF_INIT_SEARCH_SUITABLE_MIC_DEVICE, false},
        {"attendee's own 24", ATTENDEE, false, ATTENDEE, MC::SELF_SET_SPEAKER_DEVICE, false},
        {"attendee's 20 under its own id", ATTENDEE, false, ATTENDEE, MC::ROUTER_MEDIA_HEART_BEAT_PARTICIPANT, false},
        {"router's 20", 0, true, 0, MC::ROUTER_MEDIA_HEART_BEAT_PARTICIPANT, true},
        {"attendee's own 22", ATTENDEE, false, ATTENDEE, MC::PARTICIPANT_DUMP_MEDIA_DEBUG_LOG_ALL, true},
        {"attendee's own voice", ATTENDEE, false, ATTENDEE, MC::SPEAKER_VOICE_ALL, true},
        {"victim's voice passed on by the router", 0, true, VICTIM, MC::SPEAKER_VOICE_ALL, true},
        {"the audio conference's voice", CONFERENCE, true, 44, MC::SPEAKER_VOICE_ALL, true},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.sName);
        const bool bVoice = c.iCommand == MC::SPEAKER_VOICE_ALL || c.iCommand == MC::SPEAKER_VOICE_ALL_2;
        // All rows share one controller, so the counts are taken before each packet and the
        // differences are checked.
        const uint64_t uPlayed = Controller().GetPlayedFrames();
        const uint64_t uRefused = Controller().GetRefusedCarried();
        const int iChannelBefore = e->GetUserChannel(c.iInner);
        Batch({Carried(c.iOuter, c.bByRouter,
                       Bytes(c.iCommand, c.iInner, false, bVoice ? std::vector<uint8_t>(640, 0) : std::vector<uint8_t>{}, 5))});
        EXPECT_EQ(Controller().GetRefusedCarried() - uRefused, c.bTaken ? 0u : 1u);
        if (bVoice) {
            EXPECT_EQ(Controller().GetPlayedFrames() - uPlayed, c.bTaken ? 1u : 0u);
            if (!c.bTaken) {
                // Compared with the channel before the packet and not with -1, so the check also
                // holds for a user whose channel is already open.
                EXPECT_EQ(e->GetUserChannel(c.iInner), iChannelBefore) << "no channel opened or fed";
            }
        }
        EXPECT_FALSE(Controller().GetInboundCaptureSpeaker()->IsStarted()) << "no speaker capture";
        EXPECT_FALSE(e->m_bSearching) << "no microphone search";
        // A speaker change would hold playout, so the hold shows whether the attendee's 24 was
        // carried out.
        EXPECT_FALSE(Controller().IsPlayoutHeld()) << "no speaker change";
    }
    EXPECT_GE(e->GetUserChannel(VICTIM), 0) << "the router's voice of the victim opened its channel";
    Controller().ShutdownEngines();
}

// A datagram is taken only from the router's media address and port or from the audio
// conferencing server's; from anywhere else it is dropped before it acts or counts as an
// answer to the UDP checks.
TEST_F(MediaClientControllerTest, DatagramsAreTakenOnlyFromTheRouterSide)
{
    // Has the router's right address and port but no address family, so a check of those two alone
    // would let it through.
    sockaddr_in uNoFamily = g_uRouterUDPAddress;
    uNoFamily.sin_family = AF_UNSPEC;
    struct Case {
        const char* sName;
        sockaddr_in uFrom;
        int iCommand;
        bool bFlag;
        bool bTaken;
    };
    // Each refused row differs from a good sender in one point: the port, the address or the
    // family. The audio server's address with the router's port shows that the pairs must not be
    // mixed.
    const Case vCases[] = {
        {"router's heartbeat from its media port", g_uRouterUDPAddress, MC::ROUTER_MEDIA_HEART_BEAT_PARTICIPANT, false, true},
        {"voice from the router's media port", g_uRouterUDPAddress, MC::SPEAKER_VOICE_ALL, false, true},
        {"the audio server's reply", g_uPSTNUDPAddress, MC::ACROUTER_MEDIA_HEART_BEAT_WCCLIENT, true, true},
        {"the router's address, another port", Address("127.0.0.1", 8890), MC::ROUTER_MEDIA_HEART_BEAT_PARTICIPANT, false, false},
        {"another address, the router's port", Address("127.0.0.3", 8889), MC::ROUTER_MEDIA_HEART_BEAT_PARTICIPANT, false, false},
        {"the audio server's address, the router's port", Address("127.0.0.2", 8889), MC::ROUTER_MEDIA_HEART_BEAT_PARTICIPANT,
         false, false},
        {"the audio server's reply from another port", Address("127.0.0.2", 8886), MC::ACROUTER_MEDIA_HEART_BEAT_WCCLIENT, true,
         false},
        {"an address of no family", uNoFamily, MC::ROUTER_MEDIA_HEART_BEAT_PARTICIPANT, false, false},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.sName);
        MC::ResetForTesting();
        m_pController.reset();
        // This flag belongs to the hooks and not to the controller, so a new controller does not
        // clear it.
        VoiceEngineHooks::m_bPSTNReplySeen = false;
        Batch({Datagram(Bytes(c.iCommand, 0, c.bFlag, {}), &c.uFrom)});
        EXPECT_EQ(Controller().GetDroppedDatagrams(), c.bTaken ? 0u : 1u);
        // The flag is set in the audio server's rows alone, so it also chooses where the effect is
        // looked for: the reply mark for them and the router's UDP mark for the rest.
        EXPECT_EQ(c.bFlag ? VoiceEngineHooks::m_bPSTNReplySeen.load() : Controller().IsUdpAudioSeen(), c.bTaken);
    }
    // Without an audio conferencing server its address is nobody's, not 0.0.0.0.
    g_uPSTNUDPAddress = {};
    m_pController.reset();
    const sockaddr_in uZero = Address("0.0.0.0", 0);
    // Sender and stored address are both zero here, so a plain comparison would call them equal.
    // The datagram must still be dropped.
    Batch({Datagram(Bytes(MC::ACROUTER_MEDIA_HEART_BEAT_WCCLIENT, 0, true, {}), &uZero)});
    EXPECT_EQ(Controller().GetDroppedDatagrams(), 1u);
}

}  // namespace
