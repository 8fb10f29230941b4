#include "converter/CMorvexDlg.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <pthread.h>
#include <system_error>
#include <thread>

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "converter/ConverterCore.h"
#include "converter/CustomResolutionDialog.h"
#include "platform/DisplayInfo.h"
#include "support/CrashHandler.h"
#include "support/EarlyLog.h"
#include "support/MyLog.h"

namespace {
struct FixedResolution {
    const char* sText;
    int iWidth;
    int iHeight;
};
const FixedResolution kFixedResolutions[] = {
    {"1920 x 1080", 1920, 1080}, {"1600 x 900", 1600, 900},   {"1440 x 900", 1440, 900},
    {"1366 x 768", 1366, 768},   {"1280 x 1024", 1280, 1024}, {"1280 x 800", 1280, 800},
    {"1024 x 768", 1024, 768},
};
constexpr size_t MAX_PATH_BYTES = 2048;

// Output ticks per second of video: a stopped conversion's ticks say how much it kept.
constexpr int64_t TICKS_PER_SECOND = ConverterCore::OUTPUT_SAMPLE_RATE / ConverterCore::SAMPLES_PER_TICK;

// The recording's path as the user meant it: blanks around it dropped (a pasted path often
// carries them), a leading "~" read as the home folder as a shell would, and a relative path
// made whole from the working folder, so that messages and tooltips name the file itself.
// Empty when nothing but blanks was typed.
std::string RecordingPath(const QString& sTyped) {
    QString sPath = sTyped.trimmed();
    if (sPath.isEmpty())
        return std::string();
    if (sPath == "~" || sPath.startsWith("~/"))
        sPath = QDir::homePath() + sPath.mid(1);
    const std::filesystem::path uPath(sPath.toStdString());
    std::error_code uError;
    const std::filesystem::path uWhole = std::filesystem::absolute(uPath, uError);
    return (uError ? uPath : uWhole).string();
}

// A line for the user who closed the window, who sees no dialog any more.
void TellTerminal(const std::string& sLine) {
    std::fprintf(stderr, "quillora: %s\n", sLine.c_str());
    std::fflush(stderr);
}

// Milliseconds since tStart, for the log lines that time the dialog thread's work.
long long MillisecondsSince(std::chrono::steady_clock::time_point tStart) {
    return static_cast<long long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tStart).count());
}
}  // namespace

