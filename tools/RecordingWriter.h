#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

// Writes a recording: the "GDB" file header with its tag text, then blocks. A block is
// gathered in memory until EndBlock (so its timer count T and data length D can be written
// in front of it) and then appended to the file, so long recordings stream to disk one
// block at a time. Overrides let a test write the deliberately damaged forms.
class RecordingWriter {
public:
    using Bytes = std::vector<uint8_t>;

    struct Header {
        // Absent tags are left out of the text (the reader then uses 40 and 100).
        std::optional<int> iTimerInterval = 100;
        std::optional<int> iBlockDurationInTimer = 100;
        std::string sMeetingHost = "Fixture Host";
        std::string sMeetingSubject = "Fixture meeting";
        std::string sMeetingStartTime = "2026/01/05 10:00:00";
        std::string sClientVersion = "7.3.1";
        std::string sMeetingId = "123456789";
        // Appended to the text as it stands.
        std::string sExtra;
    };
    struct BlockSections {
        uint8_t cDisplayFormat = 0;
        Bytes oCameraParticipants;
        Bytes oParticipants;
        Bytes oSessionState;
    };
    // Values written in place of the true ones (damaged fixtures).
    struct BlockOverrides {
        std::string sIdentifier = "GDB";
        std::optional<uint32_t> lA, lB, lC, lD;
        std::optional<uint16_t> hT;
    };

    RecordingWriter() = default;
    ~RecordingWriter();
    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;

    // Output to a file (streamed) or to memory (Memory()).
    bool OpenFile(const std::string& sPath);
    void OpenMemory();
    // Flushes and closes a file output; false when any write failed.
    bool Close();

    static std::string HeaderText(const Header& uHeader);
    bool WriteHeader(const Header& uHeader);
    // Identifier, the length field as given and the text as given.
    bool WriteRawHeader(const std::string& sIdentifier, int32_t iLength, const std::string& sText);

    void BeginBlock();
    void BeginBlock(const BlockSections& uSections);
    void Timer();
    void Voice(const Bytes& oSpeexPacket);
    void ScreenDelta(const Bytes& oBody);
    void Video(const Bytes& oVPacket);
    void Chat(const std::string& sText);
    // Any packet: a type byte, a length field of iLengthSize bytes (0, 2 or 4) and the body.
    void Packet(uint8_t cType, int iLengthSize, const Bytes& oBody);
    // Bytes appended to the block data as they are.
    void RawData(const Bytes& oBytes);
    bool EndBlock();
    bool EndBlock(const BlockOverrides& uOverrides);
    int TimersInBlock() const { return m_iTimers; }
    size_t BlockDataSize() const { return m_oBlockData.size(); }

    // Bytes written after the blocks as they are (trailing garbage).
    bool WriteRaw(const Bytes& oBytes);

    const Bytes& Memory() const { return m_oMemory; }
    int64_t BytesWritten() const { return m_lWritten; }
    int BlocksWritten() const { return m_iBlocks; }

private:
    bool Emit(const void* pData, size_t iSize);

    FILE* m_oFile = nullptr;
    bool m_bMemory = false;
    bool m_bFailed = false;
    Bytes m_oMemory;
    int64_t m_lWritten = 0;
    int m_iBlocks = 0;

    bool m_bInBlock = false;
    BlockSections m_uSections;
    Bytes m_oBlockData;
    int m_iTimers = 0;
};
