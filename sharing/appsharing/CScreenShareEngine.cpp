/*
 * Turns a window handle picked by the presenter into a followed application. SelectApplication
 * records the window's handle, process, class and type, and each OnTimerGeneralWindow pass lists
 * the windows afresh and judges them against that record. A pass runs through TakeSnapshot,
 * ChooseSharedWindows, CollectCoveredRegion and KeepWindowOrder, which hand on indexes into one
 * snapshot, so those indexes mean nothing in the next pass. Start has to succeed first: without
 * m_pShareThread, selections are refused and passes do nothing. Results leave by three ways:
 * messages to the board's thread, values in m_oState, and calls to the sink. The busy flags are
 * plain bools, so they guard against re-entry on one thread and not against a second thread.
 */
#include "sharing/appsharing/CScreenShareEngine.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>

#include "platform/DisplayInfo.h"
#include "platform/ProcessTree.h"
#include "sharing/MyRegion.h"
#include "sharing/SharedApplicationState.h"
#include "sharing/appsharing/CSharingWindowThread.h"
#include "sharing/appsharing/ScreenShareEngineSink.h"
#include "support/MyLog.h"
#include "support/Participant.h"
#include "support/Translator.h"

namespace {

const char* const kSelect = "CScreenShareEngine::SelectApplication";
const char* const kTimer = "CScreenShareEngine::OnTimerGeneralWindow";

// Titles reach the front end with a leading blank, cut to this many bytes.
constexpr size_t MAX_TITLE_BYTES = 254;
// Owner chains longer than this are broken (or looping) hints, not dialogs of dialogs.
constexpr int MAX_OWNER_DEPTH = 16;
// How often the monitors are read again while an application is followed.
constexpr auto MONITOR_REFRESH = std::chrono::seconds(1);

// The desktop and the panels are never part of an application nor cover one (what the
// shell's "Progman" and "Shell_TrayWnd" windows are elsewhere).
bool IsDesktopOrDock(const WindowTable::Entry& e) {
    return e.m_sType == "_NET_WM_WINDOW_TYPE_DESKTOP" || e.m_sType == "_NET_WM_WINDOW_TYPE_DOCK";
}

// Menus, tooltips and the like are shared with their application but do not grow its board:
// they come and go, and a board that jumped with every menu would shake the viewers' picture.
bool IsMenuLike(const WindowTable::Entry& e) {
    static const char* const aTypes[] = {
        "_NET_WM_WINDOW_TYPE_MENU",    "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU",
        "_NET_WM_WINDOW_TYPE_TOOLTIP", "_NET_WM_WINDOW_TYPE_COMBO",         "_NET_WM_WINDOW_TYPE_DND",
    };
    return std::any_of(std::begin(aTypes), std::end(aTypes), [&](const char* s) { return e.m_sType == s; });
}

// Right and bottom are exclusive, so a rectangle with right == left has no area. Inverted
// rectangles count as empty too, which Intersection relies on.
bool IsEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// An empty result is returned as RECT{}, so callers may compare with RECT{} instead of testing the
// sides. {0,0,10,10} and {20,0,30,10} first give left 20 and right 10, which becomes all zeros.
RECT Intersection(const RECT& a, const RECT& b) {
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    return IsEmpty(r) ? RECT{} : r;
}

// An empty rectangle adds nothing, which lets callers start from RECT{} and add windows one by
// one. RECT{} with {500,300,900,700} gives {500,300,900,700}; a plain minimum would drag the
// result to the screen's origin.
RECT Union(const RECT& a, const RECT& b) {
    if (IsEmpty(a))
        return b;
    if (IsEmpty(b))
        return a;
    return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                std::max(a.bottom, b.bottom)};
}

// The edges do not count: against {100,100,900,700} the point (100,100) is outside and (101,101)
// is inside. Two windows with the same top left corner therefore do not count as lying in one
// another.
bool StrictlyInside(int x, int y, const RECT& r) { return x > r.left && x < r.right && y > r.top && y < r.bottom; }

