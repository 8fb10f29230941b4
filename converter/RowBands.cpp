/*
 * Splits a count of rows into bands and runs one callback over them on several threads at once.
 * Run publishes the bands under the lock as a new round, works band 0 itself, then waits until the
 * pending count is zero. Each helper thread keeps one fixed band index and sleeps between rounds.
 */
#include "converter/RowBands.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>

#include "support/MyLog.h"

RowBands::RowBands(int iHelpers) : m_iHelpers(std::clamp(iHelpers, 0, MAX_HELPERS)) {}

RowBands::~RowBands() {
    {
        std::lock_guard<std::mutex> lock(m_uLock);
        m_bQuit = true;
        m_uWork.notify_all();
    }
    for (std::thread& t : m_uHelpers)
        if (t.joinable())
            t.join();
}

int RowBands::HelpersFor(long iProcessors) {
    if (iProcessors >= 8)
        return 2;
    return iProcessors >= 4 ? 1 : 0;
}

std::vector<std::pair<int, int>> RowBands::Split(int iRows, int iAlign, int iHelpers) {
    std::vector<std::pair<int, int>> uBands;
    if (iRows <= 0)
        return uBands;
    iAlign = std::max(iAlign, 1);
    const int iMost = std::max(1, iRows / MIN_BAND_ROWS);
    const int n = std::min(std::clamp(iHelpers, 0, MAX_HELPERS) + 1, iMost);
    int iFirst = 0;
    for (int i = 1; i <= n; ++i) {
        // Inner ends are rounded down to iAlign; the last band takes the remainder. With 1000
        // rows, iAlign 2 and 2 helpers, 333 becomes 332, giving 0-332, 332-666 and 666-1000.
        int iEnd = i == n ? iRows : static_cast<int>(static_cast<int64_t>(iRows) * i / n) / iAlign * iAlign;
        iEnd = std::clamp(iEnd, iFirst, iRows);
        if (iEnd > iFirst)
            uBands.emplace_back(iFirst, iEnd);
        iFirst = iEnd;
    }
    return uBands;
}

void RowBands::StartHelpers() {
    m_bStarted = true;
    for (int i = 0; i < m_iHelpers; ++i) {
        try {
            m_uHelpers.emplace_back(&RowBands::HelperMain, this, static_cast<size_t>(i) + 1);
        } catch (const std::system_error& e) {
            LOG_WRITE("RowBands", 2, "no helper thread (%s): %zu help", e.what(), m_uHelpers.size());
            break;
        }
    }
}

bool RowBands::Run(int iRows, int iAlign, const Band& fnBand) {
    if (!m_bStarted)
        StartHelpers();
    // Counts the threads that really started, not m_iHelpers, so no band is left without a thread
    // to run it.
    std::vector<std::pair<int, int>> uBands = Split(iRows, iAlign, static_cast<int>(m_uHelpers.size()));
    if (uBands.empty())
        return true;
    if (uBands.size() == 1)
        return fnBand(uBands[0].first, uBands[0].second);
    {
        std::lock_guard<std::mutex> lock(m_uLock);
        m_pBand = &fnBand;
        m_uBands = std::move(uBands);
        m_iPending = static_cast<int>(m_uBands.size()) - 1;
        m_bFailed = false;
        ++m_iRound;
        m_uWork.notify_all();
    }
    // m_uBands does not change before every helper is done with this round.
    const bool bMine = fnBand(m_uBands[0].first, m_uBands[0].second);
    std::unique_lock<std::mutex> lock(m_uLock);
    // Waits even when the caller's own band failed, since helpers may still be calling fnBand
    // through m_pBand.
    m_uDone.wait(lock, [&] { return m_iPending == 0; });
    m_pBand = nullptr;
    return bMine && !m_bFailed;
}

void RowBands::HelperMain(size_t iBand) {
    pthread_setname_np(pthread_self(), "ql-rows");
    // Rounds count from 1, so a helper that gets going only after the first round was published
    // still takes its band.
    uint64_t iSeen = 0;
    std::unique_lock<std::mutex> lock(m_uLock);
    for (;;) {
        m_uWork.wait(lock, [&] { return m_bQuit || m_iRound != iSeen; });
        if (m_bQuit)
            return;
        iSeen = m_iRound;
        // Such a helper was not counted in m_iPending and must not decrement it.
        if (iBand >= m_uBands.size())
            continue;  // fewer bands this round than helpers
        const Band* pBand = m_pBand;
        const std::pair<int, int> uRows = m_uBands[iBand];
        lock.unlock();
        const bool bDone = (*pBand)(uRows.first, uRows.second);
        lock.lock();
        m_bFailed = m_bFailed || !bDone;
        if (--m_iPending == 0)
            m_uDone.notify_all();
    }
}
