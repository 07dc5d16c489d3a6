/*
 * Runs an announcement of any MdnsFacility for its owner and puts its events and errors into
 * words. startAnnouncement and stopAnnouncement are a pair: the first returns the handle with its
 * two signal connections, and the second takes that bundle back and ends it.
 */
#include "app/servers/discovery/mdns.h"

#include "app/core/app_log.h"
#include "app/core/on_failure.h"

namespace tl {

// MdnsError derives from std::exception, so its handler has to come first. `error` must hold an
// exception, since a null pointer cannot be rethrown.
QString describeMdnsError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const MdnsError& e) {
        return QString::fromUtf8(e.what());
    } catch (const std::exception& e) {
        return errorTypeName(e);
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

QString MdnsAnnouncement::eventText(Event event) {
    switch (event) {
        case Event::started:
            return QStringLiteral("started");
        case Event::nameConflict:
            return QStringLiteral("name already in use");
        case Event::stopped:
            return QStringLiteral("stopped");
    }
    return {};
}

QString MdnsAnnouncement::eventName(Event event) {
    return event == Event::nameConflict ? QStringLiteral("nameConflict") : eventText(event);
}

QCoro::Task<RunningAnnouncement> startAnnouncement(MdnsFacility& facility, const MdnsService& service,
                                                   std::function<void(MdnsAnnouncement::Event)> onEvent,
                                                   std::function<void(const QString&)> onError) {
    RunningAnnouncement running{facility.createAnnouncement(service), {}, {}};
    co_await running.handle->initialize();
    // Subscribed after initialize and before start: a failed initialize leaves nothing to
    // disconnect, and events sent while starting reach the callbacks.
    running.events = QObject::connect(running.handle.get(), &MdnsAnnouncement::event, std::move(onEvent));
    running.errors = QObject::connect(running.handle.get(), &MdnsAnnouncement::failed, std::move(onError));
    co_await onFailure(running.handle->start(), [&running] {
        QObject::disconnect(running.events);
        QObject::disconnect(running.errors);
    });
    co_return running;
}

// Takes the bundle by value, so the announcement lives until stopping is over and is then
// destroyed. The connections stay during stop, which lets the `stopped` event through.
QCoro::Task<void> stopAnnouncement(RunningAnnouncement running) {
    co_await onExit(running.handle->stop(), [&running] {
        QObject::disconnect(running.events);
        QObject::disconnect(running.errors);
    });
}

}  // namespace tl
