// The totals and the timeline, kept current between calls, agree with plain statements run on the same file
// after every kind of write that changes what they show.
#include "app/database/store/library_store_listings.h"
#include "app/database/store/library_store_private.h"
#include "app/database/store/library_store_resources.h"
#include "app/database/store/library_store_trash.h"
#include "app/database/store/library_store_uploads.h"
#include "tests/database/database_test_support.h"
#include "tests/database/store/store_fixture.h"

#include <QFile>

#include <algorithm>
#include <random>

namespace tl::test {
namespace {

// Counts files that are present and whose item is neither in the trash nor private. A live photo
// with both its files gives files 2 and assets 1. SUM over no rows is NULL, which COALESCE turns
// into 0 for an empty library.
const QString kTotalsSql = QStringLiteral(
    "SELECT COUNT(*) AS files, COALESCE(SUM(size), 0) AS bytes, COUNT(DISTINCT device_id || '/' || asset_id) AS assets "
    "FROM library_resources r WHERE missing_since IS NULL AND NOT EXISTS (SELECT 1 FROM trashed_items t WHERE "
    "t.device_id = r.device_id AND t.asset_id = r.asset_id) AND NOT EXISTS (SELECT 1 FROM private_items v WHERE "
    "v.device_id = r.device_id AND v.asset_id = r.asset_id)");

// First pairs each phone with the items it holds: its own, and those an origins row links to it.
// UNION drops equal pairs, so an item that phone-b saved twice counts once for phone-b. An item
// held by two phones counts for both, so the phones' sums can exceed the library's total. A phone
// whose items are all missing, trashed or private gets no row.
const QString kTotalsByPhoneSql = QStringLiteral(
    "WITH held(device_id, item_device_id, item_asset_id) AS (SELECT device_id, device_id, asset_id FROM "
    "library_resources UNION SELECT device_id, item_device_id, item_asset_id FROM origins) SELECT h.device_id, "
    "COUNT(*) AS files, COALESCE(SUM(r.size), 0) AS bytes, COUNT(DISTINCT r.device_id || '/' || r.asset_id) AS assets "
    "FROM held h JOIN library_resources r ON r.device_id = h.item_device_id AND r.asset_id = h.item_asset_id WHERE "
    "r.missing_since IS NULL AND NOT EXISTS (SELECT 1 FROM trashed_items t WHERE t.device_id = r.device_id AND "
    "t.asset_id = r.asset_id) AND NOT EXISTS (SELECT 1 FROM private_items v WHERE v.device_id = r.device_id AND "
    "v.asset_id = r.asset_id) GROUP BY h.device_id");

LibraryTotals totalsOf(const ResultRow& row) {
    return {row.get<qint64>(QStringLiteral("files")), row.get<qint64>(QStringLiteral("bytes")),
            row.get<qint64>(QStringLiteral("assets"))};
}

// The listings as the plain statements give them, all read in one job.
struct Expected {
    LibraryTotals totals;
    QMap<QString, LibraryTotals> byPhone;
    QList<WebItem> timeline;
};

Expected expectedListings(DatabaseConnection& connection) {
    Expected expected;
    // An aggregate without GROUP BY gives one row even for an empty table, so the totals are
    // always filled in.
    connection.query(kTotalsSql, {}, [&](const ResultRow& row) { expected.totals = totalsOf(row); });
    connection.query(kTotalsByPhoneSql, {}, [&](const ResultRow& row) {
        expected.byPhone.insert(row.get<QString>(QStringLiteral("device_id")), totalsOf(row));
    });
    // The timeline: present main files by capture time, newest first, grouped by item in order of first
    // occurrence, marked with trash time, privacy and the other phones holding the item.
    const QList<LibraryResource> resources =
        connection.select<LibraryResourcesTable>(QStringLiteral("WHERE missing_since IS NULL ORDER BY taken_at DESC"));
    QHash<ItemId, DateTime> trashedAt;
    for (const TrashedItem& row : connection.select<TrashedItemsTable>())
        trashedAt.insert({row.deviceId, row.assetId}, row.trashedAt);
    QSet<ItemId> privateItems;
    for (const PrivateItem& row : connection.select<PrivateItemsTable>())
        privateItems.insert({row.deviceId, row.assetId});
    QHash<ItemId, QSet<QString>> holders;
    // An origins row may name the item's own phone. That is skipped, because holders lists only
    // the others; the set also merges several records of one phone.
    for (const Origin& row : connection.select<OriginsTable>())
        if (row.deviceId != row.itemDeviceId) holders[{row.itemDeviceId, row.itemAssetId}].insert(row.deviceId);
    // A QHash has no order of its own, so the order of first occurrence is kept in this list. Rows
    // A, B, A by falling capture time give the order A, B, with both of A's files in one group.
    QList<ItemId> order;
    QHash<ItemId, QList<LibraryResource>> groups;
    for (const LibraryResource& row : resources) {
        const ItemId item{row.deviceId, row.assetId};
        // Must come before the next line, which creates the group and would make the item look
        // already seen.
        if (!groups.contains(item)) order.append(item);
        groups[item].append(row);
    }
    for (const ItemId& item : order) {
        const QList<LibraryResource>& rows = groups[item];
        // No file is lost by keying on the kind, since the table's primary key allows one row for
        // each phone, asset and kind.
        QMap<ResourceKind, FileRef> files;
        for (const LibraryResource& row : rows) files.insert(resourceKindFromDbName(row.kind), {row.path, row.sha256});
        const auto trashTime = trashedAt.constFind(item);
        // The first row is the one with the latest capture time, and it gives the item its media
        // type and time. A group is never empty, as it is created by appending a row. Where
        // fromResources gives nothing, the item stays out of the timeline.
        if (auto listed = WebItem::fromResources(
                item.deviceId, item.assetId, rows.first().mediaType, rows.first().takenAt, files,
                privateItems.contains(item), holders.value(item),
                trashTime == trashedAt.constEnd() ? std::nullopt : std::optional<DateTime>(*trashTime)))
            expected.timeline.append(*listed);
    }
    return expected;
}

class ListingsAgreementTest : public StoreTest {
protected:
    // Reads the three kept listings, then works out the same from the tables, and compares. The
    // text says which write came last and appears with any failure.
    void expectAgreement(const std::string& after) {
        SCOPED_TRACE(after);
        // The kept listings are read first, so that the statements cannot have built anything for them.
        const LibraryTotals totals = runTask(store.listings().totals());
        const QMap<QString, LibraryTotals> byPhone = runTask(store.listings().totalsByPhone());
        const QList<WebItem> timeline = runTask(store.listings().timelineRows());
        const Expected expected = runTask(database->read(&expectedListings));
        EXPECT_EQ(totals, expected.totals);
        EXPECT_EQ(byPhone, expected.byPhone);
        // The loop below uses one index for both lists, so their sizes must be equal first. A
        // failed ASSERT leaves this function only; the calling test goes on with its next write.
        ASSERT_EQ(timeline.size(), expected.timeline.size());
        for (qsizetype i = 0; i < timeline.size(); ++i) ASSERT_EQ(timeline[i], expected.timeline[i]) << "item " << i;
    }

