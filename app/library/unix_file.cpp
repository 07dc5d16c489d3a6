/*
 * Wraps the POSIX calls on one file descriptor so that short transfers and interrupted calls are
 * dealt with here and real errors become exceptions. Data written with writeAll is on the disk
 * only after sync, and close comes last for callers that need to see its error.
 */
#include "app/library/unix_file.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

namespace tl {

UnixFile::UnixFile(const QString& path, int flags) : path_(path) {
    do {
        // Close-on-exec keeps child processes from inheriting the descriptor.
        fd_ = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC, 0666);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) fail("Cannot open ");
}

UnixFile::~UnixFile() {
    if (fd_ >= 0) ::close(fd_);
}

// Reads errno, so it has to be called directly after the failing call.
void UnixFile::fail(const char* what) const {
    throw std::system_error(errno, std::generic_category(), what + path_.toStdString());
}

qint64 UnixFile::size() const {
    struct stat status {};
    if (::fstat(fd_, &status) != 0) fail("Cannot read the status of ");
    return status.st_size;
}

QByteArray UnixFile::readAt(qint64 offset, qint64 length) const {
    QByteArray bytes;
    if (offset < 0 || length <= 0) return bytes;
    bytes.resize(length);
    qint64 filled = 0;
    // pread leaves the file position alone, so this does not disturb read(). It may give less than
    // asked for, hence the loop: 100 bytes from offset 950 of a 1000-byte file end as 50.
    while (filled < length) {
        const ssize_t got = ::pread(fd_, bytes.data() + filled, static_cast<size_t>(length - filled), offset + filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            fail("Cannot read ");
        }
        if (got == 0) break;
        filled += got;
    }
    bytes.truncate(filled);
    return bytes;
}

// Fewer bytes than the capacity do not mean the end of the file; only 0 does, so the capacity must
// not be 0.
size_t UnixFile::read(char* buffer, size_t capacity) const {
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, capacity);
        if (got >= 0) return static_cast<size_t>(got);
        if (errno != EINTR) fail("Cannot read ");
    }
}

void UnixFile::writeAll(const char* data, size_t size) const {
    // A write may take only part of the data; the rest follows from where it stopped. After a
    // failure the earlier part may already be in the file.
    while (size > 0) {
        const ssize_t written = ::write(fd_, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            fail("Cannot write ");
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
}

void UnixFile::startWriteback() const { ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE); }

void UnixFile::sync() const {
    while (::fsync(fd_) != 0)
        if (errno != EINTR) fail("Cannot flush ");
}

void UnixFile::close() {
    // The descriptor is given up before it is closed, so a second call or the destructor cannot
    // close a number that has since been reused. On Linux an interrupted close has released it
    // too, so it is not repeated.
    const int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) fail("Cannot close ");
}

}  // namespace tl
