/*
 * Builds durable, non-replacing file steps from single system calls. linkStatus answers what is at
 * a path, renameNoReplace falls back to renameByLinking, and the durable forms end with
 * syncFolder, since a new name lasts only once its folder is flushed.
 */
#include "app/core/fs/file_system.h"

#include "app/core/fs/fs_error.h"
#include "app/core/fs/unix_file.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tl {

std::optional<struct stat> linkStatus(const QString& path) {
    struct stat entry {};
    if (::lstat(QFile::encodeName(path).constData(), &entry) == 0) return entry;
    // ENOTDIR means that a file stands where the path needs a folder, so nothing can be at the
    // path.
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    throw FsError(errno, "look at", path);
}

bool pathExists(const QString& path) { return linkStatus(path).has_value(); }

void renameNoReplace(const QString& from, const QString& to) {
    const QByteArray source = QFile::encodeName(from), target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0) return;
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) return renameByLinking(from, to);
    throw FsError(errno, "rename", from, to);
}

void renameByLinking(const QString& from, const QString& to) {
    const QByteArray source = QFile::encodeName(from), target = QFile::encodeName(to);
    if (::link(source.constData(), target.constData()) != 0) throw FsError(errno, "rename", from, to);
    if (::unlink(source.constData()) == 0) return;
    // Saved now because the next unlink may overwrite errno.
    const int error = errno;
    ::unlink(target.constData());
    throw FsError(error, "rename", from, to);
}

void syncFolder(const QString& folder) {
    const UnixFile entries(folder, O_RDONLY | O_DIRECTORY);
    while (::fsync(entries.descriptor()) != 0) {
        if (errno == EINVAL) return;
        if (errno != EINTR) throw FsError(errno, "flush", folder);
    }
}

void renameNoReplaceDurably(const QString& from, const QString& to) {
    renameNoReplace(from, to);
    // For a bare file name the folder is ".". If this flush throws, the rename has already
    // happened.
    syncFolder(QFileInfo(to).path());
}

void writeFileDurably(const QString& path, QByteArrayView bytes, int mode) {
    const QString temporary = path + QStringLiteral(".tmp");
    const QByteArray temporaryName = QFile::encodeName(temporary);
    // One left by a crash goes first, so that the file made here has the mode asked for.
    if (::unlink(temporaryName.constData()) != 0 && errno != ENOENT) throw FsError(errno, "remove", temporary);
    try {
        // O_EXCL makes the open fail if something has appeared at the temporary name since the
        // unlink.
        UnixFile file(temporary, O_WRONLY | O_CREAT | O_EXCL, mode);
        file.writeAll(bytes.data(), size_t(bytes.size()));
        // The bytes must reach the disk before the rename, or a power loss could leave the new
        // name on incomplete content.
        file.sync();
        file.close();
        if (::rename(temporaryName.constData(), QFile::encodeName(path).constData()) != 0)
            throw FsError(errno, "rename", temporary, path);
    } catch (...) {
        ::unlink(temporaryName.constData());
        throw;
    }
    // Outside the try block because the temporary name is gone by now; a failure here is thrown
    // with the new content already in place.
    syncFolder(QFileInfo(path).path());
}

}  // namespace tl
