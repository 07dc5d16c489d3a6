/*
 * Builds a library in a temporary folder and lets a test fill and inspect its tables without going
 * through the store under test. Setup runs in order: folder, database, then the store, which
 * shares both that database and the settable clock. Each helper hands a lambda to the database and
 * runTask brings the result back, so a test reads as plain sequential code. The destructor closes
 * the database before the members go.
 */
#include "tests/database/store/store_fixture.h"

#include <QDir>

namespace tl::test {

StoreTest::StoreTest()
    : database([this] {
          // SQLite creates a missing file but not a missing folder, so the folder has to be there
          // before anything opens the database. Using dir here works because it is declared before
          // database and is therefore already constructed.
          QDir(dir.path()).mkpath(QStringLiteral(".tessaline"));
          return std::make_shared<LibraryDatabase>(LibraryDatabase::databaseFile(dir.path()));
      }()),
      storePtr(std::make_unique<LibraryStore>(dir.path(), database, time)), store(*storePtr) {}

// The body runs before any member is destroyed, so the database closes while its folder still
// exists; dir, declared first, goes last.
StoreTest::~StoreTest() { runTask(database->close()); }

LibraryResourcesCompanion StoreTest::resource(const ItemId& item, ResourceKind kind, const QString& path, qint64 size,
                                              const QString& sha256, MediaType mediaType) {
    return LibraryResourcesCompanion::insert({.deviceId = item.deviceId,
                                              .assetId = item.assetId,
                                              .kind = dbName(kind),
                                              .modifiedAt = DateTime::fromLocal(2024, 3, 9, 14, 0),
                                              .takenAt = DateTime::fromLocal(2024, 3, 9, 13, 0),
                                              .mediaType = name(mediaType),
                                              .path = path,
                                              .size = size,
                                              .sha256 = sha256,
                                              .committedAt = DateTime::fromLocal(2024, 3, 9, 15, 0)});
}

void StoreTest::insertRows(const QList<LibraryResourcesCompanion>& rows) {
    runTask(database->transaction([rows](DatabaseConnection& connection) {
        for (const LibraryResourcesCompanion& row : rows) connection.insert(row);
    }));
}

void StoreTest::exec(const QString& sql, const SqlArgs& args) {
    runTask(database->write([sql, args](DatabaseConnection& connection) { connection.execute(sql, args); }));
}

QList<LibraryResource> StoreTest::resourcesOf(const ItemId& item) {
    return runTask(database->read([item](DatabaseConnection& connection) {
        // Kinds sort as text, so the "paired_video" row of a live photo comes before its "photo"
        // row.
        return connection.select<LibraryResourcesTable>(
            QStringLiteral("WHERE device_id = ? AND asset_id = ? ORDER BY kind"), {item.deviceId, item.assetId});
    }));
}

std::optional<qint64> StoreTest::versionOf(const ItemId& item) {
    return runTask(database->read([item](DatabaseConnection& connection) {
        return connection.queryValue<qint64>(
            QStringLiteral("SELECT seq FROM item_versions WHERE device_id = ? AND asset_id = ?"),
            {item.deviceId, item.assetId});
    }));
}

qint64 StoreTest::count(const QString& table) {
    // Only the tests' own constant table names reach this text.
    return runTask(database->read([table](DatabaseConnection& connection) {
        // SQL cannot bind a table name as a parameter, so it is joined into the text.
        return connection.queryValue<qint64>(QStringLiteral("SELECT COUNT(*) FROM ") + table).value_or(0);
    }));
}

}  // namespace tl::test
