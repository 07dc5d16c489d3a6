// Change sets: integrity checks and refusals, the five write kinds, stored value forms and constraints.
#include "app/database/app_database.h"
#include "app/database/app_tables.h"
#include "app/database/library_tables.h"
#include "tests/database/database_test_support.h"
#include "tests/support/temp_dir.h"

#include <QFileInfo>

#include <gtest/gtest.h>
#include "app/database/sqlite_handle.h"

namespace tl {
namespace {

// Fills in what an insert requires, with the device and kind fixed. Two photos with the same asset
// id therefore clash on the key, whatever their paths. `placed`, the original filename and the
// missing mark are left out, so the tests can see what happens to columns that were not given.
LibraryResourcesCompanion photo(const QString& assetId, const QString& path) {
    return LibraryResourcesCompanion::insert({.deviceId = QStringLiteral("p1"),
                                              .assetId = assetId,
                                              .kind = QStringLiteral("photo"),
                                              .modifiedAt = DateTime::fromSeconds(100),
                                              .takenAt = DateTime::fromSeconds(90),
                                              .mediaType = QStringLiteral("photo"),
                                              .path = path,
                                              .size = 10,
                                              .sha256 = QStringLiteral("h"),
                                              .committedAt = DateTime::fromSeconds(110)});
}

class ChangeSets : public ::testing::Test {
protected:
    // `dir` is declared before `db`, so the folder exists when the connection opens and outlives
    // it on the way down. Swapping the two members would break both.
    ChangeSets() : db(test::openLibraryConnection(dir.path())) {}

    // -999 stands for "no value came back". No test expects that number, so an empty result fails
    // the comparison instead of passing as 0.
    qint64 integer(const QString& sql, const SqlArgs& args = {}) {
        return db->queryValue<qint64>(sql, args).value_or(-999);
    }
    // Stays false when no row comes back, so a missing row is not mistaken for a stored NULL.
    bool isNull(const QString& sql) {
        bool null = false;
        db->query(sql, {}, [&null](const ResultRow& row) { null = row.isNull(0); });
        return null;
    }
    // Gives the text of the refusal, or a marker that no refusal text equals. Only
    // InvalidChangeSetError is caught: an SqliteError would mean that the write got as far as the
    // database, and it goes on to fail the test.
    static QString refusal(const std::function<void()>& write) {
        try {
            write();
        } catch (const InvalidChangeSetError& error) {
            return QString::fromStdString(error.what());
        }
        return QStringLiteral("<accepted>");
    }