// A UTF-8 text cut to at most n bytes without splitting a character.
std::string CutUtf8(const std::string& s, size_t n) {
    if (s.size() <= n)
        return s;
    size_t i = n;
    // s[i] is the first byte that would be cut off. While it is a continuation byte (binary
    // 10xxxxxx), the cut lies inside a character and moves back to that character's first byte.
    // For the bytes 61 C3 A9 and n = 2, s[2] is A9, so i becomes 1 and only "a" is kept.
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
        --i;
    return s.substr(0, i);
}

// Marks the engine busy for one selection: passes that come meanwhile are skipped.
class BusyScope {
public:
    // The destructor sets the flag to false and does not restore an earlier value, so two scopes
    // nested on the same flag would release it too early. Selections use m_bBusy and passes use
    // m_bInPass for that reason. The flag must outlive the scope.
    explicit BusyScope(bool& b) : m_b(b) { m_b = true; }
    ~BusyScope() { m_b = false; }

private:
    bool& m_b;
};

}  // namespace

CScreenShareEngine::CScreenShareEngine(ScreenShareEngineSink* pSink, SharedApplicationState& oState)
    : m_pSink(pSink), m_oState(oState) {}

// The state outlives the engine, so the handles published there have to be withdrawn here. The
// board's handle comes from the copy made in Start and does not depend on what the stopped thread
// would still report.
CScreenShareEngine::~CScreenShareEngine() {
    if (m_pShareThread)
        m_pShareThread->Stop();
    if (m_hSelectedApplication)
        m_oState.ForgetSelectedApplication(intptr_t(m_hSelectedApplication));
    if (m_hBoard)
        m_oState.ForgetBoardWindow(m_hBoard);
}

bool CScreenShareEngine::Start(std::string& sError) {
    if (!m_oTable.Open(nullptr, sError) || !m_oControl.Open(nullptr, sError))
        return false;
    // The thread is held in a local until it has started. A non-null m_pShareThread therefore
    // means a started thread, and the other methods test for just that.
    auto pThread = std::make_unique<CSharingWindowThread>(nullptr);
    if (!pThread->Start(sError))
        return false;
    m_pShareThread = std::move(pThread);
    m_hBoard = m_pShareThread->BoardWindow();
    m_oState.SetBoardWindow(m_hBoard);
    return true;
}

intptr_t CScreenShareEngine::BoardWindow() const {
    return m_pShareThread ? m_pShareThread->BoardWindow() : 0;
}

// The leading blank matches the one SelectWindow puts before a window's title. Without a
// translator the text is the blank alone.
std::string CScreenShareEngine::DesktopText() const {
    Translator* oTranslator = g_oTranslator;
    return " " + (oTranslator ? oTranslator->Translate("Client.CScreenShareEngine::Desktop").m_sText : std::string());
}

const std::vector<RECT>& CScreenShareEngine::Monitors() {
    const auto tNow = std::chrono::steady_clock::now();
    // The list is empty only before the first read, because a failed read leaves the one huge
    // rectangle in it. Its bounds are halved so that its width, 1073741823 + 1073741824 =
    // 2147483647, still fits a 32-bit int. The time is noted before reading, so a failing read is
    // not repeated until the interval has passed either.
    if (m_vMonitors.empty() || tNow - m_tMonitorsRead >= MONITOR_REFRESH) {
        m_tMonitorsRead = tNow;
        std::vector<DisplayInfo::Monitor> v;
        m_vMonitors.clear();
        if (DisplayInfo::GetMonitors(v))
            for (const DisplayInfo::Monitor& m : v)
                m_vMonitors.push_back(RECT{m.m_iLeft, m.m_iTop, m.m_iLeft + m.m_iWidth, m.m_iTop + m.m_iHeight});
        // No monitor answered: the whole board counts as seen, so nothing covered is missed.
        if (m_vMonitors.empty())
            m_vMonitors.push_back(RECT{INT32_MIN / 2, INT32_MIN / 2, INT32_MAX / 2, INT32_MAX / 2});
    }
    return m_vMonitors;
}

