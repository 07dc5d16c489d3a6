/*
 * Checks how the store tracks a motion photo that is split into a still and a video: which photos
 * qualify, how the split is recorded in motion_photos, and how library rows and album copies then
 * change. Tests seed rows with insertRows or raw SQL, run store tasks through runTask, and read
 * the tables back. A split is first recorded with stage files, recordMotionSplit rewrites the
 * library rows and sets copies, and markMotionDone ends it, so those calls have to come in that
 * order. The last two tests cover photo paging by row number and the library settings.
 */
#include "app/database/store/library_store_motion.h"
#include "app/database/store/library_store_lookups.h"
#include "app/database/store/library_store_settings.h"
#include "tests/database/store/store_fixture.h"

#include <algorithm>
#include <utility>

namespace tl::test {
namespace {

// Several SQL literals below spell out 'phoneA' and 'asset-1' instead of binding them, so a change
// to these ids has to be made there too.
const ItemId kItem{QStringLiteral("phoneA"), QStringLiteral("asset-1")};

// Adds a ready-made split row for kItem and a shortcut to its photo row; the database, clock and
// row builders come from StoreTest.
class MotionTest : public StoreTest {
protected:
    // The "whole" hash and 5000 bytes have to match the library photo that a test inserts, or
    // recordMotionPhoto refuses the split. The part sizes need not add up: 4000 + 2 + 900 is 4902
    // and is still accepted. The gap starts with a zero byte, so its length is given explicitly;
    // without it QByteArray would stop at that byte and be empty.
    static MotionPhotosCompanion split(const QString& videoPath, MotionStage stage = MotionStage::files) {
        return MotionPhotosCompanion::insert({.deviceId = kItem.deviceId,
                                              .assetId = kItem.assetId,
                                              .originalSha256 = QStringLiteral("whole"),
                                              .originalSize = 5000,
                                              .stillSha256 = QStringLiteral("still"),
                                              .stillSize = 4000,
                                              .videoSha256 = QStringLiteral("video"),
                                              .videoSize = 900,
                                              .videoPath = videoPath,
                                              .gap = QByteArray("\x00\x01", 2),
                                              .trailer = QByteArray(),
                                              .stage = name(stage)});
    }
    // Relies on resourcesOf sorting by kind: alternate_photo, paired_video, photo. The item needs
    // a photo row, because last() would otherwise return another kind or fail on an empty list.
    LibraryResource photoRow() { return resourcesOf(kItem).last(); }
};

// Each refused case departs from the plain jpeg case in one respect, so a failure points at the
// rule that broke.
TEST_F(MotionTest, OnlyALoneUnsharedStillPhotoIsSplittable) {
    // The rows go in through insertRows; extraSql then seeds one more table where a case needs it,
    // and stays empty otherwise.
    struct Case {
        const char* name;
        QList<LibraryResourcesCompanion> rows;
        QString extraSql;
        bool splittable;
    };
    const ItemId other{QStringLiteral("phoneB"), QStringLiteral("b")};
    // Size and hash stay fixed, which leaves the path and the media type as the only things that
    // can decide a case.
    auto photo = [](const QString& path, MediaType type = MediaType::photo) {
        return resource(kItem, ResourceKind::photo, path, 5000, QStringLiteral("whole"), type);
    };
    // With missingSince set, this video no longer stops the split, whereas the present paired
    // video in a later case does.
    LibraryResourcesCompanion missingVideo = resource(kItem, ResourceKind::video, QStringLiteral("P/a.MP4"));
    missingVideo.missingSince = DateTime::fromLocal(2024, 1, 1);
    // "P/jpg" ends in the right letters but has no dot, so a plain suffix test would wrongly
    // accept it. The path counts as shared whether the other item names it in library_resources or
    // in resource_copies. A motion_photos row blocks a new split even at stage done, which keeps a
    // still from being split again.
    const Case cases[] = {
        {"jpeg", {photo(QStringLiteral("P/a.JPG"))}, {}, true},
        {"heic with a raw alternate",
         {photo(QStringLiteral("P/a.heic")), resource(kItem, ResourceKind::alternatePhoto, QStringLiteral("P/a.DNG"))},
         {},
         true},
        {"a missing video row does not count", {photo(QStringLiteral("P/a.avif")), missingVideo}, {}, true},
        {"png", {photo(QStringLiteral("P/a.PNG"))}, {}, false},
        {"no extension", {photo(QStringLiteral("P/jpg"))}, {}, false},
        {"live photo", {photo(QStringLiteral("P/a.JPG"), MediaType::livePhoto)}, {}, false},
        {"with a video",
         {photo(QStringLiteral("P/a.JPG")), resource(kItem, ResourceKind::pairedVideo, QStringLiteral("P/a.MOV"))},
         {},
         false},
        {"no photo", {resource(kItem, ResourceKind::alternatePhoto, QStringLiteral("P/a.JPG"))}, {}, false},
        {"shared with another item",
         {photo(QStringLiteral("P/a.JPG")), resource(other, ResourceKind::photo, QStringLiteral("P/a.JPG"))},
         {},
         false},
        {"also a copy",
         {photo(QStringLiteral("P/a.JPG"))},
         QStringLiteral("INSERT INTO resource_copies VALUES ('phoneB', 'b', 'photo', 'P/a.JPG', 1, 'x', NULL)"),
         false},
        {"split before",
         {photo(QStringLiteral("P/a.JPG"))},
         QStringLiteral(
             "INSERT INTO motion_photos VALUES ('phoneA', 'asset-1', 'o', 1, 's', 1, 'v', 1, 'v', x'', x'', 'done')"),
         false},
    };
    for (const Case& c : cases) {
        // All cases run in one database, so rows left by the previous case would change the next
        // result, for example a leftover motion_photos row would block every photo after it.
        exec(QStringLiteral("DELETE FROM library_resources"));
        exec(QStringLiteral("DELETE FROM resource_copies"));
        exec(QStringLiteral("DELETE FROM motion_photos"));
        insertRows(c.rows);
        if (!c.extraSql.isEmpty()) exec(c.extraSql);
        const auto found = runTask(store.motion().splittablePhoto(kItem.deviceId, kItem.assetId));
        EXPECT_EQ(found.has_value(), c.splittable) << c.name;
        // EXPECT_EQ lets the loop go on after a mismatch, so the optional is checked before use.
        // The kind matters in the raw alternate case, where the DNG row must not be the one
        // returned.
        if (found) {
            EXPECT_EQ(found->kind, QStringLiteral("photo")) << c.name;
        }
    }
}

// Covers the refusals first and the success after them, so the accepted call shows that the same
// photo and item were fine all along.
TEST_F(MotionTest, ASplitIsRecordedOnlyForThePhotoItWasMadeFrom) {
    // The second item already owns P/taken.MP4, which makes that path unusable for the new video.
    insertRows(
        {resource(kItem, ResourceKind::photo, QStringLiteral("P/IMG_0001.JPG"), 5000, QStringLiteral("whole")),
         resource({QStringLiteral("o"), QStringLiteral("o")}, ResourceKind::photo, QStringLiteral("P/taken.MP4"))});
    const LibraryResource photo = photoRow();
    // Acts as a photo whose content differs from the stored row: only the hash is altered, and
    // that alone has to be enough for a refusal.
    LibraryResource changed = photo;
    changed.sha256 = QStringLiteral("other");

    EXPECT_FALSE(runTask(store.motion().recordMotionPhoto(changed, split(QStringLiteral("P/IMG_0001.MP4")))));
    EXPECT_FALSE(runTask(store.motion().recordMotionPhoto(photo, split(QStringLiteral("P/taken.MP4")))));
    // A refused call must leave no row behind, or the item would look as if its split had begun.
    EXPECT_EQ(count(QStringLiteral("motion_photos")), 0);
    EXPECT_TRUE(runTask(store.motion().recordMotionPhoto(photo, split(QStringLiteral("P/IMG_0001.MP4")))));
    // The same arguments that just succeeded are now refused, so a repeated call cannot start a
    // second split.
    EXPECT_FALSE(runTask(store.motion().recordMotionPhoto(photo, split(QStringLiteral("P/IMG_0001.MP4")))));
    const QList<MotionPhoto> unfinished = runTask(store.motion().unfinishedMotionPhotos());
    ASSERT_EQ(unfinished.size(), 1);
    // The leading zero byte has to survive the round trip, which it would not if the blob were
    // handled as a C string.
    EXPECT_EQ(unfinished.first().gap, QByteArray("\x00\x01", 2));
    // Recording gives the item no version yet; the next test shows version 1 appearing once
    // recordMotionSplit has run.
    EXPECT_FALSE(versionOf(kItem).has_value());
}

// Follows one split through all its stages, with a raw alternate beside the photo to show that
// rows of other kinds are updated too.
TEST_F(MotionTest, RecordingTheSplitSwitchesTheRowsToStillAndVideo) {
    LibraryResourcesCompanion photo =
        resource(kItem, ResourceKind::photo, QStringLiteral("P/2024/canonical.JPG"), 5000, QStringLiteral("whole"));
    // Differs from the stored name on purpose: the video must become IMG_0001.MOV, with the stem
    // of this name and the extension of the video path, and not canonical.MOV.
    photo.originalFilename = QStringLiteral("IMG_0001.JPG");
    insertRows({photo, resource(kItem, ResourceKind::alternatePhoto, QStringLiteral("P/2024/canonical.DNG"))});
    ASSERT_TRUE(runTask(store.motion().recordMotionPhoto(photoRow(), split(QStringLiteral("P/2024/canonical.MOV")))));
    // Read while the stage is still files and reused for the later calls. They still find the row
    // after its stage has changed, so they do not depend on the stage held in this copy.
    const MotionPhoto row = *runTask(store.motion().findMotionPhoto(kItem.deviceId, kItem.assetId));

    runTask(store.motion().recordMotionSplit(row));
    const QList<LibraryResource> rows = resourcesOf(kItem);  // alternate_photo, paired_video, photo
    ASSERT_EQ(rows.size(), 3);
    // The media type describes the item as a whole, so the alternate photo's row changes along
    // with the still and the video.
    for (const LibraryResource& r : rows) EXPECT_EQ(r.mediaType, QStringLiteral("livePhoto"));
    EXPECT_EQ(rows[2].sha256, QStringLiteral("still"));
    EXPECT_EQ(rows[2].size, 4000);
    // Compares the complete row: the video inherits modifiedAt and takenAt from the photo and
    // takes its path, size and hash from the split. Comparing with time->now() works only while
    // the test clock stands still after the split.
    EXPECT_EQ(rows[1], (LibraryResource{kItem.deviceId, kItem.assetId, QStringLiteral("paired_video"),
                                        rows[2].modifiedAt, rows[2].takenAt, QStringLiteral("livePhoto"),
                                        QStringLiteral("P/2024/canonical.MOV"), 900, QStringLiteral("video"),
                                        time->now(), QStringLiteral("IMG_0001.MOV"), std::nullopt, false}));
    EXPECT_EQ(runTask(store.motion().findMotionPhoto(kItem.deviceId, kItem.assetId))->stage, QStringLiteral("copies"));
    // Two rows were changed and one was added, yet the item gets a single new version.
    EXPECT_EQ(versionOf(kItem), 1);

    // The returned number is the count of rows affected, so 1 means that the split was found.
    EXPECT_EQ(runTask(store.motion().markMotionDone(row)), 1);
    EXPECT_TRUE(runTask(store.motion().unfinishedMotionPhotos()).isEmpty());
    // A finished split can be set back to copies, so the stage is not limited to moving forward.
    EXPECT_EQ(runTask(store.motion().setMotionStage(row, MotionStage::copies)), 1);
    EXPECT_EQ(runTask(store.motion().deleteMotionPhoto(row)), 1);
    // Deleting again reports 0 instead of failing, which makes a repeated cleanup harmless.
    EXPECT_EQ(runTask(store.motion().deleteMotionPhoto(row)), 0);
}

// The fallback takes the stem of the photo's path and the extension of the video's path:
// 20240309_IMG.jpeg and .MP4 give 20240309_IMG.MP4.
TEST_F(MotionTest, WithoutAPhoneFileNameTheVideoIsNamedAfterThePhotosFile) {
    LibraryResourcesCompanion photo =
        resource(kItem, ResourceKind::photo, QStringLiteral("P/20240309_IMG.jpeg"), 5000, QStringLiteral("whole"));
    photo.originalFilename = QString();  // an empty name counts as none
    insertRows({photo});
    ASSERT_TRUE(runTask(store.motion().recordMotionPhoto(photoRow(), split(QStringLiteral("P/20240309_IMG.MP4")))));
    runTask(store.motion().recordMotionSplit(*runTask(store.motion().findMotionPhoto(kItem.deviceId, kItem.assetId))));
    // The paired_video row sorts before photo, so first() is the new video.
    EXPECT_EQ(resourcesOf(kItem).first().originalFilename, QStringLiteral("20240309_IMG.MP4"));
}

TEST_F(MotionTest, AnItemWithAPendingPrivateMoveIsNotSplit) {
    insertRows({resource(kItem, ResourceKind::photo, QStringLiteral("P/a.JPG"), 5000, QStringLiteral("whole"))});
    // Taken before the private move is queued, so the row still matches the stored photo and the
    // later refusal comes from the queued move.
    const LibraryResource photo = photoRow();
    exec(QStringLiteral("INSERT INTO private_moves VALUES (?, ?, 1)"), {kItem.deviceId, kItem.assetId});
    EXPECT_FALSE(runTask(store.motion().splittablePhoto(kItem.deviceId, kItem.assetId)).has_value());
    // Queued after the split looked at the item: recording the split still refuses.
    EXPECT_FALSE(runTask(store.motion().recordMotionPhoto(photo, split(QStringLiteral("P/a.MP4")))));
    EXPECT_EQ(count(QStringLiteral("motion_photos")), 0);
}

// No library rows are needed here: recordSplitCopy works from the split row and the copy it is
// given.
TEST_F(MotionTest, ASplitCopyTakesTheStillAndGainsAVideoCopy) {
    exec(QStringLiteral("INSERT INTO resource_copies VALUES (?, ?, 'photo', 'Album/a.JPG', 5000, 'whole', NULL)"),
         {kItem.deviceId, kItem.assetId});
    exec(QStringLiteral("INSERT INTO motion_photos VALUES (?, ?, 'whole', 5000, 'still', 4000, 'video', 900, "
                        "'P/a.MP4', x'', x'', 'done')"),
         {kItem.deviceId, kItem.assetId});
    const MotionPhoto row = *runTask(store.motion().findMotionPhoto(kItem.deviceId, kItem.assetId));
    // Read once and passed to both rounds. In the second round it still describes the whole file,
    // as it would if the work were repeated after an interruption, and the outcome must be two
    // copies, not three.
    const ResourceCopy copy = runTask(store.lookups().copiesOf(kItem.deviceId, kItem.assetId)).first();
    for (int round = 0; round < 2; ++round)
        runTask(store.motion().recordSplitCopy(row, copy, QStringLiteral("Album/a.MP4")));
    const QList<ResourceCopy> copies = runTask(store.lookups().copiesOf(kItem.deviceId, kItem.assetId));
    ASSERT_EQ(copies.size(), 2);
    // Looks copies up by kind because the order from copiesOf is not what is tested; the kind
    // asked for has to be in the list.
    const auto byKind = [&](const QString& kind) {
        return *std::find_if(copies.begin(), copies.end(), [&](const ResourceCopy& c) { return c.kind == kind; });
    };
    // The photo copy keeps its path and only its size and hash change, from 5000 and "whole" to
    // 4000 and "still".
    EXPECT_EQ(byKind(QStringLiteral("photo")),
              (ResourceCopy{kItem.deviceId, kItem.assetId, QStringLiteral("photo"), QStringLiteral("Album/a.JPG"), 4000,
                            QStringLiteral("still"), std::nullopt}));
    EXPECT_EQ(byKind(QStringLiteral("paired_video")),
              (ResourceCopy{kItem.deviceId, kItem.assetId, QStringLiteral("paired_video"),
                            QStringLiteral("Album/a.MP4"), 900, QStringLiteral("video"), std::nullopt}));
}

// A split is returned when its stage is done and a copy that is present still has the original's
// hash.
TEST_F(MotionTest, FinishedSplitsWithAWholeCopyAreFoundOnce) {
    // Apart from done2, which should be found, each of these items fails one condition: the stage,
    // the copy's presence or its hash.
    const ItemId done2{QStringLiteral("phoneA"), QStringLiteral("asset-2")};
    const ItemId unfinished{QStringLiteral("phoneA"), QStringLiteral("asset-3")};
    const ItemId missingCopy{QStringLiteral("phoneA"), QStringLiteral("asset-4")};
    const ItemId stillCopy{QStringLiteral("phoneA"), QStringLiteral("asset-5")};
    // The asset id is bound three times: as the key, in the hash and in the video path. For
    // asset-2 the hash becomes whole-asset-2, so a copy can match only its own item's split.
    for (const auto& [item, stage] :
         {std::pair{kItem, "done"}, std::pair{done2, "done"}, std::pair{unfinished, "copies"},
          std::pair{missingCopy, "done"}, std::pair{stillCopy, "done"}})
        exec(QStringLiteral("INSERT INTO motion_photos VALUES (?, ?, 'whole-' || ?, 5000, 'still', 4000, 'video', 900, "
                            "'v-' || ?, x'', x'', ?)"),
             {item.deviceId, item.assetId, item.assetId, item.assetId, QString::fromLatin1(stage)});
    // The size is 5000 for every copy, even the one holding the still, so asset-5 can be left out
    // only because of its hash.
    auto addCopy = [&](const ItemId& item, const QString& path, const QString& sha256, bool missing = false) {
        exec(QStringLiteral("INSERT INTO resource_copies VALUES (?, ?, 'photo', ?, 5000, ?, ?)"),
             {item.deviceId, item.assetId, path, sha256, missing ? SqlValue(qint64(1)) : SqlValue()});
    };
    addCopy(kItem, QStringLiteral("A/1.JPG"), QStringLiteral("whole-asset-1"));
    addCopy(kItem, QStringLiteral("B/1.JPG"), QStringLiteral("whole-asset-1"));  // two copies, one row
    addCopy(done2, QStringLiteral("A/2.JPG"), QStringLiteral("whole-asset-2"));
    addCopy(unfinished, QStringLiteral("A/3.JPG"), QStringLiteral("whole-asset-3"));
    addCopy(missingCopy, QStringLiteral("A/4.JPG"), QStringLiteral("whole-asset-4"), true);
    addCopy(stillCopy, QStringLiteral("A/5.JPG"), QStringLiteral("still"));
    QStringList found;
    for (const MotionPhoto& row : runTask(store.motion().doneMotionPhotosWithOriginal())) found.append(row.assetId);
    found.sort();
    EXPECT_EQ(found, (QStringList{QStringLiteral("asset-1"), QStringLiteral("asset-2")}));
}

// A stem is a path without its extension. Unfinished splits contribute their item, the stem of
// their video and the stems of their copies; finished ones contribute nothing.
TEST_F(MotionTest, UnfinishedSplitsGuardTheirItemsAndStems) {
    EXPECT_EQ(runTask(store.motion().knownItemsAndStems()), ItemsAndStems{});
    const ItemId finished{QStringLiteral("phoneA"), QStringLiteral("asset-2")};
    exec(QStringLiteral("INSERT INTO motion_photos VALUES (?, ?, 'w', 5, 's', 4, 'v', 1, 'P/2024/IMG_1.MP4', x'', "
                        "x'', 'files')"),
         {kItem.deviceId, kItem.assetId});
    exec(QStringLiteral("INSERT INTO motion_photos VALUES (?, ?, 'w', 5, 's', 4, 'v', 1, 'P/IMG_2.MP4', x'', x'', "
                        "'done')"),
         {finished.deviceId, finished.assetId});
    // Expected as Album/IMG_1, without the "_edited" part, so that it matches the name the split
    // video would have in that folder.
    exec(QStringLiteral("INSERT INTO resource_copies VALUES (?, ?, 'photo', 'Album/IMG_1_edited.JPG', 5, 'w', NULL)"),
         {kItem.deviceId, kItem.assetId});
    exec(QStringLiteral("INSERT INTO resource_copies VALUES (?, ?, 'photo', 'Other/IMG_2.JPG', 5, 'w', NULL)"),
         {finished.deviceId, finished.assetId});
    EXPECT_EQ(runTask(store.motion().knownItemsAndStems()),
              (ItemsAndStems{{kItem}, {QStringLiteral("P/2024/IMG_1"), QStringLiteral("Album/IMG_1")}}));
}

TEST_F(MotionTest, PhotoPagesHoldPresentStillPhotosAfterTheCursor) {
    QList<LibraryResourcesCompanion> rows;
    // Rowids run one ahead of i, so the remainders 1, 2 and 3 skipped here show up as row numbers
    // ending in 2, 3 and 4 below.
    for (int i = 0; i < 80; ++i) {
        const ItemId item{QStringLiteral("p"), QString::number(i)};
        const QString path = QStringLiteral("P/%1.JPG").arg(i);
        if (i % 10 == 1) {
            rows.append(resource(item, ResourceKind::photo, path, 100, QStringLiteral("aa"), MediaType::livePhoto));
        } else if (i % 10 == 2) {
            rows.append(resource(item, ResourceKind::alternatePhoto, path));
        } else if (i % 10 == 3) {
            LibraryResourcesCompanion missing = resource(item, ResourceKind::photo, path);
            missing.missingSince = time->now();
            rows.append(missing);
        } else {
            rows.append(resource(item, ResourceKind::photo, path));
        }
    }
    insertRows(rows);  // rowids 1 to 80 in order
    // The cursor is exclusive and rowids start at 1, so 0 asks for the first page. Seven rows in
    // ten qualify: rows 1 to 70 give 49 and row 71 is the 50th, which fills the page.
    const QList<NumberedResource> first = runTask(store.motion().photoPage(0));
    ASSERT_EQ(first.size(), 50);
    EXPECT_EQ(first.first().first, 1);
    EXPECT_EQ(first.first().second.path, QStringLiteral("P/0.JPG"));
    for (const auto& [rowNumber, row] : first) {
        EXPECT_EQ(row.path, QStringLiteral("P/%1.JPG").arg(rowNumber - 1));
        EXPECT_FALSE(rowNumber % 10 == 2 || rowNumber % 10 == 3 || rowNumber % 10 == 4) << rowNumber;
    }
    // Continuing after row 71 skips 72 to 74 and leaves 75 to 80, which are the six rows expected.
    const QList<NumberedResource> rest = runTask(store.motion().photoPage(first.last().first));
    // The rest: 56 rows in all, since three rows in ten are left out.
    ASSERT_EQ(rest.size(), 6);
    EXPECT_GT(rest.first().first, first.last().first);
    // An empty page after the last row is how a caller knows that it has reached the end.
    EXPECT_TRUE(runTask(store.motion().photoPage(rest.last().first)).isEmpty());
}

TEST_F(MotionTest, LibrarySettingsReadBackWithTheirDefaults) {
    EXPECT_EQ(runTask(store.settings().readLayout()), LibraryLayout::byDate);
    for (const LibraryLayout layout : {LibraryLayout::albums, LibraryLayout::byMonth, LibraryLayout::byDay}) {
        runTask(store.settings().writeLayout(layout));
        EXPECT_EQ(runTask(store.settings().readLayout()), layout);
    }
    // An unknown stored layout reads as the default instead of failing. The UPDATE has a row to
    // change only because writeLayout ran before it.
    exec(QStringLiteral("UPDATE library_settings SET value = 'weekly' WHERE key = 'layout'"));
    EXPECT_EQ(runTask(store.settings().readLayout()), LibraryLayout::byDate);

    EXPECT_EQ(runTask(store.settings().readMotionScan()), 0);
    // Too large for 32 bits, so a narrower conversion anywhere on the way would show up here.
    runTask(store.settings().writeMotionScan(1234567890123));
    EXPECT_EQ(runTask(store.settings().readMotionScan()), 1234567890123);
    // Text that is only partly a number must read as 0, the same as no value, and not as 12.
    exec(QStringLiteral("UPDATE library_settings SET value = '12abc' WHERE key = 'motion_scan'"));
    EXPECT_EQ(runTask(store.settings().readMotionScan()), 0);

    EXPECT_FALSE(runTask(store.settings().readAppLockRecord()).has_value());
    runTask(store.settings().writeAppLockRecord(QStringLiteral("record")));
    // The second write replaces the first, and writing nullopt later removes the row altogether,
    // as the final count shows.
    runTask(store.settings().writeAppLockRecord(QStringLiteral("record 2")));
    EXPECT_EQ(runTask(store.settings().readAppLockRecord()), QStringLiteral("record 2"));
    runTask(store.settings().writeAppLockRecord(std::nullopt));
    EXPECT_FALSE(runTask(store.settings().readAppLockRecord()).has_value());
    EXPECT_EQ(count(QStringLiteral("library_settings")), 2);  // layout and motion_scan
}

}  // namespace
}  // namespace tl::test
