#include "app/shell/shutdown.h"

#include "app/core/app_log.h"
#include "app/core/diagnostics/uncaught_error_hooks.h"
#include "app/database/open_databases.h"
#include "app/servers/discovery/peer_advertiser.h"
#include "app/servers/discovery/service_broadcaster.h"
#include "app/shell/window_manager.h"

#include <QCoro/QCoroFuture>
#include <QPromise>

#include <memory>
#include <stdexcept>

namespace tl {
namespace {

class AnnouncementStopTimedOut : public std::runtime_error {
public:
    explicit AnnouncementStopTimedOut(std::chrono::milliseconds limit)
        : std::runtime_error("The announcements did not stop within " + std::to_string(limit.count()) + " ms") {}
};

// Settles `promise` with how `task` ends, unless something settled it first.
QCoro::Task<void> settleWith(QCoro::Task<void> task, std::shared_ptr<QPromise<void>> promise) {
    std::exception_ptr error;
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    if (promise->future().isFinished()) co_return;
    if (error) promise->setException(error);
    promise->finish();
}

QCoro::Task<void> timeOut(std::shared_ptr<TimeSource> time, std::chrono::milliseconds limit) {
    co_await time->sleep(limit);
    throw AnnouncementStopTimedOut(limit);
}

// The stop of every announcement, or its time-out, whichever ends first.
QCoro::Task<void> stopWithin(QuitSteps& steps, std::chrono::milliseconds limit) {
    auto first = std::make_shared<QPromise<void>>();
    first->start();
    QFuture<void> done = first->future();
    // Both run on; the one that ends second finds the promise settled and changes nothing.
    settleWith(
        steps.stopAnnouncements ? steps.stopAnnouncements() : []() -> QCoro::Task<void> { co_return; }(), first);
    if (!done.isFinished()) settleWith(timeOut(steps.time, limit), first);
    co_await done;
}

// Stops the phone service's broadcasters and the peer service's advertisers at the same time. The advertisers
// never fail, so waiting for them first lets a broadcaster's failure pass on after both have ended.
QCoro::Task<void> stopLiveAnnouncements() {
    QCoro::Task<void> broadcasters = ServiceBroadcaster::stopAll();
    QCoro::Task<void> advertisers = PeerAdvertiser::stopAll();
    co_await std::move(advertisers);
    co_await std::move(broadcasters);
}

}  // namespace

QuitSteps QuitSteps::standard() {
    return QuitSteps{
        stopLiveAnnouncements,
        [] { return closeOpenDatabases(); },
        systemTime(),
    };
}

QCoro::Task<void> stopDiscoveryServices(QuitSteps steps) {
    AppLog::info(QStringLiteral("app"), QStringLiteral("quit"));
    try {
        co_await stopWithin(steps, kAnnouncementStopLimit);
    } catch (...) {
        AppLog::warning(QStringLiteral("bonjour"), QStringLiteral("stop on close failed"), {},
                        errorText(std::current_exception()));
    }
    if (steps.closeDatabases) co_await steps.closeDatabases();
}

QFuture<void> Shutdown::shutdownOnce() {
    if (shutdown_) return *shutdown_;
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    shutdown_ = promise->future();
    settleWith(stopDiscoveryServices(steps_), promise);
    return *shutdown_;
}

WindowCloseListener::WindowCloseListener(WindowManager& window, Shutdown& shutdown)
    : window_(window), shutdown_(shutdown) {
    window_.addCloseListener(this, [this] { onWindowClose(); });
}

void WindowCloseListener::onWindowClose() {
    if (closing_) return;
    closing_ = true;
    runDetached(close());
}

QCoro::Task<void> WindowCloseListener::close() {
    co_await shutdown_.shutdownOnce();
    window_.setPreventClose(false);
    window_.close();
}

}  // namespace tl
