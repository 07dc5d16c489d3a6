#pragma once

#include "app/core/date_time.h"
#include "app/core/time_source.h"
#include "app/database/library_database.h"
#include "app/database/store/state_error.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <utility>

namespace tl {

// What the store's operations share: the library folder, its database and the time source that gives "now".
// The store and every job it queues hold it, so a job still queued when the store is let go finds all
// of it. It holds the database weakly: jobs run on the database's worker, and the last hold on a database
// must not be let go there. The store itself holds the database.
class StoreContext : public std::enable_shared_from_this<StoreContext> {
public:
    StoreContext(QString root, const std::shared_ptr<LibraryDatabase>& database, std::shared_ptr<TimeSource> time);
    ~StoreContext();

    const QString& root() const { return root_; }
    DateTime now() const { return time_->now(); }
    // The database while anything holds it; fails with DatabaseClosedError once it is gone.
    std::shared_ptr<LibraryDatabase> database() const;

    // Test seam: called on the thread that deletes journalled files, with each file's library path, before
    // the file is deleted.
    void setBeforeFileDelete(std::function<void(const QString&)> hook) { beforeFileDelete_ = std::move(hook); }
    const std::function<void(const QString&)>& beforeFileDelete() const { return beforeFileDelete_; }

    // The timeline last built and the stamp of the rows it shows (see timeline_cache.h). Only jobs on the
    // database's worker touch it, one at a time; asked for on another thread, the check stops the program.
    struct TimelineCache;
    TimelineCache& timelineCache() const;

    // Runs a synchronous store operation as one job of the given kind on the database's worker, with
    // copies of the arguments. An operation that needs the context (a member of a store topic) runs on a
    // topic made from this context, which the job holds until it has run.
    template <typename Topic, typename R, typename... P, typename... A>
    QCoro::Task<R> run(JobKind kind, R (Topic::*operation)(DatabaseConnection&, P...) const, A... args) const {
        return submit(
            kind,
            [context = shared_from_this(), operation, ... args = std::move(args)](DatabaseConnection& connection) -> R {
                return (Topic(context).*operation)(connection, args...);
            });
    }
    template <typename R, typename... P, typename... A>
    QCoro::Task<R> run(JobKind kind, R (*operation)(DatabaseConnection&, P...), A... args) const {
        return submit(kind, [operation, ... args = std::move(args)](DatabaseConnection& connection) -> R {
            return operation(connection, args...);
        });
    }

private:
    template <typename F>
    QCoro::Task<Database::JobResult<F>> submit(JobKind kind, F body) const {
        const std::shared_ptr<LibraryDatabase> database = this->database();
        if (kind == JobKind::read) return database->read(std::move(body));
        if (kind == JobKind::write) return database->write(std::move(body));
        return database->transaction(std::move(body));
    }

    QString root_;
    std::weak_ptr<LibraryDatabase> database_;
    std::shared_ptr<TimeSource> time_;
    std::function<void(const QString&)> beforeFileDelete_;
    std::unique_ptr<TimelineCache> timelineCache_;
};

}  // namespace tl