CMorvexDlg::CMorvexDlg(QWidget* pParent) : QDialog(pParent), m_iGiveUpMs(ConverterCore::STOP_WAIT_MS) {
    setWindowTitle(PRODUCT_NAME);
    setFixedSize(DialogStyle::DialogRect(this, 0, 0, 315, 72).size());

    DialogStyle::AddText(this, "Recording File", 5, 10, 46, 8);
    m_pPathEdit = new QLineEdit(this);
    m_pPathEdit->setGeometry(DialogStyle::DialogRect(this, 66, 7, 214, 14));
    m_pBrowseButton = new QPushButton("...", this);
    m_pBrowseButton->setGeometry(DialogStyle::DialogRect(this, 282, 7, 28, 14));
    DialogStyle::AddText(this, "Target resolution", 5, 31, 56, 8);
    m_pResolutionList = new QComboBox(this);
    m_pResolutionList->setGeometry(DialogStyle::DialogRect(this, 66, 29, 160, 14));
    m_pStartButton = new QPushButton("Start", this);
    m_pStartButton->setGeometry(DialogStyle::DialogRect(this, 5, 51, 50, 14));
    m_pStopButton = new QPushButton("Stop", this);
    m_pStopButton->setGeometry(DialogStyle::DialogRect(this, 5, 51, 50, 14));  // the same place as "Start"
    m_pStopButton->hide();
    m_pProgressBar = new QProgressBar(this);
    m_pProgressBar->setGeometry(DialogStyle::DialogRect(this, 66, 51, 214, 14));
    m_pProgressBar->setTextVisible(false);
    m_pProgressBar->hide();
    m_pPercentage = new QLabel(this);
    m_pPercentage->setGeometry(DialogStyle::DialogRect(this, 282, 51, 23, 12));
    m_pPercentage->hide();
    m_pLoading = new QLabel("Loading...", this);
    // Two lines high, the first where the progress bar was: a saved recording that breaks off
    // says where on the second.
    m_pLoading->setGeometry(DialogStyle::DialogRect(this, 71, 54, 204, 16));
    m_pLoading->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_pLoading->hide();
    m_pFinishedTimer = new QTimer(this);
    m_pFinishedTimer->setSingleShot(true);
    m_pFinishedTimer->setInterval(FINISHED_DISPLAY_MS);
    connect(m_pFinishedTimer, &QTimer::timeout, this, &CMorvexDlg::ShowFinished);
    m_pRetiredTimer = new QTimer(this);
    m_pRetiredTimer->setInterval(RETIRED_POLL_MS);
    connect(m_pRetiredTimer, &QTimer::timeout, this, &CMorvexDlg::ReapRetiredCores);

    // The list: the desktop's size first, the fixed sizes, then the custom entry.
    int iDesktopWidth = DisplayInfo::DEFAULT_WIDTH, iDesktopHeight = DisplayInfo::DEFAULT_HEIGHT;
    DisplayInfo::GetPrimaryMonitorSize(iDesktopWidth, iDesktopHeight);
    m_pResolutionList->addItem(
        QString::asprintf("Current desktop resolution (%d x %d)", iDesktopWidth, iDesktopHeight),
        QSize(iDesktopWidth, iDesktopHeight));
    for (const FixedResolution& r : kFixedResolutions)
        m_pResolutionList->addItem(r.sText, QSize(r.iWidth, r.iHeight));
    m_pResolutionList->addItem("Custom resolution", QSize(0, 0));
    m_pResolutionList->setCurrentIndex(0);
    m_iTargetWidth = iDesktopWidth;
    m_iTargetHeight = iDesktopHeight;

    connect(m_pBrowseButton, &QPushButton::clicked, this, &CMorvexDlg::OnBrowse);
    connect(m_pStartButton, &QPushButton::clicked, this, &CMorvexDlg::OnStart);
    connect(m_pStopButton, &QPushButton::clicked, this, &CMorvexDlg::OnStop);
    // "activated" is the user's confirmed choice, also of the entry already selected (so the
    // custom entry can be chosen again).
    connect(m_pResolutionList, qOverload<int>(&QComboBox::activated), this,
            &CMorvexDlg::OnResolutionChosen);

    m_hWindow = WindowMessage::Register(this);
    g_hProgressWindow = m_hWindow;
}

CMorvexDlg::~CMorvexDlg() {
    // An open question must not answer into a dialog that is going away.
    delete m_pReplaceQuestion;
    m_pReplaceQuestion = nullptr;
    m_bStartPending = false;
    m_pStoppedCore = nullptr;
    // A core still being started is stopped like the current one once the starter has made it
    // (its queued handover dies with the dialog).
    if (m_uStarter.joinable())
        m_uStarter.join();
    std::unique_ptr<ConverterCore> oStarted;
    bool bStarted = false;
    if (TakeStartedCore(oStarted, bStarted) && oStarted)
        m_oConverterCore = std::move(oStarted);
    m_bStarting = false;
    m_bStopOnArrival = false;
    EndConversion();
    if (g_hProgressWindow.load() == m_hWindow)
        g_hProgressWindow = 0;
    WindowMessage::Unregister(m_hWindow);
    // A dialog that goes without being closed (the application ends otherwise) waits for the
    // stopping conversions as a close does: their videos are saved, or they are given up.
    m_bClosing = true;
    while (!ReapCores())
        std::this_thread::sleep_for(std::chrono::milliseconds(RETIRED_POLL_MS / 10));
    // A core still stuck now is let go: deleting it would pull its objects from under its
    // thread, and the process ends without tearing down what it uses.
    for (RetiredCore& r : m_vRetiredCores) {
        LOG_WRITE("CMorvexDlg::~CMorvexDlg", 2, "a conversion thread still runs at exit");
        (void)r.oCore.release();
    }
}

void CMorvexDlg::OnPostedMessage(uint32_t iMessage, uintptr_t wParam, intptr_t /*lParam*/) {
    {
        // A core posts once its thread runs, which may be before its starter has handed it
        // over: its message goes behind the handover (this waits on the core's thread, holding
        // up posts to this window only).
        std::unique_lock<std::mutex> lock(m_uHandoverLock);
        m_uHandedOver.wait(lock, [this] { return !m_bStarterBusy; });
    }
    const int iValue = static_cast<int>(wParam);
    const int iConversion = m_iEndedConversions.load();
    if (iMessage == ConverterCore::WM_CONVERSION_PROGRESS) {
        QMetaObject::invokeMethod(
            this,
            [this, iValue, iConversion] {
                if (iConversion == m_iEndedConversions.load())
                    OnProgress(iValue);
            },
            Qt::QueuedConnection);
    } else if (iMessage == ConverterCore::WM_CONVERSION_FAILED) {
        QMetaObject::invokeMethod(
            this,
            [this, iValue, iConversion] {
                if (iConversion == m_iEndedConversions.load())
                    OnConversionFailed(iValue);
            },
            Qt::QueuedConnection);
    }
}

