// Row objects: mapping from result rows, text forms, equality and hash, JSON, copies.
#include "app/database/app_tables.h"
#include "app/database/library_tables.h"
#include "tests/database/database_test_support.h"
#include "tests/support/temp_dir.h"

#include <QSet>

#include <gtest/gtest.h>

namespace tl {
namespace {

// Gives each test its own temporary folder with a freshly opened library database. The resource
// rows come from SELECTs of literals, so the mapping can be tested with values and column names
// that no table has to contain.
class Rows : public ::testing::Test {
protected:
    Rows() : connection(test::openLibraryConnection(dir.path())) {}

    // The resource rows of one SELECT of literal values (the select list names the columns).
    QList<LibraryResource> resources(const QString& selectList, const std::optional<QString>& prefix = std::nullopt) {
        // The table type given to queryRows decides how a result row becomes an object; the prefix
        // is passed on untouched, so a missing prefix and an empty one stay distinct.
        return connection->queryRows<LibraryResourcesTable>(QStringLiteral("SELECT ") + selectList, {}, prefix);
    }
    // The path and placed arguments are pasted in as SQL expressions, not as values: a text has to
    // bring its own quotes, as in 'P/x.JPG', and NULL can be passed bare. The prefix goes directly
    // in front of each column name, so a caller who wants a dot must include it.
    static QString resourceColumns(const QString& prefix, const QString& path, const QString& placed) {
        const auto name = [&prefix](const char* column) {
            // The double quotes make a name such as "r.path" one single column alias; without them
            // the dot would not be accepted there.
            return QStringLiteral("\"%1%2\"").arg(prefix, QLatin1String(column));
        };
        // QString::arg fills the lowest-numbered markers left: the nine arguments of the first
        // call take %1 to %9, and the six of the second take %10 to %15. A column added in the
        // middle means renumbering the markers and moving the arguments to match.
        return QStringLiteral(
                   "'d' AS %1, 'a' AS %2, 'photo' AS %3, 10 AS %4, 20 AS %5, 'photo' AS %6, %7 AS %8, 5 AS %9, "
                   "'h' AS %10, 30 AS %11, NULL AS %12, NULL AS %13, %14 AS %15, 99 AS row_number")
            .arg(name("device_id"), name("asset_id"), name("kind"), name("modified_at"), name("taken_at"),
                 name("media_type"), path, name("path"), name("size"))
            .arg(name("sha256"), name("committed_at"), name("original_filename"), name("missing_since"), placed,
                 name("placed"));
    }

