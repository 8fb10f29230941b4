#pragma once

#include "client/AnnotationCommand.h"
#include "support/GUICommands.h"

// The shared annotation picture: strokes of known participants go in here and the front end
// is told (GUI message 5164) that the picture changed. The dispatcher reaches it through
// AnnotationHandOff, which SharingGUIServices::Install points here.
class AnnotationBuffer {
public:
    static constexpr int MAX_COMMAND = 7;
    static constexpr int ANNOTATION_CHANGED_MESSAGE = AnnotationBuffer_ANNOTATION_CHANGED_PhysicalGUI;

    // Applies the command of participant iUserId (the packet's sender); an unknown sender or a
    // command number above 7 changes nothing (logged).
    static void WriteBuffer(int iUserId, int iAnnotationCommand, const AnnotationCommand& uCommand);
};
