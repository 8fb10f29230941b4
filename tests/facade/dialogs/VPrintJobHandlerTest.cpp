// The print-job handler against a private CUPS scheduler: what reaches the printer is read
// back as raster and its colours sampled.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cups/cups.h>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "common/PrivateCupsd.h"
#include "facade/dialogs/VPrintJobHandler.h"
#include "gui/PrintJob.h"
#include "gui/VGUIInterface.h"
#include "media/codecs/CxImage.h"
#include "support/InboundQueue.h"
#include "common/PrivateTestFolder.h"
#include "facade/printing/PageImages.h"
#include "facade/printing/RasterPages.h"

namespace {

// Builds a finished job with one page per encoded image. Each page announces its size and then
// gets all its bytes in one piece, so the job is complete when the loop ends. That is checked
// here, before a test hands the job over.
std::unique_ptr<PrintJob> JobOf(const std::vector<std::vector<uint8_t>>& vPages) {
    auto p = std::make_unique<PrintJob>(7, int(vPages.size()));
    for (size_t i = 0; i < vPages.size(); ++i) {
        p->AddPage(int(i), int(vPages.size()), int64_t(vPages[i].size()));
        // The bytes go to the page added last, so this has to follow that page's own AddPage.
        p->AppendToLastPage(vPages[i].data(), int64_t(vPages[i].size()));
    }
    EXPECT_TRUE(p->IsComplete());
    return p;
}

// Plays the user: it notes each notice and each printer question, and answers from m_sChoice and
// m_bCancel. The lock covers the recording because the handler can also run on its own thread. The
// tests read the members without it, after PCMain has returned.
class RecordingFrontEnd : public VGUIInterface {
public:
    int ShowMessageBox(const char* sCaption, const char* sText, int iKind) override {
        std::lock_guard<std::mutex> g(m_uLock);
        m_vNotices.push_back(std::string(sCaption) + "|" + sText);
        return VGUIInterface::ShowMessageBox(sCaption, sText, iKind);
    }
    bool ChoosePrinter(const std::vector<std::string>& vPrinters, std::string& sChosen) override {
        std::lock_guard<std::mutex> g(m_uLock);
        ++m_iAsked;
        m_vOffered = vPrinters;
        // sChosen comes in with the proposed printer and goes out with the chosen one, so the
        // proposal is saved before it can be overwritten. With an empty m_sChoice the proposal
        // stands.
        m_sDefault = sChosen;
        if (!m_sChoice.empty())
            sChosen = m_sChoice;
        return !m_bCancel;
    }
    std::mutex m_uLock;
    std::vector<std::string> m_vNotices;
    std::vector<std::string> m_vOffered;
    std::string m_sDefault;
    std::string m_sChoice;
    bool m_bCancel = false;
    int m_iAsked = 0;
};

// Caption and text joined by a bar, the form in which RecordingFrontEnd stores a notice.
const std::string kNotice = "Error|No printer installed, can't perform remote printing.";

class VPrintJobHandlerTest : public ::testing::Test {
protected:
    // A skip or a failed assertion returns from here early, so m_pCupsd can still be null when
    // TearDown runs.
    void SetUp() override {
        if (!PrivateCupsd::Available())
            GTEST_SKIP() << "cupsd is not installed";
        ASSERT_FALSE(m_uFolder.Path().empty());
        m_pCupsd = std::make_unique<PrivateCupsd>(m_uFolder.Path().string());
        ASSERT_TRUE(m_pCupsd->Start()) << m_pCupsd->ErrorLog();
        PointAt(m_pCupsd->Socket());
        m_oHandler.SetFrontEnd(&m_uFrontEnd);
    }
    void TearDown() override {
        m_oHandler.SetFrontEnd(nullptr);
        if (m_pCupsd)
            m_pCupsd->Stop();
    }
    // libcups keeps the server per thread: it reads the variable again after the reset.
    static void PointAt(const std::string& sServer) {
        ::setenv("CUPS_SERVER", sServer.c_str(), 1);
        cupsSetServer(nullptr);
    }
    // Waits for the scheduler to have ended every job it holds.
    void WaitIdle() {
        // Running out of the 30 seconds is not reported as a failure; the checks after the call
        // decide.
        const auto uEnd = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!m_pCupsd->Idle() && std::chrono::steady_clock::now() < uEnd)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    // Members are destroyed in reverse order: the handler goes before the front end it points to,
    // and the scheduler before the folder it works in.
    PrivateTestFolder m_uFolder {"cupsd"};
    std::unique_ptr<PrivateCupsd> m_pCupsd;
    RecordingFrontEnd m_uFrontEnd;
    VPrintJobHandler m_oHandler;
};

TEST_F(VPrintJobHandlerTest, ThreePagesWithACorruptSecondGiveThreeSheetsTheSecondBlank) {
    ASSERT_TRUE(m_pCupsd->AddQueue("Office", "Office laser"));
    ASSERT_TRUE(m_pCupsd->SetDefault("Office"));
    std::vector<uint8_t> vCorrupt = SolidPng(64, 64, 0, 255, 0);
    // The image data of the second page is damaged past its header.
    for (size_t i = 40; i < vCorrupt.size(); ++i)
        vCorrupt[i] ^= 0x5A;
    // The first page is upright and the third lies on its side, so both shapes are tried on the
    // same paper. The XOR above changes bytes but not the length, so the corrupt page still counts
    // as completely received.
    auto pJob = JobOf({SolidPng(120, 170, 255, 0, 0), vCorrupt, SolidPng(170, 120, 0, 0, 255)});
    // Runs the handler on the test's own thread. The job is lent through get() and still belongs
    // to pJob.
    m_oHandler.PCMain(pJob.get());

    ASSERT_TRUE(m_pCupsd->WaitForJobs("Office", 1, 30000)) << m_pCupsd->ErrorLog();
    const std::string sFile = m_pCupsd->JobFiles("Office").front();
    std::ifstream in(sFile + ".title");
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string sTitle((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(sTitle, "Glimmerdock Remote Printing");
    const std::vector<RasterSheet> v = ReadRasterSheets(sFile);
    // Has to stop the test on failure, since the code below indexes sheets 0 to 2.
    ASSERT_EQ(v.size(), 3u);
    // A4 at 300 dpi without margins (a raw queue names no media).
    for (const RasterSheet& u : v) {
        EXPECT_EQ(u.uHeader.HWResolution[0], 300u);
        // A4 is 210 by 297 mm: 210 / 25.4 * 300 is 2480.3 and 297 / 25.4 * 300 is 3507.9, with two
        // pixels allowed for rounding.
        EXPECT_NEAR(double(u.uHeader.cupsWidth), 2480, 2);
        EXPECT_NEAR(double(u.uHeader.cupsHeight), 3508, 2);
    }
    struct Sample {
        const char* sWhat;
        size_t iSheet;
        // Position as a fraction of the sheet: 0.001 across is about column 2 of 2480, and 0.999
        // down is about row 3504 of 3508.
        double fx, fy;
        int r, g, b;
    } aSamples[] = {
        {"first sheet red at the centre", 0, 0.5, 0.5, 255, 0, 0},
        {"first sheet red in a corner (stretched over the page)", 0, 0.001, 0.999, 255, 0, 0},
        {"third sheet blue at the centre", 2, 0.5, 0.5, 0, 0, 255},
        {"third sheet blue in the other corner", 2, 0.999, 0.001, 0, 0, 255},
    };
    for (const Sample& s : aSamples) {
        int r, g, b;
        v[s.iSheet].At(s.fx, s.fy, r, g, b);
        EXPECT_EQ(r, s.r) << s.sWhat;
        EXPECT_EQ(g, s.g) << s.sWhat;
        EXPECT_EQ(b, s.b) << s.sWhat;
    }
    EXPECT_TRUE(v[1].AllWhite()) << "the undecodable page prints blank";
    EXPECT_TRUE(m_uFrontEnd.m_vNotices.empty());
}

TEST_F(VPrintJobHandlerTest, PrinterSetsDecideBetweenTheNoticeAndTheChoice) {
    struct Case {
        const char* sWhat;
        std::vector<std::pair<std::string, std::string>> vQueues;  // name, description
        std::string sDefault;
        // In each row either the notice or the question is expected, not both. Having no queue at
        // all leads to the question with an empty list, while having just a virtual printer leads
        // to the notice.
        bool bNotice;
        bool bAsked;
        std::string sPrintedOn;  // empty: nothing printed
    } aCases[] = {
        {"the virtual printer alone (by name)", {{"Glimmerdock_Printer", ""}}, "", true, false, ""},
        {"the other product's virtual printer alone (by description)", {{"VP1", "Orlanmere Printer"}}, "", true, false, ""},
        {"virtual and real printer: printed on the default", {{"Glimmerdock_Printer", ""}, {"Real", "Desk"}}, "Real", false, true, "Real"},
        {"no printer at all: still asked, nothing to print on", {}, "", false, true, ""},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.sWhat);
        // Each case on a scheduler of its own.
        m_pCupsd->Stop();
        PrivateTestFolder uFolder {"cupsd"};
        m_pCupsd = std::make_unique<PrivateCupsd>(uFolder.Path().string());
        ASSERT_TRUE(m_pCupsd->Start()) << m_pCupsd->ErrorLog();
        PointAt(m_pCupsd->Socket());
        for (const auto& q : c.vQueues)
            ASSERT_TRUE(m_pCupsd->AddQueue(q.first, q.second));
        if (!c.sDefault.empty()) {
            ASSERT_TRUE(m_pCupsd->SetDefault(c.sDefault));
        }
        // The recorder is shared by all cases. m_vOffered needs no clearing, because it is
        // compared only when the question was asked, which fills it anew.
        m_uFrontEnd.m_vNotices.clear();
        m_uFrontEnd.m_iAsked = 0;
        auto pJob = JobOf({SolidPng(50, 70, 30, 20, 10)});
        m_oHandler.PCMain(pJob.get());
        EXPECT_EQ(!m_uFrontEnd.m_vNotices.empty(), c.bNotice);
        if (c.bNotice) {
            EXPECT_EQ(m_uFrontEnd.m_vNotices.front(), kNotice);
        }
        EXPECT_EQ(m_uFrontEnd.m_iAsked > 0, c.bAsked);
        if (c.bAsked) {
            // The virtual printer is offered beside the real one: two names in the third case,
            // none in the last.
            EXPECT_EQ(m_uFrontEnd.m_vOffered.size(), c.vQueues.size());
        }
        if (!c.sPrintedOn.empty()) {
            // The default queue arrives as the proposal, and as m_sChoice is empty here it is also
            // the printer used.
            EXPECT_EQ(m_uFrontEnd.m_sDefault, c.sDefault);
            ASSERT_TRUE(m_pCupsd->WaitForJobs(c.sPrintedOn, 1, 30000));
            EXPECT_EQ(ReadRasterSheets(m_pCupsd->JobFiles(c.sPrintedOn).front()).size(), 1u);
        }
        // A job sent to a wrong queue gets time to leave its files before the queues are checked
        // for being empty.
        WaitIdle();
        for (const auto& q : c.vQueues)
            if (q.first != c.sPrintedOn) {
                EXPECT_TRUE(m_pCupsd->JobFiles(q.first).empty()) << q.first;
            }
    }
}

TEST_F(VPrintJobHandlerTest, TheFrontEndsChoiceOrCancelDecides) {
    ASSERT_TRUE(m_pCupsd->AddQueue("First"));
    ASSERT_TRUE(m_pCupsd->AddQueue("Second"));
    ASSERT_TRUE(m_pCupsd->SetDefault("First"));
    // Cancelling has to win even though a default printer is set.
    m_uFrontEnd.m_bCancel = true;
    auto pJob = JobOf({SolidPng(30, 30, 0, 0, 0)});
    m_oHandler.PCMain(pJob.get());
    m_uFrontEnd.m_bCancel = false;
    m_uFrontEnd.m_sChoice = "Second";
    // Two pages tell this job from the cancelled one, which had a single page.
    pJob = JobOf({SolidPng(30, 30, 0, 0, 0), SolidPng(30, 30, 0, 0, 0)});
    m_oHandler.PCMain(pJob.get());
    ASSERT_TRUE(m_pCupsd->WaitForJobs("Second", 1, 30000));
    EXPECT_EQ(ReadRasterSheets(m_pCupsd->JobFiles("Second").front()).size(), 2u);
    WaitIdle();
    EXPECT_TRUE(m_pCupsd->JobFiles("First").empty()) << "the cancelled job printed";
}

TEST_F(VPrintJobHandlerTest, NoPrintServerRefusesWithTheNotice) {
    m_pCupsd->Stop();
    // Nothing listens at this path, so the handler finds no scheduler to ask for printers.
    PointAt((m_uFolder.Path() / "nowhere.sock").string());
    auto pJob = JobOf({SolidPng(30, 30, 0, 0, 0)});
    m_oHandler.PCMain(pJob.get());
    ASSERT_EQ(m_uFrontEnd.m_vNotices.size(), 1u);
    EXPECT_EQ(m_uFrontEnd.m_vNotices.front(), kNotice);
    // The refusal comes before the front end is asked to choose.
    EXPECT_EQ(m_uFrontEnd.m_iAsked, 0);
}

TEST_F(VPrintJobHandlerTest, TheThreadPrintsWhatIsPushedAndDeletesIt) {
    ASSERT_TRUE(m_pCupsd->AddQueue("Office"));
    ASSERT_TRUE(m_pCupsd->SetDefault("Office"));
    // The flag is global and may outlast an earlier handler, so it is lowered before the thread
    // starts.
    g_bStopPrintJobHandler = false;
    ASSERT_TRUE(m_oHandler.StartThread());
    // Ownership of the job moves into the queue; the test keeps no pointer to it.
    g_oPrintJobQueue.Push(JobOf({SolidPng(40, 40, 255, 0, 0)}));
    ASSERT_TRUE(m_pCupsd->WaitForJobs("Office", 1, 30000)) << m_pCupsd->ErrorLog();
    m_oHandler.Stop();
    EXPECT_EQ(ReadRasterSheets(m_pCupsd->JobFiles("Office").front()).size(), 1u);
}

}  // namespace