// Clears the engine's record of the selection and publishes 0, but touches neither the board nor
// m_bMinimized. Callers hide the board themselves.
void CScreenShareEngine::ForgetSelection() {
    m_vSharedWindows.clear();
    m_hSelectedApplication = 0;
    m_iSelectedProcessId = 0;
    m_sSelectedClass.clear();
    m_sSelectedType.clear();
    m_rcApplication = RECT{};
    m_hLowestSharedWindow = 0;
    m_oState.SetSelectedApplication(0);
}

// A process id of 0 means the window names no process. Without the test for 0, selecting such a
// window would take in all others that name none; with it, only the selected window itself
// matches.
bool CScreenShareEngine::IsApplicationWindow(const WindowTable::Entry& e) const {
    return e.m_uWindow == m_hSelectedApplication || (m_iSelectedProcessId != 0 && e.m_iPid == m_iSelectedProcessId);
}

bool CScreenShareEngine::TakeSnapshot(Snapshot& s) {
    std::string sError;
    if (!m_oTable.List(s.m_vAll, sError)) {
        LOG_WRITE(kTimer, 2, "the windows cannot be listed: %s", sError.c_str());
        return false;
    }
    const uint64_t uBoard = uint64_t(BoardWindow());
    // Known gap: a window manager's stacking list leaves out override-redirect windows such as
    // the board, so under one the board is not found and every other window counts as lying
    // over it: more is blacked out than needed, never less.
    s.m_iBoard = s.m_vAll.size();
    // Runs parallel to m_vAll. Membership is settled before visibility is looked at, so a hidden
    // or minimised application window can still vouch for its popup.
    std::vector<bool> vMember(s.m_vAll.size(), false);
    std::set<uint64_t> sMembers;
    for (size_t i = 0; i < s.m_vAll.size(); ++i) {
        const WindowTable::Entry& e = s.m_vAll[i];
        // The board is looked for before the filter below, which skips windows that carry an own
        // class.
        if (uBoard && e.m_uWindow == uBoard)
            s.m_iBoard = i;
        if (!e.m_sOwnClass.empty() || IsDesktopOrDock(e))
            continue;
        if (IsApplicationWindow(e)) {
            vMember[i] = true;
            sMembers.insert(e.m_uWindow);
        }
    }
    // Popups that do not say which process made them belong to the window they are for.
    for (size_t i = 0; i < s.m_vAll.size(); ++i) {
        // Needs the complete sMembers from the loop above, since a popup usually comes before its
        // window in this topmost-first list. Windows added here do not enter sMembers, so a popup
        // of such a popup is not taken in.
        const WindowTable::Entry& e = s.m_vAll[i];
        if (!vMember[i] && e.m_iPid == 0 && e.m_sOwnClass.empty() && !IsDesktopOrDock(e) && e.m_uTransientFor &&
            sMembers.count(e.m_uTransientFor))
            vMember[i] = true;
    }
    for (size_t i = 0; i < s.m_vAll.size(); ++i) {
        const WindowTable::Entry& e = s.m_vAll[i];
        if (!e.m_sOwnClass.empty() || IsDesktopOrDock(e) || !e.m_bVisible || e.m_bMinimized || IsEmpty(e.m_rcWindow))
            continue;
        // m_vOther holds the application's visible windows as well as foreign ones; users of it
        // must sort out the shared ones themselves. Both lists keep the topmost-first order of
        // m_vAll.
        s.m_vOther.push_back(i);
        if (vMember[i])
            s.m_vApplication.push_back(i);
    }
    return true;
}

