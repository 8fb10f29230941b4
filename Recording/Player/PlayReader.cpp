#include "Recording/Player/PlayReader.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "Recording/Player/PlayController.h"
#include "Recording/Player/PlayReaderCommand.h"
#include "Recording/Player/PlayTimePacket.h"
#include "Recording/Player/RecordBlock.h"
#include "Recording/Player/RecordedMeetingStateDecoders.h"
#include "Recording/Player/RecordingItem.h"
#include "Recording/Player/ScreenUpdateDelta.h"
#include "gui/MeetingPacket.h"
#include "platform/RegularFile.h"
#include "support/ByteReader.h"
#include "support/FileDeleter.h"
#include "support/MyLog.h"

std::mutex PlayReader::s_uRunningLock;
PlayReader* PlayReader::s_oRunningReader = nullptr;

namespace {

// The recording file of one read pass, with its size so that lengths read from it can be
// checked against what is really there before anything is allocated. Movable, not
// copyable: the stream is closed exactly once.
class RecordingFile {
public:
    bool Open(const char* sFunction) {
        // Only a regular file: a FIFO or a device under the recording's name would block here.
        const int iFd = RegularFile::OpenForReading(g_sRecordingPath);
        m_oFile.reset(iFd >= 0 ? fdopen(iFd, "rb") : nullptr);
        if (!m_oFile) {
            int iError = errno;
            if (iFd >= 0)
                ::close(iFd);
            LOG_WRITE(sFunction, 2, "oRecordingFile = NULL, error code: %d, error: %s", iError,
                      std::strerror(iError));
            return false;
        }
        if (fseeko(m_oFile.get(), 0, SEEK_END) == 0)
            m_lSize = ftello(m_oFile.get());
        if (m_lSize < 0 || fseeko(m_oFile.get(), 0, SEEK_SET) != 0)
            m_lSize = 0;
        return true;
    }
    size_t Read(void* pBuffer, size_t iCount) {
        return iCount ? std::fread(pBuffer, 1, iCount, m_oFile.get()) : 0;
    }
    bool Seek(int64_t lOffset) { return fseeko(m_oFile.get(), lOffset, SEEK_SET) == 0; }
    // iCount bytes at lOffset, or as many as the file holds there (0 when the seek fails).
    size_t ReadAt(int64_t lOffset, void* pBuffer, size_t iCount) {
        return Seek(lOffset) ? Read(pBuffer, iCount) : 0;
    }
    // The stream met an I/O error (not merely the end of the file).
    bool Failed() const { return std::ferror(m_oFile.get()) != 0; }
    int64_t Position() const { return ftello(m_oFile.get()); }
    int64_t Size() const { return m_lSize; }
    // Bytes between the position and the end of the file.
    int64_t Left() const {
        int64_t lPos = Position();
        return (lPos < 0 || lPos > m_lSize) ? 0 : m_lSize - lPos;
    }

private:
    FilePtr m_oFile;
    int64_t m_lSize = 0;
};

// The identifier bytes as printable text for the log (a damaged one may hold anything).
std::string IdentifierText(const uint8_t* p, size_t iCount) {
    std::string sText;
    for (size_t i = 0; i < iCount; ++i)
        sText += (p[i] >= 0x20 && p[i] < 0x7F) ? char(p[i]) : '?';
    return sText;
}

// The value between "<__Key__>" and "</__Key__>", first occurrence.
bool GetHeaderTag(const std::string& sHeader, const char* sKey, std::string& sValue) {
    sValue.clear();
    std::string sOpen = std::string("<__") + sKey + "__>";
    std::string sClose = std::string("</__") + sKey + "__>";
    size_t iStart = sHeader.find(sOpen);
    if (iStart == std::string::npos)
        return false;
    iStart += sOpen.size();
    size_t iEnd = sHeader.find(sClose, iStart);
    if (iEnd == std::string::npos)
        return false;
    sValue = sHeader.substr(iStart, iEnd - iStart);
    return true;
}

// Decimal from the leading digits; 0 when there are none. Capped instead of overflowing.
int LeadingDecimal(const std::string& sText) {
    long long lValue = 0;
    for (char c : sText) {
        if (c < '0' || c > '9')
            break;
        lValue = lValue * 10 + (c - '0');
        if (lValue > INT_MAX)
            return INT_MAX;
    }
    return int(lValue);
}

// Decodes the block's camera-participant and participant sections. Their lengths were held
// against the file's size when the index was read; a file that shrank since is a read
// failure. A damaged section keeps the entries decoded whole before the damage (the decoders
// log it); the block itself still plays.
bool LoadSections(RecordingFile& oFile, RecordBlock& oBlock) {
    const char* sFunction = "PlayReader::LoadBlock";
    const uint32_t lA = oBlock.m_lCameraParticipantLength, lB = oBlock.m_lParticipantLength;
    if (int64_t(lA) + lB > oFile.Size() - oBlock.m_lSectionsOffset || !oFile.Seek(oBlock.m_lSectionsOffset)) {
        LOG_WRITE(sFunction, 2, "the block's lists (%u and %u bytes at offset %lld) pass the end of the file", lA, lB,
                  (long long)oBlock.m_lSectionsOffset);
        return false;
    }
    std::vector<uint8_t> oSection(lA);
    if (oFile.Read(oSection.data(), lA) < lA) {
        int iError = errno;
        LOG_WRITE(sFunction, 2, "fread() failed, error code: %d, error: %s", iError, std::strerror(iError));
        return false;
    }
    DecodeCameraParticipantList(oSection.data(), lA, oBlock.m_oCameraParticipantList);
    oSection.assign(lB, 0);
    if (oFile.Read(oSection.data(), lB) < lB) {
        int iError = errno;
        LOG_WRITE(sFunction, 2, "fread() failed, error code: %d, error: %s", iError, std::strerror(iError));
        return false;
    }
    DecodeParticipantList(oSection.data(), lB, oBlock.m_oParticipantList);
    return true;
}

// A block's identifier and header as read at an offset, whatever they hold.
constexpr int64_t BLOCK_PREFIX_SIZE = 3 + PlayReader::BLOCK_HEADER_SIZE;
struct BlockHeaderAt {
    int64_t lOffset = 0;
    bool bIdentifier = false;  // the bytes at lOffset are "GDB"
    bool bWhole = false;       // the file holds the whole identifier and header
    uint8_t cDisplayFormat = 0;
    uint32_t lA = 0, lB = 0, lC = 0, lD = 0;
    uint16_t hT = 0;
    // Each part is below 2^32: the sums cannot overflow.
    int64_t DataOffset() const { return lOffset + BLOCK_PREFIX_SIZE + int64_t(lA) + lB + lC; }
    int64_t End() const { return DataOffset() + lD; }
};

// The header in the iCount bytes at p, read from lOffset of the file.
BlockHeaderAt ParseHeader(const uint8_t* p, size_t iCount, int64_t lOffset) {
    BlockHeaderAt h;
    h.lOffset = lOffset;
    h.bIdentifier = iCount >= 3 && std::memcmp(p, PlayReader::RECORDING_BLOCK_IDENTIFER, 3) == 0;
    if (iCount < size_t(BLOCK_PREFIX_SIZE))
        return h;
    ByteReader oHeader(p + 3, PlayReader::BLOCK_HEADER_SIZE);
    h.bWhole = oHeader.ReadU8(h.cDisplayFormat) && oHeader.ReadU32(h.lA) && oHeader.ReadU32(h.lB) &&
               oHeader.ReadU32(h.lC) && oHeader.ReadU16(h.hT) && oHeader.ReadU32(h.lD);
    return h;
}

BlockHeaderAt ReadHeaderAt(RecordingFile& oFile, int64_t lOffset) {
    uint8_t sBytes[BLOCK_PREFIX_SIZE];
    return ParseHeader(sBytes, oFile.ReadAt(lOffset, sBytes, sizeof sBytes), lOffset);
}

bool IdentifierAt(RecordingFile& oFile, int64_t lOffset) {
    uint8_t sIdentifier[3];
    return oFile.ReadAt(lOffset, sIdentifier, 3) == 3 &&
           std::memcmp(sIdentifier, PlayReader::RECORDING_BLOCK_IDENTIFER, 3) == 0;
}

// A block that reads true: its identifier, its header, its parts within the file, and its end
// where the next identifier begins or the file ends. Damaged bytes rarely pass all of it.
bool ReadsTrue(RecordingFile& oFile, const BlockHeaderAt& h) {
    const int64_t lSize = oFile.Size();
    return h.bIdentifier && h.bWhole && h.End() <= lSize && (h.End() == lSize || IdentifierAt(oFile, h.End()));
}

// The first block from lFrom on that reads true; -1 when none does (or rStopped: a stop ended
// the look). One pass over the bytes in pieces, each candidate checked with a few reads: the
// look is linear in the file's size whatever the bytes hold.
int64_t FindBlock(RecordingFile& oFile, int64_t lFrom, const std::atomic<bool>* pStop,
                  const std::function<void()>& fPulse, bool& rStopped) {
    constexpr size_t PIECE = 64 * 1024;
    std::vector<uint8_t> oPiece(PIECE);
    const char* sId = PlayReader::RECORDING_BLOCK_IDENTIFER;
    for (int64_t lPos = lFrom; lPos >= 0 && lPos + 3 <= oFile.Size();) {
        if (pStop && pStop->load()) {
            rStopped = true;
            return -1;
        }
        if (fPulse)
            fPulse();
        const size_t iRead = oFile.ReadAt(lPos, oPiece.data(), PIECE);
        if (iRead < 3)
            return -1;
        for (size_t i = 0; i + 3 <= iRead; ++i) {
            if (oPiece[i] != uint8_t(sId[0]) || oPiece[i + 1] != uint8_t(sId[1]) || oPiece[i + 2] != uint8_t(sId[2]))
                continue;
            // Read from the piece while it holds the header: damaged bytes full of identifiers
            // cost no read each, and most fail on their lengths before the file is asked.
            const int64_t lCandidate = lPos + int64_t(i);
            const BlockHeaderAt h = i + BLOCK_PREFIX_SIZE <= iRead
                                        ? ParseHeader(oPiece.data() + i, size_t(BLOCK_PREFIX_SIZE), lCandidate)
                                        : ReadHeaderAt(oFile, lCandidate);
            if (ReadsTrue(oFile, h))
                return lCandidate;
        }
        // The last two bytes may begin an identifier the next piece ends.
        lPos += int64_t(iRead) - 2;
    }
    return -1;
}

// Why the bytes from lStart to lEnd (the next block that reads true, or the end of the file)
// hold no block, and the timer packets a damaged block among them states (-1: not known).
RecordingBreak ClassifyDamage(RecordingFile& oFile, int64_t lStart, int64_t lEnd, int64_t& rTicks) {
    rTicks = -1;
    const BlockHeaderAt h = ReadHeaderAt(oFile, lStart);
    // A header whose parts end exactly where the bytes do: a block whose identifier (or a byte
    // of its header) is damaged, its timer count the best word on what was left out.
    if (h.bWhole && h.lD > 0 && h.End() == lEnd) {
        rTicks = h.hT;
        return RecordingBreak::BLOCK_DAMAGED;
    }
    if (lEnd < oFile.Size())
        return RecordingBreak::BLOCK_DAMAGED;
    // At the end of the file: the first bytes of a block whose parts pass the end are a copy cut
    // short within it; anything else holds no block at all.
    uint8_t sIdentifier[3];
    const size_t iHave = size_t(std::min<int64_t>(lEnd - lStart, 3));
    const bool bIdentifier = oFile.ReadAt(lStart, sIdentifier, iHave) == iHave &&
                             std::memcmp(sIdentifier, PlayReader::RECORDING_BLOCK_IDENTIFER, iHave) == 0;
    if (bIdentifier && (!h.bWhole || h.End() > lEnd))
        return RecordingBreak::FILE_ENDS_EARLY;
    return RecordingBreak::NO_BLOCK_AFTER;
}

// The timer packets in the iLeft bytes of block data from the read position on, walked over
// without keeping anything: packets are skipped by their length fields, and the walk ends where
// the data ends or stops adding up. rStopped is set when rStop ends it first.
int64_t CountTimerPackets(RecordingFile& oFile, uint64_t iLeft, const std::atomic<bool>& rStop, bool& rStopped) {
    int64_t iCount = 0;
    while (iLeft > 0) {
        if (rStop.load()) {
            rStopped = true;
            break;
        }
        uint8_t cType = 0;
        if (oFile.Read(&cType, 1) < 1)
            break;
        --iLeft;
        if (cType == PlayReader::TIMER_PACKET) {
            ++iCount;
            continue;
        }
        if (cType != PlayReader::VOICE_PACKET && cType != PlayReader::SCREEN_PACKET_DELTA &&
            cType != PlayReader::VIDEO_PACKET && cType != PlayReader::CHAT_PACKET)
            break;  // an end packet, or damage
        const size_t iFieldSize = cType == PlayReader::VOICE_PACKET ? 2 : 4;
        uint8_t sField[4] = {0, 0, 0, 0};
        if (iLeft < iFieldSize || oFile.Read(sField, iFieldSize) < iFieldSize)
            break;
        iLeft -= iFieldSize;
        ByteReader oField(sField, iFieldSize);
        uint16_t hLength = 0;
        uint32_t lLength = 0;
        if (iFieldSize == 2 ? !oField.ReadU16(hLength) : !oField.ReadU32(lLength))
            break;
        if (iFieldSize == 2)
            lLength = hLength;
        const int64_t lPosition = oFile.Position();
        if (lLength > iLeft || lPosition < 0 || int64_t(lLength) > oFile.Size() - lPosition ||
            !oFile.Seek(lPosition + lLength))
            break;
        iLeft -= lLength;
    }
    return iCount;
}

}  // namespace

