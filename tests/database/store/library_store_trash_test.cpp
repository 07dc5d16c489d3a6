/*
 * Checks how library items move in and out of the recently deleted list, and how their files are
 * removed from disk. Tests drive one store through runTask, then compare the trash rows, the
 * version numbers, the log and the files under the library root. File removal has two steps: paths
 * first enter the pending_deletes journal, and processPendingDeletes then works it off.
 * purgeTrashed stops after the first step, while deleteFilesIfUnused goes through both and leaves
 * in the journal what could not be removed.
 */
#include "app/database/store/library_store_trash.h"
#include "app/database/store/library_store_deletes.h"
#include "tests/database/database_test_support.h"
#include "tests/database/store/store_fixture.h"

#include <QDir>
#include <QFile>

namespace tl::test {
namespace {

const ItemId kItem{QStringLiteral("phoneA"), QStringLiteral("asset-1")};
const ItemId kOther{QStringLiteral("phoneA"), QStringLiteral("asset-2")};
const ItemId kThird{QStringLiteral("phoneB"), QStringLiteral("asset-3")};

class TrashTest : public StoreTest {
protected:
    // Sorting by asset id lets the tests index the rows: asset-1 is row 0 and asset-2 row 1,
    // whatever order they were inserted in.
    QList<TrashedItem> trashRows() {
        return runTask(database->read([](DatabaseConnection& connection) {
            return connection.select<TrashedItemsTable>(QStringLiteral("ORDER BY asset_id"));
        }));
    }
    // Goes to the database file by its path instead of through `database`. The result is sorted by
    // path, so it says nothing about the order in which entries were queued.
    QStringList journal() {
        return rawTexts(LibraryDatabase::databaseFile(root()),
                        QStringLiteral("SELECT path FROM pending_deletes ORDER BY path"));
    }
};

TEST_F(TrashTest, TrashingTwiceKeepsTheFirstRowAndVersion) {
    // The 750 ms are there to be dropped: the trash time is expected back as 10:00:00 exactly.
    const DateTime first = DateTime::fromLocal(2024, 5, 1, 10, 0, 0, 750000);
    LogCapture log;
    runTask(store.trash().trashItems({kItem}, first));
    EXPECT_EQ(versionOf(kItem), 1);
    EXPECT_TRUE(log.matching(QStringLiteral("library"), QStringLiteral("already in recently deleted")).isEmpty());

    // One call mixes a repeated item with a new one, a day later. The repeat must neither stop the
    // new item from being added nor move the first item's trash time.
    runTask(store.trash().trashItems({kItem, kOther}, first.addDays(1)));
    const QList<TrashedItem> rows = trashRows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].trashedAt, DateTime::fromLocal(2024, 5, 1, 10, 0, 0));  // whole seconds, the first time
    EXPECT_EQ(versionOf(kItem), 1);
    // Versions come from one counter shared by the items, so kOther gets 2, not a 1 of its own.
    // Had the repeat also been versioned, the numbers would differ.
    EXPECT_EQ(versionOf(kOther), 2);
    const QList<LogRecord> skipped =
        log.matching(QStringLiteral("library"), QStringLiteral("already in recently deleted"));
    // Skipped items are summed up in one record for the call, with their count in "items".
    ASSERT_EQ(skipped.size(), 1);
    EXPECT_EQ(skipped.first().level, LogLevel::info);
    EXPECT_EQ(skipped.first().data, (LogFields{{QStringLiteral("items"), QStringLiteral("1")}}));
}

