// Store writes cut off by a killed process at any statement leave a library that opens and holds together.
#include "app/database/library_database.h"
#include "app/database/library_tables.h"
#include "app/database/store/library_store.h"
#include "app/database/store/library_store_albums.h"
#include "app/database/store/library_store_moves.h"
#include "app/database/store/library_store_trash.h"
#include "app/database/store/library_store_uploads.h"
#include "app/model/item_id_token.h"
#include "tests/database/database_test_support.h"
#include "tests/support/crash_child.h"
#include "tests/support/manual_time.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>


namespace tl {
namespace {

// Fixed, so that a failing run can be repeated.
constexpr unsigned kSeed = 20240309;
constexpr int kRuns = 30;

const QString kPhone = QStringLiteral("phone");
const DateTime kNow = DateTime::fromLocal(2024, 3, 9, 14, 25, 1);
// Trashed and then deleted for good together.
const QList<int> kPurged = {0, 1, 6};

ItemId item(int n) { return {kPhone, QStringLiteral("a%1").arg(n)}; }

QString oldPath(int n) { return QStringLiteral("P/a%1.JPG").arg(n); }

// The uploads the phone announced: a photo each for items 0 to 5, and item 6 as a live photo in two files.
struct Upload {
    UploadSession session;
    QString path;
};
QList<Upload> uploads() {
    QList<Upload> all;
    const auto add = [&all](int n, ResourceKind kind, MediaType type, const QString& path) {
        all.append({UploadSession{.uploadId = QStringLiteral("u%1-%2").arg(n).arg(dbName(kind)),
                                  .deviceId = kPhone,
                                  .assetId = item(n).assetId,
                                  .kind = kind,
                                  .filename = path.section(QLatin1Char('/'), -1),
                                  .sizeHint = 100 + n,
                                  .takenAt = DateTime::fromLocal(2024, 3, 1, 10, n),
                                  .modifiedAt = DateTime::fromLocal(2024, 3, 1, 11, n),
                                  .mediaType = type},
                    path});
    };
    for (int n = 0; n < 6; ++n) add(n, ResourceKind::photo, MediaType::photo, oldPath(n));
    add(6, ResourceKind::photo, MediaType::livePhoto, QStringLiteral("P/a6.HEIC"));
    add(6, ResourceKind::pairedVideo, MediaType::livePhoto, QStringLiteral("P/a6.MOV"));
    return all;
}

MutationOp albumOp(const char* op, const char* album, Json args) {
    return {.op = QString::fromLatin1(op),
            .target = QString::fromLatin1(album),
            .baseVersion = std::nullopt,
            .args = std::move(args)};
}

Json itemTokens(std::initializer_list<int> items) {
    Json tokens = Json::array();
    for (const int n : items) tokens.push_back(encodeItemId(item(n)).toStdString());
    return tokens;
}

// Each step commits on its own, through the store's operations.
void performWrites(const LibraryStore& store, DatabaseConnection& connection) {
    for (const Upload& upload : uploads())
        store.uploads().commitUpload(connection, upload.session, upload.path, QStringLiteral("sha-") + upload.path,
                                     upload.session.sizeHint);
    QList<ItemId> purged;
    for (const int n : kPurged) purged << item(n);
    store.trash().trashItems(connection, purged, kNow);
    store.trash().purgeTrashed(connection, purged);
    store.moves().recordPendingMoves(
        connection, kPhone, item(2).assetId,
        {PlannedMove{.fromPath = oldPath(2), .toPath = QStringLiteral("Q/a2.JPG"), .size = 102}});
    store.moves().commitPendingMoves(connection, kPhone, item(2).assetId);
    store.albums().applyAlbumMutations(
        connection,
        {albumOp("album_create", "x", {{"title", "X"}}), albumOp("album_add", "x", {{"items", itemTokens({3, 4})}}),
         albumOp("album_rename", "x", {{"title", "Y"}})},
        kNow);
    store.albums().applyAlbumMutations(
        connection,
        {albumOp("album_create", "z", {{"title", "Z"}}), albumOp("album_add", "z", {{"items", itemTokens({5, 3})}}),
         albumOp("album_remove", "z", {{"items", itemTokens({3})}}), albumOp("album_delete", "x", Json::object())},
        kNow);
}

class StoreCrash : public ::testing::Test {
protected:
    StoreCrash() {
        QDir().mkpath(dir.filePath(QStringLiteral(".tessaline")));
        file = LibraryDatabase::databaseFile(dir.path());
        seed = dir.filePath(QStringLiteral("seed.db"));
        DatabaseConnection connection(seed, LibraryDatabase::schema());
        connection.open();
        for (const Upload& upload : uploads()) connection.insert(upload.session.toRow(kNow));
    }

