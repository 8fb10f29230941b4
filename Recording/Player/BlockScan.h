#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Recording/Player/RecordingFormat.h"
#include "Recording/Player/RecordBlock.h"

class RecordingFile;

// The steps of the block index over a recording's bytes (PlayReader::ReadBlockHeader): what
// lies where a block is expected (NextBlock), and the look through bytes that hold no block
// for the next block that reads true (FindBlock).
//
// A block reads true when its identifier and header are there, its parts lie within the file,
// and it ends where the next identifier begins or where the file ends. One that ends where the
// file ends but holds blocks that read true one after another does not: its length swallowed
// them. Damaged bytes rarely pass all of it.
//
// The look is one pass over the bytes, read ahead in a window of a few megabytes: a candidate's
// header and where it ends are answered from the window when it holds them, else from a few
// pages read with pread and kept. Each look hears the stop flag and reports how far it got.
//
// The owner calls it from one thread; the file outlives the scan.
class BlockScan {
public:
    // The identifier and the header after it.
    static constexpr int64_t PREFIX_SIZE = 3 + RecordingFormat::BLOCK_HEADER_SIZE;
    // The bytes the looks have passed over so far, now and then while they run.
    using Pulse = std::function<void(int64_t lLookedThrough)>;

    // A block's identifier and header as read at an offset, whatever they hold.
    struct Header {
        int64_t lOffset = 0;
        bool bIdentifier = false;  // the bytes at lOffset are "GDB"
        bool bWhole = false;       // the file holds the whole identifier and header
        uint8_t cDisplayFormat = 0;
        uint32_t lA = 0, lB = 0, lC = 0, lD = 0;
        uint16_t hT = 0;
        // The first bytes as they were found there (a damaged identifier may hold anything).
        uint8_t aSeen[3] = {0, 0, 0};
        uint8_t iSeen = 0;
        // Those bytes as printable text for the log.
        std::string IdentifierText() const;
        int64_t SectionsOffset() const { return lOffset + PREFIX_SIZE; }
        // Each part is below 2^32: the sums cannot overflow.
        int64_t DataOffset() const { return SectionsOffset() + int64_t(lA) + lB + lC; }
        int64_t End() const { return DataOffset() + lD; }
    };

    // What lies at a place where a block is expected.
    struct Step {
        // A block is kept there; else the bytes up to lNext hold none.
        bool bBlock = false;
        Header uHeader;
        // Where its data lie: as its lengths say, or placed before the next block when a length
        // is damaged (eLengthDamage).
        int64_t lDataOffset = 0;
        uint32_t lDataLength = 0;
        RecordBlock::LengthDamage eLengthDamage = RecordBlock::LengthDamage::NONE;
        // The file ends within its data (nothing follows it).
        bool bCutShort = false;
        // The bytes from here to lNext, after the block, hold no block (-1: none).
        int64_t lDamageFrom = -1;
        // Where the next block begins (the file's size: none does).
        int64_t lNext = 0;
    };

    // pStop (optional): once set, a look ends as if nothing followed. fPulse (optional): called
    // now and then while a look runs.
    BlockScan(const RecordingFile& rFile, const std::atomic<bool>* pStop, Pulse fPulse);
    ~BlockScan();
    BlockScan(const BlockScan&) = delete;
    BlockScan& operator=(const BlockScan&) = delete;

    // The block at lPos, iBlock the number it would have: whole (its end where the next block
    // begins, or the file's end), or with a length found damaged and placed by the next block
    // that reads true, or cut short by the end of the file; else no block reads there, and the
    // look says where the next one does. A look that a stop ended leaves the block as it reads
    // (Stopped()).
    Step NextBlock(int64_t lPos, size_t iBlock);
    // The first block from lFrom on that reads true; -1 when none does (or a stop ended it).
    int64_t FindBlock(int64_t lFrom);
    // The identifier and header at lOffset (read with pread).
    Header ReadHeader(int64_t lOffset) const;
    // A stop ended a look.
    bool Stopped() const { return m_bStopped; }
    // The bytes the looks passed over.
    int64_t LookedThrough() const { return m_lLookedThrough; }
    const RecordingFile& File() const { return m_rFile; }
    const std::atomic<bool>* StopFlag() const { return m_pStop; }