    // A fixed seed makes a failure repeatable: with the same standard library, "write 140" is the
    // same write in each run. GoogleTest builds a new fixture for each test, so each one starts
    // the sequence from its beginning.
    std::mt19937 random{20240309};
    // Gives a number from 0 to count - 1, as both bounds of the distribution are included; pick(3)
    // gives 0, 1 or 2. The count must be at least 1.
    int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random); }

    const QStringList phones{QStringLiteral("phone-a"), QStringLiteral("phone-b"), QStringLiteral("phone-c")};
    // Items are added but never taken out, even when purged. A later write may therefore meet an
    // item without rows, and an upload can bring it back.
    QList<ItemId> items;
    // Goes only upwards and is shared by uploads, moves, copies and origins, so the names made
    // from it do not repeat within a test.
    int serial = 0;

    // Needs at least one item, so the tests call newItem before the first randomWrite.
    ItemId anyItem() { return items[pick(int(items.size()))]; }
    // Few capture times, so that many items tie.
    DateTime takenAt() { return DateTime::fromLocal(2024, 3, 1 + pick(4), 12); }

    void upload(const ItemId& item, ResourceKind kind, MediaType type) {
        // Raised first, so that the id, path and hash of one upload carry the same number: the
        // third number gives u3, f3 and sha-3.
        ++serial;
        const UploadSession session{QStringLiteral("u%1").arg(serial),
                                    item.deviceId,
                                    item.assetId,
                                    kind,
                                    QStringLiteral("IMG.HEIC"),
                                    0,
                                    takenAt(),
                                    takenAt(),
                                    type};
        // The size lies between 100 and 1099, so mixing up two files usually shows in the byte
        // totals.
        runTask(store.uploads().commitUpload(session, QStringLiteral("P/%1/f%2").arg(item.assetId).arg(serial),
                                             QStringLiteral("sha-%1").arg(serial), 100 + pick(1000)));
    }

