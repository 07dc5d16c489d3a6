#include "app/core/time_source.h"

#include <QTimer>

#include <coroutine>

namespace tl {

namespace {

class SystemTime final : public TimeSource {
public:
    DateTime now() const override { return DateTime::now(); }

    std::shared_ptr<void> startTimer(std::chrono::milliseconds delay, std::function<void()> callback) override {
        // The callback may drop the handle while the timer is still delivering its signal: the timer is
        // stopped at once and deleted from the event loop.
        std::shared_ptr<QTimer> timer(new QTimer, [](QTimer* done) {
            done->stop();
            done->deleteLater();
        });
        timer->setSingleShot(true);
        QObject::connect(timer.get(), &QTimer::timeout, timer.get(), std::move(callback));
        timer->start(delay);
        return timer;
    }
};

// Suspends until the source's timer fires; the handle lives in the coroutine frame.
struct SleepAwaiter {
    TimeSource& source;
    std::chrono::milliseconds delay;
    std::shared_ptr<void> timer;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) {
        timer = source.startTimer(delay, [waiting] { waiting.resume(); });
    }
    void await_resume() noexcept {}
};

}  // namespace

QCoro::Task<void> TimeSource::sleep(std::chrono::milliseconds delay) { co_await SleepAwaiter{*this, delay, {}}; }

std::shared_ptr<TimeSource> systemTime() {
    static const std::shared_ptr<TimeSource> system = std::make_shared<SystemTime>();
    return system;
}

}  // namespace tl
