#pragma once

#include <cstdint>

// Why a conversion ended without a complete video. Posted to the dialog next to the progress
// message (as its first parameter) so the user is not left waiting on "Loading...".
enum class ConversionFailure : uintptr_t {
    NONE = 0,
    UNKNOWN_EXTENSION = 1,
    UNREADABLE_INPUT = 2,
    NO_RECORDING_INSIDE = 3,
    // Nothing to convert: no timer packet, or content of which nothing decoded.
    BAD_RECORDING = 4,
    OUTPUT_SIZE_REFUSED = 5,
    // The encoders could not be set up or started.
    ENCODER_FAILED = 6,
    OUTPUT_FILE_FAILED = 7,
    CLOSING_FAILED = 8,
    SCREEN_TOO_LARGE = 9,
    TEMPORARY_FOLDER_FULL = 10,
    TEMPORARY_COPY_FAILED = 11,
    PATH_TOO_LONG = 12,
    // An encoder that ran failed on a picture: nothing was saved.
    ENCODING_FAILED = 13,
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
        case ConversionFailure::SCREEN_TOO_LARGE: return "The recorded screen is too large to convert";
        case ConversionFailure::TEMPORARY_FOLDER_FULL: return "The temporary folder is full";
        case ConversionFailure::TEMPORARY_COPY_FAILED: return "The recording cannot be copied to the temporary folder";
        case ConversionFailure::PATH_TOO_LONG: return "The file path is too long";
        case ConversionFailure::ENCODING_FAILED: return "The video could not be encoded";
    }
    return "Conversion failed";
}
