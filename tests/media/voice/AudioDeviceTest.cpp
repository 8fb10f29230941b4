// The voice engine wrapper's device handling on a sound system in memory: the stored volume
// lists, the edit distance, the search's result rules and the search itself, volume bounds,
// the user's own settings kept and put back, the system microphone mute, the gain step, and
// the loopback block shaping.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "media/voice/FakeAudioDevices.h"
#include "media/voice/VoiceEngineHooks.h"
#include "media/voice/VoiceEngineWrapper.h"
#include "media/voice/VoiceTestSupport.h"
#include "support/ClientBase.h"
#include "support/MyConfigure.h"
#include "common/PrivateTestFolder.h"

using voicetest::HookCapture;

namespace {

// The name comes first and the uid second. Both are strings, so swapped arguments would still
// compile.
AudioDeviceInfo Dev(const std::string& sName, const std::string& sUid) { return {sName, sUid}; }

// Joins the wrapper to an in-memory sound system, a configuration in a private folder and captured
// hooks. A test adds its devices first, then calls Start, and reads the results from m_pSystem,
// the configuration or the captured packets.
class AudioDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HookCapture::Install();
        ClientBase::m_iUserId = 9;
        ClientBase::m_iAudioMode = 0;
        ClientBase::m_bMicSystemMuted = false;
        ClientBase::m_iTraceLevel = 0;
        // The level sums are shared by the whole process, so loudness left from another test would
        // shift the first level measured here.
        LevelMeasure::ResetSharedSums();
        m_pSystem = std::make_shared<FakeAudioSystem>();
        // The factory captures this local shared pointer by value and not the fixture. It is
        // stored in VoiceEngine and can therefore keep the system alive by itself until TearDown
        // replaces it.
        std::shared_ptr<FakeAudioSystem> pSystem = m_pSystem;
        VoiceEngine::SetDeviceModuleFactory([pSystem] { return std::make_unique<FakeAudioDeviceModule>(pSystem); });
        MyConfigure::ResetForTesting();
        ASSERT_TRUE(MyConfigure::Initialize());
        g_oMyConfigure = MyConfigure::GetInstance();
        // The folder has to be set before DoInitialize, so that the configuration is read and
        // written in the test's own folder.
        g_oMyConfigure->SetFolder(m_oFolder.Path().string() + "/");
        ClientIdentity uIdentity;
        ASSERT_TRUE(g_oMyConfigure->DoInitialize(uIdentity));
    }
    void TearDown() override
    {
        // The wrapper goes first, while the configuration and the hooks that it uses are still in
        // place.
        m_pWrapper.reset();
        // Drops the stored factory and with it the reference to this test's sound system.
        VoiceEngine::SetDeviceModuleFactory(nullptr);
        g_oMyConfigure = nullptr;
        MyConfigure::ResetForTesting();
        HookCapture::Get().Clear();
        VoiceEngineHooks::Reset();
    }

    // Creates and initialises a wrapper on the devices present at that moment. Called again, it
    // replaces the former wrapper, which is destroyed on the assignment, so references returned
    // earlier become invalid. EXPECT is used because a gtest ASSERT can't stand in a function that
    // returns a value.
    VoiceEngineWrapper& Start()
    {
        m_pWrapper = std::make_unique<VoiceEngineWrapper>();
        m_pWrapper->m_iAudioCoreInstId = VoiceEngineWrapper::AUDIOCORE_INSTANCE_INBOUND;
        EXPECT_TRUE(m_pWrapper->InitVoiceEngine(0));
        return *m_pWrapper;
    }
    // The default volume of 128 lies inside the bounds for microphones and speakers, so selecting
    // such a device doesn't move it.
    void AddMic(const std::string& sName, const std::string& sUid, int iVolume = 128, bool bMuted = false)
    {
        m_pSystem->m_vMics.push_back({sName, sUid, iVolume, bMuted, false});
    }
    void AddSpeaker(const std::string& sName, const std::string& sUid, int iVolume = 128, bool bMuted = false)
    {
        m_pSystem->m_vSpeakers.push_back({sName, sUid, iVolume, bMuted, false});
    }
    // Builds the opening and closing tag from the key: MIC_UID is read from between <__MIC_UID__>
    // and </__MIC_UID__>. The text stays empty if the read puts nothing into it.
    std::string Config(const char* sKey)
    {
        std::string s;
        g_oMyConfigure->ReadConfigure((std::string("<__") + sKey + "__>").c_str(), (std::string("</__") + sKey + "__>").c_str(), s);
        return s;
    }
    // Counts the captured meeting packets of one command since the hooks were installed. The count
    // grows over a test, so later checks expect totals. The lock keeps the list steady in case
    // another thread adds to it.
    int MeetingPackets(int iCommand)
    {
        std::lock_guard<std::mutex> g(HookCapture::Get().m_uLock);
        int n = 0;
        for (const auto& m : HookCapture::Get().m_vMeeting)
            n += m.m_iCommand == iCommand;
        return n;
    }

    // Declared before the wrapper and so destroyed after it, which keeps the folder in place for
    // as long as a wrapper could write to it.
    PrivateTestFolder m_oFolder {"audiodevices"};
    std::shared_ptr<FakeAudioSystem> m_pSystem;
    std::unique_ptr<VoiceEngineWrapper> m_pWrapper;
};