// Returns the chain of owners, nearest first, without e itself. For a message box over a dialog
// over a document it gives the dialog, then the document. An owner missing from the snapshot is
// still recorded, but the walk ends there because nothing more is known of it.
std::vector<uint64_t> CScreenShareEngine::OwnersOf(const Snapshot& s, const WindowTable::Entry& e) {
    std::vector<uint64_t> vOwners;
    const WindowTable::Entry* p = &e;
    for (int iDepth = 0; iDepth < MAX_OWNER_DEPTH && p; ++iDepth) {
        // A dialog names its window; a window that names none belongs to its client leader,
        // the window the program groups its windows under.
        uint64_t uNext = p->m_uTransientFor;
        if (!uNext) {
            const uint64_t uLeader = m_oControl.ClientLeader(p->m_uWindow);
            uNext = uLeader != p->m_uWindow ? uLeader : 0;
        }
        // Stops at a window without an owner and at a chain that comes back to e or to an owner
        // already noted.
        if (!uNext || uNext == e.m_uWindow || std::find(vOwners.begin(), vOwners.end(), uNext) != vOwners.end())
            break;
        vOwners.push_back(uNext);
        auto it = std::find_if(s.m_vAll.begin(), s.m_vAll.end(),
                               [&](const WindowTable::Entry& o) { return o.m_uWindow == uNext; });
        p = it == s.m_vAll.end() ? nullptr : &*it;
    }
    return vOwners;
}

std::vector<size_t> CScreenShareEngine::ChooseSharedWindows(const Snapshot& s) {
    // In is shared, Dropped belongs to another document of the same program, and Unattached has no
    // owner that settles it and is judged by position further down.
    enum class Verdict { In, Dropped, Unattached };
    std::vector<size_t> vMain, vSiblings;
    for (size_t i : s.m_vApplication) {
        const WindowTable::Entry& e = s.m_vAll[i];
        // Siblings are windows with the class and type of the selected one, that is, further
        // documents. They are never shared, but they are needed to recognise their own dialogs.
        if (e.m_uWindow == m_hSelectedApplication || e.m_sClass != m_sSelectedClass || e.m_sType != m_sSelectedType)
            vMain.push_back(i);
        else
            vSiblings.push_back(i);
    }
    std::vector<uint64_t> vSiblingIds;
    for (size_t i : vSiblings)
        vSiblingIds.push_back(s.m_vAll[i].m_uWindow);
    std::vector<Verdict> vVerdict(vMain.size(), Verdict::In);
    for (size_t k = 0; k < vMain.size(); ++k) {
        const WindowTable::Entry& e = s.m_vAll[vMain[k]];
        if (e.m_uWindow == m_hSelectedApplication)
            continue;
        // The selected window is looked for first, so a dialog whose chain holds both it and a
        // sibling is shared.
        const std::vector<uint64_t> vOwners = OwnersOf(s, e);
        auto Has = [&](uint64_t u) { return std::find(vOwners.begin(), vOwners.end(), u) != vOwners.end(); };
        if (Has(m_hSelectedApplication))
            vVerdict[k] = Verdict::In;
        else if (std::any_of(vSiblingIds.begin(), vSiblingIds.end(), Has))
            vVerdict[k] = Verdict::Dropped;
        else
            vVerdict[k] = Verdict::Unattached;
    }
    // A window that says nothing of its owner belongs where it opened: inside a shared
    // window it is shared, inside another document it is that document's.
    std::vector<Verdict> vFinal = vVerdict;
    // Positions are compared using vVerdict while results go to vFinal, so one unattached window's
    // outcome cannot sway another's and the order of the windows does not matter.
    for (size_t k = 0; k < vMain.size(); ++k) {
        if (vVerdict[k] != Verdict::Unattached)
            continue;
        const RECT& rc = s.m_vAll[vMain[k]].m_rcWindow;
        bool bInsideShared = false, bInsideOther = false;
        for (size_t j = 0; j < vMain.size(); ++j) {
            if (j == k || !StrictlyInside(rc.left, rc.top, s.m_vAll[vMain[j]].m_rcWindow))
                continue;
            bInsideShared |= vVerdict[j] == Verdict::In;
            bInsideOther |= vVerdict[j] == Verdict::Dropped;
        }
        for (size_t i : vSiblings)
            bInsideOther |= StrictlyInside(rc.left, rc.top, s.m_vAll[i].m_rcWindow);
        // With the selected window at {100,100,900,700} and a sibling at {500,300,1300,900}, a
        // window opening at (600,400) lies in both and is shared. One at (1000,800) lies only in
        // the sibling and is dropped. One at (50,50) lies in neither and is shared.
        vFinal[k] = bInsideShared || !bInsideOther ? Verdict::In : Verdict::Dropped;
    }
    std::vector<size_t> vShared;
    for (size_t k = 0; k < vMain.size(); ++k)
        if (vFinal[k] == Verdict::In)
            vShared.push_back(vMain[k]);
    return vShared;
}

