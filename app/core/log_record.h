#pragma once

#include "app/core/date_time.h"
#include "app/core/json.h"

#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace tl {

enum class LogLevel { debug, info, warning, error };

QString logLevelName(LogLevel level);
// The level of that name; `info` when no level has it.
LogLevel logLevelFromName(const QString& name);

// Ordered text data of a record.
using LogFields = std::vector<std::pair<QString, QString>>;

// One record of the application log.
struct LogRecord {
    DateTime time;
    LogLevel level = LogLevel::info;
    QString component;
    QString message;
    LogFields data;

    // The object of one line of the log file: keys "t", "l", "c", "m" and, when there is data, "d".
    Json toJson() const;
    // The compact JSON text of one line, without the line feed.
    QByteArray toJsonLine() const;
    // A record read back from a parsed line; none when the value is not an object or has no readable time.
    static std::optional<LogRecord> fromJson(const Json& value);

    QString toString() const;
    bool operator==(const LogRecord&) const = default;
};

}  // namespace tl
