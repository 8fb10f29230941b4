#pragma once

// A controller with the real presenter and viewer processors, driven through its own queue on
// its own thread: every packet goes through the real dispatcher and the registered sharing
// handlers; what the client sends is captured and decoded, what the processors took is read
// back from them, and the GUI records its calls (with the numbers behind pointer arguments).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "client/runtime/ClientController.h"
#include "client/ClientHarness.h"
#include "client/ClientState.h"
#include "client/ClientTiming.h"
#include "client/SharingMediaHooks.h"
#include "client/runtime/MeetingHandlerTable.h"
#include "sharing/presenter/PresenterProcessor.h"
#include "sharing/appsharing/SharingGUIServices.h"
#include "sharing/viewer/ViewerProcessor.h"
#include "support/Participant.h"
#include "support/ProtectedGlobal.h"

// Execute's pointer arguments to a number (colour level, monitor) are read at the call.
class SharingGUI : public RecordingGUI {
public:
    static constexpr int kSetColorLevel = 3;
    static constexpr int kSelectSharedMonitor = 28;
    static constexpr int kMonitorHighlight = 5130;

    bool Execute(int iCommand, void* pArgument) override {
        if ((iCommand == kSetColorLevel || iCommand == kSelectSharedMonitor) && pArgument) {
            std::lock_guard<std::mutex> g(m_uNumbersLock);
            m_vNumbers.push_back({iCommand, *static_cast<int*>(pArgument)});
        }
        return RecordingGUI::Execute(iCommand, pArgument);
    }
    // The monitor highlight carries a number, not a text, in its data field.
    void PostGUIMessage(int iMessageId, intptr_t iValue, char* pData) override {
        if (iMessageId == kMonitorHighlight) {
            {
                std::lock_guard<std::mutex> g(m_uNumbersLock);
                m_vNumbers.push_back({iMessageId, int(reinterpret_cast<intptr_t>(pData))});
            }
            RecordingGUI::PostGUIMessage(iMessageId, iValue, nullptr);
            return;
        }
        RecordingGUI::PostGUIMessage(iMessageId, iValue, pData);
    }
    std::vector<std::pair<int, int>> Numbers() {
        std::lock_guard<std::mutex> g(m_uNumbersLock);
        return m_vNumbers;
    }
    std::vector<int> PostedIds() {
        std::vector<int> v;
        for (const Call& c : Posted())
            v.push_back(c.iCommand);
        return v;
    }

private:
    std::mutex m_uNumbersLock;
    std::vector<std::pair<int, int>> m_vNumbers;
};

// A participant record for the shared list.
inline Participant Person(int iUserId, const char* sUid, int iUserType, bool bIsMe = false) {
    Participant p;
    p.m_iUserId = iUserId;
    p.SetUserUid(sUid);
    p.SetUserName(sUid);
    p.m_iUserType = iUserType;
    p.m_bIsMe = bIsMe;
    return p;
}

class SharingBench {
public:
    // A command number no handler uses: its handler marks the point the dispatcher reached.
    static constexpr int kSyncCommand = 4095;

