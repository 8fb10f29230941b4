#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "converter/ConversionFailure.h"

// Makes the recording a conversion reads: a ".rec" is read in place; a self-playing ".exe"
// carries one, either after a boundary text written twice or as a resource, and it is copied
// out to a temporary ".rec" in the private temporary folder.
//
// Set-up: Setup. Close: Close, which removes the temporary copy (also one left half written);
// safe on every exit path, run by the destructor too.
class InputPreparer {
public:
    static constexpr size_t EXE_SEARCH_LIMIT = 20000000;
    static constexpr size_t COPY_PIECE = 32768;
    static constexpr const char* SELF_PLAYING_BOUNDARY = "V&&VI***DDDD111111###!!!!#####$$$%%@@@UUUU";

    InputPreparer() = default;
    ~InputPreparer();
    InputPreparer(const InputPreparer&) = delete;
    InputPreparer& operator=(const InputPreparer&) = delete;

    // NONE also when an ".exe" holds one boundary copy only: the recording path is then empty
    // and the reader refuses it.
    ConversionFailure Setup(const std::string& sInputPath);
    // The input itself or the temporary copy.
    const std::string& GetRecordingPath() const { return m_sRecordingPath; }
    bool IsTemporaryCopy() const { return m_bTemporaryCopy; }
    void Close();

private:
    ConversionFailure PrepareEmbeddedRecording();
    ConversionFailure CopyResourceRecording();
    // Copies iLength bytes from iInput to a new temporary ".rec" (0600) in pieces.
    ConversionFailure CopyToTemporaryRecording(int iInput, uint64_t iLength);
    std::string MakeTemporaryPath() const;

    std::string m_sInputPath;
    std::string m_sRecordingPath;
    bool m_bTemporaryCopy = false;
};
