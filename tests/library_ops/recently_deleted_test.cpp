/*
 * Runs the recently deleted area against a real library in a folder and checks each step in the
 * database, on disk and in the log. The fixture gives two items one common file, so that deleting
 * has to tell files still named by another item from files nobody needs. Items go into the area by
 * trashing and leave it by restoring, deleting for good or expiring, and expiry also finishes
 * deletes that an earlier run left in the journal. The counts in the log follow the items a caller
 * passed, not always those that changed.
 */
#include "app/library_ops/recently_deleted.h"
#include "app/database/store/library_store_trash.h"
#include "tests/library_ops/library_ops_fixture.h"

#include <QFile>

#include <stop_token>

namespace tl::test {
namespace {

const ItemId kItem{QStringLiteral("phoneA"), QStringLiteral("asset-1")};
const ItemId kOther{QStringLiteral("phoneA"), QStringLiteral("asset-2")};
const ItemId kThird{QStringLiteral("phoneB"), QStringLiteral("asset-3")};

using Fields = LogFields;

class RecentlyDeletedTest : public LibraryOpsTest {
protected:
    RecentlyDeletedTest() {
        // Four rows name three files: P/shared.mov belongs to kItem as its paired video and to
        // kOther as its video.
        insertRows({resource(kItem, ResourceKind::photo, QStringLiteral("P/a.jpg")),
                    resource(kItem, ResourceKind::pairedVideo, QStringLiteral("P/shared.mov")),
                    resource(kOther, ResourceKind::video, QStringLiteral("P/shared.mov")),
                    resource(kThird, ResourceKind::photo, QStringLiteral("B/c.jpg"))});
        for (const char* name : {"P/a.jpg", "P/shared.mov", "B/c.jpg"}) dir.write(QString::fromLatin1(name), "x");
    }
    bool onDisk(const char* path) const { return QFile::exists(dir.filePath(QString::fromLatin1(path))); }
    // Reads the table straight from the database file, so the result does not depend on the code
    // under test. The sorting gives the lists a fixed order to compare with.
    QStringList trashed() {
        return rawTexts(LibraryDatabase::databaseFile(root()),
                        QStringLiteral("SELECT asset_id FROM trashed_items ORDER BY asset_id"));
    }

