// The conversion dialog, driven through its real widgets on the offscreen Qt platform.

#include <gtest/gtest.h>

#ifdef QL_WITHOUT_DIALOG

TEST(CMorvexDlgTest, NeedsQtWidgets) { GTEST_SKIP() << "built without the Qt dialog"; }

#else

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWindow>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "ConverterTestSupport.h"
#include "Recording/Player/PlayController.h"
#include "Recording/Player/PlayReader.h"
#include "Recording/Player/RecordBlock.h"
#include "converter/CMorvexDlg.h"
#include "converter/CustomResolutionDialog.h"
#include "platform/DisplayInfo.h"
#include "platform/PlatformPaths.h"
#include "support/EarlyLog.h"
#include "support/MyLog.h"
#include "tools/FixtureBytes.h"
#include "tools/FixtureScenes.h"
#include "tools/RecordingWriter.h"
#include "tools/ScreenDeltaBuilder.h"
#include "tools/SpeexToneEncoder.h"
#include "tools/TestPattern.h"
#include "tools/TileEncoder.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Runs the dialog thread's events until bDone holds (at most a minute).
template <class F>
bool WaitFor(F bDone, int iTimeoutMs = 60000) {
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
    while (!bDone()) {
        if (std::chrono::steady_clock::now() > tEnd)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void ProcessPendingEvents() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// A recording of a 64 x 48 screen drawn at the first tick, then voice for every tick, in
// blocks of 100 ticks; at tick iResizeAt (when given) the screen becomes 80 x 60. Returns its
// path; an MP4 left from an earlier run is removed.
std::string WriteRecording(const std::string& sName, int iTicks, int iResizeAt = -1) {
    std::string sPath = TestFolder() + "/" + sName;
    std::error_code ec;
    fs::remove(sPath + ".mp4", ec);
    RecordingWriter oWriter;
    EXPECT_TRUE(oWriter.OpenFile(sPath));
    RecordingWriter::Header uHeader;
    uHeader.iBlockDurationInTimer = 100;
    oWriter.WriteHeader(uHeader);
    SpeexToneEncoder oVoice(440.0);
    auto oPicture = TestPattern::Gradient(64, 48, 0);
    for (int n = 0; n < iTicks; ++n) {
        if (n % 100 == 0)
            oWriter.BeginBlock(FixtureScenes::Sections(0, 0, "3.0.519"));
        oWriter.Timer();
        if (n == 0) {
            ScreenDeltaBuilder oDelta;
            oDelta.AddScreenSize(64, 48, 64, 48);
            oDelta.AddTile(2, 0, 0, 64, 48, TileEncoder::EncodePng(oPicture.data(), 64, 48));
            oWriter.ScreenDelta(oDelta.Build(true, 1));
        }
        if (n == iResizeAt) {
            auto oLarger = TestPattern::Gradient(80, 60, 1);
            ScreenDeltaBuilder oDelta;
            oDelta.AddScreenSize(80, 60, 80, 60);
            oDelta.AddTile(2, 0, 0, 80, 60, TileEncoder::EncodePng(oLarger.data(), 80, 60));
            oWriter.ScreenDelta(oDelta.Build(true, 1));
        }
        oWriter.Voice(oVoice.NextPacket());
        if (n % 100 == 99 || n == iTicks - 1) {
            EXPECT_TRUE(oWriter.EndBlock());
        }
    }
    EXPECT_TRUE(oWriter.Close());
    return sPath;
}

// The dialog with a record of what the core posted. It can also hold the core's thread at
// one progress value until the test has acted (pressed "Stop", closed the dialog), so the
// action lands in the middle of the conversion whatever the machine's speed.
class WatchedDialog : public CMorvexDlg {
public:
    void OnPostedMessage(uint32_t iMessage, uintptr_t wParam, intptr_t lParam) override {
        ++m_iPostsEntered;
        {
            std::lock_guard<std::mutex> lock(m_uLock);
            if (iMessage == ConverterCore::WM_CONVERSION_PROGRESS)
                m_vProgress.push_back(static_cast<int>(wParam));
        }
        CMorvexDlg::OnPostedMessage(iMessage, wParam, lParam);
        const int iHoldAt = m_iHoldAt.load();
        if (iMessage == ConverterCore::WM_CONVERSION_PROGRESS && iHoldAt >= 0 &&
            static_cast<int>(wParam) >= iHoldAt) {
            m_iHoldAt = -1;
            const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!m_bActed.load() && std::chrono::steady_clock::now() < tEnd)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // The action's own work (setting the core's stop flag) follows at once on the
            // dialog thread; give it that moment before the tick ends.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    std::vector<int> Progress() {
        std::lock_guard<std::mutex> lock(m_uLock);
        return m_vProgress;
    }

    std::atomic<int> m_iHoldAt {-1};
    std::atomic<bool> m_bActed {false};
    // Posts that reached the dialog's window (before the dialog's own handling, which may wait).
    std::atomic<int> m_iPostsEntered {0};

private:
    std::mutex m_uLock;
    std::vector<int> m_vProgress;
};

// No conversion in view: "Start" in its place (locked while a stopped conversion still saves
// its video), no progress.
bool ShowsNoConversion(const CMorvexDlg& d) {
    return !d.IsConverting() && d.m_pStartButton->isVisible() && d.m_pStopButton->isHidden() &&
           d.m_pProgressBar->isHidden() && d.m_pPercentage->isHidden() && d.m_pPercentage->text().isEmpty();
}

bool IsIdle(const CMorvexDlg& d) { return ShowsNoConversion(d) && d.m_pStartButton->isEnabled(); }

// Chooses the custom entry and submits the given texts; true when the custom dialog took them.
bool SubmitCustom(CMorvexDlg& d, const QString& sWidth, const QString& sHeight) {
    emit d.m_pResolutionList->activated(CMorvexDlg::CUSTOM_RESOLUTION_INDEX);
    CustomResolutionDialog* pCustom = d.m_pCustomDialog;
    if (!pCustom || !WaitFor([&] { return pCustom->isVisible(); }, 5000))
        return false;
    pCustom->m_pWidthEdit->setText(sWidth);
    pCustom->m_pHeightEdit->setText(sHeight);
    pCustom->m_pSubmitButton->click();
    ProcessPendingEvents();
    return !pCustom->isVisible() && pCustom->result() == QDialog::Accepted;
}

size_t AudioTicks(const ProbedMedia& m) { return m.audio.size() / ConverterCore::SAMPLES_PER_TICK; }

// Answers the question about replacing an existing video, when it is open; true when it was.
bool AnswerReplace(CMorvexDlg& d, QMessageBox::StandardButton eAnswer) {
    QMessageBox* pQuestion = d.m_pReplaceQuestion;
    if (!pQuestion || !pQuestion->isVisible())
        return false;
    pQuestion->button(eAnswer)->click();
    ProcessPendingEvents();
    return true;
}

// "Start" for a recording converted before: its video is replaced.
void StartReplacing(CMorvexDlg& d) {
    d.m_pStartButton->click();
    AnswerReplace(d, QMessageBox::Yes);
}

std::string ReadAll(const std::string& sPath) {
    std::ifstream uFile(sPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(uFile), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& sPath, const std::string& sBytes) {
    std::ofstream uFile(sPath, std::ios::binary | std::ios::trunc);
    uFile << sBytes;
}

// The hidden files a video of sOutput is written under until it is whole, as they lie beside it.
std::vector<std::string> HiddenFilesOf(const std::string& sOutput) {
    const std::string sPrefix = "." + fs::path(sOutput).filename().string() + ".";
    std::vector<std::string> v;
    for (const fs::directory_entry& e : fs::directory_iterator(fs::path(sOutput).parent_path()))
        if (e.path().filename().string().rfind(sPrefix, 0) == 0)
            v.push_back(e.path().filename().string());
    return v;
}

// Holds a core's thread in the middle of a tick, as a loaded machine does, until the test
// lets it go.
struct TickGate {
    std::atomic<bool> bHeld {false};
    std::atomic<bool> bReleased {false};
};

// A core that leaves, when the dialog deletes it (its thread has ended), how many ticks it
// replayed: the length of its video.
class CoreCountingTicks : public ConverterCore {
public:
    CoreCountingTicks(int iWidth, int iHeight, const std::string& sPath, std::atomic<int64_t>* pTicksAtEnd)
        : ConverterCore(iWidth, iHeight, sPath), m_pTicksAtEnd(pTicksAtEnd) {}
    ~CoreCountingTicks() override {
        if (m_pTicksAtEnd)
            *m_pTicksAtEnd = GetAccount().iTicks;
    }

private:
    std::atomic<int64_t>* m_pTicksAtEnd;
};

// A core held by its gate in the tick where the recording's screen changes size (the layout
// that change asks for), once it has replayed iAfterTicks.
class CoreHeldInATick : public CoreCountingTicks {
public:
    CoreHeldInATick(int iWidth, int iHeight, const std::string& sPath, TickGate& rGate, int64_t iAfterTicks,
                    std::atomic<int64_t>* pTicksAtEnd = nullptr)
        : CoreCountingTicks(iWidth, iHeight, sPath, pTicksAtEnd), m_rGate(rGate), m_iAfterTicks(iAfterTicks) {}

    void UpdateDisplayFormat() override {
        ConverterCore::UpdateDisplayFormat();
        if (m_rGate.bHeld.load() || GetAccount().iTicks < m_iAfterTicks)
            return;
        m_rGate.bHeld = true;
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!m_rGate.bReleased.load() && std::chrono::steady_clock::now() < tEnd)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

private:
    TickGate& m_rGate;
    const int64_t m_iAfterTicks;
};

// Escape, or the window's close button, as the user gives them.
void CloseAsTheUser(CMorvexDlg& d, bool bEscape) {
    if (bEscape) {
        QKeyEvent uEscape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(&d, &uEscape);
    } else {
        d.close();
    }
}

}  // namespace

struct FirstStartLog;

class CMorvexDlgTest : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        TestFolder();
        static int iArgc = 1;
        static char sName[] = "CMorvexDlgTest";
        static char* pArgv[] = {sName, nullptr};
        s_pApplication = std::make_unique<QApplication>(iArgc, pArgv);
    }
    static void TearDownTestSuite() { s_pApplication.reset(); }

protected:
    void SetUp() override {
        m_oDialog = std::make_unique<WatchedDialog>();
        m_oDialog->show();
        ProcessPendingEvents();
    }
    void TearDown() override {
        m_oDialog.reset();
        ProcessPendingEvents();
    }
    // sName (30 ticks) converted whole at 64 x 48 into sOutput: the earlier video a later Start
    // asks to replace, read into sEarlier.
    void ConvertEarlierVideo(const char* sName, std::string& sInput, std::string& sOutput, std::string& sEarlier) {
        CMorvexDlg& d = *m_oDialog;
        sInput = WriteRecording(sName, 30);
        sOutput = sInput + ".mp4";
        ASSERT_TRUE(SubmitCustom(d, "64", "48"));
        d.m_pPathEdit->setText(QString::fromStdString(sInput));
        d.m_pStartButton->click();
        ASSERT_TRUE(WaitFor([&] { return !d.IsConverting(); }));
        ASSERT_TRUE(WaitFor([&] { return IsIdle(d); }, 5000));
        sEarlier = ReadAll(sOutput);
    }

    // The first Start of the process, as the row says, and the log it leaves (below).
    void ExpectFirstStartLog(const FirstStartLog& r);

    static std::unique_ptr<QApplication> s_pApplication;
    std::unique_ptr<WatchedDialog> m_oDialog;
};
std::unique_ptr<QApplication> CMorvexDlgTest::s_pApplication;

TEST_F(CMorvexDlgTest, OpensIdleWithItsTextsAndTheNineSizes) {
    CMorvexDlg& d = *m_oDialog;
    EXPECT_EQ(d.windowTitle(), "Quillora");
    EXPECT_TRUE(IsIdle(d));
    EXPECT_TRUE(d.m_pLoading->isHidden());
    EXPECT_EQ(d.m_pStartButton->text(), "Start");
    EXPECT_EQ(d.m_pStopButton->text(), "Stop");
    EXPECT_EQ(d.m_pBrowseButton->text(), "...");
    // "Stop" takes the place of "Start".
    EXPECT_EQ(d.m_pStopButton->geometry(), d.m_pStartButton->geometry());
    ASSERT_EQ(d.m_pResolutionList->count(), 9);
    EXPECT_EQ(d.m_pResolutionList->currentIndex(), 0);
    EXPECT_EQ(d.m_pResolutionList->itemText(8), "Custom resolution");
}

