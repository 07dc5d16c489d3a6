#pragma once

#include "app/servers/discovery/mdns.h"

namespace tl {

// Announces one service (the phone service of the server host) and logs the announcement's events under
// "bonjour".
class ServiceBroadcaster {
public:
    explicit ServiceBroadcaster(MdnsFacility& facility);
    ~ServiceBroadcaster();
    ServiceBroadcaster(const ServiceBroadcaster&) = delete;
    ServiceBroadcaster& operator=(const ServiceBroadcaster&) = delete;

    // Replaces any running announcement by one of `service`; completes once it has started, fails with the
    // facility's error (and then holds nothing).
    QCoro::Task<void> start(MdnsService service);
    // Stops the running announcement, if any; a stop error is passed on after the events are no longer heard.
    QCoro::Task<void> stop();
    bool isRunning() const { return bool(running_); }

    // Stops every broadcaster whose announcement runs (the quit routine); when stops fail, the first failure is
    // passed on once all of them have been stopped.
    static QCoro::Task<void> stopAll();

private:
    MdnsFacility& facility_;
    RunningAnnouncement running_;
};

}  // namespace tl
