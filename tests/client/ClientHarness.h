#pragma once

// What the client tests share: the outbound road captured and decoded with the test-side
// codec, a GUI that records what it is asked and answers as told, packet builders and a
// configuration file in a private folder.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/W2Codec.h"
#include "gui/CallRecord.h"
#include "gui/GUI.h"
#include "gui/MeetingPacket.h"
#include "gui/OutboundPacket.h"
#include "gui/TCPPacket.h"
#include "platform/PlatformPaths.h"
#include "support/ClientIdentity.h"
#include "support/InboundQueue.h"
#include "support/MyConfigure.h"

// Every packet the client queues for a socket, decoded; close requests are counted apart.
class OutboundCapture {
public:
    OutboundCapture() {
        Clear();
        MeetingPacket::m_pQueueOutboundPacket = &OutboundCapture::Queue;
    }
    ~OutboundCapture() { MeetingPacket::m_pQueueOutboundPacket = nullptr; }

    static void Clear() {
        std::lock_guard<std::mutex> g(Lock());
        Packets().clear();
        Sockets().clear();
        CloseRequests() = 0;
    }
    static std::vector<W2Packet> Taken() {
        std::lock_guard<std::mutex> g(Lock());
        return Packets();
    }
    static std::vector<int> TakenSockets() {
        std::lock_guard<std::mutex> g(Lock());
        return Sockets();
    }
    static std::vector<uint16_t> Commands() {
        std::vector<uint16_t> v;
        for (const W2Packet& p : Taken())
            v.push_back(p.hCommand);
        return v;
    }
    static int Closes() {
        std::lock_guard<std::mutex> g(Lock());
        return CloseRequests();
    }

private:
    static bool Queue(std::unique_ptr<OutboundPacket> oPacket) {
        std::lock_guard<std::mutex> g(Lock());
        if (oPacket->m_iType == OutboundPacket::CLOSE_SOCKET) {
            ++CloseRequests();
        } else {
            W2Decoder uDecoder;
            uDecoder.Feed(oPacket->m_sBuffer, size_t(oPacket->m_iLength));
            W2Packet u;
            while (uDecoder.Next(u)) {
                Packets().push_back(u);
                Sockets().push_back(oPacket->m_iSocketIndex);
            }
            EXPECT_FALSE(uDecoder.IsCorrupt());
            EXPECT_EQ(uDecoder.PendingBytes(), 0u) << "an outbound item must hold whole packets";
        }
        return true;
    }
    static std::mutex& Lock() {
        static std::mutex m;
        return m;
    }
    static std::vector<W2Packet>& Packets() {
        static std::vector<W2Packet> v;
        return v;
    }
    static std::vector<int>& Sockets() {
        static std::vector<int> v;
        return v;
    }
    static int& CloseRequests() {
        static int i = 0;
        return i;
    }
};

// Records the GUI calls; Execute answers m_bAnswer.
class RecordingGUI : public GUI {
public:
    struct Call {
        int iCommand;
        std::string sText;  // for commands whose argument is a text
        intptr_t iValue;    // for the others
    };

    RecordingGUI() { GUI::m_oGUI = this; }
    ~RecordingGUI() override { GUI::m_oGUI = nullptr; }

    bool Execute(int iCommand, void* pArgument) override {
        std::lock_guard<std::mutex> g(m_uLock);
        bool bText = iCommand == 2 || iCommand == 4 || iCommand == 8 || iCommand == 10 || iCommand == 32 ||
                     iCommand == 74;
        // The remote system information belongs to the GUI layer: recorded and freed.
        bool bOwnedText = iCommand == 55 || iCommand == 73;
        Call uCall {iCommand, (bText || bOwnedText) && pArgument ? static_cast<const char*>(pArgument) : "",
                    bText || bOwnedText ? 0 : reinterpret_cast<intptr_t>(pArgument)};
        // The reboot's safe-mode flag and the schedule commands' two flags are read here:
        // they live on the caller's stack.
        if (iCommand == 11)
            uCall.iValue = pArgument ? (*static_cast<const bool*>(pArgument) ? 1 : 0) : -1;
        if ((iCommand == 30 || iCommand == 31) && pArgument) {
            const auto* p = static_cast<const uint8_t*>(pArgument);
            uCall.sText = {char('0' + p[0]), char('0' + p[1])};
        }
        if (bOwnedText)
            delete[] static_cast<char*>(pArgument);
        m_vExecuted.push_back(uCall);
        return iCommand == 74 ? m_bAnswerSystemInformation : m_bAnswer;
    }
    void PostGUIMessage(int iMessageId, intptr_t iValue, char* pData) override {
        std::lock_guard<std::mutex> g(m_uLock);
        if (iMessageId == 5159) {
            // The presenter's machine record: its names recorded, the copy freed.
            auto* p = reinterpret_cast<CallRecord*>(iValue);
            m_vPosted.push_back({iMessageId, p ? std::string(p->m_sUserName) + "|" + p->m_sMachineName : "", 0});
            delete p;
            delete[] pData;
            return;
        }
        m_vPosted.push_back({iMessageId, pData ? pData : "", iValue});
        delete[] pData;
    }
    void RequestPolling(int iUserId, const char* sText) override { RecordPoll("request", iUserId, sText); }
    void RespondPolling(int iUserId, const char* sText) override { RecordPoll("respond", iUserId, sText); }
    void PublishPolling(int iUserId, const char* sText) override { RecordPoll("publish", iUserId, sText); }
    void StopPublishingPolling(int iUserId) override { RecordPoll("stop", iUserId, ""); }
    void ClosePolling(int iUserId) override { RecordPoll("close", iUserId, ""); }
    void ExitPolling(int iUserId) override { RecordPoll("exit", iUserId, ""); }
    // "slot|user id|text" for each polling call.
    std::vector<std::string> Polls() {
        std::lock_guard<std::mutex> g(m_uLock);
        return m_vPolls;
    }
    void Exit(const char* sMessage, bool) override {
        std::lock_guard<std::mutex> g(m_uLock);
        m_vExits.push_back(sMessage ? sMessage : "");
    }
    std::vector<Call> Executed() {
        std::lock_guard<std::mutex> g(m_uLock);
        return m_vExecuted;
    }
    std::vector<Call> Posted() {
        std::lock_guard<std::mutex> g(m_uLock);
        return m_vPosted;
    }
    std::vector<std::string> Exits() {
        std::lock_guard<std::mutex> g(m_uLock);
        return m_vExits;
    }
    std::vector<int> ExecutedCommands() {
        std::vector<int> v;
        for (const Call& c : Executed())
            v.push_back(c.iCommand);
        return v;
    }