TEST_F(CMorvexDlgTest, StartWithAnEmptyPathSaysARecordingMustBeChosen) {
    CMorvexDlg& d = *m_oDialog;
    d.m_pPathEdit->clear();
    d.m_pStartButton->click();
    ProcessPendingEvents();
    EXPECT_TRUE(IsIdle(d));
    EXPECT_TRUE(d.m_pLoading->isVisible());
    EXPECT_EQ(d.m_pLoading->text(), CMorvexDlg::NO_RECORDING_TEXT);
}

TEST_F(CMorvexDlgTest, EachListEntryGivesItsSize) {
    CMorvexDlg& d = *m_oDialog;
    int iDesktopWidth = DisplayInfo::DEFAULT_WIDTH, iDesktopHeight = DisplayInfo::DEFAULT_HEIGHT;
    DisplayInfo::GetPrimaryMonitorSize(iDesktopWidth, iDesktopHeight);
    EXPECT_EQ(d.m_iTargetWidth, iDesktopWidth) << "the desktop's size is taken at the start";
    EXPECT_EQ(d.m_iTargetHeight, iDesktopHeight);
    struct Row {
        int iIndex;
        QString sText;
        int iWidth, iHeight;
    } rows[] = {
        {1, "1920 x 1080", 1920, 1080}, {2, "1600 x 900", 1600, 900},
        {3, "1440 x 900", 1440, 900},   {4, "1366 x 768", 1366, 768},
        {5, "1280 x 1024", 1280, 1024}, {6, "1280 x 800", 1280, 800},
        {7, "1024 x 768", 1024, 768},
        {0, QString::asprintf("Current desktop resolution (%d x %d)", iDesktopWidth, iDesktopHeight),
         iDesktopWidth, iDesktopHeight},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(d.m_pResolutionList->itemText(r.iIndex), r.sText);
        d.m_pResolutionList->setCurrentIndex(r.iIndex);
        emit d.m_pResolutionList->activated(r.iIndex);
        EXPECT_EQ(d.m_iTargetWidth, r.iWidth) << r.sText.toStdString();
        EXPECT_EQ(d.m_iTargetHeight, r.iHeight) << r.sText.toStdString();
    }
}

TEST_F(CMorvexDlgTest, CustomDialogTakesValuesFrom1To9999ThatTheEncoderTakes) {
    CMorvexDlg& d = *m_oDialog;
    enum class Outcome { TAKEN, OUT_OF_RANGE, REFUSED };
    struct Row {
        const char* sWhat;
        QString sWidth, sHeight;
        Outcome eOutcome;
    } rows[] = {
        {"width 0", "0", "100", Outcome::OUT_OF_RANGE},
        {"width 10000", "10000", "100", Outcome::OUT_OF_RANGE},
        {"height 0", "100", "0", Outcome::OUT_OF_RANGE},
        {"height 10000", "100", "10000", Outcome::OUT_OF_RANGE},
        {"nothing typed", "", "", Outcome::OUT_OF_RANGE},
        {"1 x 1 is below the encoder's smallest picture", "1", "1", Outcome::REFUSED},
        {"2 x 2 is below the encoder's smallest picture", "2", "2", Outcome::REFUSED},
        {"a width of 1 is below it once rounded to 8", "1", "9999", Outcome::REFUSED},
        {"9999 x 9999 is more than the encoder's largest picture", "9999", "9999", Outcome::REFUSED},
        {"the encoder's smallest picture", "16", "16", Outcome::TAKEN},
        {"odd sides are taken and rounded", "801", "601", Outcome::TAKEN},
        {"the encoder's largest 16:9 picture", "4096", "2304", Outcome::TAKEN},
        {"the longest side the written level allows, tall", "16", "8688", Outcome::TAKEN},
        {"the longest side the written level allows, wide", "8688", "16", Outcome::TAKEN},
        {"a height one macroblock beyond it once rounded", "16", "8689", Outcome::REFUSED},
        {"a width one macroblock beyond it once rounded", "8689", "16", Outcome::REFUSED},
        {"9 x 9999, rounded to 16 x 10000, has no level that plays it", "9", "9999", Outcome::REFUSED},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.sWhat);
        d.m_pResolutionList->setCurrentIndex(0);
        emit d.m_pResolutionList->activated(0);
        d.m_iTargetWidth = 640;
        d.m_iTargetHeight = 480;
        bool bTaken = SubmitCustom(d, r.sWidth, r.sHeight);
        CustomResolutionDialog* pCustom = d.m_pCustomDialog;
        ASSERT_NE(pCustom, nullptr);
        EXPECT_EQ(pCustom->windowTitle(), "Custom Resolution");
        EXPECT_EQ(bTaken, r.eOutcome == Outcome::TAKEN);
        if (r.eOutcome == Outcome::TAKEN) {
            EXPECT_EQ(d.m_iTargetWidth, r.sWidth.toInt());
            EXPECT_EQ(d.m_iTargetHeight, r.sHeight.toInt());
            EXPECT_EQ(d.m_pResolutionList->currentIndex(), CMorvexDlg::CUSTOM_RESOLUTION_INDEX);
            EXPECT_EQ(d.m_pResolutionList->itemText(CMorvexDlg::CUSTOM_RESOLUTION_INDEX),
                      QString::asprintf("Custom resolution (%d x %d)", d.m_iTargetWidth, d.m_iTargetHeight));
        } else {
            // The warning shows and the dialog stays open; the size chosen before stays.
            ASSERT_NE(pCustom->m_pWarning, nullptr);
            EXPECT_TRUE(pCustom->m_pWarning->isVisible());
            if (r.eOutcome == Outcome::OUT_OF_RANGE)
                EXPECT_EQ(pCustom->m_pWarning->text(), "The width and height must each be between 1 and 9999 pixels");
            else
                EXPECT_TRUE(pCustom->m_pWarning->text().startsWith("The encoder cannot take " + r.sWidth + " x " +
                                                                   r.sHeight))
                    << pCustom->m_pWarning->text().toStdString();
            EXPECT_FALSE(pCustom->m_pWarning->text().contains("macroblock")) << pCustom->m_pWarning->text().toStdString();
            EXPECT_EQ(pCustom->m_pWarning->windowTitle(), "Quillora");
            EXPECT_TRUE(pCustom->isVisible());
            EXPECT_EQ(d.m_iTargetWidth, 640);
            EXPECT_EQ(d.m_iTargetHeight, 480);
            pCustom->m_pWarning->accept();
            pCustom->reject();
            ProcessPendingEvents();
        }
    }
}

TEST_F(CMorvexDlgTest, CustomDialogStartsFromTheCurrentSizeAndCancelKeepsThePreviousChoice) {
    CMorvexDlg& d = *m_oDialog;
    // The dialog says how the size is rounded before anything is submitted.
    emit d.m_pResolutionList->activated(CMorvexDlg::CUSTOM_RESOLUTION_INDEX);
    ASSERT_NE(d.m_pCustomDialog, nullptr);
    ASSERT_NE(d.m_pCustomDialog->m_pRoundingNote, nullptr);
    EXPECT_TRUE(d.m_pCustomDialog->m_pRoundingNote->isVisible());
    EXPECT_EQ(d.m_pCustomDialog->m_pRoundingNote->text(), CustomResolutionDialog::ROUNDING_TEXT);
    EXPECT_TRUE(d.m_pCustomDialog->rect().contains(d.m_pCustomDialog->m_pRoundingNote->geometry()));
    EXPECT_FALSE(d.m_pCustomDialog->m_pRoundingNote->geometry().intersects(d.m_pCustomDialog->m_pSubmitButton->geometry()));
    d.m_pCustomDialog->reject();
    ProcessPendingEvents();

    struct Step {
        const char* sWhat;
        int iChoose;             // a list entry chosen first (-1: none)
        QString sWidth, sHeight; // submitted in the custom dialog (empty: cancelled)
        QString sShownWidth, sShownHeight;  // what the custom dialog's boxes start with
        int iIndexAfter, iWidthAfter, iHeightAfter;
    } steps[] = {
        {"a fixed size, then cancel", 2, "", "", "1600", "900", 2, 1600, 900},
        {"a custom size is taken", -1, "800", "600", "1600", "900", CMorvexDlg::CUSTOM_RESOLUTION_INDEX, 800, 600},
        {"cancel after a custom size keeps it", -1, "", "", "800", "600", CMorvexDlg::CUSTOM_RESOLUTION_INDEX, 800, 600},
        {"another fixed size, then cancel", 7, "", "", "1024", "768", 7, 1024, 768},
    };
    for (const Step& r : steps) {
        SCOPED_TRACE(r.sWhat);
        if (r.iChoose >= 0) {
            d.m_pResolutionList->setCurrentIndex(r.iChoose);
            emit d.m_pResolutionList->activated(r.iChoose);
        }
        d.m_pResolutionList->setCurrentIndex(CMorvexDlg::CUSTOM_RESOLUTION_INDEX);
        emit d.m_pResolutionList->activated(CMorvexDlg::CUSTOM_RESOLUTION_INDEX);
        CustomResolutionDialog* pCustom = d.m_pCustomDialog;
        ASSERT_NE(pCustom, nullptr);
        ASSERT_TRUE(WaitFor([&] { return pCustom->isVisible(); }, 5000));
        EXPECT_EQ(pCustom->m_pWidthEdit->text(), r.sShownWidth);
        EXPECT_EQ(pCustom->m_pHeightEdit->text(), r.sShownHeight);
        if (r.sWidth.isEmpty()) {
            pCustom->reject();
        } else {
            pCustom->m_pWidthEdit->setText(r.sWidth);
            pCustom->m_pHeightEdit->setText(r.sHeight);
            pCustom->m_pSubmitButton->click();
        }
        ProcessPendingEvents();
        EXPECT_FALSE(pCustom->isVisible());
        EXPECT_EQ(d.m_pResolutionList->currentIndex(), r.iIndexAfter);
        EXPECT_EQ(d.m_iTargetWidth, r.iWidthAfter);
        EXPECT_EQ(d.m_iTargetHeight, r.iHeightAfter);
    }
}

TEST_F(CMorvexDlgTest, CustomDialogBoxesAreNamedByTheirLabels) {
    CMorvexDlg& d = *m_oDialog;
    emit d.m_pResolutionList->activated(CMorvexDlg::CUSTOM_RESOLUTION_INDEX);
    CustomResolutionDialog* pCustom = d.m_pCustomDialog;
    ASSERT_NE(pCustom, nullptr);
    const struct {
        QLineEdit* pEdit;
        const char* sName;
    } kBoxes[] = {{pCustom->m_pWidthEdit, "Width"}, {pCustom->m_pHeightEdit, "Height"}};
    for (const auto& b : kBoxes) {
        EXPECT_EQ(b.pEdit->accessibleName(), b.sName);
        int iBuddies = 0;
        for (QLabel* pLabel : pCustom->findChildren<QLabel*>()) {
            if (pLabel->buddy() == b.pEdit) {
                EXPECT_EQ(pLabel->text(), b.sName);
                ++iBuddies;
            }
        }
        EXPECT_EQ(iBuddies, 1) << b.sName;
    }
    pCustom->reject();
    ProcessPendingEvents();
}

// The dialog no longer offers a size the encoder refuses; one set from outside still ends
// with its reason in view.
TEST_F(CMorvexDlgTest, ARefusedSizeShowsTheFailureAfterStartAndReturnsToIdle) {
    CMorvexDlg& d = *m_oDialog;
    const std::string sInput = WriteRecording("dialog-cancelled.rec", 3);
    d.m_iTargetWidth = 0;
    d.m_iTargetHeight = 0;

    d.m_pPathEdit->setText(QString::fromStdString(sInput));
    d.m_pStartButton->click();
    EXPECT_TRUE(d.m_pStopButton->isVisible());
    EXPECT_TRUE(d.m_pStartButton->isHidden());
    ASSERT_TRUE(WaitFor([&] { return !d.IsConverting(); }));
    ProcessPendingEvents();
    EXPECT_TRUE(IsIdle(d));
    EXPECT_TRUE(d.m_pLoading->isVisible());
    EXPECT_EQ(d.m_pLoading->text(), ConversionFailureText(ConversionFailure::OUTPUT_SIZE_REFUSED));
    EXPECT_FALSE(fs::exists(sInput + ".mp4"));

    // The next "Start" begins with "Loading..." again.
    SubmitCustom(d, "64", "48");
    d.m_pStartButton->click();
    EXPECT_EQ(d.m_pLoading->text(), "Loading...");
    ASSERT_TRUE(WaitFor([&] { return !d.IsConverting(); }));
    ASSERT_TRUE(WaitFor([&] { return IsIdle(d); }, 5000));
    // The failure's text gave way to the finished video's name.
    EXPECT_TRUE(d.m_pLoading->isVisible());
    EXPECT_EQ(d.m_pLoading->toolTip().toStdString(), sInput + ".mp4");
}

