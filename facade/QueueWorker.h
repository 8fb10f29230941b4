#pragma once

#include <atomic>

#include "platform/Event.h"
#include "support/InboundQueue.h"
#include "support/MyThread.h"

// The consumer loop shared by the GUI layer's queue threads: until the stop flag is set,
// wait while the queue is empty, take the whole list and hand each item, in order, to fHandle
// (which owns it from then on). A batch already taken is handled completely before the flag
// is looked at again.
template <class Handler>
void RunQueueLoop(InboundQueue& uQueue, const std::atomic<bool>& bStop, Handler fHandle) {
    while (!bStop.load()) {
        if (!uQueue.HasItems())
            uQueue.Wait(Event::INFINITE_WAIT);
        auto pList = uQueue.TakeAll();
        if (!pList)
            continue;
        for (void* pItem : *pList)
            fHandle(pItem);
    }
}

// Frees what is still queued when the process ends, before the queue itself goes: define one
// right after the queue it drains (same file), so it is destroyed first.
template <class Item>
class QueueDrainAtExit {
public:
    explicit QueueDrainAtExit(InboundQueue& uQueue) : m_uQueue(uQueue) {}
    ~QueueDrainAtExit() {
        if (auto pList = m_uQueue.TakeAll())
            for (void* pItem : *pList)
                delete static_cast<Item*>(pItem);
    }

private:
    InboundQueue& m_uQueue;
};

// Ends such a thread: sets its stop flag, wakes it and joins it. Items still queued stay for
// a later consumer. Nothing happens when the thread was never started.
inline void StopQueueWorker(MyThread& uThread, InboundQueue& uQueue, std::atomic<bool>& bStop) {
    if (!uThread.IsStarted())
        return;
    bStop = true;
    uQueue.Signal();
    uThread.Join();
}
