#include "client/connection/ClientIOT.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "client/MeetingOutbox.h"
#include "client/ClientSettings.h"
#include "client/ClientState.h"
#include "client/web/HLib.h"
#include "client/OwnedMeetingPacket.h"
#include "client/connection/TunnelStreamReader.h"
#include "gui/MeetingPacket.h"
#include "gui/OutboundPacket.h"
#include "gui/TCPPacket.h"
#include "SocketManager/MySocket.h"
#include "SocketManager/SocketManager.h"
#include "SocketManager/SocketList.h"
#include "support/InboundQueue.h"
#include "support/MeetingCommands.h"
#include "support/MeetingUserIds.h"
#include "support/MyLog.h"
#include "support/Participant.h"

using namespace MeetingCommand;

namespace {

bool Is2xx(const HLib& oChannel) {
    return oChannel.GetStatusCode() >= 200 && oChannel.GetStatusCode() < 300;
}

}  // namespace

ClientIOT::ClientIOT(TCPPacketQueue* oInboundQueue, OutboundPacketQueue* oOutboundQueue)
    : m_oInboundQueue(oInboundQueue), m_oOutboundQueue(oOutboundQueue) {
    m_bReconnecting = false;
}

ClientIOT::~ClientIOT() {
    Stop();
}

int ClientIOT::SocketIndex() {
    return g_iMyFDSetSize - 1;
}

int ClientIOT::HTTPSPacketSize() {
    std::string sValue;
    if (ClientSettings::Read("HTTPS_PACKET_SIZE", sValue) && std::atoi(sValue.c_str()) > 0)
        return std::atoi(sValue.c_str());
    return DEFAULT_HTTPS_PACKET_SIZE;
}

int ClientIOT::ChunkSize() {
    const int iHTTPS = HTTPSPacketSize();
    const int iMaxPack = ClientBase::m_iMaxPackSize.load() > 0 ? ClientBase::m_iMaxPackSize.load() : DEFAULT_MAX_PACK_SIZE;
    return std::min({iHTTPS, iMaxPack, MAX_CHUNK_SIZE});
}

bool ClientIOT::Exiting() const {
    return m_bShutdown.load() || ClientState::m_bClientExiting.load();
}

bool ClientIOT::Pause(int iMs) {
    return m_hStopEvent.Wait(iMs < 0 ? 0 : iMs) || Exiting();
}

std::string ClientIOT::ReceivePath() const {
    return std::string(ClientBase::m_bEnablePresence ? "/presence_rs-rcvchl?" : "/rs-rcvchl?") + "&client_type=0";
}

std::string ClientIOT::SendPath() const {
    return std::string(ClientBase::m_bEnablePresence ? "/presence_rs-sdvchl?id=" : "/rs-sdvchl?id=") +
           std::to_string(ClientBase::m_iUserId.load());
}

void ClientIOT::CheckCertificate(const HLib& oChannel) {
    if (oChannel.CertificateDateInvalid() || oChannel.CertificateNameInvalid())
        m_bCertificateValid = false;
}

void ClientIOT::QueueItem(int iType) {
    QueueItem(NewItem(iType));
}

void ClientIOT::QueueItem(std::unique_ptr<char[]> pBytes, int iLength) {
    auto oItem = NewItem(TCPPacket::TCP_PACKET);
    oItem->m_sTCPPacket = std::move(pBytes);
    oItem->m_iLength = iLength;
    QueueItem(std::move(oItem));
}

std::unique_ptr<TCPPacket> ClientIOT::NewItem(int iType) {
    auto oItem = std::make_unique<TCPPacket>();
    oItem->m_iPacketId = ++m_iPacketCounter;
    oItem->m_iPacketType = iType;
    oItem->m_iSocketIndex = SocketIndex();
    return oItem;
}

void ClientIOT::QueueItem(std::unique_ptr<TCPPacket> oItem) {
    if (oItem->m_iPacketType == TCPPacket::CLOSE_PACKET)
        ++m_iCloseAnswersDue;
    if (oItem->m_iPacketType == TCPPacket::TCP_PACKET)
        SocketManager::NoteReceivedItem();
    m_oInboundQueue->Push(std::move(oItem));
}

// ---- Start -----------------------------------------------------------------------------------

