#pragma once

#include <QDialog>
#include <QRect>
#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "converter/ConversionFailure.h"
#include "converter/DialogStyle.h"
#include "platform/WindowMessage.h"

class ConverterCore;
class CustomResolutionDialog;
class QComboBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QTimer;

// The main dialog: pick a recording, pick a target size, "Start", watch the progress, "Stop".
// One ConverterCore per "Start"; the core posts its progress (and, when it fails, a failure
// notice) to this dialog's window, which turns them into queued events on the dialog thread.
class CMorvexDlg : public QDialog, public WindowMessage::Target {
    Q_OBJECT
public:
    static constexpr int CUSTOM_RESOLUTION_INDEX = 8;
    // How long a finished conversion's 100 % stays in view before the bar and the percentage
    // give way to the idle dialog: long enough to be read.
    static constexpr int FINISHED_DISPLAY_MS = 1000;
    // The caption of every message box the program shows: the product's name, as the window.
    static constexpr const char* PRODUCT_NAME = DialogStyle::PRODUCT_NAME;
    // Shown where "Loading..." was when "Start" is pressed with no recording chosen.
    static constexpr const char* NO_RECORDING_TEXT = "Choose a recording file first (type its path or press \"...\")";
    // The question asked before an existing video of the same name is replaced; %1 is its name.
    static constexpr const char* REPLACE_QUESTION = "\"%1\" already exists. Replace it?";
    // Shown where "Loading..." was once a conversion finished, until the next "Start"; %1 is
    // the video's file name (elided in the middle when it does not fit; the tooltip holds the
    // whole path).
    static constexpr const char* SAVED_TEXT = "Saved beside the recording as %1";
    // The same for a recording of which something was left out (a gap, an end before the
    // file's): what could be converted is saved, and the second line gives the summary's notes
    // (%1, ConverterCore::AccountNotes: where and why, times as KeptLength); %2 is the video's
    // file name.
    static constexpr const char* NOTES_TEXT = "Saved beside the recording as %2\n(%1)";
    // Shown the same way once "Stop" ended a conversion: %1 is how much of the recording the
    // video holds (KeptLength, from its start), %2 its file name.
    static constexpr const char* STOPPED_TEXT = "Stopped at %1, saved as %2";
    // Shown the same way once "Stop" (or a close) came before the first tick was replayed: no
    // video was written, and one already under the video's name was left as it was.
    static constexpr const char* NOTHING_SAVED_TEXT = "Stopped before anything was converted; nothing saved";
    // Shown where "Loading..." was once a conversion failed while it ran: %1 is the failure's
    // text (ConversionFailureText), %2 where it failed (ConverterCore::FailureNote: "the encoder
    // failed at 0:29"). A failure without such a note is its text alone.
    static constexpr const char* FAILED_NOTES_TEXT = "%1\n(%2)";
    // Shown where "Loading..." was when the conversion of a "Start" could not be made or its
    // threads not started (the system's limit on threads or memory); the log says why.
    static constexpr const char* START_FAILED_TEXT = "The conversion could not be started";
    // "Start" with a path that names no file; the tooltip holds the path as it was looked for.
    static constexpr const char* MISSING_TEXT = "The recording file does not exist";
    // "Start" with a path that names a folder; the tooltip holds the path.
    static constexpr const char* FOLDER_TEXT = "The recording file is a folder";
    // Shown from "Stop" until the stopped conversion has closed its video; "Start" and the
    // choices stay locked meanwhile.
    static constexpr const char* STOPPING_TEXT = "Stopping...";
    // Shown from Escape or the window's close button during a conversion until its video is
    // closed; the program ends then.
    static constexpr const char* CLOSING_TEXT = "Stopping... the program ends once the video is saved";
    // What "Start" may hold the dialog thread: more is logged as a warning.
    static constexpr long long MAX_BUSY_MS = 50;

    explicit CMorvexDlg(QWidget* pParent = nullptr);

    ~CMorvexDlg() override;

    // Posted from the core's thread.
    void OnPostedMessage(uint32_t iMessage, uintptr_t wParam, intptr_t lParam) override;

