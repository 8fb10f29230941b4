#pragma once

#include <atomic>
#include <cstdint>

#include "client/OwnedMeetingPacket.h"
#include "gui/OutboundPacket.h"
#include "gui/TCPPacket.h"
#include "support/ClientBase.h"
#include "support/FixedText.h"

// The live client's connection state that its threads share (controller, heartbeat, helper,
// GUI intake, socket threads, Client::Run). One writer at a time, readers that accept a value
// one update old: every value is an atomic, so no thread ever reads a torn value.
class ClientState {
public:
    // The controller's inbound queue and the client's outbound queue; both belong to the
    // socket manager, null until the client runs.
    static inline std::atomic<TCPPacketQueue*> m_oInboundQueue{nullptr};
    static inline std::atomic<OutboundPacketQueue*> m_oOutboundQueue{nullptr};
    // The helper thread's queue, made with the helper thread.
    static inline std::atomic<MeetingPacketQueue*> g_oHelperThreadQueue{nullptr};
    // The presence client's queue; null while there is no presence client.
    static inline std::atomic<MeetingPacketQueue*> g_oPresenceQueue{nullptr};

    // Heartbeats sent since inbound data last arrived.
    static inline std::atomic<int> m_iHeartbeatBalanceCount{0};
    // Heartbeat items the heartbeat thread has queued for the controller so far. Each item
    // carries its number, so the controller can tell ticks that waited behind a burst of
    // received bytes (and then arrive back to back) from a tick that is due now.
    static inline std::atomic<int> m_iHeartbeatItemsQueued{0};
    static inline std::atomic<int> m_iReconnectCount{0};
    // The router answered on this connection (set by the dispatcher).
    static inline std::atomic<bool> m_bConnectionEstablished{false};
    static inline std::atomic<bool> m_bClientExiting{false};
    // Heartbeats went unanswered within the first two minutes: a firewall lets the connection
    // open but swallows its traffic.
    static inline std::atomic<bool> m_bDisconnectedWithinFirewallDetection{false};
    // The controller sends the reconnection message after the next connection.
    static inline std::atomic<bool> m_bReconnectAfterConnect{false};
    // The meeting was created or joined once in this process (set by the meeting handlers).
    static inline std::atomic<bool> m_bEverInMeeting{false};
    // The seconds clock the heartbeat keeps (seconds since 1970).
    static inline std::atomic<int64_t> m_lSecondsClock{0};
    // The voice engine asked the server to confirm a mute.
    static inline std::atomic<bool> m_bMuteCheckRequested{false};
    // The pending PBX phone number is set (the PBX call state then tells how far it got).
    static inline std::atomic<bool> m_bPBXNumberPending{false};
    // The voice engine's second microphone level word (the first is ClientBase::m_hMicEnergy).
    static inline std::atomic<int16_t> m_hMicLevel2{0};
    // The telephone-participant list may refresh (set every ten heartbeat ticks).
    static inline std::atomic<bool> m_bTelephoneListRefreshAllowed{false};
    // UDP audio or video was confirmed to work.
    static inline std::atomic<bool> m_bUDPConfirmed{false};
    // The speaker is available (sent with every router heartbeat): the device monitor's
    // g_bSpeakerExisted.
    static inline std::atomic<bool>& m_bSpeakerAvailable = g_bSpeakerExisted;
    // The own camera starts automatically for attendees (once per process).
    static inline std::atomic<bool> m_bAutoStartCamera{false};
    static inline std::atomic<bool> m_bAutoCameraRequested{false};
    // The audio-mode selection is never offered.
    static inline std::atomic<bool> m_bSuppressAudioModeSelection{false};
    // The high-availability flag of the join reply: always use the router's own address.
    static inline std::atomic<bool> m_bHighAvailability{false};
    // Use the internal router address when the server sees this client at a private address.
    static inline std::atomic<bool> m_bEnableHairPinCompliance{false};

    // Texts of the join or log-in reply, each cut to its field's capacity.
    static inline std::atomic<bool> m_bAuthenticated{false};
    static inline FixedText<1024> m_sReason;
    static inline FixedText<512> m_sMeetingTopic;
    // Never logged: the meeting password.
    static inline FixedText<512> m_sMeetingPassword;
    static inline FixedText<1024> m_sMeetingMessage;
    static inline FixedText<4096> m_sJoinMeetingURL;
    static inline FixedText<64> m_sRouterServerIP;
    static inline FixedText<64> m_sRouterServerInternalIP;
    static inline FixedText<64> m_sCachedRouterServerIP;
    static inline FixedText<64> m_sClientIPAtServer;
    static inline FixedText<64> m_sAccountServerIP;
    static inline std::atomic<int> m_iAccountServerPort{0};
    static inline FixedText<64> m_sCompanyId;
    static inline FixedText<512> m_sEmail;
    static inline FixedText<512> m_sAttendeeEmail;
    static inline std::atomic<int> m_iAccountServerUserId{0};
    // The account server's uid of the employee behind this client (service cache).
    static inline FixedText<64> m_sEmployeeUid;
    static inline FixedText<64> m_sRUID;
    static inline std::atomic<int> m_iUserAgent{0};
    static inline FixedText<512> m_sPromotionURL;
    static inline FixedText<64> m_sWorkStationUid;
    static inline std::atomic<bool> m_bHostStopsMeeting{true};
    // Why the client connects: 0 a meeting, 1 presence (the log-in's contact list).
    static inline std::atomic<int> m_iConnectionPurpose{0};
};
