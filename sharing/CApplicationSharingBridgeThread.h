#pragma once

#include <memory>
#include <mutex>

#include "platform/Event.h"
#include "support/Participant.h"
#include "support/MyThread.h"

class ApplicationSharingBridgeListener;

// The application-sharing bridge's thread. The bridge window and the sharing engine it runs
// come with screen sharing; until then the thread reports itself ready and waits to be
// stopped.
class CApplicationSharingBridgeThread : public MyThread {
public:
    explicit CApplicationSharingBridgeThread(ApplicationSharingBridgeListener* pMonitor);
    ~CApplicationSharingBridgeThread() override;

    // The bridge window's message carrying this user's participant record.
    static constexpr int MY_PARTICIPANT_MESSAGE = 5025;

    // Ends the thread and joins it. Safe when not started and twice.
    void Stop();
    // A message for the bridge window; the bridge owns the record from here on and keeps the
    // latest one for the sharing engine.
    void PostMessage(int iMessage, std::unique_ptr<Participant> pParticipant);
    bool GetParticipant(Participant& uOut);

protected:
    void Run() override;

private:
    ApplicationSharingBridgeListener* m_pMonitor;
    Event m_hQuitEvent;
    // Guards m_pParticipant.
    std::mutex m_uParticipantLock;
    std::unique_ptr<Participant> m_pParticipant;
};
