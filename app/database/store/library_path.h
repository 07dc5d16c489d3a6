#pragma once

#include <QString>

#include <optional>

namespace tl {

// The absolute path of a library-relative path ("/"-separated) under the library root, or none when the
// path could lead elsewhere: an empty or absolute path, a backslash or NUL in it, or an empty, "." or ".."
// segment. Paths read from library.db go through here before any file is touched: the index may come from
// another computer.
std::optional<QString> resolveLibraryPath(const QString& root, const QString& relativePath);

// The last "/"-separated segment of a path.
QString lastSegment(const QString& path);
// The extension of a file name with its dot ("IMG_1.JPG" gives ".JPG"); empty when there is none. A dot
// that begins the name starts no extension.
QString extensionOf(const QString& fileName);
// The file name without its extension.
QString withoutExtension(const QString& fileName);

}  // namespace tl