    // This client is iUserId with uid sUid and user type iUserType; the rest of the meeting
    // is vOthers.
    SharingBench(int iUserId, const char* sUid, int iUserType, const std::vector<Participant>& vOthers = {}) {
        ProtectedGlobal::Initialize();
        SharingGUIServices::InstallProcessorFactory();
        MeetingHandlerTable::ReplaceHandler(kSyncCommand, &SharingBench::OnSync);
        ClientTiming::Get().m_iViewerRestartPauseMs = 1;
        ClientTiming::Get().m_iViewerStartPauseMs = 0;
        // Every row of a table starts from the same meeting.
        ClientBase::m_bRecordingOn = false;
        ClientBase::m_iMeetingType = 0;
        ClientBase::m_iJoinMeetingType = 0;
        ClientBase::m_iAudioMode = 0;
        ClientBase::m_bHostHasAllUsePushToTalk = false;
        ClientBase::m_sPresenterUserUid.Set("");
        ClientBase::m_bPresenterReady = false;
        ClientBase::m_iColorLevel = 0;
        ClientBase::m_iCameraDisplayFormat = 0;
        ClientBase::m_bViewOnlyMode = false;
        ClientBase::m_bSharing = false;
        ClientBase::m_iTraceLevel = 0;
        ClientBase::m_iPendingPresenterAssignment = 0;
        SharingMediaHooks::m_bStreaming = false;
        SharingMediaHooks::m_bStreamingStarted = false;
        SharingMediaHooks::m_bStreamingRequested = false;
        ClientBase::m_iUserId = iUserId;
        ClientBase::m_sUserUid.Set(sUid);
        ClientBase::m_iUserType = iUserType;
        ClientBase::m_hConnectionState = 2;
        ClientBase::m_bMeetingStarted = true;
        ClientState::m_bClientExiting = false;
        ClientState::m_oInboundQueue = &m_oQueue;
        m_oController = std::make_unique<ClientController>(&m_oQueue);
        EXPECT_TRUE(m_oController->StartThreadAndWait());
        // The processors exist once the loop has taken its first item.
        Sync();
        std::vector<Participant> vList = vOthers;
        vList.insert(vList.begin(), Person(iUserId, sUid, iUserType, true));
        ProtectedGlobal::GetInstance()->SetParticipantList(vList);
    }
    ~SharingBench() {
        m_oController->RequestExit();
        m_oController->Join();
        m_oController.reset();
        ClientState::m_oInboundQueue = nullptr;
        SharingProcessor::m_pFactory = nullptr;
    }

    // Dispatches one received packet and waits until the dispatcher is past it.
    void Inject(int iCommand, uint16_t hFrom, uint16_t hTo = 0, const std::string& sText = "",
                const std::string& sData = "") {
        m_oQueue.Push(OwnedItem(MakeItem(TCPPacket::MEETING_PACKET, 0,
                                         MakeReceivedPacket(iCommand, hFrom, hTo, sText.empty() ? "" : Extra(sText), sData))));
        Sync();
    }
    void Sync() {
        int iTarget = ++m_iSyncSent;
        m_oQueue.Push(OwnedItem(MakeItem(TCPPacket::MEETING_PACKET, 0, MakeReceivedPacket(kSyncCommand))));
        // A bound for a hang only: a busy machine may take long, the wait ends at the outcome.
        auto uEnd = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (s_iSyncReached.load() < iTarget && std::chrono::steady_clock::now() < uEnd)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        ASSERT_GE(s_iSyncReached.load(), iTarget) << "the dispatcher did not get past the packet";
        Presenter()->WaitUntilIdle();
        Viewer()->WaitUntilIdle();
    }

    PresenterProcessor* Presenter() { return dynamic_cast<PresenterProcessor*>(m_oController->GetPresenterProcessor()); }
    ViewerProcessor* Viewer() { return dynamic_cast<ViewerProcessor*>(m_oController->GetViewerProcessor()); }
    ClientController& Controller() { return *m_oController; }

    // The packets this client sent since the last call, decoded.
    std::vector<W2Packet> Sent() {
        std::vector<W2Packet> v = OutboundCapture::Taken();
        OutboundCapture::Clear();
        return v;
    }
    static std::vector<W2Packet> OfCommand(const std::vector<W2Packet>& v, uint16_t hCommand) {
        std::vector<W2Packet> vOut;
        for (const W2Packet& p : v)
            if (p.hCommand == hCommand)
                vOut.push_back(p);
        return vOut;
    }
    static Participant Record(int iUserId) {
        Participant p;
        EXPECT_TRUE(ProtectedGlobal::GetInstance()->GetParticipant(iUserId, p)) << iUserId;
        return p;
    }

    OutboundCapture m_uCapture;
    SharingGUI m_uGUI;

private:
    static void OnSync(ControllerServices&, OwnedMeetingPacket&) { ++s_iSyncReached; }
    static inline std::atomic<int> s_iSyncReached{0};
    int m_iSyncSent = s_iSyncReached.load();
    TCPPacketQueue m_oQueue;
    std::unique_ptr<ClientController> m_oController;
};
