#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/WindowTable.h"
#include "sharing/MyRegion.h"

// This process's own windows as the presenter's capture treats them. Each is marked with its
// class; the class, the meeting's mode and whether the meeting panel is shown decide whether
// viewers see it as it is (the plain-copy list) or the composed picture leaves it out (the
// exclusion list). The video windows are also blacked out where the capture cannot leave them
// out, and the monitor label asks for layered capture.
//
// The windows are listed from the X server's window table, kept on a connection of its own
// and listed again only when the server reported a change that touches them. Within a screen
// pass (BeginPass to EndPass) they are listed at most once, so every step of the pass sees
// one listing. No thread of its own: the presenter kernel calls everything from its thread.
class PresenterOwnWindows {
public:
    // The own-window classes that decide what viewers see.
    static constexpr const char* BOARD_WINDOW_CLASS = "MyBoardWindowClass";
    static constexpr const char* MONITOR_LABEL_WINDOW_CLASS = "GlimmerdockMonitorLebelWindowClass";
    static constexpr const char* SHARE_REGION_WINDOW_CLASS = "GlimmerdockShareRegionWindowClass";
    static constexpr const char* WEBCAM_CONTAINER_WINDOW_CLASS = "PWebcamContainerWnd";
    static constexpr const char* ANNOTATION_WINDOW_CLASS = "GlimmerdockAnnotationWindowClass";
    static constexpr const char* PREVIEW_VIDEO_WINDOW_CLASS = "MyPreviewVideoWindowClass";
    static constexpr const char* VIDEO_WINDOW_CLASS = "MyVideoWindowClass";
    static constexpr const char* BLACK_SCREEN_WINDOW_CLASS = "GlimmerdockBlackScreenWindowClass";

    // Role bits that take a meeting of type 1 or 2 out of normal mode.
    static constexpr int ROLE_TYPE1_PANEL = 0x40;
    static constexpr int ROLE_TYPE2_PANEL = 0x01;
    // The meeting mode in which the webcam container is always shown.
    static constexpr int MEETING_MODE_WEBCAM_SHOWN = 3;

    // Which of the two lists an own window is looked up for.
    enum class OwnWindowList { PlainCopy, Exclusion };
    // Whether an own window of class sClass (empty: unmarked) belongs on the list.
    static bool ListsOwnWindow(const std::string& sClass, OwnWindowList eList, bool bNormalMode, int iMeetingMode);

    // The presenter's copy of the display-meeting-panel flag (normal mode reads it).
    void SetDisplayMeetingPanel(bool bDisplay) { m_bDisplayMeetingPanel = bDisplay; }
    // The client's meeting mode, handed over by the owner.
    void SetMeetingMode(int iMeetingMode) { m_iMeetingMode = iMeetingMode; }
    bool IsNormalMode() const;

    // A screen pass begins or ends: the next listing is a pass's first.
    void BeginPass();
    void EndPass();

    // Adds where the visible own windows of the plain-copy list lie.
    void AddPlainCopyRegion(MyRegion& oRegion);
    // The visible own windows of the exclusion list, and (when asked) where they lie.
    std::vector<uint64_t> ExclusionList(MyRegion* pArea);
    // The monitor label is shown.
    bool MonitorLabelShown();
    // Adds where the video windows' pictures lie, minimised ones included.
    void AddVideoWindowRegion(MyRegion& oRegion);

private:
    bool EnsureWindowTable();
    void List(std::vector<WindowTable::Entry>& vOwn);
    bool Changed();

    bool m_bDisplayMeetingPanel = false;
    int m_iMeetingMode = 0;
    WindowTable m_oWindowTable;
    bool m_bWindowTableTried = false;
    bool m_bWindowTableOpen = false;
    bool m_bInPass = false;
    // This process's windows as last listed, kept while the server reports no change to
    // them; the pass has asked whether there was one.
    std::vector<WindowTable::Entry> m_vOwnWindows;
    bool m_bOwnWindowsListed = false;
    bool m_bOwnWindowsAsked = false;
};