TEST(AudioDeviceTables, StoredVolumeListsParse)
{
    struct Case {
        const char* sName;
        std::string sText;
        std::vector<DeviceVolumeEntry> vExpected;
    };
    // A record is name, TAB, uid, TAB, volume and is ended by CR. A bad record is dropped by
    // itself and the ones after it still count. The volume must be a number as a whole, so 12x is
    // skipped and not read as 12, and -5 is skipped too, while 999999 is kept as 255.
    const std::vector<Case> vCases = {
        {"two records", "Mic A\t{0.0.1}\t120\rHeadset\t{0.0.2}\t90\r", {{Dev("Mic A", "{0.0.1}"), 120}, {Dev("Headset", "{0.0.2}"), 90}}},
        {"a two-field record is ignored", "Mic A\t{0.0.1}\rHeadset\t{0.0.2}\t90\r", {{Dev("Headset", "{0.0.2}"), 90}}},
        {"a four-field record is ignored", "A\tB\t1\t2\rC\tD\t3\r", {{Dev("C", "D"), 3}}},
        {"the last record needs no CR", "Mic A\t{0.0.1}\t7", {{Dev("Mic A", "{0.0.1}"), 7}}},
        {"a volume that is no number is skipped", "A\tu1\tloud\rB\tu2\t-5\rC\tu3\t12x\rD\tu4\t40\r", {{Dev("D", "u4"), 40}}},
        {"a volume over 255 is clamped", "A\tu1\t999999\r", {{Dev("A", "u1"), 255}}},
        {"empty", "", {}},
    };
    for (const Case& c : vCases) {
        const std::vector<DeviceVolumeEntry> v = VoiceEngineWrapper::ParseDeviceVolumes(c.sText);
        ASSERT_EQ(v.size(), c.vExpected.size()) << c.sName;
        for (size_t i = 0; i < v.size(); ++i) {
            EXPECT_EQ(v[i].m_uDevice, c.vExpected[i].m_uDevice) << c.sName;
            EXPECT_EQ(v[i].m_iVolume, c.vExpected[i].m_iVolume) << c.sName;
        }
    }
}

TEST(AudioDeviceTables, StoredVolumeListsFormatOnlyWhatReadsBack)
{
    // Only the first and the last entry can be stored. The five between them would break the
    // record format or the surrounding tag, or lack a name or uid, and are left out without
    // failing the rest.
    const std::vector<DeviceVolumeEntry> vList = {
        {Dev("Mic A", "{0.0.1}"), 120},
        {Dev("Tab\tName", "u2"), 10},        // would split its record
        {Dev("CR\rName", "u3"), 10},         // would end its record
        {Dev("Tag</__MIC_VOLUME__>", "u4"), 10},  // would end the configuration value
        {Dev("", "u5"), 10},
        {Dev("No uid", ""), 10},
        {Dev("Headset", "{0.0.2}"), 90},
    };
    const std::string sText = VoiceEngineWrapper::FormatDeviceVolumes(vList);
    EXPECT_EQ(sText, "Mic A\t{0.0.1}\t120\rHeadset\t{0.0.2}\t90\r");
    // Reading the text back gives the same two entries, so one odd device name can't damage the
    // records of its neighbours.
    EXPECT_EQ(VoiceEngineWrapper::ParseDeviceVolumes(sText).size(), 2u);
}

