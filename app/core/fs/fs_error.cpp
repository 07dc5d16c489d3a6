/*
 * Composes the "Cannot ..." text, to which std::system_error appends the system's description, and
 * keeps the operation and paths for the accessors.
 */
#include "app/core/fs/fs_error.h"

#include <string>

namespace tl {
namespace {

std::string fsErrorText(const char* operation, const QString& path, const QString& target) {
    std::string text = std::string("Cannot ") + operation + ' ' + path.toStdString();
    if (!target.isEmpty()) text += " to " + target.toStdString();
    return text;
}

}  // namespace

// The generic category is what lets an errno value compare equal to std::errc.
FsError::FsError(int error, const char* operation, const QString& path, const QString& target)
    : std::system_error(error, std::generic_category(), fsErrorText(operation, path, target)),
      operation_(QString::fromUtf8(operation)), path_(path), target_(target) {}

}  // namespace tl