PlayReader::PlayReader() = default;

PlayReader::~PlayReader() {
    Stop();
}

bool PlayReader::ReadBlockHeader(const std::atomic<bool>* pStop, const std::function<void()>& fPulse) {
    // A reader thread left from an earlier conversion may still be filling a preloaded block
    // of the list emptied here, and stale commands would name blocks of the new list.
    StopRunningReader();
    DiscardQueuedCommands();

    PlayController::m_oRecordBlockVector.clear();
    PlayController::m_iNumberOfTimerPacket = 0;
    PlayController::m_iTotalDuration = 0;
    PlayController::m_iTimerInterval = PlayController::DEFAULT_TIMER_INTERVAL;
    PlayController::m_iBlockDurationInTimer = PlayController::DEFAULT_BLOCK_DURATION_IN_TIMER;
    PlayController::m_eIndexBreak = RecordingBreak::NONE;
    PlayController::m_lIndexBreakOffset = -1;
    PlayController::m_lIndexBreakBytes = 0;
    PlayController::m_sMeetingHost.clear();
    PlayController::m_sMeetingSubject.clear();
    PlayController::m_sMeetingStartTime.clear();
    PlayController::m_sClientVersion.clear();
    PlayController::m_sMeetingId.clear();

    const char* sFunction = "PlayReader::ReadBlockHeader()";
    RecordingFile oFile;
    if (!oFile.Open(sFunction))
        return false;

    uint8_t sIdentifier[3];
    errno = 0;
    if (const size_t iRead = oFile.Read(sIdentifier, 3); iRead < 3) {
        // A short read at the end of the file is no system error: errno would name an
        // earlier one.
        int iError = errno;
        if (oFile.Size() == 0)
            LOG_WRITE(sFunction, 2, "%s is empty (0 bytes): it holds no recording", g_sRecordingPath.c_str());
        else if (iError == 0)
            LOG_WRITE(sFunction, 2, "%s ends after %zu bytes, before the recording's first block",
                      g_sRecordingPath.c_str(), iRead);
        else
            LOG_WRITE(sFunction, 2, "fread(RECORDING_BLOCK_IDENTIFER) failed, error code: %d, error: %s", iError,
                      std::strerror(iError));
        return false;
    }
    if (std::memcmp(sIdentifier, RECORDING_BLOCK_IDENTIFER, 3) != 0) {
        LOG_WRITE(sFunction, 2, "Failed to find RECORDING_BLOCK_IDENTIFER, sRecordBlockIdentifier = %s",
                  IdentifierText(sIdentifier, 3).c_str());
        return false;
    }
    uint8_t sLength[4];
    uint32_t lHeaderSize = 0;
    ByteReader oLength(sLength, oFile.Read(sLength, 4));
    if (!oLength.ReadU32(lHeaderSize)) {
        int iError = errno;
        if (iError == 0)
            LOG_WRITE(sFunction, 2, "%s ends after %lld bytes, in the length of the recording's header",
                      g_sRecordingPath.c_str(), (long long)oFile.Size());
        else
            LOG_WRITE(sFunction, 2, "fread() failed, error code: %d, error: %s", iError, std::strerror(iError));
        return false;
    }
    int32_t iTotalHeaderSize = int32_t(lHeaderSize);
    if (iTotalHeaderSize <= 0) {
        LOG_WRITE(sFunction, 2, "sRecordingHeader == NULL, iTotalHeaderSize = %d", iTotalHeaderSize);
        return false;
    }
    // A header is a few hundred bytes of tags; a length beyond any sane header is damage.
    constexpr int32_t MAX_HEADER_SIZE = 16 * 1024 * 1024;
    if (iTotalHeaderSize > MAX_HEADER_SIZE) {
        LOG_WRITE(sFunction, 2, "header text of %d bytes is beyond the %d-byte limit", iTotalHeaderSize,
                  MAX_HEADER_SIZE);
        return false;
    }
    if (iTotalHeaderSize > oFile.Left()) {
        LOG_WRITE(sFunction, 2, "header text cut short: iTotalHeaderSize = %d, %lld bytes left",
                  iTotalHeaderSize, (long long)oFile.Left());
        return false;
    }
    std::string sRecordingHeader(size_t(iTotalHeaderSize), '\0');
    if (oFile.Read(sRecordingHeader.data(), sRecordingHeader.size()) < sRecordingHeader.size()) {
        int iError = errno;
        LOG_WRITE(sFunction, 2, "fread() failed, error code: %d, error: %s", iError,
                  std::strerror(iError));
        return false;
    }
    // The text may hold a NUL of its own; the log and the tags see it up to there.
    sRecordingHeader.resize(std::strlen(sRecordingHeader.c_str()));
    LOG_WRITE("PlayReader::ReadRecordingHeader()", 0, "sRecordingHeader: %s", sRecordingHeader.c_str());

    std::string sValue;
    GetHeaderTag(sRecordingHeader, "MeetingHost", PlayController::m_sMeetingHost);
    GetHeaderTag(sRecordingHeader, "MeetingSubject", PlayController::m_sMeetingSubject);
    GetHeaderTag(sRecordingHeader, "MeetingStartTime", PlayController::m_sMeetingStartTime);
    GetHeaderTag(sRecordingHeader, "ClientVersion", PlayController::m_sClientVersion);
    GetHeaderTag(sRecordingHeader, "MeetingId", PlayController::m_sMeetingId);
    if (GetHeaderTag(sRecordingHeader, "TimerInterval", sValue))
        PlayController::m_iTimerInterval = LeadingDecimal(sValue);
    if (GetHeaderTag(sRecordingHeader, "BlockDurationInTimer", sValue))
        PlayController::m_iBlockDurationInTimer = LeadingDecimal(sValue);
    LOG_WRITE("PlayReader::ReadRecordingHeader()", 0, "PlayController::m_iTimerInterval = %d",
              PlayController::m_iTimerInterval);

    // Every block that reads whole is kept, whatever lies around it: a block whose parts end
    // where the next identifier begins (or the file ends) is whole. Bytes where no block reads
    // are passed over to the next block that reads true, and noted on that block (a gap in the
    // replay) or, after the last one, as where the recording breaks off.
    auto& oBlocks = PlayController::m_oRecordBlockVector;
    const int64_t lSize = oFile.Size();
    int64_t lPos = oFile.Position();
    // The bytes from here to lPos hold no block (-1: none since the last block kept).
    int64_t lDamageStart = -1;
    bool bStopped = false;
    while (lPos >= 0 && lPos < lSize) {
        if (fPulse)
            fPulse();
        // At least one block is kept, so a stop while the index is read is not taken for an
        // empty recording.
        if (pStop && pStop->load() && !oBlocks.empty()) {
            LOG_WRITE(sFunction, 0, "stop requested: the block index ends after %zu blocks", oBlocks.size());
            bStopped = true;
            break;
        }
        const BlockHeaderAt h = ReadHeaderAt(oFile, lPos);
        if (!h.bIdentifier || !h.bWhole || h.DataOffset() > lSize) {
            uint8_t sSeen[3] = {0, 0, 0};
            const size_t iSeen = oFile.ReadAt(lPos, sSeen, 3);
            LOG_WRITE(sFunction, 2,
                      "Failed to find RECORDING_BLOCK_IDENTIFER, sRecordBlockIdentifier = %s (block %zu, offset %lld%s): "
                      "looking on for the next block",
                      IdentifierText(sSeen, iSeen).c_str(), oBlocks.size(), (long long)lPos,
                      !h.bIdentifier ? "" : !h.bWhole ? ", its header cut short by the end of the file"
                                                      : ", its sections pass the end of the file");
            if (lDamageStart < 0)
                lDamageStart = lPos;
            const int64_t lNext = FindBlock(oFile, lPos + 1, pStop, fPulse, bStopped);
            if (bStopped)
                break;
            lPos = lNext < 0 ? lSize : lNext;
            continue;
        }
        const int64_t lDataOffset = h.DataOffset();
        uint32_t lD = h.lD;
        int64_t lNext = h.End();
        int64_t lDamageAfter = -1;
        bool bDataCutShort = false;
        if (!(h.End() == lSize || (h.End() < lSize && IdentifierAt(oFile, h.End())))) {
            // The block's data length, or what follows the block, is damaged (or the file ends
            // within the block): the next block that reads true tells which.
            bool bLookStopped = false;
            const int64_t lFound = FindBlock(oFile, lDataOffset, pStop, fPulse, bLookStopped);
            if (lFound >= 0 && lFound < h.End()) {
                LOG_WRITE(sFunction, 2,
                          "block %zu: data length D = %u passes the block at offset %lld: the length is damaged, "
                          "the data taken to end there",
                          oBlocks.size(), h.lD, (long long)lFound);
                lD = uint32_t(lFound - lDataOffset);
                lNext = lFound;
            } else if (lFound >= 0) {
                lDamageAfter = h.End();
                lNext = lFound;
            } else if (h.End() > lSize) {
                // Kept: the slots before the end of the file still play.
                bDataCutShort = true;
                LOG_WRITE(sFunction, 2, "block %zu packet data cut short by the end of the file: D = %u, %lld bytes left",
                          oBlocks.size(), h.lD, (long long)(lSize - lDataOffset));
            } else {
                lDamageAfter = h.End();
                lNext = lSize;
            }
            bStopped = bLookStopped;
        }
        auto oBlock = std::make_unique<RecordBlock>();
        oBlock->m_iDisplayFormat = h.cDisplayFormat;
        oBlock->m_lCameraParticipantLength = h.lA;
        oBlock->m_lParticipantLength = h.lB;
        oBlock->m_iNumberOfTimerPacket = h.hT;
        oBlock->m_lDataLength = lD;
        oBlock->m_iDuration = int64_t(h.hT) * PlayController::m_iTimerInterval;
        // The lists are decoded when the block is loaded: decoded, an entry takes far more
        // room than its bytes, and every block of a long recording carries its lists.
        oBlock->m_lSectionsOffset = lPos + BLOCK_PREFIX_SIZE;
        oBlock->m_sSessionState.resize(h.lC);
        if (oFile.ReadAt(oBlock->m_lSectionsOffset + int64_t(h.lA) + h.lB, oBlock->m_sSessionState.data(), h.lC) < h.lC) {
            int iError = errno;
            LOG_WRITE(sFunction, 2, "fread() failed, error code: %d, error: %s", iError, std::strerror(iError));
            PlayController::m_eIndexBreak = RecordingBreak::READ_ERROR;
            PlayController::m_lIndexBreakOffset = lPos;
            PlayController::m_lIndexBreakBytes = lSize - lPos;
            break;
        }
        oBlock->m_lDataOffset = lDataOffset;
        if (lDamageStart >= 0) {
            oBlock->m_eDamageBefore = ClassifyDamage(oFile, lDamageStart, lPos, oBlock->m_iDamageTicks);
            oBlock->m_lDamageOffset = lDamageStart;
            oBlock->m_lDamageBytes = lPos - lDamageStart;
            LOG_WRITE(sFunction, 2, "block %zu follows %lld bytes that hold no block, from offset %lld: %s",
                      oBlocks.size(), (long long)oBlock->m_lDamageBytes, (long long)lDamageStart,
                      RecordingBreakText(oBlock->m_eDamageBefore));
            lDamageStart = -1;
        }
        PlayController::m_iNumberOfTimerPacket += h.hT;
        PlayController::m_iTotalDuration += oBlock->m_iDuration;
        oBlocks.push_back(std::move(oBlock));
        if (bDataCutShort) {
            PlayController::m_eIndexBreak = RecordingBreak::FILE_ENDS_EARLY;
            PlayController::m_lIndexBreakOffset = lSize;
            PlayController::m_lIndexBreakBytes = 0;
            break;
        }
        lDamageStart = lDamageAfter;
        if (bStopped)
            break;
        lPos = lNext;
    }
    if (lDamageStart >= 0 && !bStopped && lPos >= lSize && !oBlocks.empty()) {
        int64_t iTicks = -1;
        PlayController::m_eIndexBreak = ClassifyDamage(oFile, lDamageStart, lSize, iTicks);
        PlayController::m_lIndexBreakOffset = lDamageStart;
        PlayController::m_lIndexBreakBytes = lSize - lDamageStart;
        uint8_t sSeen[3] = {0, 0, 0};
        const size_t iSeen = oFile.ReadAt(lDamageStart, sSeen, 3);
        LOG_WRITE(sFunction, 2,
                  "Failed to find RECORDING_BLOCK_IDENTIFER, sRecordBlockIdentifier = %s: the last %lld bytes, from "
                  "offset %lld, hold no block: %s",
                  IdentifierText(sSeen, iSeen).c_str(), (long long)(lSize - lDamageStart), (long long)lDamageStart,
                  RecordingBreakText(PlayController::m_eIndexBreak));
    }
    LOG_WRITE(sFunction, 0, "m_iTotalDuration = %lld, m_iNumberOfTimerPacket = %lld",
              (long long)PlayController::m_iTotalDuration,
              (long long)PlayController::m_iNumberOfTimerPacket);
    return !oBlocks.empty();
}