    // A core being made counts as converting until "Stop" (or a close) came for it; it is
    // stopping then.
    bool IsConverting() const {
        return m_oConverterCore != nullptr || m_bStartPending || (m_bStarting && !m_bStopOnArrival);
    }
    // True from "Stop" until the stopped conversion's thread has ended and the dialog said what
    // it kept.
    bool IsStopping() const { return m_pStoppedCore != nullptr || m_bStopOnArrival; }
    // True while the core of the last "Start" is being made and started, off the dialog thread.
    bool IsCoreStarting() const { return m_bStarting; }
    // A video's length as "m:ss" ("h:mm:ss" from an hour on), in the whole seconds it holds:
    // 79.04 s is 1:19 (ConverterCore::TimeText, the one form times are given in).
    static QString KeptLength(int64_t iMilliseconds);
    ConverterCore* GetConverterCore() const { return m_oConverterCore.get(); }
    // Cores asked to stop whose threads have not ended yet (given up ones included).
    size_t GetRetiredCoreCount() const { return m_vRetiredCores.size(); }
    // True from Escape or the window's close button during a conversion until the dialog closes.
    bool IsClosing() const { return m_bClosing; }

    int m_iTargetWidth = 0;
    int m_iTargetHeight = 0;

    // Makes the core of each "Start" (target width, height, input path); a test puts its own
    // here to watch a core the dialog cannot wait for. Called on a thread of its own (the
    // starter), never on the dialog's.
    using CoreFactory = std::function<std::unique_ptr<ConverterCore>(int, int, const std::string&)>;
    CoreFactory m_fMakeCore;
    // Starts the starter's thread with its body (a std::thread unless set); a test puts its own
    // here to refuse it as a system at its thread limit does, by throwing std::system_error.
    using ThreadStarter = std::function<std::thread(std::function<void()>)>;
    ThreadStarter m_fStartThread;
    // How long a closing dialog waits for a core to end after it was asked to stop, before the
    // core is given up and its video lost: ConverterCore::STOP_WAIT_MS (a test shortens it).
    int64_t m_iGiveUpMs = 0;

    QLineEdit* m_pPathEdit = nullptr;
    QPushButton* m_pBrowseButton = nullptr;
    QComboBox* m_pResolutionList = nullptr;
    QPushButton* m_pStartButton = nullptr;
    QPushButton* m_pStopButton = nullptr;
    QProgressBar* m_pProgressBar = nullptr;
    QLabel* m_pPercentage = nullptr;
    QLabel* m_pLoading = nullptr;
    CustomResolutionDialog* m_pCustomDialog = nullptr;
    // The question before an existing video is replaced (null until first asked).
    QMessageBox* m_pReplaceQuestion = nullptr;
    // Ends the display of a finished conversion's 100 %.
    QTimer* m_pFinishedTimer = nullptr;
    // Deletes retired cores whose threads have ended, and starts a conversion that waited
    // for them.
    QTimer* m_pRetiredTimer = nullptr;
    static constexpr int RETIRED_POLL_MS = 100;

public slots:
    void OnBrowse();
    void OnStart();
    void OnStop();
    void OnResolutionChosen(int iIndex);
    void OnProgress(int iPercent);
    void OnConversionFailed(int iFailure);

protected:
    // Escape and the window's close button (QDialog::closeEvent comes here too).
    void reject() override;

private:
    // The steps of "Start" once the path is known to be usable (and a video of its name may
    // be replaced).
    void BeginConversion(const std::string& sPath);
    // Once a finished conversion's 100 % has been in view: idle, with the saved video named.
    void ShowFinished();
    // What a stopped conversion left, once its thread has ended.
    void ShowStopped(const ConverterCore& rCore);
    // The words for rCore's failure eFailure (FAILED_NOTES_TEXT when the core says where it
    // failed); logs them with what the core published, which for a failed conversion is
    // nothing (a video under the output's name is an earlier one).
    QString DescribeFailure(const ConverterCore& rCore, ConversionFailure eFailure);
    // sTemplate with the video's file name for its %1, elided to fit; the whole path in the tooltip.
    void ShowSaved(const QString& sTemplate, const std::string& sOutput);
    // A line for the user where "Loading..." and the failure texts appear.
    void ShowNote(const QString& sText, const QString& sToolTip = QString());
    void LogStartTiming();
    void TakeCrashStack();
    void ReturnToIdle();
    // "Start" in view and the choices open again; "Stop" hidden.
    void ShowStart();
    // "Start" in view but locked, the choices too, and "Stop" hidden: the stopped conversion
    // still writes its video.
    void ShowStopping();
    // The recording, its size and "..." are locked while a conversion runs, so that what the
    // dialog shows afterwards is what was converted.
    void SetChoicesEnabled(bool bEnabled);
    // Asks the core to stop and deletes it when its thread has ended, else retires it; with
    // bShowStopped, says what the stopped conversion kept once it has ended.
    void EndConversion(bool bShowStopped = false);
    // Makes and starts the pending conversion's core on the starter thread: the core's set-up
    // (its fonts, buffers and workers), its log lines (behind the log's lock, which a starting
    // conversion holds while it moves the last run's log aside) and the wait for its thread
    // are work the dialog cannot bound, and on a busy machine it stopped answering meanwhile.
    // The core comes back through OnCoreStarted.
    void StartCore();
    // On the dialog thread, once the starter has made and started the core (or failed to).
    void OnCoreStarted();
    // Takes the core the starter handed over, if any (false when there is none yet).
    bool TakeStartedCore(std::unique_ptr<ConverterCore>& rCore, bool& bStarted);
    void ReapRetiredCores();
    // Deletes the retired cores whose threads have ended and, while closing, gives up those
    // that have not ended m_iGiveUpMs after they were asked to stop. True when no retired core
    // is left that may still save a video.
    bool ReapCores();
    void GiveUp(ConverterCore& rCore);

