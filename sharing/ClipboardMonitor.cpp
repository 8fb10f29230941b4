/*
 * Keeps the X clipboard in step with a remote side. Run owns the selection and its connection: it
 * empties the clipboard, then loops on poll, first delivering queued commands and then processing
 * X events. SetClipboard and MyEmptyClipboard only check and post to the mailbox, whose waker
 * writes to an eventfd to end the poll. In the other direction ProcessChange throttles a change,
 * waits, asks again which formats are offered and passes a checked record to the report sink.
 * Clearing m_bRunning ends the loop and cuts the waits short.
 */
#include "sharing/ClipboardMonitor.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "media/codecs/CxImage.h"
#include "platform/ClipboardSelection.h"
#include "support/MyLog.h"

std::atomic<bool> g_bIgnoreClipboardChange{true};

namespace {

// How long an owner may take to list its formats and to hand over a content (large contents
// come in pieces, so the second is generous). The monitor's stop ends either wait at once.
constexpr int TARGETS_TIMEOUT_MS = 5000;
constexpr int READ_TIMEOUT_MS = 20000;

bool Offers(const std::vector<std::string>& vTargets, const char* sTarget) {
    return std::find(vTargets.begin(), vTargets.end(), sTarget) != vTargets.end();
}

bool IsPng(const std::vector<uint8_t>& vData) {
    CxImage oImage;
    // Decode takes a 32-bit length, so a larger size is refused before the cast could cut it. The
    // decoded picture serves only as the test and is thrown away.
    return !vData.empty() && vData.size() <= UINT32_MAX &&
           oImage.Decode(vData.data(), uint32_t(vData.size()), CXIMAGE_FORMAT_PNG);
}

// STRING is Latin-1.
std::vector<uint8_t> Latin1ToUtf8(const std::vector<uint8_t>& vText) {
    std::vector<uint8_t> vOut;
    vOut.reserve(vText.size());
    for (uint8_t c : vText) {
        // Latin-1 codes equal the first 256 Unicode code points, so those from 0x80 up need two
        // bytes: 0xE9 becomes 0xC3 0xA9. The text can therefore grow to twice its size.
        if (c < 0x80) {
            vOut.push_back(c);
        } else {
            vOut.push_back(uint8_t(0xC0 | (c >> 6)));
            vOut.push_back(uint8_t(0x80 | (c & 0x3F)));
        }
    }
    return vOut;
}

}  // namespace

bool ClipboardMonitor::IsCleanText(const uint8_t* pData, size_t iSize) {
    size_t i = 0;
    while (i < iSize) {
        const uint8_t c = pData[i];
        if (c == 0)
            return false;
        if (c < 0x80) {
            ++i;
            continue;
        }
        // The lead byte gives the number of bytes to follow, the top bits of the code and the
        // smallest code this length may carry. E2 82 AC starts with iCode 2, grows to 0x82 and
        // then 0x20AC, which is above 0x800 and passes; C0 80 yields 0, below 0x80, and is
        // refused.
        size_t iMore = 0;
        uint32_t iCode = 0, iMin = 0;
        if ((c & 0xE0) == 0xC0) {
            iMore = 1, iCode = c & 0x1F, iMin = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            iMore = 2, iCode = c & 0x0F, iMin = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            iMore = 3, iCode = c & 0x07, iMin = 0x10000;
        } else {
            return false;
        }
        // Compared with the bytes left after the lead byte, so a sequence cut off at the end is
        // refused before the loop reads past the buffer.
        if (iMore > iSize - i - 1)
            return false;
        for (size_t k = 1; k <= iMore; ++k) {
            if ((pData[i + k] & 0xC0) != 0x80)
                return false;
            iCode = (iCode << 6) | (pData[i + k] & 0x3F);
        }
        // Overlong forms, UTF-16 surrogates and code points past Unicode are not text.
        if (iCode < iMin || (iCode >= 0xD800 && iCode <= 0xDFFF) || iCode > 0x10FFFF)
            return false;
        i += iMore + 1;
    }
    return true;
}

ClipboardMonitor::ClipboardMonitor() : m_hWindowReady(true, false) {
    // Nothing is reported until Start sets the flag from the presenter setting.
    g_bIgnoreClipboardChange = true;
    // Non-blocking because Run reads it until a read fails; a blocking descriptor would hang the
    // thread there.
    m_iWakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // The thread waits in poll on its display connection: a command must end that wait.
    m_oMailbox.SetWaker([this] { Wake(); });
}

ClipboardMonitor::~ClipboardMonitor() {
    Stop();
    // Stop gives up after a bounded time, so the thread may still be running. It must be gone
    // before the descriptor it polls is closed.
    Join();
    if (m_iWakeFd >= 0)
        ::close(m_iWakeFd);
}

