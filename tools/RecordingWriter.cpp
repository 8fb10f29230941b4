/*
 * Assembles a recording in a file or in memory, with Emit as the one way out to either. The
 * expected order is open, header, then for each block BeginBlock, packets and EndBlock, and
 * finally Close. Packets only grow m_oBlockData; EndBlock derives the sizes and timer count from
 * what was gathered and emits header, sections and data in that order. A failed write sets
 * m_bFailed, which stays set until the next open, so later calls keep reporting it.
 */
#include "tools/RecordingWriter.h"

#include "tools/FixtureBytes.h"

RecordingWriter::~RecordingWriter() {
    // The result is lost here; call Close first to learn whether the writes succeeded.
    Close();
}

bool RecordingWriter::OpenFile(const std::string& sPath) {
    // Releases a file still open from an earlier run before its handle is overwritten below.
    Close();
    m_bMemory = false;
    m_bFailed = false;
    m_lWritten = 0;
    m_iBlocks = 0;
    // After a failed open the handle stays null, and any later non-empty Emit fails.
    m_oFile = std::fopen(sPath.c_str(), "wb");
    return m_oFile != nullptr;
}

void RecordingWriter::OpenMemory() {
    Close();
    m_bMemory = true;
    m_bFailed = false;
    // The bytes are dropped here and not in Close, so Memory() can still be read after closing.
    m_oMemory.clear();
    m_lWritten = 0;
    m_iBlocks = 0;
}

bool RecordingWriter::Close() {
    if (m_oFile) {
        // fclose writes out what stdio still buffers, so a full disk may show up only now.
        if (std::fclose(m_oFile) != 0)
            m_bFailed = true;
        // With the handle cleared, a second Close skips fclose and returns the same result.
        m_oFile = nullptr;
    }
    return !m_bFailed;
}

bool RecordingWriter::Emit(const void* pData, size_t iSize) {
    // An empty vector may hand over a null pointer, and an absent section is no error, so nothing
    // is touched.
    if (!iSize)
        return !m_bFailed;
    if (m_bMemory) {
        const auto* p = static_cast<const uint8_t*>(pData);
        m_oMemory.insert(m_oMemory.end(), p, p + iSize);
    } else if (!m_oFile || std::fwrite(pData, 1, iSize, m_oFile) != iSize) {
        m_bFailed = true;
    }
    m_lWritten += int64_t(iSize);
    return !m_bFailed;
}

std::string RecordingWriter::HeaderText(const Header& uHeader) {
    auto Tag = [](const char* sKey, const std::string& sValue) {
        return std::string("<__") + sKey + "__>" + sValue + "</__" + sKey + "__>";
    };
    std::string sText;
    sText += Tag("MeetingHost", uHeader.sMeetingHost);
    sText += Tag("MeetingSubject", uHeader.sMeetingSubject);
    sText += Tag("MeetingStartTime", uHeader.sMeetingStartTime);
    sText += Tag("ClientVersion", uHeader.sClientVersion);
    sText += Tag("MeetingId", uHeader.sMeetingId);
    if (uHeader.iTimerInterval)
        sText += Tag("TimerInterval", std::to_string(*uHeader.iTimerInterval));
    if (uHeader.iBlockDurationInTimer)
        sText += Tag("BlockDurationInTimer", std::to_string(*uHeader.iBlockDurationInTimer));
    sText += uHeader.sExtra;
    return sText;
}

bool RecordingWriter::WriteHeader(const Header& uHeader) {
    std::string sText = HeaderText(uHeader);
    // The length is the byte count of the text, without the identifier or the length field.
    return WriteRawHeader("GDB", int32_t(sText.size()), sText);
}

// iLength is not compared with the text; a negative value is written as its 32-bit pattern, so -1
// becomes 0xFFFFFFFF.
bool RecordingWriter::WriteRawHeader(const std::string& sIdentifier, int32_t iLength, const std::string& sText) {
    Bytes oOut;
    FixtureBytes::PutText(oOut, sIdentifier);
    FixtureBytes::PutU32(oOut, uint32_t(iLength));
    FixtureBytes::PutText(oOut, sText);
    return Emit(oOut.data(), oOut.size());
}

void RecordingWriter::BeginBlock() {
    BeginBlock(BlockSections());
}

