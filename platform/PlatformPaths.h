#pragma once

#include <string>

// Where the program keeps its files.
class PlatformPaths {
public:
    // The user's private temporary folder, ending in '/': "quillora-<uid>" under $TMPDIR
    // (or /tmp), created on first use with mode 0700. A folder that is a symbolic link,
    // is owned by another user or is open to others is refused: the result is then empty
    // and the reason is in sLastError. The answer is cached; tests may reset it.
    static std::string GetTempFolder();
    // The folder of the running executable (/proc/self/exe), ending in '/'.
    static std::string GetProgramFolder();
    // Checks (and creates when missing) a private folder at sPath. Returns false with a
    // reason in sError when the folder is unsafe.
    static bool EnsurePrivateFolder(const std::string& sPath, std::string& sError);
    static std::string GetLastError();
    // Drops the cached temporary folder so the next call looks again (tests only).
    static void ResetForTesting();
};
