#include "support/InboundQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Counts the items its deleter freed, so a test sees who freed what.
struct Counted {
    int iValue = 0;
};
std::atomic<int> g_iFreed {0};
struct CountingDeleter {
    void operator()(Counted* p) const {
        ++g_iFreed;
        delete p;
    }
};
using CountedQueue = InboundQueue<Counted, CountingDeleter>;
CountedQueue::ItemPtr MakeCounted(int iValue) { return CountedQueue::ItemPtr(new Counted {iValue}); }

}  // namespace

TEST(InboundQueue, TakeAllReturnsItemsInPushOrderAndEmptiesQueue) {
    InboundQueue<int> queue;
    auto a = std::make_unique<int>(1);
    auto b = std::make_unique<int>(2);
    int* pA = a.get();
    int* pB = b.get();
    queue.Push(std::move(a));
    queue.Push(std::move(b));
    auto list = queue.TakeAll();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].get(), pA);
    EXPECT_EQ((*list)[1].get(), pB);
    EXPECT_FALSE(queue.TakeAll());
    // The event was set by the pushes: a wake-up that finds nothing is harmless.
    EXPECT_TRUE(queue.Wait(0));
    EXPECT_FALSE(queue.TakeAll());
}

TEST(InboundQueue, SeveralProducersLoseNothingAndKeepEachProducersOrder) {
    InboundQueue<std::pair<int, int>> queue;
    constexpr int kProducers = 4, kItems = 5000;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&queue, p] {
            for (int i = 0; i < kItems; ++i)
                queue.Push(std::make_unique<std::pair<int, int>>(p, i));
        });
    }
    std::vector<int> lastSeen(kProducers, -1);
    int total = 0;
    while (total < kProducers * kItems) {
        queue.Wait(100);
        auto list = queue.TakeAll();
        if (!list)
            continue;
        for (const auto& pair : *list) {
            EXPECT_EQ(pair->second, lastSeen[pair->first] + 1);
            lastSeen[pair->first] = pair->second;
            ++total;
        }
    }
    for (auto& t : producers)
        t.join();
    EXPECT_EQ(total, kProducers * kItems);
    EXPECT_FALSE(queue.HasItems());
}

// A consumer that takes the last item and destroys the queue at once, while the producer may
// still be waking it: under the address sanitizer a Push that touched the queue after that
// would be reported.
TEST(InboundQueue, ConsumerMayDestroyTheQueueAsSoonAsItTookTheItem) {
    for (int i = 0; i < 500; ++i) {
        auto* pQueue = new InboundQueue<int>;
        auto pItem = std::make_unique<int>(i);
        int* pExpected = pItem.get();
        std::thread hProducer([pQueue, &pItem] { pQueue->Push(std::move(pItem)); });
        std::unique_ptr<InboundQueue<int>::ItemList> pList;
        while (!(pList = pQueue->TakeAll()))
            pQueue->Wait(60000);
        delete pQueue;
        hProducer.join();
        ASSERT_EQ(pList->size(), 1u);
        EXPECT_EQ(pList->front().get(), pExpected);
    }
}

// Every item is freed exactly once, through the queue's deleter, whichever way it leaves:
// taken and dropped by the consumer, cleared, or still queued when the queue goes.
TEST(InboundQueue, EveryItemIsFreedOnceThroughItsDeleter) {
    g_iFreed = 0;
    {
        CountedQueue queue;
        queue.Push(MakeCounted(1));
        queue.Push(MakeCounted(2));
        {
            auto list = queue.TakeAll();
            ASSERT_TRUE(list);
            EXPECT_EQ(g_iFreed.load(), 0);
        }
        EXPECT_EQ(g_iFreed.load(), 2);
        queue.Push(MakeCounted(3));
        queue.Clear();
        EXPECT_EQ(g_iFreed.load(), 3);
        EXPECT_FALSE(queue.HasItems());
        queue.Push(MakeCounted(4));
        queue.Push(MakeCounted(5));
    }
    EXPECT_EQ(g_iFreed.load(), 5);
}

TEST(InboundQueue, AConsumerKeepsAnItemByMovingItOn) {
    g_iFreed = 0;
    CountedQueue queue;
    CountedQueue::ItemPtr pKept;
    queue.Push(MakeCounted(7));
    if (auto list = queue.TakeAll())
        pKept = std::move(list->front());
    EXPECT_EQ(g_iFreed.load(), 0);
    ASSERT_TRUE(pKept);
    EXPECT_EQ(pKept->iValue, 7);
    pKept.reset();
    EXPECT_EQ(g_iFreed.load(), 1);
}

TEST(InboundQueue, ANullItemIsNotQueued) {
    InboundQueue<int> queue;
    queue.Push(nullptr);
    EXPECT_FALSE(queue.HasItems());
    EXPECT_FALSE(queue.TakeAll());
}