    // Must stay declared before the connection: members are built in this order, and the
    // connection's file lies in this folder. Destruction runs in reverse, so the connection goes
    // before the folder does.
    test::TempDir dir;
    std::unique_ptr<DatabaseConnection> connection;
};

TEST_F(Rows, MapReadsColumnsByNameWithOptionalPrefix) {
    // The literals of resourceColumns as they should arrive: stored times count seconds, so 10
    // becomes fromSeconds(10), the two NULL columns become nullopt, and the stored 0 becomes
    // false.
    const LibraryResource expected{QStringLiteral("d"),
                                   QStringLiteral("a"),
                                   QStringLiteral("photo"),
                                   DateTime::fromSeconds(10),
                                   DateTime::fromSeconds(20),
                                   QStringLiteral("photo"),
                                   QStringLiteral("P/x.JPG"),
                                   5,
                                   QStringLiteral("h"),
                                   DateTime::fromSeconds(30),
                                   std::nullopt,
                                   std::nullopt,
                                   false};
    // The extra row_number column is ignored.
    EXPECT_EQ(resources(resourceColumns(QString(), QStringLiteral("'P/x.JPG'"), QStringLiteral("0"))),
              QList<LibraryResource>{expected});
    // The mapper receives "r" and adds the dot itself, so it looks for "r.path", while the select
    // list has to spell out "r." in full.
    EXPECT_EQ(resources(resourceColumns(QStringLiteral("r."), QStringLiteral("'P/x.JPG'"), QStringLiteral("0")),
                        QStringLiteral("r")),
              QList<LibraryResource>{expected});
    // An empty prefix still adds the dot.
    EXPECT_EQ(
        resources(resourceColumns(QStringLiteral("."), QStringLiteral("'P/x.JPG'"), QStringLiteral("0")), QString()),
        QList<LibraryResource>{expected});
    // Without the prefix the prefixed columns are not found.
    EXPECT_THROW(resources(resourceColumns(QStringLiteral("r."), QStringLiteral("'P/x.JPG'"), QStringLiteral("0"))),
                 NullValueError);
}

TEST_F(Rows, NullInARequiredColumnFails) {
    // The path may not be null, whereas the same row's NULL original_filename and missing_since
    // are accepted. A column that is absent from the result fails with the same error as a null
    // one.
    EXPECT_THROW(resources(resourceColumns(QString(), QStringLiteral("NULL"), QStringLiteral("0"))), NullValueError);
    // A result without the path column at all.
    EXPECT_THROW(connection->queryRows<DeviceFoldersTable>(QStringLiteral("SELECT 'd' AS device_id")), NullValueError);
}

TEST_F(Rows, StoredBooleansAndDatesReadBack) {
    // A stored 2 reads as true just like 1. Each SELECT has no FROM clause and so gives exactly
    // one row, which makes the [0] valid.
    for (const auto& [stored, placed] : {std::pair{"0", false}, {"1", true}, {"2", true}})
        EXPECT_EQ(resources(resourceColumns(QString(), QStringLiteral("'p'"), QString::fromLatin1(stored)))[0].placed,
                  placed)
            << stored;

    // POSIX zone strings count westward, so "EET-2" is two hours ahead of UTC. That is why the
    // instant 0 prints as 02:00 below, whatever zone the machine is set to.
    test::ScopedTimeZone zone("EET-2");
    const auto row = connection->queryRows<TrashedItemsTable>(
        QStringLiteral("SELECT 'd' AS device_id, 'a' AS asset_id, 0 AS trashed_at"))[0];
    // The false marks a local time, not UTC. It matters because equality also compares that mark,
    // and because the text form then has no trailing Z.
    EXPECT_EQ(row.trashedAt, DateTime::fromMicros(0, false));
    EXPECT_EQ(row.toString(),
              QStringLiteral("TrashedItem(deviceId: d, assetId: a, trashedAt: 1970-01-01 02:00:00.000)"));
    EXPECT_EQ(row.toJson().dump(), R"({"deviceId":"d","assetId":"a","trashedAt":0})");
    // JSON carries milliseconds, and times before 1970 stay negative: second -1 becomes -1000.
    EXPECT_EQ((TrashedItem{row.deviceId, row.assetId, DateTime::fromSeconds(-1)}.toJson()["trashedAt"]), -1000);
    // A stored time that is out of range makes the query itself throw, so no row with a wrong date
    // comes back.
    EXPECT_THROW(connection->queryRows<TrashedItemsTable>(
                     QStringLiteral("SELECT 'd' AS device_id, 'a' AS asset_id, 8640000000001 AS trashed_at")),
                 std::range_error);
}

TEST(RowText, FollowsFieldOrderAndValueForms) {
    EXPECT_EQ(PendingDelete{QStringLiteral("a/b.jpg")}.toString(), QStringLiteral("PendingDelete(path: a/b.jpg)"));
    // The 6007 microseconds are chosen to tell the two forms apart: the text keeps all six digits,
    // .006007, while the JSON time ends in 006 because it stops at whole milliseconds.
    const PairedDevice phone{QStringLiteral("d1"),
                             QStringLiteral("Phone"),
                             QStringLiteral("X"),
                             QStringLiteral("h"),
                             DateTime::fromUtc(2024, 1, 2, 3, 4, 5, 6007),
                             std::nullopt,
                             std::nullopt};
    EXPECT_EQ(phone.toString(),
              QStringLiteral("PairedDevice(deviceId: d1, name: Phone, model: X, tokenHash: h, "
                             "pairedAt: 2024-01-02 03:04:05.006007Z, lastSeenAt: null, alias: null)"));
    EXPECT_EQ(
        phone.toJson().dump(),
        R"({"deviceId":"d1","name":"Phone","model":"X","tokenHash":"h","pairedAt":1704164645006,"lastSeenAt":null,"alias":null})");
    const PrivateMove move{QStringLiteral("d"), QStringLiteral("a"), true};
    EXPECT_EQ(move.toString(), QStringLiteral("PrivateMove(deviceId: d, assetId: a, inward: true)"));
    // The byte 0xff shows that bytes are printed unsigned, as 255 and not -1. The explicit length
    // 2 sets the size of the gap, and the empty trailer must print as [].
    const MotionPhoto motion{QStringLiteral("d"), QStringLiteral("a"),
                             QStringLiteral("o"), 1,
                             QStringLiteral("s"), 2,
                             QStringLiteral("v"), 3,
                             QStringLiteral("p"), QByteArray("\x01\xff", 2),
                             QByteArray(),        QStringLiteral("files")};
    // Only the end of the text is compared; the closing parenthesis in it pins the stage as the
    // last field.
    EXPECT_TRUE(motion.toString().contains(QStringLiteral("gap: [1, 255], trailer: [], stage: files)")));
    EXPECT_EQ(motion.toJson()["gap"].dump(), "[1,255]");
    // A value explicitly set to null prints as Value(null), while the rowid, which was never
    // given, prints as Value.absent(). The two must not be confused.
    EXPECT_EQ((SettingsCompanion{.key = QStringLiteral("k"), .value = std::nullopt}.toString()),
              QStringLiteral("SettingsCompanion(key: Value(k), value: Value(null), rowid: Value.absent())"));
}

TEST(RowEquality, ComparesEveryFieldAndBytesByContent) {
    const MotionPhoto first{QStringLiteral("d"), QStringLiteral("a"),
                            QStringLiteral("o"), 1,
                            QStringLiteral("s"), 2,
                            QStringLiteral("v"), 3,
                            QStringLiteral("p"), QByteArray("gap"),
                            QByteArray("tail"),  QStringLiteral("done")};
    MotionPhoto second = first;
    // Copying the row lets both objects share one buffer, so gap and trailer are given storage of
    // their own here. Equality and hash must then come from the bytes, not from the pointers.
    second.gap = QByteArrayView("gap").toByteArray();  // other storage, same bytes
    second.trailer.detach();
    EXPECT_EQ(first, second);
    EXPECT_EQ(qHash(first), qHash(second));
    EXPECT_EQ(QSet<MotionPhoto>({first, second}).size(), 1);
    // Index 3 is the last byte of "tail", so a comparison that stopped early would miss the change
    // to "taix".
    second.trailer[3] = 'x';
    EXPECT_NE(first, second);

    // The same instant held as local and as UTC is not the same value.
    const TrashedItem local{QStringLiteral("d"), QStringLiteral("a"), DateTime::fromSeconds(5, false)};
    TrashedItem utc = local;
    utc.trashedAt = utc.trashedAt.toUtc();
    EXPECT_NE(local, utc);
}

TEST(RowCopies, ReplaceOnlyWhatIsGiven) {
    const ResourceCopy copy{
        QStringLiteral("d"), QStringLiteral("a"),      QStringLiteral("photo"), QStringLiteral("A/x.JPG"), 10,
        QStringLiteral("h"), DateTime::fromSeconds(50)};
    // An explicit nullopt clears the field, while leaving it out, as on the next line, keeps
    // second 50. The argument therefore has to tell "not given" from "given as null".
    EXPECT_EQ(copy.copyWith({.missingSince = std::nullopt}).missingSince, std::nullopt);
    EXPECT_EQ(copy.copyWith({}).missingSince, DateTime::fromSeconds(50));
    ResourceCopy resized = copy;
    resized.size = 99;
    // Comparing with a whole row proves that the size changed and that no other field did.
    EXPECT_EQ(copy.copyWith({.size = 99}), resized);

    const LibraryResource resource{QStringLiteral("d"),
                                   QStringLiteral("a"),
                                   QStringLiteral("photo"),
                                   DateTime::fromSeconds(1),
                                   DateTime::fromSeconds(2),
                                   QStringLiteral("photo"),
                                   QStringLiteral("P/x.JPG"),
                                   5,
                                   QStringLiteral("h"),
                                   DateTime::fromSeconds(3),
                                   QStringLiteral("IMG_1.JPG"),
                                   std::nullopt,
                                   false};
    // Designated initializers must follow the declaration order of the argument type, which puts
    // path before mediaType although the row itself has them the other way round. This also covers
    // setting missingSince where it was null, the reverse of the clearing above.
    const LibraryResource moved = resource.copyWith({.path = QStringLiteral("P/y.JPG"),
                                                     .mediaType = QStringLiteral("livePhoto"),
                                                     .placed = true,
                                                     .missingSince = DateTime::fromSeconds(9)});
    EXPECT_EQ(moved.path, QStringLiteral("P/y.JPG"));
    EXPECT_EQ(moved.mediaType, QStringLiteral("livePhoto"));
    EXPECT_TRUE(moved.placed);
    EXPECT_EQ(moved.missingSince, DateTime::fromSeconds(9));
    // Two fields that were not given, one of them nullable, must come through from the source row.
    EXPECT_EQ(moved.originalFilename, resource.originalFilename);
    EXPECT_EQ(moved.sha256, resource.sha256);
}

}  // namespace
}  // namespace tl