    struct RetiredCore {
        std::unique_ptr<ConverterCore> oCore;
        std::chrono::steady_clock::time_point tStopAsked;
        bool bGivenUp = false;
    };

    intptr_t m_hWindow = 0;
    std::unique_ptr<ConverterCore> m_oConverterCore;
    // A core asked to stop is kept here, silenced, until its thread has ended (its last
    // pictures encoded, the video closed and renamed: seconds on a busy machine, longer when
    // stuck in a system call): the dialog never waits on it and never deletes it under its
    // thread.
    std::vector<RetiredCore> m_vRetiredCores;
    // Escape or the close button came while cores were stopping: the dialog closes when they
    // have ended (or were given up).
    bool m_bClosing = false;
    // The conversion that "Start" asked for while a retired core still ran: the cores share
    // the process-wide replay state, so it starts when the last retired one has ended.
    bool m_bStartPending = false;
    std::string m_sPendingPath;
    // The video the last finished conversion wrote, named once its 100 % gave way, and the
    // text that names it (SAVED_TEXT, or BROKEN_OFF_TEXT filled but for the name).
    std::string m_sFinishedOutput;
    QString m_sFinishedText;
    // A stopped core that had not ended when "Stop" returned: what it kept is shown once it
    // ends, unless another conversion began meanwhile.
    const ConverterCore* m_pStoppedCore = nullptr;
    // The list entry whose size is the target: the list returns to it when the custom size
    // is cancelled.
    int m_iChosenIndex = 0;
    // How long the last "Start" held the dialog thread, and the core's share of it (ms; -1
    // when not measured or already logged).
    long long m_iStartBusyMs = -1;
    long long m_iCoreMadeMs = -1;
    long long m_iThreadStartMs = -1;
    int m_iPendingWidth = 0;
    int m_iPendingHeight = 0;

    // The starter of the last "Start"; joined before the next one and when the dialog goes
    // (it has handed its core over by then, or does so at once).
    std::thread m_uStarter;
    // A starter runs: its core has not reached the dialog yet.
    bool m_bStarting = false;
    // "Stop" or a close came while the starter ran: its core is stopped as it arrives.
    bool m_bStopOnArrival = false;
    // The handover from the starter. The core's messages wait (on the core's thread) until
    // the starter has queued OnCoreStarted, so that they reach the dialog after it. The wait
    // holds up only posts to this dialog's window (WindowMessage holds no process-wide lock
    // across it).
    std::mutex m_uHandoverLock;
    std::condition_variable m_uHandedOver;
    bool m_bStarterBusy = false;
    std::unique_ptr<ConverterCore> m_oStartedCore;
    bool m_bStartedCoreRuns = false;
    long long m_iStarterCoreMadeMs = -1;
    long long m_iStarterThreadStartMs = -1;
    // Counts the conversions that ended. A posted message carries the count of the moment it
    // was posted, so what a finished core posted last cannot touch the next conversion even
    // when it is handled after the next "Start".
    std::atomic<int> m_iEndedConversions {0};
};