TEST(AudioDeviceTables, EditDistance)
{
    struct Case {
        const char* a;
        const char* b;
        int iDistance;
    };
    // Counts single-character insertions, deletions and replacements. From kitten to sitting it
    // takes three: k to s, e to i, and a g at the end. Against an empty text the distance is the
    // length of the other one. The first two rows show why the headset's speaker is nearer to its
    // microphone (10) than the Realtek one (18).
    const std::vector<Case> vCases = {
        {"Microphone (USB Headset)", "Speakers (USB Headset)", 10},
        {"Microphone (USB Headset)", "Speakers (Realtek)", 18},
        {"", "abc", 3},
        {"abc", "", 3},
        {"same", "same", 0},
        {"kitten", "sitting", 3},
    };
    for (const Case& c : vCases)
        EXPECT_EQ(VoiceEngineWrapper::EditDistance(c.a, c.b), c.iDistance) << c.a << " / " << c.b;
}

TEST(AudioDeviceTables, SearchResultRules)
{
    // The fallback isn't among the measured names, so a result of Best shows that no rule applied.
    const AudioDeviceInfo uBest = Dev("Best", "best");
    struct Case {
        const char* sName;
        std::vector<const char*> vMeasured;  // names, in list order
        const char* sResult;
    };
    // A keyword device that is no webcam comes first, then a webcam, then the fallback. In the
    // third row the winner is listed last, so the order of the keywords has to count before the
    // order of the list. In the row with the non-ASCII letter, the first character is an umlaut in
    // UTF-8, which must not be taken for the U of USB.
    const std::vector<Case> vCases = {
        {"a keyword beats the loudest", {"Integrated Webcam", "USB Audio", "Realtek Mic"}, "USB Audio"},
        {"a webcam beats a plain microphone", {"Integrated Webcam", "Realtek Mic"}, "Integrated Webcam"},
        {"keyword order before list order", {"External Mic", "USB Mic", "Logitech Headset"}, "Logitech Headset"},
        {"list order within a keyword", {"usb one", "USB two"}, "usb one"},
        {"a webcam with a keyword still waits", {"Logitech Webcam C920", "Realtek Mic"}, "Logitech Webcam C920"},
        {"a webcam with a keyword still waits behind a keyword", {"Logitech Webcam C920", "USB Audio"}, "USB Audio"},
        {"upper case matches", {"Realtek Mic", "PLANTRONICS BT600"}, "PLANTRONICS BT600"},
        {"non-ASCII letters are not folded", {"\xC3\x9CSB Mic", "Realtek Mic"}, "Best"},
        {"nothing measured", {}, "Best"},
        {"no rule applies", {"Realtek Mic", "Line In"}, "Best"},
    };
    for (const Case& c : vCases) {
        std::vector<DeviceVolumeEntry> v;
        // All entries get the same volume of 100, so the choice can rest on names and order alone.
        for (const char* s : c.vMeasured)
            v.push_back({Dev(s, std::string("uid-") + s), 100});
        EXPECT_EQ(VoiceEngineWrapper::ChooseSearchResult(v, uBest).m_sName, c.sResult) << c.sName;
    }
}

