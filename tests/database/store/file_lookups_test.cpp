/*
 * Checks two lookups: whether a path is named by library_resources or resource_copies, and which
 * library_resources rows hold a content, given by hash and size. A single long test changes the
 * tables step by step and asks again after each change, so every step starts from the rows the one
 * before it left. The changes come from plain statements on the store's connection, from a
 * transaction that fails and from a second connection to the same file.
 */
#include "app/database/store/file_lookups.h"
#include "tests/database/database_test_support.h"
#include "tests/database/store/store_fixture.h"

namespace tl::test {
namespace {

const ItemId kItem{QStringLiteral("phone"), QStringLiteral("a1")};
const ItemId kOther{QStringLiteral("phone"), QStringLiteral("a2")};

class FileLookupsTest : public StoreTest {
protected:
    // What the lookups say now, on the store's own connection.
    QSet<QString> known(const QStringList& paths) {
        return runTask(database->read(
            [paths](DatabaseConnection& connection) { return FileLookups::knownPathsAmong(connection, paths); }));
    }
    bool knows(const QString& path) {
        return runTask(database->read(
            [path](DatabaseConnection& connection) { return FileLookups::isPathKnown(connection, path); }));
    }
    // Gives rowids, not items or paths; rowidsOf below reads the same rows straight from the table
    // for comparison.
    QList<qint64> withContent(const QString& sha256, qint64 size) {
        return runTask(database->read([sha256, size](DatabaseConnection& connection) {
            return FileLookups::resourcesWithContent(connection, sha256, size);
        }));
    }
    // Asks the table directly, with none of the lookup code involved, so it can serve as the
    // expected answer. The order matters because the test compares lists, not sets.
    QList<qint64> rowidsOf(const QString& sha256, qint64 size) {
        return runTask(database->read([sha256, size](DatabaseConnection& connection) {
            QList<qint64> rows;
            connection.query(QStringLiteral("SELECT rowid FROM library_resources WHERE sha256 = ? AND size = ? "
                                            "ORDER BY rowid"),
                             {sha256, size}, [&](const ResultRow& row) { rows << row.integer(0); });
            return rows;
        }));
    }
};

TEST_F(FileLookupsTest, LookupsFollowEveryWriteOfTheConnectionAndOfOthers) {
    insertRows({resource(kItem, ResourceKind::photo, QStringLiteral("P/a.JPG"), 100, QStringLiteral("aa")),
                resource(kItem, ResourceKind::pairedVideo, QStringLiteral("P/a.MOV"), 200, QStringLiteral("bb"))});
    // A copy's path counts as known just like a main file's. The third path asked for below
    // differs from the first only in case and must not be found.
    exec(QStringLiteral("INSERT INTO resource_copies VALUES ('phone', 'a1', 'photo', 'Trips/a.JPG', 100, 'aa', NULL)"));
    // Built on first use from what the tables hold.
    EXPECT_EQ(known({QStringLiteral("P/a.JPG"), QStringLiteral("Trips/a.JPG"), QStringLiteral("p/a.jpg")}),
              (QSet<QString>{QStringLiteral("P/a.JPG"), QStringLiteral("Trips/a.JPG")}));

    // One step of the sequence. The statements run in a row with no lookup between them, then the
    // paths in knownAfter must be found and those in unknownAfter must not.
    struct Case {
        const char* what;
        QStringList statements;
        QStringList knownAfter;
        QStringList unknownAfter;
    };
    // The order of the cases matters. The first leaves P/a.MOV named by a copy alone, so the last,
    // which deletes the copies, makes it unknown. The fourth asks for Q/a.JPG, the path given by
    // the second, and shows that a file marked missing still has a known path.
    const QList<Case> cases = {
        {"a second row naming a path keeps it known when the first goes",
         {QStringLiteral("INSERT INTO resource_copies VALUES ('phone', 'a1', 'photo', 'P/a.MOV', 200, 'bb', NULL)"),
          QStringLiteral("DELETE FROM library_resources WHERE kind = 'paired_video'")},
         {QStringLiteral("P/a.MOV")},
         {}},
        {"a moved file",
         {QStringLiteral("UPDATE library_resources SET path = 'Q/a.JPG' WHERE kind = 'photo'")},
         {QStringLiteral("Q/a.JPG")},
         {QStringLiteral("P/a.JPG")}},
        {"a moved copy",
         {QStringLiteral("UPDATE resource_copies SET path = 'Family/a.JPG' WHERE path = 'Trips/a.JPG'")},
         {QStringLiteral("Family/a.JPG")},
         {QStringLiteral("Trips/a.JPG")}},
        {"an update that leaves the path",
         {QStringLiteral("UPDATE library_resources SET missing_since = 5")},
         {QStringLiteral("Q/a.JPG")},
         {}},
        {"deleted copies",
         {QStringLiteral("DELETE FROM resource_copies")},
         {},
         {QStringLiteral("Family/a.JPG"), QStringLiteral("P/a.MOV")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString& statement : c.statements) exec(statement);
        for (const QString& path : c.knownAfter) EXPECT_TRUE(knows(path)) << path.toStdString();
        for (const QString& path : c.unknownAfter) EXPECT_FALSE(knows(path)) << path.toStdString();
    }

    // Contents follow inserts, changes and deletes, in rowid order.
    insertRows({resource(kOther, ResourceKind::photo, QStringLiteral("P/b.JPG"), 100, QStringLiteral("aa"))});
    EXPECT_EQ(withContent(QStringLiteral("aa"), 100), rowidsOf(QStringLiteral("aa"), 100));
    // The two rows are Q/a.JPG of the first item and P/b.JPG of the second. Without this count,
    // two empty lists would also pass the comparison above.
    EXPECT_EQ(withContent(QStringLiteral("aa"), 100).size(), 2);
    exec(QStringLiteral("UPDATE library_resources SET sha256 = 'cc' WHERE asset_id = 'a1'"));
    EXPECT_EQ(withContent(QStringLiteral("aa"), 100), rowidsOf(QStringLiteral("aa"), 100));
    EXPECT_EQ(withContent(QStringLiteral("cc"), 100).size(), 1);
    // The hash aa is still held by one row, but with size 100: hash and size must both match.
    EXPECT_TRUE(withContent(QStringLiteral("aa"), 999).isEmpty());

    // A transaction that fails leaves the lookups as they were.
    EXPECT_ANY_THROW(runTask(database->transaction([](DatabaseConnection& connection) {
        // The row really changes before the exception, so the rollback has something to undo in
        // the lookups as well as in the table.
        connection.execute(QStringLiteral("UPDATE library_resources SET path = 'R/b.JPG' WHERE asset_id = 'a2'"));
        throw std::runtime_error("failed");
    })));
    EXPECT_TRUE(knows(QStringLiteral("P/b.JPG")));
    EXPECT_FALSE(knows(QStringLiteral("R/b.JPG")));

    // Another connection's write is noticed.
    execRaw(LibraryDatabase::databaseFile(root()),
            QStringLiteral("DELETE FROM library_resources WHERE asset_id = 'a2';"
                           "INSERT INTO resource_copies VALUES ('phone', 'a1', 'photo', 'Elsewhere/a.JPG', 100, 'cc', "
                           "NULL)"));
    // The store's own connection ran none of these statements, so the lookups have to notice by
    // themselves that the file changed.
    EXPECT_FALSE(knows(QStringLiteral("P/b.JPG")));
    EXPECT_TRUE(knows(QStringLiteral("Elsewhere/a.JPG")));
    // The deleted row was the last one with aa, since the first item's hash had become cc.
    EXPECT_TRUE(withContent(QStringLiteral("aa"), 100).isEmpty());
}

}  // namespace
}  // namespace tl::test