void CScreenShareEngine::CollectCoveredRegion(const Snapshot& s, const std::vector<size_t>& vShared,
                                              const RECT& rcBoard) {
    std::vector<RECT> vVisible;
    // Only the parts of the board that a monitor shows matter. A board hanging off the screen is
    // clipped here, and one wholly outside leaves nothing to collect.
    for (const RECT& m : Monitors()) {
        const RECT r = Intersection(m, rcBoard);
        if (!IsEmpty(r))
            vVisible.push_back(r);
    }
    if (vVisible.empty())
        return;
    // Whether a process was started by the application, asked once per process and pass.
    std::vector<std::pair<int, bool>> vStartedByApplication;
    auto StartedByApplication = [&](int iPid) {
        for (const auto& [iKnown, bStarted] : vStartedByApplication)
            if (iKnown == iPid)
                return bStarted;
        // Looks at the direct parent only: a process started by a helper of the application counts
        // as foreign.
        const bool bStarted = ProcessTree::ParentOf(iPid) == m_iSelectedProcessId;
        vStartedByApplication.emplace_back(iPid, bStarted);
        return bStarted;
    };
    MyRegion oCovered;
    bool bAny = false;
    for (size_t i : s.m_vOther) {
        // Windows under the board are hidden by it.
        if (i >= s.m_iBoard)
            break;
        if (std::find(vShared.begin(), vShared.end(), i) != vShared.end())
            continue;
        const WindowTable::Entry& e = s.m_vAll[i];
        if (Intersection(e.m_rcWindow, rcBoard) == RECT{})
            continue;
        // What the application started (a viewer, a helper) is shown with it.
        if (e.m_iPid != 0 && e.m_iPid != m_iSelectedProcessId && m_iSelectedProcessId != 0 &&
            StartedByApplication(e.m_iPid))
            continue;
        // A window is added piece by piece, clipped to each visible part. For a board part
        // {0,0,1000,800} and a foreign window {900,700,1200,1000}, the piece {900,700,1000,800} is
        // added.
        for (const RECT& v : vVisible) {
            const RECT r = Intersection(e.m_rcWindow, v);
            if (!IsEmpty(r)) {
                oCovered.Union(MyRegion(r));
                bAny = true;
            }
        }
    }
    if (!bAny)
        return;
    m_oState.AddCovered(oCovered);
}

void CScreenShareEngine::KeepWindowOrder(const Snapshot& s, const std::vector<size_t>& vShared, const RECT& rcBoard) {
    // The annotation window lies over the application; restacking would bury it.
    if (m_oState.AnnotationWindow() != 0 || vShared.empty())
        return;
    // Index 0 is the topmost window, so the smallest index is the highest window and the largest
    // the lowest.
    const size_t iHighest = *std::min_element(vShared.begin(), vShared.end());
    const size_t iLowest = *std::max_element(vShared.begin(), vShared.end());
    std::vector<uint64_t> vNoted;
    bool bForeignBetween = false;
    // With shared windows at 2 and 5, the entries 2 to 5 are looked at. A visible foreign window
    // at 3 that touches the board makes restacking necessary; a sibling document there does not,
    // because it has the application's process id. Without such a window the stacking order is
    // left alone, so passes do not keep raising the application.
    for (size_t i = iHighest; i <= iLowest; ++i) {
        const WindowTable::Entry& e = s.m_vAll[i];
        if (std::find(vShared.begin(), vShared.end(), i) != vShared.end()) {
            vNoted.push_back(e.m_uWindow);
        } else if (std::find(s.m_vOther.begin(), s.m_vOther.end(), i) != s.m_vOther.end() &&
                   e.m_iPid != m_iSelectedProcessId && Intersection(e.m_rcWindow, rcBoard) != RECT{}) {
            bForeignBetween = true;
        }
    }
    if (bForeignBetween) {
        // vNoted is topmost first and holds at least the window at iHighest, so front and back
        // exist. The windows keep their order among themselves, and the last one is where the
        // board goes behind.
        m_oControl.BringToTop(vNoted.front());
        m_oControl.StackTogether(vNoted);
        m_hLowestSharedWindow = vNoted.back();
    } else {
        m_hLowestSharedWindow = s.m_vAll[iLowest].m_uWindow;
    }
    m_pShareThread->SendMessage(CSharingWindowThread::BOARD_PLACE_BEHIND, RECT{}, m_hLowestSharedWindow);
}

