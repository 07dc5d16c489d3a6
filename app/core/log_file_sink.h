#pragma once

#include "app/core/log_record.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QList>
#include <QString>
#include <QThreadPool>

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tl {

// The folder "logs" under the per-user application-support folder.
QString logsDirectory();

// Writes "diagnostic log unavailable" with the error to the process's debug output (never to the log).
void reportLogUnavailable(const QString& error);

// Appends log records as JSON lines to "app.jsonl", rotating it into "app.1.jsonl" at 4 MiB.
// `add` may be called from any thread and never waits; one background flush loop writes at a time.
class LogFileSink {
public:
    using FolderResolver = std::function<QString()>;
    static constexpr qint64 kSizeLimit = 4 * 1024 * 1024;
    static inline const QString kFileName = QStringLiteral("app.jsonl");
    static inline const QString kRotatedFileName = QStringLiteral("app.1.jsonl");

    explicit LogFileSink(FolderResolver resolver = logsDirectory);
    ~LogFileSink();
    LogFileSink(const LogFileSink&) = delete;
    LogFileSink& operator=(const LogFileSink&) = delete;

    // The process-wide sink, made at first use.
    static LogFileSink& instance();

    void add(const LogRecord& record);
    // Every record of both files, oldest file first, in file order.
    QCoro::Task<QList<LogRecord>> readRecords();
    // Completes when no flush loop is running and the writer's thread has ended (so that it holds nothing, not
    // even the allocator's locks, when the process forks right after).
    QCoro::Task<void> waitForFlush();
    // The log folder, or none when the sink is disabled or the folder cannot be made.
    QCoro::Task<std::optional<QString>> directory();

    bool isDisabled() const;

private:
    void flush();
    bool writeChunk(const QString& folder, const QByteArray& chunk, QString& error);
    void rotate(const QString& folder);
    void closeFile();
    std::optional<QString> resolveDirectory();
    void waitUntilIdle();

    FolderResolver resolver_;
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    QList<QByteArray> pending_;
    bool running_ = false;
    bool disabled_ = false;
    std::optional<QString> folder_;
    std::exception_ptr loopError_;
    std::unique_ptr<QFile> file_;  // touched only by the flush loop
    QThreadPool writer_;
};

}  // namespace tl
