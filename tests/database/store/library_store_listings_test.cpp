/*
 * Checks the library-wide queries of store.listings(): counts, totals, the timeline, folders,
 * albums, private content and the parts of split motion photos. The tests put rows straight into
 * the database, run a listing's coroutine to its end with runTask and compare the result. Several
 * of them share the rows of ListingsTest::populate(), which are chosen so that an item wrongly
 * kept or left out changes a number or an entry. The expected values are worked out by hand from
 * the sizes, days and paths there, so a changed row has to be carried through to the tests that
 * call populate().
 */
#include "app/database/store/library_store_listings.h"
#include "app/model/item_id_token.h"
#include "tests/database/store/store_fixture.h"

namespace tl::test {
namespace {

const QString kPhoneA = QStringLiteral("phoneA");
const QString kPhoneB = QStringLiteral("phoneB");
// The names tell the state that populate() gives an item through its rows; nothing in the ids
// themselves carries it.
const ItemId kLive{kPhoneA, QStringLiteral("a1")};
const ItemId kTrashed{kPhoneA, QStringLiteral("a2")};
const ItemId kPrivate{kPhoneA, QStringLiteral("a3")};
const ItemId kMissing{kPhoneA, QStringLiteral("a4")};
const ItemId kVideo{kPhoneA, QStringLiteral("a5")};
const ItemId kEditsOnly{kPhoneA, QStringLiteral("a6")};
const ItemId kOfB{kPhoneB, QStringLiteral("b1")};

// Builds the form in which the folder and phone album listings name an item, such as "phoneA/a1".
// Those two return sets of strings, while privateItemIds() returns ItemIds.
QString keyOf(const ItemId& item) { return item.deviceId + QLatin1Char('/') + item.assetId; }

// Adds builders for rows to the store fixture. populate() is called by the tests and not during
// set-up, because the empty library and the motion photo test need a database without its rows.
class ListingsTest : public StoreTest {
protected:
    // A file whose content is "s-<asset id>-<kind>", taken at noon of the day in March (February 1 for 0).
    LibraryResourcesCompanion file(const ItemId& item, ResourceKind kind, const QString& path, qint64 size,
                                   MediaType type, int day, bool missing = false) {
        // Asset id and kind together give each row of populate() its own content: a1 gets
        // "s-a1-photo" and "s-a1-paired_video". Lookups by hash therefore match one main file
        // unless a test makes content shared on purpose.
        LibraryResourcesCompanion row = resource(
            item, kind, path, size, QStringLiteral("s-") + item.assetId + QLatin1Char('-') + dbName(kind), type);
        // Day 0 gives the oldest date of the set, which is what puts the video last in the
        // timeline, behind a1 of March 1.
        row.takenAt = day == 0 ? DateTime::fromLocal(2024, 2, 1, 12) : DateTime::fromLocal(2024, 3, day, 12);
        if (missing) row.missingSince = time->now();
        return row;
    }
    // Kind and size are fixed. The size of 10 differs from that of the main file, so a copy
    // counted by mistake shows up in the totals.
    void copy(const ItemId& item, const QString& path, const QString& sha256, bool missing = false) {
        // The default SqlValue is stored as NULL in the last column, which marks the copy as
        // present; a time there marks it as missing.
        exec(QStringLiteral("INSERT INTO resource_copies VALUES (?, ?, 'photo', ?, 10, ?, ?)"),
             {item.deviceId, item.assetId, path, sha256, missing ? SqlValue(time->now()) : SqlValue()});
    }
    // Runs a statement that must have exactly two placeholders, the device id before the asset id.
    // All other column values have to be literals in the SQL text.
    void link(const char* sql, const ItemId& item) { exec(QString::fromLatin1(sql), {item.deviceId, item.assetId}); }

