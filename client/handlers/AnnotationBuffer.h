#pragma once

#include <atomic>

#include "client/AnnotationCommand.h"
#include "support/GUICommands.h"

// The entry to the shared annotation picture: strokes of known participants go in here and
// the front end is told (GUI message 5164) that the picture changed. The picture itself
// belongs to screen sharing, above this layer, which installs the drawing step as a hook;
// without it the commands are accepted and only announced.
class AnnotationBuffer {
public:
    static constexpr int MAX_COMMAND = 7;
    static constexpr int ANNOTATION_CHANGED_MESSAGE = AnnotationBuffer_ANNOTATION_CHANGED_PhysicalGUI;

    // Applies the command of a participant in the list; false (logged) for an unknown sender
    // or a command number outside 0 to 7.
    static bool WriteBuffer(int iUserId, int iAnnotationCommand, const AnnotationCommand& uCommand, int iFlag);

    // Draws one command on the shared picture under the picture's lock (installed by screen
    // sharing; null: nothing to draw on).
    using DrawFunction = void (*)(int iUserId, int iAnnotationCommand, const AnnotationCommand& uCommand);
    static inline std::atomic<DrawFunction> m_pDraw{nullptr};
};