    void resetLibrary() const {
        QFile::remove(file);
        ASSERT_TRUE(QFile::copy(seed, file));
    }

    // Performs the writes on the library file, each statement a crash point ("db.statement").
    void writeLibrary() const {
        DatabaseConnection connection(file, LibraryDatabase::schema());
        connection.open();
        // A killed process loses nothing that it has handed to the system, so syncing to the disk only
        // slows the test down; the order of the writes stays the same.
        connection.execute(QStringLiteral("PRAGMA synchronous = OFF"));
        // The store's own database is never used: every write goes through the connection above.
        const LibraryStore store(dir.path(), std::make_shared<LibraryDatabase>(file),
                                 std::make_shared<test::ManualTime>(kNow));
        performWrites(store, connection);
        test::runTask(store.database().close());
    }

    test::TempDir dir;
    QString file;
    QString seed;
};

qint64 count(DatabaseConnection& connection, const QString& sql, const SqlArgs& args = {}) {
    return connection.queryValue<qint64>(sql, args).value_or(0);
}

QStringList texts(DatabaseConnection& connection, const QString& sql, const SqlArgs& args = {}) {
    QStringList values;
    connection.query(sql, args, [&values](const ResultRow& row) { values << row.text(0); });
    return values;
}

// Opens the library as the next start would and checks what must hold after any crash.
void expectSoundLibrary(const QString& file) {
    DatabaseConnection connection(file, LibraryDatabase::schema());
    ASSERT_NO_THROW(connection.open());
    EXPECT_EQ(texts(connection, QStringLiteral("PRAGMA integrity_check")), QStringList{QStringLiteral("ok")});
    EXPECT_EQ(count(connection, QStringLiteral("PRAGMA user_version")), 11);

    // Every item with files has a version; every row about an item names one that has files.
    EXPECT_EQ(count(connection, QStringLiteral("SELECT COUNT(*) FROM library_resources r WHERE NOT EXISTS (SELECT 1 "
                                               "FROM item_versions v WHERE v.device_id = r.device_id AND v.asset_id "
                                               "= r.asset_id)")),
              0);
    for (const char* table : {"trashed_items", "pending_moves", "user_album_members", "resource_copies"})
        EXPECT_EQ(count(connection, QStringLiteral("SELECT COUNT(*) FROM %1 t WHERE NOT EXISTS (SELECT 1 FROM "
                                                   "library_resources r WHERE r.device_id = t.device_id AND "
                                                   "r.asset_id = t.asset_id)")
                                        .arg(QLatin1String(table))),
                  0)
            << table;

    // Trashing and the purge each happened for all three items or for none.
    const QStringList trashed = texts(connection, QStringLiteral("SELECT asset_id FROM trashed_items ORDER BY 1"));
    const QStringList purgedFiles = texts(connection, QStringLiteral("SELECT path FROM library_resources WHERE "
                                                                     "asset_id IN ('a0', 'a1', 'a6')"));
    const QStringList pendingDeletes = texts(connection, QStringLiteral("SELECT path FROM pending_deletes ORDER BY 1"));
    EXPECT_TRUE(trashed.isEmpty() ||
                trashed == (QStringList{QStringLiteral("a0"), QStringLiteral("a1"), QStringLiteral("a6")}))
        << trashed.join(QLatin1Char(' ')).toStdString();
    if (!pendingDeletes.isEmpty()) {
        // A journalled delete is pending; its items are gone, and no row names its files.
        EXPECT_EQ(pendingDeletes,
                  (QStringList{oldPath(0), oldPath(1), QStringLiteral("P/a6.HEIC"), QStringLiteral("P/a6.MOV")}));
        EXPECT_TRUE(trashed.isEmpty());
        EXPECT_TRUE(purgedFiles.isEmpty());
    }

    // Each upload is either still announced or committed as a file of its item (unless the item was purged).
    for (const Upload& upload : uploads()) {
        const UploadSession& s = upload.session;
        const qint64 announced =
            count(connection, QStringLiteral("SELECT COUNT(*) FROM pending_uploads WHERE upload_id = ?"), {s.uploadId});
        const qint64 committed =
            count(connection,
                  QStringLiteral("SELECT COUNT(*) FROM library_resources WHERE device_id = ? AND asset_id = ? AND "
                                 "kind = ?"),
                  {s.deviceId, s.assetId, dbName(s.kind)});
        const bool purged = !pendingDeletes.isEmpty() && kPurged.contains(s.assetId.mid(1).toInt());
        EXPECT_EQ(announced + committed, purged ? 0 : 1) << s.uploadId.toStdString();
    }

    // The move of item 2 is not started, journalled with the file still at its old path, or done.
    const QStringList journal =
        texts(connection, QStringLiteral("SELECT from_path || ' > ' || to_path FROM pending_moves"));
    const QStringList place = texts(connection, QStringLiteral("SELECT path || ' ' || placed FROM library_resources "
                                                               "WHERE asset_id = 'a2'"));
    if (!journal.isEmpty()) {
        EXPECT_EQ(journal, QStringList{QStringLiteral("P/a2.JPG > Q/a2.JPG")});
        EXPECT_EQ(place, QStringList{QStringLiteral("P/a2.JPG 0")});
    } else {
        EXPECT_TRUE(place.isEmpty() || place == QStringList{QStringLiteral("P/a2.JPG 0")} ||
                    place == QStringList{QStringLiteral("Q/a2.JPG 1")})
            << place.join(QLatin1Char(' ')).toStdString();
    }

    // Each album batch is all there with its version, or not at all.
    const qint64 albumsVersion = connection
                                     .queryValue<QString>(QStringLiteral("SELECT value FROM library_settings WHERE "
                                                                         "key = 'albums_version'"))
                                     .value_or(QStringLiteral("0"))
                                     .toLongLong();
    const QStringList albums = texts(connection, QStringLiteral("SELECT a.album_id || ':' || a.title || ':' || "
                                                                "COALESCE((SELECT group_concat(asset_id, ',') FROM "
                                                                "(SELECT asset_id FROM user_album_members m WHERE "
                                                                "m.album_id = a.album_id ORDER BY asset_id)), '') "
                                                                "FROM user_albums a ORDER BY a.album_id"));
    const QList<QStringList> albumsAtVersion = {{}, {QStringLiteral("x:Y:a3,a4")}, {QStringLiteral("z:Z:a5")}};
    ASSERT_LT(albumsVersion, albumsAtVersion.size());
    EXPECT_EQ(albums, albumsAtVersion[albumsVersion]) << albums.join(QLatin1Char(' ')).toStdString();
}

TEST_F(StoreCrash, KilledAtAnyStatementOpensSound) {
    const QStringList statements{QStringLiteral("db.statement")};
    const test::CrashChild writer = test::CrashChild::function([this] { writeLibrary(); });
    // The whole sequence once, counting its statements; it ends in the last state the checks allow.
    resetLibrary();
    const int passed = writer.countPoints(statements);
    ASSERT_GT(passed, 50);
    expectSoundLibrary(file);
    {
        DatabaseConnection connection(file, LibraryDatabase::schema());
        connection.open();
        EXPECT_EQ(count(connection, QStringLiteral("SELECT COUNT(*) FROM pending_deletes")), 4);
        EXPECT_EQ(count(connection, QStringLiteral("SELECT COUNT(*) FROM user_albums")), 1);
        EXPECT_EQ(texts(connection, QStringLiteral("SELECT path FROM library_resources WHERE asset_id = 'a2'")),
                  QStringList{QStringLiteral("Q/a2.JPG")});
    }

    SCOPED_TRACE(testing::Message() << "seed " << kSeed);
    test::runUntilKilled(test::randomPassages(statements, passed, kRuns, kSeed), [&](const test::CrashPlan&) {
        resetLibrary();
        return test::CrashRun{writer, [this] { expectSoundLibrary(file); }};
    });
}

}  // namespace
}  // namespace tl
