/*
 * Keeps at most one announcement per broadcaster in `running_` and records the broadcasters that
 * have one in a process-wide set, which stopAll() goes through at quit. Starting stops the old
 * announcement first, and a new one is stored only after it has started. Unlike event errors,
 * which are logged, failures to start or stop reach the caller.
 */
#include "app/servers/discovery/service_broadcaster.h"

#include "app/core/app_log.h"

#include <QSet>

#include <exception>
#include <vector>

namespace tl {
namespace {

const QString kComponent = QStringLiteral("bonjour");

QSet<ServiceBroadcaster*>& liveBroadcasters() {
    static QSet<ServiceBroadcaster*> live;
    return live;
}

}  // namespace

ServiceBroadcaster::ServiceBroadcaster(MdnsFacility& facility) : facility_(facility) {}

ServiceBroadcaster::~ServiceBroadcaster() {
    liveBroadcasters().remove(this);
    QObject::disconnect(running_.events);
    QObject::disconnect(running_.errors);
}

QCoro::Task<void> ServiceBroadcaster::start(MdnsService service) {
    // A failed stop ends the start here, with nothing announced.
    co_await stop();
    std::function<void(MdnsAnnouncement::Event)> onEvent = [](MdnsAnnouncement::Event event) {
        AppLog::info(kComponent, MdnsAnnouncement::eventText(event));
    };
    std::function<void(const QString&)> onError = [](const QString& description) {
        AppLog::warning(kComponent, QStringLiteral("broadcast error"), {}, description);
    };
    RunningAnnouncement running =
        co_await startAnnouncement(facility_, service, std::move(onEvent), std::move(onError));
    running_ = std::move(running);
    liveBroadcasters().insert(this);
}

QCoro::Task<void> ServiceBroadcaster::stop() {
    // Emptied before the wait, so isRunning() turns false at once and a repeated stop() does
    // nothing.
    RunningAnnouncement running = std::exchange(running_, {});
    liveBroadcasters().remove(this);
    if (running) co_await stopAnnouncement(std::move(running));
}

QCoro::Task<void> ServiceBroadcaster::stopAll() {
    // Every stop starts before any is awaited (tasks run until their first wait), so one that hangs holds
    // up none of the others.
    std::vector<QCoro::Task<void>> stopping;
    // Loops over a copy, since each stop() removes its broadcaster from the set.
    for (ServiceBroadcaster* broadcaster : liveBroadcasters().values()) stopping.push_back(broadcaster->stop());
    std::exception_ptr firstFailure;
    for (QCoro::Task<void>& task : stopping) {
        try {
            co_await std::move(task);
        } catch (...) {
            // The others are stopped all the same.
            if (!firstFailure) firstFailure = std::current_exception();
        }
    }
    if (firstFailure) std::rethrow_exception(firstFailure);
}

}  // namespace tl