TEST(AudioDeviceTables, LoopbackFormatAndBlocks)
{
    // A float stereo mix at 48 kHz becomes 16-bit stereo.
    const VoiceEngineWrapper::LoopbackFormat f = VoiceEngineWrapper::CoerceLoopbackFormat(48000, 2);
    // Two channels of 2 bytes give 4 bytes per frame, 48000 frames give 192000 bytes per second,
    // and a hundredth of that, 10 ms, is the block of 1920 bytes.
    EXPECT_EQ(f.m_iBlockAlign, 4);
    EXPECT_EQ(f.m_iAvgBytesPerSec, 192000);
    EXPECT_EQ(f.m_iBlockBytes, 1920);
    // Six channels are brought down to two and 96000 Hz to 48000. A rate of 0 gives a block size
    // of 0, which means that there is no usable format.
    EXPECT_EQ(VoiceEngineWrapper::CoerceLoopbackFormat(44100, 6).m_iChannels, 2);
    EXPECT_EQ(VoiceEngineWrapper::CoerceLoopbackFormat(96000, 2).m_iRate, 48000);
    EXPECT_EQ(VoiceEngineWrapper::CoerceLoopbackFormat(0, 2).m_iBlockBytes, 0);

    struct Case {
        const char* sName;
        int iPacketMs;
        size_t iCopiedBytes;
    };
    // One millisecond is 192 bytes. A 7 ms packet fills 7 * 192 = 1344 bytes and the rest of the
    // block is zero; a 25 ms packet has 4800 bytes, of which the first 1920 are taken.
    const std::vector<Case> vCases = {
        {"7 ms: the last 3 ms are silence", 7, 1344},
        {"25 ms: its first 10 ms only", 25, 1920},
        {"exactly 10 ms", 10, 1920},
        {"a stray byte is no frame", 0, 0},
    };
    for (const Case& c : vCases) {
        // The row with 0 ms gets 3 bytes, fewer than one 4-byte frame, so none of them may be
        // copied.
        std::vector<uint8_t> vPacket(size_t(c.iPacketMs) * 192 + (c.iPacketMs == 0 ? 3 : 0), 0x55);
        std::vector<uint8_t> vBlock;
        VoiceEngineWrapper::FillLoopbackBlock(vPacket.data(), vPacket.size(), f, vBlock);
        // The block has its full size whatever the packet held, so a short packet shows as silence
        // and not as a short block.
        ASSERT_EQ(vBlock.size(), 1920u) << c.sName;
        for (size_t i = 0; i < vBlock.size(); ++i)
            ASSERT_EQ(vBlock[i], i < c.iCopiedBytes ? 0x55 : 0) << c.sName << " at " << i;
    }
}

TEST_F(AudioDeviceTest, VolumesAreBroughtIntoBoundsAndStored)
{
    struct Case {
        const char* sName;
        bool bMic;
        int iBefore;
        int iAfter;
    };
    // Speakers are held between 102 and 153 and microphones between 63 and 153. A volume outside
    // moves to the nearer bound, and one exactly on a bound stays.
    const std::vector<Case> vCases = {
        {"speaker 80 raised", false, 80, 102},   {"speaker 200 lowered", false, 200, 153}, {"speaker 153 stays", false, 153, 153},
        {"speaker 102 stays", false, 102, 102},  {"microphone 50 raised", true, 50, 63},   {"microphone 200 lowered", true, 200, 153},
        {"microphone 63 stays", true, 63, 63},
    };
    for (const Case& c : vCases) {
        const std::string sUid = std::string("uid-") + c.sName;
        (c.bMic ? m_pSystem->m_vMics : m_pSystem->m_vSpeakers).push_back({c.sName, sUid, c.iBefore, false, false});
    }
    VoiceEngineWrapper& w = Start();
    for (const Case& c : vCases) {
        const AudioDeviceInfo u = Dev(c.sName, std::string("uid-") + c.sName);
        ASSERT_TRUE(c.bMic ? w.SetMicDevice(u) : w.SetSpeakerDevice(u)) << c.sName;
        // Read directly after the selection: choosing the next speaker puts the former one back to
        // the volume that the user had.
        EXPECT_EQ(m_pSystem->Find(c.bMic, u.m_sUid)->m_iVolume, c.iAfter) << c.sName;
        const std::string sStored = Config(c.bMic ? "MIC_VOLUME" : "SPEAKER_VOLUME");
        // Searches for the whole record with its separators, because the stored list also holds
        // the devices chosen in earlier rounds.
        EXPECT_NE(sStored.find(u.m_sName + "\t" + u.m_sUid + "\t" + std::to_string(c.iAfter) + "\r"), std::string::npos)
            << c.sName << ": " << sStored;
        EXPECT_EQ(Config(c.bMic ? "MIC_UID" : "SPEAKER_UID"), u.m_sUid) << c.sName;
    }
}

