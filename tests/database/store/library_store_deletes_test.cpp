/*
 * Checks how items are removed for good in two stages. First a transaction deletes the item's rows
 * and journals those of its file paths that no remaining row names; later a separate pass works
 * through the journal and deletes the files. The journal is what carries work from one stage to
 * the other, so a file that cannot be deleted yet is tried again by the next pass. The tests use
 * real files in a temporary library, including links and paths that lead outside it, and read the
 * log to see how entries were settled.
 */
#include "app/database/store/library_store_deletes.h"
#include "app/database/store/library_store_albums.h"
#include "app/database/store/library_store_moves.h"
#include "app/database/store/library_store_resources.h"
#include "app/database/store/library_store_trash.h"
#include "tests/database/database_test_support.h"
#include "tests/database/store/store_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <memory>
#include <optional>
#include <system_error>

namespace tl::test {
namespace {

const ItemId kItem{QStringLiteral("phoneA"), QStringLiteral("asset-1")};
const ItemId kOther{QStringLiteral("phoneB"), QStringLiteral("asset-2")};

// Awaits the task and keeps its result.
template <typename T>
QCoro::Task<void> keepResult(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> result) {
    *result = co_await std::move(task);
}

class DeletesTest : public StoreTest {
protected:
    // Returns the paths sorted, not in the order they were queued, so expected lists must be in
    // path order.
    QStringList journal() {
        return runTask(database->read([](DatabaseConnection& connection) {
            QStringList paths;
            for (const PendingDelete& row : connection.select<PendingDeletesTable>(QStringLiteral("ORDER BY path")))
                paths << row.path;
            return paths;
        }));
    }
    // Both steps share one transaction: the rows have to go first, or the item's own rows would
    // still name the files and keep them from being queued. The result holds just the paths that
    // were journalled.
    QStringList deleteForGood(const ItemId& item) {
        return runTask(database->transaction([this, item](DatabaseConnection& connection) {
            return store.deletes().queueFileDeletes(connection, store.deletes().deleteItemRows(connection, item));
        }));
    }
};

TEST_F(DeletesTest, DeletingAnItemForGoodKeepsOnlyItsVersionAndSharedFiles) {
    // Two items name P/shared.mov, so deleting one of them must leave that file alone.
    insertRows({resource(kItem, ResourceKind::photo, QStringLiteral("P/a.jpg")),
                resource(kItem, ResourceKind::pairedVideo, QStringLiteral("P/shared.mov")),
                resource(kOther, ResourceKind::video, QStringLiteral("P/shared.mov"))});
    exec(QStringLiteral("INSERT INTO resource_copies VALUES (?, ?, 'photo', 'Album/a.jpg', 1, 'x', NULL)"),
         {kItem.deviceId, kItem.assetId});
    // This copy has the same path as the item's main photo, which checks that a path named twice
    // is reported once.
    exec(QStringLiteral("INSERT INTO resource_copies VALUES (?, ?, 'photo', 'P/a.jpg', 1, 'x', NULL)"),
         {kItem.deviceId, kItem.assetId});
    // The bound values are device id, then asset id. Numbered placeholders serve the tables whose
    // columns need another order or the asset id twice: "?2, ?1, ?2" becomes asset, device, asset.
    const QStringList perItem[] = {
        {QStringLiteral("INSERT INTO asset_albums VALUES (?, ?, 'Album')")},
        {QStringLiteral("INSERT INTO pending_uploads VALUES (?2, ?1, ?2, 'photo', 'f', 1, 0, 0, 'photo', 0)")},
        {QStringLiteral("INSERT INTO motion_photos VALUES (?, ?, 'o', 1, 's', 1, 'v', 1, 'v', x'', x'', 'done')")},
        {QStringLiteral("INSERT INTO trashed_items VALUES (?, ?, 0)")},
        {QStringLiteral("INSERT INTO private_items VALUES (?, ?, 0)")},
        {QStringLiteral("INSERT INTO private_moves VALUES (?, ?, 1)")},
        {QStringLiteral("INSERT INTO user_album_members VALUES ('album', ?, ?, 0)")},
        {QStringLiteral("INSERT INTO origins VALUES ('phoneC', ?2, ?1, ?2, NULL)")},
        {QStringLiteral("INSERT INTO pending_pushes VALUES ('phoneC', ?, ?, 0)")},
    };
    // Both items get a row in each table, so a count of 1 afterwards shows that the delete reached
    // the table and also that it stopped at the right item.
    for (const QStringList& sql : perItem) {
        exec(sql.first(), {kItem.deviceId, kItem.assetId});
        exec(sql.first(), {kOther.deviceId, kOther.assetId});
    }
    // Starting from 41 rather than from no row shows that the stored number is counted up, not
    // reset.
    exec(QStringLiteral("INSERT INTO library_settings VALUES ('albums_version', '41')"));
    exec(QStringLiteral("INSERT INTO item_versions VALUES (?, ?, 1)"), {kItem.deviceId, kItem.assetId});
    exec(QStringLiteral("INSERT INTO item_versions VALUES (?, ?, 2)"), {kOther.deviceId, kOther.assetId});

    // Its paths once each, main files first (in key order), then copies; the shared file is not journalled.
    const QStringList rowsPaths = runTask(database->transaction(
        [this](DatabaseConnection& connection) { return store.deletes().deleteItemRows(connection, kItem); }));
    // The paired video sorts before the photo, and P/a.jpg appears once although a main file and a
    // copy both name it.
    EXPECT_EQ(rowsPaths,
              (QStringList{QStringLiteral("P/shared.mov"), QStringLiteral("P/a.jpg"), QStringLiteral("Album/a.jpg")}));
    // P/shared.mov drops out here because the other item's row still names it.
    EXPECT_EQ(runTask(database->transaction([this, rowsPaths](DatabaseConnection& connection) {
                  return store.deletes().queueFileDeletes(connection, rowsPaths);
              })),
              (QStringList{QStringLiteral("P/a.jpg"), QStringLiteral("Album/a.jpg")}));
    EXPECT_EQ(journal(), (QStringList{QStringLiteral("Album/a.jpg"), QStringLiteral("P/a.jpg")}));

    // Only the deleted item had copies, so unlike the tables below this one ends up empty.
    EXPECT_EQ(count(QStringLiteral("resource_copies")), 0);
    for (const char* table : {"library_resources", "asset_albums", "pending_uploads", "motion_photos", "trashed_items",
                              "private_items", "private_moves", "user_album_members", "origins", "pending_pushes"})
        EXPECT_EQ(count(QString::fromLatin1(table)), 1) << table;  // the other item's row
    // The deleted item moves from 1 to 3, past the other item's 2, so a version is taken from a
    // sequence shared by all items and not counted per item.
    EXPECT_EQ(versionOf(kItem), 3);
    EXPECT_EQ(versionOf(kOther), 2);
    EXPECT_EQ(runTask(database->read(
                  [this](DatabaseConnection& connection) { return store.albums().albumsVersion(connection); })),
              42);

    // Without album members the albums version stays.
    deleteForGood(kOther);
    // The other item still had its row in user_album_members, so deleting it raises the version
    // from 42 to 43.
    EXPECT_EQ(runTask(database->read(
                  [this](DatabaseConnection& connection) { return store.albums().albumsVersion(connection); })),
              43);
    // Version rows survive the delete of their item; both items are gone by now and both rows
    // remain.
    EXPECT_EQ(count(QStringLiteral("item_versions")), 2);
}

TEST_F(DeletesTest, TheJournalIsWorkedOffFileByFile) {
    insertRows({resource(kItem, ResourceKind::photo, QStringLiteral("P/a.jpg")),
                resource(kItem, ResourceKind::pairedVideo, QStringLiteral("P/a.mov")),
                resource(kOther, ResourceKind::photo, QStringLiteral("P/b.jpg"))});
    for (const char* name : {"P/a.jpg", "P/a.mov", "P/b.jpg", "P/reused.jpg", "Locked/c.jpg", "Folder/inside.txt"})
        dir.write(QString::fromLatin1(name), "data");
    // These entries are put straight into the journal to cover a file that no longer exists, a
    // path that is used again, a folder, and a file that cannot be removed.
    exec(
        QStringLiteral("INSERT INTO pending_deletes VALUES ('P/already-gone.jpg'), ('P/reused.jpg'), ('Folder'), "
                       "('Locked/c.jpg')"));
    // Inserted after the path was journalled, so the pass has to check again for rows naming a
    // path instead of relying on the check made when it was queued.
    insertRows({resource(kOther, ResourceKind::video, QStringLiteral("P/reused.jpg"))});
    // Adds the two files that can really be deleted, which are the 2 counted in the log below.
    EXPECT_EQ(deleteForGood(kItem), (QStringList{QStringLiteral("P/a.mov"), QStringLiteral("P/a.jpg")}));

    LogCapture log;
    {
        // A file in a folder that even root cannot change stays journalled for a later pass.
        ImmutableFile locked(dir.filePath(QStringLiteral("Locked")));
        // Without the immutable flag the delete in Locked would succeed, and the retry could not
        // be tested.
        if (!locked.active()) GTEST_SKIP() << "the immutable flag is not available here";
        runTask(store.deletes().processPendingDeletes());
    }
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("P/a.jpg"))));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("P/a.mov"))));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("P/b.jpg"))));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("P/reused.jpg"))));       // named again since it was queued
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("Folder/inside.txt"))));  // a folder is not a file
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("Locked/c.jpg"))));
    // Entries for the vanished file, the reused path and the folder are settled without deleting
    // anything, so they leave the journal; only the real failure stays.
    EXPECT_EQ(journal(), QStringList{QStringLiteral("Locked/c.jpg")});
    const QList<LogRecord> left =
        log.matching(QStringLiteral("library"), QStringLiteral("file deletes left for later"));
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left.first().level, LogLevel::warning);
    EXPECT_EQ(dataValue(left.first(), QStringLiteral("deleted")), QStringLiteral("2"));
    EXPECT_EQ(dataValue(left.first(), QStringLiteral("failed")), QStringLiteral("1"));
    // A pass logs one summary or the other: with a failure it is the warning alone, even though
    // two files were deleted.
    EXPECT_TRUE(log.matching(QStringLiteral("library"), QStringLiteral("files deleted")).isEmpty());

    // Once it can go, it goes.
    runTask(store.deletes().processPendingDeletes());
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("Locked/c.jpg"))));
    EXPECT_TRUE(journal().isEmpty());
    const QList<LogRecord> done = log.matching(QStringLiteral("library"), QStringLiteral("files deleted"));
    ASSERT_EQ(done.size(), 1);
    // Comparing the whole field list also shows that a pass without failures reports no "failed"
    // field.
    EXPECT_EQ(done.first().data, (LogFields{{QStringLiteral("deleted"), QStringLiteral("1")},
                                            {QStringLiteral("kept"), QStringLiteral("0")}}));

    // An empty journal logs nothing.
    runTask(store.deletes().processPendingDeletes());
    // The capture still holds the record of the earlier pass, so a count of 1 means that nothing
    // was added.
    EXPECT_EQ(log.matching(QStringLiteral("library"), QStringLiteral("files deleted")).size(), 1);
}

