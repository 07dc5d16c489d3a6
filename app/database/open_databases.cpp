#include "app/database/open_databases.h"

#include "app/core/app_log.h"
#include "app/database/database.h"
#include "engine/thread_affinity.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QFutureWatcher>
#include <QPointer>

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

QCoro::Task<void> closeWithLimit(QFuture<void> closing, std::chrono::milliseconds limit) {
    try {
        if (!closing.isFinished()) {
            QFutureWatcher<void> watcher;
            watcher.setFuture(closing);
            const auto finished = co_await qCoro(&watcher, &QFutureWatcher<void>::finished, limit);
            if (!finished) throw CloseTimedOut(limit);
        }
        closing.waitForFinished();  // rethrows the close's error
    } catch (...) {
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
    OpenDatabases::unregister(&database);
    QFuture<void> closing = database.startClose();
    co_await closing;
}

QCoro::Task<void> closeOpenDatabases(std::chrono::milliseconds limit) {
    std::vector<QCoro::Task<void>> closes;
    for (Database* database : OpenDatabases::takeAll()) closes.push_back(closeWithLimit(database->startClose(), limit));
    for (QCoro::Task<void>& close : closes) co_await std::move(close);
}

}  // namespace tl
