/*
 * Converts log records to and from the JSON object stored on each log line. Writing and reading
 * share the short keys and the level names, so a change to either must be made on both sides.
 * Reading is lenient: an unreadable time rejects the record, while other missing fields get
 * defaults.
 */
#include "app/core/log_record.h"

#include <QStringList>

#include <array>

namespace tl {
namespace {

// Indexed by the enum's value, so the order must match LogLevel: warning is 2 and gives "warning".
constexpr std::array kLevelNames{"debug", "info", "warning", "error"};

}  // namespace

QString logLevelName(LogLevel level) { return QString::fromLatin1(kLevelNames[size_t(level)]); }

LogLevel logLevelFromName(const QString& name) {
    for (size_t i = 0; i < kLevelNames.size(); ++i)
        if (name == QLatin1String(kLevelNames[i])) return LogLevel(i);
    return LogLevel::info;
}

Json LogRecord::toJson() const {
    Json line = Json::object();
    line["t"] = toStd(time.toUtc().toIso8601());
    line["l"] = toStd(logLevelName(level));
    line["c"] = toStd(component);
    line["m"] = toStd(message);
    if (!data.empty()) {
        Json fields = Json::object();
        // A repeated key keeps its first position and takes the last value: a=1, b=2, a=3 is
        // written as a=3, b=2.
        for (const auto& [key, value] : data) fields[toStd(key)] = toStd(value);
        line["d"] = std::move(fields);
    }
    return line;
}

QByteArray LogRecord::toJsonLine() const { return jsonBytes(toJson()); }

std::optional<LogRecord> LogRecord::fromJson(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto t = value.find("t");
    if (t == value.end() || !t->is_string()) return std::nullopt;
    const std::optional<DateTime> time = DateTime::parseIso8601(toQString(t->get<std::string>()));
    if (!time) return std::nullopt;

    const auto text = [&value](const char* key) {
        const auto it = value.find(key);
        // Without the null check, a null field would read back as the text "null".
        return it == value.end() || it->is_null() ? QString() : jsonValueText(*it);
    };
    LogRecord record;
    record.time = *time;
    const auto level = value.find("l");
    record.level = level != value.end() && level->is_string() ? logLevelFromName(toQString(level->get<std::string>()))
                                                              : LogLevel::info;
    record.component = text("c");
    record.message = text("m");
    const auto data = value.find("d");
    if (data != value.end() && data->is_object())
        for (const auto& [key, item] : data->items()) record.data.emplace_back(toQString(key), jsonValueText(item));
    return record;
}

QString LogRecord::toString() const {
    QStringList fields;
    for (const auto& [key, value] : data) fields << key + QLatin1String(": ") + value;
    // One arg() call fills all the places at once, so a "%1" inside a message stays as it is.
    return QStringLiteral("LogRecord(time: %1, level: %2, component: %3, message: %4, data: {%5})")
        .arg(time.toIso8601(), logLevelName(level), component, message, fields.join(QLatin1String(", ")));
}

}  // namespace tl