    void newItem() {
        // Numbered by the count before the append, so the first item is asset-0. No two items
        // share an asset id, even on different phones, and the statements below that filter by
        // asset_id alone rely on that.
        const ItemId item{phones[pick(3)], QStringLiteral("asset-%1").arg(items.size())};
        items.append(item);
        // Three shapes of item: one photo, a live photo made of two files, or one video. The live
        // photo is what makes the file count differ from the asset count.
        switch (pick(3)) {
            case 0:
                upload(item, ResourceKind::photo, MediaType::photo);
                break;
            case 1:
                upload(item, ResourceKind::photo, MediaType::livePhoto);
                upload(item, ResourceKind::pairedVideo, MediaType::livePhoto);
                break;
            default:
                upload(item, ResourceKind::video, MediaType::video);
                break;
        }
    }

    // One random write of a kind that changes what the listings show.
    void randomWrite() {
        const ItemId item = anyItem();
        const DateTime now = DateTime::fromLocal(2024, 4, 1);
        // Draws 0 to 11; the default branch is 11, so each kind of write is equally likely. The
        // item may be trashed, private or without files at that moment, which brings in
        // combinations nobody would list by hand.
        switch (pick(12)) {
            case 0:
                newItem();
                break;
            case 1:  // an edit or a second file of an item
                upload(item, pick(2) == 0 ? ResourceKind::fullSizePhoto : ResourceKind::pairedVideo,
                       pick(2) == 0 ? MediaType::livePhoto : MediaType::photo);
                break;
            case 2:
                runTask(store.trash().trashItems({item}, now));
                break;
            case 3:
                runTask(store.trash().restoreItems({item}));
                break;
            case 4:  // a path changes without a version bump
                runTask(
                    store.resources().moveResourcePath(item.deviceId, item.assetId, ResourceKind::photo,
                                                       QStringLiteral("Moved/%1-%2").arg(item.assetId).arg(++serial)));
                break;
            case 5:
                runTask(store.privateSpace().addPrivateItems({item}, now));
                break;
            case 6:
                runTask(store.privateSpace().finishPrivateMove(item, false));
                break;
            case 7:
                // Plain SQL, so no store method is there to announce the change. An item without a
                // file of the drawn kind is left as it is. A paired video is not marked here, so a
                // live photo can lose its photo and keep its video.
                exec(QStringLiteral(
                         "UPDATE library_resources SET missing_since = ? WHERE device_id = ? AND asset_id = ? "
                         "AND kind = ?"),
                     {now, item.deviceId, item.assetId,
                      pick(2) == 0 ? QStringLiteral("photo") : QStringLiteral("video")});
                break;
            case 8:
                // The size grows as well, so the write changes the byte total even when no file
                // was missing: a live photo with two present files adds 2 bytes.
                exec(QStringLiteral(
                         "UPDATE library_resources SET missing_since = NULL, size = size + 1 WHERE device_id = ? "
                         "AND asset_id = ?"),
                     {item.deviceId, item.assetId});
                break;
            case 9:
                // Neither the statements nor the expected timeline read resource_copies, so this
                // must leave the listings alone. A kept total that counted copies would differ
                // here.
                runTask(store.resources().upsertCopy(
                    item.deviceId, item.assetId,
                    {ResourceKind::photo, QStringLiteral("Album/%1").arg(++serial), 10, QStringLiteral("copy"), now}));
                break;
            case 10:  // a phone saved the item, or another phone's record of it goes
                if (pick(2) == 0) {
                    // The phone drawn may be the item's own. The listings must then neither count
                    // the item twice for that phone nor name it among the other holders.
                    runTask(
                        store.uploads().recordOrigin(phones[pick(3)], QStringLiteral("saved-%1").arg(++serial), item));
                } else {
                    // The subquery limits the delete to one row, because LIMIT directly on DELETE
                    // works only in SQLite builds that enable it. Other phones' records of the
                    // item stay.
                    exec(QStringLiteral("DELETE FROM origins WHERE rowid IN (SELECT rowid FROM origins WHERE "
                                        "item_asset_id = ? LIMIT 1)"),
                         {item.assetId});
                }
                break;
            default:
                runTask(store.trash().purgeTrashed({item}));
                break;
        }
    }
};

