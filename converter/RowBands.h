#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// Row-wise work of the replay (scaling the presenter's screen into the frame, converting a
// picture to I420) split into bands done side by side: the calling thread takes the first band,
// helper threads the others, and Run returns once every band is done. A band's rows depend only
// on the input, never on another band, so the result is the same however the rows are split.
// Without helpers (none asked for, or none could be started) the caller does every row itself.
//
// One thread calls Run at a time (the replay); the helpers start at the first Run and end with
// the object.
class RowBands {
public:
    // Bands of fewer rows than this are not worth handing over.
    static constexpr int MIN_BAND_ROWS = 64;
    static constexpr int MAX_HELPERS = 3;

    explicit RowBands(int iHelpers);
    ~RowBands();
    RowBands(const RowBands&) = delete;
    RowBands& operator=(const RowBands&) = delete;

    // The helpers worth running beside the replay on iProcessors processors: the encoder
    // instances and the decoders need the others.
    static int HelpersFor(long iProcessors);

    // fnBand(iFirst, iEnd) for bands covering [0, iRows) in order, each band's first row a
    // multiple of iAlign. False when a band returned false.
    using Band = std::function<bool(int iFirst, int iEnd)>;
    bool Run(int iRows, int iAlign, const Band& fnBand);

    // The bands Run splits iRows into with iHelpers helpers (public for the tests).
    static std::vector<std::pair<int, int>> Split(int iRows, int iAlign, int iHelpers);

private:
    void StartHelpers();
    void HelperMain(size_t iBand);

    const int m_iHelpers;
    bool m_bStarted = false;

    // Guards what follows; m_uWork and m_uDone wait on it.
    std::mutex m_uLock;
    std::condition_variable m_uWork;  // helpers: a new round, or the end
    std::condition_variable m_uDone;  // caller: a helper finished its band
    const Band* m_pBand = nullptr;
    std::vector<std::pair<int, int>> m_uBands;  // this round's; band 0 is the caller's
    uint64_t m_iRound = 0;
    int m_iPending = 0;
    bool m_bFailed = false;
    bool m_bQuit = false;
    std::vector<std::thread> m_uHelpers;
};