// Reports changes only, so the sink does not hear the same state again on each pass.
void CScreenShareEngine::ReportMinimized(bool bMinimized) {
    if (bMinimized == m_bMinimized)
        return;
    LOG_WRITE(kTimer, 0, bMinimized ? "bIconic == true" : "bIconic == false");
    m_bMinimized = bMinimized;
    m_oState.SetMinimized(bMinimized);
    if (m_pSink)
        m_pSink->NotifyMeetingStatus(false, bMinimized);
}

// Called when a pass finds the selected window gone. Unlike a chosen return to the desktop, it
// tells the sink the window was lost (true) and does so without being asked to report. The handle
// is logged first because ForgetSelection clears it.
void CScreenShareEngine::StopApplicationSharing() {
    LOG_WRITE(kTimer, 0, "the shared window %lX is gone: back to the desktop",
              static_cast<unsigned long>(m_hSelectedApplication));
    ForgetSelection();
    m_pShareThread->PostMessage(CSharingWindowThread::BOARD_HIDE);
    if (m_pSink) {
        m_pSink->ChangeSharingWindow(0, true);
        m_pSink->SharedTitle(DesktopText());
    }
    m_bMinimized = false;
    // The presenter would otherwise keep pausing for an application that no longer exists.
    m_oState.SetMinimized(false);
}

bool CScreenShareEngine::SelectApplication(uint64_t hWindow, bool bReport) {
    LOG_WRITE(kSelect, 0, "enter");
    if (!m_pShareThread) {
        LOG_WRITE(kSelect, 2, "m_oShareThread == NULL");
        return false;
    }
    if (hWindow && !m_oControl.Exists(hWindow)) {
        LOG_WRITE(kSelect, 2, "hSelectedApplication %lX is not a valid window handle",
                  static_cast<unsigned long>(hWindow));
        return false;
    }
    // Set for the rest of the method, because SelectWindow changes the record in several steps and
    // a pass in between would see half of it.
    BusyScope uBusy(m_bBusy);
    bool bSelected = true;
    if (!hWindow) {
        LOG_WRITE(kSelect, 0, "hSelectedApplication == NULL");
        ForgetSelection();
        m_pShareThread->PostMessage(CSharingWindowThread::BOARD_HIDE);
        if (bReport && m_pSink) {
            m_pSink->ChangeSharingWindow(0, false);
            LOG_WRITE(kSelect, 0, "hSelectedApplication == NULL, 2");
            m_pSink->SharedTitle(DesktopText());
            m_oState.SetCover(SharedApplicationState::Cover{});
            m_pSink->NotifyMeetingStatus(false, false);
        } else {
            LOG_WRITE(kSelect, 0, "bCallClientInterface == NULL");
        }
    } else {
        bSelected = SelectWindow(hWindow, bReport);
    }
    LOG_WRITE(kSelect, 0, "Exit");
    // Publishes whatever selection now stands. After a failed SelectWindow that is the previous
    // handle, which the method leaves untouched until its checks have passed.
    m_oState.SetSelectedApplication(intptr_t(m_hSelectedApplication));
    return bSelected;
}

