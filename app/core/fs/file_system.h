#pragma once

// The file-system steps the program builds on: whether anything is at a path, the rename that never replaces,
// and the writes that survive a power loss. Every one blocks (run it on the thread pool) and fails with FsError
// (app/core/fs/fs_error.h).

#include <QByteArrayView>
#include <QString>

#include <sys/stat.h>

#include <optional>

namespace tl {

// Whether anything is at the path, a link included (a dangling one too): links are not followed. A path
// whose folders are missing, or where a file stands for a folder on the way, has nothing at it; any other
// failure to look (no permission, a loop of links on the way) throws.
bool pathExists(const QString& path);

// The status of what is at the path, links not followed (lstat); none when nothing is there, as for
// pathExists, whose failures it shares.
std::optional<struct stat> linkStatus(const QString& path);

// Renames `from` to `to` unless something is at `to` already, in one step, so that nothing that appears at
// `to` meanwhile is ever replaced: EEXIST when something is there (it stays as it was), ENOENT when `from` is
// not there, and so on. Where the file system refuses renameat2's RENAME_NOREPLACE (EINVAL, ENOSYS,
// EOPNOTSUPP), renameByLinking does it.
void renameNoReplace(const QString& from, const QString& to);

// renameNoReplace as a hard link at `to` and the unlink of `from`: the link refuses an existing `to` just as the
// rename does. For files and links only; a folder cannot be linked (EPERM). When the unlink fails, the link
// goes again and the unlink's error is thrown, so the file stays under its old name alone.
void renameByLinking(const QString& from, const QString& to);

// renameNoReplace, then the target's folder flushed, so that the file is found under its new name after a power
// loss: for a file that a database row is about to name. The file's bytes are flushed before (UnixFile::sync).
// On the journalling file systems the rename is one transaction, which the folder's flush commits whole.
void renameNoReplaceDurably(const QString& from, const QString& to);

// Flushes a folder's entries (names made, renamed or removed in it) to the disk. A file system that cannot
// flush a folder (EINVAL) is left as it is.
void syncFolder(const QString& folder);

// Writes a small file whole so that after a crash or a power loss it holds either what it held before or all of
// `bytes`: written to "<path>.tmp" (created with `mode` less the umask), flushed, renamed over the path, and the
// folder flushed. A file already at the path is replaced.
void writeFileDurably(const QString& path, QByteArrayView bytes, int mode = 0666);

}  // namespace tl
