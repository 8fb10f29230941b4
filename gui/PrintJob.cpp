#include "gui/PrintJob.h"

PrintPage& PrintJob::AddPage(int iPageNumber, int iTotalPages, int64_t lPageLength) {
    m_iTotalPages = iTotalPages;
    m_lPages.push_back(std::make_unique<PrintPage>(iPageNumber, lPageLength));
    return *m_lPages.back();
}

int64_t PrintJob::AppendToLastPage(const uint8_t* pData, int64_t lLength) {
    if (m_lPages.empty())
        return 0;
    return m_lPages.back()->Append(pData, lLength);
}

bool PrintJob::IsComplete() const {
    if (m_lPages.empty() || !m_lPages.back()->IsComplete())
        return false;
    // A sender skips a page it cannot read (page numbers still count it), so the job is also
    // complete once the last page of the count has arrived: pages come in order.
    return int64_t(m_lPages.size()) == int64_t(m_iTotalPages) || m_lPages.back()->m_iPageNumber == m_iTotalPages - 1;
}
