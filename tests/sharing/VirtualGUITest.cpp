/*
 * Drives the GUI layer from both ends: commands go in through Execute and messages through
 * PostGUIMessage, and a fake front end records what comes out. Posted messages wait in a queue and
 * are delivered in batches on another thread, so the tests call Flush before they look; what a
 * command does on the caller's thread is checked at once. The fixture sets flags, services and
 * environment values before it builds the layer, then registers the front end, and shuts the layer
 * down before freeing it. Flags, service pointers, hooks and the message queue outlive a layer, so
 * tests that change them put them back. The lifetime tests build their layers without the fixture.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "facade/interface/ClientInterface.h"
#include "facade/gui/FacadeGUIServices.h"
#include "facade/GUIMeeting.h"
#include "facade/GUIRecoderProprietary.h"
#include "facade/gui/GUIRecorder.h"
#include "facade/streaming/StreamingClient.h"
#include "facade/streaming/StreamingEvent.h"
#include "facade/dialogs/VPresenterControlDialog.h"
#include "sharing/FakeFrontEnd.h"
#include "gui/GUIEnvironment.h"
#include "gui/GUITestFolder.h"
#include "gui/GUIViewer.h"
#include "gui/VirtualGUI.h"
#include "gui/VirtualGUIFacade.h"
#include "media/CameraFrame.h"
#include "sharing/appsharing/SharingGUIServices.h"
#include "support/ClientBase.h"
#include "support/GUICommands.h"
#include "support/LockedRecord.h"
#include "support/MonitorInfo.h"
#include "support/ProtectedGlobal.h"
#include "support/SharedMonitorRecord.h"

namespace {

// The layers above the GUI layer install their services before it is built.
void InstallUpperLayers() {
    // These set static pointers that the constructor of VirtualGUI reads; installed later, they
    // would come too late for the layer's facade objects.
    FacadeGUIServices::Install();
    SharingGUIServices::Install();
}

// The GUI layer is built by the conversion, which sets the player and converter flags and
// installs the upper layers' services first.
void EnterConverterMode() {
    g_bRecordPlay = true;
    g_bRecordConverter = true;
    InstallUpperLayers();
}

// Gives each test its own folder, front end and running layer. Tests that need no front end
// unregister it first.
class VirtualGUITest : public ::testing::Test {
protected:
    void SetUp() override {
        EnterConverterMode();
        GUIEnvironment::ResetForTesting();
        // Returns from SetUp before the layer exists, hence the null test in TearDown.
        ASSERT_FALSE(m_uFolder.Path().empty());
        // The unsaved-recording search looks beside the "program": the fixture folder.
        GUIEnvironment::ClientValues v;
        v.m_sCurrentDirectory = m_uFolder.Path();
        GUIEnvironment::SetClientValues(v);
        // Messages of earlier tests that no front end took are not this test's business.
        m_pGUI = std::make_unique<VirtualGUI>();
        m_pGUI->RegisterFrontEnd(&m_uFrontEnd);
        // Messages held in the queue go out only once a front end is registered, so the flush has
        // to follow the registration.
        m_uFrontEnd.Flush();
    }
    void TearDown() override {
        if (m_pGUI)
            m_pGUI->Shutdown();
        m_pGUI.reset();
        GUIEnvironment::ResetForTesting();
    }

    GUITestFolder m_uFolder;
    FakeFrontEnd m_uFrontEnd;
    // Last member, so destroyed first: the layer keeps a pointer to the front end declared above
    // it.
    std::unique_ptr<VirtualGUI> m_pGUI;
};

TEST_F(VirtualGUITest, MessagesPostedBeforeAFrontEndRegistersAreHeldAndDeliveredInOrder) {
    // From here on the queue has nowhere to deliver to and must hold what is posted.
    m_pGUI->RegisterFrontEnd(nullptr);
    for (int i = 0; i < 10; ++i)
        PostGUIMessage(6000 + i, i, nullptr);
    // Nothing can reach a missing front end; give the relay every chance to have taken them.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(m_uFrontEnd.Messages().empty());
    m_pGUI->RegisterFrontEnd(&m_uFrontEnd);
    auto vSeen = m_uFrontEnd.Flush();
    // All ten must be there: none dropped while no front end was registered, and none delivered
    // twice.
    ASSERT_EQ(vSeen.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(vSeen[i].iId, 6000 + i);
        EXPECT_EQ(vSeen[i].iValue, i);
        EXPECT_EQ(vSeen[i].iBatch, vSeen[0].iBatch) << "held messages go out as one batch";
    }
}

TEST_F(VirtualGUITest, MessagesPostedWhileTheFrontEndIsBusyArriveAsOneBatch) {
    // The front end will stop inside the delivery of message 7000. The ten messages posted
    // meanwhile can then only gather in the queue.
    m_uFrontEnd.BlockOn(7000);
    PostGUIMessage(7000, 0, nullptr);
    ASSERT_TRUE(m_uFrontEnd.WaitBlocked());
    // Read while the first batch is still open, so this count is also that batch's number. If 3
    // batches had ended before, 7000 carries 3 and the ten that waited carry 4.
    int iBatchesBefore = m_uFrontEnd.BatchEnds();
    for (int i = 1; i <= 10; ++i)
        PostGUIMessage(7000 + i, i, nullptr);
    m_uFrontEnd.Release();
    // 11 is the blocking message and the ten behind it.
    ASSERT_TRUE(m_uFrontEnd.WaitForCount(11));
    auto vSeen = m_uFrontEnd.Flush();
    ASSERT_GE(vSeen.size(), 11u);
    EXPECT_EQ(vSeen[0].iId, 7000);
    EXPECT_EQ(vSeen[0].iBatch, iBatchesBefore);
    for (int i = 1; i <= 10; ++i) {
        EXPECT_EQ(vSeen[i].iId, 7000 + i);
        EXPECT_EQ(vSeen[i].iBatch, iBatchesBefore + 1) << "one batch-end notice for the ten";
    }
}

TEST_F(VirtualGUITest, PointerValuesSurviveTheQueueWhole) {
    auto* pRecord = new int(5);
    // The same address travels both as the value and as the data. If either were narrowed to an
    // int on the way, a 64-bit address would lose its upper half and the comparison would fail.
    PostGUIMessage(6100, reinterpret_cast<intptr_t>(pRecord), reinterpret_cast<char*>(pRecord));
    auto vSeen = m_uFrontEnd.Flush();
    ASSERT_EQ(vSeen.size(), 1u);
    EXPECT_EQ(vSeen[0].iValue, reinterpret_cast<intptr_t>(pRecord));
    EXPECT_EQ(vSeen[0].iData, reinterpret_cast<intptr_t>(pRecord));
    // The test still owns the record and frees it through the address that came back.
    delete reinterpret_cast<int*>(vSeen[0].iValue);
}

// A message a command is expected to post. A negative iValue means that the value is not compared,
// as for the copied texts, which use -1.
struct Posted {
    int iId;
    intptr_t iValue;
    const char* sText;  // null: not compared
};

// One command with its argument, its result and its messages. The argument is a function, called
// only when the row runs: Text and Int each reuse one buffer, so arguments made while the table is
// built would all show the last text or number.
struct ExecuteRow {
    const char* sName;
    int iCommand;
    std::function<void*()> fArgument;
    bool bResult;
    std::vector<Posted> vPosted;
};

int g_iIntArgument = 0;
char g_aText[256];
// Returns a shared buffer that the next call overwrites. At most 255 characters are copied; the
// last byte is never written and stays 0 as a global starts, so the text is always terminated.
void* Text(const char* s) {
    std::strncpy(g_aText, s, sizeof(g_aText) - 1);
    return g_aText;
}
// For commands that read an int through the pointer they get.
void* Int(int i) {
    g_iIntArgument = i;
    return &g_iIntArgument;
}
// For commands that take the number in the pointer itself; the result must not be dereferenced.
void* Number(intptr_t i) {
    return reinterpret_cast<void*>(i);
}
void* None() {
    return nullptr;
}

TEST_F(VirtualGUITest, ExecuteCommandsPostWhatTheyShould) {
    // The rows run in this order on one layer, so a row sees the state left by those before it. An
    // empty message list is a check too: the command must post nothing. Result and messages are
    // separate matters: the unhandled codes 24 and 99 return true, while a refused command 74
    // returns false, and none of the three posts anything.
    const std::vector<ExecuteRow> vRows = {
        {"pause on posts 5078", 0, None, true, {{5078, 0, nullptr}}},
        {"share on posts 5079", 1, None, true, {{5079, 0, nullptr}}},
        {"presenter assignment copies the text", 2, [] { return Text("assigned"); }, true,
         {{5132, -1, "assigned"}}},
        {"command 4 copies the text", 4, [] { return Text("four"); }, true, {{5133, -1, "four"}}},
        {"command 5 posts 5080", 5, None, true, {{5080, 0, nullptr}}},
        {"command 6 posts 5081", 6, None, true, {{5081, 0, nullptr}}},
        {"alert is posted as a copy", 8, [] { return Text("<HEADER>h</HEADER><CONTENT>c</CONTENT>"); },
         true, {{5077, -1, "<HEADER>h</HEADER><CONTENT>c</CONTENT>"}}},
        {"command 9 does nothing", 9, None, true, {}},
        {"command 20 does nothing", 20, None, true, {}},
        {"command 25 does nothing", 25, None, true, {}},
        {"text with a content element is posted unchanged", 13,
         [] { return Text("<CONTENT>x</CONTENT>"); }, true, {{5077, -1, "<CONTENT>x</CONTENT>"}}},
        {"plain text is wrapped", 13, [] { return Text("plain"); }, true,
         {{5077, -1, "<CONTENT>plain</CONTENT>"}}},
        {"lock and close without a recording closes silently", 14, None, true, {{5083, 0, nullptr}}},
        {"command 16 posts 5096", 16, None, true, {{5096, 0, nullptr}}},
        {"command 17 posts 5089", 17, None, true, {{5089, 0, nullptr}}},
        {"command 23 posts 5050", 23, None, true, {{5050, 0, nullptr}}},
        {"command 24 is unhandled", 24, None, true, {}},
        {"Y posts 5091 with 1", 27, [] { return Text("Y"); }, true, {{5091, 1, nullptr}}},
        {"lower-case y posts 5091 with 0", 27, [] { return Text("y"); }, true, {{5091, 0, nullptr}}},
        {"schedule edit posts 5093", 29, None, true, {{5093, 0, nullptr}}},
        {"inactive annotation posts nothing", 33, None, true, {}},
        {"command 34 posts the int", 34, [] { return Int(7); }, true, {{5085, 7, nullptr}}},
        {"command 46 posts 5112", 46, None, true, {{5112, 0, nullptr}}},
        {"host meeting on posts the argument", 47, [] { return Number(3); }, true, {{5113, 3, nullptr}}},
        {"attendee meeting on posts the argument", 48, [] { return Number(4); }, true,
         {{5114, 4, nullptr}}},
        {"command 53 posts the argument", 53, [] { return Number(9); }, true, {{5115, 9, nullptr}}},
        {"command 57 posts the argument", 57, [] { return Number(2); }, true, {{5117, 2, nullptr}}},
        {"command 59 posts the argument", 59, [] { return Number(1); }, true, {{5103, 1, nullptr}}},
        {"command 60 posts the argument", 60, [] { return Number(1); }, true, {{5104, 1, nullptr}}},
        {"command 61 posts 5129", 61, None, true, {{5129, 0, nullptr}}},
        {"display format change posts 5138", 62, None, true, {{5138, 0, nullptr}}},
        {"command 66 posts 5141", 66, None, true, {{5141, 0, nullptr}}},
        {"command 67 posts 5144 with 0", 67, None, true, {{5144, 0, nullptr}}},
        {"command 71 posts 5144 with the argument", 71, [] { return Number(6); }, true,
         {{5144, 6, nullptr}}},
        {"command 72 posts 5160", 72, None, true, {{5160, 0, nullptr}}},
        {"a code beyond the table is unhandled", 99, [] { return Text("x"); }, true, {}},
        {"system information is not sent without the user's yes", 74, [] { return Text("Host"); }, false, {}},
        {"service start fails over to remote printing", 12, None, false, {}},
        {"a reboot is refused but the command is done", 11,
         [] {
             // Static, as are the records in the rows below, because the lambda returns its
             // address and Execute reads it after the lambda has ended.
             static bool bSafeMode = true;
             return static_cast<void*>(&bSafeMode);
         },
         true, {}},
        {"a reboot without a flag is refused too", 11, None, true, {}},
        {"viewer sizes go to the front end", 42,
         [] {
             static ViewerSizes uSizes {1920, 1080, 1280, 720};
             return static_cast<void*>(&uSizes);
         },
         true, {{5101, 0, nullptr}}},
        {"viewer title goes to the front end", 43, [] { return Text("Presenter"); }, true,
         {{5102, 0, "Presenter"}}},
        {"viewer window detached", 45, None, true, {}},
        {"schedule save of the service record posts 5094", 30,
         [] {
             // With both bytes set, 5094 is posted with the value 1; with both clear, the row
             // after this one posts nothing.
             static uint8_t aRecord[2] = {1, 1};
             return static_cast<void*>(aRecord);
         },
         true, {{5094, 1, nullptr}}},
        {"schedule save with nothing set does nothing", 31,
         [] {
             static uint8_t aRecord[2] = {0, 0};
             return static_cast<void*>(aRecord);
         },
         true, {}},
        {"command 44 posts the annotation state", 44, [] { return Number(0x1234); }, true,
         {{5163, 0, nullptr}}},
    };
    for (const ExecuteRow& uRow : vRows) {
        SCOPED_TRACE(uRow.sName);
        EXPECT_EQ(m_pGUI->Execute(uRow.iCommand, uRow.fArgument()), uRow.bResult);
        auto vSeen = m_uFrontEnd.Flush();
        // Must stop the test on a mismatch: the loop below uses the index of vSeen in vPosted and
        // would run past its end.
        ASSERT_EQ(vSeen.size(), uRow.vPosted.size());
        for (size_t i = 0; i < vSeen.size(); ++i) {
            EXPECT_EQ(vSeen[i].iId, uRow.vPosted[i].iId);
            if (uRow.vPosted[i].iValue >= 0) {
                EXPECT_EQ(vSeen[i].iValue, uRow.vPosted[i].iValue);
            }
            if (uRow.vPosted[i].sText) {
                EXPECT_EQ(vSeen[i].sText, uRow.vPosted[i].sText);
            }
        }
    }
    // The first row ran the pause command, yet the presenter dialog does not count as paused when
    // the table is done.
    EXPECT_FALSE(m_pGUI->m_oPresenterControlDialog->IsPaused());
}

// The control service does not exist here: every start is refused, the remote-printing
// thread takes over, and only a remote-access meeting (type 2) tells the user.
TEST_F(VirtualGUITest, ServiceStartIsRefusedWithTheAlertOnlyInRemoteAccessMeetings) {
    struct Row {
        const char* sName;
        int iMeetingType;
        bool bRunService;
        size_t iAlerts;
    };
    // Meeting type 2 appears twice: it gives one alert as long as bRunService is false and none
    // when it is true, so that flag outweighs the meeting type.
    const Row aRows[] = {
        {"remote-support meeting: refused silently", 1, false, 0},
        {"remote-access meeting: refused with the alert", 2, false, 1},
        {"ordinary meeting: refused silently", 0, false, 0},
        {"run by the service: refused at once", 2, true, 0},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        // Changes a copy of the current values, so that the folder set by SetUp stays in force.
        GUIEnvironment::ClientValues v = GUIEnvironment::GetClientValues();
        v.m_iMeetingType = r.iMeetingType;
        v.m_bRunService = r.bRunService;
        GUIEnvironment::SetClientValues(v);
        EXPECT_FALSE(m_pGUI->Execute(GUICommand::START_GD_SERVICE, nullptr));
        EXPECT_FALSE(g_bTriggeredService);
        auto vSeen = m_uFrontEnd.Flush();
        ASSERT_EQ(vSeen.size(), r.iAlerts);
        for (const auto& u : vSeen) {
            EXPECT_EQ(u.iId, VirtualGUI_ALERT_PhysicalGUI);
            // rfind with position 0 can match at the very start only, so this asks whether the
            // text begins with the header element.
            EXPECT_EQ(u.sText.rfind("<HEADER>", 0), 0u);
            EXPECT_NE(u.sText.find("</HEADER><CONTENT>"), std::string::npos);
        }
        // Called directly, without Execute, the three operations are refused in each kind of
        // meeting too.
        EXPECT_FALSE(m_pGUI->StartRERerodud());
        EXPECT_FALSE(m_pGUI->ForceReboot(true));
        EXPECT_FALSE(m_pGUI->ForceReboot(false));
        // Drops whatever the direct calls posted, so the next row counts the alerts of its own
        // command only.
        m_uFrontEnd.Flush();
    }
}

// The front end counts its choices from 0 and the caller gets them from 1, so 0 becomes 1 and 1
// becomes 2. An answer outside these, 5 here, writes 0 and fails the command.
TEST_F(VirtualGUITest, ChoiceCommandsMapTheFrontEndsAnswer) {
    struct Row {
        const char* sName;
        int iCommand;
        bool bAvailable;
        int iFrontEndAnswer;
        bool bResult;
        int iWritten;
    } aRows[] = {
        {"7 unavailable fails and leaves the answer", 7, false, 0, false, -5},
        {"7 answer 0 becomes 1", 7, true, 0, true, 1},
        {"7 answer 1 becomes 2", 7, true, 1, true, 2},
        {"21 answer 0 becomes 1", 21, true, 0, true, 1},
        {"21 answer 1 becomes 2", 21, true, 1, true, 2},
        {"21 answer 5 writes 0 and fails", 21, true, 5, false, 0},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        m_uFrontEnd.m_bChoiceAvailable = r.bAvailable;
        m_uFrontEnd.m_iChoiceAnswer = r.iFrontEndAnswer;
        // No answer maps to -5, so finding it afterwards proves that the command wrote nothing.
        int iAnswer = -5;
        EXPECT_EQ(m_pGUI->Execute(r.iCommand, &iAnswer), r.bResult);
        EXPECT_EQ(iAnswer, r.iWritten);
    }
    // Still 2 although the last row failed and wrote 0 to the caller: a refused answer does not
    // replace the choice kept in the meeting.
    EXPECT_EQ(m_pGUI->m_oGUIMeeting->m_iFrontEndChoice, 2);
}

TEST_F(VirtualGUITest, SynchronousCommandsRunOnTheCallersThread) {
    m_pGUI->Execute(62, nullptr);
    // No waiting: the front end was called before Execute returned, on this thread.
    EXPECT_EQ(m_uFrontEnd.m_iUpdates, 1);
    // Equal thread ids show a direct call; a message through the queue would have come from the
    // delivering thread.
    EXPECT_EQ(m_uFrontEnd.m_uUpdateThread, std::this_thread::get_id());

    // The first argument is the user, who comes back as m_iDrawnUser; the 42 in the first pixel
    // byte shows that this frame's own picture arrived.
    CameraFrame* pFrame = CameraFrame::Create(5, 4, 2);
    ASSERT_NE(pFrame, nullptr);
    pFrame->m_pPixels[0] = 42;
    EXPECT_TRUE(m_pGUI->Execute(63, pFrame));  // the frame passes to the GUI layer
    EXPECT_EQ(m_uFrontEnd.m_iDrawnUser, 5);
    EXPECT_EQ(m_uFrontEnd.m_iDrawnFirstByte, 42);
    EXPECT_EQ(m_uFrontEnd.m_uDrawThread, std::this_thread::get_id());

    // A frame of a user beyond the table is freed as well (no slot, no overrun).
    CameraFrame* pFar = CameraFrame::Create(4000, 1, 1);
    EXPECT_TRUE(m_pGUI->Execute(63, pFar));

    // The flag is the pointer value itself, not something it points to.
    EXPECT_TRUE(m_pGUI->Execute(49, reinterpret_cast<void*>(1)));
    EXPECT_EQ(m_uFrontEnd.m_iWindowThreadFlag, 1);
    EXPECT_FALSE(m_pGUI->Execute(51, nullptr));  // the front end's answer
    // Only the address matters: command 68 must hand the front end the very pointer it was given.
    int iMarker = 0;
    m_pGUI->Execute(68, &iMarker);
    EXPECT_EQ(m_uFrontEnd.m_pForwarded68, &iMarker);
    // The front end's result becomes the result of Execute, so false is set to tell it from a
    // plain success.
    m_uFrontEnd.m_bShowMessageResult = false;
    EXPECT_FALSE(m_pGUI->Execute(
        41, Text("<__MessageHeader__>Title</__MessageHeader__><__Message__>Body</__Message__>")));
    EXPECT_EQ(m_uFrontEnd.m_sShownHeader, "Title");
    EXPECT_EQ(m_uFrontEnd.m_sShownMessage, "Body");
    m_pGUI->RespondPolling(12, "poll");
    EXPECT_EQ(m_uFrontEnd.m_iPollingUser, 12);
    EXPECT_EQ(m_uFrontEnd.m_sPollingText, "poll");
    // The commands above also posted messages, which are not compared here; the flush takes them
    // out of the queue, which outlives this test.
    m_uFrontEnd.Flush();
}

TEST_F(VirtualGUITest, SystemInformationIsParsedAndAnnounced) {
    const char* sInfo = "<__PROCESS__>Zeta\nalpha\nBeta\n</__PROCESS__>";
    // Allocated with new[] because command 55 keeps and frees the text; the shared buffer of Text
    // would not do here.
    char* pText = new char[std::strlen(sInfo) + 1];
    std::strcpy(pText, sInfo);
    EXPECT_TRUE(m_pGUI->Execute(55, pText));  // the text passes to the GUI layer
    auto vSeen = m_uFrontEnd.Flush();
    ASSERT_EQ(vSeen.size(), 1u);
    EXPECT_EQ(vSeen[0].iId, 5116);
    // Sorted without regard to case: by byte values Beta and Zeta would come before alpha. The
    // line break after the last name adds no empty entry.
    EXPECT_EQ(m_pGUI->m_oGUIMeeting->m_lProcesses,
              (std::vector<std::string> {"alpha", "Beta", "Zeta"}));
}

// A private desktop whose browser (the http and https handler) is a script that appends the
// address it was given to a file; the real xdg-open in its generic mode finds it.
class RecordingBrowser {
public:
    // Sets up the folder and then the environment. The folder name must end in a slash, since
    // names are appended to it directly.
    explicit RecordingBrowser(const std::string& sFolder) : m_sFolder(sFolder) {
        // The parent comes before its child, as mkdir makes one level only.
        for (const char* s : {"config", "data", "data/applications"})
            mkdir((m_sFolder + s).c_str(), 0700);
        m_sRecorded = m_sFolder + "opened.txt";
        // Appends, so that several openings would all be on record, one to a line. The quotes
        // around $1 and the %s format keep the address unchanged, whatever characters it holds.
        // The mode 0755 lets the script be run.
        Write(m_sFolder + "record.sh", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + m_sRecorded + "'\n", 0755);
        // The desktop entry claims both web schemes, and the opener puts the address in place of
        // %u.
        Write(m_sFolder + "data/applications/recorder.desktop",
              "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + m_sFolder +
                  "record.sh %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
        Write(m_sFolder + "config/mimeapps.list",
              "[Default Applications]\nx-scheme-handler/http=recorder.desktop\nx-scheme-handler/https=recorder.desktop\n");
        Set("XDG_CONFIG_HOME", m_sFolder + "config");
        Set("XDG_DATA_HOME", m_sFolder + "data");
        // Both search lists point to a folder that is not made here, so the handlers installed on
        // the machine are not found and no real browser starts.
        Set("XDG_CONFIG_DIRS", m_sFolder + "none");
        Set("XDG_DATA_DIRS", m_sFolder + "none");
        // Without these the opener recognises no particular desktop and takes its generic way.
        // BROWSER has to go because it would name a browser ahead of the handler set up above.
        for (const char* s : {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                              "KDE_SESSION_VERSION", "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID", "BROWSER",
                              "DISPLAY"})
            Set(s, std::nullopt);
        // The opener looks for the desktop's handlers only when some display is named; none is
        // ever connected to.
        Set("WAYLAND_DISPLAY", std::string("quillora-test-display"));
    }
    ~RecordingBrowser() {
        // Undone in reverse order, so that a variable set twice would end with its first, original
        // value.
        for (auto it = m_vSaved.rbegin(); it != m_vSaved.rend(); ++it) {
            // A variable that did not exist before is removed, not set to an empty text, which
            // programs can tell apart.
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }
    // The addresses opened so far, once at least iCount arrived (or after 60 s).
    std::vector<std::string> WaitForOpened(size_t iCount) {
        const auto uDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::vector<std::string> v;
        do {
            // Each pass reads the whole file again, so the lines of the pass before must go. As
            // long as the script has not run there is no file, the list stays empty and the wait
            // goes on.
            v.clear();
            std::ifstream f(m_sRecorded);
            for (std::string s; std::getline(f, s);)
                v.push_back(s);
            if (v.size() >= iCount)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < uDeadline);
        // At the deadline this returns what there is, perhaps fewer than iCount; the caller's
        // comparison then fails with the list shown.
        return v;
    }

private:
    static void Write(const std::string& sPath, const std::string& sText, mode_t iMode = 0644) {
        // The stream is a temporary that closes the file at the end of this statement, so the text
        // is on disk before the mode is set.
        std::ofstream(sPath) << sText;
        chmod(sPath.c_str(), iMode);
    }
    void Set(const char* sName, const std::optional<std::string>& sValue) {
        const char* pOld = std::getenv(sName);
        // The old value is copied at once, because the pointer from getenv may no longer hold
        // after the setenv below.
        m_vSaved.push_back({sName, pOld ? std::optional<std::string>(pOld) : std::nullopt});
        if (sValue)
            setenv(sName, sValue->c_str(), 1);
        else
            unsetenv(sName);
    }
    std::string m_sFolder;
    std::string m_sRecorded;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_vSaved;
};

// Command 10 opens the fail-over page in the browser and closes; an address that is no web
// page is refused (never handed to the opener) and the client closes all the same.
TEST_F(VirtualGUITest, TheFailOverPageOpensInTheBrowserAndOtherAddressesAreRefused) {
    // Lives until the end of the test body, so the environment is restored before TearDown shuts
    // the layer down.
    RecordingBrowser uBrowser(m_uFolder.Path());
    // Holds escaped characters and a bare &, at which an unquoted shell command would cut the
    // address; it has to arrive exactly as written.
    const std::string sPage = "https://as.example/as/wapi/attendee_fail_over?id=4711&password=p%20w%26x&name=Ann";
    // A local file, a word that the opener would read as an option, and a script address: none
    // begins with a web scheme.
    for (const char* sRefused : {"file:///etc/passwd", "--help", "javascript:alert(1)"}) {
        EXPECT_TRUE(m_pGUI->Execute(GUICommand::OPEN_ADDRESS_AND_EXIT, Text(sRefused))) << sRefused;
        auto vSeen = m_uFrontEnd.Flush();
        ASSERT_EQ(vSeen.size(), 1u) << sRefused;
        EXPECT_EQ(vSeen[0].iId, 5083) << sRefused << ": the exit goes on";
    }
    EXPECT_TRUE(m_pGUI->Execute(GUICommand::OPEN_ADDRESS_AND_EXIT, Text(sPage.c_str())));
    auto vSeen = m_uFrontEnd.Flush();
    ASSERT_EQ(vSeen.size(), 1u);
    EXPECT_EQ(vSeen[0].iId, 5083);
    // The whole list is compared, so an address recorded ahead of the page would fail the test as
    // well.
    EXPECT_EQ(uBrowser.WaitForOpened(1), std::vector<std::string>{sPage}) << "only the web page reached the browser";
}

TEST_F(VirtualGUITest, ExitPostsExactlyOneMessage) {
    // Without a text the exit is the silent 5083 and m_bExitRequested stays false; with a text it
    // is 5084 and the flag turns true.
    m_pGUI->Exit(nullptr, false);
    auto vSeen = m_uFrontEnd.Flush();
    ASSERT_EQ(vSeen.size(), 1u);
    EXPECT_EQ(vSeen[0].iId, 5083);
    EXPECT_FALSE(m_pGUI->m_bExitRequested.load());
    EXPECT_TRUE(m_pGUI->m_bExitCalled.load());

    m_pGUI->Exit("bye", false);
    vSeen = m_uFrontEnd.Flush();
    // The earlier exit does not swallow this one: each call of Exit on the same layer posts its
    // own single message.
    ASSERT_EQ(vSeen.size(), 1u);
    EXPECT_EQ(vSeen[0].iId, 5084);
    EXPECT_EQ(vSeen[0].sText,
              "<__Message__>bye</__Message__><__ExitDueToNoConnection__>N</__ExitDueToNoConnection__>");
    EXPECT_TRUE(m_pGUI->m_bExitRequested.load());

    // The second argument turns the element from N to Y, which tells the front end that the
    // connection was lost.
    m_pGUI->Exit("gone", true);
    vSeen = m_uFrontEnd.Flush();
    ASSERT_EQ(vSeen.size(), 1u);
    EXPECT_NE(vSeen[0].sText.find("<__ExitDueToNoConnection__>Y</__ExitDueToNoConnection__>"),
              std::string::npos);
    EXPECT_TRUE(m_pGUI->m_bExitDueToNoConnection.load());
}

TEST_F(VirtualGUITest, ExitWaitsForARecordingBeingSaved) {
    // Only the flag is set; no recording runs behind it.
    m_pGUI->m_oGUIRecorder->m_oProprietary->m_bRecording = true;
    m_pGUI->Exit("bye", true);
    EXPECT_TRUE(m_pGUI->Execute(14, nullptr));
    auto vSeen = m_uFrontEnd.Flush();
    // Both ways out, Exit and the lock-and-close command 14, are put off: each posts 5086 with 1
    // in place of a closing message.
    ASSERT_EQ(vSeen.size(), 2u);
    for (const auto& m : vSeen) {
        EXPECT_EQ(m.iId, 5086);
        EXPECT_EQ(m.iValue, 1);
    }
    EXPECT_TRUE(m_pGUI->m_oGUIRecorder->m_oProprietary->m_bNotifyWhenSaved.load());
    // The hand-over ends with the silent close the exit was waiting for.
    EXPECT_TRUE(m_pGUI->Execute(54, nullptr));
    m_pGUI->m_oGUIRecorder->Stop();
    vSeen = m_uFrontEnd.Flush();
    // Two exits were put off but a single close follows, and it is the silent 5083, not the 5084
    // that the text given to Exit would otherwise bring.
    ASSERT_EQ(vSeen.size(), 1u);
    EXPECT_EQ(vSeen[0].iId, 5083);
    EXPECT_FALSE(m_pGUI->m_oGUIRecorder->IsRecording());
}

TEST_F(VirtualGUITest, RelaysPostTheirRecords) {
    // Both texts are handed over with the call and not freed here. The sizes count the terminator:
    // 5 + 1 and 2 + 1.
    char* sSender = new char[6];
    std::strcpy(sSender, "Alice");
    char* sMessage = new char[3];
    std::strcpy(sMessage, "hi");
    EXPECT_TRUE(m_pGUI->DisplayChatMessage(sSender, 3, 0, sMessage, 0));
    m_pGUI->UpdateSpeakerList("Bob");
    m_pGUI->AudioDeviceVolumeControlValue({"mic", "50"}, false, nullptr);
    m_pGUI->AudioDeviceVolumeControlValue({"spk", "10"}, true, nullptr);
    m_pGUI->RespondSendFile("/dir", 2, false);
    m_pGUI->RespondSendFile("/dir", 2, true);
    m_pGUI->AudioDeviceVolumeMeasurement(77);
    auto vSeen = m_uFrontEnd.Flush();
    // Seven calls give six messages, since the send with false posts none. The order of the calls
    // is the order of delivery, so each message is checked by its place.
    ASSERT_EQ(vSeen.size(), 6u);
    EXPECT_EQ(vSeen[0].iId, 5111);
    EXPECT_EQ(vSeen[0].sText, "Alice|hi");
    EXPECT_EQ(vSeen[1].iId, 5066);
    // The speaker's name is read from the meeting object, where the layer keeps it as the status
    // text.
    EXPECT_EQ(m_pGUI->m_oGUIMeeting->GetStatusText(), "Bob");
    EXPECT_EQ(vSeen[2].iId, 5070);
    // The strings of the list are joined with a bar. The second argument picks the message: false
    // gives 5070, true gives 5069.
    EXPECT_EQ(vSeen[2].sText, "mic|50");
    EXPECT_EQ(vSeen[3].iId, 5069);
    EXPECT_EQ(vSeen[4].iId, 5056) << "a refused send posts nothing";
    EXPECT_EQ(vSeen[5].iId, 5067);
    // The measured volume travels in the data field as a plain number, not as a pointer to
    // anything.
    EXPECT_EQ(vSeen[5].iData, 77);
}

TEST_F(VirtualGUITest, SelectSharedMonitorSharesTheNumberedMonitor) {
    ProtectedGlobal::Initialize();
    // Replaces the search for real monitors by two made-up ones with the handles 0x61 and 0x62, so
    // the result does not depend on the machine.
    ProtectedGlobal::m_pGetMonitorList = [](std::vector<MonitorInfo>& v) {
        v.clear();
        for (intptr_t h : {0x61, 0x62}) {
            MonitorInfo m;
            m.m_iWidth = 1280;
            m.m_iHeight = 800;
            m.m_vMonitorHandle = h;
            v.push_back(m);
        }
    };
    // Reads the list through the new hook; without it the commands would work on whatever list was
    // there before.
    ProtectedGlobal::GetInstance()->RefreshMonitorList();
    struct Row {
        int iMonitor;
        bool bResult;
        intptr_t hShared;
    };
    // Numbers count from 1, so 2 is the second handle, 0x62. The order matters: 3 does not exist
    // and must leave the 0x61 of the row before in place. 0 succeeds and sets the handle to 0.
    const Row aRows[] = {{2, true, 0x62}, {1, true, 0x61}, {3, false, 0x61}, {0, true, 0}};
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.iMonitor);
        int iMonitor = r.iMonitor;
        EXPECT_EQ(m_pGUI->Execute(GUICommand::SELECT_SHARED_MONITOR, &iMonitor), r.bResult);
        EXPECT_EQ(LockedRecord<SharedMonitorRecord>::Get().hMonitor, r.hShared);
    }
    // The hook is static, so it is taken out again for later tests.
    ProtectedGlobal::m_pGetMonitorList = nullptr;
}

// Builds two layers one after the other to show that the first leaves no pointers behind that
// hinder the second, while undelivered messages do pass from one to the other.
TEST(VirtualGUILifetime, ConstructAndShutDownTwiceInOneProcess) {
    EnterConverterMode();
    GUITestFolder uFolder;
    ASSERT_FALSE(uFolder.Path().empty());
    for (int iRound = 0; iRound < 2; ++iRound) {
        SCOPED_TRACE(iRound);
        GUIEnvironment::ResetForTesting();
        GUIEnvironment::ClientValues v;
        v.m_sCurrentDirectory = uFolder.Path();
        GUIEnvironment::SetClientValues(v);
        // Made before the layer and so still there when the layer is shut down and freed.
        FakeFrontEnd uFrontEnd;
        auto pGUI = std::make_unique<VirtualGUI>();
        // The layer and its client interface are reachable through several static pointers, all of
        // which must lead to this round's objects and not to those of the round before.
        EXPECT_EQ(VirtualGUI::m_oVirtualGUISingleton, pGUI.get());
        EXPECT_EQ(GUI::m_oGUI, pGUI.get());
        EXPECT_EQ(g_oClientInterface, pGUI->m_oClientInterface);
        EXPECT_EQ(pGUI->m_oClientInterface->m_oGUI, pGUI.get());
        EXPECT_EQ(pGUI->m_iMyFrameHeight, 24);
        EXPECT_NE(pGUI->m_oGUITimer, nullptr);
        // Posted before a front end is registered, so it must be held and come out after anything
        // older.
        PostGUIMessage(6200 + iRound, 0, nullptr);
        pGUI->RegisterFrontEnd(&uFrontEnd);
        auto vSeen = uFrontEnd.Flush();
        ASSERT_FALSE(vSeen.empty());
        if (iRound == 1) {
            // Posted while the first layer had no front end: kept across the shutdown.
            ASSERT_GE(vSeen.size(), 2u);
            // In round 1 the last two messages are 6300 from the first layer and then 6201: the
            // older one goes first although its layer is gone.
            EXPECT_EQ(vSeen[vSeen.size() - 2].iId, 6300);
        }
        EXPECT_EQ(vSeen.back().iId, 6200 + iRound);
        if (iRound == 0) {
            // Leaves the first layer without a front end, so that 6300 stays in the queue and the
            // shutdown has nobody to notify.
            pGUI->RegisterFrontEnd(nullptr);
            PostGUIMessage(6300, 0, nullptr);
        }
        pGUI->Shutdown();
        pGUI->Shutdown();  // twice is harmless
        // Round 0 ends with no front end registered, hence 0. In round 1 the count is 1 and not 2,
        // so the second Shutdown sends no further notice.
        EXPECT_EQ(uFrontEnd.m_iExits, iRound == 0 ? 0 : 1) << "the exit notice goes to the front end of the time";
        // Checked before the layer is freed: it is Shutdown, not the destructor, that must clear
        // these.
        EXPECT_EQ(VirtualGUI::m_oVirtualGUISingleton, nullptr);
        EXPECT_EQ(GUI::m_oGUI, nullptr);
        EXPECT_EQ(g_oClientInterface, nullptr);
        pGUI.reset();
    }
    GUIEnvironment::ResetForTesting();
}

// Once RegisterFrontEnd(nullptr) has returned, the caller may destroy the old front end. It must
// therefore not return while a delivery is still inside that object.
TEST_F(VirtualGUITest, UnregisteringWaitsForTheBatchBeingDelivered) {
    m_uFrontEnd.BlockOn(7100);
    PostGUIMessage(7100, 0, nullptr);
    ASSERT_TRUE(m_uFrontEnd.WaitBlocked());
    std::atomic<bool> bUnregistered {false};
    // On a thread of its own, because the call blocks until Release, which this thread has yet to
    // make.
    std::thread uOther([&] {
        m_pGUI->RegisterFrontEnd(nullptr);
        bUnregistered = true;
    });
    // Gives the other thread time to get into RegisterFrontEnd before the flag is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(bUnregistered.load()) << "the front end is still inside a delivery";
    m_uFrontEnd.Release();
    uOther.join();
    EXPECT_TRUE(bUnregistered.load());
    // Registered again so that the flush has a front end to deliver to.
    m_pGUI->RegisterFrontEnd(&m_uFrontEnd);
    m_uFrontEnd.Flush();
}

TEST(VirtualGUILifetime, ALayerStillStandingAtExitEndsCleanly) {
    // This style starts the test program afresh for the child. A plain fork would copy only the
    // calling thread, while other threads of this process might hold locks at that moment.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // std::exit runs the destructors of static objects while the layer still stands and message
    // 6400 may still be queued. The process has to get through that and end with 0, not by a
    // signal.
    EXPECT_EXIT(
        {
            EnterConverterMode();
            GUITestFolder uFolder;
            GUIEnvironment::ClientValues v;
            v.m_sCurrentDirectory = uFolder.Path();
            GUIEnvironment::SetClientValues(v);
            new VirtualGUI();  // kept for the life of the process, as the conversion does
            PostGUIMessage(6400, 0, nullptr);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(VirtualGUILifetime, AFacadeThatRefusesToStartLeavesNoLayerBehind) {
    // The live client without a dictionary beside the program refuses to start.
    g_bRecordPlay = false;
    // Both flags off means a live client. They are set before the construction, which is where the
    // refusal comes.
    g_bRecordConverter = false;
    InstallUpperLayers();
    GUITestFolder uFolder;
    GUIEnvironment::ResetForTesting();
    GUIEnvironment::ClientValues v;
    v.m_sCurrentDirectory = uFolder.Path();
    GUIEnvironment::SetClientValues(v);
    try {
        VirtualGUI uGUI;
        SUCCEED() << "the facade started (an earlier start in this process is not repeated)";
    } catch (const std::exception&) {
        // When a constructor throws, the object's destructor does not run. The constructor itself
        // therefore has to take back the static pointers, or they would lead to a layer that never
        // came to be.
        EXPECT_EQ(VirtualGUI::m_oVirtualGUISingleton, nullptr);
        EXPECT_EQ(GUI::m_oGUI, nullptr);
    }
    // The flags are shared by the whole process, so the converter mode the other tests expect is
    // set again.
    EnterConverterMode();
    GUIEnvironment::ResetForTesting();
}

TEST(VirtualGUIDeleteFolder, RemovesTheTreeButNeverFollowsALink) {
    GUITestFolder uFolder;
    ASSERT_FALSE(uFolder.Path().empty());
    // Stands beside the tree, not in it; only the link made below leads here.
    std::string sOutside = uFolder.Path() + "outside.txt";
    std::ofstream(sOutside) << "keep";
    std::string sTree = uFolder.Path() + "tree";
    ASSERT_EQ(mkdir(sTree.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((sTree + "/sub").c_str(), 0700), 0);
    std::ofstream(sTree + "/sub/file.txt") << "x";
    std::ofstream(sTree + "/readonly.txt") << "y";
    // Removing a file needs write permission on its folder, not on the file, so mode 0400 must not
    // stop the deletion.
    chmod((sTree + "/readonly.txt").c_str(), 0400);
    ASSERT_EQ(symlink(sOutside.c_str(), (sTree + "/link").c_str()), 0);
    // Leads to the folder that holds the tree. Following it would delete outside.txt and come
    // round to the tree again without end.
    ASSERT_EQ(symlink(uFolder.Path().c_str(), (sTree + "/dirlink").c_str()), 0);
    EXPECT_TRUE(VirtualGUI::DeleteFolder(sTree));
    struct stat st {};
    // lstat looks at the name itself and follows no link, so a result other than 0 means that the
    // entry is gone.
    EXPECT_NE(lstat(sTree.c_str(), &st), 0);
    EXPECT_EQ(lstat(sOutside.c_str(), &st), 0) << "the link's target stays";
    EXPECT_FALSE(VirtualGUI::DeleteFolder(sTree)) << "a missing folder is reported";
}

}  // namespace

// A program that installs nothing above the GUI layer gets the layer's own objects only: the
// camera frame still reaches the front end and the layouts, the lower layers still reach the
// layer through ClientBase, and what needs the facade does nothing and frees what it was given.
TEST(VirtualGUILifetime, WithoutTheUpperLayersTheLayerStandsAlone) {
    EnterConverterMode();
    // Kept to be put back at the end; both pointers are static, and other tests in this process
    // need the services.
    VirtualGUIFacade* pFacade = VirtualGUI::m_pFacadeServices;
    VirtualGUIServices* pSharing = VirtualGUI::m_pSharingServices;
    VirtualGUI::m_pFacadeServices = nullptr;
    VirtualGUI::m_pSharingServices = nullptr;
    GUIEnvironment::ResetForTesting();
    {
        // In a block of its own, so that the layer is gone before the services are restored.
        VirtualGUI uGUI;
        // Null for what the two services would have made; the layer's own video, viewer and
        // connection objects below must exist all the same.
        EXPECT_EQ(uGUI.m_oClientInterface, nullptr);
        EXPECT_EQ(uGUI.m_oMessageHandler, nullptr);
        EXPECT_EQ(uGUI.m_oApplicationSharingMonitor, nullptr);
        EXPECT_NE(uGUI.m_oGUIHDVideo, nullptr);
        EXPECT_NE(uGUI.m_oGUIViewer, nullptr);
        EXPECT_NE(uGUI.m_oGUIConnectionInfo, nullptr);
        EXPECT_NE(ClientBase::m_pExecuteGUI, nullptr);
        EXPECT_NE(ClientBase::m_pPostToGUI, nullptr);
        EXPECT_NE(ClientBase::m_pUpdateGUIParticipantList, nullptr);

        FakeFrontEnd uFrontEnd;
        uGUI.RegisterFrontEnd(&uFrontEnd);
        CameraFrame* pFrame = CameraFrame::Create(6, 2, 2);
        ASSERT_NE(pFrame, nullptr);
        pFrame->m_pPixels[0] = 17;
        // Takes the way of the lower layers, through the function pointer in ClientBase, with the
        // frame's address as a number. The frame is given away with the call.
        ClientBase::ExecuteGUI(GUICommand::CAMERA_FRAME, reinterpret_cast<intptr_t>(pFrame));
        EXPECT_EQ(uFrontEnd.m_iDrawnUser, 6);
        EXPECT_EQ(uFrontEnd.m_iDrawnFirstByte, 17);

        // These calls report success although nothing stands behind them, so a caller need not
        // know whether a facade is installed.
        EXPECT_TRUE(uGUI.Execute(GUICommand::START_RECORD_SAVING, nullptr));
        EXPECT_TRUE(uGUI.Execute(GUICommand::DISPLAY_MEETING_PANEL, nullptr));
        EXPECT_TRUE(uGUI.ReceiveRespondSendFile(1, 2, nullptr));
        // The brackets set all 8 bytes to 0, which makes this a terminated text.
        char* sInformation = new char[8]();  // the command takes the text
        EXPECT_TRUE(uGUI.Execute(GUICommand::DISPLAY_REMOTE_SYSTEM_INFORMATION, sInformation));
        EXPECT_TRUE(uGUI.UpdateParticipantList());
        // The front end was declared after the layer and is destroyed first, so the layer must let
        // go of it here.
        uGUI.RegisterFrontEnd(nullptr);
        uGUI.Shutdown();
        EXPECT_EQ(GUI::m_oGUI, nullptr);
        // Shutdown has to clear the three function pointers, or the lower layers would go on
        // calling into a layer that is gone.
        EXPECT_EQ(ClientBase::m_pExecuteGUI, nullptr);
        EXPECT_EQ(ClientBase::m_pPostToGUI, nullptr);
        EXPECT_EQ(ClientBase::m_pUpdateGUIParticipantList, nullptr);
    }
    // Without a GUI layer a message's data is freed, not kept.
    ClientBase::PostToGUI(VirtualGUI_ALERT_PhysicalGUI, 0, new char[4]());
    VirtualGUI::m_pFacadeServices = pFacade;
    VirtualGUI::m_pSharingServices = pSharing;
    GUIEnvironment::ResetForTesting();
}

// A broadcast host's layer hands display-format changes and camera frames to the streaming
// client while its thread runs, and an exit then waits for the stream to end instead of
// closing at once.
TEST_F(VirtualGUITest, StreamingHandOverWhileStreaming) {
    // The event queue is static and may hold events of earlier tests, which would be counted in
    // the first row.
    StreamingClient::EventQueue().Clear();
    // Empties the queue as it lists the event types, so each row starts with none. TakeAll may
    // return null, which gives an empty list.
    auto TakeTypes = [] {
        std::vector<int> v;
        if (auto oList = StreamingClient::EventQueue().TakeAll())
            for (const std::unique_ptr<StreamingEvent>& e : *oList)
                v.push_back(e->m_iType);
        return v;
    };
    // Handing over needs both conditions, join type 5 and user type 1; the second and third rows
    // each miss one of them and must hand over nothing.
    struct Row {
        const char* sWhat;
        int iJoinType;
        int iUserType;
        bool bHandedOver;
    } rows[] = {
        {"broadcast host", 5, 0x01, true},
        {"broadcast attendee", 5, 0x00, false},
        {"host of another meeting", 2, 0x01, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.sWhat);
        ClientBase::m_iJoinMeetingType = r.iJoinType;
        ClientBase::m_iUserType = r.iUserType;
        // Set by hand: no streaming thread runs, so the events stay in the queue to be counted.
        StreamingClient::m_bRunning = true;
        ViewerSizes uSizes;
        EXPECT_TRUE(m_pGUI->Execute(GUICommand::SET_VIEWER_SIZES, &uSizes));
        EXPECT_TRUE(m_pGUI->Execute(GUICommand::CAMERA_DISPLAY_CHANGED, nullptr));
        CameraFrame* pFrame = CameraFrame::Create(6, 4, 2);
        ASSERT_NE(pFrame, nullptr);
        EXPECT_TRUE(m_pGUI->Execute(GUICommand::CAMERA_FRAME, pFrame));
        // The viewer sizes and the camera display change give one display-format event each,
        // followed by the frame, in the order of the commands.
        const std::vector<int> vExpected = r.bHandedOver
                                               ? std::vector<int>{STREAMING_EVENT_DISPLAY_FORMAT,
                                                                  STREAMING_EVENT_DISPLAY_FORMAT, STREAMING_EVENT_CAMERA_FRAME}
                                               : std::vector<int>{};
        EXPECT_EQ(TakeTypes(), vExpected);
        // Takes the messages of this row away, so that the empty flush after the exit speaks of
        // the exit alone.
        m_uFrontEnd.Flush();
    }
    // The exit while the streaming thread runs: the client is told, nothing is posted here.
    m_pGUI->Exit("bye", false);
    // The last row left join type 2 in place, so the exit waits because the stream runs, whatever
    // the kind of meeting.
    EXPECT_TRUE(StreamingClient::m_bExitAfterStop.load());
    EXPECT_TRUE(m_uFrontEnd.Flush().empty());
    // Put back before TearDown, so that Shutdown and later tests do not meet a stream that seems
    // to be running.
    StreamingClient::m_bRunning = false;
    StreamingClient::m_bExitAfterStop = false;
    ClientBase::m_iJoinMeetingType = 0;
    ClientBase::m_iUserType = 0;
}
