#pragma once

#include "app/core/diagnostics/uncaught_error_hooks.h"
#include "app/core/log_file_sink.h"

#include "tests/support/run_task.h"

#include <QList>
#include <QString>

#include <ostream>

// Readable texts in test failure messages.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace tl::test {

// Keeps the process's error handler slots as they were before a test and puts them back afterwards.
class ScopedErrorHandlers {
public:
    ScopedErrorHandlers() : framework_(ErrorHandlers::framework()), platform_(ErrorHandlers::platform()) {}
    ~ScopedErrorHandlers() {
        ErrorHandlers::setFramework(framework_);
        ErrorHandlers::setPlatform(platform_);
    }
    ScopedErrorHandlers(const ScopedErrorHandlers&) = delete;
    ScopedErrorHandlers& operator=(const ScopedErrorHandlers&) = delete;

private:
    FrameworkErrorHandler framework_;
    PlatformErrorHandler platform_;
};

// The records of the process-wide log with this message.
inline QList<LogRecord> loggedWithMessage(const QString& message) {
    QList<LogRecord> found;
    for (const LogRecord& record : runTask(LogFileSink::instance().readRecords()))
        if (record.message == message) found.append(record);
    return found;
}

// The value of a data entry, or none.
inline std::optional<QString> dataEntry(const LogRecord& record, const QString& key) {
    for (const auto& [k, v] : record.data)
        if (k == key) return v;
    return std::nullopt;
}

}  // namespace tl::test
