// A thread's mailbox: posts arrive in order, a sent message gets its consumer's answer or,
// once the bound has passed, false; a closed mailbox answers every waiting sender and takes
// nothing; a full one refuses.
#include "support/ThreadMailbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace {

struct Word {
    std::string sText;
};
struct Question {
    int iValue = 0;
};
using Message = std::variant<Word, Question>;
using Mailbox = ThreadMailbox<Message>;

// Answers a question with whether its value is even; words are collected.
struct Consumer {
    // Filled in delivery order, so comparing it also checks the order of the messages.
    std::vector<std::string> vWords;
    bool operator()(Message& u) {
        if (auto* p = std::get_if<Word>(&u)) {
            vWords.push_back(p->sText);
            return true;
        }
        // The return value is what a waiting Send gets back: 4 answers true, 5 false.
        return std::get<Question>(u).iValue % 2 == 0;
    }
};

TEST(ThreadMailboxTest, PostsArriveInOrderAndOnlyWhileOpen) {
    Mailbox o("test", 8);
    EXPECT_FALSE(o.Post(Word{"early"})) << "nobody takes them yet";
    o.Open();
    for (const char* s : {"a", "b", "c"})
        ASSERT_TRUE(o.Post(Word{s}));
    // Messages are already queued, so a wait of zero reports them at once.
    EXPECT_TRUE(o.Wait(0));
    Consumer c;
    EXPECT_EQ(o.Deliver(c), 3u);
    EXPECT_EQ(c.vWords, (std::vector<std::string>{"a", "b", "c"}));
    o.Close();
    EXPECT_FALSE(o.Post(Word{"late"}));
    // The refused post left nothing behind in the queue.
    EXPECT_EQ(o.Deliver(c), 0u);
}

// The two-callback form of Deliver calls the first callback with the number of messages taken,
// then the second for each message. vSeen records both kinds of call in one list, so their order
// can be compared.
TEST(ThreadMailboxTest, ABatchIsAnnouncedWithItsSizeBeforeItsFirstMessage) {
    Mailbox o("test", 8);
    o.Open();
    std::vector<std::string> vSeen;
    auto fBatch = [&](size_t n) { vSeen.push_back("batch " + std::to_string(n)); };
    auto fHandle = [&](Message& u) {
        vSeen.push_back(std::get<Word>(u).sText);
        return true;
    };
    EXPECT_EQ(o.Deliver(fBatch, fHandle), 0u);
    EXPECT_TRUE(vSeen.empty()) << "no batch without messages";
    o.Post(Word{"a"});
    o.Post(Word{"b"});
    EXPECT_EQ(o.Deliver(fBatch, fHandle), 2u);
    EXPECT_EQ(vSeen, (std::vector<std::string>{"batch 2", "a", "b"}));
}

// The capacity is 2, so the third post is refused rather than making the caller wait. Delivering
// empties the queue, and the next post is accepted again.
TEST(ThreadMailboxTest, AFullMailboxRefusesUntilTheConsumerTakes) {
    Mailbox o("test", 2);
    o.Open();
    EXPECT_TRUE(o.Post(Word{"1"}));
    EXPECT_TRUE(o.Post(Word{"2"}));
    EXPECT_FALSE(o.Post(Word{"3"}));
    Consumer c;
    EXPECT_EQ(o.Deliver(c), 2u);
    EXPECT_TRUE(o.Post(Word{"4"}));
}

// The consumer opens, serves and closes the mailbox on its own thread while the test thread sends.
// A bound of -1 means the sender waits without a limit, so a lost answer would hang the test.
TEST(ThreadMailboxTest, ASentMessageGetsTheConsumersAnswer) {
    Mailbox o("test", 8);
    std::atomic<bool> bStop{false};
    std::promise<void> uOpened;
    std::thread t([&] {
        o.Open();
        uOpened.set_value();
        Consumer c;
        while (!bStop.load()) {
            o.Wait(Event::INFINITE_WAIT);
            o.Deliver(c);
        }
        o.Close();
    });
    // Sending before the consumer has opened the mailbox could be refused, and the first
    // expectation would then fail by chance.
    uOpened.get_future().wait();
    EXPECT_TRUE(o.Send(Question{4}, -1));
    EXPECT_FALSE(o.Send(Question{5}, -1)) << "the consumer's own answer";
    // The flag must be set before the wake. The other way round, the consumer could wake, find the
    // flag still false and go back into its endless wait, and the join would never return.
    bStop = true;
    o.Wake();
    t.join();
    EXPECT_FALSE(o.Send(Question{6}, -1)) << "a closed mailbox answers at once";
}

TEST(ThreadMailboxTest, ASenderIsNeverLeftWaitingForAConsumerThatStopped) {
    struct Row {
        const char* sWhat;
        // Chooses how the sender is released: by the consumer closing, with no bound on the send,
        // or by a bound of 20 running out.
        bool bCloseWhileWaiting;
    };
    for (const Row& r : {Row{"the wait's bound passes first", false}, Row{"the consumer closes first", true}}) {
        SCOPED_TRACE(r.sWhat);
        Mailbox o("test", 8);
        o.Open();
        // Nobody delivers: with a bound the sender gives up; without one the close answers.
        std::future<bool> uAnswer =
            std::async(std::launch::async, [&] { return o.Send(Question{2}, r.bCloseWhileWaiting ? -1 : 20); });
        if (r.bCloseWhileWaiting) {
            // Waits until the question is queued. Closing earlier could make Send fail at the
            // door, and the release of a waiting sender would go untested.
            while (!o.Wait(Event::INFINITE_WAIT)) {
            }
            o.Close();
        }
        EXPECT_FALSE(uAnswer.get());
        if (!r.bCloseWhileWaiting) {
            // Giving up does not withdraw the message: the sender got false, yet the question
            // stays queued and is delivered once.
            Consumer c;
            EXPECT_EQ(o.Deliver(c), 1u) << "the message is still handled later";
        }
    }
}

TEST(ThreadMailboxTest, AHandlerCannotSendToItsOwnMailbox) {
    Mailbox o("test", 8);
    o.Open();
    ASSERT_TRUE(o.Post(Word{"x"}));
    // Starts as true so that the false expected below can come from Send alone.
    bool bSent = true;
    o.Deliver([&](Message&) {
        bSent = o.Send(Question{2}, -1);
        return true;
    });
    EXPECT_FALSE(bSent) << "it would wait for itself";
    Consumer c;
    // The refused question was not queued either.
    EXPECT_EQ(o.Deliver(c), 0u);
}

// A waker lets a consumer that sleeps somewhere other than in Wait learn of new work. One post and
// one wake give two calls, so opening the mailbox adds none.
TEST(ThreadMailboxTest, TheWakerRunsForEveryPostAndWake) {
    Mailbox o("test", 8);
    int iWakes = 0;
    o.SetWaker([&] { ++iWakes; });
    o.Open();
    o.Post(Word{"x"});
    o.Wake();
    EXPECT_EQ(iWakes, 2);
}

}  // namespace
