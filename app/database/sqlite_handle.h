#pragma once

#include <QString>

#include <memory>
#include <stdexcept>

struct sqlite3;

namespace tl {

// A failed SQLite call: its result code (primary and extended) and the connection's message for it.
class SqliteError : public std::runtime_error {
public:
    // The error `resultCode` of a call on `handle`, whose message and extended code it takes; without a
    // handle, SQLite's text for the code.
    SqliteError(int resultCode, sqlite3* handle);

    // The primary result code (SQLITE_CONSTRAINT, SQLITE_READONLY ...).
    int errorCode() const { return code_; }
    int extendedErrorCode() const { return extendedCode_; }

private:
    int code_;
    int extendedCode_;
};

struct SqliteClose {
    void operator()(sqlite3* handle) const;
};

// An SQLite connection, closed when it goes.
using SqliteHandle = std::unique_ptr<sqlite3, SqliteClose>;

// Opens the file with SQLite's open flags (SQLITE_OPEN_READWRITE ...), with extended result codes; throws
// SqliteError when it cannot. With SQLITE_OPEN_CREATE the file is readable and writable by its owner only: a new
// file is made so, an existing one is narrowed where the file system keeps modes. SQLite gives its journal the
// file's mode.
SqliteHandle openSqlite(const QString& file, int flags);

}  // namespace tl
