/*
 * Builds one what() text from message, name and value, as in "must be positive (count): -1".
 */
#include "app/core/argument_error.h"

namespace tl {

// The base is initialised before the members, so the strings are read before they are moved.
ArgumentError::ArgumentError(QString name, QString message, QString value)
    : std::invalid_argument((message + QStringLiteral(" (") + name + QStringLiteral("): ") + value).toStdString()),
      name_(std::move(name)), message_(std::move(message)), value_(std::move(value)) {}

}  // namespace tl