TEST_F(AudioDeviceTest, AStoredVolumeWinsOverTheBounds)
{
    AddSpeaker("Headset", "hs", 200);
    // Written before Start, so the record is there whenever the wrapper reads it. Without it the
    // 200 would be lowered to 153, so 120 can come only from the stored list.
    ASSERT_TRUE(g_oMyConfigure->WriteConfigure("<__SPEAKER_VOLUME__>", "</__SPEAKER_VOLUME__>", "Headset\ths\t120\r"));
    VoiceEngineWrapper& w = Start();
    ASSERT_TRUE(w.SetSpeakerDevice(Dev("Headset", "hs")));
    EXPECT_EQ(m_pSystem->Find(false, "hs")->m_iVolume, 120);
}

TEST_F(AudioDeviceTest, SelectionIsByUidAndUnknownDevicesFail)
{
    AddMic("Realtek Mic", "alsa_input.rt");
    AddMic("Realtek Mic", "alsa_input.rt2");  // same name, another device
    AddSpeaker("Speakers", "alsa_output.a");
    VoiceEngineWrapper& w = Start();
    std::vector<AudioDeviceInfo> v;
    ASSERT_TRUE(w.GetMicList(v));
    EXPECT_EQ(v.size(), 2u);
    // The uid alone decides. The name given here matches no device and the selection still
    // succeeds.
    EXPECT_TRUE(w.SetMicDevice(Dev("another name", "alsa_input.rt2")));
    EXPECT_EQ(w.GetCurrentMic().m_sUid, "alsa_input.rt2");
    EXPECT_FALSE(w.SetMicDevice(Dev("Realtek Mic", "gone")));
    // A failed selection leaves the former microphone current.
    EXPECT_EQ(w.GetCurrentMic().m_sUid, "alsa_input.rt2");
    // This device is listed but can't be opened, unlike the unknown uid above, and that has to
    // fail as well.
    m_pSystem->m_vMics[0].m_bRefuse = true;
    EXPECT_FALSE(w.SetMicDevice(Dev("Realtek Mic", "alsa_input.rt")));
}

TEST_F(AudioDeviceTest, SpeakerSettingsAreStoredOnceAndPutBack)
{
    // Speaker A starts too quiet and muted, so selecting it changes both settings and both have to
    // be put back.
    AddSpeaker("A", "a", 80, true);
    AddSpeaker("B", "b", 200, false);
    VoiceEngineWrapper& w = Start();
    ASSERT_TRUE(w.SetSpeakerDevice(Dev("A", "a")));
    EXPECT_FALSE(m_pSystem->Find(false, "a")->m_bMuted);  // a muted speaker would keep the meeting silent
    EXPECT_EQ(m_pSystem->Find(false, "a")->m_iVolume, 102);
    ASSERT_TRUE(w.SetSpeakerDevice(Dev("B", "b")));
    // A is back as the user had it.
    EXPECT_TRUE(m_pSystem->Find(false, "a")->m_bMuted);
    EXPECT_EQ(m_pSystem->Find(false, "a")->m_iVolume, 80);
    // Chosen again: what was first found stays the user's setting.
    ASSERT_TRUE(w.SetSpeakerDevice(Dev("A", "a")));
    // A change made while A is in use is not taken as the user's setting: shutting down gives back
    // 80, the value found at the first selection, and not 130.
    m_pSystem->Find(false, "a")->m_iVolume = 130;
    w.Shutdown();
    EXPECT_EQ(m_pSystem->Find(false, "a")->m_iVolume, 80);
    EXPECT_TRUE(m_pSystem->Find(false, "a")->m_bMuted);
    // B was lowered from 200 to 153 when it was chosen and got its 200 back when A replaced it.
    // Shutting down must not change that.
    EXPECT_EQ(m_pSystem->Find(false, "b")->m_iVolume, 200);
}