TEST_F(CMorvexDlgTest, StartConvertsTo100AndReturnsToIdleWithAFinishedMp4At1368x768) {
    CMorvexDlg& d = *m_oDialog;
    const std::string sInput = WriteRecording("dialog-complete.rec", 12);
    d.m_pResolutionList->setCurrentIndex(4);
    emit d.m_pResolutionList->activated(4);
    d.m_pPathEdit->setText(QString::fromStdString(sInput));
    d.m_pStartButton->click();
    EXPECT_TRUE(d.IsConverting());
    EXPECT_TRUE(d.m_pLoading->isVisible());
    EXPECT_TRUE(d.m_pStopButton->isVisible() && d.m_pStopButton->isEnabled());
    EXPECT_TRUE(d.m_pStartButton->isHidden());
    ASSERT_TRUE(WaitFor([&] { return !d.IsConverting(); }));
    ProcessPendingEvents();
    // The end shows as 100 % on the bar and the label, with "Start" ready again...
    EXPECT_TRUE(d.m_pProgressBar->isVisible());
    EXPECT_EQ(d.m_pProgressBar->value(), 100);
    EXPECT_TRUE(d.m_pPercentage->isVisible());
    EXPECT_EQ(d.m_pPercentage->text(), "100%");
    EXPECT_TRUE(d.m_pStartButton->isVisible() && d.m_pStartButton->isEnabled());
    EXPECT_TRUE(d.m_pStopButton->isHidden());
    // ...and the MP4 is already whole when it does.
    {
        ProbedMedia mAtEnd = MediaProbe::Open(sInput + ".mp4", false);
        EXPECT_TRUE(mAtEnd.bOpened);
        EXPECT_EQ(mAtEnd.iErrors, 0) << mAtEnd.sFirstError;
    }
    // Then the dialog is idle and says where the video went, until the next "Start".
    ASSERT_TRUE(WaitFor([&] { return IsIdle(d); }, 5000));
    EXPECT_TRUE(d.m_pLoading->isVisible());
    EXPECT_TRUE(d.m_pLoading->text().startsWith("Saved beside the recording as ")) << d.m_pLoading->text().toStdString();
    EXPECT_TRUE(d.m_pLoading->text().endsWith("dialog-complete.rec.mp4")) << d.m_pLoading->text().toStdString();
    EXPECT_EQ(d.m_pLoading->toolTip().toStdString(), sInput + ".mp4");
    EXPECT_LE(d.m_pLoading->fontMetrics().horizontalAdvance(d.m_pLoading->text()), d.m_pLoading->width());
    std::vector<int> vProgress = m_oDialog->Progress();
    ASSERT_FALSE(vProgress.empty());
    EXPECT_EQ(vProgress.back(), 100);
    EXPECT_EQ(std::count(vProgress.begin(), vProgress.end(), 100), 1) << "100 comes once, at the end";

    ProbedMedia m = MediaProbe::Open(sInput + ".mp4");
    ASSERT_TRUE(m.bOpened);
    EXPECT_EQ(m.iErrors, 0) << m.sFirstError;
    ASSERT_EQ(m.streams.size(), 2u);
    EXPECT_EQ(m.streams[0].iWidth, 1368);
    EXPECT_EQ(m.streams[0].iHeight, 768);
    EXPECT_FALSE(m.pictures.empty());
    EXPECT_GE(AudioTicks(m), 10u);

    // "Start" again makes a new core that converts the same file once more, once the user
    // agreed to replace the video.
    d.m_pStartButton->click();
    EXPECT_FALSE(d.IsConverting());
    ASSERT_TRUE(AnswerReplace(d, QMessageBox::Yes));
    EXPECT_TRUE(d.IsConverting());
    EXPECT_EQ(d.m_pLoading->text(), "Loading...");
    ASSERT_TRUE(WaitFor([&] { return !d.IsConverting(); }));
    ASSERT_TRUE(WaitFor([&] { return IsIdle(d); }, 5000));

    // "Start" while the 100 % is still in view begins the next conversion cleanly.
    StartReplacing(d);
    ASSERT_TRUE(WaitFor([&] { return !d.IsConverting(); }));
    ProcessPendingEvents();
    ASSERT_TRUE(d.m_pPercentage->isVisible());
    StartReplacing(d);
    EXPECT_TRUE(d.IsConverting());
    EXPECT_TRUE(d.m_pPercentage->isHidden());
    EXPECT_TRUE(d.m_pProgressBar->isHidden());
    EXPECT_TRUE(d.m_pLoading->isVisible());
    ASSERT_TRUE(WaitFor([&] { return !d.IsConverting(); }));
    ASSERT_TRUE(WaitFor([&] { return IsIdle(d); }, 5000));
}

TEST_F(CMorvexDlgTest, StopHalfWayReturnsToIdleAndLeavesAValidShorterMp4) {
    CMorvexDlg& d = *m_oDialog;
    const std::string sInput = WriteRecording("dialog-stopped.rec", 200);
    ASSERT_TRUE(SubmitCustom(d, "64", "48"));
    d.m_pPathEdit->setText(QString::fromStdString(sInput));
    m_oDialog->m_iHoldAt = 10;
    d.m_pStartButton->click();
    ASSERT_TRUE(WaitFor([&] { return d.m_pProgressBar->isVisible() && d.m_pProgressBar->value() >= 10; }));
    EXPECT_TRUE(d.m_pPercentage->isVisible());
    EXPECT_EQ(d.m_pPercentage->text(), QString::asprintf("%d%%", d.m_pProgressBar->value()));
    EXPECT_TRUE(d.m_pLoading->isHidden());
    m_oDialog->m_bActed = true;
    d.m_pStopButton->click();
    EXPECT_FALSE(d.IsConverting());
    // The core's last message (the stopped value) arrives after the dialog left the conversion.
    ProcessPendingEvents();
    EXPECT_TRUE(ShowsNoConversion(d));
    std::vector<int> vProgress = m_oDialog->Progress();
    ASSERT_FALSE(vProgress.empty());
    EXPECT_LT(vProgress.back(), 100);
    // Nor does a late message of any value bring the bar back.
    d.CMorvexDlg::OnPostedMessage(ConverterCore::WM_CONVERSION_PROGRESS, 50, 0);
    ProcessPendingEvents();
    EXPECT_TRUE(ShowsNoConversion(d));
    // On a slow machine the core may finish after "Stop" gave up waiting for it; the dialog is
    // idle once it has.
    ASSERT_TRUE(WaitFor([&] { return d.GetRetiredCoreCount() == 0 && IsIdle(d); }));

    ProbedMedia m = MediaProbe::Open(sInput + ".mp4");
    ASSERT_TRUE(m.bOpened);
    EXPECT_EQ(m.iErrors, 0) << m.sFirstError;
    ASSERT_EQ(m.streams.size(), 2u);
    EXPECT_EQ(m.streams[0].iWidth, 64);
    EXPECT_FALSE(m.pictures.empty());
    EXPECT_GE(AudioTicks(m), 5u);
    EXPECT_LT(AudioTicks(m), 100u);
}

// "Stop" says what was kept and where, and the time it names is the video's own length.
// The recording, its size and "..." stay locked while the conversion runs, so the message
// and the dialog name what was converted.
TEST_F(CMorvexDlgTest, StopSaysHowMuchWasKeptAndTheChoicesAreLockedMeanwhile) {
    CMorvexDlg& d = *m_oDialog;
    const std::string sInput = WriteRecording("dialog-stop-note.rec", 200);
    ASSERT_TRUE(SubmitCustom(d, "64", "48"));
    d.m_pPathEdit->setText(QString::fromStdString(sInput));
    std::atomic<int64_t> iTicks {-1};
    d.m_fMakeCore = [&](int w, int h, const std::string& sPath) -> std::unique_ptr<ConverterCore> {
        return std::make_unique<CoreCountingTicks>(w, h, sPath, &iTicks);
    };
    const auto ChoicesEnabled = [&] {
        return std::vector<bool> {d.m_pPathEdit->isEnabled(), d.m_pBrowseButton->isEnabled(),
                                  d.m_pResolutionList->isEnabled()};
    };
    m_oDialog->m_iHoldAt = 10;
    d.m_pStartButton->click();
    EXPECT_EQ(ChoicesEnabled(), std::vector<bool>(3, false)) << "while loading";
    ASSERT_TRUE(WaitFor([&] { return d.m_pProgressBar->isVisible() && d.m_pProgressBar->value() >= 10; }));
    EXPECT_EQ(ChoicesEnabled(), std::vector<bool>(3, false)) << "while converting";
    m_oDialog->m_bActed = true;
    d.m_pStopButton->click();
    ASSERT_TRUE(WaitFor([&] { return d.GetRetiredCoreCount() == 0 && d.m_pLoading->isVisible(); }));
    ProcessPendingEvents();
    EXPECT_TRUE(IsIdle(d));
    EXPECT_EQ(ChoicesEnabled(), std::vector<bool>(3, true));

    ProbedMedia m = MediaProbe::Open(sInput + ".mp4");
    ASSERT_TRUE(m.bOpened);
    // Each tick is 100 ms of video; the note names the whole seconds the video holds.
    ASSERT_GT(iTicks.load(), 0);
    EXPECT_EQ(static_cast<int64_t>(AudioTicks(m)), iTicks.load());
    EXPECT_EQ(d.m_pLoading->text().toStdString(),
              QString::asprintf("Stopped at 0:%02lld, saved as dialog-stop-note.rec.mp4",
                                static_cast<long long>(iTicks.load() / 10))
                  .toStdString());
    EXPECT_EQ(d.m_pLoading->toolTip().toStdString(), sInput + ".mp4");
    EXPECT_LE(d.m_pLoading->fontMetrics().horizontalAdvance(d.m_pLoading->text()), d.m_pLoading->width());

    // The next "Start" puts "Loading..." in its place.
    StartReplacing(d);
    EXPECT_EQ(d.m_pLoading->text(), "Loading...");
    ASSERT_TRUE(WaitFor([&] { return !d.IsConverting(); }));
    ASSERT_TRUE(WaitFor([&] { return IsIdle(d); }, 5000));
    EXPECT_EQ(ChoicesEnabled(), std::vector<bool>(3, true)) << "after a finished conversion";
}

// The path is taken as the user meant it: blanks around it dropped, a leading "~" as the home
// folder, a relative path from the working folder; a file that is not there is said to be
// missing, and every message names the whole path.
TEST_F(CMorvexDlgTest, ATypedPathIsTrimmedExpandedAndAMissingFileIsSaidSo) {
    CMorvexDlg& d = *m_oDialog;
    const std::string sInput = WriteRecording("dialog-typed.rec", 3);
    ASSERT_TRUE(SubmitCustom(d, "64", "48"));
    const QByteArray sHome = qgetenv("HOME");
    qputenv("HOME", QByteArray::fromStdString(TestFolder()));
    const std::string sRelativeFolder = fs::relative(TestFolder(), fs::current_path()).string();
    // A folder named like a recording, as a folder of recordings may be.
    const std::string sFolderRec = TestFolder() + "/dialog-folder.rec";
    fs::create_directories(sFolderRec);
    struct Row {
        const char* sWhat;
        std::string sTyped;
        QString sNote;         // the message shown at once; empty: the conversion starts
        std::string sToolTip;  // the message's tooltip, or the finished video's
    } rows[] = {
        {"only blanks", "   ", CMorvexDlg::NO_RECORDING_TEXT, ""},
        {"a file that is not there", TestFolder() + "/no-such.rec", CMorvexDlg::MISSING_TEXT,
         TestFolder() + "/no-such.rec"},
        {"a relative path to no file", sRelativeFolder + "/no-such.rec", CMorvexDlg::MISSING_TEXT,
         TestFolder() + "/no-such.rec"},
        {"~ is the home folder", "~/no-such.rec", CMorvexDlg::MISSING_TEXT, TestFolder() + "/no-such.rec"},
        {"a folder", TestFolder(), CMorvexDlg::FOLDER_TEXT, TestFolder()},
        {"a folder named like a recording", sRelativeFolder + "/dialog-folder.rec/", CMorvexDlg::FOLDER_TEXT,
         sFolderRec + "/"},
        {"blanks around a recording", "  " + sInput + " \t", "", sInput + ".mp4"},
        {"a recording under ~", "~/dialog-typed.rec", "", sInput + ".mp4"},
        {"a relative path to a recording", sRelativeFolder + "/dialog-typed.rec", "", sInput + ".mp4"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.sWhat);
        std::error_code ec;
        fs::remove(sInput + ".mp4", ec);
        d.m_pPathEdit->setText(QString::fromStdString(r.sTyped));
        d.m_pStartButton->click();
        ProcessPendingEvents();
        if (!r.sNote.isEmpty()) {
            EXPECT_FALSE(d.IsConverting());
            EXPECT_TRUE(IsIdle(d));
            EXPECT_TRUE(d.m_pLoading->isVisible());
            EXPECT_EQ(d.m_pLoading->text(), r.sNote);
            EXPECT_EQ(d.m_pLoading->toolTip().toStdString(), r.sToolTip);
            continue;
        }
        ASSERT_TRUE(WaitFor([&] { return !d.IsConverting(); }));
        ASSERT_TRUE(WaitFor([&] { return IsIdle(d); }, 5000));
        EXPECT_TRUE(d.m_pLoading->text().startsWith("Saved beside the recording as ")) << d.m_pLoading->text().toStdString();
        EXPECT_EQ(d.m_pLoading->toolTip().toStdString(), r.sToolTip);
        EXPECT_TRUE(MediaProbe::Open(sInput + ".mp4").bOpened);
    }
    qputenv("HOME", sHome);
}

