#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "support/MyThread.h"

class MeetingRecorder;

// Hands recordings to the recording player, a program outside the system ("Vantrel.exe" in
// the program's folder). The player is started with an argument vector only when it exists
// there; otherwise the hand-over is logged and skipped.
class GUIRecoderProprietary : public MyThread {
public:
    static constexpr const char* PLAYER_PROGRAM = "Vantrel.exe";
    static constexpr int MEETING_RECORD_SIZE = 40072;

    GUIRecoderProprietary();
    ~GUIRecoderProprietary() override;

    // Hands every ".rec" file of the "Recording" folder beside the program that nobody holds
    // to the player, after writing "meeting_strfile" there. Runs on the caller's thread.
    void RecoverUnsavedRecord();
    // The player's argument vector for one recording (file name without folder).
    static std::vector<std::string> BuildPlayerArguments(const std::string& sProgramFolder,
                                                         const std::string& sRecordingFile,
                                                         const std::string& sStoragePath,
                                                         const std::string& sUserName);
    // The raw meeting record for the player: meeting id, topic and client version filled.
    static std::vector<char> BuildMeetingRecord(int iMeetingId, const std::string& sTopic,
                                                const std::string& sClientVersion);

    // Waits for the players started so far to end (tests; the program never waits).
    void WaitForPlayers();

    std::atomic<bool> m_bNotifyWhenSaved {false};
    std::atomic<bool> m_bRecording {false};
    // Serialises the saving of a recording (Run). Held while the player starts, so it comes
    // before m_uChildLock.
    std::mutex m_uLock;

protected:
    // Saving the current recording: starts the player for the recorder's file, then reports.
    void Run() override;

private:
    // Starts the player for one recording file; logs the outcome with the command line.
    bool StartPlayer(const std::string& sRecordingFile);
    void ReapFinishedPlayers();

    // Guards m_vPlayers. Taken after m_uLock when both are held.
    std::mutex m_uChildLock;
    std::vector<int> m_vPlayers;
};

// The meeting recorder is not part of the system: these are set by nobody here.
extern MeetingRecorder* g_oMeetingRecorder;
extern std::string g_sRecordingFilePath;
extern std::atomic<bool> g_bRecordThroughStreaming;
extern std::atomic<bool> g_bDiscardRecordingData;
