/*
 * Finds where the blocks of a recording begin and end, even when lengths or bytes are damaged.
 * NextBlock reads the header at a position and is done at once when another identifier stands
 * right at the block's end. Otherwise FindBlock or FindRun scans ahead for a believable block, and
 * the outcome becomes a Step: where the data lie and where to go on. The scans share windows, kept
 * pages and a remembered run without a lock, so one thread at a time may use an object.
 */
#include "Recording/Player/BlockScan.h"

#include <algorithm>
#include <cstring>

#include "Recording/Player/RecordingFormat.h"
#include "Recording/Player/RecordingFile.h"
#include "support/ByteReader.h"
#include "support/MyLog.h"

namespace {

const char* const INDEX = "PlayReader::ReadBlockHeader()";

// A look reads the file ahead in a window of WINDOW bytes and takes the candidates of its first
// STEP bytes: their headers, and ends up to WINDOW - STEP bytes after them, are in memory. Ends
// further on cost a page read each unless a kept page holds them.
constexpr size_t WINDOW = 4 * 1024 * 1024;
constexpr size_t STEP = 1024 * 1024;

const uint8_t* Identifier() {
    return reinterpret_cast<const uint8_t*>(RecordingFormat::RECORDING_BLOCK_IDENTIFER);
}

}  // namespace

BlockScan::BlockScan(const RecordingFile& rFile, const std::atomic<bool>* pStop, Pulse fPulse)
    : m_rFile(rFile), m_pStop(pStop), m_fPulse(std::move(fPulse)) {
    // Page numbers start at 0, so -1 marks a slot that holds no page yet.
    std::fill(std::begin(m_aPageIndex), std::end(m_aPageIndex), int64_t(-1));
}

BlockScan::~BlockScan() = default;

std::string BlockScan::Header::IdentifierText() const {
    std::string sText;
    for (size_t i = 0; i < iSeen; ++i)
        sText += (aSeen[i] >= 0x20 && aSeen[i] < 0x7F) ? char(aSeen[i]) : '?';
    return sText;
}

// Accepts any number of bytes, as a header may be cut off by the end of the file. The identifier
// is judged from three bytes on, but the fields are read only when the full prefix is there, so
// callers must check bWhole before using the lengths.
BlockScan::Header BlockScan::ParseHeader(const uint8_t* p, size_t iCount, int64_t lOffset) {
    Header h;
    h.lOffset = lOffset;
    h.iSeen = static_cast<uint8_t>(std::min<size_t>(iCount, 3));
    std::copy_n(p, h.iSeen, h.aSeen);
    h.bIdentifier = iCount >= 3 && std::memcmp(p, Identifier(), 3) == 0;
    if (iCount < size_t(PREFIX_SIZE))
        return h;
    ByteReader oHeader(p + 3, size_t(PREFIX_SIZE) - 3);
    h.bWhole = oHeader.ReadU8(h.cDisplayFormat) && oHeader.ReadU32(h.lA) && oHeader.ReadU32(h.lB) &&
               oHeader.ReadU32(h.lC) && oHeader.ReadU16(h.hT) && oHeader.ReadU32(h.lD);
    return h;
}

BlockScan::Header BlockScan::ReadHeader(int64_t lOffset) const {
    uint8_t sBytes[PREFIX_SIZE];
    return ParseHeader(sBytes, m_rFile.ReadAt(lOffset, sBytes, sizeof sBytes), lOffset);
}

// Gives a pointer only when the whole range is held, otherwise null. With 100 bytes held from
// offset 1000, ten bytes at 1090 are found and ten at 1091 are not. The pointer is good until the
// next Hold on this window, which moves the bytes.
const uint8_t* BlockScan::Window::At(int64_t lAt, size_t iCount) const {
    if (lAt < lStart || lAt - lStart > static_cast<int64_t>(iHave) ||
        static_cast<int64_t>(iCount) > static_cast<int64_t>(iHave) - (lAt - lStart))
        return nullptr;
    return oBytes.data() + (lAt - lStart);
}