    bool m_bAnswer = false;
    // The user's answer to sending this computer's system information (default no).
    bool m_bAnswerSystemInformation = false;

private:
    void RecordPoll(const char* sSlot, int iUserId, const char* sText) {
        std::lock_guard<std::mutex> g(m_uLock);
        m_vPolls.push_back(std::string(sSlot) + "|" + std::to_string(iUserId) + "|" + (sText ? sText : ""));
    }

    std::mutex m_uLock;
    std::vector<std::string> m_vPolls;
    std::vector<Call> m_vExecuted;
    std::vector<Call> m_vPosted;
    std::vector<std::string> m_vExits;
};

// A received packet as the parser hands it on: one buffer holding header, text and data.
inline MeetingPacket* MakeReceivedPacket(int iCommand, uint16_t hFrom = 0, uint16_t hTo = 0,
                                         const std::string& sExtra = "", const std::string& sData = "") {
    auto* o = new MeetingPacket;
    o->m_iCommand = iCommand;
    o->m_hFromUserId = hFrom;
    o->m_hToUserId = hTo;
    o->m_hExtraCommandLength = uint16_t(sExtra.size());
    o->m_lDataLength = uint32_t(sData.size());
    o->m_hTotalLength = int(16 + sExtra.size() + sData.size());
    o->m_sPacketBuffer = new char[size_t(o->m_hTotalLength) + 1]();
    std::string sWire = W2Codec::Encode({uint16_t(iCommand), hFrom, hTo, 0, sExtra, sData});
    std::memcpy(o->m_sPacketBuffer, sWire.data(), sWire.size());
    if (!sExtra.empty())
        o->m_sExtraCommand = o->m_sPacketBuffer + 16;
    if (!sData.empty())
        o->m_sData = o->m_sPacketBuffer + 16 + sExtra.size();
    return o;
}

// An extra text in the senders' convention, with its NUL.
inline std::string Extra(const std::string& sText) { return sText + std::string(1, '\0'); }

inline TCPPacket* MakeItem(int iType, int iSocketIndex = 0) {
    auto* o = new TCPPacket;
    o->m_iPacketType = iType;
    o->m_iSocketIndex = iSocketIndex;
    return o;
}

// An item that takes a new[] array: the text of a GUI message item, else received bytes.
inline TCPPacket* MakeItem(int iType, int iSocketIndex, char* pContent) {
    TCPPacket* o = MakeItem(iType, iSocketIndex);
    if (iType == TCPPacket::GUI_MESSAGE_PACKET)
        o->m_sGUIMessage.reset(pContent);
    else
        o->m_sTCPPacket.reset(pContent);
    return o;
}

inline TCPPacket* MakeItem(int iType, int iSocketIndex, MeetingPacket* pPacket) {
    TCPPacket* o = MakeItem(iType, iSocketIndex);
    o->m_oMeetingPacket.reset(pPacket);
    return o;
}

inline char* NewText(const std::string& s) {
    char* p = new char[s.size() + 1];
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// The items a queue holds now, taken off it (the caller owns them).
inline std::vector<TCPPacket*> TakeItems(TCPPacketQueue& oQueue) {
    std::vector<TCPPacket*> v;
    if (auto oList = oQueue.TakeAll())
        for (std::unique_ptr<TCPPacket>& p : *oList)
            v.push_back(p.release());
    return v;
}

// An item of MakeItem's, owned, for a queue.
inline std::unique_ptr<TCPPacket> OwnedItem(TCPPacket* oItem) { return std::unique_ptr<TCPPacket>(oItem); }

// A configuration file with every default key, in a private folder of its own.
class ConfigurationFixture {
public:
    explicit ConfigurationFixture(const std::string& sTag) {
        m_sFolder = PlatformPaths::GetTempFolder() + "clientcfg-" + sTag + "-" + std::to_string(::getpid());
        std::filesystem::remove_all(m_sFolder);
        std::filesystem::create_directories(m_sFolder);
        MyConfigure::ResetForTesting();
        MyConfigure::Initialize();
        MyConfigure* o = MyConfigure::GetInstance();
        o->SetFolder(m_sFolder);
        o->SetFileName("Cache.xml");
        ClientIdentity uIdentity;
        m_bOk = o->DoInitialize(uIdentity);
    }
    ~ConfigurationFixture() {
        MyConfigure::ResetForTesting();
        std::error_code ec;
        std::filesystem::remove_all(m_sFolder, ec);
    }
    bool Ok() const { return m_bOk; }

private:
    std::string m_sFolder;
    bool m_bOk = false;
};