HLib* ClientIOT::NewChannel(std::unique_ptr<HLib>& pChannel, bool bReceive) {
    std::lock_guard<std::mutex> uGuard(m_uHandleLock);
    if (m_bShutdown)
        return nullptr;
    pChannel = std::make_unique<HLib>();
    pChannel->SetTunnelMode(bReceive);
    return pChannel.get();
}

bool ClientIOT::StartIOT(short hMode) {
    const char* kFunction = "ClientIOT::StartIOT";
    struct InProgress {
        std::atomic<int>& m_iCount;
        explicit InProgress(std::atomic<int>& i) : m_iCount(i) { ++m_iCount; }
        ~InProgress() { --m_iCount; }
    } uInProgress(m_iStartsInProgress);
    if (Exiting() || !m_oInboundQueue || !m_oOutboundQueue)
        return false;
    if (hMode != 2) {
        m_oInboundQueue->Clear();
        m_oOutboundQueue->Clear();
    }
    m_bReceiveExited = true;
    m_bSendExited = true;
    m_bAnnounced = false;
    m_iLastError = 0;
    // A tunnel counts as a slow connection.
    ClientBase::m_bInGoodConnection = false;
    const bool bQuiet = m_bReconnecting.load();

    HLib* pReceive = NewChannel(m_pReceive, true);
    if (!pReceive)
        return false;
    if (!pReceive->SendRequest(ReceivePath().c_str(), m_sServerAddress.c_str(), TUNNEL_PORT, true, "POST", "") ||
        !Is2xx(*pReceive)) {
        CheckCertificate(*pReceive);
        m_iLastError = pReceive->GetLastErrorCode();
        if (!bQuiet)
            LOG_WRITE(kFunction, 3, "SendRequest() fails, error code: %d, error: %s", m_iLastError.load(),
                      pReceive->GetStatusCode() ? ("HTTP status " + std::to_string(pReceive->GetStatusCode())).c_str()
                                                : pReceive->GetLastErrorText().c_str());
        return false;
    }
    // The first block may come in pieces, or glued to the first packets.
    std::string sFirst;
    while (sFirst.size() < size_t(START_BLOCK_SIZE)) {
        const int iResult = pReceive->ReadStream(sFirst, GetTiming().m_iReceiveWaitMs);
        if (iResult > 0 && !Exiting())
            continue;
        m_iLastError = pReceive->GetLastErrorCode();
        if (!bQuiet) {
            if (iResult == 0 && sFirst.empty())
                LOG_WRITE(kFunction, 3, "IRF failed due to dwBytesRead == 0, error code: %d, error: %s", m_iLastError.load(),
                          "the response ended");
            else
                LOG_WRITE(kFunction, 3, "IRF failed, error code: %d, error: %s", m_iLastError.load(),
                          iResult == 0 ? "the response ended within the first block" : pReceive->GetLastErrorText().c_str());
        }
        return false;
    }
    const auto* pFirst = reinterpret_cast<const unsigned char*>(sFirst.data());
    const int iUserId = (int(pFirst[63]) << 8) | pFirst[64];
    LOG_WRITE(kFunction, 0, "hUserId: %d", iUserId);
    // Ids from MAX_USER on are the router's own: a connection that hands one out is corrupt.
    if (!IsValidUserId(iUserId)) {
        LOG_WRITE(kFunction, 3, "Corrupted Connection, hUserId: %d", iUserId);
        return false;
    }
    ClientBase::m_iUserId = iUserId;
    ClientState::m_bConnectionEstablished = true;
    if (!StartChannelThread(0, pReceive, sFirst.substr(START_BLOCK_SIZE)))
        return false;

    HLib* pSend = NewChannel(m_pSend, false);
    if (!pSend)
        return false;
    if (!pSend->SendRequest(SendPath().c_str(), m_sServerAddress.c_str(), TUNNEL_PORT, true, "POST", "") ||
        !Is2xx(*pSend)) {
        CheckCertificate(*pSend);
        m_iLastError = pSend->GetLastErrorCode();
        if (!bQuiet) {
            if (pSend->GetStatusCode() == 0)
                LOG_WRITE(kFunction, 3, "SendRequest() fails, error code: %d, error: %s", m_iLastError.load(),
                          pSend->GetLastErrorText().c_str());
            else
                LOG_WRITE(kFunction, 3, "ReadFile() fails, error code: %d, error: %s, sDumyResponse = %s", m_iLastError.load(),
                          ("HTTP status " + std::to_string(pSend->GetStatusCode())).c_str(),
                          pSend->GetResponse().substr(0, SEND_RESPONSE_SIZE).c_str());
        }
        return false;
    }
    LOG_WRITE(kFunction, 0, "Before start s-thread");
    if (hMode == 2) {
        // Close requests the controller made for the lost connection must not close the new one.
        if (auto oList = m_oOutboundQueue->TakeAll()) {
            for (std::unique_ptr<OutboundPacket>& oPacket : *oList) {
                if (oPacket->m_iType == OutboundPacket::CLOSE_SOCKET) {
                    TakeCloseAnswer();
                    DropPacket(oPacket.release());
                } else
                    m_oOutboundQueue->Push(std::move(oPacket));
            }
        }
    }
    if (!StartChannelThread(1, pSend, std::string()))
        return false;

    if (MySocket* pSocket = SocketList::GetSocket(SocketIndex()))
        pSocket->m_oOutboundQueue = m_oOutboundQueue;
    // The connection counts as up (state 2) only now that both channels run and the controller
    // is about to hear of it: from state 2 on every heartbeat tick adds one unanswered
    // heartbeat, and the ticks while the send channel was still opening (seconds through a slow
    // proxy, or on a busy machine) sent nothing that could be answered, so the limit gave up
    // each new connection before it had carried a packet. Heartbeats left unanswered on the
    // lost connection are not owed by this one.
    ClientState::m_iHeartbeatBalanceCount = 0;
    ClientBase::m_hConnectionState = 2;
    if (hMode == 2) {
        QueueItem(TCPPacket::RECONNECTION_PACKET);
        m_bAnnounced = true;
    } else {
        QueueItem(TCPPacket::CONNECTION_ESTABLISHED_PACKET);
        if (ClientBase::m_bInMeeting) {
            ClientState::m_bReconnectAfterConnect = true;
        } else if (!ClientBase::m_bEnablePresence) {
            const bool bHost = (ClientBase::m_iUserType & USER_TYPE_HOST) != 0;
            OwnedMeetingPacket oPacket(new MeetingPacket);
            oPacket->m_iCommand = bHost ? GUI_XML_IN_HOST_MEETING : GUI_XML_IN_COMMAND_ATTENDEE_JOIN_MEETING;
            oPacket->m_bSendInPlain = true;
            oPacket->WriteHeader(nullptr);
            LOG_WRITE(kFunction, 0,
                      bHost ? "GUI_XML_IN_COMMAND_HOST_MEETING, m_hFromUserId = %d, m_hToUserId = %d"
                            : "GUI_XML_IN_COMMAND_ATTENDEE_JOIN_MEETING, m_hFromUserId = %d, m_hToUserId = %d",
                      oPacket->m_hFromUserId, oPacket->m_hToUserId);
            if (!bHost && m_pTunnelInUse)
                *m_pTunnelInUse = true;
            MeetingOutbox::Post(std::move(oPacket), m_oInboundQueue, SocketIndex());
        }
        m_bAnnounced = true;
    }
    m_bReconnecting = false;
    return true;
}