bool BlockScan::Hold(Window& rWindow, int64_t lStart) {
    if (rWindow.oBytes.empty())
        rWindow.oBytes.resize(WINDOW);
    size_t iKept = 0;
    // Bytes already held are moved to the front and only the rest is read. A scan moving on by 1
    // MiB over a full 4 MiB window keeps 3 MiB and reads 1 MiB. The ranges overlap, hence memmove.
    if (lStart >= rWindow.lStart && lStart < rWindow.lStart + static_cast<int64_t>(rWindow.iHave)) {
        const size_t iSkip = static_cast<size_t>(lStart - rWindow.lStart);
        iKept = rWindow.iHave - iSkip;
        if (iSkip)
            std::memmove(rWindow.oBytes.data(), rWindow.oBytes.data() + iSkip, iKept);
    }
    rWindow.lStart = lStart;
    rWindow.iHave = iKept + m_rFile.ReadAt(lStart + static_cast<int64_t>(iKept), rWindow.oBytes.data() + iKept,
                                           WINDOW - iKept);
    return rWindow.iHave > 0;
}

// Once seen, a stop stays set in m_bStopped. Callers of a scan check it to tell a -1 that means
// stopped from a -1 that means nothing found.
bool BlockScan::StopAsked() {
    if (m_pStop && m_pStop->load())
        m_bStopped = true;
    return m_bStopped;
}

// Returns the offset of the first identifier at or after lFrom whose header fTrue accepts, or -1
// when there is none, the read gives nothing or a stop was asked. fTrue must not call Hold on
// rWindow, because the loop goes on using pointers into it.
template <class Predicate>
int64_t BlockScan::Scan(int64_t lFrom, Window& rWindow, bool bLook, Predicate fTrue) {
    const int64_t lSize = m_rFile.Size();
    const uint8_t* pId = Identifier();
    for (int64_t lPos = lFrom; lPos >= 0 && lPos + 3 <= lSize; lPos += static_cast<int64_t>(STEP)) {
        if (StopAsked())
            return -1;
        // A look for a run within a candidate reports where the look for the candidate got.
        m_lReported = std::max(m_lReported, m_lLookedThrough + (bLook ? lPos - lFrom : 0));
        if (m_fPulse)
            m_fPulse(m_lReported);
        if (!Hold(rWindow, lPos))
            return -1;
        const uint8_t* p = rWindow.oBytes.data();
        const size_t iHave = rWindow.iHave;
        // The candidates that begin in this step; what comes after them is in the window.
        const size_t iEnd = std::min(STEP, iHave >= 3 ? iHave - 2 : 0);
        size_t iCandidates = 0;
        for (size_t i = 0; i < iEnd; ++i) {
            const void* pFirst = std::memchr(p + i, pId[0], iEnd - i);
            if (!pFirst)
                break;
            i = static_cast<size_t>(static_cast<const uint8_t*>(pFirst) - p);
            if (p[i + 1] != pId[1] || p[i + 2] != pId[2])
                continue;
            const Header h = ParseHeader(p + i, std::min(size_t(PREFIX_SIZE), iHave - i), lPos + int64_t(i));
            if (fTrue(h, &rWindow))
                return lPos + int64_t(i);
            // Candidates whose ends lie far off cost a read each: Stop is heard between them too.
            if ((++iCandidates & 1023) == 0 && StopAsked())
                return -1;
        }
    }
    return -1;
}

