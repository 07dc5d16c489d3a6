#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>

namespace tl {

// An open file descriptor, closed when it goes. Every failure throws FsError (app/core/fs/fs_error.h) with the
// operating system's error and the path.
class UnixFile {
public:
    // Opens with open(2)'s flags (O_CLOEXEC is added); a created file gets `mode` less the umask.
    UnixFile(const QString& path, int flags, int mode = 0666);
    ~UnixFile();
    UnixFile(const UnixFile&) = delete;
    UnixFile& operator=(const UnixFile&) = delete;

    int descriptor() const { return fd_; }
    const QString& path() const { return path_; }
    qint64 size() const;
    // Up to `length` bytes from `offset`; fewer only at the end of the file.
    QByteArray readAt(qint64 offset, qint64 length) const;
    // The next bytes into the buffer; 0 at the end of the file.
    size_t read(char* buffer, size_t capacity) const;
    void writeAll(const char* data, size_t size) const;
    // Writes all the bytes at `offset`, leaving the file position where it is.
    void writeAllAt(qint64 offset, const char* data, size_t size) const;
    // Cuts the file to `length` bytes (or lengthens it with zeros).
    void truncate(qint64 length) const;
    // Asks the kernel to start writing the written bytes of the range (all of them by default) to the disk,
    // without waiting for it; sync() or syncData() must still follow, and they report any failure.
    void startWriteback(qint64 offset = 0, qint64 length = 0) const;
    // Flushes the written bytes and the file's attributes to the disk (fsync): for a file renamed into place
    // afterwards, with renameNoReplaceDurably (app/core/fs/file_system.h) so that its name survives too.
    void sync() const;
    // Flushes the written bytes and the file's size, not its times (fdatasync): for a file written in place.
    void syncData() const;
    // Closes now, so that a failing close is seen; the destructor then does nothing.
    void close();

private:
    [[noreturn]] void fail(const char* operation) const;

    QString path_;
    int fd_ = -1;
};

}  // namespace tl
