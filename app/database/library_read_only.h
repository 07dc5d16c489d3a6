#pragma once

#include <QString>

#include <exception>
#include <stdexcept>

namespace tl {

// The library's database cannot be written. The message is the text of the error that showed it.
class LibraryReadOnly : public std::runtime_error {
public:
    explicit LibraryReadOnly(const QString& message);
    const QString& message() const { return message_; }
    // "LibraryReadOnly: " followed by the message.
    QString toString() const;

private:
    QString message_;
};

// True for a LibraryReadOnly, and for a SQLite error whose extended result code has SQLITE_READONLY in its
// low eight bits (also when it comes wrapped as an error raised on a worker thread).
bool isReadOnlyError(const std::exception_ptr& error);

}  // namespace tl