// Beginning again before EndBlock discards the packets gathered so far.
void RecordingWriter::BeginBlock(const BlockSections& uSections) {
    m_bInBlock = true;
    m_uSections = uSections;
    m_oBlockData.clear();
    m_iTimers = 0;
}

void RecordingWriter::Timer() {
    // A timer is a bare type byte 0, with neither length nor body.
    m_oBlockData.push_back(0);
    ++m_iTimers;
}

void RecordingWriter::Voice(const Bytes& oSpeexPacket) {
    // Voice has a 2-byte length, which can express at most 65535 bytes; the other packet kinds
    // below use 4.
    Packet(1, 2, oSpeexPacket);
}

void RecordingWriter::ScreenDelta(const Bytes& oBody) {
    Packet(2, 4, oBody);
}

void RecordingWriter::Video(const Bytes& oVPacket) {
    Packet(3, 4, oVPacket);
}

void RecordingWriter::Chat(const std::string& sText) {
    Packet(6, 4, Bytes(sText.begin(), sText.end()));
}

// Any iLengthSize other than 2 or 4 writes no length field at all.
void RecordingWriter::Packet(uint8_t cType, int iLengthSize, const Bytes& oBody) {
    m_oBlockData.push_back(cType);
    if (iLengthSize == 2)
        FixtureBytes::PutU16(m_oBlockData, uint16_t(oBody.size()));
    else if (iLengthSize == 4)
        FixtureBytes::PutU32(m_oBlockData, uint32_t(oBody.size()));
    m_oBlockData.insert(m_oBlockData.end(), oBody.begin(), oBody.end());
    // Keeps the count equal to Timer()'s: Packet(0, 0, {}) has the same effect as one Timer()
    // call.
    if (cType == 0)
        ++m_iTimers;
}

void RecordingWriter::RawData(const Bytes& oBytes) {
    // The bytes are not examined, so a timer byte among them does not raise m_iTimers.
    m_oBlockData.insert(m_oBlockData.end(), oBytes.begin(), oBytes.end());
}

bool RecordingWriter::EndBlock() {
    return EndBlock(BlockOverrides());
}

bool RecordingWriter::EndBlock(const BlockOverrides& uOverrides) {
    if (!m_bInBlock)
        return false;
    m_bInBlock = false;
    Bytes oHeader;
    FixtureBytes::PutText(oHeader, uOverrides.sIdentifier);
    oHeader.push_back(m_uSections.cDisplayFormat);
    // An override changes only the announced number; the section itself is still written whole.
    // The same holds for the fields below.
    FixtureBytes::PutU32(oHeader, uOverrides.lA.value_or(uint32_t(m_uSections.oCameraParticipants.size())));
    FixtureBytes::PutU32(oHeader, uOverrides.lB.value_or(uint32_t(m_uSections.oParticipants.size())));
    FixtureBytes::PutU32(oHeader, uOverrides.lC.value_or(uint32_t(m_uSections.oSessionState.size())));
    FixtureBytes::PutU16(oHeader, uOverrides.hT.value_or(uint16_t(m_iTimers)));
    FixtureBytes::PutU32(oHeader, uOverrides.lD.value_or(uint32_t(m_oBlockData.size())));
    // The chain stops at the first failing part, so nothing more of the block is emitted after it.
    bool bOk = Emit(oHeader.data(), oHeader.size()) &&
               Emit(m_uSections.oCameraParticipants.data(), m_uSections.oCameraParticipants.size()) &&
               Emit(m_uSections.oParticipants.data(), m_uSections.oParticipants.size()) &&
               Emit(m_uSections.oSessionState.data(), m_uSections.oSessionState.size()) &&
               Emit(m_oBlockData.data(), m_oBlockData.size());
    m_oBlockData.clear();
    // clear() alone keeps the capacity; this asks for the memory of a large block to be given
    // back.
    m_oBlockData.shrink_to_fit();
    ++m_iBlocks;
    return bOk;
}

bool RecordingWriter::WriteRaw(const Bytes& oBytes) {
    // Goes straight to the output, unlike RawData. Called between BeginBlock and EndBlock, the
    // bytes land in front of that block.
    return Emit(oBytes.data(), oBytes.size());
}
