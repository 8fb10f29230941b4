/*
 * Answers where this process's own windows lie and how the presenter's capture is to treat them.
 * The region, exclusion and label queries all start with List, which refreshes the cached entries
 * when Changed finds reason to. The plain-copy and exclusion queries then put each visible entry
 * through ListsOwnWindow with the result of IsNormalMode. While the window table cannot be opened
 * the cache stays empty, so the queries answer as if the process had no windows.
 */
#include "sharing/presenter/PresenterOwnWindows.h"

#include <unistd.h>

#include "facade/GUIClientState.h"
#include "support/ClientBase.h"
#include "support/MyLog.h"

// A class without a row, the empty one included, follows bNormalMode on both lists. An annotation
// window in normal mode is on the plain-copy list but not on the exclusion list; a video window is
// on both whatever the mode.
bool PresenterOwnWindows::ListsOwnWindow(const std::string& sClass, OwnWindowList eList, bool bNormalMode,
                                         int iMeetingMode) {
    // How each class is treated on each list: never listed, always listed, or as any other
    // own window (listed in normal mode only).
    enum Rule { NEVER, ALWAYS, AS_OTHER, AS_OTHER_UNLESS_WEBCAM_SHOWN };
    struct Row {
        const char* sClass;
        Rule ePlainCopy;
        Rule eExclusion;
    };
    static constexpr Row kRows[] = {
        {BOARD_WINDOW_CLASS, NEVER, NEVER},
        {MONITOR_LABEL_WINDOW_CLASS, NEVER, NEVER},
        {SHARE_REGION_WINDOW_CLASS, NEVER, NEVER},
        {WEBCAM_CONTAINER_WINDOW_CLASS, AS_OTHER_UNLESS_WEBCAM_SHOWN, AS_OTHER_UNLESS_WEBCAM_SHOWN},
        {ANNOTATION_WINDOW_CLASS, AS_OTHER, NEVER},
        {PREVIEW_VIDEO_WINDOW_CLASS, AS_OTHER, NEVER},
        {VIDEO_WINDOW_CLASS, ALWAYS, ALWAYS},
        {BLACK_SCREEN_WINDOW_CLASS, ALWAYS, ALWAYS},
    };
    Rule eRule = AS_OTHER;
    for (const Row& r : kRows)
        if (sClass == r.sClass)
            eRule = eList == OwnWindowList::PlainCopy ? r.ePlainCopy : r.eExclusion;
    switch (eRule) {
    case NEVER:
        return false;
    case ALWAYS:
        return true;
    case AS_OTHER_UNLESS_WEBCAM_SHOWN:
        // Mode 3 keeps the webcam container off both lists even in normal mode.
        return iMeetingMode != MEETING_MODE_WEBCAM_SHOWN && bNormalMode;
    case AS_OTHER:
        break;
    }
    return bNormalMode;
}

// Meeting type and roles are read afresh on each call, so unlike the window listing the answer is
// not fixed for a pass. Each type looks at its own bit: type 1 with only role 0x01 stays normal,
// with 0x40 it does not.
bool PresenterOwnWindows::IsNormalMode() const {
    if (m_bDisplayMeetingPanel)
        return false;
    const int iType = ClientBase::m_iMeetingType.load();
    if (iType != 1 && iType != 2)
        return true;
    const int iRoles = GUIClientState().GetRoleFlags();
    return !((iType == 1 && (iRoles & ROLE_TYPE1_PANEL)) || (iType == 2 && (iRoles & ROLE_TYPE2_PANEL)));
}

void PresenterOwnWindows::BeginPass() {
    m_bInPass = true;
    m_bOwnWindowsAsked = false;
}

void PresenterOwnWindows::EndPass() {
    m_bInPass = false;
    m_bOwnWindowsAsked = false;
}

