#pragma once

#include <deque>
#include <memory>

#include "gui/PrintPage.h"

// A remote print job of one sender: its pages in arrival order. Complete once its last page is
// whole and it holds as many pages as the sender announced or that page is the announced last
// one (slices and pages arrive in order; a sender skips pages it cannot read).
struct PrintJob {
    int m_iSender = 0;
    int m_iTotalPages = 0;
    std::deque<std::unique_ptr<PrintPage>> m_lPages;

    PrintJob() = default;
    PrintJob(int iSender, int iTotalPages) : m_iSender(iSender), m_iTotalPages(iTotalPages) {}
    PrintPage& AddPage(int iPageNumber, int iTotalPages, int64_t lPageLength);
    // Appends to the last page; the bytes taken.
    int64_t AppendToLastPage(const uint8_t* pData, int64_t lLength);
    bool IsComplete() const;
};
