#pragma once

#include <atomic>
#include <utility>

#include "platform/Event.h"
#include "support/InboundQueue.h"
#include "support/MyThread.h"

// The consumer loop shared by the GUI layer's queue threads: until the stop flag is set,
// wait while the queue is empty, take the whole list and hand each item, in order, to fHandle
// (which owns it from then on). A batch already taken is handled completely before the flag
// is looked at again.
template <class Queue, class Handler>
void RunQueueLoop(Queue& uQueue, const std::atomic<bool>& bStop, Handler fHandle) {
    while (!bStop.load()) {
        if (!uQueue.HasItems())
            uQueue.Wait(Event::INFINITE_WAIT);
        auto pList = uQueue.TakeAll();
        if (!pList)
            continue;
        for (auto& pItem : *pList)
            fHandle(std::move(pItem));
    }
}

// Ends such a thread: sets its stop flag, wakes it and joins it. Items still queued stay for
// a later consumer. Nothing happens when the thread was never started.
template <class Queue>
void StopQueueWorker(MyThread& uThread, Queue& uQueue, std::atomic<bool>& bStop) {
    if (!uThread.IsStarted())
        return;
    bStop = true;
    uQueue.Signal();
    uThread.Join();
}
