#pragma once

#include "app/core/time_source.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace tl::test {

// Time that moves only when the test says so. Timers fire from advance(), in the order they fall due (the
// order they were started among equal due times), each seeing now() at its own due time.
class ManualTime final : public TimeSource {
public:
    explicit ManualTime(DateTime start = DateTime::fromUtc(2024, 6, 1, 12)) : now_(start) {}

    DateTime now() const override { return now_; }

    std::shared_ptr<void> startTimer(std::chrono::milliseconds delay, std::function<void()> callback) override {
        auto handle = std::make_shared<int>(0);
        timers_.push_back({now_.addMicros(std::chrono::microseconds(delay).count()), nextOrder_++, delay,
                           std::move(callback), handle});
        return handle;
    }

    // Sets the clock without firing anything (a jump of the wall clock).
    void setNow(DateTime now) { now_ = now; }

    // Moves the clock forward by `step`, firing every timer that falls due on the way, also those that the
    // callbacks start within the step. Gives the number fired.
    int advance(std::chrono::milliseconds step) {
        const DateTime end = now_.addMicros(std::chrono::microseconds(step).count());
        int fired = 0;
        while (Timer* due = nextDue(end)) {
            now_ = std::max(now_, due->dueAt);
            std::function<void()> callback = std::move(due->callback);
            due->handle.reset();
            prune();
            callback();
            ++fired;
        }
        now_ = std::max(now_, end);
        prune();
        return fired;
    }

    // The delays of the timers still pending, in the order they were started.
    std::vector<std::chrono::milliseconds> pendingDelays() const {
        std::vector<std::chrono::milliseconds> delays;
        for (const Timer& timer : timers_)
            if (!timer.handle.expired()) delays.push_back(timer.delay);
        return delays;
    }
    int pendingCount() const { return static_cast<int>(pendingDelays().size()); }

private:
    struct Timer {
        DateTime dueAt;
        quint64 order;
        std::chrono::milliseconds delay;
        std::function<void()> callback;
        std::weak_ptr<void> handle;
    };

    Timer* nextDue(DateTime end) {
        Timer* next = nullptr;
        for (Timer& timer : timers_) {
            if (timer.handle.expired() || timer.dueAt > end) continue;
            if (!next || timer.dueAt < next->dueAt || (timer.dueAt.micros == next->dueAt.micros && timer.order < next->order))
                next = &timer;
        }
        return next;
    }
    void prune() {
        std::erase_if(timers_, [](const Timer& timer) { return timer.handle.expired(); });
    }

    DateTime now_;
    quint64 nextOrder_ = 0;
    std::vector<Timer> timers_;
};

}  // namespace tl::test
