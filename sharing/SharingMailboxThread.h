#pragma once

#include <utility>
#include <variant>

#include "platform/Event.h"
#include "sharing/SharingProcessorThread.h"
#include "support/ThreadMailbox.h"

// A processor's one inbox: every kind of work (packets from the meeting, the controller's
// commands, what its own helper threads report) is a record of Message, a std::variant that
// holds the common records of SharingProcessorThread and the side's own. The thread sleeps
// until a record comes or a stop is asked for, and hands each batch to Take in post order,
// then to OnBatchEnd.
//
// The mailbox is open from construction, so that what is posted before Start waits for the
// thread; a record posted after the thread ended goes with the object.
//
// Threads: Post from any thread, the thread itself included (the record is taken with the
// next batch); Take runs on the processor's thread alone.
template <class Message>
class SharingMailboxThread : public SharingProcessorThread {
protected:
    explicit SharingMailboxThread(const char* sOwner) : m_oMailbox(sOwner, MAX_QUEUED) { m_oMailbox.Open(); }
    // The thread must be gone before the mailbox it takes from.
    ~SharingMailboxThread() override { SharingProcessorThread::Stop(); }

    // False when the mailbox refused the record (full: logged by the mailbox).
    template <class Record>
    bool Post(Record&& uRecord) {
        CountPost();
        if (m_oMailbox.Post(Message(std::forward<Record>(uRecord))))
            return true;
        UncountPost();
        return false;
    }

    // The side's work on one record, while no stop was asked for.
    virtual void Take(Message& uMessage) = 0;
    // Runs once every record of a batch was taken, while no stop was asked for: what the batch
    // owes as a whole (one screen pass however many ticks queued up) is done here, after the
    // records that came in behind it, not at its first record. The batch's records count as
    // handled only afterwards.
    virtual void OnBatchEnd() {}

private:
    bool PostCommon(Common uRecord) override {
        return std::visit([this](auto& r) { return Post(std::move(r)); }, uRecord);
    }
    void WakeMailbox() override { m_oMailbox.Wake(); }

    void Run() override {
        m_hStartedEvent.Set();
        while (!ExitRequested()) {
            m_oMailbox.Wait(Event::INFINITE_WAIT);
            size_t iTaken = 0;
            m_oMailbox.Deliver([this](size_t iItems) { OnBatch(iItems); },
                               [this, &iTaken](Message& uMessage) {
                                   if (!ExitRequested())
                                       Take(uMessage);
                                   ++iTaken;
                                   return true;
                               });
            if (iTaken > 0 && !ExitRequested())
                OnBatchEnd();
            for (; iTaken > 0; --iTaken)
                CountHandled();
        }
        OnLoopEnd();
        LoopEnded();
    }

    ThreadMailbox<Message> m_oMailbox;
};
