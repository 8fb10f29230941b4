#pragma once

// Why a recording's content stops short of what its file promised: the replay keeps what comes
// before the break, and the user is told where it is and why.
enum class RecordingBreak {
    NONE = 0,
    FILE_ENDS_EARLY,   // the file ends inside a block (a copy cut short, a download not finished)
    BLOCK_DAMAGED,     // a block's bytes cannot be what the recorder wrote
    DATA_LEFT_UNREAD,  // a block holds more than the reader takes in (its timer packets past the cap)
};

// A few words for the user, after "the recording breaks off at 0:14: ".
inline const char* RecordingBreakText(RecordingBreak eBreak) {
    switch (eBreak) {
        case RecordingBreak::NONE: return "";
        case RecordingBreak::FILE_ENDS_EARLY: return "the file ends early";
        case RecordingBreak::BLOCK_DAMAGED: return "a block is damaged";
        case RecordingBreak::DATA_LEFT_UNREAD: return "data was left unread";
    }
    return "";
}