void ClipboardMonitor::Start() {
    LOG_WRITE("ClipboardMonitor::Start", 2, "Enter");
    g_bIgnoreClipboardChange = m_bPresenter;
    // Run sets this event on failure too, so the wait ends even when no window could be made.
    if (!IsStarted() && StartThreadAndWait())
        m_hWindowReady.Wait();
    LOG_WRITE("ClipboardMonitor::Start", 2, "Exit");
}

void ClipboardMonitor::Stop() {
    LOG_WRITE("ClipboardMonitor::Stop", 2, "Enter");
    // The exchange lets just one caller wake the thread and wait for it. That wait lasts about 30
    // * 100 ms = 3 seconds at most, and the thread itself is joined elsewhere.
    if (m_bRunning.exchange(false)) {
        Wake();
        for (int i = 0; i < STOP_TRIES && m_bHasWindow.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(STOP_TRY_MS));
    }
    LOG_WRITE("ClipboardMonitor::Stop", 2, "Exit");
}

void ClipboardMonitor::Wake() {
    if (m_iWakeFd >= 0) {
        // An eventfd takes an 8-byte integer and adds it to its counter, so several wakes before a
        // read merge into one. A failed write is ignored: the counter is then already full and the
        // descriptor readable.
        const uint64_t iOne = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_iWakeFd, &iOne, sizeof(iOne));
    }
}

bool ClipboardMonitor::SetClipboard(std::unique_ptr<ClipboardRecord> pRecord) {
    LOG_WRITE("ClipboardMonitor::SetClipboard", 2, "enter");
    if (!pRecord || pRecord->m_pData.empty())
        return false;
    // The checks run on the caller's thread, so a bad record is answered with false at once and
    // does not take a place in the mailbox.
    const std::vector<uint8_t>& vData = pRecord->m_pData;
    if (vData.size() > m_iSizeCap) {
        LOG_WRITE("ClipboardMonitor::SetClipboard", 1, "refused: %zu bytes, more than the cap of %zu", vData.size(),
                  m_iSizeCap);
        return false;
    }
    if (pRecord->m_iFormat == ClipboardRecord::TEXT) {
        // IsCleanText refuses zeros, so the required last one is left out of its range: "hi" comes
        // as 3 bytes, of which 2 are checked. A record of just the zero passes as an empty text.
        if (vData.back() != 0 || !IsCleanText(vData.data(), vData.size() - 1)) {
            LOG_WRITE("ClipboardMonitor::SetClipboard", 1, "refused: a text of %zu bytes that is not zero-ended UTF-8",
                      vData.size());
            return false;
        }
    } else if (pRecord->m_iFormat != ClipboardRecord::PICTURE || !IsPng(vData)) {
        LOG_WRITE("ClipboardMonitor::SetClipboard", 1, "refused: format %d of %zu bytes is no text or PNG picture",
                  pRecord->m_iFormat, vData.size());
        return false;
    }
    // Success means queued, not pasted: whether the selection was really taken shows only later,
    // in HandleCommands.
    if (!m_oMailbox.Post(PasteToClipboard{std::move(pRecord)}))
        return false;
    LOG_WRITE("ClipboardMonitor::SetClipboard", 2, "Exit");
    return true;
}

bool ClipboardMonitor::MyEmptyClipboard() {
    LOG_WRITE("ClipboardMonitor::MyEmptyClipboard", 2, "enter");
    if (!m_oMailbox.Post(EmptyClipboard{}))
        return false;
    LOG_WRITE("ClipboardMonitor::MyEmptyClipboard", 2, "leave");
    return true;
}

void ClipboardMonitor::EmptyNow(ClipboardSelection& oSelection) {
    oSelection.Empty();
    LOG_WRITE("ClipboardMonitor::EmptyClipboard", 2, "EmptyClipboard() succeeded.");
}