void CMorvexDlg::OnBrowse() {
    QString sFile = QFileDialog::getOpenFileName(this, QString(), QString(),
                                                 "Record File(*.exe,*.rec) (*.exe *.rec)");
    if (!sFile.isEmpty())
        m_pPathEdit->setText(sFile);
}

void CMorvexDlg::OnResolutionChosen(int iIndex) {
    if (iIndex < 0 || iIndex >= m_pResolutionList->count())
        return;
    if (iIndex != CUSTOM_RESOLUTION_INDEX) {
        QSize uSize = m_pResolutionList->itemData(iIndex).toSize();
        m_iTargetWidth = uSize.width();
        m_iTargetHeight = uSize.height();
        m_iChosenIndex = iIndex;
        return;
    }
    // The target keeps the size chosen before until the custom dialog gives a new one, and
    // the dialog's boxes start from it: cancelling leaves a size that converts.
    delete m_pCustomDialog;
    m_pCustomDialog = new CustomResolutionDialog(&m_iTargetWidth, &m_iTargetHeight, this);
    connect(m_pCustomDialog, &QDialog::finished, this, [this](int iResult) {
        if (iResult == QDialog::Accepted) {
            m_pResolutionList->setItemText(
                CUSTOM_RESOLUTION_INDEX,
                QString::asprintf("Custom resolution (%d x %d)", m_iTargetWidth, m_iTargetHeight));
            m_pResolutionList->setItemData(CUSTOM_RESOLUTION_INDEX, QSize(m_iTargetWidth, m_iTargetHeight));
            m_iChosenIndex = CUSTOM_RESOLUTION_INDEX;
        }
        m_pResolutionList->setCurrentIndex(m_iChosenIndex);
    });
    m_pCustomDialog->open();
}

void CMorvexDlg::OnStart() {
    // The first conversion opens the log: what is said here before it is kept for the log.
    // While the question about replacing a video is open, it answers for this "Start".
    if (m_pReplaceQuestion && m_pReplaceQuestion->isVisible())
        return;
    // The stopped conversion still writes its video under a hidden name: a new one now would
    // find no video to ask about, and would replace the stopped one when it finished.
    if (m_pStoppedCore || m_bStopOnArrival) {
        EARLY_LOG_WRITE("CMorvexDlg::OnStart", 1, "a stopped conversion is still saving its video: nothing started");
        return;
    }
    const std::string sInput = RecordingPath(m_pPathEdit->text());
    if (sInput.empty()) {
        EARLY_LOG_WRITE("CMorvexDlg::OnStart", 1, "no recording chosen");
        ShowNote(NO_RECORDING_TEXT);
        return;
    }
    if (sInput.size() >= MAX_PATH_BYTES) {
        // A cut path would name another file (or none): say why nothing starts.
        EARLY_LOG_WRITE("CMorvexDlg::OnStart", 2, "the path is %zu bytes long", sInput.size());
        ReturnToIdle();
        ShowNote(ConversionFailureText(ConversionFailure::PATH_TOO_LONG));
        return;
    }
    std::error_code uError;
    const std::filesystem::file_type eType = std::filesystem::status(sInput, uError).type();
    if (eType == std::filesystem::file_type::not_found) {
        EARLY_LOG_WRITE("CMorvexDlg::OnStart", 1, "%s does not exist", sInput.c_str());
        ReturnToIdle();
        ShowNote(MISSING_TEXT, QString::fromStdString(sInput));
        return;
    }
    // Opened as a file, a folder fails with no more than "cannot be read", which sends the
    // user looking for a permission problem.
    if (eType == std::filesystem::file_type::directory) {
        EARLY_LOG_WRITE("CMorvexDlg::OnStart", 1, "%s is a folder", sInput.c_str());
        ReturnToIdle();
        ShowNote(FOLDER_TEXT, QString::fromStdString(sInput));
        return;
    }
    const std::string sOutput = ConverterCore::OutputPathFor(sInput);
    // symlink_status: a link under the video's name is replaced too, so it is asked about.
    if (!std::filesystem::exists(std::filesystem::symlink_status(sOutput, uError))) {
        BeginConversion(sInput);
        return;
    }
    // Replacing a video is the user's decision; "No" (the default) leaves everything as it is.
    if (m_pReplaceQuestion)
        m_pReplaceQuestion->deleteLater();
    const QString sName = QString::fromStdString(std::filesystem::path(sOutput).filename().string());
    m_pReplaceQuestion = DialogStyle::MakeMessageBox(QMessageBox::Question, QString(REPLACE_QUESTION).arg(sName),
                                                     QMessageBox::Yes | QMessageBox::No, this);
    m_pReplaceQuestion->setDefaultButton(QMessageBox::No);
    m_pReplaceQuestion->setEscapeButton(QMessageBox::No);
    QMessageBox* pQuestion = m_pReplaceQuestion;
    connect(pQuestion, &QDialog::finished, this, [this, pQuestion, sInput, sOutput](int) {
        if (pQuestion->clickedButton() == pQuestion->button(QMessageBox::Yes)) {
            EARLY_LOG_WRITE("CMorvexDlg::OnStart", 1, "%s will be replaced", sOutput.c_str());
            BeginConversion(sInput);
        } else {
            EARLY_LOG_WRITE("CMorvexDlg::OnStart", 1, "%s exists and is kept: nothing started", sOutput.c_str());
            // What the last conversion saved stood beside the size and recording chosen then;
            // beside this choice, which was not converted, it would name a video never written.
            // A stop still under way keeps saying so.
            if (!m_pStoppedCore)
                m_pLoading->hide();
        }
    });
    pQuestion->open();
}

