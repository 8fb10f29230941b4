/*
 * Defines the process-wide device and run-mode flags and the client core's shared helpers. The
 * microphone status is worked out afresh on each call from the stored audio status and the device
 * flags. The GUI helpers forward through function pointers and do nothing visible while these are
 * null.
 */
#include "support/ClientBase.h"

std::atomic<bool> g_bMicExisted{true};
std::atomic<bool> g_bRecordPlay{false};
std::atomic<bool> g_bRecordConverter{false};
std::atomic<bool> g_bRunService{false};
std::atomic<bool> g_bSpeakerExisted{true};

int ClientBase::GetMicStatus() {
    int iStatus = m_iAudioStatus.load();
    const bool bMicExisted = g_bMicExisted.load();
    const bool bSystemMuted = m_bMicSystemMuted.load();
    if (!bMicExisted)
        iStatus |= 0x02;
    else
        iStatus &= ~0x02;
    if (bSystemMuted)
        iStatus |= 0x10;
    else
        iStatus &= ~0x10;
    // Either bit of 0x0C counts as muted: a stored 0x05 with a working, unmuted system microphone
    // yields 0x04.
    const bool bMutedInMeeting = (m_iAudioStatus.load() & 0x0C) != 0;
    if (bMicExisted && !bMutedInMeeting && !bSystemMuted)
        iStatus |= 0x01;
    else
        iStatus &= ~0x01;
    return iStatus;
}

void ClientBase::ResetAudioController() {
    m_uAudioController.m_iAccessCode = 0;
    m_uAudioController.m_iMediaRoomId = -1;
    m_uAudioController.m_iMediaProcessorIndex = -1;
    m_uAudioController.m_sText.Set("");
    m_uAudioController.m_iControllerUserId = -1;
}

void ClientBase::ExecuteGUI(int iCommand, intptr_t pArgument) {
    if (auto pExecute = m_pExecuteGUI)
        pExecute(iCommand, pArgument);
}

// Ownership of pData passes to the GUI function here, so callers must not free it afterwards.
void ClientBase::PostToGUI(int iMessageId, intptr_t iValue, char* pData) {
    if (auto pPost = m_pPostToGUI)
        pPost(iMessageId, iValue, pData);
    else
        delete[] pData;
}

void ClientBase::UpdateGUIParticipantList() {
    if (auto pUpdate = m_pUpdateGUIParticipantList)
        pUpdate();
}
