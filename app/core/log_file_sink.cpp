/*
 * Keeps the application log on disk through a single background writer. add() queues a serialized
 * line under the mutex and starts the flush loop on a one-thread pool unless it is running; the
 * loop joins the queued lines into a chunk, appends it and rotates the file once it is large
 * enough. The mutex guards the queue, the flags, the folder and the stored error, while the open
 * file belongs to the loop. Reading and waiting block, so they run on the shared thread pool and
 * wait for the loop first.
 */
#include "app/core/log_file_sink.h"

#include "app/core/private_files.h"
#include "app/core/thread_pool.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QStandardPaths>

#include <cstdio>
#include <stdexcept>

namespace tl {
namespace {

// Splits decoded text at LF, CR LF or CR.
QStringList splitLines(const QString& text) {
    QString normalized = text;
    // CR LF goes first: replacing CR alone first would turn one CR LF into two line ends.
    normalized.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return normalized.split(QLatin1Char('\n'));
}

// A file that is missing or cannot be opened adds nothing, and a line that does not parse as a
// record is skipped, so one damaged line does not hide the others.
void readFile(const QString& path, QList<LogRecord>& records) {
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) return;
    // fromUtf8 replaces malformed sequences with U+FFFD.
    for (const QString& line : splitLines(QString::fromUtf8(file.readAll()))) {
        if (line.isEmpty()) continue;
        const std::optional<Json> value = parseJson(line.toUtf8());
        if (!value) continue;
        if (std::optional<LogRecord> record = LogRecord::fromJson(*value)) records.append(std::move(*record));
    }
}

}  // namespace

QString logsDirectory() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (base.isEmpty()) throw std::runtime_error("no application-support folder");
    return base + QLatin1String("/logs");
}

void reportLogUnavailable(const QString& error) {
    std::fprintf(stderr, "[app_log] (1000) diagnostic log unavailable: %s\n", error.toLocal8Bit().constData());
}

LogFileSink::LogFileSink(FolderResolver resolver) : resolver_(std::move(resolver)) {
    writer_.setMaxThreadCount(1);
    // A negative timeout keeps the idle thread alive between flushes; it ends when waitForDone is
    // called.
    writer_.setExpiryTimeout(-1);
}

LogFileSink::~LogFileSink() {
    // The loop uses file_ without the mutex, so it must have ended before the file is closed here.
    writer_.waitForDone();
    closeFile();
}

LogFileSink& LogFileSink::instance() {
    static LogFileSink sink;
    return sink;
}

bool LogFileSink::isDisabled() const {
    std::lock_guard lock(mutex_);
    return disabled_;
}

void LogFileSink::add(const LogRecord& record) {
    // Serialized before locking, so that other threads are not held up by it.
    QByteArray line = record.toJsonLine();
    std::lock_guard lock(mutex_);
    if (disabled_) return;
    pending_.append(std::move(line));
    if (running_) return;
    running_ = true;
    writer_.start([this] { flush(); });
}

void LogFileSink::flush() {
    try {
        for (;;) {
            QByteArray chunk;
            {
                std::lock_guard lock(mutex_);
                if (pending_.isEmpty()) break;
            }
            // resolveDirectory locks mutex_ itself, so the lock above must be released by now.
            // Lines added in between join the same chunk.
            const std::optional<QString> folder = resolveDirectory();
            {
                std::lock_guard lock(mutex_);
                if (!folder) {
                    pending_.clear();
                    break;
                }
                // Lines a and b become "a\nb\n"; the closing line feed keeps the next chunk from
                // continuing the last line.
                chunk = pending_.join('\n');
                chunk.append('\n');
                pending_.clear();
            }
            QString error;
            if (!writeChunk(*folder, chunk, error)) {
                // The failed chunk is not tried again. With the file closed, the next chunk opens
                // it afresh.
                closeFile();
                reportLogUnavailable(error);
            }
        }
    } catch (...) {
        std::lock_guard lock(mutex_);
        // Kept for waitUntilIdle to rethrow; the loop still reaches the end below, where running_
        // is cleared and waiters wake.
        loopError_ = std::current_exception();
    }
    std::lock_guard lock(mutex_);
    running_ = false;
    idle_.notify_all();
}