bool CScreenShareEngine::SelectWindow(uint64_t hWindow, bool bReport) {
    LOG_WRITE(kSelect, 0, "hSelectedApplication != NULL");
    if (m_oControl.IsMinimized(hWindow))
        m_oControl.Restore(hWindow);
    m_oControl.BringToTop(hWindow);
    // Waits at most 11 times 500 ms, about 5.5 seconds, and blocks the calling thread meanwhile.
    // The loop ends as soon as the window is no longer minimised, and the test after it tells
    // success from running out of attempts.
    for (int i = 0; i < RESTORE_ATTEMPTS && m_oControl.IsMinimized(hWindow); ++i) {
        LOG_WRITE(kSelect, 0, "hSelectedApplication is iconic");
        std::this_thread::sleep_for(std::chrono::milliseconds(RESTORE_INTERVAL_MS));
    }
    if (m_oControl.IsMinimized(hWindow)) {
        LOG_WRITE(kSelect, 2, "hSelectedApplication %lX stays minimised: not shared", static_cast<unsigned long>(hWindow));
        return false;
    }
    LOG_WRITE(kSelect, 0, "hSelectedApplication is not iconic");
    std::vector<WindowTable::Entry> vAll;
    std::string sError;
    if (!m_oTable.List(vAll, sError)) {
        LOG_WRITE(kSelect, 2, "the windows cannot be listed: %s", sError.c_str());
        return false;
    }
    auto it = std::find_if(vAll.begin(), vAll.end(), [&](const WindowTable::Entry& e) { return e.m_uWindow == hWindow; });
    // A window can exist and still be missing from the table, and one with an own class is refused
    // because TakeSnapshot would never count it as part of an application.
    if (it == vAll.end() || !it->m_sOwnClass.empty()) {
        LOG_WRITE(kSelect, 2, "hSelectedApplication %lX is not an application's top-level window",
                  static_cast<unsigned long>(hWindow));
        return false;
    }
    if (bReport && m_pSink)
        m_pSink->SharedTitle(" " + CutUtf8(m_oControl.Title(hWindow), MAX_TITLE_BYTES));
    // A terminal is shared like any application: on X its window belongs to the terminal
    // program's own process, not to a console host, so its process and class find it.
    m_hSelectedApplication = hWindow;
    // Process, class and type are copied from the entry because later passes compare against them
    // after vAll is gone.
    m_iSelectedProcessId = it->m_iPid;
    m_sSelectedClass = it->m_sClass;
    m_sSelectedType = it->m_sType;
    m_vSharedWindows.clear();
    Snapshot s;
    // The selection already stands at this point, so a failed listing still counts as success; the
    // next pass lists the windows again.
    if (!TakeSnapshot(s))
        return true;
    if (s.m_vApplication.empty()) {
        LOG_WRITE(kSelect, 1, "uWTP.oVisuableWindows.empty()");
        return true;
    }
    const std::vector<size_t> vShared = ChooseSharedWindows(s);
    RECT rc{};
    for (size_t i : vShared) {
        m_vSharedWindows.push_back(s.m_vAll[i].m_uWindow);
        // A menu-like window is recorded as shared but does not enlarge rc. If only such windows
        // are found, rc stays empty and the board is not placed.
        if (!IsMenuLike(s.m_vAll[i]))
            rc = Union(rc, s.m_vAll[i].m_rcWindow);
    }
    if (IsEmpty(rc)) {
        LOG_WRITE(kSelect, 1, "uRect.left=%d, uRect.right=%d, uRect.top=%d, uRect.bottom=%d", rc.left, rc.right, rc.top,
                  rc.bottom);
        return true;
    }
    m_rcApplication = rc;
    m_hLowestSharedWindow = 0;
    m_pShareThread->PostMessage(CSharingWindowThread::BOARD_SHOW);
    m_pShareThread->PostMessage(CSharingWindowThread::BOARD_MOVE, rc);
    m_pShareThread->SendMessage(CSharingWindowThread::BOARD_PLACE_BEHIND, RECT{}, hWindow);
    // The selected window is raised once more after the board has been shown and placed, so that
    // it ends up on top.
    m_oControl.BringToTop(hWindow);
    LOG_WRITE(kSelect, 0, "general window: before ChangeSharingWindow()");
    if (bReport && m_pSink)
        m_pSink->ChangeSharingWindow(BoardWindow(), false);
    else
        LOG_WRITE(kSelect, 0, "bCallClientInterface == NULL");
    LOG_WRITE(kSelect, 0, "general window: after ChangeSharingWindow()");
    return true;
}