    RecentlyDeleted area{shared};
};

TEST_F(RecentlyDeletedTest, TrashAndRestoreLogEveryItemGiven) {
    // Trashed before the capture starts, so the next call meets one item already in the area and
    // one new one.
    runTask(area.trashItems({kItem}));
    LogCapture log;
    runTask(area.trashItems({kItem, kOther}));
    EXPECT_EQ(onlyRecord(log, QStringLiteral("already in recently deleted")), (Fields{{"items", "1"}}));
    EXPECT_EQ(onlyRecord(log, QStringLiteral("trashed")), (Fields{{"items", "2"}}));
    EXPECT_EQ(trashed(), (QStringList{kItem.assetId, kOther.assetId}));

    LogCapture restoring;
    runTask(area.restoreItems({kThird}));
    // Nothing was restored, yet the "restored" record below counts one item, because it counts
    // what was asked for.
    EXPECT_EQ(onlyRecord(restoring, QStringLiteral("restore skipped items not in recently deleted")),
              (Fields{{"items", "1"}, {"restored", "0"}}));
    EXPECT_EQ(onlyRecord(restoring, QStringLiteral("restored")), (Fields{{"items", "1"}}));
    // A skipped item gets no new version, so nobody is told of a change that did not happen.
    EXPECT_FALSE(versionOf(kThird).has_value());
    // The skip is logged before the operation's own record.
    const QList<LogRecord> records = restoring.records();
    ASSERT_GE(records.size(), 2);
    EXPECT_EQ(records.last().message, QStringLiteral("restored"));
}

TEST_F(RecentlyDeletedTest, DeletingForGoodKeepsFilesOfSurvivingItems) {
    runTask(area.trashItems({kItem}));
    LogCapture log;
    // The third item is not in the area: it is left as it is but counted in the record.
    runTask(area.deleteForGood({kItem, kThird}));
    // Two items were given. One file went: P/a.jpg, while P/shared.mov stays because kOther still
    // names it.
    EXPECT_EQ(onlyRecord(log, QStringLiteral("deleted for good")), (Fields{{"items", "2"}, {"files", "1"}}));
    EXPECT_FALSE(onDisk("P/a.jpg"));
    EXPECT_TRUE(onDisk("P/shared.mov"));
    EXPECT_TRUE(onDisk("B/c.jpg"));
    EXPECT_TRUE(resourcesOf(kItem).isEmpty());
    EXPECT_EQ(resourcesOf(kThird).size(), 1);
    // The journal of files to remove is empty again once the files have gone; a row left here
    // would be taken up by the next expiry.
    EXPECT_EQ(count(QStringLiteral("pending_deletes")), 0);

    // The last item naming the shared file takes it along.
    runTask(area.trashItems({kOther}));
    runTask(area.deleteForGood({kOther}));
    EXPECT_FALSE(onDisk("P/shared.mov"));

    LogCapture nothing;
    // An empty list is no operation at all and leaves no record.
    runTask(area.deleteForGood({}));
    EXPECT_TRUE(nothing.records().isEmpty());
}

TEST_F(RecentlyDeletedTest, ExpiryTakesItemsOlderThanThirtyDaysAndLeftOverDeletes) {
    const DateTime now = time->now();
    // Goes through the store because the area's own trashItems takes no time. The limit is
    // 2,592,000 seconds, and an item exactly that old is kept.
    runTask(store.trash().trashItems({kItem}, now.addSeconds(-30 * 24 * 3600)));       // exactly 30 days: stays
    runTask(store.trash().trashItems({kOther}, now.addSeconds(-30 * 24 * 3600 - 1)));  // one second more: goes
    // A delete journalled by a run that stopped before its files went.
    dir.write(QStringLiteral("P/left.jpg"), "x");
    exec(QStringLiteral("INSERT INTO pending_deletes (path) VALUES ('P/left.jpg')"));

    LogCapture log;
    runTask(area.expire({}));
    EXPECT_FALSE(onDisk("P/left.jpg"));
    EXPECT_EQ(onlyRecord(log, QStringLiteral("trash expired")), (Fields{{"items", "1"}}));
    // No file is counted: kOther's one file is still named by kItem, and the left-over P/left.jpg
    // is not part of this record.
    EXPECT_EQ(onlyRecord(log, QStringLiteral("deleted for good")), (Fields{{"items", "1"}, {"files", "0"}}));
    EXPECT_EQ(trashed(), QStringList{kItem.assetId});
    EXPECT_TRUE(resourcesOf(kOther).isEmpty());
    EXPECT_TRUE(onDisk("P/shared.mov"));  // the item still in the area names it

    // Nothing to do: nothing logged.
    LogCapture quiet;
    runTask(area.expire({}));
    EXPECT_TRUE(quiet.records().isEmpty());
}

TEST_F(RecentlyDeletedTest, ExpiryFailuresAreLoggedOnlyWhileTheLibraryIsOpen) {
    // With the database closed, expiry fails in both rounds; just the stop token differs.
    runTask(database->close());
    for (const bool open : {true, false}) {
        LogCapture log;
        // A new source for each round, as a stop once requested cannot be taken back.
        std::stop_source session;
        if (!open) session.request_stop();
        // Expiry reports its failure through the log and does not throw, whether the session goes
        // on or not.
        EXPECT_NO_THROW(runTask(area.expire(session.get_token())));
        const QList<LogRecord> failed = log.matching(QStringLiteral("library"), QStringLiteral("expiry failed"));
        ASSERT_EQ(failed.size(), open ? 1 : 0);
        if (open) {
            EXPECT_EQ(failed.first().level, LogLevel::warning);
            EXPECT_NE(dataValue(failed.first(), QStringLiteral("error")), QStringLiteral("<absent>"));
        }
    }
}

}  // namespace
}  // namespace tl::test