// Copies up to iCount bytes and returns how many the file had. A window serves the request only if
// it holds the whole range; otherwise the bytes are put together from kept pages, crossing page
// borders as needed.
size_t BlockScan::BytesAt(int64_t lOffset, uint8_t* pOut, size_t iCount, const Window* pWindow) {
    for (const Window* w : {pWindow, static_cast<const Window*>(&m_uLook), static_cast<const Window*>(&m_uRun)}) {
        if (const uint8_t* p = w ? w->At(lOffset, iCount) : nullptr) {
            std::memcpy(pOut, p, iCount);
            return iCount;
        }
    }
    if (m_oPages.empty())
        m_oPages.resize(PAGE * KEPT_PAGES);
    size_t iDone = 0;
    while (iDone < iCount) {
        const int64_t lAt = lOffset + static_cast<int64_t>(iDone);
        const int64_t iPage = lAt / static_cast<int64_t>(PAGE);
        // A page has one possible slot, its number modulo KEPT_PAGES, so loading it replaces
        // whichever page held that slot.
        const size_t iSlot = static_cast<size_t>(iPage % static_cast<int64_t>(KEPT_PAGES));
        uint8_t* pPage = m_oPages.data() + iSlot * PAGE;
        if (m_aPageIndex[iSlot] != iPage) {
            m_aPageLength[iSlot] = m_rFile.ReadAt(iPage * static_cast<int64_t>(PAGE), pPage, PAGE);
            m_aPageIndex[iSlot] = iPage;
        }
        const size_t iIn = static_cast<size_t>(lAt - iPage * static_cast<int64_t>(PAGE));
        // The page ended before this byte, as the last page of the file does; the caller gets the
        // shorter count.
        if (iIn >= m_aPageLength[iSlot])
            break;
        const size_t iTake = std::min(iCount - iDone, m_aPageLength[iSlot] - iIn);
        std::memcpy(pOut + iDone, pPage + iIn, iTake);
        iDone += iTake;
    }
    return iDone;
}

bool BlockScan::IdentifierAt(int64_t lOffset, const Window* pWindow) {
    uint8_t sBytes[3];
    return lOffset >= 0 && lOffset <= m_rFile.Size() - 3 && BytesAt(lOffset, sBytes, 3, pWindow) == 3 &&
           std::memcmp(sBytes, Identifier(), 3) == 0;
}

BlockScan::Header BlockScan::HeaderAt(int64_t lOffset, const Window* pWindow) {
    uint8_t sBytes[PREFIX_SIZE];
    return ParseHeader(sBytes, BytesAt(lOffset, sBytes, sizeof sBytes, pWindow), lOffset);
}

// The weakest test: a whole header whose end is the end of the file or the start of another
// identifier. Packet data can pass it by chance, so HeadsRun and ReadsTrue ask for more.
bool BlockScan::ReadsOnItsOwn(const Header& h, const Window* pWindow) {
    const int64_t lSize = m_rFile.Size();
    return h.bIdentifier && h.bWhole && h.End() <= lSize && (h.End() == lSize || IdentifierAt(h.End(), pWindow));
}

// Asks for two blocks in a row, or one that ends exactly with the file.
bool BlockScan::HeadsRun(const Header& h, const Window* pWindow) {
    return ReadsOnItsOwn(h, pWindow) &&
           (h.End() == m_rFile.Size() || ReadsOnItsOwn(HeaderAt(h.End(), pWindow), pWindow));
}

bool BlockScan::ReadsTrue(const Header& h, const Window* pWindow) {
    if (!ReadsOnItsOwn(h, pWindow))
        return false;
    if (h.End() < m_rFile.Size())
        return true;
    // A block ending with the file has no identifier after it to vouch for it. It is believed only
    // if no run begins inside it, since a run there would mean its lengths swallow real blocks.
    // This search runs inside FindBlock's scan, which is why it has a window of its own.
    const int64_t lRun = FindRun(h.SectionsOffset());
    return lRun < 0 && !m_bStopped;
}

int64_t BlockScan::FindRun(int64_t lFrom) {
    // The last answer holds for any start between where that search began and what it found. If a
    // search from 100 found 900, a start at 500 gets 900 without a scan, while 901 needs a new
    // one. If it found nothing, no later start can either.
    if (m_lRunFrom >= 0 && lFrom >= m_lRunFrom && (m_lRunAt < 0 || lFrom <= m_lRunAt))
        return m_lRunAt;
    const int64_t lAt =
        Scan(lFrom, m_uRun, false, [this](const Header& h, const Window* pWindow) { return HeadsRun(h, pWindow); });
    if (m_bStopped)
        return -1;
    // Reached only by a search that was not stopped, so a stop is never remembered as "no run".
    m_lRunFrom = lFrom;
    m_lRunAt = lAt;
    return lAt;
}

