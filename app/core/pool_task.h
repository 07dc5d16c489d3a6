#pragma once

#include "app/core/thread_pool.h"
#include "engine/threads/thread_handoff.h"

#include <QFuture>
#include <QPromise>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace tl {

// Runs blocking work on the thread pool one item after the other, in the order queued, so that work that must
// not overlap (the writes of one file, say) never holds more than one pool thread. Made with make_shared;
// queued work keeps the queue alive until it has run. What the work wrote is handed over with the queue's end of
// each item: a caller that reads it after awaiting the future first calls `takeOver(queue)` (thread_handoff.h).
class SerialPoolQueue : public std::enable_shared_from_this<SerialPoolQueue> {
public:
    // Queues the work; the future finishes once it has run. An exception that escapes the work finishes the
    // future with it, so awaiting the future rethrows it (as onThreadPool does); the work queued after it
    // runs all the same. Whoever queues work that may throw awaits the future.
    QFuture<void> run(std::function<void()> work) {
        QPromise<void> promise;
        QFuture<void> done = promise.future();
        const std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back({std::move(work), std::move(promise)});
        if (!running_) {
            running_ = true;
            startOnThreadPool([self = shared_from_this()] { self->drain(); });
        }
        return done;
    }

private:
    struct Item {
        std::function<void()> work;
        QPromise<void> done;
    };

    void drain() {
        for (;;) {
            std::unique_lock<std::mutex> lock(mutex_);
            if (queue_.empty()) {
                running_ = false;
                return;
            }
            Item item = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            item.done.start();
            try {
                item.work();
            } catch (...) {
                item.done.setException(std::current_exception());
            }
            handOver(this);
            item.done.finish();
        }
    }

    std::mutex mutex_;
    std::deque<Item> queue_;
    bool running_ = false;
};

}  // namespace tl