TEST_F(CMorvexDlgTest, AMessageOfAnEndedConversionDoesNotTouchTheNextOne) {
    CMorvexDlg& d = *m_oDialog;
    const std::string sInput = WriteRecording("dialog-restarted.rec", 200);
    ASSERT_TRUE(SubmitCustom(d, "64", "48"));
    d.m_pPathEdit->setText(QString::fromStdString(sInput));
    m_oDialog->m_iHoldAt = 10;
    d.m_pStartButton->click();
    ASSERT_TRUE(WaitFor([&] { return d.m_pProgressBar->isVisible() && d.m_pProgressBar->value() >= 10; }));
    // The first core's closing message, still queued when "Stop" and a new "Start" follow.
    d.CMorvexDlg::OnPostedMessage(ConverterCore::WM_CONVERSION_PROGRESS, 100, 0);
    // The core ends just before "Stop" is handled (its own last messages queued too), so the
    // stop is over at once and "Start" is ready before any of them is handled.
    ConverterCore* pFirst = d.GetConverterCore();
    ASSERT_NE(pFirst, nullptr);
    pFirst->RequestStop();
    m_oDialog->m_bActed = true;
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (pFirst->IsRunning() && std::chrono::steady_clock::now() < tEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_FALSE(pFirst->IsRunning());
    d.m_pStopButton->click();
    ASSERT_FALSE(d.IsStopping());
    ASSERT_TRUE(d.m_pStartButton->isEnabled());
    m_oDialog->m_bActed = false;
    m_oDialog->m_iHoldAt = 50;
    StartReplacing(d);
    ProcessPendingEvents();
    EXPECT_TRUE(d.IsConverting()) << "an old 100 ended the new conversion";
    EXPECT_TRUE(d.m_pStopButton->isVisible());
    m_oDialog->m_bActed = true;
    d.m_pStopButton->click();
    ProcessPendingEvents();
    EXPECT_TRUE(ShowsNoConversion(d));
    ASSERT_TRUE(WaitFor([&] { return d.GetRetiredCoreCount() == 0 && IsIdle(d); }));
}

// Closing during a conversion stops it and keeps the part converted so far, as "Stop" does:
// the dialog stays, saying so, until the video is saved, however long the core takes (here it
// is held in a tick after the close, as a busy machine holds it), and the program ends only
// then. Nothing hidden is left beside the recording, and an earlier video of the same name
// has given way to the new one.
TEST_F(CMorvexDlgTest, ClosingMidConversionWaitsUntilTheVideoOfThePartConvertedIsSaved) {
    CMorvexDlg& d = *m_oDialog;
    const std::string sInput = WriteRecording("dialog-closed.rec", 200, 100);
    const std::string sOutput = sInput + ".mp4";
    ASSERT_TRUE(SubmitCustom(d, "64", "48"));
    d.m_pPathEdit->setText(QString::fromStdString(sInput));
    struct Row {
        const char* sWhat;
        bool bEscape;
    } rows[] = {{"the window's close button", false}, {"Escape", true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.sWhat);
        WriteAll(sOutput, "an earlier video");
        TickGate uGate;
        d.m_fMakeCore = [&](int w, int h, const std::string& sPath) -> std::unique_ptr<ConverterCore> {
            return std::make_unique<CoreHeldInATick>(w, h, sPath, uGate, 50);
        };
        d.show();
        ProcessPendingEvents();
        StartReplacing(d);
        ASSERT_TRUE(WaitFor([&] { return uGate.bHeld.load(); }));
        CloseAsTheUser(d, r.bEscape);
        ProcessPendingEvents();
        // The core has not answered: the dialog waits for it and says why.
        EXPECT_TRUE(d.isVisible());
        EXPECT_TRUE(d.IsClosing());
        EXPECT_FALSE(d.IsConverting());
        EXPECT_EQ(d.m_pLoading->text().toStdString(), CMorvexDlg::CLOSING_TEXT);
        EXPECT_TRUE(d.m_pLoading->isVisible());
        EXPECT_LE(d.m_pLoading->fontMetrics().horizontalAdvance(d.m_pLoading->text()), d.m_pLoading->width());
        EXPECT_FALSE(d.m_pStartButton->isEnabled());
        EXPECT_TRUE(d.m_pStopButton->isHidden());
        // A second close changes nothing.
        CloseAsTheUser(d, !r.bEscape);
        ProcessPendingEvents();
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(ReadAll(sOutput), "an earlier video");
        uGate.bReleased = true;
        ASSERT_TRUE(WaitFor([&] { return !d.isVisible(); }));
        // Where the program would end: the video is there and whole, nothing else is.
        EXPECT_EQ(d.GetRetiredCoreCount(), 0u);
        EXPECT_FALSE(d.IsClosing());
        EXPECT_EQ(HiddenFilesOf(sOutput), std::vector<std::string>());
        ProbedMedia m = MediaProbe::Open(sOutput);
        ASSERT_TRUE(m.bOpened);
        EXPECT_EQ(m.iErrors, 0) << m.sFirstError;
        ASSERT_EQ(m.streams.size(), 2u);
        EXPECT_FALSE(m.pictures.empty());
        EXPECT_GE(AudioTicks(m), 50u);
        EXPECT_LT(AudioTicks(m), 200u);
    }
}

// A core that does not end within the bound after a close (stuck in a system call) is given
// up: the dialog closes, what the core wrote is removed at once, the terminal says the video
// was not saved and that the video of that name is an earlier one, which stays as it was, also
// when the core ends later.
TEST_F(CMorvexDlgTest, ACoreThatDoesNotEndAfterACloseIsGivenUpAndLeavesNothing) {
    CMorvexDlg& d = *m_oDialog;
    const std::string sInput = WriteRecording("dialog-given-up.rec", 200, 100);
    const std::string sOutput = sInput + ".mp4";
    WriteAll(sOutput, "an earlier video");
    ASSERT_TRUE(SubmitCustom(d, "64", "48"));
    d.m_pPathEdit->setText(QString::fromStdString(sInput));
    TickGate uGate;
    d.m_fMakeCore = [&](int w, int h, const std::string& sPath) -> std::unique_ptr<ConverterCore> {
        return std::make_unique<CoreHeldInATick>(w, h, sPath, uGate, 50);
    };
    d.m_iGiveUpMs = 300;
    StartReplacing(d);
    ASSERT_TRUE(WaitFor([&] { return uGate.bHeld.load(); }));
    ASSERT_EQ(HiddenFilesOf(sOutput).size(), 1u) << "the video is written under a hidden name";
    testing::internal::CaptureStderr();
    d.close();
    const bool bClosed = WaitFor([&] { return !d.isVisible(); });
    const std::string sTerminal = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(bClosed);
    EXPECT_NE(sTerminal.find("the conversion of " + sInput), std::string::npos) << sTerminal;
    EXPECT_NE(sTerminal.find("the video was not saved (" + sOutput + " is an earlier one)"), std::string::npos)
        << sTerminal;
    EXPECT_EQ(HiddenFilesOf(sOutput), std::vector<std::string>());
    EXPECT_EQ(ReadAll(sOutput), "an earlier video");
    EXPECT_EQ(d.GetRetiredCoreCount(), 1u);

    uGate.bReleased = true;
    ASSERT_TRUE(WaitFor([&] { return d.GetRetiredCoreCount() == 0; }));
    EXPECT_EQ(HiddenFilesOf(sOutput), std::vector<std::string>());
    EXPECT_EQ(ReadAll(sOutput), "an earlier video");
}


// A core stuck in a system call (held here before its work begins) does not hold the dialog:
// "Stop" returns while the core still runs, the core is kept until its thread ends and then
// deleted, and a "Start" meanwhile waits for it, then converts.
class HeldCore : public CoreCountingTicks {
public:
    HeldCore(int iWidth, int iHeight, const std::string& sPath, std::atomic<bool>& rRelease,
             std::atomic<int64_t>* pTicksAtEnd = nullptr)
        : CoreCountingTicks(iWidth, iHeight, sPath, pTicksAtEnd), m_rRelease(rRelease) {}

protected:
    void Run() override {
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!m_rRelease.load() && std::chrono::steady_clock::now() < tEnd)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ConverterCore::Run();
    }

private:
    std::atomic<bool>& m_rRelease;
};

TEST_F(CMorvexDlgTest, StopAnswersWhileTheCoreIsStuckAndTheCoreIsDeletedWhenItEnds) {
    CMorvexDlg& d = *m_oDialog;
    const std::string sInput = WriteRecording("dialog-stuck.rec", 30);
    ASSERT_TRUE(SubmitCustom(d, "64", "48"));
    d.m_pPathEdit->setText(QString::fromStdString(sInput));
    std::atomic<bool> bRelease {false};
    std::atomic<int> iCores {0};
    d.m_fMakeCore = [&](int w, int h, const std::string& sPath) -> std::unique_ptr<ConverterCore> {
        // The first core is stuck; the next one is an ordinary core.
        if (iCores++ == 0)
            return std::make_unique<HeldCore>(w, h, sPath, bRelease);
        return std::make_unique<ConverterCore>(w, h, sPath);
    };
    d.m_pStartButton->click();
    ProcessPendingEvents();
    ASSERT_TRUE(d.IsConverting());
    // The core is made off the dialog thread: it is there (and stuck) before "Stop".
    ASSERT_TRUE(WaitFor([&] { return !d.IsCoreStarting(); }));
    d.m_pStopButton->click();
    // Back here while the core still waits: the dialog did not wait for it, and says it stops.
    EXPECT_FALSE(bRelease.load());
    EXPECT_FALSE(d.IsConverting());
    EXPECT_TRUE(d.IsStopping());
    EXPECT_TRUE(d.m_pStopButton->isHidden());
    EXPECT_EQ(d.GetRetiredCoreCount(), 1u);
    EXPECT_TRUE(d.m_pLoading->isVisible());
    EXPECT_EQ(d.m_pLoading->text().toStdString(), CMorvexDlg::STOPPING_TEXT);
    // "Start" stays locked while the stuck core may still save its video: no second core
    // beside a running one.
    EXPECT_TRUE(d.m_pStartButton->isVisible());
    EXPECT_FALSE(d.m_pStartButton->isEnabled());
    d.m_pStartButton->click();
    ProcessPendingEvents();
    EXPECT_FALSE(d.IsConverting());
    EXPECT_EQ(iCores.load(), 1) << "a second core beside a running one";
    bRelease = true;
    ASSERT_TRUE(WaitFor([&] { return IsIdle(d) && d.GetRetiredCoreCount() == 0; }));
    EXPECT_FALSE(d.IsStopping());
    EXPECT_EQ(iCores.load(), 1);
    // Once it has ended, "Start" converts again.
    StartReplacing(d);
    EXPECT_TRUE(d.IsConverting());
    ASSERT_TRUE(WaitFor([&] { return IsIdle(d) && d.GetRetiredCoreCount() == 0; }));
    EXPECT_EQ(iCores.load(), 2);
    const std::vector<int> vProgress = m_oDialog->Progress();
    ASSERT_FALSE(vProgress.empty());
    EXPECT_EQ(vProgress.back(), 100);
    EXPECT_TRUE(MediaProbe::Open(sInput + ".mp4").bOpened);
}

