#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/MeetingCommandTable.h"
#include "client/handlers/ControllerServices.h"
#include "client/OwnedMeetingPacket.h"
#include "client/SharingProcessor.h"
#include "client/runtime/MeetingDoor.h"
#include "gui/TCPPacket.h"
#include "support/ClientBase.h"
#include "support/MyThread.h"
#include "support/Participant.h"
#include "support/TelephoneParticipant.h"

class TCPPacketParser;

// The meeting client's central thread. Everything about the meeting connection arrives on
// the controller's queue as TCPPacket items: received bytes, ready meeting packets from the
// client's other threads, connection events, heartbeat ticks and GUI messages. The loop turns
// bytes into packets, dispatches each by its command number, sends the first message of a
// connection and the reconnection message, keeps the heartbeat balance that detects a dead
// link or a firewall swallowing traffic, and owns the screen-sharing processors. Its handlers
// see it as ControllerServices, which also holds the operations they share.
class ClientController : public MyThread, public ClientBase, public ControllerServices, private MeetingDoor::Meeting {
public:
    // Heartbeats without any inbound data before the link counts as dead.
    static constexpr int HEARTBEATBALANCECOUNTLIMIT = 3;
    // Heartbeat ticks in which a dead link means a firewall (two minutes at one per 5 s).
    static constexpr int FIREWALL_WINDOW_TICKS = 24;
    // Quick reconnections after which the client switches to the poor-connection setting.
    static constexpr int QUICK_RECONNECTS_FOR_POOR_CONNECTION = 4;
    static constexpr int MAX_CPU_WARNINGS = 10;

    explicit ClientController(TCPPacketQueue* oInboundQueue);
    ~ClientController() override;

    // The dispatcher: owns the packet from the call on.
    void ProcessInboundMeetingPacket(MeetingPacket* oPacket);
    void ProcessInboundMeetingPacket(OwnedMeetingPacket oPacket);
    // Handles one queue item (the controller thread's step); the item stays the caller's.
    void HandleItem(TCPPacket* oItem);

    // Resets the balance and queues a CLOSE_PACKET for the server socket.
    void Disconnect() override;
    // Queues EXIT_PACKET: the loop ends after the items before it.
    void RequestExit();
    void StopAfterCurrentPacket() override { m_bControllerExit = true; }
    void AwaitAnswerTo(int iRequest) override { m_oDoor.AwaitAnswerTo(iRequest); }
    void AwaitPresenterExit(int iPresenter) override { m_oDoor.AwaitPresenterExit(iPresenter); }
    bool IsReleasedAdmissionWord(const MeetingPacket& oPacket) const override {
        return &oPacket == m_pReleasedAdmissionWord;
    }
    bool AdmissionWindowOpen() const override { return m_oDoor.AdmissionWindowOpen(); }
    // The door of what this controller reads from the network.
    const MeetingDoor& Door() const { return m_oDoor; }
    // What the door knows of a sender id: the router's, a listed participant's, the host's...
    MeetingCommandTable::SenderFacts FactsAbout(int iSender) const { return m_oDoor.FactsAbout(iSender); }
    void AnnounceLogOff(int iCommand) override { m_vPresenterOfflineIds.push_back(iCommand); }
    size_t AnnouncedLogOffs() const { return m_vPresenterOfflineIds.size(); }

    // The refresh with a participant, not ClientBase's hook of the same name.
    using ControllerServices::UpdateGUIParticipantList;
    void SwitchViewerType(bool bViewOnlyMode) override;

    bool TakeLogOffEntry(int iValue) override {
        for (auto it = m_vPresenterOfflineIds.begin(); it != m_vPresenterOfflineIds.end(); ++it)
            if (*it == iValue) {
                m_vPresenterOfflineIds.erase(it);
                return true;
            }
        return false;
    }

    SharingProcessor* GetPresenterProcessor() override { return m_oPresenterProcessor.get(); }
    SharingProcessor* GetViewerProcessor() override { return m_oViewerProcessor.get(); }
    int GetHeartbeatTicks() const { return m_iHeartbeatTicks.load(); }
    bool IsExited() const { return m_bControllerExit.load(); }

    // Called on the controller thread once the loop has ended, whatever ended it (an exit
    // request, a handler's decision, a fault): the owner that installs it ends the client as a
    // whole. Installed before the thread starts.
    using EndedHook = std::function<void()>;
    void SetEndedHook(EndedHook fEnded) { m_fEnded = std::move(fEnded); }

