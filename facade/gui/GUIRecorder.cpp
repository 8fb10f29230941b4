/*
 * Runs the recording hand-over for the GUI on one GUIRecoderProprietary thread object, which the
 * constructor creates and the destructor deletes. While g_bRecordThroughStreaming is set, a start
 * reports success without launching the thread and IsRecording answers false, so a true from
 * StartSaving does not prove that a run began.
 */
#include "facade/gui/GUIRecorder.h"

#include "facade/GUIRecoderProprietary.h"
#include "support/MyLog.h"

GUIRecorder::GUIRecorder() : m_oProprietary(new GUIRecoderProprietary) {}

GUIRecorder::~GUIRecorder() {
    delete m_oProprietary;
}

bool GUIRecorder::StartSaving() {
    LOG_WRITE("GUIRecorder::StartSaving", 0, "Call StartSaving()");
    if (g_bRecordThroughStreaming.load())
        return true;
    // One thread object serves every run: the previous run is joined before the next starts.
    m_oProprietary->Join();
    m_oProprietary->m_bTimeCritical = false;
    m_oProprietary->StartThread();
    return true;
}

bool GUIRecorder::IsRecording() const {
    if (g_bRecordThroughStreaming.load())
        return false;
    return m_oProprietary->m_bRecording.load();
}

void GUIRecorder::SetNotifyWhenSaved(bool bNotify) {
    m_oProprietary->m_bNotifyWhenSaved = bNotify;
}

void GUIRecorder::RecoverUnsavedRecord() {
    m_oProprietary->RecoverUnsavedRecord();
}

void GUIRecorder::Stop() {
    m_oProprietary->Join();
}