int64_t BlockScan::FindBlock(int64_t lFrom) {
    const int64_t lFound =
        Scan(lFrom, m_uLook, true, [this](const Header& h, const Window* pWindow) { return ReadsTrue(h, pWindow); });
    if (m_bStopped)
        return -1;
    // Adds the finished stretch to the progress base, up to the block found or, without one, to
    // the end of the file.
    m_lLookedThrough += std::max<int64_t>((lFound >= 0 ? lFound : m_rFile.Size()) - lFrom, 0);
    return lFound;
}

// Settles a block whose lengths reach past lNext, where the next block or the file's end is known
// to be. Say its sections start at 122 and lNext is 1000. With D = 300 the data would be 700 to
// 1000, which fits; with D = 5000 they would start at -4000, so D is dropped and the data run from
// DataOffset to 1000. If neither reading fits, bBlock is false, but lNext still lets the caller go
// on.
BlockScan::Step BlockScan::PlaceBefore(const Header& h, int64_t lNext, size_t iBlock) {
    Step s;
    s.bBlock = true;
    s.uHeader = h;
    s.lNext = lNext;
    const int64_t lDataBefore = lNext - static_cast<int64_t>(h.lD);
    const bool bDataFits = lDataBefore >= h.SectionsOffset();
    const bool bListsFit = h.DataOffset() <= lNext;
    bool bBySections = bDataFits;
    if (bDataFits && bListsFit) {
        // Either length may be the damaged one: the reading whose packets fill its bytes is the
        // true one; the data length is taken at its word when both or neither do.
        auto AddsUp = [&](int64_t lFrom) { return m_rFile.CountTimerPackets(lFrom, lNext, m_pStop).bToTheEnd; };
        bBySections = !(AddsUp(h.DataOffset()) && !AddsUp(lDataBefore));
    }
    if (bBySections) {
        s.lDataOffset = lDataBefore;
        s.lDataLength = h.lD;
        s.eLengthDamage = RecordBlock::LengthDamage::SECTION_LENGTHS;
        LOG_WRITE(INDEX, 2,
                  "block %zu at offset %lld: its lists and snapshot (A = %u, B = %u, C = %u) pass where its data "
                  "must begin to end at offset %lld, where the next block begins or the file ends: a length of the "
                  "lists or snapshot is damaged; the data taken as the %u bytes before there, the lists and snapshot "
                  "left out",
                  iBlock, (long long)h.lOffset, h.lA, h.lB, h.lC, (long long)lNext, h.lD);
    } else if (bListsFit) {
        s.lDataOffset = h.DataOffset();
        s.lDataLength = static_cast<uint32_t>(lNext - h.DataOffset());
        s.eLengthDamage = RecordBlock::LengthDamage::DATA_LENGTH;
        LOG_WRITE(INDEX, 2,
                  "block %zu: data length D = %u passes the block at offset %lld: the length is damaged, the data "
                  "taken to end there",
                  iBlock, h.lD, (long long)lNext);
    } else {
        s.bBlock = false;
        LOG_WRITE(INDEX, 2,
                  "block %zu at offset %lld: neither its data length (%u) nor its lists and snapshot (%u, %u, %u) "
                  "fit before the next block, at offset %lld: its bytes are passed over as damaged",
                  iBlock, (long long)h.lOffset, h.lD, h.lA, h.lB, h.lC, (long long)lNext);
    }
    return s;
}

