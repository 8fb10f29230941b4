/*
 * Feeds PrintJobList the headers and data slices of several senders and checks which jobs come out
 * and what the list still holds. Headers go in through AddPage, slices through AppendPageData, and
 * finished jobs leave through TakeCompletedJob. A slice names its sender but no page, so the order
 * of calls decides where its bytes land. The later tests push the limits on page size, page count
 * and total bytes, then run a long random mix against the same limits.
 */
#include "client/handlers/PrintJobList.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// One step of a scripted arrival: a header (page >= 0) and/or a slice from a sender.
struct Step {
    int iSender;
    int iPage;   // -1: no header
    int iTotal;
    // Negative stands for a header without a length; the step then makes no AddPage call.
    int64_t lLength;
    size_t iSlice;  // bytes of data in the same packet
};

struct Case {
    const char* sName;
    std::vector<Step> vSteps;
    // Sender of each job handed on, in order, with its page count and the bytes of its pages.
    std::vector<std::vector<int64_t>> vJobs;
    // Runs parallel to vJobs and is read with the same index, so both need the same length.
    std::vector<int> vSenders;
};

// Every slice is read from the start of this buffer, so no step may ask for more than its 65536
// bytes.
std::vector<uint8_t> g_vBytes(1 << 16, 0xab);

}  // namespace

TEST(PrintJobList, ReassemblesTheCasesOfTheProtocol) {
    // In the three-page case page 1 fills with 5 + 15 = 20 bytes and page 2 with 29 + 1 = 30, so
    // the job is due only after the fifth step.
    const std::vector<Case> vCases = {
        {"one page in its header packet", {{1, 0, 1, 100, 100}}, {{100}}, {1}},
        {"three pages complete only at the last slice",
         {{1, 0, 3, 10, 10}, {1, 1, 3, 20, 5}, {1, -1, 0, 0, 15}, {1, 2, 3, 30, 29}, {1, -1, 0, 0, 1}},
         {{10, 20, 30}},
         {1}},
        {"a new page 0 discards the unfinished job",
         {{1, 0, 2, 10, 10}, {1, 0, 1, 5, 5}},
         {{5}},
         {1}},
        {"two senders interleaved, first complete first",
         {{1, 0, 1, 50, 10}, {2, 0, 1, 20, 10}, {2, -1, 0, 0, 10}, {1, -1, 0, 0, 40}},
         {{20}, {50}},
         {2, 1}},
        {"slices beyond the page length are cut", {{1, 0, 2, 10, 25}, {1, 1, 2, 4, 9}}, {{10, 4}}, {1}},
        {"a header without PageLength adds no page; its slice goes to the previous page",
         {{1, 0, 2, 10, 4}, {1, 1, 2, -1, 6}},
         {},
         {}},
        {"data from a sender without a job is dropped", {{3, -1, 0, 0, 10}}, {}, {}},
        {"an empty page completes at once", {{4, 0, 1, 0, 0}}, {{0}}, {4}},
        // A sender skips the pages it cannot read; the page numbers still count them.
        {"a skipped page: complete once the last page of the count is whole",
         {{1, 0, 3, 10, 10}, {1, 2, 3, 20, 15}, {1, -1, 0, 0, 5}},
         {{10, 20}},
         {1}},
        {"fewer pages than announced and not the last one: not complete", {{1, 0, 3, 10, 10}, {1, 1, 3, 5, 5}}, {}, {}},
    };
    for (const Case& c : vCases) {
        PrintJobList oList;
        std::vector<std::unique_ptr<PrintJob>> vTaken;
        for (const Step& s : c.vSteps) {
            if (s.iPage >= 0 && s.lLength >= 0)
                oList.AddPage(s.iSender, s.iPage, s.iTotal, s.lLength);
            if (s.iSlice)
                oList.AppendPageData(s.iSender, int64_t(s.iSlice), g_vBytes.data());
            // Asking after each step records the order of completion: with two interleaved
            // senders, sender 2 is whole at the third step and sender 1 at the fourth.
            if (auto o = oList.TakeCompletedJob())
                vTaken.push_back(std::move(o));
        }
        // Must stop the test on a mismatch, because the loop below indexes the expected lists by
        // the jobs taken.
        ASSERT_EQ(vTaken.size(), c.vJobs.size()) << c.sName;
        for (size_t i = 0; i < vTaken.size(); ++i) {
            EXPECT_EQ(vTaken[i]->m_iSender, c.vSenders[i]) << c.sName;
            ASSERT_EQ(vTaken[i]->m_lPages.size(), c.vJobs[i].size()) << c.sName;
            for (size_t p = 0; p < c.vJobs[i].size(); ++p) {
                EXPECT_EQ(vTaken[i]->m_lPages[p]->m_lBytesReceived, c.vJobs[i][p]) << c.sName;
                EXPECT_EQ(int64_t(vTaken[i]->m_lPages[p]->m_vData.size()), c.vJobs[i][p]) << c.sName;
            }
        }
    }
}