TEST_F(DeletesTest, JournalEntriesOutsideTheLibraryDeleteNothing) {
    TempDir outside;
    const QString victim = outside.write(QStringLiteral("outside.txt"), "keep me");
    // Built from the real locations, so this entry truly leads to the existing file; a made-up
    // path could pass the test simply because nothing is there.
    const QString relative = QDir(root()).relativeFilePath(victim);  // "../<tmp>/outside.txt"
    ASSERT_TRUE(relative.startsWith(QStringLiteral("../")));
    dir.write(QStringLiteral("inside.txt"), "x");
    // Six entries: two climb out with "..", two are absolute, and two would lead back to
    // inside.txt but contain a ".." segment, one of them written with backslashes.
    exec(QStringLiteral("INSERT INTO pending_deletes VALUES (?), ('../outside.txt'), (?), ('/etc/hostname'), "
                        "('P/../inside.txt'), ('P\\..\\inside.txt')"),
         {relative, victim});
    LogCapture log;
    runTask(store.deletes().processPendingDeletes());
    EXPECT_TRUE(QFile::exists(victim));
    EXPECT_TRUE(QFile::exists(QStringLiteral("/etc/hostname")));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("inside.txt"))));
    // Each of the six is logged as refused, including the two that point at a file within the
    // library.
    EXPECT_EQ(log.matching(QStringLiteral("library"), QStringLiteral("pending delete refused")).size(), 6);
    // Refused entries are dropped, not kept for another try, since a later pass would only refuse
    // them again.
    EXPECT_TRUE(journal().isEmpty());
}

