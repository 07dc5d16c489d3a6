#pragma once

#include <QFile>
#include <QFileDevice>
#include <QString>

namespace tl {

// Files that hold the user's data (the log, its exports) are readable and writable by their owner only, and the
// folders the application makes for them are open to their owner only.
inline constexpr QFileDevice::Permissions kPrivateFilePermissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
inline constexpr QFileDevice::Permissions kPrivateFolderPermissions =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
// What a private file or folder must not have.
inline constexpr QFileDevice::Permissions kGroupAndOtherPermissions =
    QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
    QFileDevice::WriteOther | QFileDevice::ExeOther;

// Makes the folder together with any missing parents. Every folder made here is open to its owner only, and so is
// the folder itself when it existed already; existing parents are left as they are. Throws std::runtime_error.
void ensurePrivateFolder(const QString& path);

// Opens the file, creating it when missing, for its owner only; an existing file is narrowed to its owner too.
// False when it cannot be opened or narrowed, with the reason in `file.errorString()`.
bool openPrivateFile(QFile& file, QIODevice::OpenMode mode);

// Narrows a file (an open one, or the file of that name) to its owner unless it is so already; false with the reason in
// `file.errorString()`.
bool makeFilePrivate(QFileDevice& file);

}  // namespace tl
