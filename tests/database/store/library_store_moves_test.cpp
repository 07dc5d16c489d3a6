/*
 * Checks the journal that file moves go through: recordPendingMoves notes the planned paths, and
 * commitPendingMoves rewrites the rows that name the old paths and empties the journal. Entries
 * can also be dropped without a commit, for one item at a time. The other tests cover the
 * questions asked around a move: whether a path is already in use, and whether an item is settled
 * enough to be moved. Results are read straight from the tables where the store's own answer would
 * not be enough proof.
 */
#include "tests/database/store/store_fixture.h"

#include "app/database/sqlite_handle.h"
#include "app/database/store/library_store_lookups.h"
#include "app/database/store/library_store_moves.h"

namespace tl::test {
namespace {

// kItem is the one being moved, kSharing sits on another device but can name the same file, and
// kBystander shares only the device with kItem and must stay untouched.
const ItemId kItem{QStringLiteral("phoneA"), QStringLiteral("asset-1")};
const ItemId kSharing{QStringLiteral("phoneB"), QStringLiteral("asset-2")};
const ItemId kBystander{QStringLiteral("phoneA"), QStringLiteral("asset-3")};

class MovesTest : public StoreTest {
protected:
    // Sorting by from_path makes first() predictable: P/a.jpg comes before P/a.mov.
    QList<PendingMove> journal() {
        return runTask(database->read([](DatabaseConnection& connection) {
            return connection.select<PendingMovesTable>(QStringLiteral("ORDER BY from_path"));
        }));
    }
    // The item needs a motion_photos row, since the result is dereferenced without a check.
    QString motionVideoPath(const ItemId& item) {
        return runTask(database->read([item](DatabaseConnection& connection) {
            return *connection.queryValue<QString>(
                QStringLiteral("SELECT video_path FROM motion_photos WHERE device_id = ? AND asset_id = ?"),
                {item.deviceId, item.assetId});
        }));
    }
    // Only the item, the video path and the stage vary, because they are all that these tests
    // depend on.
    void addMotionRow(const ItemId& item, const QString& videoPath, const QString& stage) {
        exec(QStringLiteral("INSERT INTO motion_photos VALUES (?, ?, 'o', 1, 's', 1, 'v', 1, ?, x'', x'', ?)"),
             {item.deviceId, item.assetId, videoPath, stage});
    }
};

// The move is recorded for kItem alone, but rows are matched by path, so kSharing's row for
// P/a.jpg has to follow the file as well.
TEST_F(MovesTest, CommittingMovesEveryRowThatNamesTheOldPath) {
    insertRows({resource(kItem, ResourceKind::photo, QStringLiteral("P/a.jpg")),
                resource(kItem, ResourceKind::pairedVideo, QStringLiteral("P/a.mov")),
                resource(kSharing, ResourceKind::photo, QStringLiteral("P/a.jpg")),
                resource(kBystander, ResourceKind::photo, QStringLiteral("P/c.jpg"))});
    // This copy names the moved path on purpose, to show that a commit leaves resource_copies
    // alone.
    exec(QStringLiteral("INSERT INTO resource_copies VALUES (?, ?, 'photo', 'P/a.jpg', 100, 'aa', NULL)"),
         {kBystander.deviceId, kBystander.assetId});
    addMotionRow(kItem, QStringLiteral("P/a.mov"), QStringLiteral("done"));
    // Sets the highest version to 7, so the two moved items must receive 8 and 9.
    exec(QStringLiteral("INSERT INTO item_versions VALUES (?, ?, 7)"), {kBystander.deviceId, kBystander.assetId});

    // This only writes the journal, and it has to come before the commit, which takes its paths
    // from there.
    runTask(store.moves().recordPendingMoves(kItem.deviceId, kItem.assetId,
                                             {{QStringLiteral("P/a.jpg"), QStringLiteral("T/a.jpg"), 100},
                                              {QStringLiteral("P/a.mov"), QStringLiteral("T/a.mov"), 100}}));
    ASSERT_EQ(journal().size(), 2);
    EXPECT_EQ(journal().first().toPath, QStringLiteral("T/a.jpg"));

    runTask(store.moves().commitPendingMoves(kItem.deviceId, kItem.assetId));
    for (const LibraryResource& row : resourcesOf(kItem)) {
        EXPECT_TRUE(row.path.startsWith(QStringLiteral("T/"))) << row.toString().toStdString();
        EXPECT_TRUE(row.placed);
    }
    const QList<LibraryResource> sharing = resourcesOf(kSharing);
    EXPECT_EQ(sharing.first().path, QStringLiteral("T/a.jpg"));
    EXPECT_TRUE(sharing.first().placed);
    EXPECT_EQ(motionVideoPath(kItem), QStringLiteral("T/a.mov"));
    // Copies stay where they are, and an item without a moved row keeps its version.
    EXPECT_EQ(runTask(store.lookups().copiesOf(kBystander.deviceId, kBystander.assetId)).first().path,
              QStringLiteral("P/a.jpg"));
    EXPECT_FALSE(resourcesOf(kBystander).first().placed);
    // The versions are compared as a set because which of the two items gets 8 and which gets 9
    // does not matter.
    EXPECT_EQ(versionOf(kBystander), 7);
    // Each item with a moved row gets one new version.
    EXPECT_EQ((QSet<qint64>{*versionOf(kItem), *versionOf(kSharing)}), (QSet<qint64>{8, 9}));
    EXPECT_TRUE(journal().isEmpty());
}

TEST_F(MovesTest, ASourcePathCanBeJournalledOnlyOnce) {
    runTask(store.moves().recordPendingMoves(kSharing.deviceId, kSharing.assetId,
                                             {{QStringLiteral("P/a.jpg"), QStringLiteral("X/a.jpg"), 1}}));
    // P/b.jpg comes first and is acceptable by itself; the clash with kSharing's entry arises only
    // at P/a.jpg. A call that was not atomic would therefore leave P/b.jpg behind and two rows in
    // the journal.
    EXPECT_THROW(runTask(store.moves().recordPendingMoves(kItem.deviceId, kItem.assetId,
                                                          {{QStringLiteral("P/b.jpg"), QStringLiteral("T/b.jpg"), 1},
                                                           {QStringLiteral("P/a.jpg"), QStringLiteral("T/a.jpg"), 1}})),
                 SqliteError);
    // The whole journal of the failed call is rolled back.
    const QList<PendingMove> rows = journal();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().deviceId, kSharing.deviceId);
}

TEST_F(MovesTest, TheJournalIsReadByItemAndClearedPerItem) {
    runTask(store.moves().recordPendingMoves(kItem.deviceId, kItem.assetId,
                                             {{QStringLiteral("P/a.jpg"), QStringLiteral("T/a.jpg"), 1},
                                              {QStringLiteral("P/a.mov"), QStringLiteral("T/a.mov"), 1}}));
    runTask(store.moves().recordPendingMoves(kSharing.deviceId, kSharing.assetId,
                                             {{QStringLiteral("B/b.jpg"), QStringLiteral("T/b.jpg"), 1}}));
    const auto groups = runTask(store.moves().pendingMovesByItem());
    ASSERT_EQ(groups.size(), 2);
    // Collected into a hash and sorted, so the test depends neither on the order of the groups nor
    // on the order of moves inside one.
    QHash<ItemId, QStringList> sources;
    for (const auto& [item, moves] : groups)
        for (const PendingMove& move : moves) sources[item] << move.fromPath;
    for (QStringList& paths : sources) paths.sort();
    EXPECT_EQ(sources.value(kItem), (QStringList{QStringLiteral("P/a.jpg"), QStringLiteral("P/a.mov")}));
    EXPECT_EQ(sources.value(kSharing), QStringList{QStringLiteral("B/b.jpg")});

    // Removes both of kItem's entries in one call, taking the journal from three rows to the one
    // of kSharing.
    runTask(store.moves().clearPendingMove(kItem.deviceId, kItem.assetId));
    EXPECT_EQ(journal().size(), 1);
    // Takes the caller's connection, so the deletion can be part of a larger write, and returns
    // the number of rows removed.
    EXPECT_EQ(runTask(database->write([this](DatabaseConnection& connection) {
                  return store.moves().deletePendingMoveRows(connection, kSharing.deviceId, kSharing.assetId);
              })),
              1);
    EXPECT_TRUE(runTask(store.moves().pendingMovesByItem()).isEmpty());
}

TEST_F(MovesTest, APathIsInUseWhenARowOrTheJournalNamesIt) {
    insertRows({resource(kItem, ResourceKind::photo, QStringLiteral("P/a.jpg"))});
    // The last column marks this copy as missing, yet its path still counts as in use.
    exec(QStringLiteral("INSERT INTO resource_copies VALUES (?, ?, 'photo', 'Album/a.jpg', 100, 'aa', ?)"),
         {kItem.deviceId, kItem.assetId, time->now()});
    runTask(store.moves().recordPendingMoves(kSharing.deviceId, kSharing.assetId,
                                             {{QStringLiteral("B/from.jpg"), QStringLiteral("T/to.jpg"), 1}}));
    // Both ends of a journalled move are taken, the source and the target. The final case shows
    // that the comparison is case-sensitive: P/a.jpg is in use, p/A.jpg is not.
    const std::pair<const char*, bool> cases[] = {
        {"P/a.jpg", true},  {"Album/a.jpg", true}, {"B/from.jpg", true},
        {"T/to.jpg", true}, {"T/a.jpg", false},    {"p/A.jpg", false},
    };
    for (const auto& [path, inUse] : cases)
        EXPECT_EQ(runTask(store.moves().isPathInUse(QString::fromLatin1(path))), inUse) << path;
}

// An item qualifies when it has rows, none of them is missing, and no trash entry, upload or
// unfinished split is pending for it.
TEST_F(MovesTest, OnlyWholeSettledItemsAreMovable) {
    const auto movable = [this](const ItemId& item) {
        return runTask(store.moves().movableItemRows(item.deviceId, item.assetId));
    };
    insertRows({resource(kItem, ResourceKind::photo, QStringLiteral("P/a.jpg")),
                resource(kItem, ResourceKind::pairedVideo, QStringLiteral("P/a.mov"))});
    const auto rows = movable(kItem);
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(rows->size(), 2);
    EXPECT_FALSE(movable(kSharing).has_value());  // no rows at all

    // Each of these makes the item unmovable, and undoing it makes the item movable again.
    const SqlArgs key{kItem.deviceId, kItem.assetId};
    // The order matters for the last two pairs: the fourth leaves its motion_photos row at stage
    // done, which must not block, and the fifth needs that row to set it to copies. The first pair
    // marks only the video as missing, and that is enough to hold back the whole item.
    const std::pair<QString, QString> blockers[] = {
        {QStringLiteral("UPDATE library_resources SET missing_since = 1 WHERE kind = 'paired_video'"),
         QStringLiteral("UPDATE library_resources SET missing_since = NULL")},
        {QStringLiteral("INSERT INTO trashed_items VALUES (?, ?, 0)"), QStringLiteral("DELETE FROM trashed_items")},
        {QStringLiteral("INSERT INTO pending_uploads VALUES ('u', ?, ?, 'photo', 'f', 1, 0, 0, 'photo', 0)"),
         QStringLiteral("DELETE FROM pending_uploads")},
        {QStringLiteral(
             "INSERT INTO motion_photos VALUES (?, ?, 'o', 1, 's', 1, 'v', 1, 'P/a.mov', x'', x'', 'files')"),
         QStringLiteral("UPDATE motion_photos SET stage = 'done'")},
        {QStringLiteral("UPDATE motion_photos SET stage = 'copies'"), QStringLiteral("DELETE FROM motion_photos")},
    };
    for (const auto& [block, unblock] : blockers) {
        // Only the INSERT statements have placeholders; the UPDATE ones must run with no arguments
        // bound.
        exec(block, block.contains(QLatin1Char('?')) ? key : SqlArgs{});
        EXPECT_FALSE(movable(kItem).has_value()) << block.toStdString();
        exec(unblock);
        // Checking after every undo ensures that the next refusal comes from its own blocker and
        // not from one left over.
        EXPECT_TRUE(movable(kItem).has_value()) << unblock.toStdString();
    }
}

}  // namespace
}  // namespace tl::test
