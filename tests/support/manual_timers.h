#pragma once

#include "app/core/one_shot_timer.h"

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace tl::test {

// One-shot timers that the test fires by hand.
struct ManualTimers {
    struct Timer {
        std::chrono::milliseconds delay;
        std::function<void()> callback;
        std::weak_ptr<void> handle;
        bool live() const { return !handle.expired(); }
    };
    std::vector<Timer> started;

    StartTimer start() {
        return [this](std::chrono::milliseconds delay, std::function<void()> callback) {
            auto handle = std::make_shared<int>(0);
            started.push_back({delay, std::move(callback), handle});
            return std::shared_ptr<void>(handle);
        };
    }
    // The timers still live with this delay.
    std::vector<Timer*> live(std::chrono::milliseconds delay) {
        std::vector<Timer*> found;
        for (Timer& timer : started)
            if (timer.live() && timer.delay == delay) found.push_back(&timer);
        return found;
    }
    // Fires the one live timer of this delay; false when there is none or more than one.
    bool fire(std::chrono::milliseconds delay) {
        const std::vector<Timer*> found = live(delay);
        if (found.size() != 1) return false;
        // A copy: the callback may start timers, which moves the list.
        const std::function<void()> callback = found.front()->callback;
        found.front()->handle.reset();
        callback();
        return true;
    }
};

}  // namespace tl::test
