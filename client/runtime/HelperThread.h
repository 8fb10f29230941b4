#pragma once

#include <atomic>
#include <map>
#include <string>

#include "client/OwnedMeetingPacket.h"
#include "support/ClientBase.h"
#include "support/MyThread.h"


// Works off the meeting commands the dispatcher must not block on (questions to the user,
// pauses, disk or system access, web requests), writes the log texts other threads post to
// it, and starts the own camera when the heartbeat asks. Its queue holds meeting packets it
// owns once they are pushed.
class HelperThread : public MyThread, public ClientBase {
public:
    // Creates the thread's queue (published as ClientState::g_oHelperThreadQueue).
    HelperThread();
    // Stops and joins the thread when it runs, frees what is still queued, deletes the queue.
    ~HelperThread() override;

    // Queues the stop command; the thread ends after the packets before it.
    void RequestStop();
    MeetingPacketQueue* GetQueue() const { return m_oQueue.get(); }
    bool IsFinished() const { return m_bFinished.load(); }

    // Handles one packet (the thread's step; public for the tests).
    void HandlePacket(OwnedMeetingPacket oPacket);

    static void ParseExtraCommand(MeetingPacket* oPacket, std::map<std::string, const char*>& mOut);

    // The log's posted records become packets 211 on this thread's queue.
    static OwnedMeetingPacket WrapPostedLogText(const std::string& sText);

protected:
    void Run() override;

private:
    void AssignPresenter(MeetingPacket& oPacket);
    void Rejoin(MeetingPacket& oPacket);
    // The controller's door is to take the answer to the request this thread sends next.
    static void AwaitAnswerTo(int iRequest);
    // 82 and 83: the front end decides; a yes sends the packet back out as iReplyCommand.
    void AnswerAfterConsent(OwnedMeetingPacket& oPacket, const char* sName, int iGUICommand, int iReplyCommand);
    void FileTransfer(MeetingPacket& oPacket);
    // 216: the report goes to the host after the local user's yes, else nothing goes back.
    void SendSystemInformation(MeetingPacket& oPacket);

    std::unique_ptr<MeetingPacketQueue> m_oQueue;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bFinished{false};
};
