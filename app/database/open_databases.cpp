/*
 * Tracks open databases in one main-thread list and closes them, singly or all together at quit.
 * Closing one takes it off the list, awaits it and lets its error through. Closing all empties the
 * list, starts a limited close for each entry and then awaits them; every such close races a
 * timer, and a failure or timeout ends as a logged warning.
 */
#include "app/database/open_databases.h"

#include "app/core/app_log.h"
#include "app/database/database.h"
#include "engine/threads/thread_affinity.h"

#include <QCoro/QCoroFuture>
#include <QFutureWatcher>
#include <QPromise>

#include <vector>

namespace tl {
namespace {

QList<Database*>& openSet() {
    static QList<Database*> set;
    return set;
}

class CloseTimedOut : public std::runtime_error {
public:
    explicit CloseTimedOut(std::chrono::milliseconds limit)
        : std::runtime_error("Closing the database took longer than " + std::to_string(limit.count()) + " ms") {}
};

// Whether the close finished before the limit passed.
QCoro::Task<bool> finishedWithin(QFuture<void> closing, std::chrono::milliseconds limit, TimeSource& time) {
    // Shared because the watcher, the timer and this coroutine all hold it; whichever callback
    // runs first settles the result, and the later one returns early.
    auto first = std::make_shared<QPromise<bool>>();
    first->start();
    const QFuture<bool> settled = first->future();
    const auto settle = [first](bool finished) {
        if (first->future().isFinished()) return;
        first->addResult(finished);
        first->finish();
    };
    QFutureWatcher<void> watcher;
    // Connected before setFuture, so the signal of a close that has already finished is not
    // missed.
    QObject::connect(&watcher, &QFutureWatcher<void>::finished, [settle] { settle(true); });
    watcher.setFuture(closing);
    const std::shared_ptr<void> timer = time.startTimer(limit, [settle] { settle(false); });
    co_return co_await settled;
}

QCoro::Task<void> closeWithLimit(QFuture<void> closing, std::chrono::milliseconds limit,
                                 std::shared_ptr<TimeSource> time) {
    try {
        if (!closing.isFinished()) {
            // Named, and awaited outside the condition: gcc 12 mishandles a task awaited inside `&&`.
            QCoro::Task<bool> waiting = finishedWithin(closing, limit, *time);
            if (!co_await std::move(waiting)) throw CloseTimedOut(limit);
        }
        closing.waitForFinished();  // rethrows the close's error
    } catch (...) {
        // Swallowed after logging: an error leaving here would end the caller's loop before the
        // remaining closes were awaited.
        AppLog::warning(QStringLiteral("app"), QStringLiteral("database close on quit failed"), {},
                        errorText(std::current_exception()));
    }
}

}  // namespace

void OpenDatabases::registerDatabase(Database* database) {
    TL_ASSERT_MAIN_THREAD();
    if (!openSet().contains(database)) openSet().append(database);
}

void OpenDatabases::unregister(Database* database) {
    TL_ASSERT_MAIN_THREAD();
    openSet().removeAll(database);
}

bool OpenDatabases::contains(const Database* database) {
    TL_ASSERT_MAIN_THREAD();
    return openSet().contains(database);
}

QList<Database*> OpenDatabases::databases() {
    TL_ASSERT_MAIN_THREAD();
    return openSet();
}

QList<Database*> OpenDatabases::takeAll() {
    TL_ASSERT_MAIN_THREAD();
    return std::exchange(openSet(), {});
}

QCoro::Task<void> closeDatabase(Database& database) {
    // Taken off the list before the first suspension, so a quit during this close does not start a
    // second one on the same database.
    OpenDatabases::unregister(&database);
    QFuture<void> closing = database.startClose();
    co_await closing;
}

QCoro::Task<void> closeOpenDatabases(std::chrono::milliseconds limit, std::shared_ptr<TimeSource> time) {
    std::vector<QCoro::Task<void>> closes;
    for (Database* database : OpenDatabases::takeAll())
        closes.push_back(closeWithLimit(database->startClose(), limit, time));
    // The tasks began running when they were created, so the limits overlap: three stuck databases
    // at 5 s each hold this up for about 5 s, not 15.
    for (QCoro::Task<void>& close : closes) co_await std::move(close);
}

}  // namespace tl
