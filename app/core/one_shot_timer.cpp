#include "app/core/one_shot_timer.h"

#include <QTimer>

namespace tl {

StartTimer qtOneShotTimer() {
    return [](std::chrono::milliseconds delay, std::function<void()> callback) -> std::shared_ptr<void> {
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
    };
}

}  // namespace tl
