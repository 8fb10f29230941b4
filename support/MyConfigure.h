#pragma once

#include <mutex>
#include <set>
#include <string>

#include "support/ClientIdentity.h"
#include "support/ServiceCacheInfo.h"

// The client's settings file "Cache.xml". Nothing is kept in memory: every read opens the
// file and picks one value out, every write replaces one value and writes the whole file back.
// Several processes of the product may share the file, so every access takes the process lock
// and then the named mutex "GDCacheFileMutex" (a bounded wait; after 5 s the access goes on
// without it and says so in the log).
//
// The file can hold credentials: it is written with mode 0600, and always as a new file that
// replaces the old one by rename, so a crash never leaves half a file behind.
class MyConfigure {
public:
    static constexpr const char* CACHE_FILE_NAME = "Cache.xml";
    static constexpr const char* CACHE_FILE_MUTEX = "GDCacheFileMutex";
    static constexpr int MUTEX_WAIT_MS = 5000;
    // The bounded wait for the named mutex (tests shorten it).
    static inline int m_iMutexWaitMs = MUTEX_WAIT_MS;
    // Larger files are not settings files; they are treated as unreadable.
    static constexpr size_t MAX_FILE_SIZE = 1 << 20;

    // Creates the one instance. With bFileAccessOff every read succeeds without touching a
    // file and every write is refused. False (logged) when it exists already.
    static bool Initialize(bool bFileAccessOff = false);
    static MyConfigure* GetInstance();

    // Where the file lives: the private temporary folder for the player and the converter,
    // the program's folder for the live client. Set before DoInitialize.
    void SetFolder(const std::string& sFolder) { m_sFolder = sFolder; }
    // The folder the process uses: the private temporary folder when it runs as recording
    // player or converter, else ClientBase::m_sCurrentDirectory.
    static std::string DefaultFolder();
    void SetFileName(const std::string& sFileName) { m_sFileName = sFileName; }
    const std::string& GetFolder() const { return m_sFolder; }
    const std::string& GetFilePath() const { return m_sFilePath; }

    // Builds the path, creates or completes the file, fills the identity record from it.
    bool DoInitialize(ClientIdentity& uIdentity);
    // The value between the two markers. False when the file cannot be read (sOut untouched)
    // or the key is missing (sOut empty). The buffer form cuts a longer value to fit. A key
    // in the file more than once reads as its first value, and the log says so once.
    bool ReadConfigure(const char* sOpenTag, const char* sCloseTag, std::string& sOut);
    bool ReadConfigure(const char* sOpenTag, const char* sCloseTag, char* pOut, size_t iCapacity);
    // Replaces the value of an existing key; never adds one.
    bool WriteConfigure(const char* sOpenTag, const char* sCloseTag, const char* sValue);
    // The same for one key of the process's configuration (g_oMyConfigure) by its bare name
    // ("LOG_LEVEL" for "<__LOG_LEVEL__>"); false when there is none.
    static bool ReadKey(const char* sKey, std::string& sValue);
    static bool WriteKey(const char* sKey, const std::string& sValue);

    // The service cache file named by the record's m_sFilePath.
    bool ReadServiceCache(ServiceCacheInfo& uInfo);
    bool WriteServiceCache(const ServiceCacheInfo& uInfo);

    // Writes a new private file (0600) beside sPath, flushes it and renames it over sPath, so
    // a reader sees the old file or the whole new one; the new file is removed on failure.
    static bool ReplaceFile(const std::string& sPath, const std::string& sText);

    // Test support: forget the instance.
    static void ResetForTesting();

private:
    explicit MyConfigure(bool bFileAccessOff) : m_bFileAccessOff(bFileAccessOff) {}
    // Whole file; false when it cannot be opened or is too large.
    static bool ReadWholeFile(const std::string& sPath, std::string& sText);
    // pFirstTwice (when given) is set when the key is in the file more than once and this is
    // the first time this instance meets it so.
    bool ReadConfigureLocked(const char* sOpenTag, const char* sCloseTag, std::string& sOut, bool& bOpened,
                             bool* pFirstTwice = nullptr);
    void LogKeyFoundTwice(const char* sOpenTag) const;

    bool m_bFileAccessOff = false;
    std::string m_sFolder;
    std::string m_sFileName = CACHE_FILE_NAME;
    std::string m_sFilePath;
    // The keys found more than once and logged so; guarded by g_uCacheFileLock.
    std::set<std::string> m_setKeysFoundTwice;

    static MyConfigure* m_oMyConfigureSingleton;
};

extern MyConfigure* g_oMyConfigure;
// Guards every access to "Cache.xml" and to the service cache file within the process. Where
// others are held with it: after HLib's setting lock, before the named mutex (whose making
// takes PlatformPaths' path lock).
extern std::mutex g_uCacheFileLock;