void ClipboardMonitor::Run() {
    LOG_WRITE("ClipboardMonitor::Run", 2, "Enter");
    m_bRunning = true;
    ClipboardSelection oSelection;
    std::string sProblem;
    if (!oSelection.Open(m_sDisplay.empty() ? nullptr : m_sDisplay.c_str(), sProblem)) {
        LOG_WRITE("ClipboardMonitor::Run", 0, "m_hClipboardWnd == NULL: %s", sProblem.c_str());
        m_bRunning = false;
        m_hWindowReady.Set();
        return;
    }
    // Opened before the ready event is set, so a command posted right after Start finds the
    // mailbox open. Commands are delivered only in the loop, after the first emptying, which
    // therefore cannot wipe a record posted early.
    m_oMailbox.Open();
    m_bHasWindow = true;
    m_bBusy = false;
    EmptyNow(oSelection);
    m_hWindowReady.Set();
    while (m_bRunning.load()) {
        // The 100 ms limit lets the loop notice a cleared m_bRunning even if no wake arrives.
        pollfd aPoll[2] = {{oSelection.ConnectionFd(), POLLIN, 0}, {m_iWakeFd, POLLIN, 0}};
        ::poll(aPoll, 2, 100);
        uint64_t iCount = 0;
        // Drained on each pass; a counter left above zero would make the next poll return at once
        // and the loop spin.
        while (::read(m_iWakeFd, &iCount, sizeof(iCount)) > 0) {
        }
        HandleCommands(oSelection);
        if (oSelection.ProcessEvents() > 0)
            ProcessChange(oSelection);
    }
    EmptyNow(oSelection);
    oSelection.Close();
    // Records not yet pasted go with the window.
    m_oMailbox.Close();
    // Cleared only after the selection and the mailbox are closed, because Stop takes it as the
    // sign that the window is gone.
    m_bHasWindow = false;
    m_bRunning = false;
    LOG_WRITE("ClipboardMonitor::Run", 2, "Exit");
}

void ClipboardMonitor::HandleCommands(ClipboardSelection& oSelection) {
    m_oMailbox.Deliver([&](Command& uCommand) {
        if (std::holds_alternative<EmptyClipboard>(uCommand)) {
            LOG_WRITE("ClipboardMonitor::ProcessMessage", 2, "WM_EMPTY_CLIPBOARD");
            EmptyNow(oSelection);
            return true;
        }
        const ClipboardRecord& uRecord = *std::get<PasteToClipboard>(uCommand).pRecord;
        bool bOwned = false;
        // The record's terminating zero is cut off before the text goes on the clipboard. Text and
        // picture exclude each other here, so the unused argument is passed empty.
        if (uRecord.m_iFormat == ClipboardRecord::TEXT)
            bOwned = oSelection.Own(std::string(uRecord.m_pData.begin(), uRecord.m_pData.end() - 1), {});
        else
            bOwned = oSelection.Own("", uRecord.m_pData);
        if (!bOwned)
            LOG_WRITE("ClipboardMonitor::ProcessMessage", 0, "WM_PASTE_TO_CLIPBOARD: the clipboard was not given");
        return bOwned;
    });
}

bool ClipboardMonitor::Wait(ClipboardSelection& oSelection, int iMs) {
    // The steady clock keeps the length of the wait independent of changes to the system time, and
    // polling in slices of 50 ms lets a stop end it early.
    const auto uEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(iMs);
    while (m_bRunning.load() && std::chrono::steady_clock::now() < uEnd) {
        pollfd uPoll{oSelection.ConnectionFd(), POLLIN, 0};
        ::poll(&uPoll, 1, 50);
        // Notices of this second are answered by the read that follows the wait.
        oSelection.ProcessEvents();
    }
    return m_bRunning.load();
}

bool ClipboardMonitor::TakeChange(ClipboardSelection& oSelection, const char* sWhat) {
    const int64_t iNow = int64_t(std::time(nullptr));
    // Text and picture share this time stamp. A text taken in second 100 waits a full second, so
    // the picture of the same copy is tested in second 101 or later and still passes, while
    // another change within a second already used is skipped.
    if (m_iLastChangeTime >= iNow) {
        LOG_WRITE("ClipboardMonitor::ProcessMessage", 2, "WM_DRAWCLIPBOARD:%s, skip", sWhat);
        return false;
    }
    m_iLastChangeTime = iNow;
    return Wait(oSelection, CHANGE_WAIT_MS);
}

