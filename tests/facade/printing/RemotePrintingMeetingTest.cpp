// Remote printing end to end: two real clients in one meeting through the fake router, each
// in a process of its own under the meeting driver, and a private CUPS scheduler. The test
// plays the virtual printer's driver (pages into the spool, the signal on the socket) and the
// sending front end (the bridge messages); the receiving front end pushes the job it gets to
// the print-job handler, whose job comes out of the scheduler's queue.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "common/DriverMeeting.h"
#include "common/PrivateCupsd.h"
#include "facade/printing/PCRemotePrintingBridge.h"
#include "common/PrivateTestFolder.h"
#include "PageImages.h"
#include "RasterPages.h"

namespace fs = std::filesystem;

namespace {

constexpr int kMeetingId = 4711;
const char* const kPassword = "pw-print";

bool WaitUntil(const std::function<bool()>& f, int iTimeoutMs) {
    const auto uEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
    while (!f()) {
        if (std::chrono::steady_clock::now() > uEnd)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class RemotePrintingMeetingTest : public ::testing::Test, protected DriverMeeting {
protected:
    RemotePrintingMeetingTest() : DriverMeeting(QL_MEETING_DRIVER, kPassword, kMeetingId) {}
    void SetUp() override {
        if (!PrivateCupsd::Available())
            GTEST_SKIP() << "cupsd is not installed";
        ASSERT_FALSE(m_uFolder.Path().empty());
        m_sFolder = m_uFolder.Path().string();
        m_sPrintFolder = m_sFolder + "/rp";
        fs::create_directories(m_sPrintFolder + "/spool");
        fs::permissions(m_sPrintFolder, fs::perms::owner_all);
        m_pCupsd = std::make_unique<PrivateCupsd>(m_sFolder + "/cups");
        ASSERT_TRUE(m_pCupsd->Start()) << m_pCupsd->ErrorLog();
        // The sender's virtual printer and the receiver's real one (its default).
        ASSERT_TRUE(m_pCupsd->AddQueue("Glimmerdock_Printer", "Glimmerdock Printer"));
        ASSERT_TRUE(m_pCupsd->AddQueue("Office", "Office laser"));
        ASSERT_TRUE(m_pCupsd->SetDefault("Office"));
        // The drivers inherit it.
        ::setenv("CUPS_SERVER", m_pCupsd->Socket().c_str(), 1);
        PCRemotePrintingBridge::SetRuntimeFolder(m_sPrintFolder);
    }
    void TearDown() override {
        Close();
        PCRemotePrintingBridge::SetRuntimeFolder("");
        if (m_pCupsd)
            m_pCupsd->Stop();
    }

    // What the room saw of command 126 and who it knew, for a failure's message.
    std::string Seen126() {
        std::string s = "room members:";
        for (const auto& m : m_oRoom->Members())
            s += " " + std::to_string(m.iUserId) + ":" + m.sUserName + "@" + std::to_string(m.iConnection);
        s += "\n126 seen:";
        for (const auto& x : m_oRoom->SeenPackets())
            if (x.uPacket.hCommand == 126)
                s += " " + std::to_string(x.uPacket.hFrom) + "->" + std::to_string(x.uPacket.hTo) + "(" +
                     std::to_string(x.uPacket.sData.size()) + ")";
        return s + "\n";
    }
    std::string HalLog() {
        std::ifstream in(m_sFolder + "/Hal/Hal.txt");
        std::string sLine, s;
        while (std::getline(in, sLine))
            if (sLine.find("Print") != std::string::npos || sLine.find("print") != std::string::npos ||
                sLine.find("page") != std::string::npos)
                s += sLine + "\n";
        return s;
    }

    PrivateTestFolder m_uFolder {"printmeeting"};
    std::string m_sFolder, m_sPrintFolder;
    std::unique_ptr<PrivateCupsd> m_pCupsd;
};

TEST_F(RemotePrintingMeetingTest, VirtualPrinterPagesComeOutOfTheReceiversQueue) {
    ASSERT_TRUE(Open());

    // A hosts and runs the virtual printer hand-off; B attends and prints what it receives.
    DriverProcess* pA = Start(m_sFolder, "HOST", "Hal", 30000, {"--print-folder", m_sPrintFolder});
    ASSERT_TRUE(pA);
    DriverProcess& oA = *pA;
    ASSERT_TRUE(HostMeeting(oA, "Print", 30000)) << Dumps();
    DriverProcess* pB = Start(m_sFolder, "ATTENDEE", "Bea", 30000, {"--print-handler", "Y"});
    ASSERT_TRUE(pB);
    DriverProcess& oB = *pB;
    ASSERT_TRUE(JoinMeeting(oB, "Bea", 30000)) << Dumps();
    const int A = m_oRoom->UserIdOf("Hal"), B = m_oRoom->UserIdOf("Bea");
    ASSERT_TRUE(A > 0 && B > 0);

    // The driver: once the client is ready, three pages (the second unreadable), then the signal.
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(m_sPrintFolder + "/driver.ready"); }, 60000)) << Dumps();
    const std::string sSpool = m_sPrintFolder + "/spool/";
    auto Write = [](const std::string& sPath, const std::vector<uint8_t>& v) {
        std::ofstream(sPath, std::ios::binary).write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size()));
    };
    Write(sSpool + "a1.bmp", SolidBmp(124, 175, 255, 0, 0));
    Write(sSpool + "a2.bmp", std::vector<uint8_t>{'B', 'M', 1, 2, 3});
    Write(sSpool + "a3.bmp", SolidBmp(124, 175, 0, 0, 255));
    {
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un uAddress {};
        uAddress.sun_family = AF_UNIX;
        std::strcpy(uAddress.sun_path, (m_sPrintFolder + "/driver.sock").c_str());
        ASSERT_EQ(::sendto(fd, "job", 3, 0, reinterpret_cast<sockaddr*>(&uAddress), sizeof uAddress), 3);
        ::close(fd);
    }

    // A's front end hears of the job with its own bridge's answer for the meeting.
    ASSERT_TRUE(oA.WaitForPrefix("PRINTJOB ", 60000)) << Dumps();
    std::string sBridge;
    oA.Count([&](const std::string& s) {
        const std::string sKey = "PRINTJOB " + std::to_string(kMeetingId) + "=";
        if (s.rfind(sKey, 0) == 0)
            sBridge = s.substr(sKey.size(), s.find(' ', sKey.size()) - sKey.size());
        return false;
    });
    ASSERT_FALSE(sBridge.empty()) << Dumps();
    using Bridge = PCRemotePrintingBridge;
    ASSERT_TRUE(Bridge::PostBridgeMessage(sBridge, Bridge::WM_PRINT_BRIDGE_COPY_PAGES, 0, ""));
    ASSERT_TRUE(oA.WaitForPrefix("POST 5109", 30000)) << Dumps();
    ASSERT_TRUE(Bridge::PostBridgeMessage(sBridge, Bridge::WM_PRINT_BRIDGE_SEND_PAGES, B, ""));

    // B's queue prints two sheets: pages 0 and 2 of 3.
    ASSERT_TRUE(m_pCupsd->WaitForJobs("Office", 1, 60000)) << Dumps() << Seen126() << HalLog();
    const auto vSheets = ReadRasterSheets(m_pCupsd->JobFiles("Office").front());
    ASSERT_EQ(vSheets.size(), 2u);
    int r, g, b;
    vSheets[0].At(0.5, 0.5, r, g, b);
    EXPECT_EQ((std::array<int, 3>{r, g, b}), (std::array<int, 3>{255, 0, 0}));
    vSheets[1].At(0.5, 0.5, r, g, b);
    EXPECT_EQ((std::array<int, 3>{r, g, b}), (std::array<int, 3>{0, 0, 255}));
    EXPECT_TRUE(m_pCupsd->JobFiles("Glimmerdock_Printer").empty());

    // What A sent, as the router saw it: page headers on first slices only, total 3.
    std::vector<std::string> vHeaders;
    for (const auto& s : m_oRoom->SeenPackets())
        if (s.uPacket.hCommand == 126 && s.uPacket.hFrom == A) {
            EXPECT_EQ(s.uPacket.hTo, B);
            if (!s.uPacket.sExtra.empty())
                vHeaders.push_back(s.uPacket.sExtra.substr(0, s.uPacket.sExtra.find("\rPageLength")));
        }
    EXPECT_EQ(vHeaders, (std::vector<std::string>{"PageNumber=0\rTotalPageNumber=3", "PageNumber=2\rTotalPageNumber=3"}));
    EXPECT_TRUE(m_uRouter.Errors().empty());
    // The cache is emptied; the driver's own files stay for it to remove.
    EXPECT_FALSE(fs::exists(m_sPrintFolder + "/GDPrinterCache/" + std::to_string(kMeetingId)));
    EXPECT_TRUE(fs::exists(sSpool + "a1.bmp"));

    // The front end is done: the driver may send the next job.
    fs::remove(sSpool + "a1.bmp");
    oA.Send("PRINTDONE");
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(m_sPrintFolder + "/driver.ready"); }, 30000)) << Dumps();
}

}  // namespace