bool PlayReader::Start() {
    // The reader object lives until the process ends and its thread idles on the queue; the
    // thread is stopped and joined before static objects (the queue among them) go away.
    static std::once_flag s_uAtExitOnce;
    std::call_once(s_uAtExitOnce, [] { std::atexit(PlayReader::StopRunningReader); });
    {
        std::lock_guard<std::mutex> lock(s_uRunningLock);
        if (s_oRunningReader == this && IsRunning())
            return true;
    }
    // Only one thread serves the process-wide queue.
    StopRunningReader();
    m_bStopRequest = false;
    m_bStopped = false;
    m_bTimeCritical = true;
    Join();
    {
        std::lock_guard<std::mutex> lock(s_uRunningLock);
        s_oRunningReader = this;
    }
    if (!StartThreadAndWait()) {
        std::lock_guard<std::mutex> lock(s_uRunningLock);
        s_oRunningReader = nullptr;
        m_bStopped = true;
        return false;
    }
    return true;
}

void PlayReader::Stop() {
    {
        std::lock_guard<std::mutex> lock(s_uRunningLock);
        if (s_oRunningReader == this)
            s_oRunningReader = nullptr;
    }
    if (!IsStarted())
        return;
    m_bStopRequest = true;
    PlayController::m_oPlayReaderQueue.Signal();
    Join();
    m_bStopped = true;
    // Nobody serves the queue now; what is left in it would never be freed.
    DiscardQueuedCommands();
}

