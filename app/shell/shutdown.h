#pragma once

#include "app/core/time_source.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tl {

class WindowManager;

// What the quit routine stops and closes.
struct QuitSteps {
    // Stops every live announcement (the phone service's and the peer service's) at the same time; fails
    // when one of the stops fails.
    std::function<QCoro::Task<void>()> stopAnnouncements;
    // Closes every open database, each within its own limit; never fails.
    std::function<QCoro::Task<void>()> closeDatabases;
    // The time the quit routine's limits run on.
    std::shared_ptr<TimeSource> time = systemTime();

    // The program's own steps: the registered announcers and databases, on the system's time.
    static QuitSteps standard();
};

// How long the announcements may take to stop, all together.
inline constexpr std::chrono::milliseconds kAnnouncementStopLimit{2000};

// The quit routine: logs "app" "quit", stops the announcements (giving up after their limit with one
// warning "bonjour" "stop on close failed"), then closes the databases. Never fails.
QCoro::Task<void> stopDiscoveryServices(QuitSteps steps);

// Runs the quit routine once: the first call starts it, every later call gives the same future.
class Shutdown {
public:
    explicit Shutdown(QuitSteps steps) : steps_(std::move(steps)) {}
    QFuture<void> shutdownOnce();

private:
    QuitSteps steps_;
    std::optional<QFuture<void>> shutdown_;
};

// The application's listener of the window's close requests, which the window holds back: the first
// request runs the quit routine, then lets the window close; later requests do nothing.
class WindowCloseListener : public QObject {
    Q_OBJECT

public:
    // Listens to `window`'s close requests from now on.
    WindowCloseListener(WindowManager& window, Shutdown& shutdown);
    bool closing() const { return closing_; }
    void onWindowClose();

private:
    QCoro::Task<void> close();

    WindowManager& window_;
    Shutdown& shutdown_;
    bool closing_ = false;
};

}  // namespace tl
