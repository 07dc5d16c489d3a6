#pragma once

#include "app/database/database_connection.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QSet>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>

namespace tl {

// A statement issued on a database that has been closed.
class DatabaseClosedError : public std::runtime_error {
public:
    DatabaseClosedError() : std::runtime_error("The database is closed") {}
};

class DatabaseWorker;

// The worker's hold on the connection: made on the worker thread at the first job, opened by every job.
class ConnectionSlot {
public:
    ConnectionSlot(std::function<QString()> locateFile, const DatabaseSchema& schema);
    ~ConnectionSlot();
    // The connection, made on first use; a failure to locate the file fails the job that asked.
    DatabaseConnection& connection();
    void close();

private:
    std::function<QString()> locateFile_;
    const DatabaseSchema& schema_;
    std::unique_ptr<DatabaseConnection> connection_;
};

// One SQLite database file behind its own worker thread. The worker owns the connection and runs the jobs
// one at a time in the order issued; the first job opens the file (creating or upgrading it). A job is a
// function of the connection that runs whole on the worker; its result is awaited on the caller's loop.
// Table changes of a job are announced with `tablesChanged` on the main loop once they are committed.
//
// Owners await `close` before they let the database go. Destroying a database that was not closed closes
// it there and then: the jobs that have not started fail with DatabaseClosedError, the destructor waits
// for the one in flight, and the worker thread is joined, so no job runs once the database is gone.
class Database : public QObject {
    Q_OBJECT

public:
    ~Database() override;

    const DatabaseSchema& schema() const { return schema_; }

    template <typename F>
    using JobResult = std::invoke_result_t<F&, DatabaseConnection&>;

    // A job that only reads; a statement that would write fails it.
    template <typename F>
    QCoro::Task<JobResult<F>> read(F body) {
        return submit(JobKind::read, std::move(body));
    }
    // A job whose statements each commit on their own.
    template <typename F>
    QCoro::Task<JobResult<F>> write(F body) {
        return submit(JobKind::write, std::move(body));
    }
    // A job that runs in one transaction: all its writes commit together or not at all. Transactions that
    // the body starts on the connection join it.
    template <typename F>
    QCoro::Task<JobResult<F>> transaction(F body) {
        return submit(JobKind::transaction, std::move(body));
    }

    // Closes the connection once the jobs issued before have run, and ends the worker; later jobs fail
    // with DatabaseClosedError. Closing again gives the same close. `startClose` gives the close to
    // await, for callers that limit how long they wait for it.
    QFuture<void> startClose();
    QCoro::Task<void> close();
    bool isClosed() const { return closed_; }

Q_SIGNALS:
    // The tables whose rows a finished job changed and committed.
    void tablesChanged(const QSet<QString>& tables);

protected:
    // `locateFile` runs on the worker before the first job and gives the file's path.
    Database(std::function<QString()> locateFile, const DatabaseSchema& schema);

private:
    // A job gets the worker's connection, or null when the database was closed before the job could run.
    using Job = std::function<void(ConnectionSlot*)>;

    // Queues the job; on a closed database it fails the job at once.
    void post(Job job);

    template <typename F>
    QCoro::Task<JobResult<F>> submit(JobKind kind, F body) {
        using R = JobResult<F>;
        auto promise = std::make_shared<QPromise<R>>();
        auto changed = std::make_shared<QSet<QString>>();
        QFuture<R> future = promise->future();
        promise->start();
        post([promise, changed, kind, body = std::move(body)](ConnectionSlot* slot) mutable {
            try {
                if (!slot) throw DatabaseClosedError();
                DatabaseConnection& connection = slot->connection();
                if constexpr (std::is_void_v<R>) {
                    connection.runJob(
                        kind, [&] { body(connection); }, *changed);
                } else {
                    std::optional<R> result;
                    connection.runJob(
                        kind, [&] { result.emplace(body(connection)); }, *changed);
                    promise->addResult(std::move(*result));
                }
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
        });
        return awaitJob<R>(QPointer<Database>(this), std::move(future), std::move(changed));
    }

    template <typename R>
    static QCoro::Task<R> awaitJob(QPointer<Database> self, QFuture<R> future, std::shared_ptr<QSet<QString>> changed) {
        std::exception_ptr error;
        std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
        try {
            if constexpr (std::is_void_v<R>) {
                co_await future;
                value = true;
            } else {
                value.emplace(co_await future);
            }
        } catch (...) {
            error = std::current_exception();
        }
        // Whatever the job committed is announced, also when it failed later on.
        if (self && !changed->isEmpty()) Q_EMIT self->tablesChanged(*changed);
        if (error) std::rethrow_exception(error);
        if constexpr (!std::is_void_v<R>) co_return std::move(*value);
    }

    const DatabaseSchema& schema_;
    std::unique_ptr<DatabaseWorker> worker_;
    QFuture<void> closing_;
    std::thread thread_;
    bool closed_ = false;
};

}  // namespace tl
