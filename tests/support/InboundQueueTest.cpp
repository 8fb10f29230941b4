#include "support/InboundQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

TEST(InboundQueue, TakeAllReturnsItemsInPushOrderAndEmptiesQueue) {
    InboundQueue queue;
    int a = 1, b = 2;
    queue.Push(&a);
    queue.Push(&b);
    auto list = queue.TakeAll();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0], &a);
    EXPECT_EQ((*list)[1], &b);
    EXPECT_FALSE(queue.TakeAll());
    // The event was set by the pushes: a wake-up that finds nothing is harmless.
    EXPECT_TRUE(queue.Wait(0));
    EXPECT_FALSE(queue.TakeAll());
}

TEST(InboundQueue, SeveralProducersLoseNothingAndKeepEachProducersOrder) {
    InboundQueue queue;
    constexpr int kProducers = 4, kItems = 5000;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&queue, p] {
            for (int i = 0; i < kItems; ++i)
                queue.Push(new std::pair<int, int>(p, i));
        });
    }
    std::vector<int> lastSeen(kProducers, -1);
    int total = 0;
    while (total < kProducers * kItems) {
        queue.Wait(100);
        auto list = queue.TakeAll();
        if (!list)
            continue;
        for (void* item : *list) {
            auto* pair = static_cast<std::pair<int, int>*>(item);
            EXPECT_EQ(pair->second, lastSeen[pair->first] + 1);
            lastSeen[pair->first] = pair->second;
            delete pair;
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
        auto* pQueue = new InboundQueue;
        int iItem = i;
        std::thread hProducer([pQueue, &iItem] { pQueue->Push(&iItem); });
        std::unique_ptr<InboundQueue::ItemList> pList;
        while (!(pList = pQueue->TakeAll()))
            pQueue->Wait(60000);
        delete pQueue;
        hProducer.join();
        ASSERT_EQ(pList->size(), 1u);
        EXPECT_EQ(pList->front(), &iItem);
    }
}
