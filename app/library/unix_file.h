#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>

namespace tl {

// An open file descriptor, closed when it goes. Every failure throws std::system_error with the
// operating system's error and the path in its text.
class UnixFile {
public:
    // Opens with open(2)'s flags (O_CLOEXEC is added); a created file gets mode 0666 less the umask.
    UnixFile(const QString& path, int flags);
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
    // Asks the kernel to start writing the written bytes to the disk, without waiting for it; sync() must still
    // follow, and it reports any failure.
    void startWriteback() const;
    // Flushes the written bytes to the disk.
    void sync() const;
    // Closes now, so that a failing close is seen; the destructor then does nothing.
    void close();

private:
    [[noreturn]] void fail(const char* what) const;

    QString path_;
    int fd_ = -1;
};

}  // namespace tl