void PlayReader::StopRunningReader() {
    PlayReader* oReader = nullptr;
    {
        std::lock_guard<std::mutex> lock(s_uRunningLock);
        oReader = s_oRunningReader;
    }
    if (oReader)
        oReader->Stop();
}

void PlayReader::DiscardQueuedCommands() {
    PlayController::m_oPlayReaderQueue.Clear();
}

void PlayReader::PlayReaderMain2() {
    InboundQueue<PlayReaderCommand>& oQueue = PlayController::m_oPlayReaderQueue;
    while (!m_bStopRequest.load()) {
        if (!oQueue.HasItems())
            oQueue.Wait();
        auto oList = oQueue.TakeAll();
        if (!oList)
            continue;
        for (const std::unique_ptr<PlayReaderCommand>& oCommand : *oList) {
            if (!m_bStopRequest.load())
                HandleCommand(oCommand->m_iCommand, oCommand->m_iBlockIndex);
        }
    }
    m_bStopped = true;
}

void PlayReader::HandleCommand(int32_t iCommand, int32_t iBlockIndex) {
    const char* sFunction = "PlayReader::PlayReaderMain2()";
    auto& oBlocks = PlayController::m_oRecordBlockVector;
    if (iCommand != PlayReaderCommand::LOAD_BLOCK && iCommand != PlayReaderCommand::RELEASE_BLOCK) {
        LOG_WRITE(sFunction, 2, "Invalid command %d", iCommand);
        return;
    }
    if (iBlockIndex < 0 || size_t(iBlockIndex) >= oBlocks.size()) {
        LOG_WRITE(sFunction, 2, "Invalid block index %d for command %d, %zu blocks", iBlockIndex,
                  iCommand, oBlocks.size());
        return;
    }
    RecordBlock* oBlock = oBlocks[size_t(iBlockIndex)].get();
    if (iCommand == PlayReaderCommand::RELEASE_BLOCK) {
        ReleaseBlock(oBlock);
        return;
    }
    // A second load of a loaded block would append its slots again.
    if (oBlock->m_iStatus.load() == RecordBlock::BLOCK_LOADED) {
        LOG_WRITE(sFunction, 0, "block %d is loaded already", iBlockIndex);
        return;
    }
    LoadBlock(oBlock);
}