void CMorvexDlg::BeginConversion(const std::string& sPath) {
    const auto tStart = std::chrono::steady_clock::now();
    // The last conversion's 100 % gives way at once.
    m_pFinishedTimer->stop();
    m_sFinishedOutput.clear();
    m_pStoppedCore = nullptr;
    SetChoicesEnabled(false);
    m_pProgressBar->hide();
    m_pPercentage->hide();
    m_pPercentage->clear();
    m_pStartButton->setEnabled(false);
    m_pStartButton->hide();
    m_pStopButton->setEnabled(true);
    m_pStopButton->show();
    ShowNote("Loading...");
    m_pProgressBar->setRange(0, 100);
    m_pProgressBar->setValue(0);
    EndConversion();
    m_sPendingPath = sPath;
    m_iPendingWidth = m_iTargetWidth;
    m_iPendingHeight = m_iTargetHeight;
    m_bStartPending = true;
    m_iCoreMadeMs = m_iThreadStartMs = -1;
    ReapRetiredCores();
    m_iStartBusyMs = MillisecondsSince(tStart);
}

void CMorvexDlg::StartCore() {
    m_bStartPending = false;
    // The starter before it handed its core over already; it has ended or is about to.
    if (m_uStarter.joinable())
        m_uStarter.join();
    m_bStarting = true;
    m_bStopOnArrival = false;
    {
        std::lock_guard<std::mutex> lock(m_uHandoverLock);
        m_bStarterBusy = true;
    }
    const int iWidth = m_iPendingWidth, iHeight = m_iPendingHeight;
    const std::string sPath = m_sPendingPath;
    const CoreFactory fMakeCore = m_fMakeCore;
    auto fStarter = [this, iWidth, iHeight, sPath, fMakeCore] {
        pthread_setname_np(pthread_self(), "ql-starter");
        const auto tStart = std::chrono::steady_clock::now();
        std::unique_ptr<ConverterCore> oCore;
        bool bStarted = false;
        long long iMadeMs = -1, iThreadMs = -1;
        try {
            oCore = fMakeCore ? fMakeCore(iWidth, iHeight, sPath)
                              : std::make_unique<ConverterCore>(iWidth, iHeight, sPath);
            iMadeMs = MillisecondsSince(tStart);
            bStarted = oCore && oCore->Start();
            iThreadMs = MillisecondsSince(tStart) - iMadeMs;
        } catch (const std::exception& e) {
            LOG_WRITE("CMorvexDlg::OnStart", 3, "the conversion cannot be set up: %s", e.what());
        } catch (...) {
            LOG_WRITE("CMorvexDlg::OnStart", 3, "the conversion cannot be set up");
        }
        std::lock_guard<std::mutex> lock(m_uHandoverLock);
        m_oStartedCore = std::move(oCore);
        m_bStartedCoreRuns = bStarted;
        m_iStarterCoreMadeMs = iMadeMs;
        m_iStarterThreadStartMs = iThreadMs;
        // Queued before the core's first message can be: they wait for m_bStarterBusy.
        QMetaObject::invokeMethod(this, [this] { OnCoreStarted(); }, Qt::QueuedConnection);
        m_bStarterBusy = false;
        m_uHandedOver.notify_all();
    };
    try {
        m_uStarter = m_fStartThread ? m_fStartThread(fStarter) : std::thread(fStarter);
    } catch (const std::exception& e) {
        // No thread for the set-up (the system's limit on threads or memory): nothing was made.
        // The handover that will never come is called off, so that no post waits for it.
        {
            std::lock_guard<std::mutex> lock(m_uHandoverLock);
            m_bStarterBusy = false;
        }
        m_uHandedOver.notify_all();
        m_bStarting = false;
        LOG_WRITE("CMorvexDlg::OnStart", 3, "the conversion cannot be started: no thread for its set-up, error: %s",
                  e.what());
        ReturnToIdle();
        ShowNote(START_FAILED_TEXT);
    }
}