BlockScan::Step BlockScan::NoBlockAt(const Header& h, size_t iBlock) {
    LOG_WRITE(INDEX, 2,
              "Failed to find RECORDING_BLOCK_IDENTIFER, sRecordBlockIdentifier = %s (block %zu, offset %lld%s): "
              "looking on for the next block",
              h.IdentifierText().c_str(), iBlock, (long long)h.lOffset,
              h.bIdentifier ? ", its header cut short by the end of the file" : "");
    Step s;
    s.uHeader = h;
    // Starting one byte further on keeps the search from finding this same position again. When
    // nothing is found or a stop came, lNext is the file size.
    const int64_t lFound = FindBlock(h.lOffset + 1);
    s.lNext = lFound < 0 ? m_rFile.Size() : lFound;
    return s;
}

// Handles a block with no believable block after it. If it ends inside the file it is kept whole,
// and any bytes behind it are marked as damage from its end on.
BlockScan::Step BlockScan::NothingAfter(const Header& h, size_t iBlock) {
    const int64_t lSize = m_rFile.Size();
    Step s;
    s.bBlock = true;
    s.uHeader = h;
    s.lDataOffset = h.DataOffset();
    s.lDataLength = h.lD;
    s.lNext = lSize;
    if (h.End() <= lSize) {
        if (h.End() < lSize)
            s.lDamageFrom = h.End();
        return s;
    }
    // Only the end of the file to place it by: when the data length's bytes just before it hold
    // packets that fill them, a length of the lists or snapshot is what passes it.
    const int64_t lDataBefore = lSize - static_cast<int64_t>(h.lD);
    if (lDataBefore >= h.SectionsOffset() && m_rFile.CountTimerPackets(lDataBefore, lSize, m_pStop).bToTheEnd)
        return PlaceBefore(h, lSize, iBlock);
    // The data would start past the end of the file, so there is nothing to play. A start exactly
    // at the end is still kept, with no data bytes.
    if (h.DataOffset() > lSize) {
        s.bBlock = false;
        LOG_WRITE(INDEX, 2,
                  "Failed to find RECORDING_BLOCK_IDENTIFER, sRecordBlockIdentifier = %s (block %zu, offset %lld, its "
                  "sections pass the end of the file)",
                  h.IdentifierText().c_str(), iBlock, (long long)h.lOffset);
        return s;
    }
    // Kept: the slots before the end of the file still play.
    s.bCutShort = true;
    LOG_WRITE(INDEX, 2, "block %zu packet data cut short by the end of the file: D = %u, %lld bytes left", iBlock, h.lD,
              (long long)(lSize - h.DataOffset()));
    return s;
}

BlockScan::Step BlockScan::NextBlock(int64_t lPos, size_t iBlock) {
    const int64_t lSize = m_rFile.Size();
    const Header h = ReadHeader(lPos);
    if (!h.bIdentifier || !h.bWhole)
        return NoBlockAt(h, iBlock);
    Step s;
    s.bBlock = true;
    s.uHeader = h;
    s.lDataOffset = h.DataOffset();
    s.lDataLength = h.lD;
    s.lNext = h.End();
    // The usual case in an undamaged file: one small look at the block's end and no scan.
    if (h.End() < lSize && IdentifierAt(h.End(), nullptr))
        return s;
    // Its end is not where an identifier begins, or it is the file's end: the next block that
    // reads true (a run of them, when the block ends where the file does) tells whether a length
    // is damaged, and which.
    const int64_t lTrue = h.End() == lSize ? FindRun(h.SectionsOffset()) : FindBlock(h.SectionsOffset());
    if (m_bStopped) {
        // The index ends here: the block is kept as it reads, when its data begin in the file.
        s.bBlock = h.DataOffset() <= lSize;
        s.lNext = lSize;
        return s;
    }
    // A believable block begins inside the bytes this one claims, so one of its lengths is too
    // long.
    if (lTrue >= 0 && lTrue < h.End())
        return PlaceBefore(h, lTrue, iBlock);
    if (lTrue < 0)
        return NothingAfter(h, iBlock);
    // The block stands as it reads and the gap behind it is damage. With its end at 1000 and the
    // next block at 1300, damage runs from 1000 and reading goes on at 1300.
    s.lDamageFrom = h.End();
    s.lNext = lTrue;
    return s;
}
