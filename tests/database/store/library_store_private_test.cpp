/*
 * Checks how the store's private-space part marks items private, queues the moves of their files
 * in and out, and records those moves once done. The tests set up rows with raw SQL or fixture
 * helpers, call store.privateSpace(), then compare several effects of one call: private mark,
 * queued direction, item version, albums version, waiting pushes and the journal of old paths. An
 * item enters with addPrivateItems, gets an outward move from queuePrivateMovesOut, and stays
 * private until finishPrivateMove reports that outward move. Versions count up from step to step,
 * so the order of calls matters.
 */
#include "app/database/store/library_store_private.h"
#include "app/database/store/library_store_albums.h"
#include "app/database/store/library_store_lookups.h"
#include "app/database/store/library_store_motion.h"
#include "tests/database/database_test_support.h"
#include "tests/database/store/store_fixture.h"

namespace tl::test {
namespace {

const ItemId kItem{QStringLiteral("phoneA"), QStringLiteral("asset-1")};
const ItemId kOther{QStringLiteral("phoneA"), QStringLiteral("asset-2")};
const ItemId kThird{QStringLiteral("phoneB"), QStringLiteral("asset-3")};
const ItemId kLoner{QStringLiteral("phoneB"), QStringLiteral("asset-4")};

class PrivateTest : public StoreTest {
protected:
    // Has three outcomes: true for a queued inward move, false for an outward one, and nullopt
    // when the item has no row in the queue. Comparing the result with false therefore fails for
    // an item that is not queued at all.
    std::optional<bool> moveDirection(const ItemId& item) {
        return runTask(database->read([item](DatabaseConnection& connection) {
            const auto row = connection.selectOne<PrivateMovesTable>(
                QStringLiteral("WHERE device_id = ? AND asset_id = ?"), {item.deviceId, item.assetId});
            return row ? std::optional<bool>(row->inward) : std::nullopt;
        }));
    }
    bool isPrivate(const ItemId& item) { return runTask(store.privateSpace().isPrivate(item.deviceId, item.assetId)); }
    qint64 albumsVersion() { return runTask(store.albums().albumsVersion()); }
    // Plants a copy row without going through the store. The values are given by position, so a
    // change of the table's columns has to be followed here. The kind is 'photo' whatever the
    // path, and an absent time is stored as an empty SqlValue, which marks the file as present.
    void addCopy(const ItemId& item, const QString& path, const std::optional<DateTime>& missing = std::nullopt) {
        exec(QStringLiteral("INSERT INTO resource_copies VALUES (?, ?, 'photo', ?, 100, 'aa', ?)"),
             {item.deviceId, item.assetId, path, missing ? SqlValue(*missing) : SqlValue()});
    }
    // Reads the table from the database file itself; sorting by path keeps the result independent
    // of insertion order.
    QStringList journal() {
        return rawTexts(LibraryDatabase::databaseFile(root()),
                        QStringLiteral("SELECT path FROM pending_deletes ORDER BY path"));
    }
};

TEST_F(PrivateTest, AddingItemsMakesThemPrivateOnceAndAlwaysQueuesTheMoveIn) {
    // Only kOther is in an album, so the albums version can show whether album membership is what
    // raises it.
    exec(QStringLiteral("INSERT INTO user_album_members VALUES ('album', ?, ?, 0)"), {kOther.deviceId, kOther.assetId});
    for (const ItemId& item : {kItem, kOther})
        exec(QStringLiteral("INSERT INTO pending_pushes VALUES ('phoneC', ?, ?, 0)"), {item.deviceId, item.assetId});

    // The result counts items that became private now, not items passed in.
    EXPECT_EQ(runTask(store.privateSpace().addPrivateItems({kItem}, time->now())), 1);
    EXPECT_TRUE(isPrivate(kItem));
    EXPECT_EQ(versionOf(kItem), 1);
    EXPECT_EQ(moveDirection(kItem), true);
    // Two pushes were planted; the one for kItem is dropped and the one for kOther, not private
    // yet, stays.
    EXPECT_EQ(count(QStringLiteral("pending_pushes")), 1);
    EXPECT_EQ(albumsVersion(), 0);  // not in an album

    // The item's files were on their way out again; adding it again turns the move round.
    runTask(store.privateSpace().queuePrivateMovesOut({kItem}));
    EXPECT_EQ(moveDirection(kItem), false);
    // A new push for an item that is private already: the next call must clear it too, although it
    // has no private mark left to add.
    exec(QStringLiteral("INSERT INTO pending_pushes VALUES ('phoneD', ?, ?, 0)"), {kItem.deviceId, kItem.assetId});
    // kItem was private before, so of the two items only kOther counts.
    EXPECT_EQ(runTask(store.privateSpace().addPrivateItems({kItem, kOther}, time->now())), 1);
    EXPECT_EQ(versionOf(kItem), 1);
    // Versions come from one library-wide counter: kItem took 1 and keeps it, so kOther gets 2.
    EXPECT_EQ(versionOf(kOther), 2);
    EXPECT_EQ(moveDirection(kItem), true);
    EXPECT_EQ(moveDirection(kOther), true);
    EXPECT_EQ(count(QStringLiteral("pending_pushes")), 0);
    // kOther is the first album member to become private, which moves the albums version from 0 to
    // 1.
    EXPECT_EQ(albumsVersion(), 1);
    EXPECT_TRUE(runTask(store.privateSpace().isPrivateMovePending(kOther.deviceId, kOther.assetId)));
    EXPECT_FALSE(runTask(store.privateSpace().isPrivateMovePending(kThird.deviceId, kThird.assetId)));
}

TEST_F(PrivateTest, AnItemLeavesThePrivateSpaceWhenItsOutwardMoveFinishes) {
    exec(QStringLiteral("INSERT INTO user_album_members VALUES ('album', ?, ?, 0)"), {kItem.deviceId, kItem.assetId});
    runTask(store.privateSpace().addPrivateItems({kItem}, time->now()));
    // The second argument names the direction that has finished. An inward finish drops the queue
    // row but leaves the private mark and the version alone.
    runTask(store.privateSpace().finishPrivateMove(kItem, true));
    EXPECT_FALSE(moveDirection(kItem).has_value());
    EXPECT_TRUE(isPrivate(kItem));
    EXPECT_EQ(versionOf(kItem), 1);

    // Only private items get an outward move.
    runTask(store.privateSpace().queuePrivateMovesOut({kItem, kThird}));
    // Queuing the way out does not end privacy; the item stays private until its files have been
    // moved.
    EXPECT_TRUE(isPrivate(kItem));
    EXPECT_TRUE(runTask(store.privateSpace().hasPrivateMoveDirection(kItem, false)));
    EXPECT_FALSE(runTask(store.privateSpace().hasPrivateMoveDirection(kItem, true)));
    EXPECT_FALSE(runTask(store.privateSpace().hasPrivateMoveDirection(kThird, false)));
    EXPECT_FALSE(moveDirection(kThird).has_value());

    // Turned inward meanwhile: the outward finish is not this move and changes nothing.
    runTask(store.privateSpace().addPrivateItems({kItem}, time->now()));
    // The reported direction has to match the queued one. Here false meets a queued true, so the
    // row stays and the item remains private.
    runTask(store.privateSpace().finishPrivateMove(kItem, false));
    EXPECT_TRUE(isPrivate(kItem));
    EXPECT_EQ(moveDirection(kItem), true);
    EXPECT_EQ(versionOf(kItem), 1);
    // Making the album member private has raised this version already, so the last step is
    // compared with the value at this point rather than with a fixed number.
    const qint64 albums = albumsVersion();

    runTask(store.privateSpace().queuePrivateMovesOut({kItem}));
    // Now the directions agree: the queue row and the private mark go together, the item version
    // rises from 1 to 2 and the albums version by one.
    runTask(store.privateSpace().finishPrivateMove(kItem, false));
    EXPECT_FALSE(isPrivate(kItem));
    EXPECT_FALSE(moveDirection(kItem).has_value());
    EXPECT_EQ(versionOf(kItem), 2);
    EXPECT_EQ(albumsVersion(), albums + 1);
}

TEST_F(PrivateTest, ItemsThatShareFilesMoveTogether) {
    insertRows({resource(kItem, ResourceKind::photo, QStringLiteral("P/a.jpg")),
                resource(kOther, ResourceKind::photo, QStringLiteral("P/b.jpg")),
                resource(kThird, ResourceKind::photo, QStringLiteral("B/c.jpg")),
                resource(kThird, ResourceKind::pairedVideo, QStringLiteral("B/shared.mov")),
                resource(kLoner, ResourceKind::photo, QStringLiteral("B/d.jpg"))});
    // The first item's photo is also recorded as a copy of the second; the third shares a file only with
    // the second.
    addCopy(kOther, QStringLiteral("P/a.jpg"));
    // This copy has kind 'photo' while kThird holds the same path as a paired video, so the two
    // items are linked by path alone, not by kind.
    addCopy(kOther, QStringLiteral("B/shared.mov"));

    // Sharing is followed through a chain: P/a.jpg leads from kItem to kOther, and B/shared.mov
    // from there to kThird, which has no file in common with kItem.
    EXPECT_EQ(runTask(store.privateSpace().itemsSharingFiles({kItem})), (QList<ItemId>{kItem, kOther, kThird}));
    EXPECT_EQ(runTask(store.privateSpace().itemsSharingFiles({kThird})), (QList<ItemId>{kThird, kOther, kItem}));
    // Lists are compared, so order counts. The item given last comes out first, with its whole
    // group, before kLoner, which shares nothing.
    EXPECT_EQ(runTask(store.privateSpace().itemsSharingFiles({kLoner, kItem})),
              (QList<ItemId>{kItem, kOther, kThird, kLoner}));
    // Items without any row are still given back.
    const ItemId unknown{QStringLiteral("x"), QStringLiteral("y")};
    EXPECT_EQ(runTask(store.privateSpace().itemsSharingFiles({unknown})), QList<ItemId>{unknown});
}

TEST_F(PrivateTest, RecordingAMovedMainFileFollowsItAndJournalsTheOldPath) {
    insertRows({resource(kItem, ResourceKind::photo, QStringLiteral("P/a.jpg")),
                resource(kItem, ResourceKind::pairedVideo, QStringLiteral("P/a.mov"))});
    // The motion photo row names the paired video's path a second time and has to follow when that
    // file moves.
    exec(QStringLiteral("INSERT INTO motion_photos VALUES (?, ?, 'o', 1, 's', 1, 'v', 1, 'P/a.mov', x'', x'', 'done')"),
         {kItem.deviceId, kItem.assetId});

    // The arguments after the item say whether the row is a copy, its old path, its kind, whether
    // the file was present, and its new path. The result lists the old paths that were journalled.
    EXPECT_EQ(runTask(store.privateSpace().recordPrivateFileMove(kItem, false, QStringLiteral("P/a.mov"),
                                                                 ResourceKind::pairedVideo, true,
                                                                 QStringLiteral(".private/P/a.mov"))),
              QStringList{QStringLiteral("P/a.mov")});
    const QList<LibraryResource> rows = resourcesOf(kItem);
    EXPECT_EQ(rows[0].path, QStringLiteral(".private/P/a.mov"));  // paired_video sorts first
    EXPECT_FALSE(rows[0].missingSince.has_value());
    // Moving a file that is present gives the item no version; the row simply points elsewhere.
    EXPECT_FALSE(versionOf(kItem).has_value());
    EXPECT_EQ(runTask(store.motion().findMotionPhoto(kItem.deviceId, kItem.assetId))->videoPath,
              QStringLiteral(".private/P/a.mov"));

    // A file found missing by the mover is marked now, which phones learn of.
    EXPECT_EQ(
        runTask(store.privateSpace().recordPrivateFileMove(kItem, false, QStringLiteral("P/a.jpg"), ResourceKind::photo,
                                                           false, QStringLiteral(".private/P/a.jpg"))),
        QStringList{QStringLiteral("P/a.jpg")});
    EXPECT_EQ(resourcesOf(kItem)[1].missingSince, time->now());
    EXPECT_EQ(versionOf(kItem), 1);

    // Moved back while still missing: the earlier time stays and nothing new is announced.
    const DateTime found = time->now();
    // The clock moves on two days so that a kept missing time can be told from a newly written
    // one.
    time->setNow(time->now().addDays(2));
    runTask(store.privateSpace().recordPrivateFileMove(kItem, false, QStringLiteral(".private/P/a.jpg"),
                                                       ResourceKind::photo, false, QStringLiteral("P/a.jpg")));
    EXPECT_EQ(resourcesOf(kItem)[1].missingSince, found);
    EXPECT_EQ(resourcesOf(kItem)[1].path, QStringLiteral("P/a.jpg"));
    EXPECT_EQ(versionOf(kItem), 1);

    // No row of that kind at that path: nothing changes and nothing is journalled.
    EXPECT_TRUE(runTask(store.privateSpace().recordPrivateFileMove(kItem, false, QStringLiteral("P/a.jpg"),
                                                                   ResourceKind::pairedVideo, true,
                                                                   QStringLiteral(".private/x")))
                    .isEmpty());
    // One path for each of the three moves that found a row: P/a.mov, P/a.jpg and
    // .private/P/a.jpg. The last call matched nothing and added none, because path and kind must
    // both fit.
    EXPECT_EQ(journal().size(), 3);
}

TEST_F(PrivateTest, RecordingAMovedCopyRewritesItsRowAndKeepsSharedPaths) {
    insertRows({resource(kOther, ResourceKind::photo, QStringLiteral("Album/a.jpg"))});
    // A fixed time, unlike the test clock's, so an overwritten mark would show.
    const DateTime earlier = DateTime::fromLocal(2024, 1, 2, 3, 4, 5);
    addCopy(kItem, QStringLiteral("Album/a.jpg"), earlier);
    addCopy(kItem, QStringLiteral("Album/b.jpg"));

    // The old path is still the other item's file: it is not journalled.
    EXPECT_TRUE(runTask(store.privateSpace().recordPrivateFileMove(kItem, true, QStringLiteral("Album/a.jpg"),
                                                                   ResourceKind::photo, false,
                                                                   QStringLiteral(".private/Album/a.jpg")))
                    .isEmpty());
    EXPECT_EQ(runTask(store.privateSpace().recordPrivateFileMove(kItem, true, QStringLiteral("Album/b.jpg"),
                                                                 ResourceKind::photo, true,
                                                                 QStringLiteral(".private/Album/b.jpg"))),
              QStringList{QStringLiteral("Album/b.jpg")});
    const QList<ResourceCopy> copies = runTask(store.lookups().copiesOf(kItem.deviceId, kItem.assetId));
    ASSERT_EQ(copies.size(), 2);
    // Keyed by path, so the check does not depend on the order in which copiesOf returns the rows.
    QHash<QString, std::optional<DateTime>> marks;
    for (const ResourceCopy& copy : copies) marks.insert(copy.path, copy.missingSince);
    EXPECT_EQ(marks.value(QStringLiteral(".private/Album/a.jpg")), earlier);
    // QHash::value gives an empty optional for an absent key too, so the key must be proved
    // present before an empty mark means anything.
    ASSERT_TRUE(marks.contains(QStringLiteral(".private/Album/b.jpg")));
    EXPECT_FALSE(marks.value(QStringLiteral(".private/Album/b.jpg")).has_value());
    EXPECT_FALSE(versionOf(kItem).has_value());  // copies bump nothing
    // The copy left Album/b.jpg in the call before, so no row matches the old path and nothing is
    // journalled.
    EXPECT_TRUE(
        runTask(store.privateSpace().recordPrivateFileMove(kItem, true, QStringLiteral("Album/b.jpg"),
                                                           ResourceKind::photo, true, QStringLiteral("elsewhere.jpg")))
            .isEmpty());
}

TEST_F(PrivateTest, ThePasswordRecordIsStoredUnchangedAndRemovedWithNone) {
    EXPECT_FALSE(runTask(store.privateSpace().readPrivateSpaceRecord()).has_value());
    // The uneven spacing, inside and outside the quoted value, would be lost if the record were
    // parsed and written again instead of kept as plain text.
    const QString record = QStringLiteral("{\"v\":1, \"salt\":\"  x \"}");
    runTask(store.privateSpace().writePrivateSpaceRecord(record));
    EXPECT_EQ(runTask(store.privateSpace().readPrivateSpaceRecord()), record);
    runTask(store.privateSpace().writePrivateSpaceRecord(QStringLiteral("second")));
    EXPECT_EQ(runTask(store.privateSpace().readPrivateSpaceRecord()), QStringLiteral("second"));
    runTask(store.privateSpace().writePrivateSpaceRecord(std::nullopt));
    EXPECT_FALSE(runTask(store.privateSpace().readPrivateSpaceRecord()).has_value());
    // Writing nullopt deletes the row; a row left behind with an empty value would still be
    // counted.
    EXPECT_EQ(count(QStringLiteral("library_settings")), 0);
}

TEST_F(PrivateTest, TheQueueIsListedInOrderAndCountedWithThePrivateItems) {
    EXPECT_TRUE(runTask(store.privateSpace().privateMoves()).isEmpty());
    EXPECT_EQ(runTask(store.privateSpace().privateMoveCount()), 0);
    runTask(store.privateSpace().addPrivateItems({kOther, kItem}, time->now()));
    // kOther leaves the queue but stays private, which makes the two counts at the end differ.
    runTask(store.privateSpace().finishPrivateMove(kOther, true));
    runTask(store.privateSpace().addPrivateItems({kThird}, time->now()));
    // Turning a move round keeps its place in the queue.
    runTask(store.privateSpace().queuePrivateMovesOut({kItem}));

    const QList<PrivateMove> moves = runTask(store.privateSpace().privateMoves());
    ASSERT_EQ(moves.size(), 2);
    // kItem was queued before kThird and keeps first place, though its direction changed after
    // kThird came in.
    EXPECT_EQ(moves[0], (PrivateMove{kItem.deviceId, kItem.assetId, false}));
    EXPECT_EQ(moves[1], (PrivateMove{kThird.deviceId, kThird.assetId, true}));
    EXPECT_EQ(runTask(store.privateSpace().privateMoveCount()), 2);
    // All three items count: kOther with its move finished, kItem on its way out and kThird on its
    // way in.
    EXPECT_EQ(runTask(store.privateSpace().privateItemCount()), 3);
}

TEST_F(PrivateTest, ItemsBecomePrivateAndTheRecordGoesOnlyAsTheRecordAllows) {
    // Without a record nothing becomes private.
    EXPECT_EQ(runTask(store.privateSpace().addPrivateItemsIfSetUp({kItem}, time->now())), std::nullopt);
    // The nullopt above means that no record exists, as opposed to 0 for nothing newly private;
    // neither a mark nor a move may be left behind.
    EXPECT_EQ(count(QStringLiteral("private_items")), 0);
    EXPECT_EQ(count(QStringLiteral("private_moves")), 0);

    runTask(store.privateSpace().writePrivateSpaceRecord(QStringLiteral("record")));
    EXPECT_EQ(runTask(store.privateSpace().addPrivateItemsIfSetUp({kItem, kOther}, time->now())), 2);
    // While items are private the record stays.
    EXPECT_FALSE(runTask(store.privateSpace().removePrivateSpaceRecordIfEmpty()));
    EXPECT_EQ(runTask(store.privateSpace().readPrivateSpaceRecord()), QStringLiteral("record"));

    // Empties the table directly, so the record's removal can be checked without finishing an
    // outward move for each item.
    exec(QStringLiteral("DELETE FROM private_items"));
    EXPECT_TRUE(runTask(store.privateSpace().removePrivateSpaceRecordIfEmpty()));
    EXPECT_FALSE(runTask(store.privateSpace().readPrivateSpaceRecord()).has_value());
}

}  // namespace
}  // namespace tl::test
