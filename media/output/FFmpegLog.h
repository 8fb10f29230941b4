#pragma once

// FFmpeg's own messages (encoder statistics such as the AAC encoder's "Qavg", muxer notes,
// warnings) go into our log instead of the terminal: the dialog's user cannot act on them, a
// developer reading the log can. The media layer installs the route before it opens a codec.
class FFmpegLog {
public:
    // Installs the route once per process; later calls do nothing.
    static void Install();
    // Our log severity for an FFmpeg level (AV_LOG_*): 3 for errors and worse, 2 for
    // warnings, 0 for information; -1 for the chatter below information, which is dropped.
    static int Severity(int iLevel);
};
