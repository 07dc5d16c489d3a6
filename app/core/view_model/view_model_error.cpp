/*
 * Translates error kinds to names and back through one table, and builds the texts of the
 * framework's exception.
 */
#include "app/core/view_model/view_model_error.h"

#include <array>
#include <utility>

namespace tl {
namespace {

// A new kind needs a row here and a larger array size; without a row its name comes back empty.
constexpr std::array<std::pair<ErrorType, const char*>, 4> kErrorTypeNames{{
    {ErrorType::dispose, "dispose"},
    {ErrorType::lifecycle, "lifecycle"},
    {ErrorType::listener, "listener"},
    {ErrorType::pauseResume, "pauseResume"},
}};

}  // namespace

QString errorTypeName(ErrorType type) {
    for (const auto& [value, name] : kErrorTypeNames)
        if (value == type) return QString::fromLatin1(name);
    return {};
}

std::optional<ErrorType> errorTypeFromName(const QString& name) {
    for (const auto& [value, text] : kErrorTypeNames)
        if (name == QLatin1String(text)) return value;
    return std::nullopt;
}

QString toString(ErrorType type) { return QStringLiteral("ErrorType.") + errorTypeName(type); }

// The UTF-8 bytes are kept as a member because what() returns a pointer into them. message_ is
// declared first, so toString() can already read it here.
ViewModelError::ViewModelError(QString message) : message_(std::move(message)), what_(toString().toUtf8()) {}

QString ViewModelError::toString() const { return QStringLiteral("ViewModel error: ") + message_; }

}  // namespace tl
