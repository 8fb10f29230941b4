/*
 * Clears an ended call's session with five separate atomic stores, not one combined update.
 */
#include "support/CallState.h"

#include "support/ClientBase.h"

void CallState::Reset(AudioServerSession& uSession) {
    uSession.m_iMediaRoomId = -1;
    uSession.m_iConnectorUserId = -1;
    uSession.m_iParticipantId = -1;
    uSession.m_iAccessCode = 0;
    uSession.m_iMediaProcessorIndex = 0;
}
