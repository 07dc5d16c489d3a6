#include "app/shell/transfer_keep_awake.h"

#include "app/core/diagnostics/uncaught_error_hooks.h"

#include <QTimer>

namespace tl {

TransferKeepAwake::TransferKeepAwake(SetKeepAwake setKeepAwake, StartTimer startTimer)
    : setKeepAwake_(std::move(setKeepAwake)), startTimer_(std::move(startTimer)) {}

void TransferKeepAwake::touch() {
    timer_.reset();
    timer_ = startTimer_(kIdle, [this] { release(); });
    if (holding_) return;
    holding_ = true;
    // Not waited for: a failure is reported as uncaught, and the state has changed all the same.
    runDetached(setKeepAwake_(true));
}

void TransferKeepAwake::release() {
    timer_.reset();
    if (!holding_) return;
    holding_ = false;
    runDetached(setKeepAwake_(false));
}

TransferKeepAwake::StartTimer TransferKeepAwake::qtTimer() {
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