    static Header ParseHeader(const uint8_t* p, size_t iCount, int64_t lOffset);

private:
    // A stretch of the file held in memory, read ahead of a look.
    struct Window {
        std::vector<uint8_t> oBytes;
        int64_t lStart = 0;
        size_t iHave = 0;
        // The iCount bytes at lAt when the window holds them, else null.
        const uint8_t* At(int64_t lAt, size_t iCount) const;
    };
    // Places the window at lStart, keeping what it holds of the bytes from there. False when
    // the file holds nothing there.
    bool Hold(Window& rWindow, int64_t lStart);
    // The first candidate from lFrom on (its header at hand) for which fTrue holds; -1 when none
    // does. bLook: the look proper, whose progress is reported.
    template <class Predicate>
    int64_t Scan(int64_t lFrom, Window& rWindow, bool bLook, Predicate fTrue);
    // The iCount bytes at lOffset, from a window that holds them, the kept pages, or pages read
    // there; fewer where the file ends.
    size_t BytesAt(int64_t lOffset, uint8_t* pOut, size_t iCount, const Window* pWindow);
    // The three bytes at lOffset are an identifier.
    bool IdentifierAt(int64_t lOffset, const Window* pWindow);
    Header HeaderAt(int64_t lOffset, const Window* pWindow);
    // Its identifier and header, its parts within the file, its end where an identifier begins
    // or the file ends.
    bool ReadsOnItsOwn(const Header& h, const Window* pWindow);
    // It reads on its own, and so does the block at its end (or it ends where the file ends):
    // blocks that read true one after another.
    bool HeadsRun(const Header& h, const Window* pWindow);
    // It reads on its own, and when it ends where the file ends no run of blocks lies within it.
    bool ReadsTrue(const Header& h, const Window* pWindow);
    // The first run of blocks from lFrom on (-1: none). Asked with places that never go back,
    // so an answer is kept for the places up to it.
    int64_t FindRun(int64_t lFrom);
    // No block reads at h: where the look finds the next one.
    Step NoBlockAt(const Header& h, size_t iBlock);
    // The block h, no block that reads true after it: whole to its end and damage after it, or
    // placed by the end of the file, or cut short by it (or no block, its lists passing the end).
    Step NothingAfter(const Header& h, size_t iBlock);
    // The block h whose parts pass lNext, where the next block that reads true begins: the data
    // are the data length's bytes just before lNext when they fit after the header (a length of
    // the lists or snapshot is damaged), else those from where the lists end (the data length is
    // damaged); when neither fits, no block reads there.
    Step PlaceBefore(const Header& h, int64_t lNext, size_t iBlock);
    bool StopAsked();

    const RecordingFile& m_rFile;
    const std::atomic<bool>* m_pStop;
    Pulse m_fPulse;
    bool m_bStopped = false;
    // The bytes the looks that ended passed over, and the most reported while one ran.
    int64_t m_lLookedThrough = 0;
    int64_t m_lReported = 0;
    Window m_uLook;
    Window m_uRun;
    // Pages read for ends outside the windows, each at an index of its own (-1: none).
    static constexpr size_t PAGE = 4096;
    static constexpr size_t KEPT_PAGES = 16;
    std::vector<uint8_t> m_oPages;
    int64_t m_aPageIndex[KEPT_PAGES];
    size_t m_aPageLength[KEPT_PAGES] = {};
    // FindRun's last answer: from m_lRunFrom up to m_lRunAt the first run begins at m_lRunAt
    // (-1: none to the end of the file; m_lRunFrom -1: no answer yet).
    int64_t m_lRunFrom = -1;
    int64_t m_lRunAt = -1;
};