bool PresenterOwnWindows::EnsureWindowTable() {
    if (m_bWindowTableOpen)
        return true;
    std::string sError;
    m_bWindowTableOpen = m_oWindowTable.Open(nullptr, sError);
    // Tested before m_bWindowTableTried is set, so only the first failure is logged, though every
    // later call tries to open again.
    if (!m_bWindowTableOpen && !m_bWindowTableTried)
        LOG_WRITE("PresenterKernel", 2, "the window list cannot be read: %s", sError.c_str());
    m_bWindowTableTried = true;
    return m_bWindowTableOpen;
}

void PresenterOwnWindows::List(std::vector<WindowTable::Entry>& vOwn) {
    if (!(m_bInPass && m_bOwnWindowsAsked)) {
        if (Changed()) {
            m_vOwnWindows.clear();
            std::vector<WindowTable::Entry> vAll;
            std::string sError;
            // A failed listing leaves m_bOwnWindowsListed false, which makes Changed ask for a new
            // listing next time.
            m_bOwnWindowsListed = m_oWindowTable.List(vAll, sError);
            const int iPid = int(::getpid());
            for (WindowTable::Entry& u : vAll)
                if (u.m_iPid == iPid)
                    m_vOwnWindows.push_back(std::move(u));
        }
        // Set even when the listing failed, so a pass does not retry at each step. Outside a pass
        // it stays false and every call asks the server.
        m_bOwnWindowsAsked = m_bInPass;
    }
    vOwn = m_vOwnWindows;
}

bool PresenterOwnWindows::Changed() {
    if (!EnsureWindowTable()) {
        m_vOwnWindows.clear();
        return false;
    }
    WindowTable::Changes uChanges;
    // Asked even before the first listing: the first answer starts the watch.
    if (!m_oWindowTable.TakeChanges(uChanges) || uChanges.m_bAll || !m_bOwnWindowsListed)
        return true;
    // Another process's windows change without touching this one's entries.
    for (uint64_t uWindow : uChanges.m_vWindows)
        for (const WindowTable::Entry& u : m_vOwnWindows)
            if (u.m_uWindow == uWindow)
                return true;
    return false;
}

void PresenterOwnWindows::AddPlainCopyRegion(MyRegion& oRegion) {
    std::vector<WindowTable::Entry> vOwn;
    List(vOwn);
    const bool bNormal = IsNormalMode();
    for (const WindowTable::Entry& u : vOwn)
        if (u.m_bVisible && !u.m_bMinimized &&
            ListsOwnWindow(u.m_sOwnClass, OwnWindowList::PlainCopy, bNormal, m_iMeetingMode))
            oRegion.Union(MyRegion(u.m_rcWindow));
}

std::vector<uint64_t> PresenterOwnWindows::ExclusionList(MyRegion* pArea) {
    std::vector<uint64_t> v;
    std::vector<WindowTable::Entry> vOwn;
    List(vOwn);
    const bool bNormal = IsNormalMode();
    for (const WindowTable::Entry& u : vOwn)
        if (u.m_bVisible && !u.m_bMinimized &&
            ListsOwnWindow(u.m_sOwnClass, OwnWindowList::Exclusion, bNormal, m_iMeetingMode)) {
            v.push_back(u.m_uWindow);
            if (pArea)
                pArea->Union(MyRegion(u.m_rcWindow));
        }
    return v;
}

// The label's class is on neither list, so it needs this lookup of its own.
bool PresenterOwnWindows::MonitorLabelShown() {
    std::vector<WindowTable::Entry> vOwn;
    List(vOwn);
    for (const WindowTable::Entry& u : vOwn)
        if (u.m_bVisible && !u.m_bMinimized && u.m_sOwnClass == MONITOR_LABEL_WINDOW_CLASS)
            return true;
    return false;
}

void PresenterOwnWindows::AddVideoWindowRegion(MyRegion& oRegion) {
    std::vector<WindowTable::Entry> vOwn;
    List(vOwn);
    for (const WindowTable::Entry& u : vOwn)
        if (u.m_sOwnClass == VIDEO_WINDOW_CLASS && (u.m_bVisible || u.m_bMinimized))
            oRegion.Union(MyRegion(u.m_rcClient));
}
