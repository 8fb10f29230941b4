#pragma once

// Why a recording's content stops short of what its file promised, at an end (the recording
// breaks off) or in its middle (a gap, with content after it): the replay keeps every block that
// reads whole, and the user is told where the content was left out and why.
enum class RecordingBreak {
    NONE = 0,
    FILE_ENDS_EARLY,   // the file ends inside a block (a copy cut short, a download not finished)
    BLOCK_DAMAGED,     // a block's bytes cannot be what the recorder wrote
    DATA_LEFT_UNREAD,  // a block holds more than the reader takes in (its timer packets past the cap)
    NO_BLOCK_AFTER,    // the bytes after the last block hold no block (zeros a crash left, junk)
    READ_ERROR,        // the file could not be read (an I/O error, the file gone or shrunk since)
};

// A few words for the user, after "the recording breaks off at 0:14: " or "2.3 s left out at
// 0:09: ".
inline const char* RecordingBreakText(RecordingBreak eBreak) {
    switch (eBreak) {
        case RecordingBreak::NONE: return "";
        case RecordingBreak::FILE_ENDS_EARLY: return "the file ends early";
        case RecordingBreak::BLOCK_DAMAGED: return "a block is damaged";
        case RecordingBreak::DATA_LEFT_UNREAD: return "data was left unread";
        case RecordingBreak::NO_BLOCK_AFTER: return "the bytes after it hold no block";
        case RecordingBreak::READ_ERROR: return "the file could not be read";
    }
    return "";
}