// "Start" pressed while a stopped conversion still saves its video (held here in a tick, as a
// busy machine holds it) begins nothing: "Start" and the choices stay locked until the dialog
// has said what was kept, and the stopped video is replaced only after the user's "Yes".
TEST_F(CMorvexDlgTest, StartWhileStoppingBeginsNothingAndTheStoppedVideoIsKept) {
    CMorvexDlg& d = *m_oDialog;
    const std::string sInput = WriteRecording("dialog-restart-stopping.rec", 200, 100);
    const std::string sOutput = sInput + ".mp4";
    ASSERT_TRUE(SubmitCustom(d, "64", "48"));
    d.m_pPathEdit->setText(QString::fromStdString(sInput));
    TickGate uGate;
    std::atomic<int> iCores {0};
    std::atomic<int64_t> iTicks {-1};
    d.m_fMakeCore = [&](int w, int h, const std::string& sPath) -> std::unique_ptr<ConverterCore> {
        ++iCores;
        return std::make_unique<CoreHeldInATick>(w, h, sPath, uGate, 50, &iTicks);
    };
    const auto Locked = [&] {
        return !d.m_pStartButton->isEnabled() && !d.m_pPathEdit->isEnabled() && !d.m_pBrowseButton->isEnabled() &&
               !d.m_pResolutionList->isEnabled();
    };
    d.m_pStartButton->click();
    ASSERT_TRUE(WaitFor([&] { return uGate.bHeld.load(); }));
    d.m_pStopButton->click();
    ProcessPendingEvents();
    ASSERT_TRUE(d.IsStopping());
    EXPECT_EQ(d.m_pLoading->text().toStdString(), CMorvexDlg::STOPPING_TEXT);
    EXPECT_TRUE(d.m_pStartButton->isVisible());
    EXPECT_TRUE(d.m_pStopButton->isHidden());
    EXPECT_TRUE(Locked());

    // The button, and the dialog's own "Start" (as a keyboard shortcut would reach it).
    d.m_pStartButton->click();
    d.OnStart();
    ProcessPendingEvents();
    EXPECT_FALSE(d.IsConverting());
    EXPECT_TRUE(d.m_pReplaceQuestion == nullptr || d.m_pReplaceQuestion->isHidden());
    EXPECT_EQ(d.m_pLoading->text().toStdString(), CMorvexDlg::STOPPING_TEXT);
    EXPECT_TRUE(Locked());

    uGate.bReleased = true;
    ASSERT_TRUE(WaitFor([&] { return !d.IsStopping() && d.GetRetiredCoreCount() == 0; }));
    ProcessPendingEvents();
    // Nothing waited to begin once the stop was over: the stopped conversion is the only one.
    EXPECT_TRUE(IsIdle(d));
    EXPECT_EQ(iCores.load(), 1);
    EXPECT_EQ(std::vector<bool>({d.m_pPathEdit->isEnabled(), d.m_pBrowseButton->isEnabled(),
                                 d.m_pResolutionList->isEnabled()}),
              std::vector<bool>(3, true));
    ASSERT_GT(iTicks.load(), 50);
    EXPECT_EQ(d.m_pLoading->text(), QString(CMorvexDlg::STOPPED_TEXT)
                                        .arg(CMorvexDlg::KeptLength(iTicks.load() * 100),
                                             "dialog-restart-stopping.rec.mp4"));
    const std::string sStopped = ReadAll(sOutput);
    ProbedMedia m = MediaProbe::Open(sOutput);
    ASSERT_TRUE(m.bOpened);
    EXPECT_EQ(m.iErrors, 0) << m.sFirstError;
    EXPECT_EQ(static_cast<int64_t>(AudioTicks(m)), iTicks.load());

    // The next "Start" asks before the stopped video goes; "No" keeps it.
    d.m_pStartButton->click();
    ASSERT_TRUE(AnswerReplace(d, QMessageBox::No));
    EXPECT_FALSE(d.IsConverting());
    EXPECT_EQ(iCores.load(), 1);
    EXPECT_EQ(ReadAll(sOutput), sStopped);
}