void ClipboardMonitor::ProcessChange(ClipboardSelection& oSelection) {
    if (g_bIgnoreClipboardChange.load() || m_bBusy)
        return;
    m_bBusy = true;
    LOG_WRITE("ClipboardMonitor::ProcessMessage", 2, "WM_DRAWCLIPBOARD: enter");
    auto fKeepGoing = [this] { return m_bRunning.load(); };
    std::vector<std::string> vTargets;
    // Owning the clipboard means the change came from our own paste, and reporting it would send
    // the content back to where it came from.
    if (oSelection.OwnsClipboard() || !oSelection.GetTargets(vTargets, TARGETS_TIMEOUT_MS, fKeepGoing)) {
        m_bBusy = false;
        return;
    }
    LOG_WRITE("ClipboardMonitor::ProcessMessage", 2, "WM_DRAWCLIPBOARD: hOwner != m_hClipboardWnd");
    // Both answers come from the first list, before the waits; each branch fetches the list again
    // and checks its own format anew.
    const bool bText = Offers(vTargets, "UTF8_STRING") || Offers(vTargets, "STRING");
    const bool bPicture = Offers(vTargets, "image/png");
    if (bText && TakeChange(oSelection, "text")) {
        // The owner may have changed during the wait: ask again what it offers now.
        if (!oSelection.GetTargets(vTargets, TARGETS_TIMEOUT_MS, fKeepGoing) || oSelection.OwnsClipboard() ||
            !(Offers(vTargets, "UTF8_STRING") || Offers(vTargets, "STRING"))) {
            LOG_WRITE("ClipboardMonitor::ProcessMessage", 2, "WM_DRAWCLIPBOARD: second text check return false");
        } else {
            const bool bUtf8 = Offers(vTargets, "UTF8_STRING");
            std::vector<uint8_t> vText;
            // One byte of the cap is the record's terminating zero.
            const ClipboardSelection::ReadResult eResult = oSelection.Read(
                bUtf8 ? "UTF8_STRING" : "STRING", m_iSizeCap - 1, vText, READ_TIMEOUT_MS, fKeepGoing);
            if (eResult == ClipboardSelection::ReadResult::OK && !bUtf8)
                vText = Latin1ToUtf8(vText);
            // Some owners end their text with a zero of their own.
            while (!vText.empty() && vText.back() == 0)
                vText.pop_back();
            // The length is tested again although Read was given a limit, because the Latin-1
            // conversion can double it: under a 16 MiB cap, 10 MiB of accented letters become 20
            // MiB and are refused.
            if (eResult != ClipboardSelection::ReadResult::OK) {
                LOG_WRITE("ClipboardMonitor::ProcessMessage", 1, "WM_DRAWCLIPBOARD: text not taken: %s",
                          ClipboardSelection::ResultText(eResult));
            } else if (vText.empty() || vText.size() + 1 > m_iSizeCap || !IsCleanText(vText.data(), vText.size())) {
                LOG_WRITE("ClipboardMonitor::ProcessMessage", 1,
                          "WM_DRAWCLIPBOARD: text of %zu bytes not taken: empty, too large or not UTF-8",
                          vText.size());
            } else {
                LOG_WRITE("ClipboardMonitor::ProcessMessage", 2, "WM_DRAWCLIPBOARD: text of %zu bytes", vText.size());
                auto pRecord = std::make_unique<ClipboardRecord>();
                pRecord->m_iFormat = ClipboardRecord::TEXT;
                // Added only after the check, which refuses zeros. The record then has the
                // zero-ended form that SetClipboard demands.
                vText.push_back(0);
                pRecord->m_pData = std::move(vText);
                Report(std::move(pRecord));
            }
        }
    }
    // Tested again because a stop may have ended the text branch. A copy offering both formats can
    // give two records, the text first.
    if (bPicture && m_bRunning.load() && TakeChange(oSelection, "picture")) {
        std::vector<uint8_t> vPng;
        if (!oSelection.GetTargets(vTargets, TARGETS_TIMEOUT_MS, fKeepGoing) || oSelection.OwnsClipboard() ||
            !Offers(vTargets, "image/png")) {
            LOG_WRITE("ClipboardMonitor::ProcessMessage", 2, "WM_DRAWCLIPBOARD: second picture check return false");
        } else {
            const ClipboardSelection::ReadResult eResult =
                oSelection.Read("image/png", m_iSizeCap, vPng, READ_TIMEOUT_MS, fKeepGoing);
            if (eResult != ClipboardSelection::ReadResult::OK) {
                LOG_WRITE("ClipboardMonitor::ProcessMessage", 1, "WM_DRAWCLIPBOARD: picture not taken: %s",
                          ClipboardSelection::ResultText(eResult));
            } else if (!IsPng(vPng)) {
                LOG_WRITE("ClipboardMonitor::ProcessMessage", 1,
                          "WM_DRAWCLIPBOARD: picture of %zu bytes not taken: not a PNG the decoder accepts",
                          vPng.size());
            } else {
                auto pRecord = std::make_unique<ClipboardRecord>();
                pRecord->m_iFormat = ClipboardRecord::PICTURE;
                pRecord->m_pData = std::move(vPng);
                Report(std::move(pRecord));
            }
        }
    }
    m_bBusy = false;
}

void ClipboardMonitor::Report(std::unique_ptr<ClipboardRecord> pRecord) {
    // Ownership passes to the sink; without one the record is freed on return. The sink runs on
    // the monitor's thread, so commands and X events wait until it comes back.
    if (m_fReport)
        m_fReport(std::move(pRecord));
}
