/*
 * Checks how leftover recordings are handed to an external player and how saving reports its end.
 * The fixture points the client's current directory at a temporary folder; a test puts recordings
 * and a scripted player there, runs RecoverUnsavedRecord, waits for the players and then reads the
 * argument files they left behind. The last test works on GUIRecorder instead and watches its
 * recording flag and the global GUI message queue.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "facade/GUIRecoderProprietary.h"
#include "facade/gui/GUIRecorder.h"
#include "gui/GUIEnvironment.h"
#include "gui/GUIMessage.h"
#include "gui/GUITestFolder.h"
#include "support/InboundQueue.h"

namespace {

// A fake recording player: a shell script that writes its arguments, one per line, into a
// file of its own beside itself.
void WriteFakePlayer(const std::string& sFolder) {
    std::string sPath = sFolder + GUIRecoderProprietary::PLAYER_PROGRAM;
    // The shell repeats the printf format for each argument, so one with a blank still fills a
    // single line. $$ is the shell's process id, which keeps the files of several players apart.
    // They land in the working directory, so the player has to be started in this folder for
    // ReadPlayerCalls to find them.
    std::ofstream(sPath) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(pwd)/args.$$\"\n";
    // Without the execute bit the script could not be started as a program.
    chmod(sPath.c_str(), 0700);
}

std::vector<std::vector<std::string>> ReadPlayerCalls(const std::string& sFolder) {
    std::vector<std::vector<std::string>> vCalls;
    DIR* pDir = opendir(sFolder.c_str());
    if (!pDir)
        return vCalls;
    while (dirent* pEntry = readdir(pDir)) {
        if (std::strncmp(pEntry->d_name, "args.", 5) != 0)
            continue;
        std::ifstream uFile(sFolder + pEntry->d_name);
        std::vector<std::string> vArgs;
        std::string sLine;
        while (std::getline(uFile, sLine))
            vArgs.push_back(sLine);
        vCalls.push_back(vArgs);
    }
    closedir(pDir);
    // Folder order and process ids are not predictable; sorting by arguments gives the tests a
    // fixed order to index.
    std::sort(vCalls.begin(), vCalls.end());
    return vCalls;
}

// Empties the global queue and releases each message from its owner, so the caller has to delete
// what it gets. The queue may return no list at all, which yields an empty vector.
std::vector<GUIMessage*> TakePostedMessages() {
    std::vector<GUIMessage*> vMessages;
    if (auto pList = g_oGUIMessageQueue.TakeAll())
        for (OwnedGUIMessage& p : *pList)
            vMessages.push_back(p.release());
    return vMessages;
}

class GUIRecoderProprietaryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_uFolder.Path().empty());
        GUIEnvironment::ResetForTesting();
        GUIEnvironment::ClientValues v;
        v.m_sCurrentDirectory = m_uFolder.Path();
        v.m_sUserName = "John Smith";
        v.m_iMeetingId = 123456;
        v.m_sCurrentMeetingTopic = "Weekly review";
        v.m_sClientVersion = "5.1.2";
        GUIEnvironment::SetClientValues(v);
        m_sRecording = m_uFolder.Path() + "Recording/";
        // Messages left over from earlier tests would spoil the exact count expected in the saving
        // test.
        for (GUIMessage* p : TakePostedMessages())
            delete p;
    }
    void TearDown() override { GUIEnvironment::ResetForTesting(); }

    void MakeRecordingFolder(const std::vector<std::string>& vFiles) {
        // mkdir fails on an existing folder, so a test can call this only once.
        ASSERT_EQ(mkdir(m_sRecording.c_str(), 0700), 0);
        for (const std::string& s : vFiles)
            std::ofstream(m_sRecording + s) << "GDB";
    }

    GUITestFolder m_uFolder;
    std::string m_sRecording;
};

// Of the four files two reach the player: "held.rec" is locked and "notes.txt" is not a recording.
// The names arrive without their folder, and the blank in the user name becomes a hyphen.
TEST_F(GUIRecoderProprietaryTest, FreeRecordingsGoToThePlayerWithTheirBareNames) {
    MakeRecordingFolder({"first.rec", "with blank.rec", "held.rec", "notes.txt"});
    WriteFakePlayer(m_uFolder.Path());
    // Another holder of "held.rec" (as the recorder or a saving player would be).
    int iHeld = open((m_sRecording + "held.rec").c_str(), O_RDONLY);
    ASSERT_GE(iHeld, 0);
    // A flock lock belongs to the open file description, so it also conflicts with a second open
    // of the file within this same process.
    ASSERT_EQ(flock(iHeld, LOCK_EX), 0);

    GUIRecoderProprietary uRecorder;
    uRecorder.RecoverUnsavedRecord();
    // The argument files are complete only after the players have ended, so this comes before
    // reading them.
    uRecorder.WaitForPlayers();
    close(iHeld);

    auto vCalls = ReadPlayerCalls(m_uFolder.Path());
    std::string sPlayer = m_uFolder.Path() + GUIRecoderProprietary::PLAYER_PROGRAM;
    ASSERT_EQ(vCalls.size(), 2u);
    EXPECT_EQ(vCalls[0], (std::vector<std::string> {"--recording_file", "first.rec", "--user_name",
                                                    "John-Smith"}));
    EXPECT_EQ(vCalls[1], (std::vector<std::string> {"--recording_file", "with blank.rec",
                                                    "--user_name", "John-Smith"}));

    std::ifstream uRecord(m_sRecording + "meeting_strfile", std::ios::binary);
    std::string sRecord((std::istreambuf_iterator<char>(uRecord)), std::istreambuf_iterator<char>());
    // The fixed size is asserted first because the reads below use offsets far into the record.
    ASSERT_EQ(sRecord.size(), static_cast<size_t>(GUIRecoderProprietary::MEETING_RECORD_SIZE));
    uint32_t uId = 0;
    // The id is stored lowest byte first: 123456 is 0x0001E240, so bytes 512 to 515 hold 40 E2 01
    // 00. The casts through unsigned char keep bytes such as E2 from being sign-extended.
    for (int i = 0; i < 4; ++i)
        uId |= static_cast<uint32_t>(static_cast<unsigned char>(sRecord[512 + i])) << (8 * i);
    EXPECT_EQ(uId, 123456u);
    EXPECT_STREQ(sRecord.c_str() + 516, "Weekly review");
    EXPECT_STREQ(sRecord.c_str() + 32784, "5.1.2");
}

TEST_F(GUIRecoderProprietaryTest, StoragePathIsPassedWhenSet) {
    // Starting from the values of SetUp keeps the user name and directory while only the storage
    // path changes.
    GUIEnvironment::ClientValues v = GUIEnvironment::GetClientValues();
    v.m_sRecordingStoragePath = "/data/my recordings";
    GUIEnvironment::SetClientValues(v);
    MakeRecordingFolder({"one.rec"});
    WriteFakePlayer(m_uFolder.Path());
    GUIRecoderProprietary uRecorder;
    uRecorder.RecoverUnsavedRecord();
    uRecorder.WaitForPlayers();
    auto vCalls = ReadPlayerCalls(m_uFolder.Path());
    ASSERT_EQ(vCalls.size(), 1u);
    // The vectors are compared in order, so the storage path has to stand between the recording
    // and the user name, as one argument despite its blank.
    EXPECT_EQ(vCalls[0], (std::vector<std::string> {"--recording_file", "one.rec",
                                                    "--storage_file_path", "/data/my recordings",
                                                    "--user_name", "John-Smith"}));
}

// Without the folder neither a player runs nor a meeting record is written, even though a player
// is available.
TEST_F(GUIRecoderProprietaryTest, NoRecordingFolderDoesNothing) {
    WriteFakePlayer(m_uFolder.Path());
    GUIRecoderProprietary uRecorder;
    uRecorder.RecoverUnsavedRecord();
    uRecorder.WaitForPlayers();
    EXPECT_TRUE(ReadPlayerCalls(m_uFolder.Path()).empty());
    struct stat st {};
    EXPECT_NE(stat((m_sRecording + "meeting_strfile").c_str(), &st), 0);
}

// The record does not depend on the player: it is written although there is no program to start.
TEST_F(GUIRecoderProprietaryTest, MissingPlayerIsSkippedAfterTheRecordIsWritten) {
    MakeRecordingFolder({"one.rec"});
    GUIRecoderProprietary uRecorder;
    uRecorder.RecoverUnsavedRecord();
    struct stat st {};
    EXPECT_EQ(stat((m_sRecording + "meeting_strfile").c_str(), &st), 0);
    EXPECT_TRUE(ReadPlayerCalls(m_uFolder.Path()).empty());
}

TEST_F(GUIRecoderProprietaryTest, ArgumentsAreAVectorNotACommandLine) {
    // The program path is the first element, which the script's "$@" leaves out in the other
    // tests. An empty storage path drops its option, while an empty user name is still passed as
    // an empty argument.
    auto vArgs = GUIRecoderProprietary::BuildPlayerArguments("/opt/q/", "a b.rec", "", "");
    EXPECT_EQ(vArgs, (std::vector<std::string> {"/opt/q/Vantrel.exe", "--recording_file", "a b.rec",
                                                "--user_name", ""}));
}

TEST_F(GUIRecoderProprietaryTest, SavingWithoutARecorderClearsTheFlagAndClosesWhenAsked) {
    GUIRecorder uRecorder;
    uRecorder.m_oProprietary->m_bRecording = true;
    EXPECT_TRUE(uRecorder.IsRecording());
    // While this global is set, IsRecording answers false and StartSaving returns true without
    // touching m_bRecording, which is why the flag shows again once the global is cleared.
    g_bRecordThroughStreaming = true;
    EXPECT_FALSE(uRecorder.IsRecording()) << "streaming recordings are not this recorder's";
    EXPECT_TRUE(uRecorder.StartSaving());
    g_bRecordThroughStreaming = false;
    EXPECT_TRUE(uRecorder.IsRecording()) << "no thread ran while streaming records";

    uRecorder.SetNotifyWhenSaved(true);
    EXPECT_TRUE(uRecorder.StartSaving());
    // The flag and the queue are checked only after Stop, since saving runs on a thread of its
    // own.
    uRecorder.Stop();
    EXPECT_FALSE(uRecorder.IsRecording());
    auto vPosted = TakePostedMessages();
    ASSERT_EQ(vPosted.size(), 1u);
    EXPECT_EQ(vPosted[0]->m_iMessageId, VirtualGUI_SILENT_CLOSE_PhysicalGUI);
    for (GUIMessage* p : vPosted)
        delete p;

    uRecorder.SetNotifyWhenSaved(false);
    EXPECT_TRUE(uRecorder.StartSaving());  // the same thread object runs again
    uRecorder.Stop();
    EXPECT_TRUE(TakePostedMessages().empty());
}

}  // namespace