TEST_F(AudioDeviceTest, ASystemMutedMicrophoneIsNeverUnmutedAndIsReported)
{
    AddMic("Quiet", "q", 128, true);
    AddMic("Open", "o", 128, false);
    VoiceEngineWrapper& w = Start();
    ASSERT_TRUE(w.SetDefaultAudioDevices(true));  // the first stands for the default
    EXPECT_TRUE(m_pSystem->Find(true, "q")->m_bMuted);
    EXPECT_TRUE(ClientBase::m_bMicSystemMuted);
    // One report for the muted microphone; the switch to the open one below adds a second, so a
    // change is reported in both directions.
    EXPECT_EQ(MeetingPackets(VoiceEngineWrapper::PARTICIPANT_UPDATE_MIC_STATUS_SELF), 1);
    ASSERT_TRUE(w.SetMicDevice(Dev("Open", "o")));
    EXPECT_FALSE(ClientBase::m_bMicSystemMuted);
    EXPECT_EQ(MeetingPackets(VoiceEngineWrapper::PARTICIPANT_UPDATE_MIC_STATUS_SELF), 2);
    // The user mutes the open one during the meeting; switching away and ending leave it so.
    m_pSystem->Find(true, "o")->m_bMuted = true;
    ASSERT_TRUE(w.SetMicDevice(Dev("Quiet", "q")));
    w.Shutdown();
    EXPECT_TRUE(m_pSystem->Find(true, "o")->m_bMuted);
    EXPECT_TRUE(m_pSystem->Find(true, "q")->m_bMuted);
}

TEST_F(AudioDeviceTest, WithoutASoundServerTheEngineStillInitialises)
{
    // Switched off before Start, so initialisation itself runs without a sound server.
    m_pSystem->m_bServer = false;
    VoiceEngineWrapper& w = Start();
    EXPECT_TRUE(w.IsInitialized());
    std::vector<AudioDeviceInfo> v;
    // Having no devices is not an error for the list, which succeeds and is empty. Selecting a
    // default fails, as there is nothing to select.
    EXPECT_TRUE(w.GetMicList(v));
    EXPECT_TRUE(v.empty());
    EXPECT_FALSE(w.SetDefaultAudioDevices(false));
    EXPECT_FALSE(w.SetDefaultAudioDevices(true));
}

// The search on the fake: each measurement moves to the next candidate; the rules pick the
// result among those that measured above 0.
TEST_F(AudioDeviceTest, SearchTable)
{
    struct Case {
        const char* sName;
        std::vector<const char*> vMics;
        // The first value belongs to the first selectable microphone, and each call moves the
        // search on. A refused microphone uses up no value: with index 1 refused, {99, 10} go to
        // Realtek Mic and Line In.
        std::vector<int> vMeasurements;  // one per candidate, in list order
        int iRefused;                    // index of a microphone that cannot be selected, -1 none
        const char* sResult;
        const char* sSpeaker;
    };
    const std::vector<Case> vCases = {
        {"keywords first", {"Integrated Webcam", "USB Audio", "Realtek Mic"}, {30, 20, 50}, -1, "USB Audio", "Speakers (USB Audio)"},
        {"all silent: the first candidate again", {"Realtek Mic", "Line In", "Integrated Webcam"}, {0, 0, 0}, -1, "Realtek Mic",
         "Speakers (Realtek)"},
        {"the loudest without a rule", {"Realtek Mic", "Line In"}, {5, 40}, -1, "Line In", "Speakers (Realtek)"},
        {"a silent keyword device does not count", {"Realtek Mic", "USB Audio"}, {10, 0}, -1, "Realtek Mic", "Speakers (Realtek)"},
        // Measured, the USB device would win by its keyword.
        {"a device that cannot be selected is dropped", {"Realtek Mic", "USB Audio", "Line In"}, {99, 10}, 1, "Realtek Mic",
         "Speakers (Realtek)"},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.sName);
        // The rows share one sound system, so its lists are refilled before a new wrapper is
        // started on them.
        m_pSystem->m_vMics.clear();
        m_pSystem->m_vSpeakers.clear();
        AddSpeaker("Speakers (Realtek)", "spk-rt");
        AddSpeaker("Speakers (USB Audio)", "spk-usb");
        for (size_t i = 0; i < c.vMics.size(); ++i) {
            AddMic(c.vMics[i], std::string("mic-") + std::to_string(i));
            m_pSystem->m_vMics.back().m_bRefuse = int(i) == c.iRefused;
        }
        VoiceEngineWrapper& w = Start();
        w.InitSearchSuitableMic(false);
        ASSERT_TRUE(w.m_bSearching);
        for (int iMeasurement : c.vMeasurements) {
            // The search has to stay active until the last candidate is measured. Ending early
            // would leave a device without a measurement.
            ASSERT_TRUE(w.m_bSearching);
            w.ProcessSearchSuitableMic(iMeasurement);
        }
        EXPECT_FALSE(w.m_bSearching);
        EXPECT_EQ(w.GetCurrentMic().m_sName, c.sResult);
        // The speaker follows the chosen microphone by similarity of names, so it also shows which
        // microphone the search settled on.
        EXPECT_EQ(w.GetCurrentSpeaker().m_sName, c.sSpeaker);
    }
}