    // The reconnection texts (long form for the controller, short form for the helper's
    // rejoin) and the command chosen by user type; shared with the helper thread.
    static int ReconnectionCommand(int iUserType);
    static std::string ReconnectionText(bool bLongForm);
    // Frames decoded in iElapsedMs, per second; 0 when no time passed.
    static int FramesPerSecond(int64_t iFrames, int64_t iElapsedMs);

protected:
    void Run() override;

private:
    void ClientControllerMain();
    void OnConnectionEstablished(TCPPacket* oItem);
    void OnClose(TCPPacket* oItem);
    void OnReceivedBytes(TCPPacket* oItem);
    void OnReconnection(TCPPacket* oItem);
    void OnHeartbeatTick(const TCPPacket* oItem);
    // The heartbeat's duties of one tick that counts (OnHeartbeatTick decides).
    void RunHeartbeatTick();
    // The link's part of a tick while connected: judge the balance, or send a heartbeat.
    void CheckHeartbeatBalance(int iTick);
    // The heartbeat queued last still waits for this process's own outbound thread.
    bool HeartbeatStillQueued() const;
    void RememberQueuedHeartbeat();
    // A new, lost or renewed connection owes nothing for a heartbeat of the old one.
    void ForgetQueuedHeartbeat();
    // Bytes from the router wait on the meeting connection, not yet read.
    bool RouterBytesUnread();
    void OnGUIMessage(TCPPacket* oItem);
    void OnMeetingPacket(TCPPacket* oItem);
    void DispatchHeldPackets();
    // The word the door held in the admission window, once it is decided (by the end of the
    // hold only when what arrived before lJudgedUpToMs has been handled): handled as the
    // host's word unless the client is leaving.
    void ApplyDecidedWord(int64_t lJudgedUpToMs);
    void QueueItem(int iType, int iSocketIndex);
    std::unique_ptr<TCPPacketParser> MakeParser();
    // Another thread of this client is about to send a request: its wait, from here.
    void AwaitAnswerForThread(const MeetingPacket& oItem);

    // What the door reads of the meeting, at the moment it judges a packet.
    int MyUserId() const override;
    int MyUserType() const override;
    std::string MyUserUid() const override;
    bool ListedUserType(int iUserId, int& iUserType) const override;
    bool ListedUserUid(int iUserId, std::string& sUserUid) const override;
    bool HostListed() const override;
    int ListedPresenter() const override;
    int ViewedPresenter() const override;
    bool ServesViewer(int iUserId) const override;
    void ShowAlert(const std::string& sHeader, const std::string& sContent);

    TCPPacketQueue* m_oInboundQueue;
    std::unique_ptr<SharingProcessor> m_oPresenterProcessor;
    std::unique_ptr<SharingProcessor> m_oViewerProcessor;
    MeetingDoor m_oDoor{*this};
    // The held word the door let through, while its handler runs (IsReleasedAdmissionWord).
    const MeetingPacket* m_pReleasedAdmissionWord = nullptr;
    std::unique_ptr<TCPPacketParser> m_oParser;
    std::atomic<bool> m_bControllerExit{false};
    int64_t m_lLastHeartbeatLimitTime = 0;
    std::atomic<int> m_iHeartbeatTicks{0};
    // The heartbeat items queued when the last tick ran: an item numbered no higher waited
    // while that tick ran and is the same late tick.
    int m_iTicksQueuedAtLastTick = 0;
    // The socket layer's received-bytes count when the last tick ran.
    uint64_t m_iReceivedAtLastTick = 0;
    // The heartbeat queued last: its socket and its number in that socket's queue (0: none to
    // wait for), and the ticks that found it still waiting in this process.
    int m_iHeartbeatSocketIndex = -1;
    uint64_t m_iHeartbeatQueueNumber = 0;
    int m_iTicksHeartbeatHeld = 0;
    std::vector<int> m_vPresenterOfflineIds;
    EndedHook m_fEnded;
    // The first packet of the current connection (0, or 279 in presence mode) went out.
    bool m_bFirstPacketSent = false;
    // Starting or joining a meeting before that first packet would reach the router ahead of
    // it (or go out on a socket that is not yet the meeting's): such packets wait here.
    std::vector<OwnedMeetingPacket> m_vHeldPackets;
    bool m_bNetworkAlertShown = false;
    int m_iQuickReconnectCount = 0;
    int m_iCPUWarnings = 0;
    // The decoded-frame count and the time (steady clock, ms) of the last tick's rate.
    int64_t m_iFramesAtLastTick = 0;
    int64_t m_lLastTickMs = 0;
    int m_iAudioModeSelectionTicks = 0;
    bool m_bAudioModeSelectionShown = false;
    bool m_bAudioModeSelectionRemoved = false;
};
