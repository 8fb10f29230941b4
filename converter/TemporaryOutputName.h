#pragma once

#include <cstdint>
#include <string>

// The hidden names a video is written under until it is whole: ".<name>.<writer>-<n>.mp4"
// beside the output, where <writer> says which process writes it: "<boot>-<pid>-<start>",
// this machine's boot id (its first 8 hex digits), the process id and the process's start
// time in clock ticks since boot. A process id alone is reused; together with the start time
// and the boot it names one process only, so a leftover of a conversion that crashed can be
// told from a file another conversion is still writing.
class TemporaryOutputName {
public:
    struct Writer {
        std::string m_sBoot;
        long m_iProcessId = 0;
        unsigned long long m_iStartTime = 0;
    };

    // The writer this process is; false when the system does not say (no /proc).
    static bool ThisProcess(Writer& uWriter);
    // sFolder (empty or ending in '/') + ".<sName>.<writer>-<iUnique in hex>.mp4".
    static std::string Make(const std::string& sFolder, const std::string& sName, const Writer& uWriter,
                            uint32_t iUnique);
    // The writer a file name of that form says; false for any other name.
    static bool ReadWriter(const std::string& sFileName, Writer& uWriter);
    // Removes the files of that form in sFolder that are regular files of this user, written
    // on this boot of this machine by a process that no longer runs. A file of a running
    // process, of another user, of another machine or boot, or a link is never touched.
    // Returns how many were removed.
    static int RemoveLeftovers(const std::string& sFolder);
};
