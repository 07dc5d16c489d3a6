#include "tests/database/store/store_fixture.h"

namespace tl::test {
namespace {

const ItemId kItem{QStringLiteral("phoneA"), QStringLiteral("asset-1")};

class MotionTest : public StoreTest {
protected:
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
    LibraryResource photoRow() { return resourcesOf(kItem).last(); }
};

TEST_F(MotionTest, OnlyALoneUnsharedStillPhotoIsSplittable) {
    struct Case {
        const char* name;
        QList<LibraryResourcesCompanion> rows;
        QString extraSql;
        bool splittable;
    };
    const ItemId other{QStringLiteral("phoneB"), QStringLiteral("b")};
    auto photo = [](const QString& path, MediaType type = MediaType::photo) {
        return resource(kItem, ResourceKind::photo, path, 5000, QStringLiteral("whole"), type);
    };
    LibraryResourcesCompanion missingVideo = resource(kItem, ResourceKind::video, QStringLiteral("P/a.MP4"));
    missingVideo.missingSince = DateTime::fromLocal(2024, 1, 1);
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
        exec(QStringLiteral("DELETE FROM library_resources"));
        exec(QStringLiteral("DELETE FROM resource_copies"));
        exec(QStringLiteral("DELETE FROM motion_photos"));
        insertRows(c.rows);
        if (!c.extraSql.isEmpty()) exec(c.extraSql);
        const auto found = runTask(store.splittablePhoto(kItem.deviceId, kItem.assetId));
        EXPECT_EQ(found.has_value(), c.splittable) << c.name;
        if (found) {
            EXPECT_EQ(found->kind, QStringLiteral("photo")) << c.name;
        }
    }
}

TEST_F(MotionTest, ASplitIsRecordedOnlyForThePhotoItWasMadeFrom) {
    insertRows(
        {resource(kItem, ResourceKind::photo, QStringLiteral("P/IMG_0001.JPG"), 5000, QStringLiteral("whole")),
         resource({QStringLiteral("o"), QStringLiteral("o")}, ResourceKind::photo, QStringLiteral("P/taken.MP4"))});
    const LibraryResource photo = photoRow();
    LibraryResource changed = photo;
    changed.sha256 = QStringLiteral("other");

    EXPECT_FALSE(runTask(store.recordMotionPhoto(changed, split(QStringLiteral("P/IMG_0001.MP4")))));
    EXPECT_FALSE(runTask(store.recordMotionPhoto(photo, split(QStringLiteral("P/taken.MP4")))));
    EXPECT_EQ(count(QStringLiteral("motion_photos")), 0);
    EXPECT_TRUE(runTask(store.recordMotionPhoto(photo, split(QStringLiteral("P/IMG_0001.MP4")))));
    EXPECT_FALSE(runTask(store.recordMotionPhoto(photo, split(QStringLiteral("P/IMG_0001.MP4")))));
    const QList<MotionPhoto> unfinished = runTask(store.unfinishedMotionPhotos());
    ASSERT_EQ(unfinished.size(), 1);
    EXPECT_EQ(unfinished.first().gap, QByteArray("\x00\x01", 2));
    EXPECT_FALSE(versionOf(kItem).has_value());
}

TEST_F(MotionTest, RecordingTheSplitSwitchesTheRowsToStillAndVideo) {
    LibraryResourcesCompanion photo =
        resource(kItem, ResourceKind::photo, QStringLiteral("P/2024/canonical.JPG"), 5000, QStringLiteral("whole"));
    photo.originalFilename = QStringLiteral("IMG_0001.JPG");
    insertRows({photo, resource(kItem, ResourceKind::alternatePhoto, QStringLiteral("P/2024/canonical.DNG"))});
    ASSERT_TRUE(runTask(store.recordMotionPhoto(photoRow(), split(QStringLiteral("P/2024/canonical.MOV")))));
    const MotionPhoto row = *runTask(store.findMotionPhoto(kItem.deviceId, kItem.assetId));

    runTask(store.recordMotionSplit(row));
    const QList<LibraryResource> rows = resourcesOf(kItem);  // alternate_photo, paired_video, photo
    ASSERT_EQ(rows.size(), 3);
    for (const LibraryResource& r : rows) EXPECT_EQ(r.mediaType, QStringLiteral("livePhoto"));
    EXPECT_EQ(rows[2].sha256, QStringLiteral("still"));
    EXPECT_EQ(rows[2].size, 4000);
    EXPECT_EQ(rows[1], (LibraryResource{kItem.deviceId, kItem.assetId, QStringLiteral("paired_video"),
                                        rows[2].modifiedAt, rows[2].takenAt, QStringLiteral("livePhoto"),
                                        QStringLiteral("P/2024/canonical.MOV"), 900, QStringLiteral("video"), clockNow,
                                        QStringLiteral("IMG_0001.MOV"), std::nullopt, false}));
    EXPECT_EQ(runTask(store.findMotionPhoto(kItem.deviceId, kItem.assetId))->stage, QStringLiteral("copies"));
    EXPECT_EQ(versionOf(kItem), 1);

    EXPECT_EQ(runTask(store.markMotionDone(row)), 1);
    EXPECT_TRUE(runTask(store.unfinishedMotionPhotos()).isEmpty());
    EXPECT_EQ(runTask(store.setMotionStage(row, MotionStage::copies)), 1);
    EXPECT_EQ(runTask(store.deleteMotionPhoto(row)), 1);
    EXPECT_EQ(runTask(store.deleteMotionPhoto(row)), 0);
}

TEST_F(MotionTest, WithoutAPhoneFileNameTheVideoIsNamedAfterThePhotosFile) {
    LibraryResourcesCompanion photo =
        resource(kItem, ResourceKind::photo, QStringLiteral("P/20240309_IMG.jpeg"), 5000, QStringLiteral("whole"));
    photo.originalFilename = QString();  // an empty name counts as none
    insertRows({photo});
    ASSERT_TRUE(runTask(store.recordMotionPhoto(photoRow(), split(QStringLiteral("P/20240309_IMG.MP4")))));
    runTask(store.recordMotionSplit(*runTask(store.findMotionPhoto(kItem.deviceId, kItem.assetId))));
    EXPECT_EQ(resourcesOf(kItem).first().originalFilename, QStringLiteral("20240309_IMG.MP4"));
}

TEST_F(MotionTest, LibrarySettingsReadBackWithTheirDefaults) {
    EXPECT_EQ(runTask(store.readLayout()), LibraryLayout::byDate);
    for (const LibraryLayout layout : {LibraryLayout::albums, LibraryLayout::byMonth, LibraryLayout::byDay}) {
        runTask(store.writeLayout(layout));
        EXPECT_EQ(runTask(store.readLayout()), layout);
    }
    exec(QStringLiteral("UPDATE library_settings SET value = 'weekly' WHERE key = 'layout'"));
    EXPECT_EQ(runTask(store.readLayout()), LibraryLayout::byDate);

    EXPECT_EQ(runTask(store.readMotionScan()), 0);
    runTask(store.writeMotionScan(1234567890123));
    EXPECT_EQ(runTask(store.readMotionScan()), 1234567890123);
    exec(QStringLiteral("UPDATE library_settings SET value = '12abc' WHERE key = 'motion_scan'"));
    EXPECT_EQ(runTask(store.readMotionScan()), 0);

    EXPECT_FALSE(runTask(store.readAppLockRecord()).has_value());
    runTask(store.writeAppLockRecord(QStringLiteral("record")));
    runTask(store.writeAppLockRecord(QStringLiteral("record 2")));
    EXPECT_EQ(runTask(store.readAppLockRecord()), QStringLiteral("record 2"));
    runTask(store.writeAppLockRecord(std::nullopt));
    EXPECT_FALSE(runTask(store.readAppLockRecord()).has_value());
    EXPECT_EQ(count(QStringLiteral("library_settings")), 2);  // layout and motion_scan
}

}  // namespace
}  // namespace tl::test