// Files are deleted off the database's worker: while a purge waits in its file deletes, other jobs run.
TEST_F(DeletesTest, OtherJobsRunWhileJournalledFilesAreDeleted) {
    const QString file = dir.write(QStringLiteral("P/a.jpg"), "data");
    insertRows({resource(kItem, ResourceKind::photo, QStringLiteral("P/a.jpg"))});
    // The purge works on trashed items, so the item has to go through the trash first; the purge
    // then journals the path and leaves the file in place.
    runTask(store.trash().trashItems({kItem}, time->now()));
    ASSERT_EQ(runTask(store.trash().purgeTrashed({kItem})), QStringList{QStringLiteral("P/a.jpg")});

    Gate gate;
    // Atomic because the hook sets it on the thread deleting files while the test's thread polls
    // it.
    std::atomic<bool> deleting = false;
    // Holds the delete just before the file goes, which keeps the pass in progress for as long as
    // the test needs.
    store.setBeforeFileDelete([&deleting, waiter = gate.waiter()](const QString&) {
        deleting = true;
        waiter.wait();
    });
    // Kept in a variable and not awaited yet: waiting for it here would never end, as the gate
    // opens further down.
    QCoro::Task<void> deletes = store.deletes().processPendingDeletes();
    // The read must not start before the hook has been entered, or it could finish ahead of the
    // deletes and prove nothing.
    ASSERT_TRUE(processEventsUntil([&] { return deleting.load(); }));

    // Awaited without a deadline of its own: a read stuck behind the deletes must not outlive the test.
    const auto read = std::make_shared<std::optional<bool>>();
    // The result sits in shared storage, so the coroutine can still write to it if the test
    // function leaves early.
    QCoro::Task<void> reading = keepResult(store.resources().isPathKnown(QStringLiteral("P/a.jpg")), read);
    EXPECT_TRUE(processEventsUntil([&] { return read->has_value(); }));
    // The purge already removed the rows, so the path is unknown although its file still exists on
    // disk.
    EXPECT_EQ(*read, false);
    EXPECT_TRUE(QFile::exists(file));
    // Has to come before the deletes are awaited, because they are blocked on this gate.
    gate.open();
    runTask(std::move(deletes));
    runTask(std::move(reading));
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_TRUE(journal().isEmpty());
}