// ---- Threads ---------------------------------------------------------------------------------

bool ClientIOT::StartChannelThread(int iMode, HLib* pChannel, std::string sFirst) {
    std::vector<ChannelThread> vFinished;
    {
        std::lock_guard<std::mutex> uGuard(m_uThreadLock);
        if (m_bShutdown)
            return false;
        // Threads of earlier connections that have ended are joined here, so reconnections
        // do not pile them up.
        for (auto it = m_vThreads.begin(); it != m_vThreads.end();) {
            if (it->m_pFinished->load() && it->m_hThread.get_id() != std::this_thread::get_id()) {
                vFinished.push_back(std::move(*it));
                it = m_vThreads.erase(it);
            } else {
                ++it;
            }
        }
        (iMode == 0 ? m_bStopReceive : m_bStopSend) = false;
        m_hStartedEvent.Reset();
        auto pFinished = std::make_shared<std::atomic<bool>>(false);
        ChannelThread uThread;
        uThread.m_pFinished = pFinished;
        uThread.m_hThread = std::thread([this, iMode, pChannel, sFirst = std::move(sFirst), pFinished]() mutable {
            if (iMode == 0)
                RunReceive(pChannel, std::move(sFirst));
            else
                RunSend(pChannel);
            *pFinished = true;
        });
        m_vThreads.push_back(std::move(uThread));
    }
    for (ChannelThread& u : vFinished)
        u.m_hThread.join();
    m_hStartedEvent.Wait();
    return true;
}