    test::TempDir dir;
    std::unique_ptr<DatabaseConnection> db;
};

TEST_F(ChangeSets, RefusalsNameEachFailingFieldInColumnOrder) {
    LibraryResourcesCompanion noHash = photo(QStringLiteral("a"), QStringLiteral("P/a.JPG"));
    // Assigning {} makes the field absent, which differs from std::nullopt, a null that is
    // present. An insert refuses both for this column, but with different texts.
    noHash.sha256 = {};
    EXPECT_EQ(refusal([&] { db->insert(noHash); }),
              QStringLiteral("Sorry, ") + noHash.toString() +
                  QStringLiteral(
                      " cannot be used for that because: \n• sha256: This value was required, but isn't present\n"));

    LibraryResourcesCompanion three = photo(QStringLiteral("a"), QStringLiteral("P/a.JPG"));
    // The fields are spoiled in the order path, size, kind, while the failures must come back as
    // kind, path, size. The order of assignment thus has no part in the result.
    three.path = {};
    three.size = {};
    three.kind = std::nullopt;
    // With true as the second argument the set is checked as an insert, where absent required
    // columns are failures. The update checks below leave it out and look only at the fields that
    // are present.
    const IntegrityReport report = LibraryResourcesTable::checkChangeSet(three, true);
    ASSERT_EQ(report.failures().size(), 3u);
    EXPECT_EQ(report.failures()[0], std::make_pair(QStringLiteral("kind"), IntegrityReport::kNotNullable));
    EXPECT_EQ(report.failures()[1], std::make_pair(QStringLiteral("path"), IntegrityReport::kRequired));
    EXPECT_EQ(report.failures()[2], std::make_pair(QStringLiteral("size"), IntegrityReport::kRequired));

    // An update checks present nulls only, with the same text.
    EXPECT_EQ(refusal([&] { db->update(LibraryResourcesCompanion{.path = std::nullopt}, QString()); }),
              QStringLiteral("Sorry, ") + LibraryResourcesCompanion{.path = std::nullopt}.toString() +
                  QStringLiteral(" cannot be used for that because: \n• path: ") + IntegrityReport::kNotNullable +
                  QLatin1Char('\n'));
    // All the other columns are absent here, which an update allows: they keep what is stored.
    EXPECT_TRUE(LibraryResourcesTable::checkChangeSet(LibraryResourcesCompanion{.mediaType = QStringLiteral("video")})
                    .isValid());
    // Nullable and defaulted columns are never missing.
    EXPECT_TRUE(LibraryResourcesTable::checkChangeSet(photo(QStringLiteral("a"), QStringLiteral("p")), true).isValid());
    // The refused insert above must have left no row behind.
    EXPECT_EQ(integer(QStringLiteral("SELECT COUNT(*) FROM library_resources")), 0);
}

TEST_F(ChangeSets, InsertUpsertAndUpdateWriteOnlyTheGivenColumns) {
    db->insert(photo(QStringLiteral("a"), QStringLiteral("P/a.JPG")));
    EXPECT_EQ(integer(QStringLiteral("SELECT placed FROM library_resources")), 0);
    // Set by plain SQL because photo() does not give this column. An upsert that also wrote
    // columns it was not given would put it back to 0.
    db->execute(QStringLiteral("UPDATE library_resources SET placed = 1"));
    LibraryResourcesCompanion again = photo(QStringLiteral("a"), QStringLiteral("P/b.JPG"));
    again.originalFilename = QStringLiteral("IMG_1.JPG");
    db->upsert(again);
    EXPECT_EQ(integer(QStringLiteral("SELECT placed FROM library_resources")), 1);
    // In SQL a NULL on either side of || makes the whole result NULL, so this one comparison
    // proves that both columns were written.
    EXPECT_EQ(db->queryValue<QString>(QStringLiteral("SELECT path || original_filename FROM library_resources")),
              QStringLiteral("P/b.JPGIMG_1.JPG"));
    // Three ways to meet an existing key: upsert() above changed the row, insert() throws, and
    // insertOrIgnore() returns false. The path read afterwards shows that the last two left the
    // row alone.
    EXPECT_THROW(db->insert(photo(QStringLiteral("a"), QStringLiteral("P/c.JPG"))), SqliteError);
    EXPECT_FALSE(db->insertOrIgnore(photo(QStringLiteral("a"), QStringLiteral("P/c.JPG"))));
    EXPECT_EQ(db->queryValue<QString>(QStringLiteral("SELECT path FROM library_resources")), QStringLiteral("P/b.JPG"));

    // The arguments fill the question marks in order, and the result is the number of rows
    // changed.
    EXPECT_EQ(db->update(LibraryResourcesCompanion{.mediaType = QStringLiteral("livePhoto")},
                         QStringLiteral("device_id = ? AND asset_id = ?"), {QStringLiteral("p1"), QStringLiteral("a")}),
              1);
    const auto row = db->selectOne<LibraryResourcesTable>();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->mediaType, QStringLiteral("livePhoto"));
    EXPECT_EQ(row->path, QStringLiteral("P/b.JPG"));
    EXPECT_EQ(row->size, 10);