void PlayReader::ReleaseBlock(RecordBlock* oRecordBlock) {
    if (!oRecordBlock)
        return;
    oRecordBlock->FreeLoadedState();
    oRecordBlock->m_iStatus = RecordBlock::BLOCK_NOT_LOADED;
}

bool PlayReader::LoadBlock(RecordBlock* oRecordBlock) {
    const char* sFunction = "PlayReader::LoadBlock";
    if (!oRecordBlock)
        return false;
    // The file could not be read where the block lies (it went away, shrank or failed since the
    // index was read): said as such, the status back to not loaded.
    auto ReadError = [&] {
        oRecordBlock->FreeLoadedState();
        oRecordBlock->m_eBreak = RecordingBreak::READ_ERROR;
        oRecordBlock->m_lBreakOffset = oRecordBlock->m_lSectionsOffset;
        oRecordBlock->m_iStatus = RecordBlock::BLOCK_NOT_LOADED;
        return false;
    };
    RecordingFile oFile;
    if (!oFile.Open(sFunction))
        return ReadError();
    // Left over from a load that was cut off; the slots must come out the same every time.
    oRecordBlock->FreeLoadedState();
    if (!LoadSections(oFile, *oRecordBlock))
        return ReadError();
    if (!oFile.Seek(oRecordBlock->m_lDataOffset)) {
        int iError = errno;
        LOG_WRITE(sFunction, 2, "fseek() failed, offset %lld, error code: %d, error: %s",
                  (long long)oRecordBlock->m_lDataOffset, iError, std::strerror(iError));
        return ReadError();
    }

    // Nothing past the block's data length is read: the next block's bytes are not packets.
    uint64_t lLeft = oRecordBlock->m_lDataLength;
    int iSlot = 0;
    PlayTimePacket* oPlayTimePacket = nullptr;
    // Why the data ends before its length, told to the replay with the slots.
    RecordingBreak eBreak = RecordingBreak::NONE;
    // Bytes of the file from the read position on.
    auto FileLeft = [&] {
        return oFile.Size() - (oRecordBlock->m_lDataOffset + int64_t(oRecordBlock->m_lDataLength - lLeft));
    };
    // Data that cannot be read where the block says it is: a file that ends before the block's
    // length is a copy cut short, else the block's bytes do not add up.
    auto BreakHere = [&] {
        return FileLeft() < int64_t(lLeft) ? RecordingBreak::FILE_ENDS_EARLY : RecordingBreak::BLOCK_DAMAGED;
    };

    auto ReadFailed = [&](size_t iReturn) {
        int iError = errno;
        LOG_WRITE(sFunction, 2, "fread() failed, iReturn = %d, error code: %d, error: %s", int(iReturn),
                  iError, std::strerror(iError));
        eBreak = oFile.Failed() ? RecordingBreak::READ_ERROR : BreakHere();
    };
    // Reads a big-endian length field of iFieldSize bytes (2 or 4) and the body it announces
    // into a new buffer.
    auto ReadBody = [&](int iType, size_t iFieldSize, uint8_t*& sBody, uint32_t& lLength) -> bool {
        uint8_t sField[4] = {0, 0, 0, 0};
        if (lLeft < iFieldSize) {
            LOG_WRITE(sFunction, 2, "packet type %d: length field passes the end of the block data", iType);
            eBreak = RecordingBreak::BLOCK_DAMAGED;
            return false;
        }
        size_t iReturn = oFile.Read(sField, iFieldSize);
        ByteReader oField(sField, iReturn);
        uint16_t hShortLength = 0;
        const bool bField = iFieldSize == 2 ? oField.ReadU16(hShortLength) : oField.ReadU32(lLength);
        if (!bField) {
            ReadFailed(iReturn);
            return false;
        }
        if (iFieldSize == 2)
            lLength = hShortLength;
        lLeft -= iFieldSize;
        // Tracked here rather than asked of the file for every packet.
        int64_t lFileLeft = oFile.Size() - (oRecordBlock->m_lDataOffset +
                                            int64_t(oRecordBlock->m_lDataLength - lLeft));
        if (lLength > lLeft || int64_t(lLength) > lFileLeft) {
            LOG_WRITE(sFunction, 2,
                      "packet type %d: length %u passes the end of the block data (%llu bytes left, "
                      "%lld in the file)",
                      iType, lLength, (unsigned long long)lLeft, (long long)lFileLeft);
            eBreak = lLength > lLeft ? RecordingBreak::BLOCK_DAMAGED : RecordingBreak::FILE_ENDS_EARLY;
            return false;
        }
        sBody = new uint8_t[lLength ? lLength : 1];
        iReturn = oFile.Read(sBody, lLength);
        if (iReturn < lLength) {
            ReadFailed(iReturn);
            delete[] sBody;
            sBody = nullptr;
            return false;
        }
        lLeft -= lLength;
        return true;
    };

    bool bStopped = false;
    // Where the packet being read begins: a break is said there, its first byte not taken in.
    int64_t lPacketOffset = oRecordBlock->m_lDataOffset;
    while (lLeft > 0) {
        if (m_bStopRequest.load()) {
            bStopped = true;
            break;
        }
        lPacketOffset = oRecordBlock->m_lDataOffset + int64_t(oRecordBlock->m_lDataLength - lLeft);
        uint8_t cType = 0;
        size_t iReturn = oFile.Read(&cType, 1);
        if (iReturn < 1) {
            ReadFailed(iReturn);
            break;
        }
        --lLeft;
        if (cType == TIMER_PACKET) {
            // The block's header states its count, but a damaged one may state fewer: every
            // timer packet of the data is a tick. No honest block holds more than its 16-bit
            // count can state, and each byte of data could otherwise be a slot (a hundred
            // times its size in memory): the rest is only counted, and the replay ends there.
            if (++iSlot > MAX_TIMER_PACKETS_PER_BLOCK) {
                const int64_t lOffset =
                    oRecordBlock->m_lDataOffset + int64_t(oRecordBlock->m_lDataLength - lLeft) - 1;
                eBreak = RecordingBreak::DATA_LEFT_UNREAD;
                oRecordBlock->m_iTimerPacketsLeftUnread = CountTimerPackets(oFile, lLeft, m_bStopRequest, bStopped) + 1;
                LOG_WRITE(sFunction, 2,
                          "more than %d timer packets in the block: the rest of its data is not read (%lld timer "
                          "packets in it), offset %lld",
                          MAX_TIMER_PACKETS_PER_BLOCK, (long long)oRecordBlock->m_iTimerPacketsLeftUnread,
                          (long long)lOffset);
                break;
            }
            oPlayTimePacket = new PlayTimePacket;
            oRecordBlock->m_oPlayTimePacketList.push_back(oPlayTimePacket);
            continue;
        }
        if (cType == END_PACKET || cType == END_PACKET2)
            break;
        if (cType != VOICE_PACKET && cType != SCREEN_PACKET_DELTA && cType != VIDEO_PACKET &&
            cType != CHAT_PACKET) {
            LOG_WRITE(sFunction, 2, "Invalid packet type, sInteger[0] = %d", int(cType));
            eBreak = RecordingBreak::BLOCK_DAMAGED;
            break;
        }

        uint8_t* sBody = nullptr;
        uint32_t lLength = 0;
        if (!ReadBody(cType, cType == VOICE_PACKET ? 2 : 4, sBody, lLength))
            break;
        if (!oPlayTimePacket) {
            delete[] sBody;
            static const char* const sNoSlot[] = {
                nullptr,
                "oPlayTimePacket = NULL when save VOICE_PACKET",
                "oPlayTimePacket = NULL when save SCREEN_PACKET_DELTA",
                "oPlayTimePacket = NULL when save VIDEO_PACKET",
                nullptr,
                nullptr,
                "oPlayTimePacket = NULL when save CHAT_PACKET",
            };
            LOG_WRITE(sFunction, 2, "%s", sNoSlot[cType]);
            continue;
        }
        switch (cType) {
        case VOICE_PACKET: {
            auto* oItem = new RecordingItem;
            oItem->m_iTimeStamp = 0;
            oItem->m_iPacketType = VOICE_PACKET;
            oItem->m_iLength = int32_t(lLength);
            oItem->m_sData = sBody;
            oPlayTimePacket->m_oVoicePacketList.push_back(oItem);
            break;
        }
        case SCREEN_PACKET_DELTA:
            if (ScreenUpdateDelta* oDelta = ParseScreenUpdateDelta(sBody, lLength))
                oPlayTimePacket->m_oScreenUpdateDeltaList.push_back(oDelta);
            break;
        default: {
            auto* oPacket = new MeetingPacket;
            oPacket->m_lDataLength = lLength;
            oPacket->m_sData = reinterpret_cast<char*>(sBody);
            if (cType == VIDEO_PACKET)
                oPlayTimePacket->m_oVideoPacketList.push_back(oPacket);
            else
                oPlayTimePacket->m_oChatPacketList.push_back(oPacket);
            break;
        }
        }
    }

    if (bStopped) {
        LOG_WRITE(sFunction, 0, "stop requested, the block is left not loaded");
        oRecordBlock->FreeLoadedState();
        oRecordBlock->m_iStatus = RecordBlock::BLOCK_NOT_LOADED;
        return false;
    }
    oRecordBlock->m_eBreak = eBreak;
    if (eBreak != RecordingBreak::NONE)
        oRecordBlock->m_lBreakOffset = lPacketOffset;
    oRecordBlock->m_iStatus = RecordBlock::BLOCK_LOADED;
    return true;
}

