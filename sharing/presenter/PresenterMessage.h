#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "sharing/ClipboardRecord.h"
#include "sharing/SharingProcessorThread.h"
#include "sharing/presenter/PushRequester.h"

// What reaches the presenter processor's thread: one record per kind of work, each owning
// what it carries.
namespace PresenterMessage {

// The controller's viewers: one joins (its client, its kind of viewer, its connection) or
// leaves.
struct AddViewer {
    int iUserId = 0;
    int iClientType = 0;
    int iViewerType = 0;
    bool bInGoodConnection = false;
};
struct RemoveViewer {
    int iUserId = 0;
};
// What the controller chose to share: a window (0: none) or a monitor.
struct SharedWindow {
    intptr_t hWindow = 0;
};
struct SharedMonitor {
    int iMonitor = 0;
};
// The screen is to be shown to viewers, or no longer.
struct Show {
    bool bShow = false;
};
// The heart-beat's tick: a screen pass is due.
struct ScreenChange {};
// The controller's keep-alive tick: viewers that have waited long for an update get one.
struct KeepAlive {};
// A pointer position (desktop coordinates) for the router's cursor pushing.
struct CursorPosition {
    int x = 0;
    int y = 0;
};
// The kernel's news for the router: the command to send and its extra text.
struct KernelNotice {
    int iCommand = 0;
    std::string sExtra;
};
// The clipboard monitor took a change on this machine.
struct ClipboardChanged {
    std::unique_ptr<ClipboardRecord> pRecord;
};

using Message = std::variant<SharingProcessorThread::FromMeeting, SharingProcessorThread::Operate,
                             SharingProcessorThread::RecorderStarted, AddViewer, RemoveViewer, SharedWindow,
                             SharedMonitor, Show, ScreenChange, KeepAlive, CursorPosition,
                             PushRequester::Request, KernelNotice, ClipboardChanged>;

}  // namespace PresenterMessage