    // An empty condition means every row, which is just the one here.
    db->update(LibraryResourcesCompanion{.missingSince = DateTime::fromSeconds(5)}, QString());
    EXPECT_EQ(integer(QStringLiteral("SELECT missing_since FROM library_resources")), 5);
    // A present null writes NULL over the 5. Leaving the field out would have kept it.
    db->update(LibraryResourcesCompanion{.missingSince = std::nullopt}, QString());
    EXPECT_TRUE(isNull(QStringLiteral("SELECT missing_since FROM library_resources")));
    // With no field given there is nothing to set, so the result is 0 although a row exists.
    EXPECT_EQ(db->update(LibraryResourcesCompanion{}, QString()), 0);
}

TEST_F(ChangeSets, CopiesClearTheirMissingMarkAndReplaceWritesNulls) {
    // The missing mark is given as a present null on purpose. That is why the second upsert clears
    // the 77, unlike `placed` in the test above, which was absent and survived.
    const auto copy = [](qint64 size) {
        return ResourceCopiesCompanion::insert({.deviceId = QStringLiteral("p1"),
                                                .assetId = QStringLiteral("a"),
                                                .kind = QStringLiteral("photo"),
                                                .path = QStringLiteral("Album/a.JPG"),
                                                .size = size,
                                                .sha256 = QStringLiteral("h"),
                                                .missingSince = std::nullopt});
    };
    db->upsert(copy(1));
    db->execute(QStringLiteral("UPDATE resource_copies SET missing_since = 77"));
    db->upsert(copy(2));
    EXPECT_TRUE(isNull(QStringLiteral("SELECT missing_since FROM resource_copies")));
    EXPECT_EQ(integer(QStringLiteral("SELECT size FROM resource_copies")), 2);

    db->execute(QStringLiteral("UPDATE resource_copies SET missing_since = 77"));
    ResourceCopy row = *db->selectOne<ResourceCopiesTable>();
    // replace() writes the whole row, nulls included, and returns true because a row with this key
    // exists.
    EXPECT_TRUE(db->replace(row.copyWith({.size = 3, .missingSince = std::nullopt})));
    EXPECT_TRUE(isNull(QStringLiteral("SELECT missing_since FROM resource_copies")));
    EXPECT_EQ(integer(QStringLiteral("SELECT size FROM resource_copies")), 3);
    // The path is part of a copy's key, so with the new path no stored row matches. replace() then
    // returns false and inserts nothing, which is why the row has to be inserted separately.
    row = row.copyWith({.path = QStringLiteral("Elsewhere/a.JPG"), .missingSince = std::nullopt});
    EXPECT_FALSE(db->replace(row));
    // Inserted as a row, the null field is left out of the statement.
    db->insert(row);
    // Two copies are stored by now, so the query has to name the path.
    EXPECT_TRUE(isNull(QStringLiteral("SELECT missing_since FROM resource_copies WHERE path = 'Elsewhere/a.JPG'")));
}

TEST_F(ChangeSets, DatesStoreAsWholeSecondsTowardZero) {
    // In this notation the sign is reversed: CET-1 is one hour ahead of UTC. A fixed zone keeps
    // the local times below independent of the machine that runs the test.
    test::ScopedTimeZone zone("CET-1");
    // The fraction is cut off, not rounded down, and the two differ before 1970: -1500000
    // microseconds become -1, where rounding down would give -2, and -1 microsecond becomes 0, not
    // -1.
    const struct {
        DateTime value;
        qint64 stored;
    } cases[] = {
        {DateTime::fromLocal(2024, 3, 1, 12, 0, 0, 750000), DateTime::fromLocal(2024, 3, 1, 12).secondsSinceEpoch()},
        {DateTime::fromMicros(1999000, true), 1},
        {DateTime::fromMicros(-500000, true), 0},
        {DateTime::fromMicros(-1500000, true), -1},
        {DateTime::fromMicros(-1, true), 0},
    };
    for (const auto& c : cases) {
        // The key is the same in every case, so each upsert overwrites the one row and the queries
        // below need no condition.
        db->upsert(TrashedItemsCompanion::insert(
            {.deviceId = QStringLiteral("d"), .assetId = QStringLiteral("a"), .trashedAt = c.value}));
        EXPECT_EQ(integer(QStringLiteral("SELECT trashed_at FROM trashed_items")), c.stored)
            << c.value.toIso8601().toStdString();
        const TrashedItem row = *db->selectOne<TrashedItemsTable>();
        EXPECT_EQ(row.trashedAt, DateTime::fromSeconds(c.stored, false));
    }
    // The last case stored 0, and second 0 reads as one o'clock in the morning in this zone. The
    // value was written from a UTC time but comes back as local time.
    EXPECT_EQ(db->selectOne<TrashedItemsTable>()->toString(),
              QStringLiteral("TrashedItem(deviceId: d, assetId: a, trashedAt: 1970-01-01 01:00:00.000)"));
}

TEST_F(ChangeSets, BooleansAndBytesKeepTheirStoredForms) {
    db->insert(PrivateMovesCompanion::insert(
        {.deviceId = QStringLiteral("d"), .assetId = QStringLiteral("in"), .inward = true}));
    db->insert(PrivateMovesCompanion::insert(
        {.deviceId = QStringLiteral("d"), .assetId = QStringLiteral("out"), .inward = false}));
    // The inner query sorts by asset id, "in" before "out", so the joined text has a known order:
    // true is stored as 1 and false as 0.
    EXPECT_EQ(db->queryValue<QString>(QStringLiteral(
                  "SELECT group_concat(inward, ',') FROM (SELECT inward FROM private_moves ORDER BY asset_id)")),
              QStringLiteral("1,0"));

    QByteArray gap;
    // Every byte value once. The zero byte at the start would cut the data short if it were
    // handled as a C string, and the bytes from 128 up would suffer from a text conversion.
    for (int i = 0; i < 256; ++i) gap.append(char(i));
    db->insert(MotionPhotosCompanion::insert({.deviceId = QStringLiteral("d"),
                                              .assetId = QStringLiteral("a"),
                                              .originalSha256 = QStringLiteral("o"),
                                              .originalSize = 1,
                                              .stillSha256 = QStringLiteral("s"),
                                              .stillSize = 2,
                                              .videoSha256 = QStringLiteral("v"),
                                              .videoSize = 3,
                                              .videoPath = QStringLiteral("P/a.MP4"),
                                              .gap = gap,
                                              .trailer = QByteArray(),
                                              .stage = QStringLiteral("files")}));
    const MotionPhoto row = *db->selectOne<MotionPhotosTable>();
    EXPECT_EQ(row.gap, gap);
    EXPECT_TRUE(row.trailer.isEmpty());
    // typeof() tells an empty blob from NULL, which isEmpty() on the row that was read may not. An
    // empty trailer must stay a blob of length zero.
    EXPECT_EQ(db->queryValue<QString>(QStringLiteral("SELECT typeof(gap) || typeof(trailer) FROM motion_photos")),
              QStringLiteral("blobblob"));
}

TEST_F(ChangeSets, ConstraintsFailTheStatement) {
    // The rows stored first are the ones that the writes below clash with.
    db->insert(DeviceFoldersCompanion::insert({.deviceId = QStringLiteral("p1"), .folder = QStringLiteral("Phone")}));
    db->insert(
        ItemVersionsCompanion::insert({.deviceId = QStringLiteral("p1"), .assetId = QStringLiteral("a"), .seq = 1}));
    db->insert(PendingMovesCompanion::insert({.deviceId = QStringLiteral("p1"),
                                              .assetId = QStringLiteral("a"),
                                              .fromPath = QStringLiteral("P/a"),
                                              .toPath = QStringLiteral("Q/a")}));
    db->insert(photo(QStringLiteral("a"), QStringLiteral("P/a")));
    // Each write breaks one constraint. Kept as functions, they can run one by one, with the index
    // naming the one that failed.
    const std::function<void()> clashes[] = {
        [&] {
            db->insert(
                DeviceFoldersCompanion::insert({.deviceId = QStringLiteral("p2"), .folder = QStringLiteral("Phone")}));
        },
        [&] {
            // An upsert settles a clash on its key only. Device p2 is new and the folder belongs
            // to p1, so this must fail and not take the folder over.
            db->upsert(
                DeviceFoldersCompanion::insert({.deviceId = QStringLiteral("p2"), .folder = QStringLiteral("Phone")}));
        },
        [&] {
            // Another asset of the same device may not reuse a seq.
            db->insert(ItemVersionsCompanion::insert(
                {.deviceId = QStringLiteral("p1"), .assetId = QStringLiteral("b"), .seq = 1}));
        },
        [&] {
            // Device, asset and target all differ from the stored move, so the shared source path
            // alone causes the clash.
            db->insert(PendingMovesCompanion::insert({.deviceId = QStringLiteral("p2"),
                                                      .assetId = QStringLiteral("b"),
                                                      .fromPath = QStringLiteral("P/a"),
                                                      .toPath = QStringLiteral("R/a")}));
        },
        [&] { db->execute(QStringLiteral("UPDATE library_resources SET placed = 2")); },
        [&] { db->execute(QStringLiteral("INSERT INTO private_moves VALUES ('d', 'a', 2)")); },
    };
    for (size_t i = 0; i < std::size(clashes); ++i) {
        try {
            clashes[i]();
            // ADD_FAILURE records the accepted write and lets the loop go on to the others.
            ADD_FAILURE() << "write " << i << " was accepted";
        } catch (const SqliteError& error) {
            EXPECT_EQ(error.errorCode(), 19) << i << ": " << error.what();  // SQLITE_CONSTRAINT
        }
    }
    // The failed statements left nothing behind: there is still one folder, and `placed` keeps its
    // default.
    EXPECT_EQ(integer(QStringLiteral("SELECT COUNT(*) FROM device_folders")), 1);
    EXPECT_EQ(integer(QStringLiteral("SELECT placed FROM library_resources")), 0);
}

TEST(AppChangeSets, SecondPhoneWithTheSameTokenHashFails) {
    test::TempDir dir;
    DatabaseConnection db(dir.filePath(QStringLiteral("app.sqlite")), AppDatabase::schema());
    db.open();
    // All phones from this helper share one token hash, and none of them gives an alias.
    const auto phone = [](const char* id) {
        return PairedDevicesCompanion::insert({.deviceId = QString::fromLatin1(id),
                                               .name = QStringLiteral("Phone"),
                                               .model = QStringLiteral("M"),
                                               .tokenHash = QStringLiteral("same"),
                                               .pairedAt = DateTime::fromSeconds(1)});
    };
    db.upsert(phone("d1"));
    db.update(PairedDevicesCompanion{.alias = QStringLiteral("Mine")}, QStringLiteral("device_id = ?"),
              {QStringLiteral("d1")});
    // Saved again, the phone keeps its alias.
    db.upsert(phone("d1"));
    // The alias was absent from the second upsert, so that write did not touch it.
    EXPECT_EQ(db.selectOne<PairedDevicesTable>()->alias, QStringLiteral("Mine"));
    // d2 is a new device id, so only the token hash can be what clashes.
    EXPECT_THROW(db.insert(phone("d2")), SqliteError);
}

}  // namespace
}  // namespace tl
