/*
 * Creates folders and opens files with access for their owner alone. Permissions are given at
 * creation, and whatever exists already is narrowed when its mode differs. Folder failures are
 * thrown, while file failures are returned as false with the error left in the file object.
 */
#include "app/core/private_files.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <stdexcept>

namespace tl {
namespace {

// Qt also reports the current user's rights in separate flags; masking them out lets the mode be
// compared exactly.
constexpr QFileDevice::Permissions kModeBits = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                               QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                               QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;

[[noreturn]] void fail(const QString& what, const QString& path) {
    throw std::runtime_error(QStringLiteral("%1 %2").arg(what, path).toStdString());
}

}  // namespace

void ensurePrivateFolder(const QString& path) {
    if (path.isEmpty()) throw std::runtime_error("no folder given");
    const QString folder = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // The folders to make, outermost first.
    QStringList missing;
    // For /a/b/c where only /a exists, this collects /a/b and then /a/b/c in front-to-back order.
    // A root is its own parent, which ends the loop.
    for (QString current = folder; !QFileInfo::exists(current);) {
        missing.prepend(current);
        const QString parent = QFileInfo(current).path();
        if (parent == current) break;
        current = parent;
    }
    const QDir root;
    for (const QString& each : missing)
        // Another thread or process may make the same folder meanwhile.
        if (!root.mkdir(each, kPrivateFolderPermissions) && !QFileInfo(each).isDir())
            fail(QStringLiteral("cannot create"), each);

    const QFileInfo info(folder);
    // A plain file at this path also counts as existing above, so it is caught here.
    if (!info.isDir()) fail(QStringLiteral("not a folder:"), folder);
    if ((info.permissions() & kModeBits) != kPrivateFolderPermissions &&
        !QFile::setPermissions(folder, kPrivateFolderPermissions))
        fail(QStringLiteral("cannot restrict"), folder);
}

bool openPrivateFile(QFile& file, QIODevice::OpenMode mode) {
    // Narrowed before opening, because the permissions passed to open() apply only to a file it
    // creates.
    if (file.exists() && !makeFilePrivate(file)) return false;
    return file.open(mode, kPrivateFilePermissions);
}

bool makeFilePrivate(QFileDevice& file) {
    return (file.permissions() & kModeBits) == kPrivateFilePermissions || file.setPermissions(kPrivateFilePermissions);
}

}  // namespace tl
