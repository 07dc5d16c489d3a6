/*
 * Runs three small statements on a library's database while it opens: a write that matches no row,
 * a lookup of the layout setting and a look for a first device folder. Each is a lambda handed to
 * the database and awaited.
 */
#include "app/database/library_opening_checks.h"

#include "app/core/app_log.h"
#include "app/database/library_read_only.h"
#include "app/database/library_tables.h"

namespace tl {

QCoro::Task<void> probeLibraryWritable(LibraryDatabase& database) {
    std::exception_ptr failure;
    try {
        // Deletes nothing, but SQLite must be able to start a write transaction for it.
        co_await database.write([](DatabaseConnection& connection) {
            connection.execute(QStringLiteral("DELETE FROM library_settings WHERE 0"));
        });
    } catch (...) {
        failure = std::current_exception();
    }
    // Only a read-only failure changes its type; a full disk, for example, is rethrown as it came.
    if (failure && isReadOnlyError(failure)) throw LibraryReadOnly(errorText(failure));
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<bool> libraryHasLayout(LibraryDatabase& database) {
    co_return co_await database.read([](DatabaseConnection& connection) {
        return connection
            .selectOne<LibrarySettingsTable>(QStringLiteral("WHERE \"key\" = ?"), {QStringLiteral("layout")})
            .has_value();
    });
}

QCoro::Task<bool> libraryIsEmpty(LibraryDatabase& database) {
    co_return co_await database.read([](DatabaseConnection& connection) {
        // One row is enough to decide, so the rest is not read.
        return connection.select<DeviceFoldersTable>(QStringLiteral("LIMIT 1")).isEmpty();
    });
}

}  // namespace tl
