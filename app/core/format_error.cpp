/*
 * Joins message and source with ": " for what(), or uses the message alone when the source is
 * empty, while message() and source() stay separate.
 */
#include "app/core/format_error.h"

namespace tl {

namespace {

QString describe(const QString& message, const QString& source) {
    return source.isEmpty() ? message : message + QStringLiteral(": ") + source;
}

}  // namespace

FormatError::FormatError(const QString& message, const QString& source)
    : std::runtime_error(describe(message, source).toStdString()), message_(message), source_(source) {}

}  // namespace tl
