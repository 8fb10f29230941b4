#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "sharing/MyRegion.h"

// What the application-sharing tracking (the bridge's thread), the presenter's kernel (the
// presenter's thread) and the annotation window (its own thread) know of the one application
// being shared: where other programs cover it, whether it is covered or minimised, its
// window, the board behind it, the annotation window over it, and how to ask the tracking
// for a pass.
//
// One object, made and owned by the application-sharing bridge, which makes it reachable
// (Running) while it runs; the kernel and the annotation window take it when they start and
// keep it as long as they use it. Every value is read and written under the object's lock and
// handed out as a copy, so no reader ever sees one half-written.
class SharedApplicationState {
public:
    // The two states the presenter processor reads, published together.
    struct Cover {
        bool m_bSharedApplicationOverlapped = false;
        bool m_bSharedApplicationMinimized = false;
    };

    // ---- Covered region: the tracking adds, the kernel's capture takes.
    // Where windows of other programs now cover the shared application (screen coordinates).
    void AddCovered(const MyRegion& oCovered);
    // Nothing is shared: nothing is covered.
    void ClearCovered();
    MyRegion Covered() const;
    // The capture's step: what the tracking found covered since the last capture becomes
    // what every capture blacks out, and the tracking starts anew. Returns what is no longer
    // blacked out (to be sent again); bNewlyBlocked when blacking out begins with this step.
    MyRegion TakeCovered(bool& bNewlyBlocked);
    // What every capture currently blacks out.
    MyRegion Blackout() const;
    // Sharing starts or stops: nothing covered, nothing blacked out.
    void ClearRegions();

    Cover GetCover() const;
    void SetCover(const Cover& uCover);
    void SetOverlapped(bool bOverlapped);
    void SetMinimized(bool bMinimized);

    // ---- Windows (0: none). The Forget forms clear a handle only while it is still the
    // given one, so a successor's handle survives a predecessor's end.
    // The X window the presenter chose to share as an application.
    intptr_t SelectedApplication() const { return Read(m_hSelectedApplication); }
    void SetSelectedApplication(intptr_t hWindow) { Write(m_hSelectedApplication, hWindow); }
    void ForgetSelectedApplication(intptr_t hWindow) { Forget(m_hSelectedApplication, hWindow); }
    // The board that follows the shared application.
    intptr_t BoardWindow() const { return Read(m_hBoardWindow); }
    void SetBoardWindow(intptr_t hWindow) { Write(m_hBoardWindow, hWindow); }
    void ForgetBoardWindow(intptr_t hWindow) { Forget(m_hBoardWindow, hWindow); }
    // The presenter's annotation window while it is open: the kernel's focus guard lets keys
    // reach it, the tracking does not restack under it.
    intptr_t AnnotationWindow() const { return Read(m_hAnnotationWindow); }
    void SetAnnotationWindow(intptr_t hWindow) { Write(m_hAnnotationWindow, hWindow); }
    void ForgetAnnotationWindow(intptr_t hWindow) { Forget(m_hAnnotationWindow, hWindow); }

    // ---- The tracking pass the kernel asks for.
    // Installed by the bridge while it runs (null: none). A pass in progress ends before
    // SetRefresh returns, so the bridge may go once it has cleared it.
    void SetRefresh(std::function<bool()> fRefresh);
    // Asks the tracking to examine the shared window at once; returns after that pass (false
    // when nothing ran). Never called under the object's lock.
    bool Refresh();

    // ---- The state of the running bridge, for whoever starts to use it (null: no bridge).
    static std::shared_ptr<SharedApplicationState> Running();
    static void Install(std::shared_ptr<SharedApplicationState> pState);
    // Only while pState is still the installed one.
    static void Uninstall(const SharedApplicationState* pState);

private:
    // One window handle, under the lock.
    intptr_t Read(const intptr_t& hHeld) const;
    void Write(intptr_t& hHeld, intptr_t hWindow);
    void Forget(intptr_t& hHeld, intptr_t hWindow);

    // Guards everything below but m_fRefresh; a leaf.
    mutable std::mutex m_uLock;
    MyRegion m_oCovered;
    MyRegion m_oBlackout;
    Cover m_uCover;
    intptr_t m_hSelectedApplication = 0;
    intptr_t m_hBoardWindow = 0;
    intptr_t m_hAnnotationWindow = 0;
    // Guards m_fRefresh and is held across a pass, so the bridge cannot go while a pass is
    // asked of it; taken before the bridge's mailbox, never under m_uLock.
    std::mutex m_uRefreshLock;
    std::function<bool()> m_fRefresh;
};
