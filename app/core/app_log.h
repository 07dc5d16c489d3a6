#pragma once

#include "app/core/log_record.h"

#include <QString>
#include <QVariant>

#include <exception>
#include <optional>
#include <utility>
#include <vector>

namespace tl {

// Data handed to a log call, in insertion order; a null QVariant leaves its key out.
using LogData = std::vector<std::pair<QString, QVariant>>;

// The text form of a caught error.
QString errorText(const std::exception& error);
QString errorText(const std::exception_ptr& error);
// The name of a caught error's type as records give it: the class name without its namespaces ("runtime_error").
QString errorTypeName(const std::exception& error);
// The current call stack as text, one frame per line.
QString stackTrace();
// The first 12 lines of a stack trace, trailing white space removed.
QString stackLines(const QString& trace);

// The one logging interface of the application. None of these waits or fails.
namespace AppLog {

// The record a log call makes, stamped with the current local time.
LogRecord makeRecord(LogLevel level, const QString& component, const QString& message, const LogData& data,
                     const std::optional<QString>& error = std::nullopt,
                     const std::optional<QString>& stack = std::nullopt);

void log(LogLevel level, const QString& component, const QString& message, const LogData& data,
         const std::optional<QString>& error = std::nullopt, const std::optional<QString>& stack = std::nullopt);
void debug(const QString& component, const QString& message, const LogData& data = {});
void info(const QString& component, const QString& message, const LogData& data = {});
void warning(const QString& component, const QString& message, const LogData& data = {},
             const std::optional<QString>& error = std::nullopt, const std::optional<QString>& stack = std::nullopt);
void error(const QString& component, const QString& message, const LogData& data = {},
           const std::optional<QString>& error = std::nullopt, const std::optional<QString>& stack = std::nullopt);

}  // namespace AppLog
}  // namespace tl
