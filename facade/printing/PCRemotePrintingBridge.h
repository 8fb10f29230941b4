#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "gui/GUIMessage.h"
#include "support/GUICommands.h"
#include "support/MyThread.h"

// The clients of one user on one computer talk to each other about remote printing through
// their bridges: each client has one, a Unix datagram socket "bridge-*.sock" in the user's
// private remote-printing folder, found by listing that folder. A bridge answers a query with
// the meeting its client is in, takes the virtual printer's pages into its client's printer
// cache, and sends the cached pages to a participant. Every datagram's sender must be this
// user (SCM_CREDENTIALS); anything else is logged and ignored.
//
// The folder (RuntimeFolder, mode 0700) also holds what the virtual printer driver uses:
// "spool/" (its page files "a*.bmp"), "driver.lock", "driver.ready" and "driver.sock" (see
// VRemotePrinting), and "GDPrinterCache/<meeting id>/" (the clients' printer caches).
class PCRemotePrintingBridge : public MyThread {
public:
    static constexpr int WM_PRINT_BRIDGE_QUERY = ::WM_PRINT_BRIDGE_QUERY;
    static constexpr int WM_PRINT_BRIDGE_ANSWER = ::WM_PRINT_BRIDGE_ANSWER;
    static constexpr int WM_PRINT_BRIDGE_COPY_PAGES = ::WM_PRINT_BRIDGE_COPY_PAGES;
    static constexpr int WM_PRINT_BRIDGE_SEND_PAGES = ::WM_PRINT_BRIDGE_SEND_PAGES;
    // A page file is a bitmap of one printed page: larger files are not read.
    static constexpr int64_t MAX_PAGE_FILE_BYTES = int64_t(256) << 20;

    // Meeting id -> the answering bridge's address (its socket's name in the folder).
    using AnswerMap = PrintBridgeAnswers;
    // The page sender (ClientInterface::SendPrintPage unless replaced).
    using SendPageFunction = std::function<bool(int iToUserId, int iPageNumber, int iTotalPages, int64_t lLength, const uint8_t* pPage)>;

    PCRemotePrintingBridge();
    ~PCRemotePrintingBridge() override;

    // Creates the bridge's socket and starts its thread; waits until the thread runs.
    bool Start();
    // Ends the thread and removes the socket. Safe when not started and twice.
    void Stop();

    // Empties the answers, then asks every bridge in the folder (this one included) which
    // meeting its client is in. Sockets nobody listens on any more are removed.
    void QueryBridges();
    void GetAnswers(AnswerMap& mOut);
    // This bridge's address (what answers and queries carry); empty before Start.
    std::string Address() const { return m_sAddress; }

    // Takes the driver's page files into the cache of the current meeting.
    bool CopyPrinterCache();
    // Sends the cached pages of the current meeting to a participant (0: discards them).
    void SendPrinterCache(int iRecipient);

    // Posts one message to the bridge at an address in the folder; false when none listens
    // there (its stale socket is then removed) or the address is not a bridge's.
    static bool PostBridgeMessage(const std::string& sAddress, int iMessage, int64_t wParam, const std::string& sLParam);

    // The user's private remote-printing folder ("remote-printing" in the private temporary
    // folder unless set), created 0700 when missing; empty when it is not safe.
    static std::string RuntimeFolder();
    static void SetRuntimeFolder(const std::string& sFolder);
    static std::string DriverFolder();
    static std::string CacheFolder(int iMeetingId);
    // The page files ("a*.bmp", any case) of a folder, sorted by name without regard to case.
    static std::vector<std::string> ListPageFiles(const std::string& sFolder);

    // Replaces the page sender (tests).
    void SetPageSender(SendPageFunction fSend) { m_fSendPage = std::move(fSend); }

    std::atomic<bool> m_bRunning {false};

protected:
    void Run() override;

private:
    void OnBridgeMessage(int iMessage, int64_t wParam, const std::string& sLParam);
    // Reads one datagram; false when none is whole or its sender is not this user.
    bool Receive(int& iMessage, int64_t& wParam, std::string& sLParam);
    static bool IsBridgeAddress(const std::string& sAddress);
    static void RemovePageFiles(const std::string& sFolder, const std::vector<std::string>& vFiles);

    int m_iSocket = -1;
    int m_aWake[2] = {-1, -1};
    std::string m_sAddress;
    // Guards m_mAnswers.
    std::mutex m_uLock;
    AnswerMap m_mAnswers;
    SendPageFunction m_fSendPage;
};
