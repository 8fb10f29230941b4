#pragma once

#include <cstdint>

// Why a conversion ended without a complete video. Posted to the dialog next to the progress
// message (as its first parameter) so the user is not left waiting on "Loading...".
enum class ConversionFailure : uintptr_t {
    NONE = 0,
    UNKNOWN_EXTENSION = 1,
    UNREADABLE_INPUT = 2,
    NO_RECORDING_INSIDE = 3,
    BAD_RECORDING = 4,
    OUTPUT_SIZE_REFUSED = 5,
    ENCODER_FAILED = 6,
    OUTPUT_FILE_FAILED = 7,
    CLOSING_FAILED = 8,
};

// A short text for the user.
inline const char* ConversionFailureText(ConversionFailure eFailure) {
    switch (eFailure) {
        case ConversionFailure::NONE: return "";
        case ConversionFailure::UNKNOWN_EXTENSION: return "Not a recording file (.rec or .exe)";
        case ConversionFailure::UNREADABLE_INPUT: return "The recording file cannot be read";
        case ConversionFailure::NO_RECORDING_INSIDE: return "No recording found inside the file";
        case ConversionFailure::BAD_RECORDING: return "The recording is damaged or empty";
        case ConversionFailure::OUTPUT_SIZE_REFUSED: return "The encoder cannot take this size";
        case ConversionFailure::ENCODER_FAILED: return "The encoder could not be started";
        case ConversionFailure::OUTPUT_FILE_FAILED: return "The video file cannot be written";
        case ConversionFailure::CLOSING_FAILED: return "The video file could not be finished";
    }
    return "Conversion failed";
}
