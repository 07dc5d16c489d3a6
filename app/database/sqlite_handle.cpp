#include "app/database/sqlite_handle.h"

#include <QFile>

#include <sqlite3.h>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tl {
namespace {

// Makes the database file for its owner only before SQLite opens it, or narrows the one there. A file system
// without modes, or a read-only one, keeps what it has: SQLite's own open then says whether the file can be used.
void makeOwnerOnly(const QByteArray& path) {
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    struct stat status {};
    if (errno != EEXIST || ::stat(path.constData(), &status) != 0 || !S_ISREG(status.st_mode)) return;
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) ::chmod(path.constData(), status.st_mode & S_IRWXU);
}

}  // namespace

SqliteError::SqliteError(int resultCode, sqlite3* handle)
    : std::runtime_error(handle ? sqlite3_errmsg(handle) : sqlite3_errstr(resultCode)), code_(resultCode & 0xff),
      extendedCode_(handle ? sqlite3_extended_errcode(handle) : resultCode) {}

void SqliteClose::operator()(sqlite3* handle) const { sqlite3_close_v2(handle); }

SqliteHandle openSqlite(const QString& file, int flags) {
    const QByteArray path = QFile::encodeName(file);
    if ((flags & SQLITE_OPEN_CREATE) != 0 && !path.isEmpty() && !path.startsWith(':') && !path.startsWith("file:"))
        makeOwnerOnly(path);
    sqlite3* opened = nullptr;
    const int rc = sqlite3_open_v2(path.constData(), &opened, flags, nullptr);
    SqliteHandle handle(opened);
    if (rc != SQLITE_OK) throw SqliteError(rc, handle.get());
    sqlite3_extended_result_codes(handle.get(), 1);
    return handle;
}

}  // namespace tl