TEST(PrintJobList, CapsRefuseAndDropTheSendersJob) {
    struct Cap {
        const char* sName;
        int iTotal;
        int64_t lLength;
    } aCaps[] = {
        {"page over 64 MiB", 1, PrintJobList::MAX_PAGE_LENGTH + 1},
        {"more than 1,000 pages announced", PrintJobList::MAX_PAGES_PER_JOB + 1, 10},
    };
    for (const Cap& c : aCaps) {
        PrintJobList oList;
        EXPECT_TRUE(oList.AddPage(7, 0, 2, 10)) << c.sName;
        // The refusal also costs the sender its accepted page 0, so the job count and the bytes
        // both return to zero.
        EXPECT_FALSE(oList.AddPage(7, 1, c.iTotal, c.lLength)) << c.sName;
        EXPECT_EQ(oList.JobCount(), 0u) << c.sName;
        EXPECT_EQ(oList.AllocatedBytes(), 0) << c.sName;
    }
    // All jobs together stay under 256 MiB.
    PrintJobList oList;
    int iSender = 0;
    // No data is sent, so the total counts announced lengths. The loop ends on the first refusal,
    // which leaves iSender one past the last accepted sender: with 64 MiB pages and 256 MiB in
    // all, four are accepted and iSender is 5.
    while (oList.AddPage(++iSender, 0, 2, PrintJobList::MAX_PAGE_LENGTH)) {
    }
    EXPECT_LE(oList.AllocatedBytes(), PrintJobList::MAX_TOTAL_BYTES);
    EXPECT_EQ(iSender - 1, int(PrintJobList::MAX_TOTAL_BYTES / PrintJobList::MAX_PAGE_LENGTH));
    // A departed sender's job goes, and its bytes with it.
    oList.RemoveSender(1);
    EXPECT_EQ(oList.AllocatedBytes(), PrintJobList::MAX_TOTAL_BYTES - PrintJobList::MAX_PAGE_LENGTH);
    // Fills the total exactly to the limit again, which is still accepted.
    EXPECT_TRUE(oList.AddPage(99, 0, 1, PrintJobList::MAX_PAGE_LENGTH));
    oList.Clear();
    EXPECT_EQ(oList.JobCount(), 0u);
    EXPECT_EQ(oList.AllocatedBytes(), 0);
}

TEST(PrintJobList, PagesPerJobCapped) {
    PrintJobList oList;
    // One-byte pages keep the byte limits out of play, so only the page count can refuse.
    for (int i = 0; i < PrintJobList::MAX_PAGES_PER_JOB; ++i)
        ASSERT_TRUE(oList.AddPage(1, i, PrintJobList::MAX_PAGES_PER_JOB, 1));
    EXPECT_FALSE(oList.AddPage(1, 1000, PrintJobList::MAX_PAGES_PER_JOB, 1));
    EXPECT_EQ(oList.JobCount(), 0u);
}

TEST(PrintJobList, SeededRandomSequencesKeepTheAccountsStraight) {
    // A fixed seed lets a failing run be repeated.
    std::mt19937 g(12345);
    PrintJobList oList;
    for (int i = 0; i < 20000; ++i) {
        int iSender = int(g() % 4);
        switch (g() % 4) {
        // Page and total are drawn independently, so contradictory headers such as page 3 of 0
        // occur too.
        case 0: oList.AddPage(iSender, int(g() % 4), int(g() % 5), int64_t(g() % 5000)); break;
        // Up to 5999 bytes against pages of at most 4999, so some slices overrun their page.
        case 1: oList.AppendPageData(iSender, int64_t(g() % 6000), g_vBytes.data()); break;
        case 2:
            if (auto o = oList.TakeCompletedJob()) {
                EXPECT_TRUE(o->IsComplete());
                for (const auto& p : o->m_lPages)
                    EXPECT_LE(p->m_lBytesReceived, p->m_lPageLength);
            }
            break;
        default:
            // Reached in about one step of 64, leaving jobs time to grow between removals.
            if (g() % 16 == 0)
                oList.RemoveSender(iSender);
        }
        // Four sender ids, at most one job each.
        ASSERT_LE(oList.JobCount(), 4u);
        ASSERT_GE(oList.AllocatedBytes(), 0);
        ASSERT_LE(oList.AllocatedBytes(), PrintJobList::MAX_TOTAL_BYTES);
    }
}