bool CMorvexDlg::TakeStartedCore(std::unique_ptr<ConverterCore>& rCore, bool& bStarted) {
    std::lock_guard<std::mutex> lock(m_uHandoverLock);
    if (m_bStarterBusy || !m_bStarting)
        return false;
    rCore = std::move(m_oStartedCore);
    bStarted = m_bStartedCoreRuns;
    m_iCoreMadeMs = m_iStarterCoreMadeMs;
    m_iThreadStartMs = m_iStarterThreadStartMs;
    return true;
}

void CMorvexDlg::OnCoreStarted() {
    std::unique_ptr<ConverterCore> oCore;
    bool bStarted = false;
    if (!TakeStartedCore(oCore, bStarted))
        return;
    m_bStarting = false;
    const bool bStop = m_bStopOnArrival;
    m_bStopOnArrival = false;
    if (!oCore || !bStarted) {
        LOG_WRITE("CMorvexDlg::OnStart", 3, "the conversion thread cannot start");
        // Its thread never ran: the core goes at once. Nothing was converted, also when
        // "Stop" came meanwhile: the reason replaces "Loading..." (or "Stopping...").
        oCore.reset();
        if (!m_bClosing) {
            ReturnToIdle();
            ShowNote(START_FAILED_TEXT);
        }
        ReapRetiredCores();
        return;
    }
    m_oConverterCore = std::move(oCore);
    if (bStop) {
        // "Stop" or a close came while it was being started: it ends as if stopped now, and
        // what it kept is said (to the terminal too when closing, see ShowStopped).
        EndConversion(true);
        if (!m_pStoppedCore && !m_bClosing)
            ShowStart();
    }
    ReapRetiredCores();
}

bool CMorvexDlg::ReapCores() {
    const auto tNow = std::chrono::steady_clock::now();
    bool bAllDone = true;
    for (auto it = m_vRetiredCores.begin(); it != m_vRetiredCores.end();) {
        ConverterCore& rCore = *it->oCore;
        if (rCore.IsRunning()) {
            if (m_bClosing && !it->bGivenUp && tNow - it->tStopAsked >= std::chrono::milliseconds(m_iGiveUpMs)) {
                it->bGivenUp = true;
                GiveUp(rCore);
            }
            bAllDone = bAllDone && it->bGivenUp;
            ++it;
            continue;
        }
        // Run has returned; the thread only signals its end now, so the join is immediate.
        rCore.Join();
        if (&rCore == m_pStoppedCore) {
            ShowStopped(rCore);
            m_pStoppedCore = nullptr;
            // What was kept is in view: the next conversion may begin.
            if (!m_bClosing)
                ShowStart();
        }
        it = m_vRetiredCores.erase(it);
    }
    return bAllDone;
}

void CMorvexDlg::ReapRetiredCores() {
    const bool bAllDone = ReapCores();
    if (m_bClosing && bAllDone && !m_bStarting) {
        // The videos are saved (or given up): the close goes on. A dialog shown again is idle.
        m_bClosing = false;
        ShowStart();
        QDialog::reject();
    }
    if (m_vRetiredCores.empty()) {
        m_pRetiredTimer->stop();
        // A core still being started comes back through OnCoreStarted, which looks again.
        if (m_bStartPending && !m_bStarting)
            StartCore();
    } else if (!m_pRetiredTimer->isActive()) {
        m_pRetiredTimer->start();
    }
}

