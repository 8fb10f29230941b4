#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes self-playing ".exe" files that carry a recording, in the two layouts a player
// build uses: the boundary layout (two copies of the 42-byte boundary, six skipped
// sections, then the recording) and a minimal valid PE file whose resource "MOVIE" / 10000
// holds the recording. Nothing in them runs; they exist to be read.
class SelfPlayingExe {
public:
    using Bytes = std::vector<uint8_t>;

    static const char BOUNDARY[43];
    static constexpr int BOUNDARY_SIZE = 42;
    static constexpr uint16_t MOVIE_RESOURCE_ID = 10000;

    enum class Boundaries {
        Both,      // the working layout
        FirstOnly, // the second copy is missing: the player finds no recording
    };

    static Bytes BoundaryExe(const Bytes& oRecording, Boundaries eBoundaries = Boundaries::Both);
    static Bytes ResourceExe(const Bytes& oRecording);

    // The same, copying the recording from a file in pieces (long recordings).
    static bool WriteBoundaryExe(const std::string& sPath, const std::string& sRecordingPath,
                                 Boundaries eBoundaries = Boundaries::Both);
    static bool WriteResourceExe(const std::string& sPath, const std::string& sRecordingPath);

    // The bytes in front of the recording, for a recording of lLength bytes.
    static Bytes BoundaryPrefix(uint32_t lLength, Boundaries eBoundaries);
    static Bytes ResourcePrefix(uint32_t lLength);
    // Padding after the recording so the resource section fills its file alignment.
    static size_t ResourcePadding(uint32_t lLength);
};
