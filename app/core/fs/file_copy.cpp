// Durable file copies and file digests, shared by everything that brings files into the library.

#include "app/core/fs/file_copy.h"

#include "app/core/fs/fs_error.h"
#include "app/core/fs/unix_file.h"
#include "app/core/pool_task.h"
#include "app/core/sha256_digest.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

namespace tl {
namespace {

// 1 MiB: the most that one step copies, reads or hashes.
constexpr size_t kChunk = 1 << 20;

// Copies inside the kernel; false when the file systems cannot, before anything was copied.
bool copyInKernel(const UnixFile& in, const UnixFile& out) {
    bool copiedAny = false;
    for (;;) {
        // Null offsets make the kernel use and advance both files' own positions, so each round
        // continues where the last one ended.
        const ssize_t copied = ::copy_file_range(in.descriptor(), nullptr, out.descriptor(), nullptr, kChunk, 0);
        if (copied > 0) {
            copiedAny = true;
            continue;
        }
        // Zero means the end of the source, so an empty file counts as copied.
        if (copied == 0) return true;
        if (errno == EINTR) continue;
        const bool unsupported = errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL;
        // Falling back is possible only while both positions are still at the start. After a first
        // chunk the same errors are thrown.
        if (unsupported && !copiedAny) return false;
        throw FsError(errno, "copy", in.path(), out.path());
    }
}

void copyByReading(const UnixFile& in, const UnixFile& out) {
    std::vector<char> buffer(kChunk);
    while (const size_t got = in.read(buffer.data(), buffer.size())) out.writeAll(buffer.data(), got);
}

// Copies the file and flushes the copy; with `digest`, reads the copy back into it first, while the disk
// writes.
void copyDurably(const QString& source, const QString& target, QString* digest) {
    // The source is opened first, so a missing source fails before the target is created or
    // truncated.
    const UnixFile in(source, O_RDONLY);
    UnixFile out(target, O_WRONLY | O_CREAT | O_TRUNC);
    if (!copyInKernel(in, out)) copyByReading(in, out);
    out.startWriteback();
    // Reads through a second descriptor, since `out` is write-only and stands at its end.
    if (digest) *digest = fileSha256Now(target);
    out.sync();
    // Closed explicitly so that a failing close throws; the destructor would ignore it.
    out.close();
}

}  // namespace

void copyFileDurablyNow(const QString& source, const QString& target) { copyDurably(source, target, nullptr); }

QString copyFileDurablyWithDigestNow(const QString& source, const QString& target) {
    QString digest;
    copyDurably(source, target, &digest);
    return digest;
}

QString streamSha256(const UnixFile& file, const std::atomic<bool>* stop) {
    Sha256Digest digest;
    std::vector<char> buffer(kChunk);
    while (const size_t got = file.read(buffer.data(), buffer.size())) {
        // Looked at after a chunk is read and before it is hashed. An empty file never gets here,
        // so it yields its digest even when the flag is set. Relaxed order is enough because the
        // flag guards no other data.
        if (stop && stop->load(std::memory_order_relaxed))
            throw std::system_error(std::make_error_code(std::errc::operation_canceled),
                                    "Stopped reading " + file.path().toStdString());
        digest.add(QByteArrayView(buffer.data(), static_cast<qsizetype>(got)));
    }
    return digest.hex();
}

// The temporary file object lives until the digest is returned, then closes its descriptor.
QString fileSha256Now(const QString& path) { return streamSha256(UnixFile(path, O_RDONLY)); }

void setModificationTime(const QString& path, const DateTime& time) {
    // The first entry is the access time, the second the modification time; the nanoseconds are
    // set to zero.
    const struct timespec times[2] = {{time.secondsSinceEpoch(), 0}, {time.secondsSinceEpoch(), 0}};
    if (::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) != 0)
        throw FsError(errno, "set the time of", path);
}

QCoro::Task<void> copyFileDurably(QString source, QString target) {
    // The strings are moved into the job, so it does not depend on the caller's copies while it
    // runs on another thread.
    return onThreadPool(
        [source = std::move(source), target = std::move(target)] { copyFileDurablyNow(source, target); });
}

QCoro::Task<QString> fileSha256(QString path) {
    return onThreadPool([path = std::move(path)] { return fileSha256Now(path); });
}

QCoro::Task<QString> copyFileDurablyWithDigest(QString source, QString target) {
    return onThreadPool([source = std::move(source), target = std::move(target)] {
        return copyFileDurablyWithDigestNow(source, target);
    });
}

}  // namespace tl
