#include "app/database/database.h"

#include "app/database/open_databases.h"

#include <QDeadlineTimer>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace tl {
namespace {

// How long destroying a database waits for its worker to finish what was queued and close.
constexpr std::chrono::milliseconds kDestroyWait{5000};

}  // namespace

// The queue of one database's jobs and the loop that runs them on its thread.
class DatabaseWorker {
public:
    DatabaseWorker(std::function<QString()> locateFile, const DatabaseSchema& schema)
        : slot_(std::move(locateFile), schema) {}

    // Queues a job; false once the close has been queued.
    bool post(std::function<void(ConnectionSlot&)> job, bool last) {
        {
            const std::lock_guard lock(mutex_);
            if (closing_) return false;
            closing_ = last;
            queue_.push_back(std::move(job));
        }
        wake_.notify_one();
        return true;
    }

    void run() {
        for (;;) {
            std::function<void(ConnectionSlot&)> job;
            bool last = false;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return !queue_.empty(); });
                job = std::move(queue_.front());
                queue_.pop_front();
                last = closing_ && queue_.empty();
            }
            job(slot_);
            if (last) return;
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void(ConnectionSlot&)>> queue_;
    bool closing_ = false;
    ConnectionSlot slot_;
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
    : schema_(schema), worker_(std::make_shared<DatabaseWorker>(std::move(locateFile), schema)) {
    thread_ = std::thread([worker = worker_] { worker->run(); });
}

Database::~Database() {
    OpenDatabases::unregister(this);
    startClose();
    // Jobs queued before the close still run; give them and the close a bounded time. A worker still busy
    // with a job that does not end must not hold up the caller: it then finishes on its own, keeping what it
    // needs alive.
    const QDeadlineTimer deadline(kDestroyWait);
    while (!closing_.isFinished() && !deadline.hasExpired()) QThread::msleep(1);
    if (closing_.isFinished()) {
        thread_.join();
    } else {
        thread_.detach();
    }
}

bool Database::post(Job job) { return worker_->post(std::move(job), false); }

QFuture<void> Database::startClose() {
    if (closed_) return closing_;
    closed_ = true;
    auto promise = std::make_shared<QPromise<void>>();
    closing_ = promise->future();
    promise->start();
    worker_->post(
        [promise](ConnectionSlot& slot) {
            try {
                slot.close();
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
        },
        true);
    return closing_;
}

QCoro::Task<void> Database::close() {
    QFuture<void> closing = startClose();
    co_await closing;
}

}  // namespace tl