void CMorvexDlg::GiveUp(ConverterCore& rCore) {
    if (&rCore == m_pStoppedCore)
        m_pStoppedCore = nullptr;
    const std::string sOutput = rCore.GetOutputPath();
    const long long iSeconds = static_cast<long long>(m_iGiveUpMs / 1000);
    if (!rCore.Abandon()) {
        LOG_WRITE("CMorvexDlg::Close", 2, "%s was saved, but its conversion has not ended within %lld s",
                  sOutput.c_str(), iSeconds);
        return;
    }
    // The user who closed the window sees no dialog any more: the terminal says it too, and
    // that a video of that name is an earlier one.
    std::error_code uError;
    const bool bEarlier = std::filesystem::exists(std::filesystem::symlink_status(sOutput, uError));
    const std::string sLine = "the conversion of " + rCore.GetInputPath() + " has not ended within " +
                              std::to_string(iSeconds) + " s after it was stopped: the video was not saved" +
                              (bEarlier ? " (" + sOutput + " is an earlier one)" : std::string());
    LOG_WRITE("CMorvexDlg::Close", 3, "%s", sLine.c_str());
    TellTerminal(sLine);
}

void CMorvexDlg::TakeCrashStack() {
    // The first core built the client library on its own thread, crash handler included; the
    // handler's signal stack belongs on this thread, which lives as long as the process.
    static bool s_bTaken = false;
    if (s_bTaken)
        return;
    const std::string sFolder = CrashHandler::GetFolder();
    if (sFolder.empty())
        return;
    s_bTaken = true;
    CrashHandler::Install(sFolder);
}

void CMorvexDlg::LogStartTiming() {
    // The log is opened by the core's first steps: the start is timed then, not when it happens.
    if (m_iStartBusyMs < 0)
        return;
    const bool bSlow = m_iStartBusyMs > MAX_BUSY_MS;
    LOG_WRITE("CMorvexDlg::OnStart", bSlow ? 2 : 0,
              "\"Start\" held the dialog thread %lld ms%s (off it, the core was made in %lld ms and its thread "
              "started in %lld ms)",
              m_iStartBusyMs, bSlow ? ": too long" : "", m_iCoreMadeMs, m_iThreadStartMs);
    m_iStartBusyMs = -1;
}

void CMorvexDlg::ShowNote(const QString& sText, const QString& sToolTip) {
    m_pLoading->setText(sText);
    m_pLoading->setToolTip(sToolTip);
    m_pLoading->show();
}

void CMorvexDlg::ShowFinished() {
    ReturnToIdle();
    if (!m_sFinishedOutput.empty())
        ShowSaved(m_sFinishedText.isEmpty() ? QString(SAVED_TEXT) : m_sFinishedText, m_sFinishedOutput);
}

QString CMorvexDlg::DescribeFailure(const ConverterCore& rCore, ConversionFailure eFailure) {
    const std::string sOutput = rCore.GetOutputPath();
    const std::string sNote = ConverterCore::FailureNote(rCore.GetAccount(), false);
    const std::string sWhy = ConversionFailureText(eFailure) + (sNote.empty() ? "" : ": " + sNote);
    // What the core published, not what lies under the output's name: a video there is this
    // conversion's only when the core says so.
    std::error_code uError;
    if (rCore.PublishedOutput())
        LOG_WRITE("CMorvexDlg::OnConversionFailed", 1, "failed: %s; %s was written by this conversion", sWhy.c_str(),
                  sOutput.c_str());
    else if (std::filesystem::exists(std::filesystem::symlink_status(sOutput, uError)))
        LOG_WRITE("CMorvexDlg::OnConversionFailed", 1, "failed: %s; nothing saved: %s is an earlier one, left as it was",
                  sWhy.c_str(), sOutput.c_str());
    else
        LOG_WRITE("CMorvexDlg::OnConversionFailed", 1, "failed: %s; nothing saved", sWhy.c_str());
    const QString sText = ConversionFailureText(eFailure);
    return sNote.empty() ? sText : QString(FAILED_NOTES_TEXT).arg(sText, QString::fromStdString(sNote));
}