// A folder inside the library that is a link to a folder outside: nothing is journalled to move or deleted
// through it, and a link at the end of a path is itself the file, never what it points to.
TEST_F(DeletesTest, LinkedFoldersDoNotLeadOutOfTheLibrary) {
    TempDir outside;
    const QString victim = outside.write(QStringLiteral("victim.jpg"), "keep me");
    const QString linkedTarget = outside.write(QStringLiteral("target.jpg"), "keep me too");
    // Three links cover three cases: Linked is a folder link leading outside, P/link.jpg is a file
    // link with its target outside, and Inner is a folder link that stays within the library.
    ASSERT_TRUE(QFile::link(outside.path(), dir.filePath(QStringLiteral("Linked"))));
    dir.write(QStringLiteral("P/kept.jpg"), "x");
    ASSERT_TRUE(QFile::link(linkedTarget, dir.filePath(QStringLiteral("P/link.jpg"))));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("P")), dir.filePath(QStringLiteral("Inner"))));
    insertRows({resource(kItem, ResourceKind::photo, QStringLiteral("P/kept.jpg"))});

    // A move into or out of a linked folder is refused before anything is journalled.
    const QList<PlannedMove> refused[] = {
        {{QStringLiteral("Linked/victim.jpg"), QStringLiteral("P/victim.jpg"), 7}},
        {{QStringLiteral("P/kept.jpg"), QStringLiteral("Linked/kept.jpg"), 1}},
        {{QStringLiteral("P/kept.jpg"), QStringLiteral("Linked/new/kept.jpg"), 1}},
        {{QStringLiteral("Inner/kept.jpg"), QStringLiteral("T/kept.jpg"), 1}},
        {{QStringLiteral("P/kept.jpg"), QStringLiteral("T/kept.jpg"), 1},
         {QStringLiteral("P/link.jpg"), QStringLiteral("../link.jpg"), 1}},
    };
    // The last list starts with a valid move and ends with one that climbs out. The count of 0
    // shows that the moves of a call are recorded all together or not at all.
    for (const QList<PlannedMove>& moves : refused) {
        EXPECT_THROW(runTask(store.moves().recordPendingMoves(kItem.deviceId, kItem.assetId, moves)), StateError)
            << moves.last().toString().toStdString();
        EXPECT_EQ(count(QStringLiteral("pending_moves")), 0);
    }
    // A folder name too long for the file system leads nowhere: it fails as what it is, and nothing is
    // journalled.
    try {
        // A single name of 300 characters is over the usual limit of 255, so looking up the folder
        // fails with an error other than "does not exist".
        runTask(store.moves().recordPendingMoves(
            kItem.deviceId, kItem.assetId,
            {{QStringLiteral("P/kept.jpg"), QString(300, QLatin1Char('x')) + QStringLiteral("/kept.jpg"), 1}}));
        ADD_FAILURE() << "accepted";
    } catch (const std::system_error& error) {
        // The system's error code must come through unchanged; a StateError as thrown for linked
        // folders would land in the next handler and fail the test.
        EXPECT_EQ(error.code(), std::errc::filename_too_long) << error.what();
    } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
    }
    EXPECT_EQ(count(QStringLiteral("pending_moves")), 0);
    // A target folder that does not exist yet, and a link as the file itself, are fine.
    runTask(store.moves().recordPendingMoves(kItem.deviceId, kItem.assetId,
                                             {{QStringLiteral("P/kept.jpg"), QStringLiteral("New/Folder/kept.jpg"), 1},
                                              {QStringLiteral("P/link.jpg"), QStringLiteral("New/link.jpg"), 1}}));
    EXPECT_EQ(count(QStringLiteral("pending_moves")), 2);

    // With no rows left, no path is kept for still being named, so the files that survive do so
    // only because of the link checks.
    exec(QStringLiteral("DELETE FROM library_resources"));
    exec(
        QStringLiteral("INSERT INTO pending_deletes VALUES ('Linked/victim.jpg'), ('P/link.jpg'), "
                       "('Inner/kept.jpg'), ('Linked/none/x.jpg')"));
    LogCapture log;
    runTask(store.deletes().processPendingDeletes());
    // "keep me" is 7 bytes, so the file is checked to be complete as well as present.
    EXPECT_EQ(QFile(victim).size(), 7);
    EXPECT_TRUE(QFile::exists(linkedTarget));
    // The link itself is gone while its target, checked just above, remains.
    EXPECT_FALSE(QFileInfo(dir.filePath(QStringLiteral("P/link.jpg"))).isSymLink());
    // Even a link that stays inside is not walked through.
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("P/kept.jpg"))));
    // Three of the four entries pass through a linked folder, one of them towards a subfolder that
    // does not exist; the fourth, P/link.jpg, is deleted normally.
    EXPECT_EQ(log.matching(QStringLiteral("library"), QStringLiteral("pending delete refused")).size(), 3);
    EXPECT_TRUE(journal().isEmpty());
}

}  // namespace
}  // namespace tl::test
