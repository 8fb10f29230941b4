/*
 * Runs a loop that sleeps one tick, refreshes the shared seconds clocks and then does whatever is
 * due: heartbeats, the PBX timeout, the microphone level and the mute check. Results leave as
 * items on the controller's queue, packets on the media client's queue or messages through
 * MeetingOutbox. Timeouts and intervals are counted in ticks, not read from the clock, so another
 * tick length stretches or shrinks them. Tick keeps plain, unlocked counters between calls, so two
 * threads must not run it at once.
 */
#include "client/connection/HeartBeat.h"

#include <ctime>
#include <string>

#include "client/ClientState.h"
#include "client/ClientTiming.h"
#include "client/LiveVideoClient.h"
#include "client/MediaClientHook.h"
#include "client/MeetingOutbox.h"
#include "gui/MeetingPacket.h"
#include "gui/OutboundPacket.h"
#include "gui/TCPPacket.h"
#include "media/MediaPacket.h"
#include "support/ClientBase.h"
#include "support/DeferredDeletion.h"
#include "support/GUICommands.h"
#include "support/InboundQueue.h"
#include "support/MeetingCommands.h"
#include "support/MyLog.h"
#include "support/Participant.h"
#include "support/TraceBits.h"
#include "support/Translator.h"

using namespace MeetingCommand;

namespace {

// Takes over the text and hands the finished item to the queue. The length counts the terminating
// zero, so "abc" gives 4, while a null text gives 0.
void PushItem(TCPPacketQueue* oQueue, int iType, std::unique_ptr<char[]> sText, int iPacketId = 0) {
    auto oItem = std::make_unique<TCPPacket>();
    oItem->m_iPacketId = iPacketId;
    oItem->m_iPacketType = iType;
    oItem->m_iLength = sText ? int(std::char_traits<char>::length(sText.get())) + 1 : 0;
    oItem->m_sGUIMessage = std::move(sText);
    oQueue->Push(std::move(oItem));
}

}  // namespace

HeartBeat::HeartBeat(TCPPacketQueue* oQueue, int iValue1, int iValue2)
    : m_oQueue(oQueue), m_iValue1(iValue1), m_iValue2(iValue2) {}

HeartBeat::~HeartBeat() {
    // The loop uses this object's events and counters, so the thread has to be joined before they
    // are destroyed.
    if (IsStarted()) {
        RequestStop();
        Join();
    }
}

void HeartBeat::RequestStop() {
    m_bStop = true;
    m_hStopEvent.Set();
}

void HeartBeat::Run() {
    // Both clocks are filled before the started event is set, so a thread that waits for the event
    // does not read an unset time.
    ClientState::m_lSecondsClock = std::time(nullptr);
    g_lCurrentTime = ClientState::m_lSecondsClock.load();
    m_hStartedEvent.Set();
    while (!m_bStop) {
        // The stop event doubles as the sleep, so a stop never waits a whole tick.
        if (m_hStopEvent.Wait(ClientTiming::Get().m_iTickMs))
            break;
        ClientState::m_lSecondsClock = std::time(nullptr);
        // The process-wide seconds clock that deferred deletion ages its entries by.
        g_lCurrentTime = ClientState::m_lSecondsClock.load();
        Tick();
    }
}