void CMorvexDlg::ShowStopped(const ConverterCore& rCore) {
    if (rCore.GetFailure() != ConversionFailure::NONE) {
        ShowNote(DescribeFailure(rCore, rCore.GetFailure()));
        return;
    }
    if (rCore.StoppedBeforeConverting()) {
        // A video under the output's name is an earlier one (the core published nothing): the
        // user who said "Replace it? Yes" still has it, and must not take it for this one.
        const std::string sOutput = rCore.GetOutputPath();
        std::error_code uError;
        const bool bEarlier = std::filesystem::exists(std::filesystem::symlink_status(sOutput, uError));
        const std::string sLine = "the conversion of " + rCore.GetInputPath() +
                                  " was stopped before anything was converted: nothing saved" +
                                  (bEarlier ? " (" + sOutput + " is an earlier one, left as it was)" : std::string());
        LOG_WRITE("CMorvexDlg::OnStop", 1, "%s", sLine.c_str());
        ShowNote(NOTHING_SAVED_TEXT);
        // The window said "the program ends once the video is saved" and is gone now.
        if (m_bClosing)
            TellTerminal(sLine);
        return;
    }
    // A stopped conversion closes its video like a finished one, one tick of output per tick
    // replayed.
    const QString sKept = KeptLength(rCore.GetAccount().iTicks * 1000 / TICKS_PER_SECOND);
    LOG_WRITE("CMorvexDlg::OnStop", 1, "stopped: %s holds the first %s", rCore.GetOutputPath().c_str(),
              sKept.toUtf8().constData());
    ShowSaved(QString(STOPPED_TEXT).arg(sKept), rCore.GetOutputPath());
}

QString CMorvexDlg::KeptLength(int64_t iMilliseconds) {
    return QString::fromStdString(ConverterCore::TimeText(iMilliseconds));
}

void CMorvexDlg::ShowSaved(const QString& sTemplate, const std::string& sOutput) {
    // The video lies beside the recording the user picked: its name says where it went. A
    // long name is elided in the middle (its ending stays), the tooltip holds the whole path.
    const QString sName = QString::fromStdString(std::filesystem::path(sOutput).filename().string());
    // The name is on the first line.
    const QFontMetrics uMetrics(m_pLoading->font());
    const int iRoom =
        m_pLoading->width() - uMetrics.horizontalAdvance(QString(sTemplate).arg(QString()).section('\n', 0, 0));
    QString sText = sTemplate.arg(uMetrics.elidedText(sName, Qt::ElideMiddle, std::max(iRoom, 0)));
    // The notes on the second line end where the dialog does; the log holds them whole.
    if (sText.contains('\n')) {
        const QString sNotes = sText.section('\n', 1);
        sText = sText.section('\n', 0, 0) + '\n' + uMetrics.elidedText(sNotes, Qt::ElideRight, m_pLoading->width());
    }
    ShowNote(sText, QString::fromStdString(sOutput));
}

void CMorvexDlg::ReturnToIdle() {
    m_pFinishedTimer->stop();
    m_pProgressBar->hide();
    m_pLoading->hide();
    ShowStart();
    m_pPercentage->hide();
    m_pPercentage->clear();
}

void CMorvexDlg::ShowStart() {
    m_pStopButton->setEnabled(false);
    m_pStopButton->hide();
    m_pStartButton->setEnabled(true);
    m_pStartButton->show();
    SetChoicesEnabled(true);
}

void CMorvexDlg::ShowStopping() {
    m_pStopButton->setEnabled(false);
    m_pStopButton->hide();
    m_pStartButton->setEnabled(false);
    m_pStartButton->show();
    SetChoicesEnabled(false);
    ShowNote(STOPPING_TEXT);
}

void CMorvexDlg::SetChoicesEnabled(bool bEnabled) {
    m_pPathEdit->setEnabled(bEnabled);
    m_pBrowseButton->setEnabled(bEnabled);
    m_pResolutionList->setEnabled(bEnabled);
}

