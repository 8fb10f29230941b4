/*
 * Checks an incoming annotation command's number and sender and, when both are valid and a GUI
 * exists, posts it a change message.
 */
#include "sharing/AnnotationBuffer.h"

#include "gui/GUI.h"
#include "support/MyLog.h"
#include "support/Participant.h"
#include "support/ProtectedGlobal.h"

void AnnotationBuffer::WriteBuffer(int iUserId, int iAnnotationCommand, const AnnotationCommand&) {
    if (iAnnotationCommand < 0 || iAnnotationCommand > MAX_COMMAND) {
        LOG_WRITE("AnnotationBuffer::WriteBuffer", 2, "invalid command, iAnnotationCommand = %d", iAnnotationCommand);
        return;
    }
    ProtectedGlobal* o = ProtectedGlobal::GetInstance();
    // The lookup serves only to prove that the sender is known; the record is not read afterwards.
    Participant p;
    if (!o || !o->GetParticipant(iUserId, p)) {
        LOG_WRITE("AnnotationBuffer::WriteBuffer", 2, "unknown sender, iUserId = %d", iUserId);
        return;
    }
    if (GUI* oGUI = GUI::m_oGUI)
        oGUI->PostGUIMessage(ANNOTATION_CHANGED_MESSAGE, 0, nullptr);
}