// The note after "Stop" names the whole seconds the video holds, never a moment it does not reach.
TEST_F(CMorvexDlgTest, KeptLengthRoundsDownToTheWholeSecondsTheVideoHolds) {
    const struct {
        int64_t iMilliseconds;
        const char* sShown;
    } rows[] = {
        {0, "0:00"},          {999, "0:00"},         {1000, "0:01"},        {59999, "0:59"},
        {60000, "1:00"},      {79040, "1:19"},       {79999, "1:19"},       {600000, "10:00"},
        {3599999, "59:59"},   {3600000, "1:00:00"},  {6553500, "1:49:13"},  {-100, "0:00"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(CMorvexDlg::KeptLength(r.iMilliseconds).toStdString(), r.sShown) << r.iMilliseconds << " ms";
}

// A path longer than the dialog passes on is refused with its reason, not cut to another name.
TEST_F(CMorvexDlgTest, APathTooLongIsSaidSo) {
    CMorvexDlg& d = *m_oDialog;
    d.m_pPathEdit->setText(QString::fromStdString(TestFolder() + "/" + std::string(2100, 'a') + ".rec"));
    d.m_pStartButton->click();
    ProcessPendingEvents();
    EXPECT_FALSE(d.IsConverting());
    EXPECT_TRUE(d.m_pStartButton->isVisible());
    EXPECT_EQ(d.m_pLoading->text().toStdString(), ConversionFailureText(ConversionFailure::PATH_TOO_LONG));
    EXPECT_TRUE(d.m_pLoading->isVisible());
}

// A video of the recording's name is replaced only when the user says so; "No", the default,
// leaves the video, the recording and the dialog as they were.
TEST_F(CMorvexDlgTest, AnExistingVideoIsReplacedOnlyAfterYes) {
    CMorvexDlg& d = *m_oDialog;
    const std::string sInput = WriteRecording("dialog-replace.rec", 5);
    const std::string sOutput = sInput + ".mp4";
    const std::string sRecording = ReadAll(sInput);
    const std::string sOldVideo = "an earlier video, not to be lost";
    WriteAll(sOutput, sOldVideo);
    ASSERT_TRUE(SubmitCustom(d, "64", "48"));
    d.m_pPathEdit->setText(QString::fromStdString(sInput));

    struct Answer {
        const char* sWhat;
        bool bEscape;  // answered with the Escape key instead of a button
        QMessageBox::StandardButton eButton;
    } answers[] = {{"No", false, QMessageBox::No}, {"Escape", true, QMessageBox::No}};
    for (const Answer& a : answers) {
        SCOPED_TRACE(a.sWhat);
        d.m_pStartButton->click();
        ProcessPendingEvents();
        QMessageBox* pQuestion = d.m_pReplaceQuestion;
        ASSERT_NE(pQuestion, nullptr);
        ASSERT_TRUE(pQuestion->isVisible());
        EXPECT_EQ(pQuestion->windowTitle(), "Quillora");
        EXPECT_EQ(pQuestion->text(), "\"dialog-replace.rec.mp4\" already exists. Replace it?");
        EXPECT_EQ(pQuestion->defaultButton(), pQuestion->button(QMessageBox::No));
        EXPECT_NE(pQuestion->button(QMessageBox::Yes), nullptr);
        EXPECT_FALSE(d.IsConverting()) << "nothing starts before the answer";
        // A second "Start" meanwhile asks nothing more and starts nothing.
        d.m_pStartButton->click();
        EXPECT_EQ(d.m_pReplaceQuestion, pQuestion);
        if (a.bEscape)
            pQuestion->reject();
        else
            pQuestion->button(a.eButton)->click();
        ProcessPendingEvents();
        EXPECT_FALSE(pQuestion->isVisible());
        EXPECT_TRUE(IsIdle(d));
        EXPECT_EQ(ReadAll(sOutput), sOldVideo);
        EXPECT_EQ(ReadAll(sInput), sRecording);
    }

    d.m_pStartButton->click();
    ASSERT_TRUE(AnswerReplace(d, QMessageBox::Yes));
    EXPECT_TRUE(d.IsConverting());
    ASSERT_TRUE(WaitFor([&] { return !d.IsConverting(); }));
    ASSERT_TRUE(WaitFor([&] { return IsIdle(d); }, 5000));
    const std::vector<int> vProgress = m_oDialog->Progress();
    ASSERT_FALSE(vProgress.empty());
    EXPECT_EQ(vProgress.back(), 100);
    ProbedMedia m = MediaProbe::Open(sOutput);
    ASSERT_TRUE(m.bOpened);
    EXPECT_EQ(m.iErrors, 0) << m.sFirstError;
    EXPECT_EQ(ReadAll(sInput), sRecording);
}

// The log opens with the first conversion of the process. From its first line on it says what
// happened in the program's words: what the dialog said before it opened (the video to be
// replaced), no file that need not exist said to be missing, no system error that a short read
// never had. Each row is the first Start of a process of its own (a test of its own): where this
// process has converted already (the dialog's tests run in one process), the row runs alone in a
// fresh copy of this test program.
struct FirstStartLog {
    const char* sRecording;
    bool bEmpty;         // a 0-byte recording
    bool bEarlierVideo;  // a video of its name exists: "Start" asks, and is answered "Yes"
    // The message of the log's first record (null: not looked at). Here and below "%s" stands
    // for the recording's path.
    const char* sFirst;
    // Lines that must and must not be in the log.
    std::vector<std::string> vMust;
    std::vector<std::string> vMustNot;
};
const FirstStartLog kFirstStartLogs[] = {
    {"dialog-first-log.rec", false, true, "%s.mp4 will be replaced",
     {"%s.mp4 will be replaced", "%s.mp4 is written and closed"},
     {"Cache.txt", "No such file or directory"}},
    {"dialog-first-log-empty.rec", true, false, nullptr, {"%s is empty (0 bytes): it holds no recording"},
     {"Cache.txt", "No such file or directory", "fread("}},
};

namespace {
// Set in the fresh process a first-start row runs in.
constexpr const char* kFirstStartChildVariable = "QL_FIRST_START_CHILD";

// Runs the current test alone in a fresh copy of this test program; its output joins ours.
void ExpectToPassInAFreshProcess() {
    const testing::TestInfo* pTest = testing::UnitTest::GetInstance()->current_test_info();
    // Made before the fork: other threads of this process are running.
    std::string sProgram = fs::read_symlink("/proc/self/exe").string();
    std::string sFilter = std::string("--gtest_filter=") + pTest->test_suite_name() + "." + pTest->name();
    std::vector<std::string> vEnvironment;
    for (char** p = environ; *p; ++p)
        vEnvironment.emplace_back(*p);
    vEnvironment.push_back(std::string(kFirstStartChildVariable) + "=1");
    std::vector<char*> vEnv;
    for (std::string& s : vEnvironment)
        vEnv.push_back(s.data());
    vEnv.push_back(nullptr);
    char* aArgv[] = {sProgram.data(), sFilter.data(), nullptr};
    std::fflush(stdout);
    const pid_t iPid = ::fork();
    ASSERT_GE(iPid, 0);
    if (iPid == 0) {
        ::execve(aArgv[0], aArgv, vEnv.data());
        ::_exit(127);
    }
    int iStatus = 0;
    ASSERT_EQ(::waitpid(iPid, &iStatus, 0), iPid);
    EXPECT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0)
        << "the first Start in a fresh process failed (its output is above): status " << iStatus;
}

std::string WithPath(const std::string& sText, const std::string& sPath) {
    const size_t i = sText.find("%s");
    return i == std::string::npos ? sText : sText.substr(0, i) + sPath + sText.substr(i + 2);
}

std::string UseOwnLogFolder(const char* sName) {
    // The log opens at the first Start of the process, in the temporary folder: one of this
    // test's own, not the one the other tests' processes write and rotate at the same time.
    const std::string sTemporary = TestFolder() + "/" + sName + "-" + std::to_string(::getpid());
    fs::create_directories(sTemporary);
    fs::permissions(sTemporary, fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("TMPDIR", sTemporary.c_str(), 1);
    PlatformPaths::ResetForTesting();
    return sTemporary;
}
}  // namespace

void CMorvexDlgTest::ExpectFirstStartLog(const FirstStartLog& r) {
    if (EarlyLog::LogOpen()) {
        // The log, the GUI layer it opens with and the client library under it are made once a
        // process: a first Start needs a process of its own.
        ASSERT_EQ(std::getenv(kFirstStartChildVariable), nullptr) << "a fresh process found the log open";
        ExpectToPassInAFreshProcess();
        return;
    }
    const std::string sTemporary = UseOwnLogFolder("first-log");

    CMorvexDlg& d = *m_oDialog;
    std::string sInput = TestFolder() + "/" + r.sRecording;
    if (r.bEmpty) {
        WriteAll(sInput, "");
        std::error_code ec;
        fs::remove(sInput + ".mp4", ec);
    } else {
        sInput = WriteRecording(r.sRecording, 5);
    }
    if (r.bEarlierVideo)
        WriteAll(sInput + ".mp4", "an earlier video");
    ASSERT_TRUE(SubmitCustom(d, "64", "48"));
    d.m_pPathEdit->setText(QString::fromStdString(sInput));
    d.m_pStartButton->click();
    ProcessPendingEvents();
    EXPECT_EQ(AnswerReplace(d, QMessageBox::Yes), r.bEarlierVideo);
    ASSERT_TRUE(WaitFor([&] { return !d.IsConverting(); }));
    ASSERT_TRUE(WaitFor([&] { return IsIdle(d); }, 5000));

    MyLog* pLog = MyLog::GetInstance();
    ASSERT_NE(pLog, nullptr);
    EXPECT_EQ(pLog->GetLogFile().rfind(sTemporary, 0), 0u) << pLog->GetLogFile();
    bool bRead = false;
    const std::string sLog = pLog->Read(&bRead);
    ASSERT_TRUE(bRead);
    if (r.sFirst) {
        EXPECT_EQ(sLog.find("\nMessage: "), sLog.find("\nMessage: " + WithPath(r.sFirst, sInput) + "\n"))
            << "the log's first record\n" << sLog;
    }
    for (const std::string& sMust : r.vMust)
        EXPECT_NE(sLog.find(WithPath(sMust, sInput)), std::string::npos) << WithPath(sMust, sInput) << "\n" << sLog;
    for (const std::string& sMustNot : r.vMustNot)
        EXPECT_EQ(sLog.find(WithPath(sMustNot, sInput)), std::string::npos)
            << WithPath(sMustNot, sInput) << "\n" << sLog;
}

TEST_F(CMorvexDlgTest, TheLogOfAFirstStartReplacingAVideoSaysWhatHappened) {
    ExpectFirstStartLog(kFirstStartLogs[0]);
}

TEST_F(CMorvexDlgTest, TheLogOfAFirstStartOfAnEmptyRecordingSaysItIsEmpty) {
    ExpectFirstStartLog(kFirstStartLogs[1]);
}

// "No" to replacing the video leaves nothing converted at the size now chosen: the line about
// the video saved before (at another size) goes, so the dialog names no video that was not
// written.
TEST_F(CMorvexDlgTest, AfterNoTheDialogNamesNoVideoOfTheNewChoice) {
    CMorvexDlg& d = *m_oDialog;
    const std::string sInput = WriteRecording("dialog-kept.rec", 5);
    ASSERT_TRUE(SubmitCustom(d, "64", "48"));
    d.m_pPathEdit->setText(QString::fromStdString(sInput));
    d.m_pStartButton->click();
    ASSERT_TRUE(WaitFor([&] { return IsIdle(d) && d.m_pLoading->isVisible(); }));
    ASSERT_TRUE(d.m_pLoading->text().startsWith("Saved beside the recording as ")) << d.m_pLoading->text().toStdString();
    const std::string sVideo = ReadAll(sInput + ".mp4");

    ASSERT_TRUE(SubmitCustom(d, "96", "64"));
    d.m_pStartButton->click();
    ASSERT_TRUE(AnswerReplace(d, QMessageBox::No));
    EXPECT_TRUE(IsIdle(d));
    EXPECT_TRUE(d.m_pLoading->isHidden()) << d.m_pLoading->text().toStdString();
    EXPECT_EQ(ReadAll(sInput + ".mp4"), sVideo);
}

// Odd sides typed in the custom dialog give a video of the rounded size, not a refusal after
// "Start".
TEST_F(CMorvexDlgTest, AnOddCustomSizeConvertsRoundedUp) {
    CMorvexDlg& d = *m_oDialog;
    const std::string sInput = WriteRecording("dialog-odd.rec", 3);
    ASSERT_TRUE(SubmitCustom(d, "801", "601"));
    d.m_pPathEdit->setText(QString::fromStdString(sInput));
    d.m_pStartButton->click();
    ASSERT_TRUE(WaitFor([&] { return !d.IsConverting(); }));
    ASSERT_TRUE(WaitFor([&] { return IsIdle(d); }, 5000));
    EXPECT_TRUE(d.m_pLoading->text().startsWith("Saved beside the recording as ")) << d.m_pLoading->text().toStdString();
    ProbedMedia m = MediaProbe::Open(sInput + ".mp4");
    ASSERT_TRUE(m.bOpened);
    EXPECT_EQ(m.iErrors, 0) << m.sFirstError;
    ASSERT_FALSE(m.streams.empty());
    EXPECT_EQ(m.streams[0].iWidth, 808);
    EXPECT_EQ(m.streams[0].iHeight, 602);
}

// The core of a "Start" is made and started off the dialog thread: on a busy machine that
// took over a second, during which the dialog did not answer. Here the making is held (as a
// slow open holds it) until the dialog's own timer has ticked many times meanwhile; "Loading..."
// shows, and the conversion then goes on to its end as ever.
TEST_F(CMorvexDlgTest, TheDialogAnswersWhileTheConversionIsBeingStarted) {
    CMorvexDlg& d = *m_oDialog;
    const std::string sInput = WriteRecording("dialog-slow-start.rec", 12);
    ASSERT_TRUE(SubmitCustom(d, "64", "48"));
    d.m_pPathEdit->setText(QString::fromStdString(sInput));
    std::atomic<bool> bMaking {false}, bRelease {false}, bMade {false};
    d.m_fMakeCore = [&](int w, int h, const std::string& sPath) -> std::unique_ptr<ConverterCore> {
        bMaking = true;
        // Bounded against a dialog that waits here itself (then nothing else can release it).
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!bRelease.load() && std::chrono::steady_clock::now() < tEnd)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        auto oCore = std::make_unique<ConverterCore>(w, h, sPath);
        bMade = true;
        return oCore;
    };
    int iTicks = 0;
    QTimer uTimer;
    uTimer.setInterval(5);
    QObject::connect(&uTimer, &QTimer::timeout, [&] { ++iTicks; });
    uTimer.start();
    d.m_pStartButton->click();
    const int iTicksAtClick = iTicks;
    ASSERT_TRUE(WaitFor([&] { return bMaking.load(); }));
    EXPECT_TRUE(d.IsConverting());
    EXPECT_TRUE(d.IsCoreStarting());
    EXPECT_EQ(d.m_pLoading->text(), "Loading...");
    EXPECT_TRUE(d.m_pStopButton->isVisible() && d.m_pStopButton->isEnabled());
    // The dialog's events go on while the core is being made.
    EXPECT_TRUE(WaitFor([&] { return iTicks >= iTicksAtClick + 20 || bMade.load(); }));
    EXPECT_FALSE(bMade.load()) << "the dialog thread waited for the core to be made";
    EXPECT_GE(iTicks, iTicksAtClick + 20);
    bRelease = true;
    ASSERT_TRUE(WaitFor([&] { return !d.IsConverting(); }));
    ProcessPendingEvents();
    EXPECT_FALSE(d.IsCoreStarting());
    EXPECT_EQ(d.m_pProgressBar->value(), 100);
    const std::vector<int> vProgress = m_oDialog->Progress();
    ASSERT_FALSE(vProgress.empty());
    EXPECT_EQ(vProgress.back(), 100);
    ASSERT_TRUE(WaitFor([&] { return IsIdle(d); }, 5000));
    ProbedMedia m = MediaProbe::Open(sInput + ".mp4");
    ASSERT_TRUE(m.bOpened);
    EXPECT_EQ(m.iErrors, 0) << m.sFirstError;
    EXPECT_GE(AudioTicks(m), 10u);
}

// "Stop" while the core is still being made answers at once: the dialog says it stops and
// keeps "Start" locked; the core is stopped as it arrives, and the dialog then says what was
// kept and is idle. Closing meanwhile waits for the core the same way, then closes.
TEST_F(CMorvexDlgTest, StopOrCloseWhileTheCoreIsBeingMadeStopsItAsItArrives) {
    CMorvexDlg& d = *m_oDialog;
    const std::string sInput = WriteRecording("dialog-stop-starting.rec", 200);
    ASSERT_TRUE(SubmitCustom(d, "64", "48"));
    d.m_pPathEdit->setText(QString::fromStdString(sInput));
    for (const bool bClose : {false, true}) {
        SCOPED_TRACE(bClose ? "closed" : "stopped");
        std::error_code ec;
        fs::remove(sInput + ".mp4", ec);
        std::atomic<bool> bMaking {false}, bRelease {false};
        std::atomic<int> iCores {0};
        d.m_fMakeCore = [&](int w, int h, const std::string& sPath) -> std::unique_ptr<ConverterCore> {
            ++iCores;
            bMaking = true;
            const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!bRelease.load() && std::chrono::steady_clock::now() < tEnd)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return std::make_unique<ConverterCore>(w, h, sPath);
        };
        d.show();
        ProcessPendingEvents();
        d.m_pStartButton->click();
        ASSERT_TRUE(WaitFor([&] { return bMaking.load(); }));
        ASSERT_TRUE(d.IsCoreStarting());
        if (bClose) {
            d.close();
            ProcessPendingEvents();
            EXPECT_TRUE(d.isVisible()) << "closed before the core was stopped";
            EXPECT_TRUE(d.IsClosing());
            EXPECT_EQ(d.m_pLoading->text().toStdString(), CMorvexDlg::CLOSING_TEXT);
        } else {
            d.m_pStopButton->click();
            ProcessPendingEvents();
            EXPECT_TRUE(d.IsStopping());
            EXPECT_EQ(d.m_pLoading->text().toStdString(), CMorvexDlg::STOPPING_TEXT);
            EXPECT_TRUE(d.m_pStopButton->isHidden());
            EXPECT_FALSE(d.m_pStartButton->isEnabled());
            // "Start" meanwhile begins nothing.
            d.OnStart();
            ProcessPendingEvents();
            EXPECT_EQ(iCores.load(), 1);
        }
        bRelease = true;
        if (bClose) {
            ASSERT_TRUE(WaitFor([&] { return !d.isVisible(); }));
            EXPECT_FALSE(d.IsClosing());
        } else {
            ASSERT_TRUE(WaitFor([&] { return IsIdle(d) && !d.IsStopping() && d.GetRetiredCoreCount() == 0; }));
            // The core runs from the moment it is made: the stop reaches it before its first
            // tick (nothing saved) or after some (what they hold, saved).
            if (d.m_pLoading->text() == CMorvexDlg::NOTHING_SAVED_TEXT) {
                EXPECT_FALSE(fs::exists(sInput + ".mp4"));
            } else {
                EXPECT_TRUE(d.m_pLoading->text().startsWith("Stopped at ")) << d.m_pLoading->text().toStdString();
                EXPECT_TRUE(MediaProbe::Open(sInput + ".mp4").bOpened);
            }
        }
        EXPECT_FALSE(d.IsCoreStarting());
        EXPECT_EQ(d.GetRetiredCoreCount(), 0u);
        EXPECT_EQ(iCores.load(), 1);
        EXPECT_LT(m_oDialog->Progress().empty() ? 0 : m_oDialog->Progress().back(), 100) << "the core ran to its end";
        EXPECT_EQ(HiddenFilesOf(sInput + ".mp4"), std::vector<std::string>());
    }
}

