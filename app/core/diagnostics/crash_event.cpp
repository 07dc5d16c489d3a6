/*
 * Turns a crash event into the JSON that is posted. CrashEvent::toJson works down through
 * exceptions and stack traces to single frames, each part writing its own object and jsonArray
 * joining them into lists. Optional parts that are unset leave no key, while tags, breadcrumbs,
 * contexts and exception are written even when empty.
 */
#include "app/core/diagnostics/crash_event.h"

namespace tl {
namespace {

// An unset value leaves the key out instead of writing null; a text that is set but empty is still
// written.
void setIfPresent(Json& object, const char* key, const std::optional<QString>& value) {
    if (value) object[key] = toStd(*value);
}

template <typename Item>
Json jsonArray(const std::vector<Item>& items) {
    // Starting from an array makes an empty list come out as [] and not as null.
    Json array = Json::array();
    for (const Item& item : items) array.push_back(item.toJson());
    return array;
}

}  // namespace

Json CrashFrame::toJson() const {
    Json frame = Json::object();
    setIfPresent(frame, "abs_path", absPath);
    setIfPresent(frame, "filename", fileName);
    setIfPresent(frame, "function", function);
    setIfPresent(frame, "instruction_addr", instructionAddr);
    return frame;
}

Json CrashStackTrace::toJson() const { return Json{{"frames", jsonArray(frames)}}; }

Json CrashException::toJson() const {
    Json exception{{"type", toStd(type)}};
    setIfPresent(exception, "value", value);
    if (stackTrace) exception["stacktrace"] = stackTrace->toJson();
    return exception;
}

Json CrashBreadcrumb::toJson() const {
    Json breadcrumb = Json::object();
    setIfPresent(breadcrumb, "type", type);
    setIfPresent(breadcrumb, "category", category);
    setIfPresent(breadcrumb, "message", message);
    if (data) breadcrumb["data"] = *data;
    return breadcrumb;
}

Json CrashEvent::toJson() const {
    // The time is turned to UTC first, so its text ends in "Z" whatever zone the event was stamped
    // in.
    Json event{{"event_id", toStd(eventId)},
               {"timestamp", toStd(timestamp.toUtc().toIso8601())},
               {"level", toStd(level)},
               {"platform", "native"},
               {"environment", toStd(environment)},
               {"release", toStd(release)}};
    if (user) event["user"] = *user;
    setIfPresent(event, "server_name", serverName);
    if (request) event["request"] = *request;
    if (extra) event["extra"] = *extra;
    // Made an object up front, so an event without tags still gets {}.
    Json tagObject = Json::object();
    for (const auto& [name, value] : tags) tagObject[toStd(name)] = toStd(value);
    event["tags"] = std::move(tagObject);
    event["breadcrumbs"] = jsonArray(breadcrumbs);
    event["contexts"] = contexts;
    // The list sits one level down, under "values", even for a single exception.
    event["exception"] = Json{{"values", jsonArray(exceptions)}};
    return event;
}

}  // namespace tl
