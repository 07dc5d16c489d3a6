// Older files brought to the current schema, a crash in the middle of it, and read-only libraries.
#include "app/core/crash_point.h"
#include "app/database/app_database.h"
#include "app/database/app_tables.h"
#include "app/database/library_database.h"
#include "app/database/library_opening_checks.h"
#include "app/database/library_read_only.h"
#include "app/database/library_tables.h"
#include "app/database/open_databases.h"
#include "tests/database/database_test_support.h"
#include "tests/support/crash_child.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>
#include "app/database/sqlite_handle.h"

namespace tl {
namespace {

using test::execRaw;
using test::rawInteger;
using test::rawTexts;

// The library tables of version 1, the table that version 7 removed, and four files of three items.
const QString kVersion1 = QStringLiteral(R"(
    CREATE TABLE "device_folders" ("device_id" TEXT NOT NULL, "folder" TEXT NOT NULL UNIQUE, PRIMARY KEY ("device_id"));
    CREATE TABLE "library_resources" ("device_id" TEXT NOT NULL, "asset_id" TEXT NOT NULL, "kind" TEXT NOT NULL,
        "modified_at" INTEGER NOT NULL, "taken_at" INTEGER NOT NULL, "media_type" TEXT NOT NULL, "path" TEXT NOT NULL,
        "size" INTEGER NOT NULL, "sha256" TEXT NOT NULL, "committed_at" INTEGER NOT NULL,
        PRIMARY KEY ("device_id", "asset_id", "kind"));
    CREATE TABLE "pending_uploads" ("upload_id" TEXT NOT NULL, "device_id" TEXT NOT NULL, "asset_id" TEXT NOT NULL,
        "kind" TEXT NOT NULL, "filename" TEXT NOT NULL, "size_hint" INTEGER NOT NULL, "taken_at" INTEGER NOT NULL,
        "modified_at" INTEGER NOT NULL, "media_type" TEXT NOT NULL, "created_at" INTEGER NOT NULL, PRIMARY KEY ("upload_id"));
    CREATE TABLE "deleted_assets" ("device_id" TEXT NOT NULL, "asset_id" TEXT NOT NULL, PRIMARY KEY ("device_id", "asset_id"));
    INSERT INTO device_folders VALUES ('p1', 'Phone One'), ('p2', 'Phone Two');
    INSERT INTO library_resources VALUES
        ('p1', 'a2', 'photo', 1, 1, 'livePhoto', 'Phone One/a2.HEIC', 10, 'h1', 300),
        ('p1', 'a2', 'paired_video', 1, 1, 'livePhoto', 'Phone One/a2.MOV', 20, 'h2', 100),
        ('p1', 'a1', 'photo', 1, 1, 'photo', 'Phone One/a1.JPG', 30, 'h3', 200),
        ('p2', 'a0', 'photo', 1, 1, 'photo', 'Phone Two/a0.JPG', 40, 'h4', 200);
    INSERT INTO deleted_assets VALUES ('p1', 'gone');
)");

// The item versions that the back-fill gives the items of kVersion1.
const QStringList kBackFilled = {QStringLiteral("p1/a2=1"), QStringLiteral("p1/a1=2"), QStringLiteral("p2/a0=3")};

// The order matters: expectedActions lists the creates of a new file in exactly this order.
// Comparisons with the tables of a file go through sorted() instead. The table deleted_assets is
// left out, because a complete upgrade drops it; tests that expect it to survive add it
// themselves.
const QStringList kLibraryTables = {
    QStringLiteral("device_folders"),  QStringLiteral("library_resources"),
    QStringLiteral("pending_uploads"), QStringLiteral("library_settings"),
    QStringLiteral("asset_albums"),    QStringLiteral("resource_copies"),
    QStringLiteral("item_versions"),   QStringLiteral("origins"),
    QStringLiteral("trashed_items"),   QStringLiteral("pending_deletes"),
    QStringLiteral("pending_pushes"),  QStringLiteral("motion_photos"),
    QStringLiteral("user_albums"),     QStringLiteral("user_album_members"),
    QStringLiteral("pending_moves"),   QStringLiteral("private_items"),
    QStringLiteral("private_moves"),
};

// What each version of the library added, oldest first; a file below version 7 also has deleted_assets.
struct VersionHistory {
    int version;
    QStringList tables;
    QStringList columns;  // "table.column"
};
// Version 1 has no entry because its three tables are the starting point, and version 7 has none
// because it only removed a table. The list is read in two ways: writeVersionFixture walks it
// backwards to strip a current file down, and expectedActions walks it forwards to work out what
// such a file contains. A new schema version needs an entry here as well as in kSteps.
const VersionHistory kHistory[] = {
    {2, {QStringLiteral("library_settings"), QStringLiteral("asset_albums"), QStringLiteral("resource_copies")}, {}},
    {3,
     {QStringLiteral("item_versions"), QStringLiteral("origins")},
     {QStringLiteral("library_resources.original_filename")}},
    {4, {}, {QStringLiteral("library_resources.missing_since"), QStringLiteral("resource_copies.missing_since")}},
    {5, {QStringLiteral("trashed_items"), QStringLiteral("pending_deletes")}, {}},
    {6, {QStringLiteral("pending_pushes")}, {}},
    {8, {QStringLiteral("motion_photos")}, {QStringLiteral("origins.sizes")}},
    {9, {QStringLiteral("user_albums"), QStringLiteral("user_album_members")}, {}},
    {10, {QStringLiteral("pending_moves")}, {QStringLiteral("library_resources.placed")}},
    {11, {QStringLiteral("private_items"), QStringLiteral("private_moves")}, {}},
};

// The upgrade steps, each run for a file below its bound, as their statements show them: "create <table>",
// "add <table>.<column>" (a statement only where the column is missing), "fill item_versions" (the
// back-fill) and "drop deleted_assets".
struct UpgradeStep {
    int below;
    QStringList actions;
};
// The step below 11 repeats two actions of the step below 10. For a file of version 9 the column
// "placed" is still added only once, because the second add finds it there, but "create
// pending_moves" is expected twice, because its IF NOT EXISTS statement runs either way.
const UpgradeStep kSteps[] = {
    {2,
     {QStringLiteral("create library_settings"), QStringLiteral("create asset_albums"),
      QStringLiteral("create resource_copies")}},
    {3,
     {QStringLiteral("add library_resources.original_filename"), QStringLiteral("create item_versions"),
      QStringLiteral("create origins"), QStringLiteral("fill item_versions")}},
    {4, {QStringLiteral("add library_resources.missing_since"), QStringLiteral("add resource_copies.missing_since")}},
    {5, {QStringLiteral("create trashed_items"), QStringLiteral("create pending_deletes")}},
    {6, {QStringLiteral("create pending_pushes")}},
    {7, {QStringLiteral("drop deleted_assets")}},
    {8, {QStringLiteral("add origins.sizes"), QStringLiteral("create motion_photos")}},
    {9, {QStringLiteral("create user_albums"), QStringLiteral("create user_album_members")}},
    {10, {QStringLiteral("add library_resources.placed"), QStringLiteral("create pending_moves")}},
    {11,
     {QStringLiteral("add library_resources.placed"), QStringLiteral("create pending_moves"),
      QStringLiteral("create private_items"), QStringLiteral("create private_moves")}},
};

// The step action that a statement of the opening sequence carries out, or none.
std::optional<QString> stepAction(const QString& sql) {
    // The patterns are anchored at the start and expect quoted names, so only statements written
    // in that form are recognised. A change in how the schema code words its statements would make
    // actions vanish from the recorded list and fail the comparison.
    static const QRegularExpression create(QStringLiteral(R"re(^CREATE TABLE IF NOT EXISTS "(\w+)")re"));
    static const QRegularExpression add(QStringLiteral(R"re(^ALTER TABLE "(\w+)" ADD COLUMN "(\w+)")re"));
    static const QRegularExpression drop(QStringLiteral(R"re(^DROP TABLE IF EXISTS "(\w+)")re"));
    if (const auto match = create.match(sql); match.hasMatch()) return QStringLiteral("create ") + match.captured(1);
    if (const auto match = add.match(sql); match.hasMatch())
        return QStringLiteral("add %1.%2").arg(match.captured(1), match.captured(2));
    if (const auto match = drop.match(sql); match.hasMatch()) return QStringLiteral("drop ") + match.captured(1);
    // The back-fill is known by its first words alone; which rows it wrote is checked separately
    // through itemVersions().
    if (sql.startsWith(QLatin1String("INSERT INTO item_versions"))) return QStringLiteral("fill item_versions");
    return std::nullopt;
}

// The actions that opening a file of that version must carry out, in order.
QStringList expectedActions(int version) {
    QStringList actions;
    // A file of version 0 counts as new even if it holds tables: each current table gets its
    // create statement, and there are no adds, no back-fill and no drop.
    if (version == 0) {
        for (const QString& table : kLibraryTables) actions << QStringLiteral("create ") + table;
        return actions;
    }
    // The tables and added columns that the file has; a table made by the upgrade has all its columns.
    QSet<QString> tables = {QStringLiteral("device_folders"), QStringLiteral("library_resources"),
                            QStringLiteral("pending_uploads")};
    QSet<QString> columns;
    for (const VersionHistory& added : kHistory) {
        // Entries up to and including the file's own version describe what it already has. Version
        // 4, for example, takes in the entries 2, 3 and 4.
        if (added.version > version) continue;
        tables.unite(QSet<QString>(added.tables.begin(), added.tables.end()));
        columns.unite(QSet<QString>(added.columns.begin(), added.columns.end()));
    }
    for (const UpgradeStep& step : kSteps) {
        // The bound is exclusive: a version 3 file skips the step below 3 and starts with the one
        // below 4. Versions 11 and 12 skip them all, which gives an empty list.
        if (version >= step.below) continue;
        for (const QString& action : step.actions) {
            // The part after the first space is a table name for a create and "table.column" for
            // an add, the same form as the names in kHistory.
            const QString object = action.section(QLatin1Char(' '), 1);
            if (action.startsWith(QLatin1String("add "))) {
                // No statement is expected for a column that is already there.
                if (columns.contains(object)) continue;
                columns.insert(object);
            } else if (action.startsWith(QLatin1String("create ")) && !tables.contains(object)) {
                tables.insert(object);
                // A table made now has the columns of the current schema, also those that later
                // versions brought. From version 1, resource_copies is created with missing_since,
                // so the step below 4 adds that column to library_resources only; from version 2
                // the table is already there without it, and both adds are expected.
                for (const VersionHistory& added : kHistory)
                    for (const QString& column : added.columns)
                        if (column.startsWith(object + QLatin1Char('.'))) columns.insert(column);
            }
            // A create is listed even if the table exists, since the IF NOT EXISTS statement is
            // run all the same and the recording sees it.
            actions << action;
        }
    }
    return actions;
}

// Each test first writes a library file of some version with raw SQL, then opens it through the
// real code and at last reads it back with raw queries, which do not upgrade anything themselves.
// The three fixture writers replace the file completely, so a test may call them again in a loop.
// The path in `file` is shared by all the helpers.
class LibraryUpgrade : public ::testing::Test {
protected:
    LibraryUpgrade() {
        QDir().mkpath(dir.filePath(QStringLiteral(".tessaline")));
        file = LibraryDatabase::databaseFile(dir.path());
    }
    void writeFixture(const QString& sql, int version) {
        // Without this a second call would meet the tables of the first and its CREATE TABLE
        // statements would fail. A file that is not there yet is fine, as the result is ignored.
        QFile::remove(file);
        execRaw(file, sql + QStringLiteral("; PRAGMA user_version = %1;").arg(version));
    }
    // A current library file whose version is then set to `version` after `sql` has run.
    void writeCurrentFixture(const QString& sql, int version) {
        QFile::remove(file);
        // Opening creates the file with the current schema; the reset then lets go of the
        // connection before the raw SQL changes the file.
        test::openLibraryConnection(dir.path()).reset();
        execRaw(file, sql + QStringLiteral("; PRAGMA user_version = %1;").arg(version));
    }
    // A file with the tables and columns of that version, the four files of kVersion1 and, from version 3
    // on, item versions that the back-fill would not give (running it again would clash with them).
    void writeVersionFixture(int version) {
        QStringList sql;
        // Newest first, because later versions added columns to tables of earlier ones:
        // origins.sizes (version 8) has to be dropped while origins (version 3) still exists. In
        // the other order the ALTER TABLE would fail on a missing table.
        for (auto added = std::rbegin(kHistory); added != std::rend(kHistory); ++added) {
            if (added->version <= version) continue;
            for (const QString& column : added->columns)
                sql << QStringLiteral("ALTER TABLE %1 DROP COLUMN %2")
                           .arg(column.section(QLatin1Char('.'), 0, 0), column.section(QLatin1Char('.'), 1));
            for (const QString& table : added->tables) sql << QStringLiteral("DROP TABLE ") + table;
        }
        // Version 0 gets the table too, which is how the tests see that opening such a file runs
        // no drop.
        if (version < 7) sql << QStringLiteral("CREATE TABLE deleted_assets (device_id TEXT, asset_id TEXT)");
        // The columns are named because their number depends on the version: ten up to version 2
        // and thirteen from version 10 on. The columns left out take their defaults.
        sql << QStringLiteral(R"(INSERT INTO library_resources (device_id, asset_id, kind, modified_at, taken_at,
            media_type, path, size, sha256, committed_at) VALUES
            ('p1', 'a2', 'photo', 1, 1, 'livePhoto', 'Phone One/a2.HEIC', 10, 'h1', 300),
            ('p1', 'a2', 'paired_video', 1, 1, 'livePhoto', 'Phone One/a2.MOV', 20, 'h2', 100),
            ('p1', 'a1', 'photo', 1, 1, 'photo', 'Phone One/a1.JPG', 30, 'h3', 200),
            ('p2', 'a0', 'photo', 1, 1, 'photo', 'Phone Two/a0.JPG', 40, 'h4', 200))");
        if (version >= 3)
            sql << QStringLiteral("INSERT INTO item_versions VALUES ('p1', 'a2', 5), ('p1', 'a1', 9), ('p2', 'a0', 7)");
        writeCurrentFixture(sql.join(QStringLiteral(";\n")), version);
    }
    QStringList itemVersions() const {
        // Sorted by version and not by item, so the expected lists run in the order of the
        // numbers.
        return rawTexts(
            file, QStringLiteral("SELECT device_id || '/' || asset_id || '=' || seq FROM item_versions ORDER BY seq"));
    }
    // Opens the library the way its host does: a new database and the write probe.
    void openLibrary() {
        auto database = std::make_shared<LibraryDatabase>(file);
        OpenDatabases::registerDatabase(database.get());
        // The failure is held until the database is closed and then thrown again with its type
        // unchanged, so tests can catch SqliteError or LibraryReadOnly and no open database is
        // left behind.
        std::exception_ptr failure;
        try {
            test::runTask(probeLibraryWritable(*database));
        } catch (...) {
            failure = std::current_exception();
        }
        test::runTask(closeDatabase(*database));
        if (failure) std::rethrow_exception(failure);
    }
    QStringList tables() const {
        return rawTexts(file, QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"));
    }
    QStringList columns(const QString& table) const {
        // The columns come in table order, and ALTER TABLE adds new ones at the end;
        // expectUpgradedVersion1 relies on that when it skips the first ten.
        return rawTexts(file, QStringLiteral("SELECT name FROM pragma_table_info('%1')").arg(table));
    }
    qint64 version() const { return rawInteger(file, QStringLiteral("PRAGMA user_version")); }
    // For these plain lower-case names Qt sorts as SQLite's ORDER BY does, so a sorted list can be
    // compared with tables() directly.
    static QStringList sorted(QStringList list) {
        list.sort();
        return list;
    }

    // Everything a version-1 file holds after a complete upgrade.
    void expectUpgradedVersion1() const {
        EXPECT_EQ(version(), 11);
        EXPECT_EQ(tables(), sorted(kLibraryTables));
        // The first ten columns are those of version 1. The three behind them stand in the order
        // in which the steps below 3, 4 and 10 add them.
        EXPECT_EQ(columns(QStringLiteral("library_resources")).mid(10),
                  (QStringList{QStringLiteral("original_filename"), QStringLiteral("missing_since"),
                               QStringLiteral("placed")}));
        // From version 1 these two tables are made by the upgrade itself, so the columns come with
        // the create and not through an add.
        EXPECT_TRUE(columns(QStringLiteral("resource_copies")).contains(QStringLiteral("missing_since")));
        EXPECT_TRUE(columns(QStringLiteral("origins")).contains(QStringLiteral("sizes")));
        // The item a2 has version 1 because its video was committed at 100, even though its photo
        // followed at 300. The items a1 and a0 tie at 200, and there the one of device p1 comes
        // first.
        EXPECT_EQ(itemVersions(), kBackFilled);
        EXPECT_EQ(rawInteger(file, QStringLiteral("SELECT COUNT(*) FROM library_resources")), 4);
        EXPECT_EQ(rawInteger(file, QStringLiteral("SELECT COUNT(*) FROM library_resources WHERE placed = 0 AND "
                                                  "original_filename IS NULL AND missing_since IS NULL")),
                  4);
    }

    test::TempDir dir;
    QString file;
};

TEST_F(LibraryUpgrade, Version1WithRowsRunsEveryStep) {
    writeFixture(kVersion1, 1);
    test::LogCapture log;
    openLibrary();
    expectUpgradedVersion1();

    // A second opening, this time with a typed read, shows that the upgraded rows also load into
    // the current row type.
    auto database = std::make_shared<LibraryDatabase>(file);
    const auto rows = test::runTask(database->read([](DatabaseConnection& connection) {
        return connection.select<LibraryResourcesTable>(QStringLiteral("WHERE kind = 'photo' AND asset_id = 'a1'"));
    }));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_FALSE(rows[0].placed);
    EXPECT_EQ(rows[0].originalFilename, std::nullopt);
    test::runTask(database->close());

    const auto upgrades = log.matching(QStringLiteral("library"), QStringLiteral("index upgrade"));
    // The log covers both openings, so a single entry also shows that the second one found nothing
    // left to upgrade.
    ASSERT_EQ(upgrades.size(), 1);
    EXPECT_EQ(test::dataValue(upgrades[0], QStringLiteral("from")), QStringLiteral("1"));
    EXPECT_EQ(test::dataValue(upgrades[0], QStringLiteral("to")), QStringLiteral("11"));
    EXPECT_TRUE(log.matching(QStringLiteral("library"), QStringLiteral("index created")).isEmpty());
}

TEST_F(LibraryUpgrade, TablesWithoutVersionCountAsNew) {
    writeFixture(kVersion1, 0);
    test::LogCapture log;
    openLibrary();
    EXPECT_EQ(version(), 11);
    // The old table deleted_assets stays, because the step that drops it does not run for a file
    // that counts as new.
    EXPECT_EQ(tables(), sorted(kLibraryTables + QStringList{QStringLiteral("deleted_assets")}));
    // No upgrade step ran: the old table keeps its columns.
    EXPECT_EQ(columns(QStringLiteral("library_resources")).size(), 10);
    EXPECT_EQ(log.matching(QStringLiteral("library"), QStringLiteral("index created")).size(), 1);
    EXPECT_TRUE(log.matching(QStringLiteral("library"), QStringLiteral("index upgrade")).isEmpty());
}

// The row goes in by position, so its last value is "placed" = 1, which differs from the 0 that
// upgraded rows get. The last step names that column and pending_moves again, and the checks on
// both show that existing data survives this.
TEST_F(LibraryUpgrade, Version10RunsOnlyTheLastStep) {
    writeCurrentFixture(QStringLiteral(R"(
        DROP TABLE private_items; DROP TABLE private_moves;
        INSERT INTO library_resources VALUES ('p', 'a', 'photo', 1, 1, 'photo', 'P/a.JPG', 1, 'h', 1, NULL, NULL, 1);
        INSERT INTO item_versions VALUES ('p', 'a', 4);
        INSERT INTO pending_moves VALUES ('p', 'a', 'P/a.JPG', 'P/b/a.JPG'))"),
                        10);
    test::LogCapture log;
    openLibrary();
    EXPECT_EQ(version(), 11);
    EXPECT_EQ(tables(), sorted(kLibraryTables));
    // The back-fill of version 3 did not run again: it would have clashed with this row.
    EXPECT_EQ(itemVersions(), QStringList{QStringLiteral("p/a=4")});
    EXPECT_EQ(rawInteger(file, QStringLiteral("SELECT placed FROM library_resources")), 1);
    EXPECT_EQ(rawInteger(file, QStringLiteral("SELECT COUNT(*) FROM pending_moves")), 1);
    const auto upgrades = log.matching(QStringLiteral("library"), QStringLiteral("index upgrade"));
    ASSERT_EQ(upgrades.size(), 1);
    EXPECT_EQ(test::dataValue(upgrades[0], QStringLiteral("from")), QStringLiteral("10"));
}

// Every stored version, with the statements that its opening runs: a step runs exactly when the file is below
// its bound, and a step that ran when it should not shows in the statements, the item versions or the log.
TEST_F(LibraryUpgrade, EachVersionRunsExactlyTheStepsAboveIt) {
    // The range goes one past each end of the upgradable versions: 0 counts as new, and 12 is
    // newer than the schema.
    for (int from = 0; from <= 12; ++from) {
        SCOPED_TRACE(from);
        writeVersionFixture(from);
        test::LogCapture log;
        QStringList actions;
        {
            // The recording lasts for this block only, so neither the statements that write the
            // fixture nor the checks below get into the list.
            const CrashPointArming statements({QStringLiteral("db.statement")},
                                              [&actions](std::string_view, QStringView sql) {
                                                  if (const auto action = stepAction(sql.toString())) actions << *action;
                                              });
            DatabaseConnection connection(file, LibraryDatabase::schema());
            connection.open();
        }
        // Joined into one text, the comparison covers order and repetition as well, and a failure
        // prints both sequences in full.
        EXPECT_EQ(actions.join(QStringLiteral(", ")).toStdString(),
                  expectedActions(from).join(QStringLiteral(", ")).toStdString());
        EXPECT_EQ(version(), 11);
        // Only a file of version 0 keeps deleted_assets: versions 1 to 6 have it dropped, and from
        // 7 on the fixture never had it.
        EXPECT_EQ(tables(),
                  sorted(from == 0 ? kLibraryTables + QStringList{QStringLiteral("deleted_assets")} : kLibraryTables));
        EXPECT_EQ(columns(QStringLiteral("library_resources")).size(), from == 0 ? 10 : 13);
        // Version 0 ends with an empty item_versions despite its four files, since a new file gets
        // no back-fill. Versions 1 and 2 get the numbers 1 to 3, and later ones keep their own 5,
        // 7 and 9.
        EXPECT_EQ(itemVersions(), from == 0  ? QStringList()
                                  : from < 3 ? kBackFilled
                                             : (QStringList{QStringLiteral("p1/a2=5"), QStringLiteral("p2/a0=7"),
                                                            QStringLiteral("p1/a1=9")}));

        const auto upgrades = log.matching(QStringLiteral("library"), QStringLiteral("index upgrade"));
        // Version 12 belongs to the other branch: no step runs for it, yet the change from 12 to
        // 11 is logged as an upgrade.
        if (from == 0 || from == 11) {
            EXPECT_TRUE(upgrades.isEmpty());
        } else {
            ASSERT_EQ(upgrades.size(), 1);
            EXPECT_EQ(test::dataValue(upgrades[0], QStringLiteral("from")), QString::number(from));
            EXPECT_EQ(test::dataValue(upgrades[0], QStringLiteral("to")), QStringLiteral("11"));
        }
        EXPECT_EQ(log.matching(QStringLiteral("library"), QStringLiteral("index created")).size(), from == 0 ? 1 : 0);
    }
}

TEST_F(LibraryUpgrade, Version11OnlySetsTheJournalMode) {
    // SQLite records WAL mode in the file itself, so it outlasts the connection that set it. The
    // assertion below makes sure of this, as otherwise the test could pass without any change of
    // mode.
    writeCurrentFixture(QStringLiteral("PRAGMA journal_mode = WAL"), 11);
    ASSERT_EQ(rawTexts(file, QStringLiteral("PRAGMA journal_mode")), QStringList{QStringLiteral("wal")});
    test::LogCapture log;
    openLibrary();
    EXPECT_EQ(rawTexts(file, QStringLiteral("PRAGMA journal_mode")), QStringList{QStringLiteral("delete")});
    EXPECT_TRUE(log.matching(QStringLiteral("library"), QStringLiteral("index upgrade")).isEmpty());
    EXPECT_TRUE(log.matching(QStringLiteral("library"), QStringLiteral("index created")).isEmpty());
}

TEST_F(LibraryUpgrade, NewerVersionIsLoggedAndSetBack) {
    writeCurrentFixture(QString(), 12);
    test::LogCapture log;
    openLibrary();
    EXPECT_EQ(version(), 11);
    EXPECT_EQ(tables(), sorted(kLibraryTables));
    const auto upgrades = log.matching(QStringLiteral("library"), QStringLiteral("index upgrade"));
    ASSERT_EQ(upgrades.size(), 1);
    EXPECT_EQ(test::dataValue(upgrades[0], QStringLiteral("from")), QStringLiteral("12"));
    EXPECT_EQ(test::dataValue(upgrades[0], QStringLiteral("to")), QStringLiteral("11"));
}

// The back-fill numbers its items from 1, and the seq column is unique, so the row with seq 1
// stops it. By then the step below 3 has already added a column and created origins, which is why
// the checks look for traces of earlier statements too.
TEST_F(LibraryUpgrade, FailingStepLeavesTheFileAsItWas) {
    // A version-2 file that already holds an item_versions table: the back-fill clashes with its row.
    writeFixture(kVersion1 + QStringLiteral(R"(;
        CREATE TABLE library_settings (key TEXT NOT NULL PRIMARY KEY, value TEXT NOT NULL);
        CREATE TABLE asset_albums (device_id TEXT NOT NULL, asset_id TEXT NOT NULL, folder TEXT NOT NULL);
        CREATE TABLE resource_copies (device_id TEXT NOT NULL, asset_id TEXT NOT NULL, kind TEXT NOT NULL,
            path TEXT NOT NULL, size INTEGER NOT NULL, sha256 TEXT NOT NULL);
        CREATE TABLE item_versions (device_id TEXT NOT NULL, asset_id TEXT NOT NULL, seq INTEGER NOT NULL UNIQUE,
            PRIMARY KEY (device_id, asset_id));
        INSERT INTO item_versions VALUES ('x', 'y', 1))"),
                 2);
    const QStringList before = tables();
    try {
        openLibrary();
        FAIL() << "the upgrade should fail";
    } catch (const SqliteError& error) {
        EXPECT_EQ(error.errorCode(), 19) << error.what();  // SQLITE_CONSTRAINT, unchanged
    }
    EXPECT_EQ(version(), 2);
    EXPECT_EQ(tables(), before);
    // Ten columns mean that original_filename, added before the back-fill failed, is gone again.
    EXPECT_EQ(columns(QStringLiteral("library_resources")).size(), 10);

    // Once the clash is gone the whole upgrade runs from version 2.
    execRaw(file, QStringLiteral("DELETE FROM item_versions"));
    openLibrary();
    EXPECT_EQ(version(), 11);
    // Three versions for four files, because the photo and the video of a2 are one item.
    EXPECT_EQ(rawInteger(file, QStringLiteral("SELECT COUNT(*) FROM item_versions")), 3);
}

// A process killed after any statement of the upgrade leaves a file that opens correctly the next time.
TEST_F(LibraryUpgrade, KilledBetweenUpgradeStatementsOpensNextTime) {
    const QStringList statements{QStringLiteral("db.statement")};
    const test::CrashChild opening = test::CrashChild::function([this] {
        DatabaseConnection connection(file, LibraryDatabase::schema());
        connection.open();
    });
    writeFixture(kVersion1, 1);
    // This run goes through to the end and so upgrades the file, which is why each run below
    // starts by writing the version 1 fixture again.
    const int passed = opening.countPoints(statements);
    // If the crash points were no longer reached, the loop below would have nothing to kill and
    // would pass without testing anything; this guards against that.
    ASSERT_GT(passed, 20);

    test::runUntilKilled(test::everyPassage(statements, passed), [&](const test::CrashPlan&) {
        writeFixture(kVersion1, 1);
        // Wherever the kill falls, before or after the upgrade is committed, the next opening has
        // to end in the same complete state.
        return test::CrashRun{opening, [this] {
                                  openLibrary();
                                  expectUpgradedVersion1();
                              }};
    });
}

TEST_F(LibraryUpgrade, ReadOnlyLibraryReportsLibraryReadOnly) {
    writeCurrentFixture(QString(), 11);
    // Root ignores file permissions but cannot write to an immutable file, so the flag works where
    // a change of mode would not. The file is already at version 11, so the failure does not
    // depend on an upgrade.
    test::ImmutableFile immutable(file);
    if (!immutable.active()) GTEST_SKIP() << "the immutable flag needs root and a file system that has it";
    try {
        openLibrary();
        FAIL() << "the probe should fail";
    } catch (const LibraryReadOnly& error) {
        EXPECT_TRUE(isReadOnlyError(std::current_exception()));
        EXPECT_EQ(error.toString(), QStringLiteral("LibraryReadOnly: attempt to write a readonly database"));
    }
}

TEST_F(LibraryUpgrade, ReadOnlyLibraryThatNeedsAnUpgradeKeepsItsVersion) {
    writeCurrentFixture(QStringLiteral("DROP TABLE private_items; DROP TABLE private_moves"), 10);
    {
        // The inner block ends the life of the flag before the file is read back below.
        test::ImmutableFile immutable(file);
        if (!immutable.active()) GTEST_SKIP() << "the immutable flag needs root and a file system that has it";
        EXPECT_THROW(openLibrary(), LibraryReadOnly);
    }
    EXPECT_EQ(version(), 10);
    EXPECT_FALSE(tables().contains(QStringLiteral("private_items")));
}

TEST_F(LibraryUpgrade, OtherOpeningFailuresPassUnchanged) {
    // SQLite does not create missing folders, so opening this path fails for a reason that has
    // nothing to do with write access.
    file = dir.filePath(QStringLiteral("missing/folder/library.db"));
    try {
        openLibrary();
        FAIL() << "the probe should fail";
    } catch (const SqliteError& error) {
        EXPECT_FALSE(isReadOnlyError(std::current_exception()));
        EXPECT_EQ(error.errorCode(), 14);  // SQLITE_CANTOPEN
    }
}

TEST(AppDatabaseUpgrade, Version1GetsSettingsAndAlias) {
    const QString file = AppDatabase::databaseFile();
    // This path does not come from a temporary folder of the test, so a file left there earlier
    // has to go first; otherwise the CREATE TABLE below could fail.
    QFile::remove(file);
    execRaw(file, QStringLiteral(R"(
        CREATE TABLE "paired_devices" ("device_id" TEXT NOT NULL, "name" TEXT NOT NULL, "model" TEXT NOT NULL,
            "token_hash" TEXT NOT NULL UNIQUE, "paired_at" INTEGER NOT NULL, "last_seen_at" INTEGER NULL,
            PRIMARY KEY ("device_id"));
        INSERT INTO paired_devices VALUES ('d', 'Phone', 'Model', 'hash', 5, NULL);
        PRAGMA user_version = 1;)"));
    test::LogCapture log;
    const auto database = AppDatabase::create();
    const auto devices = test::runTask(
        database->read([](DatabaseConnection& connection) { return connection.select<PairedDevicesTable>(); }));
    test::runTask(closeDatabase(*database));

    ASSERT_EQ(devices.size(), 1);
    // A device paired before the column existed has no alias, rather than an empty one.
    EXPECT_EQ(devices[0].alias, std::nullopt);
    EXPECT_EQ(rawInteger(file, QStringLiteral("PRAGMA user_version")), 3);
    EXPECT_EQ(rawInteger(file, QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name = 'settings'")), 1);
    const auto upgrades = log.matching(QStringLiteral("settings"), QStringLiteral("database upgrade"));
    ASSERT_EQ(upgrades.size(), 1);
    EXPECT_EQ(test::dataValue(upgrades[0], QStringLiteral("from")), QStringLiteral("1"));
    EXPECT_EQ(test::dataValue(upgrades[0], QStringLiteral("to")), QStringLiteral("3"));
}

}  // namespace
}  // namespace tl