void ClientIOT::StopChannels() {
    m_bStopReceive = true;
    m_bStopSend = true;
    {
        std::lock_guard<std::mutex> uGuard(m_uHandleLock);
        if (m_pReceive)
            m_pReceive->Abort();
        if (m_pSend)
            m_pSend->Abort();
    }
    if (m_oOutboundQueue)
        m_oOutboundQueue->Signal();
    for (;;) {
        std::vector<ChannelThread> vOthers;
        {
            std::lock_guard<std::mutex> uGuard(m_uThreadLock);
            for (auto it = m_vThreads.begin(); it != m_vThreads.end();) {
                if (it->m_hThread.get_id() != std::this_thread::get_id()) {
                    vOthers.push_back(std::move(*it));
                    it = m_vThreads.erase(it);
                } else {
                    ++it;
                }
            }
        }
        if (vOthers.empty())
            return;
        for (ChannelThread& u : vOthers)
            u.m_hThread.join();
    }
}

void ClientIOT::CloseHandles() {
    StopChannels();
    // A start on another thread was woken with the channels; it ends before its objects go.
    while (m_iStartsInProgress.load() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::unique_ptr<HLib> pReceive, pSend;
    {
        std::lock_guard<std::mutex> uGuard(m_uHandleLock);
        pReceive = std::move(m_pReceive);
        pSend = std::move(m_pSend);
    }
}

void ClientIOT::RequestStop() {
    {
        std::lock_guard<std::mutex> uGuard(m_uThreadLock);
        m_bShutdown = true;
    }
    m_hStopEvent.Set();
    m_bStopReceive = true;
    m_bStopSend = true;
    {
        std::lock_guard<std::mutex> uGuard(m_uHandleLock);
        if (m_pReceive)
            m_pReceive->Abort();
        if (m_pSend)
            m_pSend->Abort();
    }
    if (m_oOutboundQueue)
        m_oOutboundQueue->Signal();
}

void ClientIOT::Stop() {
    RequestStop();
    CloseHandles();
}

// ---- Receive ---------------------------------------------------------------------------------

void ClientIOT::RunReceive(HLib* pChannel, std::string sFirst) {
    const char* kFunction = "ClientIOT::RunReceive";
    m_bReceiveExited = false;
    m_hStartedEvent.Set();
    TunnelStreamReader uReader;
    uReader.Feed(sFirst.data(), sFirst.size());
    bool bFailed = false;
    std::string sBytes;
    while (!m_bStopReceive && !m_bShutdown) {
        std::unique_ptr<char[]> pPacket;
        int iLength = 0;
        // Packets that came with the first block wait until the start has told the controller
        // of the connection.
        while (!m_bAnnounced && !m_bStopReceive && !m_bShutdown && uReader.PendingBytes() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        while (uReader.Next(pPacket, iLength)) {
            if (g_iLogLevel > 3)
                LOG_WRITE(kFunction, 0, "Client Inbound Packet, length = %d", iLength);
            if (g_iLogLevel >= 5)
                LOG_BUFFER(kFunction, "Client Inbound Packet", 16, pPacket.get());
            QueueItem(std::move(pPacket), iLength);
        }
        if (uReader.IsCorrupt()) {
            LOG_WRITE(kFunction, 3, "the receive stream is corrupt (%s): the channel is closed",
                      uReader.CorruptReason().c_str());
            bFailed = true;
            break;
        }
        sBytes.clear();
        const int iResult = pChannel->ReadStream(sBytes, GetTiming().m_iReceiveWaitMs);
        if (!sBytes.empty()) {
            m_iBytesReceived += int64_t(sBytes.size());
            uReader.Feed(sBytes.data(), sBytes.size());
        }
        if (iResult <= 0) {
            if (m_bStopReceive || m_bShutdown)
                break;
            m_iLastError = pChannel->GetLastErrorCode();
            LOG_WRITE(kFunction, 3, "error code: %d, error: %s", m_iLastError.load(),
                      iResult == 0 ? "the response ended" : pChannel->GetLastErrorText().c_str());
            if (uReader.PendingBytes() > 0)
                LOG_WRITE(kFunction, 2, "%d bytes of an unfinished packet are lost", int(uReader.PendingBytes()));
            bFailed = true;
            break;
        }
    }
    pChannel->CloseRequest();
    LOG_WRITE(kFunction, 0, "CLOSE_PACKET: RunReceive() exited!");
    m_bReceiveExited = true;
    // A channel ended on request says nothing; a failed one is reported to the controller (as
    // the tunnel's socket) and reconnects.
    if (bFailed && !m_bStopReceive && !Exiting()) {
        QueueItem(TCPPacket::CLOSE_PACKET);
        Reconnect();
    }
}

// ---- Send ------------------------------------------------------------------------------------

bool ClientIOT::TakeCloseAnswer() {
    int iDue = m_iCloseAnswersDue.load();
    while (iDue > 0)
        if (m_iCloseAnswersDue.compare_exchange_weak(iDue, iDue - 1))
            return true;
    return false;
}

void ClientIOT::DropPacket(OutboundPacket* oPacket) {
    if (MySocket* pSocket = SocketList::GetSocket(oPacket->m_iSocketIndex))
        if (pSocket->m_iPendingOutboundPackets.load() > 0)
            --pSocket->m_iPendingOutboundPackets;
    delete oPacket;
}

void ClientIOT::RunSend(HLib* pChannel) {
    (void)pChannel;
    const char* kFunction = "ClientIOT::RunSend";
    m_bSendExited = false;
    m_hStartedEvent.Set();
    LOG_WRITE(kFunction, 0, "RunSend started!");
    m_vAggregation.resize(size_t(ChunkSize()));
    while (!m_bStopSend && !m_bShutdown) {
        std::unique_ptr<OutboundPacketQueue::ItemList> oList = m_oOutboundQueue->TakeAll();
        if (!oList || oList->empty()) {
            m_oOutboundQueue->Wait(GetTiming().m_iReceiveWaitMs);
            continue;
        }
        // SendPackets sends or drops every packet of the batch and frees each.
        std::vector<OutboundPacket*> vPackets;
        vPackets.reserve(oList->size());
        for (std::unique_ptr<OutboundPacket>& p : *oList)
            vPackets.push_back(p.release());
        if (!SendPackets(vPackets)) {
            LOG_WRITE(kFunction, 3, "RunSend failed");
            break;
        }
    }
    m_bSendExited = true;
}

bool ClientIOT::SendPackets(std::vector<OutboundPacket*>& vPackets) {
    const char* kFunction = "ClientIOT::RunSend";
    const int iChunk = int(m_vAggregation.size());
    size_t i = 0;
    bool bOk = true;
    auto Remaining = [](const OutboundPacket* p) { return std::max(0, p->m_iLength - p->m_iWriteOffset); };
    auto Bytes = [](const OutboundPacket* p) { return p->m_sBuffer + p->m_iWriteOffset; };
    while (i < vPackets.size()) {
        OutboundPacket* oPacket = vPackets[i];
        if (!bOk || m_bStopSend || m_bShutdown) {
            DropPacket(oPacket);
            ++i;
            continue;
        }
        if (oPacket->m_iType == OutboundPacket::CLOSE_SOCKET) {
            LOG_WRITE(kFunction, 3, "Receive CLOSE_PACKET packet");
            DropPacket(oPacket);
            ++i;
            if (TakeCloseAnswer()) {
                LOG_WRITE(kFunction, 0, "the close request answers the tunnel's own report of a lost channel");
                continue;
            }
            if (!m_bReconnecting) {
                LOG_WRITE(kFunction, 0, "Force to close the send thread");
                DoSend(0, nullptr);
                bOk = false;
            }
            continue;
        }
        if (oPacket->m_iType != OutboundPacket::ORDINARY_PACKET || !oPacket->m_sBuffer) {
            DropPacket(oPacket);
            ++i;
            continue;
        }
        // Packets that fit together go in one POST.
        int iUsed = 0;
        while (i < vPackets.size() && vPackets[i]->m_iType == OutboundPacket::ORDINARY_PACKET &&
               vPackets[i]->m_sBuffer && iUsed + Remaining(vPackets[i]) <= iChunk) {
            const int n = Remaining(vPackets[i]);
            std::memcpy(m_vAggregation.data() + iUsed, Bytes(vPackets[i]), size_t(n));
            iUsed += n;
            if (g_iLogLevel > 3)
                LOG_WRITE(kFunction, 0, "Packet aggregated to sent out, length = %d", n);
            DropPacket(vPackets[i]);
            ++i;
        }
        if (iUsed > 0 && !DoSend(iUsed, m_vAggregation.data())) {
            bOk = false;
            continue;
        }
        if (i >= vPackets.size() || vPackets[i]->m_iType != OutboundPacket::ORDINARY_PACKET || !vPackets[i]->m_sBuffer)
            continue;
        // The packet that did not fit goes alone: whole when it is not much longer than a
        // chunk, else in chunks.
        oPacket = vPackets[i];
        ++i;
        if (Remaining(oPacket) < iChunk + WHOLE_PACKET_SLACK) {
            if (g_iLogLevel > 3)
                LOG_WRITE(kFunction, 0, "Packet to sent out, length = %d", Remaining(oPacket));
            bOk = DoSend(Remaining(oPacket), Bytes(oPacket));
        } else {
            while (bOk && Remaining(oPacket) > 0) {
                const int n = std::min(iChunk, Remaining(oPacket));
                if (g_iLogLevel > 3)
                    LOG_WRITE(kFunction, 0, "Packet to sent out, length = %d", n);
                bOk = DoSend(n, Bytes(oPacket));
                oPacket->m_iWriteOffset += n;
            }
        }
        DropPacket(oPacket);
    }
    vPackets.clear();
    return bOk;
}

bool ClientIOT::DoSend(int iLength, const char* sData) {
    const char* kFunction = "ClientIOT::DoSend";
    HLib* pSend = nullptr;
    {
        std::lock_guard<std::mutex> uGuard(m_uHandleLock);
        pSend = m_pSend.get();
    }
    if (!sData || !pSend) {
        LOG_WRITE(kFunction, 3, "Send error: sBuffer = NULL");
    } else if (pSend->Resend(sData, iLength)) {
        m_iBytesSent += iLength;
        return true;
    } else if (!m_bStopSend && !m_bShutdown) {
        CheckCertificate(*pSend);
        m_iLastError = pSend->GetLastErrorCode();
        if (pSend->GetStatusCode() == 0)
            LOG_WRITE(kFunction, 3, "Send error: %d, %s, for packet size = %d", m_iLastError.load(),
                      pSend->GetLastErrorText().c_str(), iLength);
        else
            LOG_WRITE(kFunction, 3, "Send error: %d, %s, sDumyResponse = %s", m_iLastError.load(),
                      ("HTTP status " + std::to_string(pSend->GetStatusCode())).c_str(),
                      pSend->GetResponse().substr(0, SEND_RESPONSE_SIZE).c_str());
    }
    if (m_bStopSend || m_bShutdown)
        return false;
    if (pSend)
        pSend->CloseRequest();
    LOG_WRITE(kFunction, 0, "CLOSE_PACKET: RunSend exited!");
    m_bSendExited = true;
    QueueItem(TCPPacket::CLOSE_PACKET);
    Reconnect();
    return false;
}

// ---- Reconnection ----------------------------------------------------------------------------

void ClientIOT::Reconnect() {
    const char* kFunction = "ClientIOT::Reconnect";
    for (;;) {
        ClientBase::m_hConnectionState = 1;
        if (m_bReconnecting.exchange(true))
            return;
        CloseHandles();
        if (Exiting())
            return;
        LOG_WRITE(kFunction, 0, "reconnecting the HTTP tunnel");
        if (Pause(GetTiming().m_iReconnectPauseMs))
            return;
        if (StartIOT(2))
            return;
        if (Pause(GetTiming().m_iReconnectPauseMs))
            return;
        m_bReconnecting = false;
    }
}
