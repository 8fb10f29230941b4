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

#include "Recording/Player/BlockScan.h"
#include "Recording/Player/DamageSpan.h"
#include "Recording/Player/PlayController.h"
#include "Recording/Player/PlayReaderCommand.h"
#include "Recording/Player/PlayTimePacket.h"
#include "Recording/Player/RecordBlock.h"
#include "Recording/Player/RecordedMeetingStateDecoders.h"
#include "Recording/Player/RecordingFile.h"
#include "Recording/Player/RecordingItem.h"
#include "Recording/Player/ScreenUpdateDelta.h"
#include "gui/MeetingPacket.h"
#include "support/ByteReader.h"
#include "support/MyLog.h"

std::mutex PlayReader::s_uRunningLock;
PlayReader* PlayReader::s_oRunningReader = nullptr;

namespace {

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

// The identifier, length and text of the recording's header, its tags into the process-wide
// values; the file is left at the first block. False (logged) when the file holds no header.
bool ReadRecordingHeader(RecordingFile& rFile) {
    const char* sFunction = "PlayReader::ReadBlockHeader()";
    uint8_t sIdentifier[3];
    errno = 0;
    if (const size_t iRead = rFile.Read(sIdentifier, 3); iRead < 3) {
        // A short read at the end of the file is no system error: errno would name an
        // earlier one.
        int iError = errno;
        if (rFile.Size() == 0)
            LOG_WRITE(sFunction, 2, "%s is empty (0 bytes): it holds no recording", g_sRecordingPath.c_str());
        else if (iError == 0)
            LOG_WRITE(sFunction, 2, "%s ends after %zu bytes, before the recording's first block",
                      g_sRecordingPath.c_str(), iRead);
        else
            LOG_WRITE(sFunction, 2, "fread(RECORDING_BLOCK_IDENTIFER) failed, error code: %d, error: %s", iError,
                      std::strerror(iError));
        return false;
    }
    if (std::memcmp(sIdentifier, PlayReader::RECORDING_BLOCK_IDENTIFER, 3) != 0) {
        LOG_WRITE(sFunction, 2, "Failed to find RECORDING_BLOCK_IDENTIFER, sRecordBlockIdentifier = %s",
                  BlockScan::ParseHeader(sIdentifier, 3, 0).IdentifierText().c_str());
        return false;
    }
    uint8_t sLength[4];
    uint32_t lHeaderSize = 0;
    ByteReader oLength(sLength, rFile.Read(sLength, 4));
    if (!oLength.ReadU32(lHeaderSize)) {
        int iError = errno;
        if (iError == 0)
            LOG_WRITE(sFunction, 2, "%s ends after %lld bytes, in the length of the recording's header",
                      g_sRecordingPath.c_str(), (long long)rFile.Size());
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
    if (iTotalHeaderSize > rFile.Left()) {
        LOG_WRITE(sFunction, 2, "header text cut short: iTotalHeaderSize = %d, %lld bytes left",
                  iTotalHeaderSize, (long long)rFile.Left());
        return false;
    }
    std::string sRecordingHeader(size_t(iTotalHeaderSize), '\0');
    if (rFile.Read(sRecordingHeader.data(), sRecordingHeader.size()) < sRecordingHeader.size()) {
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
    return true;
}

// The record of the block uStep found, its snapshot read; null (logged) when the file cannot be
// read there.
std::unique_ptr<RecordBlock> MakeBlock(RecordingFile& rFile, const BlockScan::Step& uStep) {
    const BlockScan::Header& h = uStep.uHeader;
    auto oBlock = std::make_unique<RecordBlock>();
    oBlock->m_iDisplayFormat = h.cDisplayFormat;
    oBlock->m_iNumberOfTimerPacket = h.hT;
    oBlock->m_iDuration = int64_t(h.hT) * PlayController::m_iTimerInterval;
    oBlock->m_lDataOffset = uStep.lDataOffset;
    oBlock->m_lDataLength = uStep.lDataLength;
    oBlock->m_eLengthDamage = uStep.eLengthDamage;
    // The lists are decoded when the block is loaded: decoded, an entry takes far more room
    // than its bytes, and every block of a long recording carries its lists.
    oBlock->m_lSectionsOffset = h.SectionsOffset();
    if (uStep.eLengthDamage == RecordBlock::LengthDamage::SECTION_LENGTHS)
        return oBlock;  // no lists and no snapshot: their lengths cannot be told
    oBlock->m_lCameraParticipantLength = h.lA;
    oBlock->m_lParticipantLength = h.lB;
    oBlock->m_sSessionState.resize(h.lC);
    if (rFile.ReadAt(oBlock->m_lSectionsOffset + int64_t(h.lA) + h.lB, oBlock->m_sSessionState.data(), h.lC) < h.lC) {
        int iError = errno;
        LOG_WRITE("PlayReader::ReadBlockHeader()", 2, "fread() failed, error code: %d, error: %s", iError,
                  std::strerror(iError));
        return nullptr;
    }
    return oBlock;
}

}  // namespace

PlayReader::PlayReader() = default;

PlayReader::~PlayReader() {
    Stop();
}

bool PlayReader::ReadBlockHeader(const std::atomic<bool>* pStop, const IndexPulse& fPulse) {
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
    if (!oFile.Open(sFunction) || !ReadRecordingHeader(oFile))
        return false;

    // Every block that reads whole is kept, whatever lies around it. Bytes where no block reads
    // are passed over to the next block that reads true, and noted on that block (a gap in the
    // replay) or, after the last one, as where the recording breaks off.
    auto& oBlocks = PlayController::m_oRecordBlockVector;
    const int64_t lSize = oFile.Size();
    BlockScan oScan(oFile, pStop, [&](int64_t lLooked) {
        if (fPulse)
            fPulse(lLooked, lSize);
    });
    DamageSpan oDamage;
    bool bStopped = false;
    for (int64_t lPos = oFile.Position(); lPos >= 0 && lPos < lSize;) {
        if (fPulse)
            fPulse(oScan.LookedThrough(), lSize);
        // At least one block is kept, so a stop while the index is read is not taken for an
        // empty recording.
        if (pStop && pStop->load() && !oBlocks.empty()) {
            LOG_WRITE(sFunction, 0, "stop requested: the block index ends after %zu blocks", oBlocks.size());
            bStopped = true;
            break;
        }
        const BlockScan::Step uStep = oScan.NextBlock(lPos, oBlocks.size());
        bStopped = oScan.Stopped();
        if (!uStep.bBlock) {
            oDamage.Open(lPos);
            if (bStopped)
                break;
            lPos = uStep.lNext;
            continue;
        }
        std::unique_ptr<RecordBlock> oBlock = MakeBlock(oFile, uStep);
        if (!oBlock) {
            PlayController::m_eIndexBreak = RecordingBreak::READ_ERROR;
            PlayController::m_lIndexBreakOffset = lPos;
            PlayController::m_lIndexBreakBytes = lSize - lPos;
            break;
        }
        oDamage.NoteOn(*oBlock, oBlocks.size(), lPos, oScan);
        PlayController::m_iNumberOfTimerPacket += oBlock->m_iNumberOfTimerPacket;
        PlayController::m_iTotalDuration += oBlock->m_iDuration;
        oBlocks.push_back(std::move(oBlock));
        if (bStopped)
            break;
        if (uStep.bCutShort) {
            PlayController::m_eIndexBreak = RecordingBreak::FILE_ENDS_EARLY;
            PlayController::m_lIndexBreakOffset = lSize;
            PlayController::m_lIndexBreakBytes = 0;
            break;
        }
        if (uStep.lDamageFrom >= 0)
            oDamage.Open(uStep.lDamageFrom);
        lPos = uStep.lNext;
    }
    // A stop is no damage: what the index did not reach is not said to hold no block.
    if (!bStopped && !oBlocks.empty())
        oDamage.NoteAtEnd(oScan);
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
                const RecordingFile::TimerPackets uRest =
                    oFile.CountTimerPackets(lOffset + 1, lOffset + 1 + int64_t(lLeft), &m_bStopRequest);
                bStopped = uRest.bStopped;
                oRecordBlock->m_iTimerPacketsLeftUnread = uRest.iCount + 1;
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
