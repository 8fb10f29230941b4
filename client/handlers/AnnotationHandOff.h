#pragma once

#include <atomic>

#include "client/AnnotationCommand.h"

// Where the dispatcher hands every received annotation command but the acknowledgement. The
// annotation picture belongs to screen sharing, above this layer, which installs its writer
// at start-up; until then a command has nowhere to go and is dropped.
class AnnotationHandOff {
public:
    // The command the controller writes once a tick while this presenter annotates: it draws
    // nothing of its own.
    static constexpr int TICK_COMMAND = 7;

    // iUserId is the packet's sender.
    using WriteFunction = void (*)(int iUserId, int iAnnotationCommand, const AnnotationCommand& uCommand);
    static inline std::atomic<WriteFunction> m_pWriteBuffer{nullptr};

    static void WriteBuffer(int iUserId, int iAnnotationCommand, const AnnotationCommand& uCommand);
};