TEST_F(AudioDeviceTest, SearchWithOneMicrophoneSelectsItAndASecondStartIsRefused)
{
    AddMic("Microphone (USB Headset)", "m1");
    AddSpeaker("Speakers (Realtek)", "s1");
    AddSpeaker("Speakers (USB Headset)", "s2");
    VoiceEngineWrapper& w = Start();
    w.InitSearchSuitableMic(false);
    // With a single microphone there is nothing to compare, so it is selected at once and no
    // measurement is awaited.
    EXPECT_FALSE(w.m_bSearching);
    EXPECT_EQ(w.GetCurrentMic().m_sUid, "m1");
    // By the edit distance the USB Headset speaker is 10 away from this microphone and the Realtek
    // one 18, so the second in the list is taken.
    EXPECT_EQ(w.GetCurrentSpeaker().m_sUid, "s2");

    // Added while the wrapper is running: the next search has to read the device list afresh to
    // find two candidates.
    AddMic("Realtek Mic", "m2");
    w.InitSearchSuitableMic(false);
    ASSERT_TRUE(w.m_bSearching);
    w.InitSearchSuitableMic(false);  // already searching: nothing moves
    EXPECT_EQ(w.GetCurrentMic().m_sUid, "m1");
    w.InitSearchSuitableMic(true);  // a microphone error: on to the next
    EXPECT_EQ(w.GetCurrentMic().m_sUid, "m2");
    // Audio mode 3 (telephone only) never searches.
    w.ProcessSearchSuitableMic(0);
    // Set only after the last candidate has been measured. It needs no reset here, since SetUp
    // puts the mode back to 0.
    ClientBase::m_iAudioMode = 3;
    w.InitSearchSuitableMic(false);
    EXPECT_FALSE(w.m_bSearching);
}

// The automatic gain step lowers the microphone by 5 % while blocks are too loud, never to
// 25 or below.
TEST_F(AudioDeviceTest, GainStepTable)
{
    struct Case {
        int iBefore;
        int iAfter;
    };
    // 30 less 5 % is 28.5, cut to 28. 27 would become 25.65, cut to 25, which is no longer above
    // the floor, so it stays at 27. 200 becomes 190.
    for (const Case& c : std::vector<Case> {{30, 28}, {27, 27}, {200, 190}}) {
        m_pSystem->m_vMics.clear();
        AddMic("Mic", "m", c.iBefore);
        VoiceEngineWrapper& w = Start();
        ASSERT_TRUE(w.SetMicDevice(Dev("Mic", "m")));
        // Selecting the device had moved 30 and 27 up to 63 and 200 down to 153. The volume is
        // written straight into the fake system to get round those bounds.
        m_pSystem->Find(true, "m")->m_iVolume = c.iBefore;  // the bounds moved it; the step starts here
        VoiceEngineHooks::m_bAutoAdjustMicVolume = true;
        // Loud enough: a block mean far above the highest average allowed (5,000).
        const std::vector<int16_t> vLoud = voicetest::Tone(440, 16000, 160, 20000);
        std::vector<int16_t> vBlock;
        for (int i = 0; i < 20; ++i) {  // 200 ms: one level
            // Process gets a writable buffer, so each round starts from a fresh copy and all
            // blocks are equally loud.
            vBlock = vLoud;
            w.Process(-1, webrtc::kRecordingAllChannelsMixed, vBlock.data(), vBlock.size(), 16000, false);
        }
        // Twenty blocks of 160 samples at 16000 Hz are 10 ms each and complete one level, hence
        // one step. A second step would have taken 200 on to 180.
        EXPECT_EQ(m_pSystem->Find(true, "m")->m_iVolume, c.iAfter) << c.iBefore;
        // The switch is a static and is turned off again, so that selecting a device in the next
        // row happens without the automatic step.
        VoiceEngineHooks::m_bAutoAdjustMicVolume = false;
    }
}

}  // namespace
