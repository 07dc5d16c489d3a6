#pragma once

#include "app/core/date_time.h"
#include "app/core/json.h"

#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace tl {

// One frame of an exception's stack trace.
struct CrashFrame {
    std::optional<QString> absPath;
    std::optional<QString> fileName;
    std::optional<QString> function;
    std::optional<QString> instructionAddr;

    Json toJson() const;
    bool operator==(const CrashFrame&) const = default;
};

struct CrashStackTrace {
    // Oldest call first.
    std::vector<CrashFrame> frames;

    Json toJson() const;
    bool operator==(const CrashStackTrace&) const = default;
};

struct CrashException {
    QString type;
    std::optional<QString> value;
    std::optional<CrashStackTrace> stackTrace;

    Json toJson() const;
    bool operator==(const CrashException&) const = default;
};

// Something that happened before an event, carried with it.
struct CrashBreadcrumb {
    std::optional<QString> type;
    std::optional<QString> category;
    std::optional<QString> message;
    std::optional<Json> data;

    Json toJson() const;
    bool operator==(const CrashBreadcrumb&) const = default;
};

// One error report as it is sent to the crash-report service.
struct CrashEvent {
    QString eventId;
    DateTime timestamp;
    QString level;
    QString environment;
    QString release;
    std::optional<Json> user;
    std::optional<QString> serverName;
    std::optional<Json> request;
    std::optional<Json> extra;
    std::vector<std::pair<QString, QString>> tags;
    std::vector<CrashBreadcrumb> breadcrumbs;
    // Named context objects, such as "device" and "os".
    Json contexts = Json::object();
    std::vector<CrashException> exceptions;

    Json toJson() const;
    bool operator==(const CrashEvent&) const = default;
};

}  // namespace tl
