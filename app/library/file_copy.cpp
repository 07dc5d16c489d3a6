// Durable file copies and file digests, shared by everything that brings files into the library.

#include "app/library/file_copy.h"

#include "app/library/pool_task.h"
#include "app/library/unix_file.h"

#include <QCryptographicHash>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

namespace tl {
namespace {

constexpr size_t kChunk = 1 << 20;

// Copies inside the kernel; false when the file systems cannot, before anything was copied.
bool copyInKernel(const UnixFile& in, const UnixFile& out) {
    bool copiedAny = false;
    for (;;) {
        // With null offsets the kernel reads and advances both descriptors' own positions, so a
        // short copy simply continues in the next round.
        const ssize_t copied = ::copy_file_range(in.descriptor(), nullptr, out.descriptor(), nullptr, kChunk, 0);
        if (copied > 0) {
            copiedAny = true;
            continue;
        }
        // Zero is the end of the source; an empty file ends here at once.
        if (copied == 0) return true;
        if (errno == EINTR) continue;
        const bool unsupported = errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL;
        // Falling back is possible only while both positions are still at the start. After a
        // partial copy the same errors throw.
        if (unsupported && !copiedAny) return false;
        throw std::system_error(errno, std::generic_category(),
                                "Cannot copy " + in.path().toStdString() + " to " + out.path().toStdString());
    }
}

void copyByReading(const UnixFile& in, const UnixFile& out) {
    std::vector<char> buffer(kChunk);
    while (const size_t got = in.read(buffer.data(), buffer.size())) out.writeAll(buffer.data(), got);
}

}  // namespace

// Opening empties an existing target before anything is copied, so source and target must be
// different files.
void copyFileDurablyNow(const QString& source, const QString& target) {
    const UnixFile in(source, O_RDONLY);
    UnixFile out(target, O_WRONLY | O_CREAT | O_TRUNC);
    if (!copyInKernel(in, out)) copyByReading(in, out);
    // The sync works on the open descriptor, so it has to come before the close.
    out.sync();
    out.close();
}

QString fileSha256Now(const QString& path) {
    const UnixFile in(path, O_RDONLY);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::vector<char> buffer(kChunk);
    // Memory stays at one buffer whatever the file's size. A read of 0 bytes ends the loop, so an
    // empty file gives the digest of no data.
    while (const size_t got = in.read(buffer.data(), buffer.size()))
        hash.addData(QByteArrayView(buffer.data(), static_cast<qsizetype>(got)));
    // The digest is 64 lower-case hex digits; a comparison as strings depends on that case.
    return QString::fromLatin1(hash.result().toHex());
}

// The paths are moved into the closure, so they stay valid on the pool thread after the caller's
// strings are gone.
QCoro::Task<void> copyFileDurably(QString source, QString target) {
    return onThreadPool(
        [source = std::move(source), target = std::move(target)] { copyFileDurablyNow(source, target); });
}

QCoro::Task<QString> fileSha256(QString path) {
    return onThreadPool([path = std::move(path)] { return fileSha256Now(path); });
}

}  // namespace tl
