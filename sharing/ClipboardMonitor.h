#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "platform/Event.h"
#include "sharing/ClipboardRecord.h"
#include "support/MyThread.h"
#include "support/ThreadMailbox.h"

class ClipboardSelection;

// While set, clipboard changes made on this machine are not reported: nobody else in the
// meeting would get them. Read without a lock from the monitor's thread.
extern std::atomic<bool> g_bIgnoreClipboardChange;

// The local half of keeping two clipboards in step during screen sharing: on its own thread,
// with its own X connection and hidden window, it reports every text or picture another client
// puts on the CLIPBOARD selection to its owner, and puts what the other side sent on
// it. Our own paste is not reported back.
//
// Rules kept from the protocol's other end: at most one text and one picture a clock second
// are taken, and each taken change waits one second before the clipboard is read (a copy is
// often followed at once by a richer one); notices that come during that second are covered by
// the read that follows it. The clipboard is emptied when the monitor starts and ends, so that
// nothing of one session leaks into the next.
//
// Clipboard texts are often passwords: only their length is ever logged.
class ClipboardMonitor : public MyThread {
public:
    // The monitor's own commands, handled on its thread in the order they were given; they
    // travel as the typed PasteToClipboard and EmptyClipboard, and these numbers name them.
    static constexpr int WM_PASTE_TO_CLIPBOARD = 2024;
    static constexpr int WM_EMPTY_CLIPBOARD = 2025;
    // The largest text (with its terminating zero) or picture taken or set, unless the owner
    // sets another.
    static constexpr size_t DEFAULT_SIZE_CAP = size_t(16) << 20;
    // How long a change waits before the clipboard is read.
    static constexpr int CHANGE_WAIT_MS = 1000;
    // Stop waits this many times this long for the thread to let go of its window.
    static constexpr int STOP_TRIES = 30;
    static constexpr int STOP_TRY_MS = 100;

    ClipboardMonitor();
    ~ClipboardMonitor() override;

    // Takes each change reported, on the monitor's thread: the owner hands it to its own.
    using ReportSink = std::function<void(std::unique_ptr<ClipboardRecord> pRecord)>;

    // Set by the owner before Start.
    void SetReportSink(ReportSink fReport) { m_fReport = std::move(fReport); }
    void SetPresenter(bool bPresenter) { m_bPresenter = bPresenter; }
    void SetSizeCap(size_t iCap) { m_iSizeCap = iCap; }
    // The X display to watch; empty (the default) is the one DISPLAY names.
    void SetDisplayName(const std::string& sDisplay) { m_sDisplay = sDisplay; }

    // Starts the thread and returns once its window exists or could not be made.
    void Start();
    // Ends the thread's loop and waits, bounded, for its window to go.
    void Stop();
    // Hands a record over to be put on the clipboard. False for no record, an empty one, one
    // over the cap or not what its format says (text: UTF-8 ending with its only zero;
    // picture: a PNG the image decoder takes), or when the monitor has no window.
    bool SetClipboard(std::unique_ptr<ClipboardRecord> pRecord);
    // Empties the clipboard; false when the monitor has no window.
    bool MyEmptyClipboard();
    bool HasWindow() const { return m_bHasWindow.load(); }

    // Whether pData is a text a record may carry: valid UTF-8 without a zero (tests).
    static bool IsCleanText(const uint8_t* pData, size_t iSize);

protected:
    void Run() override;

private:
    // WM_PASTE_TO_CLIPBOARD: a checked record, never null.
    struct PasteToClipboard {
        std::unique_ptr<ClipboardRecord> pRecord;
    };
    // WM_EMPTY_CLIPBOARD.
    struct EmptyClipboard {};
    using Command = std::variant<PasteToClipboard, EmptyClipboard>;
    void Wake();
    void HandleCommands(ClipboardSelection& oSelection);
    // The clipboard changed under another owner: take its text, then its picture.
    void ProcessChange(ClipboardSelection& oSelection);
    // The throttle and the one-second wait; false when the change is skipped or the monitor stops.
    bool TakeChange(ClipboardSelection& oSelection, const char* sWhat);
    bool Wait(ClipboardSelection& oSelection, int iMs);
    void Report(std::unique_ptr<ClipboardRecord> pRecord);
    void EmptyNow(ClipboardSelection& oSelection);

    std::string m_sDisplay;
    ReportSink m_fReport;
    bool m_bPresenter = false;
    size_t m_iSizeCap = DEFAULT_SIZE_CAP;
    std::atomic<bool> m_bRunning{false};
    std::atomic<bool> m_bHasWindow{false};
    bool m_bBusy = false;
    int64_t m_iLastChangeTime = 0;
    Event m_hWindowReady;
    int m_iWakeFd = -1;
    // Open while the window exists. The other side's pastes come from the network: a few
    // wait at most, more mean the thread is stuck.
    static constexpr size_t MAX_PENDING_COMMANDS = 64;
    ThreadMailbox<Command> m_oMailbox{"ClipboardMonitor", MAX_PENDING_COMMANDS};
};
