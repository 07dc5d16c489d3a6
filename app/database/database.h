#pragma once

#include "app/database/database_connection.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QObject>
#include <QSet>
#include <QString>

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
        return submit<JobResult<F>>(JobKind::read, std::move(body));
    }
    // A job whose statements each commit on their own.
    template <typename F>
    QCoro::Task<JobResult<F>> write(F body) {
        return submit<JobResult<F>>(JobKind::write, std::move(body));
    }
    // A job that runs in one transaction: all its writes commit together or not at all. Transactions that
    // the body starts on the connection join it.
    template <typename F>
    QCoro::Task<JobResult<F>> transaction(F body) {
        return submit<JobResult<F>>(JobKind::transaction, std::move(body));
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

    // Queues the body as a job of the given kind (at the call: jobs run in the order they are issued) and
    // gives its end, where the tables it changed are announced and its error is thrown on the caller's
    // loop. The body hands its result back itself, so this is compiled once for every job, and only the
    // small conversion below once per result type.
    QCoro::Task<void> runJob(JobKind kind, std::function<void(DatabaseConnection&)> body);

    template <typename R>
    QCoro::Task<R> submit(JobKind kind, std::function<R(DatabaseConnection&)> body) {
        if constexpr (std::is_void_v<R>) {
            return runJob(kind, std::move(body));
        } else {
            auto result = std::make_shared<std::optional<R>>();
            QCoro::Task<void> job = runJob(kind, [result, body = std::move(body)](DatabaseConnection& connection) {
                result->emplace(body(connection));
            });
            return takeResult<R>(std::move(job), std::move(result));
        }
    }

    // The job's result once it has ended; the worker sets it before it reports the end.
    template <typename R>
    static QCoro::Task<R> takeResult(QCoro::Task<void> job, std::shared_ptr<std::optional<R>> result) {
        co_await std::move(job);
        co_return std::move(**result);
    }

    const DatabaseSchema& schema_;
    std::unique_ptr<DatabaseWorker> worker_;
    QFuture<void> closing_;
    std::thread thread_;
    bool closed_ = false;
};

}  // namespace tl
