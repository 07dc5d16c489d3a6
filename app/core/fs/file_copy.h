#pragma once

#include "app/core/date_time.h"
#include "app/core/fs/unix_file.h"

#include <atomic>

#include <QCoro/QCoroTask>
#include <QString>

namespace tl {

// Copies a file whole and flushes the copy to disk before it completes, so that a copy renamed into place
// afterwards survives a crash. The target is created or truncated. Runs on the thread pool; fails with
// FsError (app/core/fs/fs_error.h) with the operating system's error. The caller removes a partial target.
QCoro::Task<void> copyFileDurably(QString source, QString target);

// The SHA-256 of a file's bytes, read as a stream on the thread pool, as 64 lower-case hex digits. Fails with
// FsError with the operating system's error.
QCoro::Task<QString> fileSha256(QString path);

// copyFileDurably that also reads the copy back and gives its fileSha256, for callers that check a copy before
// they use it. The disk starts on the copy before it is read back and the flush comes last, so the check adds
// no wait for the disk.
QCoro::Task<QString> copyFileDurablyWithDigest(QString source, QString target);

// Sets a file's access and modification times to the time (whole seconds). Blocking; fails with FsError.
void setModificationTime(const QString& path, const DateTime& time);

// The blocking forms of the three, for code that already runs off the event loop.
void copyFileDurablyNow(const QString& source, const QString& target);
QString fileSha256Now(const QString& path);
QString copyFileDurablyWithDigestNow(const QString& source, const QString& target);
// The SHA-256 of an open file's bytes from where it stands to its end, blocking. With `stop`, it gives up
// with std::errc::operation_canceled once `*stop` is set (looked at between chunks of 1 MiB).
QString streamSha256(const UnixFile& file, const std::atomic<bool>* stop = nullptr);

}  // namespace tl
