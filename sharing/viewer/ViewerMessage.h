#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "sharing/ClipboardRecord.h"
#include "sharing/SharingProcessorThread.h"
#include "support/ClientBase.h"

// What reaches the viewer processor's thread: one record per kind of work, each owning what
// it carries.
namespace ViewerMessage {

// The shared content shows (true) or is minimised or paused.
struct Pause {
    bool bRunning = false;
};
// The controller's heart-beat tick: the update watchdog looks at the presenter's silence.
struct HeartBeat {};
// The viewer window asks for work without data (a still picture).
struct WindowCommand {
    int iCommand = 0;
};
// The viewer window hands over a caption command with its text for the controller, or a key
// or pointer record for the presenter.
struct WindowPacket {
    int iCommand = 0;
    std::string sExtra;
    std::vector<uint8_t> vData;
};
// The controller's setters, applied to the kernel and the request state on the thread.
struct Viewport {
    int iWidth = 0;
    int iHeight = 0;
};
struct Scale {
    int iScale = 0;
};
struct OwnerWindow {
    intptr_t hWindow = 0;
};
struct PresenterMachine {
    PresenterInfo uInfo;
};
struct ControlAbility {
    bool bEnable = false;
};
struct SlowConnection {
    bool bRequestedByServer = false;
};
// A message for the viewer window.
struct WindowPost {
    int iMessage = 0;
};
// The clipboard monitor took a change on this machine.
struct ClipboardChanged {
    std::unique_ptr<ClipboardRecord> pRecord;
};

using Message = std::variant<SharingProcessorThread::FromMeeting, SharingProcessorThread::Operate,
                             SharingProcessorThread::RecorderStarted, HeartBeat, Pause, WindowCommand, WindowPacket,
                             Viewport, Scale, OwnerWindow, PresenterMachine, ControlAbility, SlowConnection,
                             WindowPost, ClipboardChanged>;

}  // namespace ViewerMessage
