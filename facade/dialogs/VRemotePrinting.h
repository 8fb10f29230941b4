#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/Event.h"
#include "support/MyThread.h"

class PCRemotePrintingBridge;

// The virtual printer hand-off. Built with the GUI layer; its thread is started only by the
// GUI command that starts the service (command 12) when the service does not start.
//
// What the virtual printer's driver (outside this program) and the clients of one user share
// lies in the bridge's private folder (PCRemotePrintingBridge::RuntimeFolder):
// - "driver.lock": the client that holds its lock (flock) owns the hand-off; the others retry
//   once a second.
// - "driver.ready": present while the owner can take a job (the driver waits for it).
// - "spool/": the driver writes one bitmap per page there, named "a*.bmp".
// - "driver.sock": a datagram socket of the owner; the driver sends one datagram (any content)
//   once a job's pages are written. Datagrams of other users are ignored.
// The owner asks every client's bridge which meeting it is in and posts the answers to its
// front end (GUI message 5108); the front end clears m_bPrintJobPending when the job is done.
class VRemotePrinting : public MyThread {
public:
    VRemotePrinting();
    ~VRemotePrinting() override;

    // Starts the thread unless it runs already.
    bool Start();
    // Stops this object's thread (g_bStopRemotePrinting stops every one) and joins it. Safe
    // when not started and twice.
    void Stop();

    std::atomic<bool> m_bPrintJobPending {false};

    // What the hand-off waits for, replaceable by tests: the client-named virtual printer is
    // installed (Utility::IsPrinterInstalled) and the client is in a meeting
    // (ClientInterface::CheckClientStatus). Set before Start.
    std::function<bool(const std::string& sPrinter)> m_fPrinterInstalled;
    std::function<bool()> m_fClientStatus;
    // The pause between attempts and between answer checks (1 s).
    int m_iRetryMs = 1000;

    // How long a job waits for a bridge's answer before the driver is released: the
    // configuration key (whole seconds, 1 to MAX_ANSWER_WAIT_SECONDS), read for every job,
    // else FacadeSettings::m_iRemotePrintingAnswerSeconds.
    static constexpr const char* ANSWER_WAIT_KEY = "REMOTE_PRINTING_ANSWER_SECONDS";
    static constexpr int MAX_ANSWER_WAIT_SECONDS = 3600;
    static int AnswerWaitSeconds();

    // This client owns the hand-off (holds the lock) and waits for the driver.
    bool IsServing() const { return m_bServing.load(); }
    // Driver jobs handled (announced or released unanswered) and announced to the front end.
    int JobsServed() const { return m_iJobsServed.load(); }
    int JobsAnnounced() const { return m_iJobsAnnounced.load(); }
    // Signals on the driver socket from another user, ignored.
    int SignalsRefused() const { return m_iSignalsRefused.load(); }
    // The bridge, while the thread runs.
    PCRemotePrintingBridge* GetBridge() const { return m_oBridge.get(); }

protected:
    void Run() override;
    void PCMain();

private:
    bool Stopping() const;
    // Waits iMs or until stopped; true when stopping.
    bool Pause(int iMs);
    bool TakeOwnership();
    void ReleaseOwnership();
    bool OpenDataSocket();
    void CloseDataSocket();
    void SetReady(bool bReady);
    // Waits for the driver's datagram up to iMs: 1 arrived, 0 time-out, -1 failure.
    int WaitForData(int iMs);
    void ServeJob();

    Event m_hStopEvent;
    std::unique_ptr<PCRemotePrintingBridge> m_oBridge;
    std::atomic<bool> m_bServing {false};
    std::atomic<bool> m_bStop {false};
    std::atomic<int> m_iJobsServed {0};
    std::atomic<int> m_iJobsAnnounced {0};
    std::atomic<int> m_iSignalsRefused {0};
    int m_iLockFile = -1;
    int m_iDataSocket = -1;
    std::string m_sFolder;
};

extern std::atomic<bool> g_bStopRemotePrinting;