TEST_F(ListingsAgreementTest, KeptListingsMatchThePlainStatementsAfterRandomWrites) {
    // Before any row exists, the listings are built from nothing and must give zeros and empty
    // lists.
    expectAgreement("an empty library");
    for (int i = 0; i < 40; ++i) newItem();
    expectAgreement("the first uploads");
    for (int round = 1; round <= 600; ++round) {
        randomWrite();
        // Checks after 20 writes at a time, 30 times in all, so the listings have to take in many
        // mixed changes at one read, among them several to the same item.
        if (round % 20 == 0) expectAgreement("write " + std::to_string(round));
    }
}

// The counterpart of the test above: with a read after each write, the listings take in one change
// at a time, and a failure names the very write that caused it.
TEST_F(ListingsAgreementTest, KeptListingsMatchWhenReadAfterEverySingleWrite) {
    for (int i = 0; i < 30; ++i) newItem();
    expectAgreement("the first uploads");
    for (int round = 1; round <= 200; ++round) {
        randomWrite();
        expectAgreement("write " + std::to_string(round));
    }
}

TEST_F(ListingsAgreementTest, ItemsTakenAtTheSameTimeKeepTheOrderOfTheirFirstRows) {
    // Three items of one capture time; each change below rereads only the changed items.
    for (int i = 0; i < 3; ++i) newItem();
    // With equal times only the order of the rows is left to decide, so the timeline must show
    // items 0, 1, 2.
    exec(QStringLiteral("UPDATE library_resources SET taken_at = ?"), {DateTime::fromLocal(2024, 3, 1, 12)});
    expectAgreement("one capture time");
    // Changes one file of the item, its oldest row, and leaves rowid and capture time alone. The
    // item must keep its place.
    const QString moved = QStringLiteral(
        "UPDATE library_resources SET path = path || '-moved' WHERE rowid = (SELECT MIN(rowid) FROM library_resources "
        "WHERE asset_id = ?)");
    const QString retaken = QStringLiteral(
        "UPDATE library_resources SET taken_at = ? WHERE rowid = (SELECT MIN(rowid) FROM library_resources WHERE "
        "asset_id = ?)");
    // Item 0 is taken out and read again on its own; appending it after its equals would give 1,
    // 2, 0.
    exec(moved, {items[0].assetId});
    expectAgreement("the first item's file moved");
    exec(moved, {items[2].assetId});
    expectAgreement("the last item's file moved");
    // One day later than the others, so item 2 moves to the front, even if it is a live photo
    // whose second file keeps the old time.
    exec(retaken, {DateTime::fromLocal(2024, 3, 2, 12), items[2].assetId});
    expectAgreement("the last item became the newest");
    // The time is equal again and the row is the old one, so item 2 must return to third place and
    // not stay first.
    exec(retaken, {DateTime::fromLocal(2024, 3, 1, 12), items[2].assetId});
    expectAgreement("the last item back among the others");
    // An item whose files all went and came again sorts by its new row, after the others.
    exec(QStringLiteral("DELETE FROM library_resources WHERE asset_id = ?"), {items[0].assetId});
    expectAgreement("the first item gone");
    // SQLite gives a new row the highest rowid plus one, and rows of the other two items are still
    // there, so this one lands behind them. The order becomes 1, 2, 0.
    upload(items[0], ResourceKind::photo, MediaType::photo);
    // The upload drew a random day, so the time is set back to the shared one; otherwise the row
    // order would not decide.
    exec(QStringLiteral("UPDATE library_resources SET taken_at = ? WHERE asset_id = ?"),
         {DateTime::fromLocal(2024, 3, 1, 12), items[0].assetId});
    expectAgreement("the first item back after the others");
}

