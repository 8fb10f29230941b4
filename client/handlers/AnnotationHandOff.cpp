/*
 * Passes each call on through an atomic function pointer that is read once per call, or logs the
 * command when none is set.
 */
#include "client/handlers/AnnotationHandOff.h"

#include "support/MyLog.h"

void AnnotationHandOff::WriteBuffer(int iUserId, int iAnnotationCommand, const AnnotationCommand& uCommand) {
    if (WriteFunction pWrite = m_pWriteBuffer.load()) {
        pWrite(iUserId, iAnnotationCommand, uCommand);
        return;
    }
    LOG_WRITE("AnnotationHandOff::WriteBuffer", 2, "no annotation picture; command %d of user %d dropped",
              iAnnotationCommand, iUserId);
}
