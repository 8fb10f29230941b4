/*
 * Checks an annotation command's number and sender, passes it to the installed drawing hook and
 * then posts a change message to the GUI if one exists.
 */
#include "client/handlers/AnnotationBuffer.h"

#include "gui/GUI.h"
#include "support/MyLog.h"
#include "support/Participant.h"
#include "support/ProtectedGlobal.h"

bool AnnotationBuffer::WriteBuffer(int iUserId, int iAnnotationCommand, const AnnotationCommand& uCommand, int) {
    if (iAnnotationCommand < 0 || iAnnotationCommand > MAX_COMMAND) {
        LOG_WRITE("AnnotationBuffer::WriteBuffer", 2, "invalid command, iAnnotationCommand = %d", iAnnotationCommand);
        return false;
    }
    ProtectedGlobal* o = ProtectedGlobal::GetInstance();
    // Filled only to learn whether the user is known; its contents are not used.
    Participant p;
    if (!o || !o->GetParticipant(iUserId, p)) {
        LOG_WRITE("AnnotationBuffer::WriteBuffer", 2, "unknown sender, iUserId = %d", iUserId);
        return false;
    }
    // The hook is loaded once, so the pointer tested is the one called.
    if (DrawFunction pDraw = m_pDraw.load())
        pDraw(iUserId, iAnnotationCommand, uCommand);
    if (GUI* oGUI = GUI::m_oGUI)
        oGUI->PostGUIMessage(ANNOTATION_CHANGED_MESSAGE, 0, nullptr);
    return true;
}
