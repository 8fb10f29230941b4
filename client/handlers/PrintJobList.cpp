/*
 * Collects print pages that arrive in pieces from other participants until a job is whole. AddPage
 * checks the caps and opens a page, AppendPageData fills the sender's current page, and
 * TakeCompletedJob hands the finished job to the caller. m_lAllocated follows the page buffers
 * held in m_lJobs, so code that drops a job must lower it to match.
 */
#include "client/handlers/PrintJobList.h"

#include "support/MyLog.h"

PrintJobList& PrintJobList::Instance() {
    static PrintJobList oList;
    return oList;
}

std::list<std::unique_ptr<PrintJob>>::iterator PrintJobList::Find(int iSender) {
    for (auto it = m_lJobs.begin(); it != m_lJobs.end(); ++it)
        if ((*it)->m_iSender == iSender)
            return it;
    return m_lJobs.end();
}

int64_t PrintJobList::JobBytes(const PrintJob& oJob) {
    int64_t l = 0;
    for (const auto& p : oJob.m_lPages)
        l += int64_t(p->m_vData.size());
    return l;
}

void PrintJobList::Erase(std::list<std::unique_ptr<PrintJob>>::iterator it) {
    m_lAllocated -= JobBytes(**it);
    m_lJobs.erase(it);
}

bool PrintJobList::AddPage(int iSender, int iPageNumber, int iTotalPages, int64_t lPageLength) {
    auto it = Find(iSender);
    // The old job goes before the caps are checked, so its bytes no longer count against the new
    // one.
    if (it != m_lJobs.end() && iPageNumber == 0) {
        Erase(it);
        it = m_lJobs.end();
    }
    const char* sRefusal = nullptr;
    // A sum equal to the cap still passes: with 200 MiB held, a page of 56 MiB is taken and one
    // byte more is refused.
    if (lPageLength > MAX_PAGE_LENGTH)
        sRefusal = "page longer than the cap";
    else if (iTotalPages > MAX_PAGES_PER_JOB || (it != m_lJobs.end() && int((*it)->m_lPages.size()) >= MAX_PAGES_PER_JOB))
        sRefusal = "more pages than the cap";
    else if (m_lAllocated + lPageLength > MAX_TOTAL_BYTES)
        sRefusal = "print jobs hold too much already";
    if (sRefusal) {
        LOG_WRITE("PrintJobList::AddPage", 2, "print job of user %d dropped: %s (page %d of %d, %lld bytes)", iSender,
                  sRefusal, iPageNumber, iTotalPages, static_cast<long long>(lPageLength));
        if (it != m_lJobs.end())
            Erase(it);
        return false;
    }
    if (it == m_lJobs.end()) {
        m_lJobs.push_back(std::make_unique<PrintJob>(iSender, iTotalPages));
        it = std::prev(m_lJobs.end());
    }
    PrintPage& oPage = (*it)->AddPage(iPageNumber, iTotalPages, lPageLength);
    m_lAllocated += int64_t(oPage.m_vData.size());
    return true;
}

bool PrintJobList::AppendPageData(int iSender, int64_t lLength, const uint8_t* pData) {
    auto it = Find(iSender);
    if (it == m_lJobs.end())
        return false;
    (*it)->AppendToLastPage(pData, lLength);
    return true;
}

std::unique_ptr<PrintJob> PrintJobList::TakeCompletedJob() {
    for (auto it = m_lJobs.begin(); it != m_lJobs.end(); ++it) {
        if (!(*it)->IsComplete())
            continue;
        // Erase cannot serve here: after the move the list node holds null, and Erase would
        // dereference it.
        std::unique_ptr<PrintJob> oJob = std::move(*it);
        m_lAllocated -= JobBytes(*oJob);
        m_lJobs.erase(it);
        return oJob;
    }
    return nullptr;
}

void PrintJobList::RemoveSender(int iSender) {
    auto it = Find(iSender);
    if (it != m_lJobs.end())
        Erase(it);
}

void PrintJobList::Clear() {
    m_lJobs.clear();
    m_lAllocated = 0;
}