TEST_F(ListingsAgreementTest, AReadInsideARolledBackTransactionLeavesNothingBehind) {
    for (int i = 0; i < 6; ++i) newItem();
    expectAgreement("the uploads");
    const QString trash = QStringLiteral("INSERT INTO trashed_items VALUES (?, ?, 0)");
    EXPECT_THROW(runTask(database->transaction([&](DatabaseConnection& connection) {
                     connection.execute(trash, {items[1].deviceId, items[1].assetId});
                     // Reads on the transaction's own connection, which sees the uncommitted row.
                     // The kept timeline is thus brought up to a state that the rollback then
                     // takes away.
                     const QList<WebItem> inside = store.listings().timelineRows(connection);
                     // Makes sure that the read really saw the trashed item; without that, the
                     // rest of the test would prove nothing.
                     EXPECT_TRUE(std::any_of(inside.begin(), inside.end(), [&](const WebItem& item) {
                         return item.assetId == items[1].assetId && item.trashedAt;
                     }));
                     throw std::runtime_error("undone");
                 })),
                 std::runtime_error);
    // As many changes again, of another item, after the rollback.
    exec(trash, {items[2].deviceId, items[2].assetId});
    // Item 1 must be out of the trash again and item 2 in it. Listings that took the second insert
    // for the one already read would show the reverse.
    expectAgreement("the rollback and one write");
}

TEST_F(ListingsAgreementTest, ARolledBackTransactionLeavesTheKeptListingsAsTheFileIs) {
    for (int i = 0; i < 10; ++i) newItem();
    expectAgreement("the uploads");
    EXPECT_THROW(runTask(database->transaction([this](DatabaseConnection& connection) {
                     // The form that takes a connection runs inside this transaction, so the
                     // exception undoes it together with the delete below. Here nothing reads the
                     // listings before the rollback.
                     store.trash().trashItems(connection, items, DateTime::fromLocal(2024, 4, 1));
                     // Numbering starts at 0, so this is the second of the ten items. Its rows
                     // must be back in all three listings afterwards.
                     connection.execute(QStringLiteral("DELETE FROM library_resources WHERE asset_id = 'asset-1'"));
                     throw std::runtime_error("undone");
                 })),
                 std::runtime_error);
    expectAgreement("the rollback");
}

TEST_F(ListingsAgreementTest, WritesOfAnotherConnectionAreNoticed) {
    for (int i = 0; i < 10; ++i) newItem();
    expectAgreement("the uploads");
    // Will be linked to phone-z, a phone with no files of its own, so totalsByPhone has to gain an
    // entry for a phone it has not met before.
    const ItemId held = items[2];
    execRaw(LibraryDatabase::databaseFile(root()),
            QStringLiteral("INSERT INTO trashed_items SELECT device_id, asset_id, 0 FROM library_resources LIMIT 1; "
                           "UPDATE library_resources SET missing_since = 1 WHERE rowid = (SELECT MAX(rowid) FROM "
                           "library_resources); "
                           "INSERT INTO origins VALUES ('phone-z', 'z1', '%1', '%2', NULL)")
                .arg(held.deviceId, held.assetId));
    // Three tables changed without a statement on the store's connection, and the effects reach
    // the totals, the phones' totals and the timeline.
    expectAgreement("another connection's writes");
}

}  // namespace
}  // namespace tl::test
