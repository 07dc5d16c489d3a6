/*
 * Describes the schema of a library's index and brings an older file up to it. The constructor
 * hands the base class the file path and one shared schema, which carries the tables, the version
 * and two hooks. The upgrade hook runs its steps in ascending order, and the opening hook sets the
 * journal mode. Tables and columns are added only where they are absent, so a step may find its
 * result already in place.
 */
#include "app/database/library_database.h"

#include "app/core/app_log.h"
#include "app/database/library_tables.h"

#include <QDir>

namespace tl {
namespace {

// Gives every item with files one version, numbered in the order of its earliest commit.
const QString kItemVersionBackFill = QStringLiteral(
    "INSERT INTO item_versions (device_id, asset_id, seq) SELECT device_id, asset_id, ROW_NUMBER() OVER (ORDER BY "
    "MIN(committed_at), device_id, asset_id) FROM library_resources GROUP BY device_id, asset_id");

}  // namespace

// Only joins the path; it neither creates the ".tessaline" folder nor checks for it.
QString LibraryDatabase::databaseFile(const QString& libraryFolder) {
    return QDir(libraryFolder).filePath(QStringLiteral(".tessaline/library.db"));
}

const DatabaseSchema& LibraryDatabase::schema() {
    // Built on the first call and then shared by each LibraryDatabase.
    static const DatabaseSchema schema{
        {&DeviceFoldersTable::info(), &LibraryResourcesTable::info(), &PendingUploadsTable::info(),
         &LibrarySettingsTable::info(), &AssetAlbumsTable::info(), &ResourceCopiesTable::info(),
         &ItemVersionsTable::info(), &OriginsTable::info(), &TrashedItemsTable::info(), &PendingDeletesTable::info(),
         &PendingPushesTable::info(), &MotionPhotosTable::info(), &UserAlbumsTable::info(),
         &UserAlbumMembersTable::info(), &PendingMovesTable::info(), &PrivateItemsTable::info(),
         &PrivateMovesTable::info()},
        currentSchemaVersion,
        &LibraryDatabase::upgrade,
        &LibraryDatabase::beforeOpen,
    };
    return schema;
}

// The lambda holds its own copy of the path, so it can run after the constructor's argument is
// gone.
LibraryDatabase::LibraryDatabase(const QString& file) : Database([file] { return file; }, schema()) {}

void LibraryDatabase::addColumnIfMissing(DatabaseConnection& connection, const TableInfo& table,
                                         const QString& column) {
    bool present = false;
    connection.query(QStringLiteral("SELECT name FROM pragma_table_info(?)"), {table.name},
                     [&](const ResultRow& row) { present = present || row.text(0) == column; });
    if (!present) connection.addColumn(table, column);
}

void LibraryDatabase::upgrade(DatabaseConnection& connection, int from, int to) {
    AppLog::info(QStringLiteral("library"), QStringLiteral("index upgrade"),
                 {{QStringLiteral("from"), from}, {QStringLiteral("to"), to}});
    const auto create = [&connection](const TableInfo& table) { connection.createTableIfMissing(table); };
    const auto add = [&connection](const TableInfo& table, const char* column) {
        addColumnIfMissing(connection, table, QString::fromLatin1(column));
    };
    // The steps are separate ifs, not alternatives: from 8 runs those for 9, 10 and 11.
    if (from < 2) {
        create(LibrarySettingsTable::info());
        create(AssetAlbumsTable::info());
        create(ResourceCopiesTable::info());
    }
    if (from < 3) {
        add(LibraryResourcesTable::info(), "original_filename");
        create(ItemVersionsTable::info());
        create(OriginsTable::info());
        // Needs item_versions to exist and to hold none of these items yet, because a plain INSERT
        // fails on a repeated key. Items whose earliest commits are 20 and 10 get 2 and 1.
        connection.execute(kItemVersionBackFill);
    }
    // An index coming from version 1 got resource_copies in the first step with today's columns,
    // so the check in add is what keeps this from failing on a duplicate column.
    if (from < 4) {
        add(LibraryResourcesTable::info(), "missing_since");
        add(ResourceCopiesTable::info(), "missing_since");
    }
    if (from < 5) {
        create(TrashedItemsTable::info());
        create(PendingDeletesTable::info());
    }
    if (from < 6) create(PendingPushesTable::info());
    if (from < 7) connection.execute(QStringLiteral("DROP TABLE IF EXISTS \"deleted_assets\";"));
    if (from < 8) {
        add(OriginsTable::info(), "sizes");
        create(MotionPhotosTable::info());
    }
    if (from < 9) {
        create(UserAlbumsTable::info());
        create(UserAlbumMembersTable::info());
    }
    if (from < 10) {
        add(LibraryResourcesTable::info(), "placed");
        create(PendingMovesTable::info());
    }
    // Repeats the two actions below 10, which find the column and the table present when that step ran.
    if (from < 11) {
        add(LibraryResourcesTable::info(), "placed");
        create(PendingMovesTable::info());
        create(PrivateItemsTable::info());
        create(PrivateMovesTable::info());
    }
}

void LibraryDatabase::beforeOpen(DatabaseConnection& connection, const OpeningDetails& details) {
    // No earlier version means that the file has just been created.
    if (!details.versionBefore)
        AppLog::info(QStringLiteral("library"), QStringLiteral("index created"),
                     {{QStringLiteral("version"), details.versionNow}});
    connection.execute(QStringLiteral("PRAGMA journal_mode = DELETE"));
}

}  // namespace tl