void CMorvexDlg::EndConversion(bool bShowStopped) {
    if (!m_oConverterCore)
        return;
    // Not waited for here: a stopped core still encodes its last pictures and closes its
    // video, seconds on a busy machine, and the dialog answers meanwhile.
    m_oConverterCore->RequestStop();
    if (m_oConverterCore->IsRunning()) {
        m_oConverterCore->Silence();
        if (bShowStopped)
            m_pStoppedCore = m_oConverterCore.get();
        m_vRetiredCores.push_back({std::move(m_oConverterCore), std::chrono::steady_clock::now()});
        if (!m_pRetiredTimer->isActive())
            m_pRetiredTimer->start();
    } else {
        m_oConverterCore->Join();
        if (bShowStopped)
            ShowStopped(*m_oConverterCore);
        m_oConverterCore.reset();
    }
    // The core's thread has ended or was silenced: nothing it posted from here on can be new.
    ++m_iEndedConversions;
}

void CMorvexDlg::OnStop() {
    m_bStartPending = false;
    ReturnToIdle();
    if (m_bStarting) {
        // The core is still being made: it is stopped as it arrives (OnCoreStarted), and
        // nothing new begins meanwhile.
        m_bStopOnArrival = true;
        ShowStopping();
        return;
    }
    EndConversion(true);
    // Until the stopped conversion has closed its video and the dialog has said what it kept,
    // nothing new may begin: a conversion of the same recording would replace it unasked.
    if (m_pStoppedCore)
        ShowStopping();
}

void CMorvexDlg::OnProgress(int iPercent) {
    // A message of a conversion that already ended (the last one after "Stop") is old news.
    if (!m_oConverterCore)
        return;
    TakeCrashStack();
    LogStartTiming();
    if (m_pLoading->isVisible())
        m_pLoading->hide();
    if (m_pProgressBar->isHidden())
        m_pProgressBar->show();
    if (m_pPercentage->isHidden())
        m_pPercentage->show();
    m_pProgressBar->setValue(iPercent);
    m_pPercentage->setText(QString::asprintf("%d%%", iPercent));
    if (iPercent >= 100) {
        // The core posts 100 only once the MP4 is finished and closed. The dialog is ready for
        // the next conversion at once; the bar and "100%" stay in view a moment so the user
        // sees the end, then the dialog is idle and names the video it wrote.
        m_sFinishedOutput = m_oConverterCore->GetOutputPath();
        // What could be converted of a recording cut short is saved as a whole one is; the
        // user learns where it breaks off here, not only in the log.
        const ConversionAccount& rAccount = m_oConverterCore->GetAccount();
        QString sNotes;
        for (const std::string& sNote : ConverterCore::AccountNotes(rAccount, false))
            sNotes += (sNotes.isEmpty() ? "" : "; ") + QString::fromStdString(sNote);
        m_sFinishedText = sNotes.isEmpty() ? QString(SAVED_TEXT) : QString(NOTES_TEXT).arg(sNotes);
        const std::string sDetails = ConverterCore::BreakText(rAccount);
        LOG_WRITE("CMorvexDlg::OnProgress", 1, "finished: %s%s%s", m_sFinishedOutput.c_str(),
                  sDetails.empty() ? "" : ", ", sDetails.c_str());
        EndConversion();
        ShowStart();
        m_pFinishedTimer->start();
    }
}

void CMorvexDlg::OnConversionFailed(int iFailure) {
    if (!m_oConverterCore)
        return;
    TakeCrashStack();
    LogStartTiming();
    // The core posts its failure once its stages are closed and its account complete.
    const QString sText = DescribeFailure(*m_oConverterCore, static_cast<ConversionFailure>(iFailure));
    ReturnToIdle();
    EndConversion();
    // The reason stays where "Loading..." was until the next "Start".
    ShowNote(sText);
}

void CMorvexDlg::reject() {
    if (m_bClosing)
        return;
    m_bStartPending = false;
    // The video of the part converted so far is saved before the program ends, as after
    // "Stop": the dialog stays, saying so, until every stopping core has ended. Closing from
    // here on: a core that has ended already is reported as a closed one (ShowStopped).
    m_bClosing = true;
    EndConversion(true);
    if (m_bStarting)
        m_bStopOnArrival = true;
    if (m_vRetiredCores.empty() && !m_bStarting) {
        m_bClosing = false;
        QDialog::reject();
        return;
    }
    delete m_pReplaceQuestion;
    m_pReplaceQuestion = nullptr;
    ReturnToIdle();
    m_pStartButton->setEnabled(false);
    SetChoicesEnabled(false);
    ShowNote(CLOSING_TEXT);
    LOG_WRITE("CMorvexDlg::Close", 1, "closing once %zu conversion(s) stopped", m_vRetiredCores.size());
    ReapRetiredCores();
}