// "Stop", the window's close button or Escape before the first tick is replayed saves nothing:
// an earlier video of the name, which the user agreed to replace, stays byte for byte, nothing
// is left under a hidden name, and the dialog's last text says so; after a close, which leaves
// no dialog to read, the terminal says it too. The core is held before its work (or still being
// made) until the action was taken, as a busy machine holds it for the first tenth of a second
// after "Start".
TEST_F(CMorvexDlgTest, StopCloseOrEscapeBeforeTheFirstTickSavesNothingAndKeepsTheEarlierVideo) {
    CMorvexDlg& d = *m_oDialog;
    std::string sInput, sOutput, sEarlier;
    ASSERT_NO_FATAL_FAILURE(ConvertEarlierVideo("dialog-stop-early.rec", sInput, sOutput, sEarlier));
    {
        ProbedMedia m = MediaProbe::Open(sOutput);
        ASSERT_TRUE(m.bOpened);
        ASSERT_FALSE(m.pictures.empty());
        ASSERT_GE(AudioTicks(m), 25u);
    }
    enum class Action { STOP, CLOSE, ESCAPE };
    struct Row {
        const char* sWhat;
        Action eAction;
        bool bEarlier;    // a video of the name stands there (and "Replace it? Yes" was answered)
        bool bWhileMade;  // the action comes while the core is still being made
    } rows[] = {
        {"Stop, earlier video, core running", Action::STOP, true, false},
        {"Stop, no earlier video, core running", Action::STOP, false, false},
        {"Stop, earlier video, core being made", Action::STOP, true, true},
        {"Stop, no earlier video, core being made", Action::STOP, false, true},
        {"close, earlier video, core running", Action::CLOSE, true, false},
        {"close, no earlier video, core running", Action::CLOSE, false, false},
        {"close, earlier video, core being made", Action::CLOSE, true, true},
        {"close, no earlier video, core being made", Action::CLOSE, false, true},
        {"Escape, earlier video, core running", Action::ESCAPE, true, false},
        {"Escape, no earlier video, core running", Action::ESCAPE, false, false},
        {"Escape, earlier video, core being made", Action::ESCAPE, true, true},
        {"Escape, no earlier video, core being made", Action::ESCAPE, false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.sWhat);
        std::error_code ec;
        fs::remove(sOutput, ec);
        if (r.bEarlier)
            WriteAll(sOutput, sEarlier);
        std::atomic<bool> bMaking {false}, bReleaseMaking {false}, bReleaseWork {false};
        std::atomic<int64_t> iTicks {-1};
        d.m_fMakeCore = [&](int w, int h, const std::string& sPath) -> std::unique_ptr<ConverterCore> {
            bMaking = true;
            const auto tEnd = std::chrono::steady_clock::now() + std::chrono::minutes(2);
            while (r.bWhileMade && !bReleaseMaking.load() && std::chrono::steady_clock::now() < tEnd)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return std::make_unique<HeldCore>(w, h, sPath, bReleaseWork, &iTicks);
        };
        d.show();
        ProcessPendingEvents();
        StartReplacing(d);
        ASSERT_TRUE(d.IsConverting());
        if (r.bWhileMade) {
            ASSERT_TRUE(WaitFor([&] { return bMaking.load(); }));
            ASSERT_TRUE(d.IsCoreStarting());
        } else {
            ASSERT_TRUE(WaitFor([&] { return !d.IsCoreStarting(); }));
            ASSERT_NE(d.GetConverterCore(), nullptr);
        }
        testing::internal::CaptureStderr();
        if (r.eAction == Action::STOP)
            d.m_pStopButton->click();
        else
            CloseAsTheUser(d, r.eAction == Action::ESCAPE);
        ProcessPendingEvents();
        // The core arrives, is stopped, and only then begins its work.
        bReleaseMaking = true;
        const bool bArrived = WaitFor([&] { return !d.IsCoreStarting(); });
        bReleaseWork = true;
        const bool bEnded =
            r.eAction == Action::STOP
                ? WaitFor([&] { return IsIdle(d) && !d.IsStopping() && d.GetRetiredCoreCount() == 0; })
                : WaitFor([&] { return !d.isVisible(); });
        const std::string sTerminal = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(bArrived);
        ASSERT_TRUE(bEnded);
        EXPECT_EQ(iTicks.load(), 0) << "a tick was replayed after the stop";
        EXPECT_EQ(d.m_pLoading->text().toStdString(), CMorvexDlg::NOTHING_SAVED_TEXT);
        if (r.bEarlier)
            EXPECT_TRUE(ReadAll(sOutput) == sEarlier) << "the earlier video was not kept byte for byte";
        else
            EXPECT_FALSE(fs::exists(sOutput)) << "a video of nothing was saved";
        EXPECT_EQ(HiddenFilesOf(sOutput), std::vector<std::string>());
        EXPECT_EQ(d.GetRetiredCoreCount(), 0u);
        const std::string sSaid =
            "the conversion of " + sInput + " was stopped before anything was converted: nothing saved";
        if (r.eAction == Action::STOP) {
            EXPECT_TRUE(d.m_pLoading->isVisible());
            EXPECT_EQ(sTerminal.find(sSaid), std::string::npos) << sTerminal;
        } else {
            EXPECT_FALSE(d.IsClosing());
            EXPECT_NE(sTerminal.find(sSaid), std::string::npos) << sTerminal;
            EXPECT_EQ(sTerminal.find("(" + sOutput + " is an earlier one, left as it was)") != std::string::npos,
                      r.bEarlier)
                << sTerminal;
        }
    }
}

