#pragma once

class GUIRecoderProprietary;

// The GUI layer's recording hand-over.
class GUIRecorder {
public:
    GUIRecorder();
    ~GUIRecorder();
    GUIRecorder(const GUIRecorder&) = delete;
    GUIRecorder& operator=(const GUIRecorder&) = delete;

    // Starts one hand-over run on its own thread (a run still going is waited for first).
    bool StartSaving();
    bool IsRecording() const;
    void SetNotifyWhenSaved(bool bNotify);
    void RecoverUnsavedRecord();
    // Waits for a running hand-over to end (shutdown).
    void Stop();

    GUIRecoderProprietary* m_oProprietary = nullptr;
};
