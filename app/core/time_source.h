#pragma once

#include "app/core/date_time.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

namespace tl {

// Where the program reads the time and waits: the current instant, one-shot timers on the calling thread's
// event loop, and a coroutine sleep built on them. Every service that reads the clock or waits takes one, so
// that tests move time by hand and never wait for real time to pass.
class TimeSource {
public:
    virtual ~TimeSource() = default;

    virtual DateTime now() const = 0;
    // Runs `callback` once, `delay` from now, on the calling thread's event loop. Dropping the handle cancels
    // it, also from inside the callback.
    [[nodiscard]] virtual std::shared_ptr<void> startTimer(std::chrono::milliseconds delay,
                                                           std::function<void()> callback) = 0;

    // Resumes the awaiting coroutine `delay` from now; the timer lives in the coroutine's frame.
    QCoro::Task<void> sleep(std::chrono::milliseconds delay);
};

// The system clock and Qt's timers; shared by the whole program.
std::shared_ptr<TimeSource> systemTime();

}  // namespace tl