ScreenUpdateDelta* PlayReader::ParseScreenUpdateDelta(uint8_t* sBody, uint32_t lBodyLength) {
    const char* sFunction = "PlayReader::ParseScreenUpdateDelta";
    ByteReader oReader(sBody, lBodyLength);
    uint16_t hCount = 0, hDeltaId = 0;
    uint8_t cStill = 0;
    if (!oReader.ReadU16(hCount) || !oReader.ReadU8(cStill) || !oReader.ReadU16(hDeltaId)) {
        LOG_WRITE(sFunction, 2, "delta body of %u bytes cannot hold the delta header", lBodyLength);
        delete[] sBody;
        return nullptr;
    }
    auto* oDelta = new ScreenUpdateDelta;
    oDelta->m_sBuffer = sBody;
    oDelta->m_lBufferLength = lBodyLength;
    oDelta->m_bIsStill = cStill != 0;
    oDelta->m_hDeltaIdReceivedByPresenter = hDeltaId;
    oDelta->m_hDeltaType = oDelta->m_bIsStill ? 5 : 40;

    // A hostile count cannot make the array larger than the body could hold.
    uint32_t iCapacity = uint32_t(oReader.remaining() / ScreenUpdateItem::ITEM_HEADER_SIZE);
    uint32_t iAllocated = hCount < iCapacity ? hCount : iCapacity;
    if (iAllocated)
        oDelta->m_oScreenUpdateItem = new ScreenUpdateItem[iAllocated];

    uint32_t iKept = 0;
    for (; iKept < hCount; ++iKept) {
        size_t iOffset = oReader.position();
        uint16_t hX = 0, hY = 0, hWidth = 0, hHeight = 0, hType = 0;
        uint32_t lLength = 0;
        const uint8_t* pData = nullptr;
        if (iKept >= iAllocated || !oReader.ReadU16(hX) || !oReader.ReadU16(hY) ||
            !oReader.ReadU16(hWidth) || !oReader.ReadU16(hHeight) || !oReader.ReadU16(hType) ||
            !oReader.ReadU32(lLength)) {
            LOG_WRITE(sFunction, 2, "item %u of %u: header passes the end of the %u-byte body, offset %zu",
                      iKept, unsigned(hCount), lBodyLength, iOffset);
            break;
        }
        if (!oReader.Take(lLength, pData)) {
            LOG_WRITE(sFunction, 2,
                      "item %u of %u: data length %u passes the end of the %u-byte body, offset %zu",
                      iKept, unsigned(hCount), lLength, lBodyLength, iOffset);
            break;
        }
        ScreenUpdateItem& oItem = oDelta->m_oScreenUpdateItem[iKept];
        oItem.m_hX = int16_t(hX);
        oItem.m_hY = int16_t(hY);
        oItem.m_hWidth = hWidth;
        oItem.m_hHeight = hHeight;
        oItem.m_iType = hType;
        oItem.m_lLength = int32_t(lLength);
        oItem.m_sData = lLength ? const_cast<uint8_t*>(pData) : nullptr;
        oItem.m_bOwnData = false;
    }
    oDelta->m_hNumberOfImage = uint16_t(iKept);
    oDelta->m_lTotalSize = int32_t(lBodyLength + 13 + 2 * iKept);
    return oDelta;
}
