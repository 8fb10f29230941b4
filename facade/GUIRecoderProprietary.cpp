/*
 * Hands meeting recordings to a separate player program that saves them. Run starts a player for
 * the current recording, while RecoverUnsavedRecord looks for .rec files nobody holds, writes a
 * meeting record beside them and starts one player per file. Both go through StartPlayer, which
 * notes each process id in m_vPlayers under m_uChildLock. ReapFinishedPlayers and WaitForPlayers
 * later collect these children, which would otherwise stay behind as zombies.
 */
#include "facade/GUIRecoderProprietary.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "gui/GUIEnvironment.h"
#include "gui/GUIMessage.h"
#include "platform/PlatformProcess.h"
#include "support/MyLog.h"

// While this is null, Run starts no player but still clears the recording flag.
MeetingRecorder* g_oMeetingRecorder = nullptr;
std::string g_sRecordingFilePath;
std::atomic<bool> g_bRecordThroughStreaming {false};
std::atomic<bool> g_bDiscardRecordingData {false};

namespace {
std::string AfterLastSeparator(const std::string& sPath) {
    // Either separator counts: "/data/a.rec" and "data\a.rec" both give "a.rec", and a bare name
    // comes back whole.
    size_t iSlash = sPath.find_last_of("/\\");
    return iSlash == std::string::npos ? sPath : sPath.substr(iSlash + 1);
}

std::string ReplaceBlanks(std::string s) {
    std::replace(s.begin(), s.end(), ' ', '-');
    return s;
}

// The command line as the player would read it, for the log only (never run by a shell).
std::string CommandLineText(const std::vector<std::string>& vArgs) {
    std::string sText = "\"" + vArgs[0] + "\"";
    for (size_t i = 1; i < vArgs.size(); ++i) {
        bool bQuote = i > 0 && vArgs[i - 1] == "--storage_file_path";
        sText += bQuote ? " \"" + vArgs[i] + "\"" : " " + vArgs[i];
    }
    return sText;
}

// True when nobody holds the file: it opens and an exclusive lock can be taken at once.
// Stands in for opening it without sharing; the recorder and the player lock the files they
// write.
bool IsFileFree(const std::string& sPath) {
    // O_NOFOLLOW makes a symbolic link count as not free.
    int fd = open(sPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat st {};
    // LOCK_NB makes a held lock fail at once instead of blocking the scan. The lock is advisory,
    // so it reveals only holders that use flock themselves.
    bool bFree = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0;
    // Closing also drops the lock just taken, so a player can lock the file afterwards; the answer
    // describes this moment only.
    close(fd);
    return bFree;
}

bool EndsWith(const std::string& s, const std::string& sEnd) {
    // The size test comes first because the subtraction would wrap around for a shorter string.
    return s.size() >= sEnd.size() && s.compare(s.size() - sEnd.size(), sEnd.size(), sEnd) == 0;
}
}  // namespace

GUIRecoderProprietary::GUIRecoderProprietary() {
    m_bTimeCritical = false;
}

GUIRecoderProprietary::~GUIRecoderProprietary() {
    // Run uses this object's members and may still add a process id, so the thread must end before
    // reaping and destruction. Players still running are not waited for.
    Join();
    ReapFinishedPlayers();
}

std::vector<std::string> GUIRecoderProprietary::BuildPlayerArguments(
    const std::string& sProgramFolder, const std::string& sRecordingFile,
    const std::string& sStoragePath, const std::string& sUserName) {
    std::vector<std::string> vArgs;
    // Joined without adding a separator, so the folder must bring its own.
    vArgs.push_back(sProgramFolder + PLAYER_PROGRAM);
    vArgs.push_back("--recording_file");
    vArgs.push_back(sRecordingFile);
    if (!sStoragePath.empty()) {
        vArgs.push_back("--storage_file_path");
        vArgs.push_back(sStoragePath);
    }
    vArgs.push_back("--user_name");
    vArgs.push_back(ReplaceBlanks(sUserName));
    return vArgs;
}

std::vector<char> GUIRecoderProprietary::BuildMeetingRecord(int iMeetingId, const std::string& sTopic,
                                                            const std::string& sClientVersion) {
    std::vector<char> vRecord(MEETING_RECORD_SIZE, 0);
    uint32_t uId = static_cast<uint32_t>(iMeetingId);
    // Lowest byte first, whatever the machine's byte order: id 1000 (0x3E8) is stored as E8 03 00
    // 00 at offset 512.
    for (int i = 0; i < 4; ++i)
        vRecord[512 + i] = static_cast<char>((uId >> (8 * i)) & 0xFF);
    // The topic field runs up to the next field; the version field to the record's end. Both
    // keep their terminating zero.
    std::memcpy(&vRecord[516], sTopic.data(), std::min<size_t>(sTopic.size(), 511));
    std::memcpy(&vRecord[32784], sClientVersion.data(),
                std::min<size_t>(sClientVersion.size(), MEETING_RECORD_SIZE - 32784 - 1));
    return vRecord;
}

bool GUIRecoderProprietary::StartPlayer(const std::string& sRecordingFile) {
    GUIEnvironment::ClientValues uValues = GUIEnvironment::GetClientValues();
    std::string sFolder = GUIEnvironment::GetProgramFolder();
    std::vector<std::string> vArgs = BuildPlayerArguments(
        sFolder, sRecordingFile, uValues.m_sRecordingStoragePath, uValues.m_sUserName);
    std::string sCommandLine = CommandLineText(vArgs);
    if (access(vArgs[0].c_str(), X_OK) != 0) {
        LOG_WRITE("GUIRecoderProprietary::StartPlayer", 2,
                  "Failed started to save recording, %s (no player: %s)", sCommandLine.c_str(),
                  std::strerror(errno));
        return false;
    }
    int iPid = 0;
    int iError = 0;
    if (!PlatformProcess::Spawn(vArgs, sFolder, iPid, iError)) {
        LOG_WRITE("GUIRecoderProprietary::StartPlayer", 2, "Failed started to save recording, %s",
                  sCommandLine.c_str());
        LOG_WRITE("GUIRecoderProprietary::StartPlayer", 2, "iErrorCode = %d, Error = %s", iError,
                  std::strerror(iError));
        return false;
    }
    {
        // Players are started both from the worker thread and by RecoverUnsavedRecord, so the list
        // needs its own lock.
        std::lock_guard<std::mutex> lock(m_uChildLock);
        m_vPlayers.push_back(iPid);
    }
    LOG_WRITE("GUIRecoderProprietary::StartPlayer", 0, "Successfully started to save recording, %s",
              sCommandLine.c_str());
    return true;
}

void GUIRecoderProprietary::RecoverUnsavedRecord() {
    ReapFinishedPlayers();
    std::string sFolder = GUIEnvironment::GetProgramFolder() + "Recording";
    DIR* pDir = opendir(sFolder.c_str());
    if (!pDir)
        return;
    std::vector<std::string> vNames;
    while (dirent* pEntry = readdir(pDir)) {
        std::string sName = pEntry->d_name;
        if (!EndsWith(sName, ".rec") || sName.size() > 511)
            continue;
        if (IsFileFree(sFolder + "/" + sName))
            vNames.push_back(sName);
    }
    closedir(pDir);
    // With nothing to recover, an existing meeting_strfile is left untouched.
    if (vNames.empty())
        return;
    GUIEnvironment::ClientValues uValues = GUIEnvironment::GetClientValues();
    std::vector<char> vRecord = BuildMeetingRecord(uValues.m_iMeetingId,
                                                   uValues.m_sCurrentMeetingTopic,
                                                   uValues.m_sClientVersion);
    std::string sRecordFile = sFolder + "/meeting_strfile";
    // Truncated on each recovery and closed before the first player starts. If it cannot be
    // opened, the players are started all the same.
    int fd = open(sRecordFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        ssize_t n = write(fd, vRecord.data(), vRecord.size());
        (void)n;
        close(fd);
    }
    for (const std::string& sName : vNames)
        StartPlayer(AfterLastSeparator(sName));
}

void GUIRecoderProprietary::Run() {
    std::lock_guard<std::mutex> lock(m_uLock);
    if (g_oMeetingRecorder)
        StartPlayer(AfterLastSeparator(g_sRecordingFilePath));
    // Cleared after the start attempt, whether or not it succeeded, and before the message is
    // posted, so the receiver no longer finds a recording in progress.
    m_bRecording = false;
    LOG_WRITE("GUIRecoderProprietary::Run", 0, "set m_bRecording == false");
    if (m_bNotifyWhenSaved.load())
        PostGUIMessage(VirtualGUI_SILENT_CLOSE_PhysicalGUI, 0, nullptr);
}

void GUIRecoderProprietary::ReapFinishedPlayers() {
    std::lock_guard<std::mutex> lock(m_uChildLock);
    // waitpid gives 0 while a player runs, its id once it has ended and -1 when there is no such
    // child; the last two leave the list.
    m_vPlayers.erase(std::remove_if(m_vPlayers.begin(), m_vPlayers.end(),
                                    [](int iPid) { return waitpid(iPid, nullptr, WNOHANG) != 0; }),
                     m_vPlayers.end());
}

void GUIRecoderProprietary::WaitForPlayers() {
    // Held for the whole wait, so a StartPlayer on another thread blocks at its list entry until
    // these players have ended.
    std::lock_guard<std::mutex> lock(m_uChildLock);
    for (int iPid : m_vPlayers) {
        int iExitCode = 0;
        PlatformProcess::Wait(iPid, iExitCode);
    }
    // Emptied because the system may reuse a collected process id.
    m_vPlayers.clear();
}
