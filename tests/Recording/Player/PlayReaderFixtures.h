#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "Recording/Player/PlayController.h"
#include "Recording/Player/PlayReader.h"
#include "Recording/Player/PlayTimePacket.h"
#include "Recording/Player/RecordBlock.h"
#include "Recording/Player/RecordingItem.h"
#include "Recording/Player/ScreenUpdateDelta.h"
#include "gui/MeetingPacket.h"
#include "platform/PlatformPaths.h"
#include "tools/FixtureBytes.h"
#include "tools/RecordingWriter.h"
#include "tools/ScreenDeltaBuilder.h"

// A recording file of the test's own in the private temporary folder, made the reader's
// input for the test's duration.
class RecordingFileFixture {
public:
    explicit RecordingFileFixture(const std::string& sTag) {
        m_sPath = PlatformPaths::GetTempFolder() + "playreader-" + sTag + "-" + std::to_string(getpid()) + ".rec";
        g_sRecordingPath = m_sPath;
    }
    ~RecordingFileFixture() {
        std::error_code ec;
        std::filesystem::remove(m_sPath, ec);
        g_sRecordingPath.clear();
    }
    bool Write(const FixtureBytes::Bytes& oData) const { return FixtureBytes::WriteFile(m_sPath, oData); }
    const std::string& Path() const { return m_sPath; }

private:
    std::string m_sPath;
};

inline uint32_t Checksum(const uint8_t* p, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 16777619u;
    return h;
}

// Everything a loaded block holds, as text: slot by slot, each packet's kind, size and bytes
// (by checksum), each delta's fields and items. Two loads that give the same text gave the
// same slots.
inline std::string DescribeBlock(const RecordBlock& oBlock) {
    std::ostringstream out;
    out << "status " << oBlock.m_iStatus.load() << " slots " << oBlock.m_oPlayTimePacketList.size() << "\n";
    for (const PlayTimePacket* oSlot : oBlock.m_oPlayTimePacketList) {
        out << "[";
        for (const RecordingItem* v : oSlot->m_oVoicePacketList)
            out << " voice " << v->m_iPacketType << "/" << v->m_iLength << "/" << Checksum(v->m_sData, size_t(v->m_iLength));
        for (const ScreenUpdateDelta* d : oSlot->m_oScreenUpdateDeltaList) {
            out << " delta " << d->m_hNumberOfImage << "/" << d->m_bIsStill << "/" << d->m_lTotalSize << "/"
                << d->m_hDeltaIdReceivedByPresenter << "/" << d->m_hDeltaType << "{";
            for (int i = 0; i < d->m_hNumberOfImage; ++i) {
                const ScreenUpdateItem& it = d->m_oScreenUpdateItem[i];
                out << " " << it.m_iType << "@" << it.m_hX << "," << it.m_hY << "," << it.m_hWidth << ","
                    << it.m_hHeight << "#" << it.m_lLength << ":" << Checksum(it.m_sData, size_t(it.m_lLength));
            }
            out << " }";
        }
        for (const MeetingPacket* p : oSlot->m_oVideoPacketList)
            out << " video " << p->m_lDataLength << ":" << Checksum(reinterpret_cast<uint8_t*>(p->m_sData), p->m_lDataLength);
        for (const MeetingPacket* p : oSlot->m_oChatPacketList)
            out << " chat " << std::string(p->m_sData, p->m_lDataLength);
        out << " ]\n";
    }
    return out.str();
}

// Recordings of the reader's tests: a header of 100 ms ticks and 100 ticks a block, and blocks
// whose lists are 3 and 5 bytes and whose snapshot is 7 bytes.
inline RecordingWriter::Header Header(std::optional<int> iInterval = 100, std::optional<int> iDuration = 100) {
    RecordingWriter::Header uHeader;
    uHeader.iTimerInterval = iInterval;
    uHeader.iBlockDurationInTimer = iDuration;
    return uHeader;
}

// Tick t of block b: a timer, a voice packet whose bytes name the tick, a delta on even
// ticks, a webcam packet on tick 1 and a chat line on tick 2.
inline void WriteTicks(RecordingWriter& oWriter, int b, int iTicks) {
    for (int t = 0; t < iTicks; ++t) {
        oWriter.Timer();
        oWriter.Voice({uint8_t(b), uint8_t(t), 0x55, 0xAA});
        if (t % 2 == 0) {
            ScreenDeltaBuilder oDelta;
            oDelta.AddCursorPosition(int16_t(10 * t), int16_t(b));
            oDelta.AddTile(14, 0, 0, 8, 8, FixtureBytes::Bytes(20, uint8_t(t)));
            oWriter.ScreenDelta(oDelta.Build(t == 0, uint16_t(t)));
        }
        if (t == 1)
            oWriter.Video(FixtureBytes::WebcamPacket(2, 250, 1, "", FixtureBytes::Bytes(30, uint8_t(b))));
        if (t == 2)
            oWriter.Chat(FixtureBytes::ChatText("Ann", "block " + std::to_string(b)));
    }
}

inline FixtureBytes::Bytes Recording(int iBlocks, int iTicks, const RecordingWriter::Header& uHeader = Header(),
                                     const FixtureBytes::Bytes& oTrailing = {}) {
    RecordingWriter oWriter;
    oWriter.OpenMemory();
    oWriter.WriteHeader(uHeader);
    for (int b = 0; b < iBlocks; ++b) {
        oWriter.BeginBlock(
            {uint8_t(b), FixtureBytes::Bytes(3, 1), FixtureBytes::Bytes(5, 2), FixtureBytes::Bytes(7, 3)});
        WriteTicks(oWriter, b, iTicks);
        oWriter.EndBlock();
    }
    oWriter.WriteRaw(oTrailing);
    return oWriter.Memory();
}
