#pragma once

#include <mutex>
#include <string>

// The transcript of every chat message the live client sends or receives: one scrambled line
// per message in "ChatHistory.txt", one backup generation "ChatHistory.bak", older
// generations moved to time-stamped names. Created once per process by the facade's start-up.
class MyChatHistory {
public:
    static constexpr const char* DEFAULT_HISTORY_KEY = "q_vNorthLampWillowGrateDexo";
    // A history file larger than this is moved aside before the next entry.
    static constexpr long ROTATION_SIZE = 512000;

    // Creates the one chat history; false (and logged) when it exists.
    static bool Initialize();
    static MyChatHistory* GetInstance();

    // Builds the full paths from the folder and the two file names. Always true.
    bool SetFilePath();
    // The same; its argument is not used.
    bool DoInitialize(void* pUnused = nullptr);
    // Rotates when needed and appends one entry. Always true; a file that cannot be opened
    // loses the entry.
    bool SaveChatMessage(const char* sHeading, const char* sMessage);
    // The local time now: "%d-%02d-%02d_%02d%02d%02d" for a file name, else in the user's
    // date and time format.
    std::string GetTimeText(bool bForFileName) const;
    // The entry before scrambling (time text given).
    static std::string BuildEntry(const std::string& sTimeText, const std::string& sHeading,
                                  const std::string& sMessage);

    std::string m_sFolder;
    std::string m_sFileName;
    std::string m_sBackupFileName;
    // A client setting (27 printable characters by default); histories can be read back only
    // with the key that wrote them. Never logged.
    std::string m_sHistoryKey = DEFAULT_HISTORY_KEY;
    std::string m_sFilePath;
    std::string m_sBackupFilePath;

    // Test support: forget the instance.
    static void ResetForTesting();

private:
    MyChatHistory() = default;
    static MyChatHistory* m_oMyChatHistorySingleton;
};

extern MyChatHistory* g_oMyChatHistory;
// Serialises rotation and append.
extern std::mutex g_csChatHistory;
