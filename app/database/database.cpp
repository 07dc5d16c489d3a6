#include "app/database/database.h"

#include "app/database/open_databases.h"
#include "engine/threads/thread_affinity.h"
#include "engine/threads/thread_handoff.h"

#include <QCoro/QCoroFuture>
#include <QPointer>
#include <QPromise>

#include <condition_variable>
#include <exception>
#include <deque>
#include <mutex>

#include <pthread.h>

namespace tl {

// The queue of one database's jobs and the loop that runs them on its thread.
class DatabaseWorker {
public:
    using Job = std::function<void(ConnectionSlot*)>;

    DatabaseWorker(std::function<QString()> locateFile, const DatabaseSchema& schema)
        : slot_(std::move(locateFile), schema) {
        closed_.start();
    }

    // Completes when the loop has closed the connection and is about to end.
    QFuture<void> closed() { return closed_.future(); }

    // Queues the job (taking it); false, leaving it with the caller, once the close has been asked for.
    bool post(Job& job) {
        {
            const std::lock_guard lock(mutex_);
            if (closing_) return false;
            queue_.push_back(std::move(job));
        }
        wake_.notify_one();
        return true;
    }

    // Asks the loop to close the connection and end once the queue is empty. With `dropQueued` the jobs that
    // have not started are taken out of the queue and given back, for the caller to fail.
    std::deque<Job> close(bool dropQueued) {
        std::deque<Job> dropped;
        {
            const std::lock_guard lock(mutex_);
            closing_ = true;
            if (dropQueued) dropped.swap(queue_);
        }
        wake_.notify_one();
        return dropped;
    }

    void run() {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return closing_ || !queue_.empty(); });
                if (queue_.empty()) break;
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            job(&slot_);
        }
        slot_.close();
        closed_.finish();
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    bool closing_ = false;
    ConnectionSlot slot_;
    QPromise<void> closed_;
};

ConnectionSlot::ConnectionSlot(std::function<QString()> locateFile, const DatabaseSchema& schema)
    : locateFile_(std::move(locateFile)), schema_(schema) {}

ConnectionSlot::~ConnectionSlot() = default;

DatabaseConnection& ConnectionSlot::connection() {
    if (!connection_) connection_ = std::make_unique<DatabaseConnection>(locateFile_(), schema_);
    return *connection_;
}

void ConnectionSlot::close() { connection_.reset(); }

Database::Database(std::function<QString()> locateFile, const DatabaseSchema& schema)
    : schema_(schema), worker_(std::make_unique<DatabaseWorker>(std::move(locateFile), schema)),
      closing_(worker_->closed()), thread_([worker = worker_.get()] { worker->run(); }) {
    // Named for debuggers, sanitizer reports and the thread checks' messages.
    pthread_setname_np(thread_.native_handle(), "database");
}

Database::~Database() {
    // Joining the worker from the worker itself could never end: the last hold goes on the owner's thread.
    TL_ASSERT_THREAD(this);
    OpenDatabases::unregister(this);
    closed_ = true;
    // The jobs still queued may reach into owners that are going away with the database: they fail instead
    // of running. The job in flight finishes on the worker, which then closes the connection and ends.
    for (Job& job : worker_->close(true)) job(nullptr);
    thread_.join();
}

void Database::post(Job job) {
    if (!worker_->post(job)) job(nullptr);
}

namespace {

// What a job hands back to its caller: the tables whose rows it changed and committed, and its error. It is the
// job's own (not the promise's, whose shared state Qt frees on whichever thread lets go of it last), so that what
// the job made is let go of in an order both threads agree on.
struct JobEnd {
    QSet<QString> changed;
    std::exception_ptr error;
};

QCoro::Task<void> awaitJobEnd(QPointer<Database> database, QFuture<void> finished, std::shared_ptr<JobEnd> end) {
    co_await finished;
    takeOver(end.get());
    // Whatever the job committed is announced, also when it failed later on.
    if (database && !end->changed.isEmpty()) Q_EMIT database->tablesChanged(end->changed);
    if (end->error) std::rethrow_exception(end->error);
}

}  // namespace

QCoro::Task<void> Database::runJob(JobKind kind, std::function<void(DatabaseConnection&)> body) {
    auto promise = std::make_shared<QPromise<void>>();
    auto end = std::make_shared<JobEnd>();
    QFuture<void> finished = promise->future();
    promise->start();
    post([promise, end, kind, body = std::move(body)](ConnectionSlot* slot) {
        try {
            if (!slot) throw DatabaseClosedError();
            DatabaseConnection& connection = slot->connection();
            connection.runJob(kind, [&] { body(connection); }, end->changed);
        } catch (...) {
            end->error = std::current_exception();
        }
        // The job's result, the tables it changed and its error reach the caller with the promise's end.
        handOver(end.get());
        promise->finish();
    });
    return awaitJobEnd(QPointer<Database>(this), std::move(finished), std::move(end));
}

QFuture<void> Database::startClose() {
    TL_ASSERT_THREAD(this);
    if (!closed_) {
        closed_ = true;
        worker_->close(false);
    }
    return closing_;
}

QCoro::Task<void> Database::close() {
    QFuture<void> closing = startClose();
    co_await closing;
}

}  // namespace tl