void CScreenShareEngine::OnTimerGeneralWindow(int iTimerId) {
    // Passes are dropped, not queued. The next one reads everything anew, so nothing is lost by
    // skipping one.
    if (m_bBusy || m_bInPass || !m_pShareThread)
        return;
    BusyScope uPass(m_bInPass);
    // While the desktop is shared there is no application to be covered, so regions left from an
    // earlier selection must not stay in the state.
    if (!m_hSelectedApplication) {
        m_oState.ClearCovered();
        return;
    }
    // A minimised window still counts as present; only a window that is destroyed, or neither
    // shown nor minimised, ends the sharing.
    if (!m_oControl.Exists(m_hSelectedApplication) || !m_oControl.IsShownOrMinimized(m_hSelectedApplication)) {
        StopApplicationSharing();
        return;
    }
    Snapshot s;
    if (!TakeSnapshot(s))
        return;
    // No window of the application is visible, for example because all are minimised. The
    // selection is kept, so a later pass can show the board again.
    if (s.m_vApplication.empty()) {
        m_pShareThread->PostMessage(CSharingWindowThread::BOARD_HIDE);
        ReportMinimized(true);
        return;
    }
    const std::vector<size_t> vShared = ChooseSharedWindows(s);
    m_vSharedWindows.clear();
    for (size_t i : vShared)
        m_vSharedWindows.push_back(s.m_vAll[i].m_uWindow);
    // This is the board's place before any move posted at the end of the pass, so covered parts
    // are measured against the board as it stands now.
    const RECT rcBoard = m_pShareThread->GetState().m_rcBoard;
    CollectCoveredRegion(s, vShared, rcBoard);
    m_oState.SetOverlapped(false);
    const bool bSelectedMinimized = m_oControl.IsMinimized(m_hSelectedApplication);
    if (!bSelectedMinimized) {
        m_pShareThread->PostMessage(CSharingWindowThread::BOARD_SHOW);
        ReportMinimized(false);
    } else {
        m_pShareThread->PostMessage(CSharingWindowThread::BOARD_HIDE);
        ReportMinimized(true);
    }
    KeepWindowOrder(s, vShared, rcBoard);
    RECT rc{};
    for (size_t i : vShared)
        if (!IsMenuLike(s.m_vAll[i]))
            rc = Union(rc, s.m_vAll[i].m_rcWindow);
    // The board is moved only when the application's outline has changed. If it goes from
    // {100,100,900,700} to {120,100,920,700}, the sink is told and the board follows; an empty
    // outline leaves the last one in force.
    if (!IsEmpty(rc) && rc != m_rcApplication) {
        if (m_pSink)
            m_pSink->NotifyMeetingStatus(false, m_bMinimized);
        m_rcApplication = rc;
        if (!bSelectedMinimized)
            m_pShareThread->PostMessage(CSharingWindowThread::BOARD_MOVE, rc);
    }
    (void)iTimerId;
}

// The user type is a set of bits, so a presenter who also has other bits set keeps the selection.
// For anyone else the selection is dropped even if none was made, and the front end gets the
// desktop's title. The board may be absent if Start failed, hence the test before hiding it.
void CScreenShareEngine::UpdateMyParticipant(const Participant& uMe) {
    if (uMe.m_iUserType & USER_TYPE_PRESENTER)
        return;
    BusyScope uBusy(m_bBusy);
    ForgetSelection();
    if (m_pShareThread)
        m_pShareThread->PostMessage(CSharingWindowThread::BOARD_HIDE);
    if (m_pSink)
        m_pSink->SharedTitle(DesktopText());
}
