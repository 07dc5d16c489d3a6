#include "app/database/sqlite_handle.h"

#include <QFile>

#include <sqlite3.h>

namespace tl {
SqliteError::SqliteError(int resultCode, sqlite3* handle)
    : std::runtime_error(handle ? sqlite3_errmsg(handle) : sqlite3_errstr(resultCode)), code_(resultCode & 0xff),
      extendedCode_(handle ? sqlite3_extended_errcode(handle) : resultCode) {}

void SqliteClose::operator()(sqlite3* handle) const { sqlite3_close_v2(handle); }

SqliteHandle openSqlite(const QString& file, int flags) {
    sqlite3* opened = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(file).constData(), &opened, flags, nullptr);
    SqliteHandle handle(opened);
    if (rc != SQLITE_OK) throw SqliteError(rc, handle.get());
    sqlite3_extended_result_codes(handle.get(), 1);
    return handle;
}

}  // namespace tl