    // Two phones' items: a live photo also held by phone B, a trashed, a private and a missing photo, a
    // video with its edit (one file at the library folder itself), an item with edit data only, and phone B's
    // own photo.
    void populate() {
        // The sizes all differ, so a wrong sum points to its row: a total that is 200 too high,
        // for example, means that the trashed photo was counted.
        insertRows(
            {file(kLive, ResourceKind::photo, QStringLiteral("P/a1.jpg"), 100, MediaType::livePhoto, 1),
             file(kLive, ResourceKind::pairedVideo, QStringLiteral("P/a1.mov"), 50, MediaType::livePhoto, 1),
             file(kTrashed, ResourceKind::photo, QStringLiteral("P/a2.jpg"), 200, MediaType::photo, 2),
             file(kPrivate, ResourceKind::photo, QStringLiteral(".private/P/a3.jpg"), 300, MediaType::photo, 3),
             file(kMissing, ResourceKind::photo, QStringLiteral("P/a4.jpg"), 400, MediaType::photo, 4, true),
             file(kVideo, ResourceKind::video, QStringLiteral("a5.mp4"), 500, MediaType::video, 0),
             file(kVideo, ResourceKind::fullSizeVideo, QStringLiteral("P/a5_edited.mp4"), 600, MediaType::video, 0),
             file(kEditsOnly, ResourceKind::adjustmentData, QStringLiteral("P/a6.aae"), 7, MediaType::photo, 6),
             file(kOfB, ResourceKind::photo, QStringLiteral("B/b1.jpg"), 1000, MediaType::photo, 5)});
        // One present and one missing copy of the same content. The first adds the folder "Album"
        // and a second path for the hash; the second may only raise the missing count.
        copy(kLive, QStringLiteral("Album/a1.jpg"), QStringLiteral("s-a1-photo"));
        copy(kLive, QStringLiteral("Old/a1.jpg"), QStringLiteral("s-a1-photo"), true);
        link("INSERT INTO trashed_items VALUES (?, ?, 1714557600)", kTrashed);
        link("INSERT INTO private_items VALUES (?, ?, 0)", kPrivate);
        // The first pair is the phone's own id for the item, the second the item in the library:
        // phone B knows phoneA/a1 as "bx".
        link("INSERT INTO origins VALUES ('phoneB', 'bx', ?, ?, NULL)", kLive);
        // Phone A is recorded as an origin of its own item. This row must neither double phone A's
        // totals nor make it a holder in the timeline.
        link("INSERT INTO origins VALUES ('phoneA', 'ax', ?, ?, NULL)", kLive);
        // The trashed item is the only thing phone C holds, so it shows whether trashed items are
        // left out per phone as well.
        link("INSERT INTO origins VALUES ('phoneC', 'cx', ?, ?, NULL)", kTrashed);
        link("INSERT INTO pending_pushes VALUES ('phoneB', ?, ?, 0)", kLive);
        link("INSERT INTO pending_pushes VALUES ('phoneB', ?, ?, 0)", kVideo);
        link("INSERT INTO pending_pushes VALUES ('phoneC', ?, ?, 0)", kLive);
        link("INSERT INTO asset_albums VALUES (?, ?, 'Pixel/Trip')", kLive);
        link("INSERT INTO asset_albums VALUES (?, ?, 'Pixel/Trip')", kTrashed);
        exec(QStringLiteral("INSERT INTO device_folders VALUES ('phoneA', 'Pixel'), ('phoneB', 'iPhone')"));
        // A pending upload names an item but is not yet a file of the library, so it must appear
        // in pendingUploads() and leave the totals alone.
        link("INSERT INTO pending_uploads VALUES ('u1', ?, ?, 'video', 'IMG.MOV', 9, 0, 0, 'video', 0)", kOfB);
    }
};

// Sums over no rows must come back as zeros and lists as empty. A lookup by a hash that nothing
// holds gives no paths, no parts and "not hidden", not an error.
TEST_F(ListingsTest, AnEmptyLibraryHasNothingToCount) {
    EXPECT_EQ(runTask(store.listings().missingCount()), 0);
    EXPECT_EQ(runTask(store.listings().totals()), (LibraryTotals{0, 0, 0}));
    EXPECT_TRUE(runTask(store.listings().totalsByPhone()).isEmpty());
    EXPECT_TRUE(runTask(store.listings().pendingPushCounts()).isEmpty());
    EXPECT_TRUE(runTask(store.listings().deviceFolders()).isEmpty());
    EXPECT_TRUE(runTask(store.listings().pendingUploads()).isEmpty());
    EXPECT_TRUE(runTask(store.listings().privateItemIds()).isEmpty());
    EXPECT_TRUE(runTask(store.listings().timelineRows()).isEmpty());
    EXPECT_TRUE(runTask(store.listings().itemsByFolder()).isEmpty());
    EXPECT_TRUE(runTask(store.listings().itemsByPhoneAlbum()).isEmpty());
    EXPECT_TRUE(runTask(store.listings().userAlbums()).isEmpty());
    EXPECT_TRUE(runTask(store.listings().pathsWithSha256(QStringLiteral("x"))).isEmpty());
    EXPECT_FALSE(runTask(store.listings().isHiddenSha256(QStringLiteral("x"))));
    EXPECT_FALSE(runTask(store.listings().motionPhotoParts(QStringLiteral("x"))).has_value());
}

// The numbers in LibraryTotals are files, bytes and items. a1 and a5 bring two files each, a6 and
// b1 one each: 6 files of 4 items.
TEST_F(ListingsTest, StatisticsCountThePresentFilesOfVisibleItems) {
    populate();
    // The missing main file and the missing copy.
    EXPECT_EQ(runTask(store.listings().missingCount()), 2);
    // Live photo (150), video and its edit (1,100), edit data (7) and phone B's photo (1,000); copies and
    // the trashed, private and missing items are not counted.
    EXPECT_EQ(runTask(store.listings().totals()), (LibraryTotals{6, 2257, 4}));
    // Phone B holds its own photo and, through origins, the live photo; phone C holds only the trashed item
    // and has no entry; phone A's record of its own item counts once.
    const QMap<QString, LibraryTotals> byPhone = runTask(store.listings().totalsByPhone());
    // QMap keeps its keys sorted, so the order of this list does not depend on the query.
    EXPECT_EQ(byPhone.keys(), (QStringList{kPhoneA, kPhoneB}));
    // The five files of a1, a5 and a6: 150 + 1,100 + 7 bytes.
    EXPECT_EQ(byPhone.value(kPhoneA), (LibraryTotals{5, 1257, 3}));
    // 1,000 bytes of b1 and 150 of a1. The live photo counts for both phones, so the phones'
    // totals add up to more than the library's: 1,257 + 1,150 is 2,407 and not 2,257.
    EXPECT_EQ(byPhone.value(kPhoneB), (LibraryTotals{3, 1150, 2}));
    EXPECT_EQ(runTask(store.listings().pendingPushCounts()),
              (QMap<QString, qint64>{{kPhoneB, 2}, {QStringLiteral("phoneC"), 1}}));
}

// Trashed and private items are listed as well and only carry their marks, so a user of these rows
// has to filter by them. The dates run from March 5, 3, 2 and 1 to February 1.
TEST_F(ListingsTest, TheTimelineListsEveryShowableItemNewestFirst) {
    populate();
    const QList<WebItem> items = runTask(store.listings().timelineRows());
    QStringList order;
    for (const WebItem& item : items) order << item.assetId;
    // The missing photo has no present file and the edit data alone shows nothing.
    EXPECT_EQ(order, (QStringList{QStringLiteral("b1"), QStringLiteral("a3"), QStringLiteral("a2"),
                                  QStringLiteral("a1"), QStringLiteral("a5")}));

    // The positions used from here on rely on the order just compared.
    const WebItem& ofB = items[0];
    EXPECT_EQ(ofB.deviceId, kPhoneB);
    EXPECT_EQ(ofB.takenAt, DateTime::fromLocal(2024, 3, 5, 12));
    EXPECT_TRUE(ofB.holders.isEmpty());
    EXPECT_FALSE(ofB.trashedAt.has_value());
    EXPECT_TRUE(items[1].isPrivate);
    EXPECT_EQ(items[1].path, QStringLiteral(".private/P/a3.jpg"));
    EXPECT_EQ(items[2].trashedAt, DateTime::fromSeconds(1714557600));
    // Holders come from the origins table and are given for a trashed item too, although phone C
    // has no entry in the totals for it.
    EXPECT_EQ(items[2].holders, QSet<QString>{QStringLiteral("phoneC")});
    EXPECT_FALSE(items[2].isPrivate);

    const WebItem& live = items[3];
    EXPECT_EQ(live.kind, MediaKind::livePhoto);
    EXPECT_EQ(live.holders, QSet<QString>{kPhoneB});  // its own phone's record is not a holder
    EXPECT_EQ(live.photoPath, QStringLiteral("P/a1.jpg"));
    EXPECT_EQ(live.videoPath, QStringLiteral("P/a1.mov"));
    EXPECT_EQ(live.videoSha256, QStringLiteral("s-a1-paired_video"));
    // The item's own hash is that of the still; the paired video's hash has a field of its own.
    EXPECT_EQ(live.sha256, QStringLiteral("s-a1-photo"));

    const WebItem& video = items[4];
    EXPECT_EQ(video.kind, MediaKind::video);
    EXPECT_FALSE(video.photoPath.has_value());
    // The edited file stands for the item in place of the original "a5.mp4", which is present as
    // well.
    EXPECT_EQ(video.path, QStringLiteral("P/a5_edited.mp4"));
}

// A kind that the program does not know makes the whole listing fail; the row is not skipped
// silently.
TEST_F(ListingsTest, TheTimelineFailsOnAnUnknownKind) {
    insertRows({resource(kLive, ResourceKind::photo, QStringLiteral("P/a1.jpg"))});
    // The text is set by SQL because the row builder takes a ResourceKind and so can only write
    // known kinds.
    exec(QStringLiteral("UPDATE library_resources SET kind = 'thumbnail'"));
    // A plain try block is used instead of EXPECT_THROW because the message and the offending text
    // are checked too.
    try {
        runTask(store.listings().timelineRows());
        // Without this line a listing that does not throw would pass the test.
        FAIL() << "no error";
    } catch (const FormatError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Unknown resource kind"));
        EXPECT_EQ(error.source(), QStringLiteral("thumbnail"));
    }
}

TEST_F(ListingsTest, FoldersAlbumsAndPhonesAreListedWithTheirItems) {
    populate();
    const QHash<QString, QSet<QString>> folders = runTask(store.listings().itemsByFolder());
    // Main files and copies both count, so a1 is in "P" and "Album" and a5 in "P" and "."; the
    // latter is the library folder itself. "Old" is absent because its only file is a missing
    // copy, and a4 is in no folder for the same reason.
    const QHash<QString, QSet<QString>> expectedFolders{
        {QStringLiteral("P"), {keyOf(kLive), keyOf(kTrashed), keyOf(kVideo), keyOf(kEditsOnly)}},
        {QStringLiteral(".private/P"), {keyOf(kPrivate)}},
        {QStringLiteral("B"), {keyOf(kOfB)}},
        {QStringLiteral("Album"), {keyOf(kLive)}},
        {QStringLiteral("."), {keyOf(kVideo)}},
    };
    EXPECT_EQ(folders, expectedFolders);
    EXPECT_EQ(runTask(store.listings().itemsByPhoneAlbum()),
              (QHash<QString, QSet<QString>>{{QStringLiteral("Pixel/Trip"), {keyOf(kLive), keyOf(kTrashed)}}}));
    EXPECT_EQ(runTask(store.listings().deviceFolders()),
              (QMap<QString, QString>{{kPhoneA, QStringLiteral("Pixel")}, {kPhoneB, QStringLiteral("iPhone")}}));
    const QList<UploadSession> uploads = runTask(store.listings().pendingUploads());
    ASSERT_EQ(uploads.size(), 1);
    EXPECT_EQ(uploads.first().uploadId, QStringLiteral("u1"));
    // The column holds the text 'video', which is turned back into the enum value on reading.
    EXPECT_EQ(uploads.first().kind, ResourceKind::video);
    EXPECT_EQ(runTask(store.listings().privateItemIds()), QSet<ItemId>{kPrivate});
}

// Albums are ordered by their time and members by the number in the last column of their row,
// whatever the order of insertion.
TEST_F(ListingsTest, UserAlbumsListTheirMembersThatAreNotPrivate) {
    populate();
    exec(QStringLiteral("INSERT INTO user_albums VALUES ('x', 'Later', 200), ('w', 'Earlier', 100)"));
    // By their numbers the members of 'x' are b1 (10), a3 (20), a1 (30) and a2 (40). The private
    // a3 drops out, which leaves b1, a1, a2. Album 'zz' has a member but no row in user_albums.
    exec(QStringLiteral("INSERT INTO user_album_members VALUES ('x', ?, ?, 30), ('x', ?, ?, 20), ('x', ?, ?, 10), "
                        "('x', ?, ?, 40), ('zz', ?, ?, 5)"),
         {kLive.deviceId, kLive.assetId, kPrivate.deviceId, kPrivate.assetId, kOfB.deviceId, kOfB.assetId,
          kTrashed.deviceId, kTrashed.assetId, kOfB.deviceId, kOfB.assetId});
    const QList<UserAlbumListing> albums = runTask(store.listings().userAlbums());
    // Trashed members stay; the album without a row is dropped.
    EXPECT_EQ(albums,
              (QList<UserAlbumListing>{
                  {QStringLiteral("w"), DateTime::fromSeconds(100), {}, QStringLiteral("Earlier")},
                  {QStringLiteral("x"), DateTime::fromSeconds(200), {kOfB, kLive, kTrashed}, QStringLiteral("Later")},
              }));

    // A phone whose copy is of the current version gets only the version.
    exec(QStringLiteral("INSERT INTO library_settings VALUES ('albums_version', '7')"));
    // The missing list is std::nullopt and not an empty list, which would say that there are no
    // albums.
    EXPECT_EQ(runTask(store.listings().albumsSince(7)), (AlbumsSnapshot{7, std::nullopt}));
    // A phone without a version and one with an older version both get the complete list, not the
    // difference.
    for (const std::optional<qint64> since : {std::optional<qint64>(), std::optional<qint64>(6)})
        EXPECT_EQ(runTask(store.listings().albumsSince(since)), (AlbumsSnapshot{7, albums}));
}

// A single holder that is not private is enough to make content visible. Content without any
// holder is not hidden either, although "every holder is private" would hold trivially for it.
TEST_F(ListingsTest, ContentIsHiddenOnlyWhenEveryItemHoldingItIsPrivate) {
    populate();
    copy(kPrivate, QStringLiteral("Album/p.jpg"), QStringLiteral("in-a-private-copy"));
    copy(kPrivate, QStringLiteral("Album/shared.jpg"), QStringLiteral("shared"));
    copy(kOfB, QStringLiteral("B/shared.jpg"), QStringLiteral("shared"));
    // The hashes 's' and 'v' match no file of a3, so the answer for "original-a3" cannot rest on
    // the parts still being in place.
    exec(QStringLiteral(
             "INSERT INTO motion_photos VALUES (?, ?, 'original-a3', 1, 's', 1, 'v', 1, 'x', x'', x'', 'done')"),
         {kPrivate.deviceId, kPrivate.assetId});
    // Makes a4 both missing and private, with a hash of its own, to show that a file's absence
    // does not lift the hiding.
    exec(QStringLiteral("UPDATE library_resources SET sha256 = 'gone-private' WHERE asset_id = 'a4'"));
    link("INSERT INTO private_items VALUES (?, ?, 0)", kMissing);

    const std::pair<const char*, bool> cases[] = {
        {"s-a3-photo", true},                                // a private item's file
        {"in-a-private-copy", true},                         // held only by a private item's copy
        {"original-a3", true},                               // the original of a private item's split motion photo
        {"gone-private", true},                              // a missing file still counts
        {"shared", false},                                   // also a copy of phone B's photo
        {"s-a1-photo", false},       {"s-a2-photo", false},  // trashed is not hidden
        {"unknown", false},
    };
    for (const auto& [sha256, hidden] : cases)
        EXPECT_EQ(runTask(store.listings().isHiddenSha256(QString::fromLatin1(sha256))), hidden) << sha256;

    // Present main files first, then present copies.
    EXPECT_EQ(runTask(store.listings().pathsWithSha256(QStringLiteral("s-a1-photo"))),
              (QStringList{QStringLiteral("P/a1.jpg"), QStringLiteral("Album/a1.jpg")}));
    // The same hash is hidden and yet has no path, because paths are given for present files only.
    EXPECT_TRUE(runTask(store.listings().pathsWithSha256(QStringLiteral("gone-private"))).isEmpty());
}

TEST_F(ListingsTest, ASplitMotionPhotoIsRebuiltFromItsPartsWhileTheyAreUnchanged) {
    insertRows({resource(kLive, ResourceKind::photo, QStringLiteral("P/a1.jpg"), 4000, QStringLiteral("still"),
                         MediaType::livePhoto),
                resource(kLive, ResourceKind::pairedVideo, QStringLiteral("P/a1.mov"), 900, QStringLiteral("video"),
                         MediaType::livePhoto)});
    // The sizes are not checked against each other: 4,000 + 2 + 900 + 1 bytes make 4,903 and not
    // 5,000, and the parts are still returned below.
    exec(QStringLiteral(
             "INSERT INTO motion_photos VALUES (?, ?, 'whole', 5000, 'still', 4000, 'video', 900, 'P/a1.mov', "
             "x'0102', x'ff', 'files')"),
         {kLive.deviceId, kLive.assetId});
    // Asks again on every call, so each use sees the rows as they are at that moment.
    const auto parts = [this] { return runTask(store.listings().motionPhotoParts(QStringLiteral("whole"))); };
    EXPECT_FALSE(parts().has_value());  // the rows do not point at the split files yet

    for (const char* stage : {"copies", "done"}) {
        exec(QStringLiteral("UPDATE motion_photos SET stage = ?"), {QString::fromLatin1(stage)});
        // The order is that of the bytes in the original: still, the bytes between, video, the
        // bytes at the end. A part has either bytes of its own or the path of a file.
        EXPECT_EQ(parts(), (QList<OriginalPart>{{{}, QStringLiteral("P/a1.jpg")},
                                                {QByteArray::fromHex("0102"), std::nullopt},
                                                {{}, QStringLiteral("P/a1.mov")},
                                                {QByteArray::fromHex("ff"), std::nullopt}}))
            << stage;
    }
    // Each change makes the parts stale; undoing it makes them whole again.
    const std::pair<QString, QString> changes[] = {
        {QStringLiteral("UPDATE library_resources SET sha256 = 'other' WHERE kind = 'photo'"),
         QStringLiteral("UPDATE library_resources SET sha256 = 'still' WHERE kind = 'photo'")},
        {QStringLiteral("UPDATE library_resources SET sha256 = 'other' WHERE kind = 'paired_video'"),
         QStringLiteral("UPDATE library_resources SET sha256 = 'video' WHERE kind = 'paired_video'")},
        {QStringLiteral("UPDATE library_resources SET missing_since = 1 WHERE kind = 'paired_video'"),
         QStringLiteral("UPDATE library_resources SET missing_since = NULL")},
        {QStringLiteral("UPDATE library_resources SET kind = 'alternate_photo' WHERE kind = 'photo'"),
         QStringLiteral("UPDATE library_resources SET kind = 'photo' WHERE kind = 'alternate_photo'")},
    };
    // Undoing each change before the next one means that every case is tested alone, and the
    // second check proves that the failure came from that change.
    for (const auto& [change, undo] : changes) {
        exec(change);
        EXPECT_FALSE(parts().has_value()) << change.toStdString();
        exec(undo);
        EXPECT_TRUE(parts().has_value()) << undo.toStdString();
    }
}

}  // namespace
}  // namespace tl::test
