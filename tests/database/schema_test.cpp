// New files of both databases: the exact tables, their CREATE texts, versions and opening records.
#include "app/database/app_database.h"
#include "app/database/app_tables.h"
#include "app/database/library_database.h"
#include "app/database/library_opening_checks.h"
#include "app/database/library_tables.h"
#include "app/database/open_databases.h"
#include "tests/database/database_test_support.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace tl {
namespace {

using test::rawInteger;
using test::rawTexts;

// The creation statements as the schema gives them, in creation order.
const QStringList kLibraryCreates = {
    R"(CREATE TABLE IF NOT EXISTS "device_folders" ("device_id" TEXT NOT NULL, "folder" TEXT NOT NULL UNIQUE, PRIMARY KEY ("device_id"));)",
    R"(CREATE TABLE IF NOT EXISTS "library_resources" ("device_id" TEXT NOT NULL, "asset_id" TEXT NOT NULL, "kind" TEXT NOT NULL, "modified_at" INTEGER NOT NULL, "taken_at" INTEGER NOT NULL, "media_type" TEXT NOT NULL, "path" TEXT NOT NULL, "size" INTEGER NOT NULL, "sha256" TEXT NOT NULL, "committed_at" INTEGER NOT NULL, "original_filename" TEXT NULL, "missing_since" INTEGER NULL, "placed" INTEGER NOT NULL DEFAULT 0 CHECK ("placed" IN (0, 1)), PRIMARY KEY ("device_id", "asset_id", "kind"));)",
    R"(CREATE TABLE IF NOT EXISTS "pending_uploads" ("upload_id" TEXT NOT NULL, "device_id" TEXT NOT NULL, "asset_id" TEXT NOT NULL, "kind" TEXT NOT NULL, "filename" TEXT NOT NULL, "size_hint" INTEGER NOT NULL, "taken_at" INTEGER NOT NULL, "modified_at" INTEGER NOT NULL, "media_type" TEXT NOT NULL, "created_at" INTEGER NOT NULL, PRIMARY KEY ("upload_id"));)",
    R"(CREATE TABLE IF NOT EXISTS "library_settings" ("key" TEXT NOT NULL, "value" TEXT NOT NULL, PRIMARY KEY ("key"));)",
    R"(CREATE TABLE IF NOT EXISTS "asset_albums" ("device_id" TEXT NOT NULL, "asset_id" TEXT NOT NULL, "folder" TEXT NOT NULL, PRIMARY KEY ("device_id", "asset_id", "folder"));)",
    R"(CREATE TABLE IF NOT EXISTS "resource_copies" ("device_id" TEXT NOT NULL, "asset_id" TEXT NOT NULL, "kind" TEXT NOT NULL, "path" TEXT NOT NULL, "size" INTEGER NOT NULL, "sha256" TEXT NOT NULL, "missing_since" INTEGER NULL, PRIMARY KEY ("device_id", "asset_id", "kind", "path"));)",
    R"(CREATE TABLE IF NOT EXISTS "item_versions" ("device_id" TEXT NOT NULL, "asset_id" TEXT NOT NULL, "seq" INTEGER NOT NULL UNIQUE, PRIMARY KEY ("device_id", "asset_id"));)",
    R"(CREATE TABLE IF NOT EXISTS "origins" ("device_id" TEXT NOT NULL, "asset_id" TEXT NOT NULL, "item_device_id" TEXT NOT NULL, "item_asset_id" TEXT NOT NULL, "sizes" TEXT NULL, PRIMARY KEY ("device_id", "asset_id"));)",
    R"(CREATE TABLE IF NOT EXISTS "trashed_items" ("device_id" TEXT NOT NULL, "asset_id" TEXT NOT NULL, "trashed_at" INTEGER NOT NULL, PRIMARY KEY ("device_id", "asset_id"));)",
    R"(CREATE TABLE IF NOT EXISTS "pending_deletes" ("path" TEXT NOT NULL, PRIMARY KEY ("path"));)",
    R"(CREATE TABLE IF NOT EXISTS "pending_pushes" ("device_id" TEXT NOT NULL, "item_device_id" TEXT NOT NULL, "item_asset_id" TEXT NOT NULL, "created_at" INTEGER NOT NULL, PRIMARY KEY ("device_id", "item_device_id", "item_asset_id"));)",
    R"(CREATE TABLE IF NOT EXISTS "motion_photos" ("device_id" TEXT NOT NULL, "asset_id" TEXT NOT NULL, "original_sha256" TEXT NOT NULL, "original_size" INTEGER NOT NULL, "still_sha256" TEXT NOT NULL, "still_size" INTEGER NOT NULL, "video_sha256" TEXT NOT NULL, "video_size" INTEGER NOT NULL, "video_path" TEXT NOT NULL, "gap" BLOB NOT NULL, "trailer" BLOB NOT NULL, "stage" TEXT NOT NULL, PRIMARY KEY ("device_id", "asset_id"));)",
    R"(CREATE TABLE IF NOT EXISTS "user_albums" ("album_id" TEXT NOT NULL, "title" TEXT NOT NULL, "created_at" INTEGER NOT NULL, PRIMARY KEY ("album_id"));)",
    R"(CREATE TABLE IF NOT EXISTS "user_album_members" ("album_id" TEXT NOT NULL, "device_id" TEXT NOT NULL, "asset_id" TEXT NOT NULL, "added_at" INTEGER NOT NULL, PRIMARY KEY ("album_id", "device_id", "asset_id"));)",
    R"(CREATE TABLE IF NOT EXISTS "pending_moves" ("device_id" TEXT NOT NULL, "asset_id" TEXT NOT NULL, "from_path" TEXT NOT NULL, "to_path" TEXT NOT NULL, PRIMARY KEY ("from_path"));)",
    R"(CREATE TABLE IF NOT EXISTS "private_items" ("device_id" TEXT NOT NULL, "asset_id" TEXT NOT NULL, "added_at" INTEGER NOT NULL, PRIMARY KEY ("device_id", "asset_id"));)",
    R"(CREATE TABLE IF NOT EXISTS "private_moves" ("device_id" TEXT NOT NULL, "asset_id" TEXT NOT NULL, "inward" INTEGER NOT NULL CHECK ("inward" IN (0, 1)), PRIMARY KEY ("device_id", "asset_id"));)",
};

// The application's database is a second file with its own schema and its own version number, 3
// against the library's 11, so its statements are held and compared apart from the library's.
const QStringList kAppCreates = {
    R"(CREATE TABLE IF NOT EXISTS "paired_devices" ("device_id" TEXT NOT NULL, "name" TEXT NOT NULL, "model" TEXT NOT NULL, "token_hash" TEXT NOT NULL UNIQUE, "paired_at" INTEGER NOT NULL, "last_seen_at" INTEGER NULL, "alias" TEXT NULL, PRIMARY KEY ("device_id"));)",
    R"(CREATE TABLE IF NOT EXISTS "settings" ("key" TEXT NOT NULL, "value" TEXT NOT NULL, PRIMARY KEY ("key"));)",
};

// SQLite keeps a table's statement without "IF NOT EXISTS" and the closing semicolon.
QStringList storedForm(const QStringList& creates) {
    QStringList stored;
    // The loop takes each text by value because it is edited below, while the expected lists stay
    // as they are for the other tests.
    for (QString text : creates) {
        text.replace(QStringLiteral("CREATE TABLE IF NOT EXISTS "), QStringLiteral("CREATE TABLE "));
        // Cuts the last character whatever it is, so each text in the lists has to end with its
        // semicolon. A text ending in `("key"));` comes out ending in `("key"))`.
        text.chop(1);
        stored << text;
    }
    return stored;
}

// Lists tables, indexes, views and triggers together, so an object that nobody expected raises the
// count. The filter leaves out the indexes SQLite makes itself for PRIMARY KEY and UNIQUE;
// device_folders alone has two of them, one for device_id and one for folder.
QStringList schemaObjects(const QString& file) {
    return rawTexts(file, QStringLiteral("SELECT type || ' ' || name FROM sqlite_master WHERE name NOT LIKE "
                                         "'sqlite_autoindex_%' ORDER BY rowid"));
}

// The rowid order of sqlite_master is the order of creation in a new file. That lets the tests
// compare this list with the expected one position by position, so a changed table order fails as
// well as a changed text.
QStringList tableStatements(const QString& file) {
    return rawTexts(file, QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' ORDER BY rowid"));
}

// Compares the generated text character by character with the lists above, without opening a
// database. A new column, default or CHECK in a table description therefore fails here until the
// list is changed with it.
TEST(DatabaseSchema, CreateStatementsFollowTheDescription) {
    QStringList library, app;
    for (const TableInfo* table : LibraryDatabase::schema().tables) library << table->createStatement();
    for (const TableInfo* table : AppDatabase::schema().tables) app << table->createStatement();
    EXPECT_EQ(library, kLibraryCreates);
    EXPECT_EQ(app, kAppCreates);
}

TEST(DatabaseSchema, NewLibraryHasExactlyTheTablesAtVersion11) {
    test::TempDir dir;
    test::LogCapture log;
    // SQLite creates a database file but not the folders above it, so this folder is made before
    // the library is opened.
    QDir().mkpath(dir.filePath(QStringLiteral(".tessaline")));
    auto database = std::make_shared<LibraryDatabase>(LibraryDatabase::databaseFile(dir.path()));
    // This probe is the one job given to the database before it is closed, so the tables, the
    // version and the log record checked below must all come from opening the file and running it.
    test::runTask(probeLibraryWritable(*database));
    // Closed first, so that the checks below read what was left on disk and not the state of an
    // open connection.
    test::runTask(database->close());

    const QString file = LibraryDatabase::databaseFile(dir.path());
    EXPECT_EQ(tableStatements(file), storedForm(kLibraryCreates));
    // Tables only: no index, view or trigger beyond SQLite's own key indexes.
    EXPECT_EQ(schemaObjects(file).size(), kLibraryCreates.size());
    EXPECT_EQ(rawInteger(file, QStringLiteral("PRAGMA user_version")), 11);
    // WAL mode is stored in the file itself and would be reported to a later connection as well.
    // The answer "delete" shows that the library was not left in that mode.
    EXPECT_EQ(rawTexts(file, QStringLiteral("PRAGMA journal_mode")), QStringList{QStringLiteral("delete")});

    const auto created = log.matching(QStringLiteral("library"), QStringLiteral("index created"));
    // An ASSERT, because the next check reads created[0] and must not run on an empty list.
    ASSERT_EQ(created.size(), 1);
    EXPECT_EQ(test::dataValue(created[0], QStringLiteral("version")), QStringLiteral("11"));
    // A new file has to be created at the current version directly, not built as an old one and
    // then upgraded.
    EXPECT_TRUE(log.matching(QStringLiteral("library"), QStringLiteral("index upgrade")).isEmpty());
}

TEST(DatabaseSchema, NewApplicationDatabaseHasItsTwoTablesAndLogsNothing) {
    // The path takes no argument, so a file left by an earlier run or test would be opened again
    // instead of a new one being made. Removing a file that is not there just returns false.
    QFile::remove(AppDatabase::databaseFile());
    // Starts before the database object exists, so that a record written while creating, reading
    // or closing it would be caught by the last check.
    test::LogCapture log;
    const auto database = AppDatabase::create();
    // The object is registered by create() alone, before it has a file.
    EXPECT_TRUE(OpenDatabases::contains(database.get()));
    // Nothing is on disk until the first statement.
    EXPECT_FALSE(QFile::exists(AppDatabase::databaseFile()));
    // The rows are of no interest here: this read is the first statement, the one that brings the
    // file and its tables into being.
    test::runTask(database->read([](DatabaseConnection& connection) { return connection.select<SettingsTable>(); }));
    test::runTask(closeDatabase(*database));
    // The shared pointer still holds the object at this point, so it was closeDatabase that took
    // it off the register, not its destructor.
    EXPECT_FALSE(OpenDatabases::contains(database.get()));

    const QString file = AppDatabase::databaseFile();
    EXPECT_EQ(tableStatements(file), storedForm(kAppCreates));
    EXPECT_EQ(schemaObjects(file).size(), kAppCreates.size());
    EXPECT_EQ(rawInteger(file, QStringLiteral("PRAGMA user_version")), 3);
    EXPECT_TRUE(log.records().isEmpty());
}

TEST(DatabaseSchema, CreatingEveryTableTwiceChangesNothing) {
    test::TempDir dir;
    auto connection = test::openLibraryConnection(dir.path());
    // This row is the witness. Had the second pass dropped a table and made it again, the
    // statements would still be equal, but the row would be gone.
    connection->execute(QStringLiteral("INSERT INTO library_settings (key, value) VALUES ('layout', 'day')"));
    const QString file = connection->file();
    const QStringList before = tableStatements(file);
    // The connection already has its tables, so each call here meets an existing one and must
    // leave both its text and its rows alone.
    for (const TableInfo* table : LibraryDatabase::schema().tables) connection->createTableIfMissing(*table);
    EXPECT_EQ(tableStatements(file), before);
    EXPECT_EQ(rawTexts(file, QStringLiteral("SELECT value FROM library_settings")), QStringList{QStringLiteral("day")});
}

}  // namespace
}  // namespace tl
