/*
 * Checks what the store does with an upload from its announcement to its end: it is committed as a
 * resource, recorded as another item's origin, or dropped as stale. The tests put pending rows
 * straight into the database, call the store, then read the tables back. Further tests cover the
 * queue of items to be pushed to other phones, the albums a phone reports, and the naming of part
 * files. Changes to an item are tracked by version numbers from one counter shared by the items.
 */
#include "app/database/store/library_store_uploads.h"
#include "app/core/utilities.h"
#include "app/database/store/library_store_motion.h"
#include "tests/database/database_test_support.h"
#include "tests/database/store/store_fixture.h"

namespace tl::test {
namespace {

const ItemId kItem{QStringLiteral("phoneA"), QStringLiteral("asset-1")};

class UploadsTest : public StoreTest {
protected:
    // Only the id, kind, media type and item vary. The two times lie an hour apart, so mixing them
    // up would show when a committed row is compared. The size of 1234 is what the session
    // declares; commitUpload is given its own size.
    UploadSession session(const QString& uploadId, ResourceKind kind, MediaType mediaType,
                          const ItemId& item = kItem) const {
        return UploadSession{uploadId,
                             item.deviceId,
                             item.assetId,
                             kind,
                             QStringLiteral("IMG_0001.HEIC"),
                             1234,
                             DateTime::fromLocal(2024, 3, 9, 13),
                             DateTime::fromLocal(2024, 3, 9, 14),
                             mediaType};
    }
    // Writes the pending row without going through the store. The creation time is a separate
    // argument because the session does not carry it, and the expiry test needs to choose it. The
    // lambda holds copies, as it is handed over to the database to run.
    void announce(const UploadSession& upload, const DateTime& createdAt) {
        runTask(database->write([upload, createdAt](DatabaseConnection& connection) {
            connection.insert(upload.toRow(createdAt));
        }));
    }
    // Has no ORDER BY, which is enough because the tests that call it have a single origin row to
    // compare.
    QList<Origin> origins() {
        return runTask(
            database->read([](DatabaseConnection& connection) { return connection.select<OriginsTable>(); }));
    }
    // Sorted by receiving phone and then by asset, so that whole lists can be compared regardless
    // of insertion order.
    QList<PendingPushe> pushes() {
        return runTask(database->read([](DatabaseConnection& connection) {
            return connection.select<PendingPushesTable>(QStringLiteral("ORDER BY device_id, item_asset_id"));
        }));
    }
};

TEST_F(UploadsTest, PendingUploadsAreFoundAndExpireStrictlyBeforeTheCutoff) {
    const DateTime cutoff = DateTime::fromLocal(2024, 3, 2);
    // One upload a second too old, one exactly on the cutoff and one a second younger. Only the
    // first may expire.
    announce(session(QStringLiteral("old"), ResourceKind::photo, MediaType::photo), cutoff.addSeconds(-1));
    announce(session(QStringLiteral("edge"), ResourceKind::video, MediaType::video), cutoff);
    announce(session(QStringLiteral("new"), ResourceKind::pairedVideo, MediaType::livePhoto), cutoff.addSeconds(1));

    // The session has to survive the trip through its row unchanged, including its kind, media
    // type and both times.
    EXPECT_EQ(runTask(store.uploads().findPendingUpload(QStringLiteral("edge"))),
              session(QStringLiteral("edge"), ResourceKind::video, MediaType::video));
    EXPECT_FALSE(runTask(store.uploads().findPendingUpload(QStringLiteral("unknown"))).has_value());

    // Taking is a read and a delete in one: the ids are returned and their rows are gone
    // afterwards, leaving 2 of the 3.
    EXPECT_EQ(runTask(store.uploads().takeStaleUploads(cutoff)), QStringList{QStringLiteral("old")});
    EXPECT_FALSE(runTask(store.uploads().findPendingUpload(QStringLiteral("old"))).has_value());
    EXPECT_EQ(count(QStringLiteral("pending_uploads")), 2);
}

TEST_F(UploadsTest, CommittingALivePhotoPartMarksTheWholeItem) {
    // The photo starts out marked as missing and, through the update below, as placed. The second
    // commit must clear the first mark and keep the other.
    LibraryResourcesCompanion photo = resource(kItem, ResourceKind::photo, QStringLiteral("P/a.HEIC"));
    photo.missingSince = DateTime::fromLocal(2024, 1, 1);
    insertRows({photo});
    // Needs no WHERE clause, since the photo is the only resource row so far.
    exec(QStringLiteral("UPDATE library_resources SET placed = 1"));
    const UploadSession video = session(QStringLiteral("v"), ResourceKind::pairedVideo, MediaType::livePhoto);
    const UploadSession again = session(QStringLiteral("p"), ResourceKind::photo, MediaType::photo);
    announce(video, time->now());
    announce(again, time->now());

    // Commits the video while the photo row already exists. The photo row is not part of this
    // upload, yet its media type has to become livePhoto too.
    runTask(store.uploads().commitUpload(video, QStringLiteral("P/a.MOV"), QStringLiteral("vv"), 900));
    QList<LibraryResource> rows = resourcesOf(kItem);
    ASSERT_EQ(rows.size(), 2);
    for (const LibraryResource& row : rows) EXPECT_EQ(row.mediaType, QStringLiteral("livePhoto"));
    // resourcesOf gives paired_video before photo, so the video is row 0 and the photo row 1. The
    // size is the 900 passed to the commit, not the 1234 of the session, and a new row starts as
    // not missing and not placed.
    EXPECT_EQ(rows[0], (LibraryResource{kItem.deviceId, kItem.assetId, QStringLiteral("paired_video"), video.modifiedAt,
                                        video.takenAt, QStringLiteral("livePhoto"), QStringLiteral("P/a.MOV"), 900,
                                        QStringLiteral("vv"), time->now(), QStringLiteral("IMG_0001.HEIC"),
                                        std::nullopt, false}));
    // Two rows were touched, one inserted and one changed, but the item gets one new version for
    // the whole commit.
    EXPECT_EQ(versionOf(kItem), 1);
    EXPECT_FALSE(runTask(store.uploads().findPendingUpload(QStringLiteral("v"))).has_value());

    // The photo sent again: its row is rewritten, its missing mark cleared, its placed flag kept.
    time->setNow(time->now().addSeconds(60));
    // This upload declares the plain photo type, and the rewritten row takes it over along with
    // the new path. The clock was moved on by 60 seconds so that a commit time left over from
    // before would be noticed.
    runTask(store.uploads().commitUpload(again, QStringLiteral("P/b.HEIC"), QStringLiteral("pp"), 1234));
    rows = resourcesOf(kItem);
    EXPECT_EQ(rows[1].path, QStringLiteral("P/b.HEIC"));
    EXPECT_EQ(rows[1].mediaType, QStringLiteral("photo"));
    EXPECT_EQ(rows[1].committedAt, time->now());
    EXPECT_FALSE(rows[1].missingSince.has_value());
    EXPECT_TRUE(rows[1].placed);
    EXPECT_EQ(versionOf(kItem), 2);
    // Each commit removes its own pending row, so none of the two announced uploads is left.
    EXPECT_EQ(count(QStringLiteral("pending_uploads")), 0);
}

TEST_F(UploadsTest, AMotionPhotoSentAgainWholeUndoesItsSplit) {
    // The state after a split: a still of 4000 bytes and a video of 900, each with its own
    // resource row under the same item.
    insertRows({resource(kItem, ResourceKind::photo, QStringLiteral("P/a.JPG"), 4000, QStringLiteral("still"),
                         MediaType::livePhoto),
                resource(kItem, ResourceKind::pairedVideo, QStringLiteral("P/a.MP4"), 900, QStringLiteral("video"),
                         MediaType::livePhoto)});
    // Repeats the hashes and sizes of the two rows above and adds those of the undivided file,
    // 'whole' with 5000 bytes. The upload committed below brings exactly that hash and size.
    exec(
        QStringLiteral("INSERT INTO motion_photos VALUES (?, ?, 'whole', 5000, 'still', 4000, 'video', 900, 'P/a.MP4', "
                       "x'00', x'', 'done')"),
        {kItem.deviceId, kItem.assetId});
    const UploadSession whole = session(QStringLiteral("w"), ResourceKind::photo, MediaType::photo);
    announce(whole, time->now());
    LogCapture log;
    runTask(store.uploads().commitUpload(whole, QStringLiteral("P/a.JPG"), QStringLiteral("whole"), 5000));

    const QList<LogRecord> records =
        log.matching(QStringLiteral("library"), QStringLiteral("motion photo sent again whole"));
    ASSERT_EQ(records.size(), 1);
    // The log carries the shortened asset id, not the full one.
    EXPECT_EQ(records.first().data, (LogFields{{QStringLiteral("asset"), shortId(kItem.assetId)}}));
    EXPECT_FALSE(runTask(store.motion().findMotionPhoto(kItem.deviceId, kItem.assetId)).has_value());
    const QList<LibraryResource> rows = resourcesOf(kItem);
    // The paired video's row is gone, and the photo's row now describes the undivided file instead
    // of the still.
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().sha256, QStringLiteral("whole"));
    EXPECT_EQ(rows.first().size, 5000);
    // The extracted video is named by no row any more, so it is journalled for deletion; the still's path
    // now holds the whole file and stays.
    const QList<PendingDelete> journal = runTask(
        database->read([](DatabaseConnection& connection) { return connection.select<PendingDeletesTable>(); }));
    ASSERT_EQ(journal.size(), 1);
    EXPECT_EQ(journal.first().path, QStringLiteral("P/a.MP4"));