// What the user does right after answering "Replace it?" with its key (Alt+Y, or Y alone) is
// taken: a click on "Stop" or an Escape that the system delivers before the dialog has run again
// (as a busy machine delivers them 0.05 s later) stops the conversion before its first tick,
// the earlier video stays byte for byte, and Escape ends the program. The events go where the
// system sends them: the keys to the window that has the focus, the click to the dialog's window
// at the place of "Stop", which a dialog still blocked by the question refuses.
TEST_F(CMorvexDlgTest, AStopOrEscapeRightAfterYesIsTakenAndKeepsTheEarlierVideo) {
    CMorvexDlg& d = *m_oDialog;
    std::string sInput, sOutput, sEarlier;
    ASSERT_NO_FATAL_FAILURE(ConvertEarlierVideo("dialog-after-yes.rec", sInput, sOutput, sEarlier));
    ASSERT_FALSE(sEarlier.empty());
    // A key typed as the system types it, press and release: to the window with the focus, or,
    // when the focused window went, to the dialog, which a window manager gives the focus back.
    auto Type = [&d](int iKey, Qt::KeyboardModifiers eModifiers, const QString& sText) {
        for (const QEvent::Type eType : {QEvent::KeyPress, QEvent::KeyRelease}) {
            QWindow* pWindow = QGuiApplication::focusWindow();
            QKeyEvent uKey(eType, iKey, eModifiers, sText);
            QCoreApplication::sendEvent(pWindow ? pWindow : d.windowHandle(), &uKey);
        }
    };
    auto ClickStop = [&] {
        const QPointF uAt = d.m_pStopButton->geometry().center();
        const QPointF uGlobal = d.mapToGlobal(uAt);
        QMouseEvent uPress(QEvent::MouseButtonPress, uAt, uGlobal, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(d.windowHandle(), &uPress);
        QMouseEvent uRelease(QEvent::MouseButtonRelease, uAt, uGlobal, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(d.windowHandle(), &uRelease);
    };
    struct Row {
        const char* sWhat;
        Qt::KeyboardModifiers eAnswerModifiers;  // Yes by Alt+Y, or by Y alone
        bool bEscape;                            // Escape, else a click on "Stop"
    } rows[] = {
        {"Alt+Y, then Stop", Qt::AltModifier, false},
        {"Y, then Stop", Qt::NoModifier, false},
        {"Alt+Y, then Escape", Qt::AltModifier, true},
        {"Y, then Escape", Qt::NoModifier, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.sWhat);
        WriteAll(sOutput, sEarlier);
        std::atomic<bool> bReleaseWork {false};
        std::atomic<int64_t> iTicks {-1};
        std::atomic<int> iCores {0};
        d.m_fMakeCore = [&](int w, int h, const std::string& sPath) -> std::unique_ptr<ConverterCore> {
            ++iCores;
            return std::make_unique<HeldCore>(w, h, sPath, bReleaseWork, &iTicks);
        };
        d.show();
        d.activateWindow();
        ProcessPendingEvents();
        d.m_pStartButton->click();
        ASSERT_TRUE(WaitFor([&] { return d.m_pReplaceQuestion && d.m_pReplaceQuestion->isVisible(); }, 5000));
        ASSERT_TRUE(WaitFor([&] { return QGuiApplication::focusWindow() == d.m_pReplaceQuestion->windowHandle(); },
                            5000));
        // No event runs between the answer and the action.
        Type(Qt::Key_Y, r.eAnswerModifiers, "y");
        if (r.bEscape)
            Type(Qt::Key_Escape, Qt::NoModifier, QString());
        else
            ClickStop();
        ProcessPendingEvents();
        // The core may run now: a stop that was taken reaches it before its first tick.
        bReleaseWork = true;
        const bool bEnded = r.bEscape ? WaitFor([&] { return !d.isVisible() && !d.IsConverting(); })
                                      : WaitFor([&] {
                                            return IsIdle(d) && !d.IsStopping() && d.GetRetiredCoreCount() == 0;
                                        });
        ASSERT_TRUE(bEnded) << "the action was lost: " << d.m_pLoading->text().toStdString();
        // Nothing late (a delayed answer) starts another conversion.
        WaitFor([] { return false; }, 300);
        EXPECT_EQ(iCores.load(), 1) << "Yes was answered once";
        EXPECT_FALSE(d.IsConverting());
        EXPECT_EQ(iTicks.load(), 0) << "a tick was replayed after the stop";
        EXPECT_EQ(d.m_pLoading->text().toStdString(), CMorvexDlg::NOTHING_SAVED_TEXT);
        EXPECT_TRUE(ReadAll(sOutput) == sEarlier) << "the earlier video was not kept byte for byte";
        EXPECT_EQ(HiddenFilesOf(sOutput), std::vector<std::string>());
        if (r.bEscape)
            EXPECT_EQ(d.result(), QDialog::Rejected) << "the program did not end";
        else
            EXPECT_TRUE(d.isVisible());
    }
}

// A "Start" whose set-up cannot get a thread (the starter's refused as a system at its thread
// limit refuses it, or the core's making failing the same way) fails with words: nothing is
// converted or written, the dialog is ready again, a post to its window (as a core's would be)
// does not wait for a handover that never comes, and the next "Start" converts.
TEST_F(CMorvexDlgTest, AStartThatCannotGetAThreadFailsWithWordsAndLeavesNoPostWaiting) {
    CMorvexDlg& d = *m_oDialog;
    const std::string sInput = WriteRecording("dialog-no-thread.rec", 5);
    const std::string sOutput = sInput + ".mp4";
    ASSERT_TRUE(SubmitCustom(d, "64", "48"));
    d.m_pPathEdit->setText(QString::fromStdString(sInput));
    const auto Refuse = [] {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "a thread refused by the test");
    };
    struct Row {
        const char* sWhat;
        bool bStarterRefused;  // else the core's making is
    } rows[] = {{"the starter's thread is refused", true}, {"the core's making is refused", false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.sWhat);
        std::error_code ec;
        fs::remove(sOutput, ec);
        std::atomic<int> iMade {0};
        d.m_fStartThread = nullptr;
        if (r.bStarterRefused)
            d.m_fStartThread = [&](std::function<void()>) -> std::thread {
                Refuse();
                return std::thread();
            };
        d.m_fMakeCore = [&](int w, int h, const std::string& sPath) -> std::unique_ptr<ConverterCore> {
            ++iMade;
            if (!r.bStarterRefused)
                Refuse();
            return std::make_unique<ConverterCore>(w, h, sPath);
        };
        d.m_pStartButton->click();
        ASSERT_TRUE(WaitFor([&] { return !d.IsConverting(); }));
        ProcessPendingEvents();
        EXPECT_TRUE(IsIdle(d));
        EXPECT_FALSE(d.IsCoreStarting());
        EXPECT_TRUE(d.m_pLoading->isVisible());
        EXPECT_EQ(d.m_pLoading->text().toStdString(), CMorvexDlg::START_FAILED_TEXT);
        EXPECT_EQ(iMade.load(), r.bStarterRefused ? 0 : 1);
        EXPECT_FALSE(fs::exists(sOutput));
        EXPECT_EQ(HiddenFilesOf(sOutput), std::vector<std::string>());
        // A post to the dialog's window, as a core's would be, goes through.
        auto pPosted = std::make_shared<std::atomic<bool>>(false);
        const intptr_t hDialog = g_hProgressWindow.load();
        std::thread([hDialog, pPosted] {
            WindowMessage::PostMessage(hDialog, WindowMessage::WM_USER + 99, 0, 0);
            *pPosted = true;
        }).detach();
        if (!WaitFor([&] { return pPosted->load(); })) {
            // The post waits for ever, and the dialog's window would wait for it as it goes.
            (void)m_oDialog.release();
            FAIL() << "a post to the dialog waits for a handover that never comes";
        }
    }
    d.m_fStartThread = nullptr;
    d.m_fMakeCore = nullptr;
    d.m_pStartButton->click();
    ASSERT_TRUE(WaitFor([&] { return !d.IsConverting(); }));
    ASSERT_TRUE(WaitFor([&] { return IsIdle(d); }, 5000));
    EXPECT_TRUE(d.m_pLoading->text().startsWith("Saved beside the recording as ")) << d.m_pLoading->text().toStdString();
    ProbedMedia m = MediaProbe::Open(sOutput);
    ASSERT_TRUE(m.bOpened);
    EXPECT_EQ(m.iErrors, 0) << m.sFirstError;
}

// A core's messages wait until the core being made has been handed over to the dialog (1 to
// 214 ms on a busy machine; here held until the test lets it go). Meanwhile another thread's
// post to another window goes through: the wait holds up the dialog's own window only.
TEST_F(CMorvexDlgTest, APostToAnotherWindowDoesNotWaitForTheCoresHandover) {
    CMorvexDlg& d = *m_oDialog;
    const std::string sInput = WriteRecording("dialog-handover.rec", 5);
    ASSERT_TRUE(SubmitCustom(d, "64", "48"));
    d.m_pPathEdit->setText(QString::fromStdString(sInput));
    std::atomic<bool> bMaking {false}, bRelease {false};
    d.m_fMakeCore = [&](int w, int h, const std::string& sPath) -> std::unique_ptr<ConverterCore> {
        bMaking = true;
        // Bounded only against a test that failed before letting it go, beyond its own waits.
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        while (!bRelease.load() && std::chrono::steady_clock::now() < tEnd)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return std::make_unique<ConverterCore>(w, h, sPath);
    };
    // Another window, whose posts come from another thread.
    struct OtherWindow : WindowMessage::Target {
        void OnPostedMessage(uint32_t, uintptr_t, intptr_t) override { ++iPosted; }
        std::atomic<int> iPosted {0};
    } uOther;
    const intptr_t hOther = WindowMessage::Register(&uOther);
    d.m_pStartButton->click();
    ASSERT_TRUE(WaitFor([&] { return bMaking.load(); }));
    // A message to the dialog before the handover, as a core's first may be: it waits.
    const int iEnteredBefore = m_oDialog->m_iPostsEntered.load();
    const intptr_t hDialog = g_hProgressWindow.load();
    std::atomic<bool> bDialogPosted {false};
    std::thread uDialogPost([&] {
        WindowMessage::PostMessage(hDialog, WindowMessage::WM_USER + 99, 0, 0);
        bDialogPosted = true;
    });
    const bool bEntered = WaitFor([&] { return m_oDialog->m_iPostsEntered.load() > iEnteredBefore; });
    // Another thread posts to the other window meanwhile.
    std::atomic<bool> bOtherPosted {false};
    std::thread uOtherPost([&] {
        EXPECT_TRUE(WindowMessage::PostMessage(hOther, WindowMessage::WM_USER, 0, 0));
        bOtherPosted = true;
    });
    EXPECT_TRUE(bEntered);
    EXPECT_TRUE(WaitFor([&] { return bOtherPosted.load(); })) << "a post to another window waited for the handover";
    EXPECT_FALSE(bDialogPosted.load()) << "the dialog's message went before the handover";
    EXPECT_TRUE(d.IsCoreStarting());
    bRelease = true;
    uOtherPost.join();
    uDialogPost.join();
    EXPECT_EQ(uOther.iPosted.load(), 1);
    WindowMessage::Unregister(hOther);
    ASSERT_TRUE(WaitFor([&] { return !d.IsConverting(); }));
    ASSERT_TRUE(WaitFor([&] { return IsIdle(d); }, 5000));
    const std::vector<int> vProgress = m_oDialog->Progress();
    ASSERT_FALSE(vProgress.empty());
    EXPECT_EQ(vProgress.back(), 100);
}


// A recording cut short is saved as far as it goes, as a whole one is, and the finished message
// says where it breaks off and why, each line within the dialog; a whole recording keeps the
// message it had.
TEST_F(CMorvexDlgTest, ARecordingCutShortIsSavedSayingWhereItBreaksOff) {
    CMorvexDlg& d = *m_oDialog;
    const std::string sInput = WriteRecording("trunc.rec", 300);
    FixtureBytes::Bytes oWhole;
    ASSERT_TRUE(FixtureBytes::ReadFile(sInput, oWhole));
    ASSERT_TRUE(FixtureBytes::WriteFile(sInput, FixtureBytes::Truncate(oWhole, oWhole.size() * 2 / 3)));
    // The ticks before the end of the file, as the reader finds them.
    g_sRecordingPath = sInput;
    PlayReader oReader;
    ASSERT_TRUE(oReader.ReadBlockHeader());
    int64_t iTicks = 0;
    for (const auto& pBlock : PlayController::m_oRecordBlockVector) {
        ASSERT_TRUE(oReader.LoadBlock(pBlock.get()));
        iTicks += static_cast<int64_t>(pBlock->m_oPlayTimePacketList.size());
    }
    PlayController::m_oRecordBlockVector.clear();
    ASSERT_GT(iTicks, 100);
    ASSERT_LT(iTicks, 300);

    ASSERT_TRUE(SubmitCustom(d, "64", "48"));
    d.m_pPathEdit->setText(QString::fromStdString(sInput));
    d.m_pStartButton->click();
    ASSERT_TRUE(WaitFor([&] { return !d.IsConverting(); }));
    ASSERT_TRUE(WaitFor([&] { return IsIdle(d); }, 5000));
    const std::vector<int> vProgress = m_oDialog->Progress();
    ASSERT_FALSE(vProgress.empty());
    EXPECT_EQ(vProgress.back(), 100) << "what could be converted is finished";
    const QString sExpected = "Saved beside the recording as trunc.rec.mp4\n(the recording breaks off at " +
                              CMorvexDlg::KeptLength(iTicks * 100) + ": the file ends early)";
    EXPECT_EQ(d.m_pLoading->text().toStdString(), sExpected.toStdString());
    EXPECT_EQ(d.m_pLoading->toolTip().toStdString(), sInput + ".mp4");
    const QStringList vLines = d.m_pLoading->text().split('\n');
    for (const QString& sLine : vLines)
        EXPECT_LE(d.m_pLoading->fontMetrics().horizontalAdvance(sLine), d.m_pLoading->width()) << sLine.toStdString();
    EXPECT_LE(vLines.size() * d.m_pLoading->fontMetrics().lineSpacing(), d.m_pLoading->height() + 2);
    const ProbedMedia m = MediaProbe::Open(sInput + ".mp4");
    ASSERT_TRUE(m.bOpened);
    EXPECT_EQ(m.iErrors, 0) << m.sFirstError;
    EXPECT_GE(AudioTicks(m), static_cast<size_t>(iTicks - 1));

    // The same recording whole: the message it always had.
    ASSERT_TRUE(FixtureBytes::WriteFile(sInput, oWhole));
    StartReplacing(d);
    ASSERT_TRUE(WaitFor([&] { return !d.IsConverting(); }));
    ASSERT_TRUE(WaitFor([&] { return IsIdle(d); }, 5000));
    EXPECT_EQ(d.m_pLoading->text().toStdString(), "Saved beside the recording as trunc.rec.mp4");
}

// A gap is not an end: a damaged middle block is named as a gap, with where and how long, the
// blocks after it saved; the second line stays within the dialog.
TEST_F(CMorvexDlgTest, AGapIsSavedSayingWhereAndHowLong) {
    CMorvexDlg& d = *m_oDialog;
    const std::string sInput = WriteRecording("gap.rec", 300);
    FixtureBytes::Bytes oData;
    ASSERT_TRUE(FixtureBytes::ReadFile(sInput, oData));
    const std::vector<size_t> vBlocks = FixtureBytes::BlockOffsets(oData);
    ASSERT_EQ(vBlocks.size(), 3u);
    std::copy_n("XYZ", 3, oData.begin() + std::ptrdiff_t(vBlocks[1]));
    ASSERT_TRUE(FixtureBytes::WriteFile(sInput, oData));

    ASSERT_TRUE(SubmitCustom(d, "64", "48"));
    d.m_pPathEdit->setText(QString::fromStdString(sInput));
    d.m_pStartButton->click();
    ASSERT_TRUE(WaitFor([&] { return !d.IsConverting(); }));
    ASSERT_TRUE(WaitFor([&] { return IsIdle(d); }, 5000));
    const std::vector<int> vProgress = m_oDialog->Progress();
    ASSERT_FALSE(vProgress.empty());
    EXPECT_EQ(vProgress.back(), 100);
    EXPECT_EQ(d.m_pLoading->text().toStdString(),
              "Saved beside the recording as gap.rec.mp4\n(10.0 s left out at 0:10: a block is damaged)");
    for (const QString& sLine : d.m_pLoading->text().split('\n'))
        EXPECT_LE(d.m_pLoading->fontMetrics().horizontalAdvance(sLine), d.m_pLoading->width()) << sLine.toStdString();
    const ProbedMedia m = MediaProbe::Open(sInput + ".mp4");
    ASSERT_TRUE(m.bOpened);
    EXPECT_EQ(m.iErrors, 0) << m.sFirstError;
    EXPECT_GE(AudioTicks(m), 199u) << "the block after the gap is saved";
    EXPECT_LE(AudioTicks(m), 201u);
}

// A conversion that fails while it runs, or of which nothing decodes, keeps the earlier video
// the user agreed to replace, byte for byte. The dialog says why, its second line where and
// when the encoder failed; the log says so and that nothing was saved (the video of that name
// being the earlier one), never that this conversion wrote it.
TEST_F(CMorvexDlgTest, AFailedRunKeepsTheEarlierVideoAndSaysWhenTheEncoderFailed) {
    CMorvexDlg& d = *m_oDialog;
    // The rows read what the log gained while they ran: a log no other process writes to.
    if (!EarlyLog::LogOpen())
        UseOwnLogFolder("failed-run-log");
    std::string sInput, sOutput, sEarlier;
    ASSERT_NO_FATAL_FAILURE(ConvertEarlierVideo("dialog-failed-run.rec", sInput, sOutput, sEarlier));
    ASSERT_TRUE(MediaProbe::Open(sOutput).bOpened);
    constexpr int TICKS = 30;
    const FixtureBytes::Bytes oWhole = FixtureScenes::BlocksAgainstHeader(TICKS, 1, TICKS);
    FixtureScenes::DamagedContentOptions uDamaged;
    uDamaged.iTicks = TICKS;
    const struct Row {
        const char* sWhat;
        FixtureBytes::Bytes oRecording;
        int64_t iFailAtPicture;
        bool bEarlier;
        std::string sShown;
        std::string sWhy;  // in the log
    } rows[] = {
        {"the encoder fails on the first picture", oWhole, 0, true,
         "The video could not be encoded\n(the encoder failed at 0:00)",
         "The video could not be encoded: the encoder failed at 0:00"},
        {"the encoder fails on the last picture", oWhole, TICKS - 1, true,
         "The video could not be encoded\n(the encoder failed at 0:02)",
         "The video could not be encoded: the encoder failed at 0:02"},
        {"the encoder fails on the last picture, no earlier video", oWhole, TICKS - 1, false,
         "The video could not be encoded\n(the encoder failed at 0:02)",
         "The video could not be encoded: the encoder failed at 0:02"},
        {"nothing of the recording decodes", FixtureScenes::DamagedContent(uDamaged), -1, true,
         "The recording is damaged or empty", "The recording is damaged or empty"},
    };
    MyLog* pLog = MyLog::GetInstance();
    ASSERT_NE(pLog, nullptr);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.sWhat);
        ASSERT_TRUE(FixtureBytes::WriteFile(sInput, r.oRecording));
        std::error_code ec;
        fs::remove(sOutput, ec);
        if (r.bEarlier)
            WriteAll(sOutput, sEarlier);
        d.m_fMakeCore = [&](int w, int h, const std::string& sPath) -> std::unique_ptr<ConverterCore> {
            auto oCore = std::make_unique<ConverterCore>(w, h, sPath);
            oCore->FailEncoderAtPictureForTesting(r.iFailAtPicture);
            return oCore;
        };
        bool bRead = false;
        const size_t iLogBefore = pLog->Read(&bRead).size();
        StartReplacing(d);
        ASSERT_TRUE(WaitFor([&] { return !d.IsConverting(); }));
        ASSERT_TRUE(WaitFor([&] { return IsIdle(d); }, 5000));
        const std::vector<int> vProgress = m_oDialog->Progress();
        ASSERT_FALSE(vProgress.empty());
        EXPECT_LT(vProgress.back(), 100);
        EXPECT_TRUE(d.m_pLoading->isVisible());
        EXPECT_EQ(d.m_pLoading->text().toStdString(), r.sShown);
        for (const QString& sLine : d.m_pLoading->text().split('\n'))
            EXPECT_LE(d.m_pLoading->fontMetrics().horizontalAdvance(sLine), d.m_pLoading->width())
                << sLine.toStdString();
        if (r.bEarlier)
            EXPECT_TRUE(ReadAll(sOutput) == sEarlier) << "the earlier video was not kept byte for byte";
        else
            EXPECT_FALSE(fs::exists(sOutput)) << "the failed run saved a video";
        EXPECT_EQ(HiddenFilesOf(sOutput), std::vector<std::string>());
        const std::string sLog = pLog->Read(&bRead);
        ASSERT_TRUE(bRead);
        ASSERT_GE(sLog.size(), iLogBefore);
        const std::string sRowLog = sLog.substr(iLogBefore);
        const std::string sSaid = "failed: " + r.sWhy + "; nothing saved" +
                                  (r.bEarlier ? ": " + sOutput + " is an earlier one, left as it was" : std::string());
        EXPECT_NE(sRowLog.find(sSaid + "\n"), std::string::npos) << sRowLog;
        EXPECT_EQ(sRowLog.find("was written by this conversion"), std::string::npos) << sRowLog;
    }
}

#endif