TEST_F(TrashTest, RestoringLogsTheItemsThatWereNotThere) {
    // Trashing two items uses up versions 1 and 2, which is why the first restore below yields 3.
    runTask(store.trash().trashItems({kItem, kOther}, time->now()));
    LogCapture log;
    runTask(store.trash().restoreItems({kItem}));
    EXPECT_TRUE(log.matching(QStringLiteral("library"), QStringLiteral("restore skipped items not in recently deleted"))
                    .isEmpty());
    EXPECT_EQ(versionOf(kItem), 3);

    // Three different cases in one call: kItem was restored already, kOther is still in the trash,
    // and kThird never was. Only kOther changes, taking version 4.
    runTask(store.trash().restoreItems({kItem, kOther, kThird}));
    EXPECT_TRUE(trashRows().isEmpty());
    EXPECT_EQ(versionOf(kItem), 3);  // not there any more: no bump
    EXPECT_EQ(versionOf(kOther), 4);
    // Asking to restore an item that was never trashed must not create a version row for it.
    EXPECT_FALSE(versionOf(kThird).has_value());
    const QList<LogRecord> skipped =
        log.matching(QStringLiteral("library"), QStringLiteral("restore skipped items not in recently deleted"));
    ASSERT_EQ(skipped.size(), 1);
    // "items" counts what was asked for, not what was skipped: 3 asked and 1 restored means 2
    // skipped.
    EXPECT_EQ(skipped.first().data, (LogFields{{QStringLiteral("items"), QStringLiteral("3")},
                                               {QStringLiteral("restored"), QStringLiteral("1")}}));
}

TEST_F(TrashTest, TrashedBeforeIsStrictlyBeforeTheCutoff) {
    const DateTime cutoff = DateTime::fromLocal(2024, 5, 1, 12);
    // The three times lie one second before the cutoff, exactly on it and 40 days before it. The
    // one on the cutoff must not be reported as expired.
    runTask(store.trash().trashItems({kItem}, cutoff.addSeconds(-1)));
    runTask(store.trash().trashItems({kOther}, cutoff));
    runTask(store.trash().trashItems({kThird}, cutoff.addDays(-40)));
    const QList<ItemId> expired = runTask(store.trash().trashedBefore(cutoff));
    // Compared as sets, because the order of the expired items is not part of what is checked.
    EXPECT_EQ(QSet<ItemId>(expired.begin(), expired.end()), (QSet<ItemId>{kItem, kThird}));
    // The oldest entry is 40 days before the cutoff, so a limit of 41 days before it finds none.
    EXPECT_TRUE(runTask(store.trash().trashedBefore(cutoff.addDays(-41))).isEmpty());
}

TEST_F(TrashTest, PurgingDeletesTrashedItemsForGoodAndTheirUnsharedFiles) {
    // P/shared.mov is named by a row of kItem and by one of kOther. Purging kItem must therefore
    // leave that file out of the journal.
    insertRows({resource(kItem, ResourceKind::photo, QStringLiteral("P/a.jpg")),
                resource(kItem, ResourceKind::pairedVideo, QStringLiteral("P/shared.mov")),
                resource(kOther, ResourceKind::video, QStringLiteral("P/shared.mov")),
                resource(kThird, ResourceKind::photo, QStringLiteral("B/c.jpg"))});
    // A further file of kItem's photo, recorded in another table. A purge has to queue it along
    // with the resource's own path.
    exec(QStringLiteral("INSERT INTO resource_copies VALUES (?, ?, 'photo', 'Album/a.jpg', 100, 'aa', NULL)"),
         {kItem.deviceId, kItem.assetId});
    for (const char* name : {"P/a.jpg", "P/shared.mov", "B/c.jpg", "Album/a.jpg"})
        dir.write(QString::fromLatin1(name), "x");
    runTask(store.trash().trashItems({kItem}, time->now()));
    // Read after the trashing, which has already given kItem a version. A higher number later can
    // then only come from the purge.
    const qint64 before = *versionOf(kItem);

    // The third item is not in the trash: purging it changes nothing of it.
    const QStringList queued = runTask(store.trash().purgeTrashed({kItem, kThird}));
    // The resource path comes before the copy here, while journal() below lists the same two paths
    // in sorted order.
    EXPECT_EQ(queued, (QStringList{QStringLiteral("P/a.jpg"), QStringLiteral("Album/a.jpg")}));
    EXPECT_EQ(journal(), (QStringList{QStringLiteral("Album/a.jpg"), QStringLiteral("P/a.jpg")}));
    EXPECT_TRUE(resourcesOf(kItem).isEmpty());
    EXPECT_GT(*versionOf(kItem), before);  // the version row stays, with a new number
    EXPECT_EQ(resourcesOf(kOther).size(), 1);
    EXPECT_EQ(resourcesOf(kThird).size(), 1);
    EXPECT_EQ(count(QStringLiteral("trashed_items")), 0);
    // Nothing is deleted before the journal is worked off.
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("P/a.jpg"))));

    runTask(store.deletes().processPendingDeletes());
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("P/a.jpg"))));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("Album/a.jpg"))));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("P/shared.mov"))));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("B/c.jpg"))));

    // Purging again finds nothing in the trash.
    EXPECT_TRUE(runTask(store.trash().purgeTrashed({kItem})).isEmpty());
}

