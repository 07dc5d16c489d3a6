#pragma once

#include "app/core/diagnostics/uncaught_error_hooks.h"
#include "app/core/log_file_sink.h"

#include "tests/support/run_task.h"

#include <QList>
#include <QString>

#include <gtest/gtest.h>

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

// One row of a table of text conversions.
struct TextCase {
    const char16_t* input;
    const char16_t* output;
};

// Checks every row of the table against the conversion.
template <typename Convert, size_t N>
void expectConversions(Convert convert, const TextCase (&cases)[N]) {
    for (const TextCase& c : cases)
        EXPECT_EQ(convert(QString::fromUtf16(c.input)), QString::fromUtf16(c.output))
            << QString::fromUtf16(c.input).toStdString();
}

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