    // A video of an item with a split is committed without touching the split.
    exec(
        QStringLiteral("INSERT INTO motion_photos VALUES (?, ?, 'whole', 5000, 'still', 4000, 'video', 900, 'P/a.MP4', "
                       "x'00', x'', 'done')"),
        {kItem.deviceId, kItem.assetId});
    // The kind makes the difference in this test: the photo upload removed the split, while this
    // adjustmentData upload for the same item leaves the newly inserted motion_photos row alone.
    runTask(store.uploads().commitUpload(session(QStringLiteral("x"), ResourceKind::adjustmentData, MediaType::photo),
                                         QStringLiteral("P/a.AAE"), QStringLiteral("adj"), 10));
    EXPECT_TRUE(runTask(store.motion().findMotionPhoto(kItem.deviceId, kItem.assetId)).has_value());
}

TEST_F(UploadsTest, OriginsPointAPhoneAssetAtOneItemAndDropItsPush) {
    // Neither this item nor kItem has a resource row in this test; recordOrigin works from the ids
    // alone.
    const ItemId other{QStringLiteral("phoneA"), QStringLiteral("asset-9")};
    // Two phones wait for the same item, to show that recording an origin drops the push of the
    // reporting phone only.
    exec(QStringLiteral("INSERT INTO pending_pushes VALUES ('phoneB', ?, ?, 0)"), {kItem.deviceId, kItem.assetId});
    exec(QStringLiteral("INSERT INTO pending_pushes VALUES ('phoneC', ?, ?, 0)"), {kItem.deviceId, kItem.assetId});

    // The sizes are stored as one text joined by a comma, "1000,2000". phoneB now holds the item
    // under its own id b-copy, so it no longer needs the push.
    runTask(store.uploads().recordOrigin(QStringLiteral("phoneB"), QStringLiteral("b-copy"), kItem,
                                         {QStringLiteral("1000"), QStringLiteral("2000")}));
    EXPECT_EQ(origins(), (QList<Origin>{{QStringLiteral("phoneB"), QStringLiteral("b-copy"), kItem.deviceId,
                                         kItem.assetId, QStringLiteral("1000,2000")}}));
    EXPECT_EQ(pushes().size(), 1);  // phone C still waits for it
    EXPECT_EQ(versionOf(kItem), 1);
    EXPECT_EQ(runTask(store.uploads().originOf(QStringLiteral("phoneB"), QStringLiteral("b-copy"))), kItem);

    // Recorded again for the same item: nothing is written, but the push is dropped all the same.
    exec(QStringLiteral("INSERT INTO pending_pushes VALUES ('phoneB', ?, ?, 0)"), {kItem.deviceId, kItem.assetId});
    LogCapture log;
    // Called without sizes this time. As the target is the same, the sizes already stored must not
    // be wiped, and the item must not get another version.
    runTask(store.uploads().recordOrigin(QStringLiteral("phoneB"), QStringLiteral("b-copy"), kItem));
    ASSERT_EQ(log.matching(QStringLiteral("library"), QStringLiteral("origin already recorded")).size(), 1);
    EXPECT_EQ(log.matching(QStringLiteral("library"), QStringLiteral("origin already recorded")).first().data,
              (LogFields{{QStringLiteral("device"), QStringLiteral("phoneB")},
                         {QStringLiteral("asset"), QStringLiteral("b-copy")}}));
    EXPECT_EQ(origins().first().sizes, QStringLiteral("1000,2000"));
    EXPECT_EQ(versionOf(kItem), 1);
    EXPECT_EQ(pushes().size(), 1);

    // Pointing the asset at another item moves the row and versions the new item.
    runTask(store.uploads().recordOrigin(QStringLiteral("phoneB"), QStringLiteral("b-copy"), other));
    EXPECT_EQ(origins(), (QList<Origin>{{QStringLiteral("phoneB"), QStringLiteral("b-copy"), other.deviceId,
                                         other.assetId, std::nullopt}}));
    // The shared counter stood at 1, so the new target gets 2. The item that lost the origin keeps
    // its number.
    EXPECT_EQ(versionOf(other), 2);
    EXPECT_EQ(versionOf(kItem), 1);
    EXPECT_FALSE(runTask(store.uploads().originOf(QStringLiteral("phoneB"), QStringLiteral("unknown"))).has_value());
}

TEST_F(UploadsTest, CommitAsOriginRecordsTheCopyAndEndsTheUpload) {
    // The upload is filed under phoneB's own id, while the item it turns out to be a copy of
    // belongs to phoneA.
    const UploadSession upload = session(QStringLiteral("u"), ResourceKind::photo, MediaType::photo,
                                         {QStringLiteral("phoneB"), QStringLiteral("b-asset")});
    announce(upload, time->now());
    // Does the work of recordOrigin and ends the upload as well. The version goes to the item that
    // already existed, not to the uploaded id.
    runTask(store.uploads().commitAsOrigin(upload, kItem));
    EXPECT_EQ(origins(), (QList<Origin>{{QStringLiteral("phoneB"), QStringLiteral("b-asset"), kItem.deviceId,
                                         kItem.assetId, std::nullopt}}));
    EXPECT_EQ(count(QStringLiteral("pending_uploads")), 0);
    EXPECT_EQ(versionOf(kItem), 1);
}

TEST_F(UploadsTest, PushesSkipHoldersDuplicatesAndPrivateItems) {
    const ItemId hidden{QStringLiteral("phoneA"), QStringLiteral("hidden")};
    // Makes phoneC a holder of kItem through its own copy, so it must not be sent the item again.
    exec(QStringLiteral("INSERT INTO origins VALUES ('phoneC', 'c-copy', ?, ?, NULL)"),
         {kItem.deviceId, kItem.assetId});
    exec(QStringLiteral("INSERT INTO private_items VALUES (?, ?, 0)"), {hidden.deviceId, hidden.assetId});
    // For kItem, phoneA is the owner and phoneC a holder, and phoneB is named twice. That leaves
    // phoneB and phoneD, one push each.
    const QStringList targets{QStringLiteral("phoneA"), QStringLiteral("phoneB"), QStringLiteral("phoneC"),
                              QStringLiteral("phoneD"), QStringLiteral("phoneB")};

    // The result counts new pushes. Five targets and two items make ten pairs, but the private
    // item yields none and kItem only two.
    EXPECT_EQ(runTask(store.uploads().queuePushes(targets, {kItem, hidden})), 2);
    EXPECT_EQ(pushes(), (QList<PendingPushe>{{QStringLiteral("phoneB"), kItem.deviceId, kItem.assetId, time->now()},
                                             {QStringLiteral("phoneD"), kItem.deviceId, kItem.assetId, time->now()}}));
    // Both pushes are queued already, so a repeat adds nothing and reports 0.
    EXPECT_EQ(runTask(store.uploads().queuePushes(targets, {kItem})), 0);
    // Queueing leaves the item itself unchanged, so it must not produce a version.
    EXPECT_FALSE(versionOf(kItem).has_value());

    // Returns how many rows went: 1 the first time and 0 when the push is no longer there, which
    // is not an error.
    EXPECT_EQ(runTask(store.uploads().removePush(QStringLiteral("phoneD"), kItem)), 1);
    EXPECT_EQ(runTask(store.uploads().removePush(QStringLiteral("phoneD"), kItem)), 0);
}

TEST_F(UploadsTest, APhoneCollectsOnlyDeliverableItemsOldestFirst) {
    // Three items can be delivered. The other three are each held back for a different reason: in
    // the trash, private, or with a file marked as missing.
    const ItemId first{QStringLiteral("p"), QStringLiteral("1")}, second{QStringLiteral("p"), QStringLiteral("2")},
        sameTime{QStringLiteral("o"), QStringLiteral("3")}, trashed{QStringLiteral("p"), QStringLiteral("4")},
        hidden{QStringLiteral("p"), QStringLiteral("5")}, missing{QStringLiteral("p"), QStringLiteral("6")};
    for (const ItemId& item : {first, second, sameTime, trashed, hidden})
        insertRows({resource(item, ResourceKind::photo, item.deviceId + QLatin1Char('/') + item.assetId)});
    LibraryResourcesCompanion gone = resource(missing, ResourceKind::photo, QStringLiteral("p/6"));
    gone.missingSince = DateTime::fromLocal(2024, 1, 1);
    insertRows({gone});
    exec(QStringLiteral("INSERT INTO trashed_items VALUES ('p', '4', 0)"));
    exec(QStringLiteral("INSERT INTO private_items VALUES ('p', '5', 0)"));
    // Queued out of order on purpose, so that plain insertion order would fail. The three held
    // back have the earliest time, 50, and would lead the list if they were not filtered out.
    const std::pair<ItemId, int> queued[] = {{second, 300}, {first, 100}, {sameTime, 300},
                                             {trashed, 50}, {hidden, 50}, {missing, 50}};
    for (const auto& [item, at] : queued)
        exec(QStringLiteral("INSERT INTO pending_pushes VALUES ('phoneB', ?, ?, ?)"),
             {item.deviceId, item.assetId, qint64(at)});
    // A push for another phone, which must not turn up in phoneB's list.
    exec(QStringLiteral("INSERT INTO pending_pushes VALUES ('phoneC', 'p', '1', 0)"));

    // Times 100, 300 and 300. The tie goes by device id, so "o" comes before "p" although it was
    // queued later.
    EXPECT_EQ(runTask(store.uploads().pushesFor(QStringLiteral("phoneB"))), (QList<ItemId>{first, sameTime, second}));
    // A restored item is delivered again.
    exec(QStringLiteral("DELETE FROM trashed_items"));
    // The push was only hidden while the item was in the trash, not removed. With its time of 50
    // it now comes first. Asking also does not use up the queue: the other three are listed again.
    EXPECT_EQ(runTask(store.uploads().pushesFor(QStringLiteral("phoneB"))),
              (QList<ItemId>{trashed, first, sameTime, second}));
    EXPECT_TRUE(runTask(store.uploads().pushesFor(QStringLiteral("nobody"))).isEmpty());
}

TEST_F(UploadsTest, PhoneAlbumsFollowWhatThePhoneReports) {
    // An album name with both kinds of quotes and a piece of SQL in it. It has to be stored,
    // compared and returned as plain text.
    const QString odd = QStringLiteral("P/it's \"odd\"); DROP TABLE asset_albums; --");
    // Three names are given but one is a duplicate, so two rows result.
    runTask(store.uploads().addAssetAlbums(kItem.deviceId, kItem.assetId,
                                           {QStringLiteral("P/Trips"), odd, QStringLiteral("P/Trips")}));
    EXPECT_EQ(runTask(store.uploads().phoneAlbumsOf(kItem.deviceId, kItem.assetId)).size(), 2);

    // Replaces the whole set and returns the albums that dropped out. The same two names in
    // another order are no change, so the result is empty.
    EXPECT_TRUE(runTask(store.uploads().setPhoneAlbums(kItem.deviceId, kItem.assetId, {odd, QStringLiteral("P/Trips")}))
                    .isEmpty());
    EXPECT_EQ(count(QStringLiteral("asset_albums")), 2);

    // Compared with the stored set, the odd name drops out, P/Family is new despite being given
    // twice, and P/Trips stays.
    const QStringList removed = runTask(store.uploads().setPhoneAlbums(
        kItem.deviceId, kItem.assetId,
        {QStringLiteral("P/Family"), QStringLiteral("P/Family"), QStringLiteral("P/Trips")}));
    // Only what was removed is returned; the added album is not mentioned.
    EXPECT_EQ(removed, QStringList{odd});
    QStringList now = runTask(store.uploads().phoneAlbumsOf(kItem.deviceId, kItem.assetId));
    // Sorted here because the order in which the albums come back is not part of the check.
    now.sort();
    EXPECT_EQ(now, (QStringList{QStringLiteral("P/Family"), QStringLiteral("P/Trips")}));

    // An empty list means the asset is in no album any more, not that nothing was reported: both
    // rows go and both names are returned.
    const QStringList all = runTask(store.uploads().setPhoneAlbums(kItem.deviceId, kItem.assetId, {}));
    EXPECT_EQ(all.size(), 2);
    EXPECT_EQ(count(QStringLiteral("asset_albums")), 0);
}

TEST(UploadPartFile, OnlyAWholeUploadIdNamesAPartFile) {
    const QString root = QStringLiteral("/lib");
    // The id becomes the file's base name inside a fixed folder under the root, which is why its
    // characters are restricted.
    EXPECT_EQ(uploadPartFile(root, QStringLiteral("abc123")),
              std::optional<QString>(QStringLiteral("/lib/.tessaline/incoming/abc123.part")));
    // 64 characters is the longest id accepted; the 65 below are refused.
    EXPECT_TRUE(uploadPartFile(root, QString(64, QLatin1Char('a'))).has_value());
    // Covers the empty id, one that is too long, and characters that are not allowed. The ids
    // ending in a line break matter because a regular expression's "$" also matches just before a
    // final line break, so such a check alone would let "abc" plus a line break through.
    for (const QString& id : {QString(), QString(65, QLatin1Char('a')), QStringLiteral("a-b"), QStringLiteral("../x"),
                              QStringLiteral("abc\n"), QStringLiteral("\n")})
        EXPECT_EQ(uploadPartFile(root, id), std::nullopt) << id.toStdString();
}

}  // namespace
}  // namespace tl::test