TEST_F(TrashTest, UnusedFilesAreDeletedAfterTheirEntriesAreCommitted) {
    insertRows({resource(kItem, ResourceKind::photo, QStringLiteral("P/used.jpg"))});
    for (const char* name : {"P/used.jpg", "P/unused.jpg", "P/stuck.jpg"}) dir.write(QString::fromLatin1(name), "x");
    TempDir outside;
    const QString victim = outside.write(QStringLiteral("outside.txt"), "keep");
    // A relative path that climbs out of the library root and does lead to the existing file.
    // "../outside.txt" below names only a place next to the root.
    const QString escape = QDir(root()).relativeFilePath(victim);

    // Held in an optional so that the flag can be released in the middle of the test, by reset().
    // Until then the file cannot be removed.
    std::optional<ImmutableFile> stuck(std::in_place, dir.filePath(QStringLiteral("P/stuck.jpg")));
    // Without the flag P/stuck.jpg would simply be deleted, and the expectations about a failed
    // delete would not hold.
    if (!stuck->active()) GTEST_SKIP() << "the immutable flag needs root on a file system that has it";
    LogCapture log;
    // Six paths with different fates: one still has a resource row, one can be deleted, one is
    // held, one has no file, and two lead out of the root.
    runTask(store.trash().deleteFilesIfUnused({QStringLiteral("P/used.jpg"), QStringLiteral("P/unused.jpg"),
                                               QStringLiteral("P/stuck.jpg"), QStringLiteral("P/gone.jpg"),
                                               QStringLiteral("../outside.txt"), escape}));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("P/used.jpg"))));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("P/unused.jpg"))));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("P/stuck.jpg"))));
    EXPECT_TRUE(QFile::exists(victim));
    // The file that could not go stays journalled for the next pass.
    EXPECT_EQ(journal(), QStringList{QStringLiteral("P/stuck.jpg")});
    const QList<LogRecord> left =
        log.matching(QStringLiteral("library"), QStringLiteral("file deletes left for later"));
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left.first().level, LogLevel::warning);
    // P/unused.jpg is the one deleted and P/stuck.jpg the one failed. The path without a file and
    // the two outside the root count as neither.
    EXPECT_EQ(dataValue(left.first(), QStringLiteral("deleted")), QStringLiteral("1"));
    EXPECT_EQ(dataValue(left.first(), QStringLiteral("failed")), QStringLiteral("1"));
    EXPECT_NE(dataValue(left.first(), QStringLiteral("error")), QStringLiteral("<absent>"));

    // With the flag gone, the entry left in the journal is enough to finish the delete; the path
    // is not passed in again.
    stuck.reset();
    runTask(store.deletes().processPendingDeletes());
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("P/stuck.jpg"))));
    EXPECT_TRUE(journal().isEmpty());
}

}  // namespace
}  // namespace tl::test
