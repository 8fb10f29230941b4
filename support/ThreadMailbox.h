#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/Event.h"
#include "support/InboundQueue.h"
#include "support/MyLog.h"

// The one way work reaches a thread that serves others: typed messages (a std::variant of
// small records, each owning what it carries) on an InboundQueue. Producers post, or send and
// wait a bounded time for the consumer's answer; the consumer waits with a time-out (its own
// timers and polls go on meanwhile) and handles what came in post order, outside every lock.
//
// Open and Close frame the consumer's life: before Open and after Close nothing is taken, and
// Close answers every sender still waiting with false, so no producer waits for a thread that
// has gone. A thread that also waits on a descriptor (a display connection) installs a waker,
// called after every post, that makes its poll return.
//
// Threads: Post, Send, Wake and Close from any thread; Wait and Deliver from the consumer's
// alone (Deliver marks its thread as the consumer's); Open from the consumer's, or from its
// owner before it starts, so that what is posted meanwhile waits for it.
template <class Message>
class ThreadMailbox {
public:
    // sOwner names the consumer in the log; iCapacity bounds the messages waiting: more
    // means the consumer is stuck, and the post is refused (logged once per stall).
    ThreadMailbox(const char* sOwner, size_t iCapacity) : m_sOwner(sOwner), m_iCapacity(iCapacity) {}
    ~ThreadMailbox() { Close(); }
    ThreadMailbox(const ThreadMailbox&) = delete;
    ThreadMailbox& operator=(const ThreadMailbox&) = delete;

    // Called after every accepted post, on the poster's thread; set before Open.
    void SetWaker(std::function<void()> fWake) { m_fWake = std::move(fWake); }

    // False when the mailbox is not open or full.
    bool Post(Message uMessage) { return Queue(std::move(uMessage), nullptr); }

    // Waits up to iWaitMs for the consumer's answer (negative: until it comes). False when
    // the mailbox is not open or full, when the consumer sends to itself (it would wait for
    // itself), when no answer came in time (the message stays queued and is handled later),
    // and when the consumer answered false or closed first.
    bool Send(Message uMessage, int64_t iWaitMs) {
        if (IsConsumer())
            return false;
        auto pReply = std::make_shared<Reply>();
        if (!Queue(std::move(uMessage), pReply))
            return false;
        if (pReply->m_hDone.Wait(iWaitMs < 0 ? Event::INFINITE_WAIT : iWaitMs))
            return pReply->m_bAnswer.load();
        LOG_WRITE(m_sOwner, 2, "no answer within %lld ms", static_cast<long long>(iWaitMs));
        return false;
    }

    // Messages are taken from now on.
    void Open() {
        std::lock_guard<std::mutex> g(m_uStateLock);
        m_bOpen = true;
    }
    // Refuses further messages, drops those still queued and answers their senders false.
    void Close() {
        {
            std::lock_guard<std::mutex> g(m_uStateLock);
            m_bOpen = false;
        }
        Drop();
    }
    bool IsOpen() const {
        std::lock_guard<std::mutex> g(m_uStateLock);
        return m_bOpen;
    }

    // Waits up to iTimeoutMs (Event::INFINITE_WAIT: no limit) for a post; true when one came.
    bool Wait(int64_t iTimeoutMs) { return m_oQueue.Wait(iTimeoutMs); }
    // Waits until tDeadline at most.
    bool WaitUntil(std::chrono::steady_clock::time_point tDeadline) {
        const auto tLeft = tDeadline - std::chrono::steady_clock::now();
        const int64_t iMs = std::chrono::ceil<std::chrono::milliseconds>(tLeft).count();
        return iMs > 0 && Wait(iMs);
    }
    // Wakes a Wait without a message (stop requests).
    void Wake() {
        m_oQueue.Signal();
        if (m_fWake)
            m_fWake();
    }

    // Hands every queued message to fHandle (bool(Message&), its answer for a sender) in post
    // order; returns how many there were.
    template <class Handler>
    size_t Deliver(Handler&& fHandle) {
        return Deliver([](size_t) {}, std::forward<Handler>(fHandle));
    }
    // The same, with fBatch(count) called first when anything was queued: a consumer that
    // treats a batch as one (passes that queued up run once) learns where one begins.
    template <class BatchStart, class Handler>
    size_t Deliver(BatchStart&& fBatch, Handler&& fHandle) {
        // A handler that sends to this mailbox is refused instead of waiting for itself. Not
        // under the state lock: a producer holds it while its post wakes this thread, which
        // would then sleep on the lock instead of taking the post.
        const std::thread::id uSelf = std::this_thread::get_id();
        if (m_uConsumer.load(std::memory_order_relaxed) != uSelf)
            m_uConsumer.store(uSelf);
        std::unique_ptr<typename Queue_t::ItemList> pList = m_oQueue.TakeAll();
        if (!pList)
            return 0;
        m_iQueued.fetch_sub(pList->size());
        if (pList->empty())
            return 0;
        fBatch(pList->size());
        for (auto& pLetter : *pList) {
            const bool bAnswer = fHandle(pLetter->m_uMessage);
            // Taken out, so that the letter's end does not answer a second time.
            if (std::shared_ptr<Reply> pReply = std::move(pLetter->m_pReply))
                pReply->Answer(bAnswer);
        }
        return pList->size();
    }

private:
    struct Reply {
        void Answer(bool bAnswer) {
            m_bAnswer = bAnswer;
            m_hDone.Set();
        }
        std::atomic<bool> m_bAnswer{false};
        // Manual reset: the answer stays given for a sender that looks late.
        Event m_hDone{true, false};
    };
    struct Letter {
        Message m_uMessage;
        // Set for a sent message; shared, so that an answer outlives a sender that gave up.
        std::shared_ptr<Reply> m_pReply;
        // A letter dropped unread still answers its sender.
        ~Letter() {
            if (m_pReply)
                m_pReply->Answer(false);
        }
    };
    using Queue_t = InboundQueue<Letter>;

    bool IsConsumer() const {
        std::lock_guard<std::mutex> g(m_uStateLock);
        return m_bOpen && m_uConsumer.load() == std::this_thread::get_id();
    }
    bool Queue(Message uMessage, std::shared_ptr<Reply> pReply) {
        {
            // Held across the push, so that Close never misses a letter it did not refuse.
            std::lock_guard<std::mutex> g(m_uStateLock);
            if (!m_bOpen)
                return false;
            if (m_iQueued.load() >= m_iCapacity) {
                if (!m_bFullLogged.exchange(true))
                    LOG_WRITE(m_sOwner, 2, "%zu messages wait: the thread takes none, more are refused", m_iCapacity);
                return false;
            }
            m_bFullLogged = false;
            ++m_iQueued;
            m_oQueue.Push(std::unique_ptr<Letter>(new Letter{std::move(uMessage), std::move(pReply)}));
        }
        if (m_fWake)
            m_fWake();
        return true;
    }
    void Drop() {
        std::unique_ptr<typename Queue_t::ItemList> pList = m_oQueue.TakeAll();
        if (pList)
            m_iQueued.fetch_sub(pList->size());
    }

    const char* const m_sOwner;
    const size_t m_iCapacity;
    std::function<void()> m_fWake;
    // Guards m_bOpen, and is held while a letter is pushed. Taken before the
    // queue's own lock, never after it.
    mutable std::mutex m_uStateLock;
    bool m_bOpen = false;
    // The thread that delivers (its own sends are refused).
    std::atomic<std::thread::id> m_uConsumer{};
    std::atomic<size_t> m_iQueued{0};
    std::atomic<bool> m_bFullLogged{false};
    Queue_t m_oQueue;
};
