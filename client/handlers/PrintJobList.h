#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "gui/PrintJob.h"

// The remote print jobs being received, one per sender at most, in creation order. Only the
// controller thread reaches it. Pages come from other participants, so what they may make this
// client hold is capped: a page, the pages of a job and the bytes of all jobs together.
class PrintJobList {
public:
    static constexpr int64_t MAX_PAGE_LENGTH = int64_t(64) << 20;
    static constexpr int MAX_PAGES_PER_JOB = 1000;
    static constexpr int64_t MAX_TOTAL_BYTES = int64_t(256) << 20;

    // Starts a page; page 0 replaces the sender's unfinished job. False when a cap refuses it
    // (the sender's job is then dropped: its pages could never be complete).
    bool AddPage(int iSender, int iPageNumber, int iTotalPages, int64_t lPageLength);
    // Appends to the sender's current page; false when the sender has no job.
    bool AppendPageData(int iSender, int64_t lLength, const uint8_t* pData);
    // The first complete job, taken out of the list; null when none is complete.
    std::unique_ptr<PrintJob> TakeCompletedJob();
    // A participant left: its unfinished job goes.
    void RemoveSender(int iSender);
    void Clear();

    size_t JobCount() const { return m_lJobs.size(); }
    int64_t AllocatedBytes() const { return m_lAllocated; }

    // The client-wide list.
    static PrintJobList& Instance();

private:
    std::list<std::unique_ptr<PrintJob>>::iterator Find(int iSender);
    void Erase(std::list<std::unique_ptr<PrintJob>>::iterator it);
    static int64_t JobBytes(const PrintJob& oJob);

    std::list<std::unique_ptr<PrintJob>> m_lJobs;
    int64_t m_lAllocated = 0;
};