bool LogFileSink::writeChunk(const QString& folder, const QByteArray& chunk, QString& error) {
    if (!file_) {
        auto file = std::make_unique<QFile>(folder + QLatin1Char('/') + kFileName);
        if (!openPrivateFile(*file, QIODevice::WriteOnly | QIODevice::Append)) {
            error = file->errorString();
            return false;
        }
        file_ = std::move(file);
    }
    // The flush empties QFile's own buffer, so that readRecords, which opens the file separately,
    // sees the chunk.
    if (file_->write(chunk) != chunk.size() || !file_->flush()) {
        error = file_->errorString();
        return false;
    }
    // Checked after the write, so a chunk is never split and the file may pass the limit: 4194300
    // bytes plus a chunk of 100 rotates at 4194400.
    if (file_->size() >= kSizeLimit) rotate(folder);
    return true;
}

void LogFileSink::rotate(const QString& folder) {
    closeFile();
    QDir dir(folder);
    // QDir::rename does not overwrite, so the older rotated file has to go first. If the renaming
    // fails, the next chunk is appended to the same file and rotation is tried again.
    if (dir.exists(kRotatedFileName) && !dir.remove(kRotatedFileName))
        reportLogUnavailable(QStringLiteral("cannot remove %1").arg(kRotatedFileName));
    if (!dir.rename(kFileName, kRotatedFileName))
        reportLogUnavailable(QStringLiteral("cannot rename %1").arg(kFileName));
}

void LogFileSink::closeFile() {
    std::unique_ptr<QFile> file = std::move(file_);
    if (!file) return;
    if (!file->flush()) reportLogUnavailable(file->errorString());
    file->close();
}

// Settles the folder once: success is remembered in folder_, a failure disables the sink for good
// and drops the queued lines. The resolver runs without the lock, so add() need not wait for file
// system work.
std::optional<QString> LogFileSink::resolveDirectory() {
    {
        std::lock_guard lock(mutex_);
        if (folder_) return folder_;
        if (disabled_) return std::nullopt;
    }
    QString error;
    try {
        const QString folder = resolver_();
        ensurePrivateFolder(folder);
        std::lock_guard lock(mutex_);
        folder_ = folder;
        return folder;
    } catch (const std::exception& e) {
        error = QString::fromLocal8Bit(e.what());
    }
    {
        std::lock_guard lock(mutex_);
        disabled_ = true;
        pending_.clear();
    }
    reportLogUnavailable(error);
    return std::nullopt;
}

void LogFileSink::waitUntilIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !running_; });
    // Taking the error out clears it, so a single waiter receives it.
    if (std::exception_ptr error = std::exchange(loopError_, nullptr)) std::rethrow_exception(error);
}

QCoro::Task<void> LogFileSink::waitForFlush() {
    QCoro::Task<void> flushed = onThreadPool([this] {
        waitUntilIdle();
        // Idle means only that the loop is over; this also ends the pool's thread, which otherwise
        // never expires.
        writer_.waitForDone();
    });
    co_await std::move(flushed);
}

QCoro::Task<std::optional<QString>> LogFileSink::directory() {
    QCoro::Task<std::optional<QString>> resolving = onThreadPool([this] { return resolveDirectory(); });
    co_return co_await std::move(resolving);
}

QCoro::Task<QList<LogRecord>> LogFileSink::readRecords() {
    QCoro::Task<QList<LogRecord>> reading = onThreadPool([this] {
        waitUntilIdle();
        QList<LogRecord> records;
        if (const std::optional<QString> folder = resolveDirectory()) {
            readFile(*folder + QLatin1Char('/') + kRotatedFileName, records);
            readFile(*folder + QLatin1Char('/') + kFileName, records);
        }
        return records;
    });
    co_return co_await std::move(reading);
}

}  // namespace tl