void HeartBeat::Tick() {
    // Counting starts at 1, so with five ticks per heartbeat the heartbeats fall on ticks 5, 10,
    // 15 and so on.
    const int iTick = ++m_iTicks;
    // A zero or negative setting falls back to 5, because the remainder operations below would
    // otherwise divide by zero.
    const int iPerHeartbeat = ClientTiming::Get().m_iTicksPerHeartbeat > 0 ? ClientTiming::Get().m_iTicksPerHeartbeat : 5;

    // The media client's heartbeat, while its packet loop takes packets.
    if (iTick % iPerHeartbeat == 0 && MediaClientHook::m_bReady)
        if (MediaPacketQueue* oMedia = MediaClientHook::m_oQueue.load()) {
            OwnedMediaPacket oPacket(new MediaPacket);
            oPacket->m_iCommand = MEDIA_HEART_BEAT;
            oPacket->m_hFromUserId = uint16_t(ClientBase::m_iUserId.load());
            oMedia->Push(std::move(oPacket));
        }
    if (iTick % iPerHeartbeat == 0 && m_oQueue) {
        PushItem(m_oQueue, TCPPacket::HEART_BEAT_PACKET, nullptr, ++ClientState::m_iHeartbeatItemsQueued);
        if (ClientBase::m_iTraceLevel & TraceBit::HEART_BEATS)
            LOG_WRITE("HeartBeat::Run", 0, "HEART_BEAT_PACKET");
    }
    if (iTick % iPerHeartbeat == 0)
        LiveVideoClient::PingHeartBeat();
    if (iTick % 10 == 0)
        ClientState::m_bTelephoneListRefreshAllowed = true;

    // A PBX call that does not connect in time is given up.
    if (ClientState::m_bPBXNumberPending && ClientBase::m_iPBXCallState == 1) {
        // The limit is in ticks and must be exceeded: with a timeout of 30 the call is given up on
        // the 31st tick.
        if (++m_iPBXTicks > ClientBase::m_iPBXConnectionTimeout) {
            ClientState::m_bPBXNumberPending = false;
            ClientBase::m_iPBXCallState = 0;
            m_iPBXTicks = 0;
            std::string sContent;
            // Without a translator the content stays empty, but the message still goes out with
            // its id.
            if (Translator* oTranslator = g_oTranslator)
                sContent = oTranslator->Translate("Client.PBXHandler::DoConnectPBX.ConnectionTimeout").m_sText;
            std::string sText = "<HEADER></HEADER><CONTENT>" + sContent + "</CONTENT><MESSAGE_ID>" +
                                std::to_string(HeartBeat_PBX_TIMEOUT_PhysicalGUI) + "</MESSAGE_ID>";
            if (m_oQueue) {
                // The array starts zeroed and copy writes no terminator, so the extra last byte
                // ends the string.
                auto sOwned = std::make_unique<char[]>(sText.size() + 1);
                sText.copy(sOwned.get(), sText.size());
                PushItem(m_oQueue, TCPPacket::GUI_MESSAGE_PACKET, std::move(sOwned));
            }
            LOG_WRITE("HeartBeat::Run", 3, "PBX connection timeout");
        }
    } else {
        // Any tick without a pending call in state 1 restarts the count, so the next call gets the
        // full timeout.
        m_iPBXTicks = 0;
    }

    // The microphone level, while it means something to the others.
    const int iStatus = ClientBase::m_iAudioStatus;
    const bool bMayReport = ClientBase::m_iAudioMode != 3 && g_bMicExisted && !(iStatus & 0x4) && !(iStatus & 0x8) &&
                            !ClientBase::m_bMicSystemMuted && ClientBase::m_iAudioMode != 2 &&
                            !(ClientBase::m_iUserType & USER_TYPE_PRESENTER) && !ClientBase::m_bAudioConferenceJoined;
    char aLevel[4] = {0, 0, 0, 0};
    bool bSend = false;
    if (bMayReport) {
        const uint16_t h1 = uint16_t(ClientBase::m_hMicEnergy.load());
        const uint16_t h2 = uint16_t(ClientState::m_hMicLevel2.load());
        // Both levels go high byte first: 0x1234 is sent as 0x12, 0x34. The unsigned 16-bit copies
        // keep the shift free of sign bits.
        aLevel[0] = char(h1 >> 8);
        aLevel[1] = char(h1);
        aLevel[2] = char(h2 >> 8);
        aLevel[3] = char(h2);
        bSend = true;
        m_bLevelReported = true;
    } else {
        ClientBase::m_bMutedByRouter = false;
        // Only the first tick after reporting ends gets here with the flag set; it sends the four
        // zero bytes, and later ticks send nothing.
        if (m_bLevelReported) {
            bSend = true;
            m_bLevelReported = false;
        }
    }
    if (bSend)
        MeetingOutbox::Send(MIC_LEVEL_REPORT, 0, std::nullopt, std::string_view(aLevel, sizeof(aLevel)));

    // The server confirms a mute a few seconds after the voice engine asked.
    if (ClientState::m_bMuteCheckRequested) {
        // The request must stay set for six ticks in a row; the sixth sends the check and clears
        // it.
        if (++m_iMuteCheckTicks >= MUTE_CHECK_TICKS) {
            m_iMuteCheckTicks = 0;
            ClientState::m_bMuteCheckRequested = false;
            MeetingOutbox::Send(PARTICIPANT_CHECK_MUTED_BY_SERVER_ROUTER, 0);
            if (ClientBase::m_iTraceLevel & TraceBit::AUDIO_MEDIA)
                LOG_WRITE("HeartBeat::Run", 0, "PARTICIPANT_CHECK_MUTED_BY_SERVER_ROUTER");
        }
    } else {
        m_iMuteCheckTicks = 0;
    }
}
