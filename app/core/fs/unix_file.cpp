/*
 * Wraps a file descriptor and the system calls on it. Calls cut short by a signal are repeated,
 * partial transfers are continued where a whole result is promised, and other errors go to fail(),
 * which reads errno and so must come directly after the failed call. close() gives up the
 * descriptor, after which the object can no longer be used for input or output.
 */
#include "app/core/fs/unix_file.h"

#include "app/core/fs/fs_error.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tl {

UnixFile::UnixFile(const QString& path, int flags, int mode) : path_(path) {
    do {
        // O_CLOEXEC keeps the descriptor from leaking into programs started with exec.
        fd_ = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC, mode);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) fail("open");
}

UnixFile::~UnixFile() {
    if (fd_ >= 0) ::close(fd_);
}

void UnixFile::fail(const char* operation) const { throw FsError(errno, operation, path_); }

qint64 UnixFile::size() const {
    struct stat status {};
    if (::fstat(fd_, &status) != 0) fail("read the status of");
    return status.st_size;
}

QByteArray UnixFile::readAt(qint64 offset, qint64 length) const {
    QByteArray bytes;
    if (offset < 0 || length <= 0) return bytes;
    bytes.resize(length);
    qint64 filled = 0;
    while (filled < length) {
        const ssize_t got = ::pread(fd_, bytes.data() + filled, static_cast<size_t>(length - filled), offset + filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            fail("read");
        }
        // The file ended early: asking for 20 bytes at offset 90 of a 100-byte file fills 10, gets
        // 0 here, and the array is cut to 10.
        if (got == 0) break;
        filled += got;
    }
    bytes.truncate(filled);
    return bytes;
}

size_t UnixFile::read(char* buffer, size_t capacity) const {
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, capacity);
        // May be less than the capacity before the end of the file, so callers loop until 0.
        if (got >= 0) return static_cast<size_t>(got);
        if (errno != EINTR) fail("read");
    }
}

void UnixFile::writeAll(const char* data, size_t size) const {
    while (size > 0) {
        const ssize_t written = ::write(fd_, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            fail("write");
        }
        // A write may take only part of the bytes; the next round continues with the rest.
        data += written;
        size -= static_cast<size_t>(written);
    }
}

void UnixFile::writeAllAt(qint64 offset, const char* data, size_t size) const {
    while (size > 0) {
        const ssize_t written = ::pwrite(fd_, data, size, off_t(offset));
        if (written < 0) {
            if (errno == EINTR) continue;
            fail("write");
        }
        data += written;
        offset += written;
        size -= static_cast<size_t>(written);
    }
}

void UnixFile::truncate(qint64 length) const {
    while (::ftruncate(fd_, off_t(length)) != 0)
        if (errno != EINTR) fail("cut back");
}

// A length of 0 means through to the end of the file. The result is ignored because this is only a
// head start for the later flush.
void UnixFile::startWriteback(qint64 offset, qint64 length) const {
    ::sync_file_range(fd_, off_t(offset), off_t(length), SYNC_FILE_RANGE_WRITE);
}

void UnixFile::sync() const {
    while (::fsync(fd_) != 0)
        if (errno != EINTR) fail("flush");
}

void UnixFile::syncData() const {
    while (::fdatasync(fd_) != 0)
        if (errno != EINTR) fail("flush");
}

void UnixFile::close() {
    // Cleared before closing, so that the destructor cannot close the same number again, even when
    // fail() throws.
    const int fd = std::exchange(fd_, -1);
    // EINTR is not retried: Linux has already released the descriptor, and its number may belong
    // to another file by then.
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) fail("close");
}

}  // namespace tl
