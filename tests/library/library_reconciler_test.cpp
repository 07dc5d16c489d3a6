// Reconcile passes on real files in a real library: the pass itself, then the host that runs it.
#include "app/library/library_reconciler.h"

#include "app/core/utilities.h"
#include "app/core/view_model/view_model_binding.h"
#include "app/database/store/app_settings.h"
#include "app/database/store/library_store.h"
#include "app/library/library_host.h"
#include "app/library_layout/library_files.h"
#include "app/library_layout/library_folder.h"
#include "tests/database/database_test_support.h"
#include "tests/database/store/print_qstring.h"
#include "tests/library/host_test_support.h"
#include "tests/support/manual_time.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <unistd.h>

namespace tl {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::runTask;

// Both ids share one device, so in the expected rows only the asset part, a1 or a2, tells the two
// items apart.
const ItemId kItem{u"phone"_s, u"a1"_s};
const ItemId kOther{u"phone"_s, u"a2"_s};
// A fixed time keeps the expected paths reproducible: the upload tests build file names from it
// with canonicalStem and expect them in a 2024 folder.
const DateTime kTakenAt = DateTime::fromLocal(2024, 3, 9, 14, 25, 1);

// The keys of a log record's data, in order.
QStringList keysOf(const LogRecord& record) {
    // Used where the "ms" entry itself has to be checked, since lastPass leaves it out.
    QStringList keys;
    for (const auto& [key, value] : record.data) keys << key;
    return keys;
}

// A library folder with its index, written and read straight through a connection of the test's own, and a
// store on it for the passes.
class ReconcileTest : public ::testing::Test {
protected:
    // The member initializers run before this body, so the database object already exists when the
    // folder is made. The test's connection and the store come after the folder.
    ReconcileTest() {
        QDir().mkpath(root() + u"/.tessaline"_s);
        connection = test::openLibraryConnection(root());
        store = std::make_shared<LibraryStore>(root(), database);
    }
    // The close has to finish here, while the members still exist. They then go in reverse order
    // of declaration, so the temporary directory outlives both the store and the test's
    // connection.
    ~ReconcileTest() override { runTask(database->close()); }

    QString root() const { return dir.filePath(u"Library"_s); }
    QString absolute(const QString& path) const { return root() + u'/' + path; }
    void write(const QString& path, const QByteArray& bytes) const { dir.write(u"Library/"_s + path, bytes); }
    // A failed ASSERT returns from this helper only and not from the test that called it, so the
    // test runs on with the failure recorded.
    void remove(const QString& path) const { ASSERT_TRUE(QFile::remove(absolute(path))); }
    // The target's parent folder is made first because a rename does not create it. QFile::rename
    // also refuses an existing target, so a test cannot overwrite a file by moving another onto
    // it.
    void move(const QString& from, const QString& to) const {
        QDir().mkpath(QFileInfo(absolute(to)).path());
        ASSERT_TRUE(QFile::rename(absolute(from), absolute(to)));
    }

    // A main file on disk and its row.
    void known(const ItemId& item, ResourceKind kind, const QString& path, const QByteArray& bytes,
               MediaType mediaType = MediaType::photo) {
        // Size and hash are taken from the same bytes as the file, so row and disk agree until a
        // test changes the file. "photo" gives a size of 5. The placed column is left unset, which
        // lets a later query see which rows a pass has set it on.
        write(path, bytes);
        connection->insert(LibraryResourcesCompanion::insert({.deviceId = item.deviceId,
                                                              .assetId = item.assetId,
                                                              .kind = dbName(kind),
                                                              .modifiedAt = kTakenAt,
                                                              .takenAt = kTakenAt,
                                                              .mediaType = name(mediaType),
                                                              .path = path,
                                                              .size = bytes.size(),
                                                              .sha256 = sha256Hex(bytes),
                                                              .committedAt = kTakenAt}));
    }
    // An album copy on disk and its row.
    void knownCopy(const ItemId& item, ResourceKind kind, const QString& path, const QByteArray& bytes) {
        // Only the copy's row is written. The main row has to come from known, and a test gives
        // both the same bytes when the copy should be able to stand in for the main file.
        write(path, bytes);
        connection->insert(ResourceCopiesCompanion::insert({.deviceId = item.deviceId,
                                                            .assetId = item.assetId,
                                                            .kind = dbName(kind),
                                                            .path = path,
                                                            .size = bytes.size(),
                                                            .sha256 = sha256Hex(bytes)}));
    }

    // The pending row of an upload of the phone "ph" that announced a photo resource of the asset.
    void pendingPhoto(const QString& uploadId, const QString& assetId, qint64 sizeHint,
                      MediaType mediaType = MediaType::photo) {
        // No file is written here. The taken time is kTakenAt, so a test finds the matching file
        // name with canonicalStem(assetId, kTakenAt).
        connection->insert(PendingUploadsCompanion::insert({.uploadId = uploadId,
                                                            .deviceId = u"ph"_s,
                                                            .assetId = assetId,
                                                            .kind = dbName(ResourceKind::photo),
                                                            .filename = assetId + u".jpg"_s,
                                                            .sizeHint = sizeHint,
                                                            .takenAt = kTakenAt,
                                                            .modifiedAt = kTakenAt,
                                                            .mediaType = name(mediaType),
                                                            .createdAt = kTakenAt}));
    }

    // The split of the whole file "whole" into the still "still" and the video "video".
    void motionPhoto(const ItemId& item, const QString& videoPath, MotionStage stage) {
        // The three contents are five bytes each, hence the equal sizes. A test that writes
        // "whole", "still" or "video" to disk produces a file whose hash matches this row. Neither
        // the files nor their main rows are made here.
        connection->insert(MotionPhotosCompanion::insert({.deviceId = item.deviceId,
                                                          .assetId = item.assetId,
                                                          .originalSha256 = sha256Hex("whole"),
                                                          .originalSize = 5,
                                                          .stillSha256 = sha256Hex("still"),
                                                          .stillSize = 5,
                                                          .videoSha256 = sha256Hex("video"),
                                                          .videoSize = 5,
                                                          .videoPath = videoPath,
                                                          .gap = QByteArray(),
                                                          .trailer = QByteArray(),
                                                          .stage = name(stage)}));
    }

    // Each call makes a new reconciler, so nothing carries over from one pass to the next except
    // the database, the files and the clock. Without scopes the settle time is zero and fresh
    // files are taken at once; with scopes they must first have aged by kSettleTime. The scopes
    // are tested before they are moved from.
    ReconcileResult pass(std::optional<QStringList> scopes = std::nullopt, std::stop_token stop = {}) {
        LibraryReconciler reconciler(store, scopes ? kSettleTime : 0ms, time, std::move(stop));
        return runTask(reconciler.pass(std::move(scopes)));
    }

    // The "reconcile pass" records logged since the fixture was made.
    QList<LogRecord> passLogs() const { return log.matching(u"library"_s, u"reconcile pass"_s); }
    // The data of the last "reconcile pass" record without its time, as "key=value".
    QStringList lastPass() const {
        // A pass that logs nothing leaves the previous record as the last one, so tests of quiet
        // passes also check the number of records. With no record at all the placeholder makes the
        // comparison fail readably, where last() on an empty list would be invalid. The order of
        // the fields is kept and so is part of what is compared.
        const QList<LogRecord> passes = passLogs();
        if (passes.isEmpty()) return {u"no pass logged"_s};
        QStringList fields;
        for (const auto& [key, value] : passes.last().data)
            if (key != u"ms"_s) fields << key + u'=' + value;
        return fields;
    }

    // The first column of each row the query gives, read through the test's own connection.
    QStringList texts(const QString& sql) const {
        // The connection is not the store's, so what comes back is what the pass has put into the
        // database and not state held by the store.
        QStringList found;
        connection->query(sql, {}, [&](const ResultRow& row) { found << row.get<QString>(0); });
        return found;
    }
    // Every main file as "device/asset kind media path", with " missing" when it is marked so, by path.
    QStringList rows() {
        // An example is "phone/a1 photo photo P/a1.JPG missing": device and asset, kind, media
        // type, path, mark. The path comes fourth, which the tests that sort their expected rows
        // rely on. Upper case sorts before lower case, so "P/..." precedes "clip.mp4".
        return texts(
            u"SELECT device_id || '/' || asset_id || ' ' || kind || ' ' || media_type || ' ' || path "
            "|| CASE WHEN missing_since IS NULL THEN '' ELSE ' missing' END "
            "FROM library_resources ORDER BY path"_s);
    }
    // Device and media type are left out, so a line here has three fields before the mark: "a1
    // photo Album/a1.JPG missing".
    QStringList copies() {
        return texts(
            u"SELECT asset_id || ' ' || kind || ' ' || path "
            "|| CASE WHEN missing_since IS NULL THEN '' ELSE ' missing' END "
            "FROM resource_copies ORDER BY path"_s);
    }

    // Declared first because the database's initializer below builds its path from it.
    test::TempDir dir;
    std::unique_ptr<DatabaseConnection> connection;
    std::shared_ptr<LibraryDatabase> database =
        std::make_shared<LibraryDatabase>(LibraryDatabase::databaseFile(dir.filePath(u"Library"_s)));
    std::shared_ptr<LibraryStore> store;
    // The clock of the passes: the machine's time when the fixture was made, as the files' times are.
    std::shared_ptr<test::ManualTime> time = std::make_shared<test::ManualTime>(DateTime::now());
    test::LogCapture log;
};

// Covers the quiet case, in which every row has its file. Counters that stay at zero are left out
// of the record, so a full pass shows just its scope, the standing total and the time taken.
TEST_F(ReconcileTest, AnUnchangedLibraryLogsOnlyItsTotalsOnAFullPassAndNothingOnAScopedOne) {
    known(kItem, ResourceKind::photo, u"P/a1.JPG"_s, "photo");
    known(kItem, ResourceKind::pairedVideo, u"P/a1.MOV"_s, "video", MediaType::livePhoto);
    knownCopy(kItem, ResourceKind::photo, u"Album/a1.JPG"_s, "photo");

    EXPECT_EQ(pass(), ReconcileResult{});
    // This has to be an ASSERT: first() on the next line needs a record to exist.
    ASSERT_EQ(passLogs().size(), 1);
    EXPECT_EQ(keysOf(passLogs().first()), (QStringList{u"scope"_s, u"missingTotal"_s, u"ms"_s}));
    EXPECT_EQ(lastPass(), (QStringList{u"scope=all"_s, u"missingTotal=0"_s}));

    // A folder, a single file and an empty string are passed together as scopes. The record count
    // staying at 1 shows that this pass logged nothing.
    EXPECT_EQ(pass(QStringList{u"P"_s, u"Album/a1.JPG"_s, QString()}), ReconcileResult{});
    EXPECT_EQ(passLogs().size(), 1);
}

TEST_F(ReconcileTest, KnownFilesGoMissingAndComeBack) {
    known(kItem, ResourceKind::photo, u"P/a1.JPG"_s, "photo");
    knownCopy(kItem, ResourceKind::photo, u"Album/a1.JPG"_s, "photo");
    known(kOther, ResourceKind::photo, u"P/a2.JPG"_s, "other photo");

    // Main file and copy are removed together. If the copy stayed, the pass would promote it and
    // the main row would not be marked missing.
    remove(u"P/a1.JPG"_s);
    remove(u"Album/a1.JPG"_s);
    // The row says 11 bytes and the file now has 28, so the size alone rules it out as the known
    // content.
    write(u"P/a2.JPG"_s, "other photo, edited in place");  // another size counts as absent
    EXPECT_EQ(pass().missingTotal, 3);
    // nowMissing counts the marks this pass set, missingTotal those standing afterwards. Here they
    // are equal because nothing was missing before.
    EXPECT_EQ(lastPass(), (QStringList{u"scope=all"_s, u"nowMissing=3"_s, u"missingTotal=3"_s}));
    EXPECT_EQ(rows(),
              (QStringList{u"phone/a1 photo photo P/a1.JPG missing"_s, u"phone/a2 photo photo P/a2.JPG missing"_s}));
    EXPECT_EQ(copies(), QStringList{u"a1 photo Album/a1.JPG missing"_s});

    write(u"P/a1.JPG"_s, "photo");
    write(u"Album/a1.JPG"_s, "photo");
    EXPECT_EQ(pass().missingTotal, 1);
    // Two of the three marks are cleared, leaving 3 - 2 = 1. nowMissing is absent because a2 was
    // marked already and is not counted a second time.
    EXPECT_EQ(lastPass(), (QStringList{u"scope=all"_s, u"back=2"_s, u"missingTotal=1"_s}));
    EXPECT_EQ(copies(), QStringList{u"a1 photo Album/a1.JPG"_s});
    // The changed file's path stays known: it is not taken up as a stray.
    EXPECT_EQ(rows().last(), u"phone/a2 photo photo P/a2.JPG missing"_s);
}

TEST_F(ReconcileTest, AMissingMainFileIsReplacedByItsAlbumCopy) {
    known(kItem, ResourceKind::photo, u"P/a1.JPG"_s, "photo");
    knownCopy(kItem, ResourceKind::photo, u"Album/a1.JPG"_s, "photo");
    remove(u"P/a1.JPG"_s);

    // The main row takes over the copy's path and the copy's row goes, so the one remaining file
    // is not listed twice. The lost file is counted as promoted and not as nowMissing, and the
    // total stays 0.
    EXPECT_EQ(pass().missingTotal, 0);
    EXPECT_EQ(lastPass(), (QStringList{u"scope=all"_s, u"promoted=1"_s, u"missingTotal=0"_s}));
    EXPECT_EQ(rows(), QStringList{u"phone/a1 photo photo Album/a1.JPG"_s});
    EXPECT_EQ(copies(), QStringList{});
}

TEST_F(ReconcileTest, MovedFilesAreFoundByNameAndSizeOrElseByContent) {
    // One missing content of that name and size: adopted without being read.
    known(kItem, ResourceKind::photo, u"P/IMG_1.JPG"_s, "photo one");
    move(u"P/IMG_1.JPG"_s, u"Trip/IMG_1.JPG"_s);
    EXPECT_EQ(pass().indexed, 1);
    // The row is first marked missing and then matched with the moved file in the same pass, so
    // nowMissing=1 stands beside a total of 0. The absence of "hashed" is the proof that the file
    // was not read.
    EXPECT_EQ(lastPass(),
              (QStringList{u"scope=all"_s, u"nowMissing=1"_s, u"relocatedByName=1"_s, u"missingTotal=0"_s}));
    EXPECT_EQ(rows(), QStringList{u"phone/a1 photo photo Trip/IMG_1.JPG"_s});

    // Two missing contents of one name and size: the moved file is hashed to tell which it is.
    known(kOther, ResourceKind::photo, u"Q/IMG_2.JPG"_s, "photo two");
    // "photo one", "photo two" and "photo 2!!" are all nine bytes long. With the shared name
    // IMG_2.JPG, a2 and a3 look alike until the content is hashed.
    known({u"phone"_s, u"a3"_s}, ResourceKind::photo, u"R/IMG_2.JPG"_s, "photo 2!!");
    move(u"Q/IMG_2.JPG"_s, u"Trip/IMG_2.JPG"_s);
    remove(u"R/IMG_2.JPG"_s);
    EXPECT_EQ(pass().indexed, 1);
    // Both rows are marked, one file is read, and its hash belongs to a2. That leaves a3 as the
    // only missing one: 2 - 1 = 1.
    EXPECT_EQ(lastPass(),
              (QStringList{u"scope=all"_s, u"nowMissing=2"_s, u"hashed=1"_s, u"relocated=1"_s, u"missingTotal=1"_s}));
    EXPECT_EQ(rows(),
              (QStringList{u"phone/a3 photo photo R/IMG_2.JPG missing"_s, u"phone/a1 photo photo Trip/IMG_1.JPG"_s,
                           u"phone/a2 photo photo Trip/IMG_2.JPG"_s}));
    // The relocation sets placed on the rows it moves. The still missing a3 keeps the value it was
    // inserted with and so is not listed.
    EXPECT_EQ(texts(u"SELECT asset_id FROM library_resources WHERE placed = 1 ORDER BY asset_id"_s),
              (QStringList{u"a1"_s, u"a2"_s}));
}

TEST_F(ReconcileTest, StraysThatNothingExplainsBecomeRecoveredItems) {
    // Two photos and a video of one canonical stem: one live photo taken when its name says; a third photo
    // finds no free kind and stays a stray.
    const QString stem = u"P/2023/20230704_101112_ABCD"_s;
    // The extension is part of the content, as in ".HEIC bytes". With equal bytes the files would
    // be matched by content and become copies of one another.
    for (const QString& extension : {u".HEIC"_s, u".JPG"_s, u".MOV"_s, u".PNG"_s})
        write(stem + extension, extension.toUtf8() + " bytes");
    write(u"clip.mp4"_s, "a video of its own");
    write(u"P/notes.AAE"_s, "a sidecar alone");
    write(u"P/readme.txt"_s, "not a library file");

    EXPECT_EQ(pass().indexed, 4);
    // Six files are hashed: the four of the stem, the clip and the sidecar. The text file is not
    // even read. Three of the stem and the clip are recovered, which makes 4.
    EXPECT_EQ(lastPass(), (QStringList{u"scope=all"_s, u"hashed=6"_s, u"recovered=4"_s, u"missingTotal=0"_s}));
    EXPECT_EQ(rows(),
              (QStringList{u"recovered/P/2023/20230704_101112_ABCD photo livePhoto "_s + stem + u".HEIC"_s,
                           u"recovered/P/2023/20230704_101112_ABCD alternate_photo livePhoto "_s + stem + u".JPG"_s,
                           u"recovered/P/2023/20230704_101112_ABCD paired_video livePhoto "_s + stem + u".MOV"_s,
                           u"recovered/./clip video video clip.mp4"_s}));
    // The typed rows are needed for the taken time and the original file name, which rows() does
    // not show. Ordered by path, index 0 is the .HEIC file and index 3 is clip.mp4.
    const QList<LibraryResource> recovered = connection->select<LibraryResourcesTable>(u"ORDER BY path"_s);
    // The stem 20230704_101112 is read as local time, 4 July 2023 at 10:11:12.
    EXPECT_EQ(recovered[0].takenAt, DateTime::fromLocal(2023, 7, 4, 10, 11, 12));
    EXPECT_EQ(recovered[0].originalFilename, u"20230704_101112_ABCD.HEIC"_s);
    // The name "clip" holds no time, so the file's modification time is used, cut to whole
    // seconds.
    EXPECT_EQ(recovered[3].takenAt,
              DateTime::fromSeconds(QFileInfo(absolute(u"clip.mp4"_s)).lastModified().toSecsSinceEpoch()));

    // What stayed a stray is read again by the next pass, and stays.
    EXPECT_EQ(pass().indexed, 0);
    // The two are the .PNG that found no free kind and the sidecar. They leave no row behind, so
    // each full pass hashes them again.
    EXPECT_EQ(lastPass(), (QStringList{u"scope=all"_s, u"hashed=2"_s, u"missingTotal=0"_s}));
}

// Neither file has a row before the pass. The second can only become a copy if matching by content
// also sees what was recovered earlier in the same pass; otherwise there would be two recovered
// items with the same bytes.
TEST_F(ReconcileTest, AStrayWithTheContentOfOneRecoveredBeforeItBecomesItsCopy) {
    write(u"Camera/IMG_1.JPG"_s, "same bytes");
    write(u"Saved/IMG_1 copy.JPG"_s, "same bytes");
    EXPECT_EQ(pass().indexed, 2);
    EXPECT_EQ(lastPass(), (QStringList{u"scope=all"_s, u"hashed=2"_s, u"recovered=1"_s, u"albumCopy=1"_s,
                                       u"missingTotal=0"_s}));
    EXPECT_EQ(rows(), QStringList{u"recovered/Camera/IMG_1 photo photo Camera/IMG_1.JPG"_s});
    EXPECT_EQ(copies(), QStringList{u"Camera/IMG_1 photo Saved/IMG_1 copy.JPG"_s});
}

TEST_F(ReconcileTest, StraysJoinTheKnownItemOfTheirStemOrItsCopies) {
    known(kItem, ResourceKind::photo, u"P/IMG_1.JPG"_s, "photo");
    write(u"P/IMG_1.MOV"_s, "its video");
    write(u"P/IMG_1_edited.JPG"_s, "its edit");
    // The content equals that of the known photo, so this file is matched by its hash although its
    // name and folder have nothing in common with the item.
    write(u"Album/holiday.JPG"_s, "photo");

    EXPECT_EQ(pass().indexed, 3);
    EXPECT_EQ(lastPass(),
              (QStringList{u"scope=all"_s, u"hashed=3"_s, u"albumCopy=1"_s, u"besideAsset=2"_s, u"missingTotal=0"_s}));
    // The video joins with the item's own media type, photo, and does not turn it into a live
    // photo. A recovered photo and video of one stem do become livePhoto, so the two routes differ
    // here.
    EXPECT_EQ(rows(), (QStringList{u"phone/a1 photo photo P/IMG_1.JPG"_s, u"phone/a1 paired_video photo P/IMG_1.MOV"_s,
                                   u"phone/a1 full_size_photo photo P/IMG_1_edited.JPG"_s}));
    EXPECT_EQ(copies(), QStringList{u"a1 photo Album/holiday.JPG"_s});
}

TEST_F(ReconcileTest, APlacedUploadWhoseCommitNeverRanBecomesItsRow) {
    // Ties the device to its folder in the library. The expected paths of the uploads below start
    // with this folder.
    connection->insert(DeviceFoldersCompanion::insert({.deviceId = u"ph"_s, .folder = u"Pixel"_s}));
    // Inserts the pending row and returns the path where the upload's file belongs, but leaves
    // writing the file to the caller. The size hint is 0 although the files are not empty, so a
    // hint of 0 does not keep a file from being matched.
    const auto upload = [&](const QString& id, const QString& asset, MediaType mediaType) {
        pendingPhoto(id, asset, 0, mediaType);
        return u"Pixel/2024/"_s + canonicalStem(asset, kTakenAt) + u".JPG"_s;
    };
    const QString fresh = upload(u"u1"_s, u"new"_s, MediaType::photo);
    write(fresh, "a new photo");
    // An item that had been split into a still and a video, whose phone sent the whole file again.
    const ItemId split{u"ph"_s, u"split"_s};
    // The contents "still" and "video" have the hashes stored in the motion photo row, so this is
    // a finished split whose files are all in place.
    known(split, ResourceKind::photo, u"Pixel/still.JPG"_s, "still", MediaType::livePhoto);
    known(split, ResourceKind::pairedVideo, u"Pixel/still.MP4"_s, "video", MediaType::livePhoto);
    motionPhoto(split, u"Pixel/still.MP4"_s, MotionStage::done);
    const QString whole = upload(u"u2"_s, u"split"_s, MediaType::photo);
    // This content has the hash of the split's original, which is how a file sent again in full
    // looks on disk.
    write(whole, "whole");

    EXPECT_EQ(pass().indexed, 2);
    // The split item ends with one photo row: its former still and video rows are gone, along with
    // its motion photo row and both pending rows.
    EXPECT_EQ(lastPass(), (QStringList{u"scope=all"_s, u"hashed=2"_s, u"uncommittedUpload=2"_s, u"missingTotal=0"_s}));
    QStringList placed{u"ph/new photo photo "_s + fresh, u"ph/split photo photo "_s + whole};
    // Field 3 onward is the path, so this sorts as rows() does. The two stems come from
    // canonicalStem, and the test does not presume which sorts first.
    std::sort(placed.begin(), placed.end(),
              [](const QString& a, const QString& b) { return a.section(u' ', 3) < b.section(u' ', 3); });
    EXPECT_EQ(rows(), placed);
    EXPECT_EQ(texts(u"SELECT upload_id FROM pending_uploads"_s), QStringList{});
    EXPECT_EQ(texts(u"SELECT asset_id FROM motion_photos"_s), QStringList{});
    EXPECT_EQ(log.matching(u"library"_s, u"motion photo sent again whole"_s).size(), 1);
}

TEST_F(ReconcileTest, APlacedUploadsLingeringPendingRowDoesNotTakeItsAlbumCopy) {
    connection->insert(DeviceFoldersCompanion::insert({.deviceId = u"ph"_s, .folder = u"Pixel"_s}));
    // Placed, its pending row left for the area's next transaction, and its album copy renamed into place
    // before the copy's row is written.
    const QString name = canonicalStem(u"placed"_s, kTakenAt) + u".JPG"_s;
    const QByteArray photo = "the placed photo";
    // The main row already exists here, unlike in the test of the upload whose commit never ran.
    // The copy written below has the same name, bytes and size as the pending upload, so neither
    // name nor size can tell them apart.
    known({u"ph"_s, u"placed"_s}, ResourceKind::photo, u"Pixel/2024/"_s + name, photo);
    pendingPhoto(u"u1"_s, u"placed"_s, photo.size());
    write(u"Pixel/Holiday/"_s + name, photo);
    // Its row written, its rename still to come: the upload is not in place.
    const QString coming = u"Pixel/2024/"_s + canonicalStem(u"coming"_s, kTakenAt) + u".JPG"_s;
    known({u"ph"_s, u"coming"_s}, ResourceKind::photo, coming, "on its way");
    // known writes a file as well as the row. Removing the file leaves a row without its file, as
    // when the rename has not happened yet.
    remove(coming);
    pendingPhoto(u"u2"_s, u"coming"_s, 10);

    // Only the album copy is taken up. The main file was known all along, and the coming upload
    // has nothing on disk.
    EXPECT_EQ(pass().indexed, 1);
    QStringList expected{u"ph/coming photo photo "_s + coming + u" missing"_s,
                         u"ph/placed photo photo Pixel/2024/"_s + name};
    std::sort(expected.begin(), expected.end(),
              [](const QString& a, const QString& b) { return a.section(u' ', 3) < b.section(u' ', 3); });
    EXPECT_EQ(rows(), expected);
    EXPECT_EQ(copies(), QStringList{u"placed photo Pixel/Holiday/"_s + name});
    // u1 is cleared because its file is in place and has its row. u2 has to stay because its file
    // is still to arrive; its main row is marked missing until then.
    EXPECT_EQ(texts(u"SELECT upload_id FROM pending_uploads"_s), QStringList{u"u2"_s});
}

TEST_F(ReconcileTest, UnfinishedSplitsAreLeftAlone) {
    // The split's still is not written back yet and its video lies beside it, unknown to the rows.
    const ItemId split{u"ph"_s, u"split"_s};
    known(split, ResourceKind::photo, u"P/IMG_3.JPG"_s, "whole");
    knownCopy(split, ResourceKind::photo, u"Album/IMG_3.JPG"_s, "whole");
    remove(u"P/IMG_3.JPG"_s);
    remove(u"Album/IMG_3.JPG"_s);
    write(u"P/IMG_3.MP4"_s, "video");
    write(u"Album/IMG_3.MP4"_s, "video");
    // The stage is what holds the pass back. Two known files are gone and two unknown videos lie
    // on disk, yet the first pass counts no missing file and no stray.
    motionPhoto(split, u"P/IMG_3.MP4"_s, MotionStage::files);
    EXPECT_EQ(pass(), ReconcileResult{});
    EXPECT_EQ(lastPass(), (QStringList{u"scope=all"_s, u"missingTotal=0"_s}));

    // Once the split is done, its rows and files are the pass's again.
    connection->execute(u"UPDATE motion_photos SET stage = 'done'"_s);
    // The disk has not changed since the first pass, only the stage. Now the two known files are
    // marked missing and both videos are hashed: one joins an item by its stem, the other is
    // recovered.
    EXPECT_EQ(pass().missingTotal, 2);
    EXPECT_EQ(lastPass(), (QStringList{u"scope=all"_s, u"nowMissing=2"_s, u"hashed=2"_s, u"recovered=1"_s,
                                       u"besideAsset=1"_s, u"missingTotal=2"_s}));
}

TEST_F(ReconcileTest, HiddenFilesAndLinksAreNeverFollowedNorIndexed) {
    const QString outside = dir.filePath(u"Outside"_s);
    dir.write(u"Outside/IMG_9.JPG"_s, "outside the library");
    write(u".hidden/IMG_1.JPG"_s, "in a hidden folder");
    write(u"P/.IMG_2.JPG"_s, "hidden");
    QDir().mkpath(absolute(u"P"_s));
    // One link leads to a folder and the next to a single file, so both ways out of the library
    // are covered. encodeName turns the path into the byte form that the system call takes.
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(absolute(u"Linked"_s)).constData()),
              0);
    ASSERT_EQ(::symlink(QFile::encodeName(outside + u"/IMG_9.JPG"_s).constData(),
                        QFile::encodeName(absolute(u"P/IMG_9.JPG"_s)).constData()),
              0);
    // A row whose path leads through the link: the file is not reached that way.
    connection->insert(LibraryResourcesCompanion::insert({.deviceId = kItem.deviceId,
                                                          .assetId = kItem.assetId,
                                                          .kind = dbName(ResourceKind::photo),
                                                          .modifiedAt = kTakenAt,
                                                          .takenAt = kTakenAt,
                                                          .mediaType = name(MediaType::photo),
                                                          .path = u"Linked/IMG_9.JPG"_s,
                                                          .size = 19,
                                                          .sha256 = sha256Hex("outside the library"),
                                                          .committedAt = kTakenAt}));

    // The row's size of 19 and its hash fit the file behind the link exactly. It is marked missing
    // because of the link in its path and not because the content differs.
    EXPECT_EQ(pass(), (ReconcileResult{.missingTotal = 1, .indexed = 0, .unsettled = {}}));
    EXPECT_EQ(lastPass(), (QStringList{u"scope=all"_s, u"nowMissing=1"_s, u"missingTotal=1"_s}));
    // Moves the clock on so that the files are not skipped merely for being fresh. The empty
    // unsettled set below shows that they are passed over for what they are.
    time->advance(10s);
    // Naming a hidden file or a link directly as a scope must not open it up. The list also has a
    // path that reaches the link through ".." and one that does not exist.
    const QStringList scopes{u".hidden"_s,          u".hidden/IMG_1.JPG"_s, u"P/.IMG_2.JPG"_s, u"Linked"_s,
                             u"Linked/IMG_9.JPG"_s, u"P/IMG_9.JPG"_s,       u"P/../Linked"_s,  u"Gone/IMG_1.JPG"_s};
    // The total still reports the mark set by the full pass, but this pass changed nothing and so
    // adds no record.
    EXPECT_EQ(pass(scopes), (ReconcileResult{.missingTotal = 1, .indexed = 0, .unsettled = {}}));
    EXPECT_EQ(passLogs().size(), 1);
    EXPECT_EQ(rows(), QStringList{u"phone/a1 photo photo Linked/IMG_9.JPG missing"_s});
}

TEST_F(ReconcileTest, AScopedPassLooksOnlyInsideItsScopes) {
    known(kItem, ResourceKind::photo, u"P/a1.JPG"_s, "photo");
    known(kOther, ResourceKind::photo, u"Q/a2.JPG"_s, "other photo");
    remove(u"P/a1.JPG"_s);
    remove(u"Q/a2.JPG"_s);
    write(u"P/sub/new.JPG"_s, "new in P");
    write(u"Q/new.JPG"_s, "new in Q");
    write(u"PP/new.JPG"_s, "beside P, not in it");
    // Lets the new files age, since a scoped pass would otherwise defer them.
    time->advance(10s);

    // "P" takes in its subfolders but not "PP", which merely starts with the same letter.
    // "Q/new.JPG" covers that one file, so a2 in the same folder keeps its unmarked row although
    // its file is gone. The logged scope=2 is the number of scopes.
    EXPECT_EQ(pass(QStringList{u"P"_s, u"Q/new.JPG"_s}),
              (ReconcileResult{.missingTotal = 1, .indexed = 2, .unsettled = {}}));
    EXPECT_EQ(lastPass(),
              (QStringList{u"scope=2"_s, u"nowMissing=1"_s, u"hashed=2"_s, u"recovered=2"_s, u"missingTotal=1"_s}));
    EXPECT_EQ(rows(), (QStringList{u"phone/a1 photo photo P/a1.JPG missing"_s,
                                   u"recovered/P/sub/new photo photo P/sub/new.JPG"_s,
                                   u"phone/a2 photo photo Q/a2.JPG"_s, u"recovered/Q/new photo photo Q/new.JPG"_s}));
}

TEST_F(ReconcileTest, FilesStillBeingWrittenWaitWithTheirWholeStemGroup) {
    write(u"P/IMG_4.JPG"_s, "being written");
    write(u"P/IMG_4.MOV"_s, "still being written");
    write(u"P/IMG_5.JPG"_s, "another group");
    // Written just now by the clock of the pass: the groups wait, files and all, before any is read.
    const ReconcileResult waiting = pass(QStringList{u"P"_s});
    // All the files are reported, not one per group, so that the caller knows which paths to look
    // at again.
    EXPECT_EQ(waiting.unsettled, (QSet<QString>{u"P/IMG_4.JPG"_s, u"P/IMG_4.MOV"_s, u"P/IMG_5.JPG"_s}));
    EXPECT_EQ(waiting.indexed, 0);
    EXPECT_EQ(rows(), QStringList{});
    // Deferring counts nothing, so a scoped pass that only deferred is not logged.
    EXPECT_EQ(passLogs().size(), 0);

    // A full pass never waits.
    EXPECT_EQ(pass().indexed, 3);
    // Taken together, IMG_4.JPG and IMG_4.MOV make one live photo. Had one been taken without the
    // other, the photo would have been recorded as a plain photo, as IMG_5 is.
    EXPECT_EQ(rows(), (QStringList{u"recovered/P/IMG_4 photo livePhoto P/IMG_4.JPG"_s,
                                   u"recovered/P/IMG_4 paired_video livePhoto P/IMG_4.MOV"_s,
                                   u"recovered/P/IMG_5 photo photo P/IMG_5.JPG"_s}));
}

TEST_F(ReconcileTest, AStoppedPassKeepsWhatItWroteWholeAndWritesNothingMore) {
    known(kItem, ResourceKind::photo, u"P/a1.JPG"_s, "photo");
    known(kOther, ResourceKind::photo, u"P/a2.JPG"_s, "other photo");
    remove(u"P/a1.JPG"_s);
    remove(u"P/a2.JPG"_s);
    write(u"P/new.JPG"_s, "a stray");
    const QStringList before = rows();

    // Made with the token of a library that was closed already.
    std::stop_source closed;
    closed.request_stop();
    // The stop was requested before the pass began, so it throws before any mark is written and
    // the rows stay as they were.
    LibraryReconciler late(store, 0ms, time, closed.get_token());
    EXPECT_THROW(runTask(late.pass(std::nullopt)), ReconcileStopped);
    EXPECT_EQ(rows(), before);

    // The library goes once the missing marks are written (the commit is announced before the pass goes on):
    // both are, and no stray is taken up.
    const auto marked = [&] {
        return texts(u"SELECT path FROM library_resources WHERE missing_since IS NOT NULL"_s).size() == 2;
    };
    std::stop_source closing;
    // With no context object the lambda runs directly as the signal is emitted, so the stop is
    // requested before the pass takes its next step. marked() reads through the test's own
    // connection and waits for both rows, so the stop cannot fall between the two marks.
    const QMetaObject::Connection watching = QObject::connect(&store->database(), &Database::tablesChanged, [&] {
        if (marked()) closing.request_stop();
    });
    LibraryReconciler reconciler(store, 0ms, time, closing.get_token());
    EXPECT_THROW(runTask(reconciler.pass(std::nullopt)), ReconcileStopped);
    // The lambda refers to locals of this test, while the database lives on in the fixture. A
    // later signal would otherwise reach objects that are gone.
    QObject::disconnect(watching);
    EXPECT_EQ(rows(),
              (QStringList{u"phone/a1 photo photo P/a1.JPG missing"_s, u"phone/a2 photo photo P/a2.JPG missing"_s}));
    // Neither stopped pass logs a record, although the second one did write its marks.
    EXPECT_EQ(passLogs().size(), 0);
}

// ---- The host's passes ----

class HostReconcileTest : public ::testing::Test {
protected:
    // The host finds its folder through the settings, so these are written before open() is
    // called. The bookmark is removed, leaving the path as the setting to go by. Clock and hooks
    // are also set here because the host receives them when it is created.
    HostReconcileTest() {
        runTask(deleteSetting(*app, u"library_bookmark"_s));
        runTask(writeSetting(*app, u"library_path"_s, library()));
        QDir().mkpath(library());
        options.time = time;
        // Nothing else changes the library while the passes run.
        hooks.recoverMotionPhotos = [](std::shared_ptr<LibrarySession>) { return noStep(); };
        hooks.splitMotionPhotos = [](std::shared_ptr<LibrarySession>) { return noStep(); };
    }
    // The host goes before the database it was given is closed. EXPECT is used so that a failure
    // here does not keep the close from running.
    ~HostReconcileTest() override {
        EXPECT_TRUE(test::disposeHost(binding, host));
        runTask(app->close());
    }

    // The co_return makes this a coroutine that finishes at once, so the host can await it like a
    // real step.
    static QCoro::Task<void> noStep() { co_return; }

    // Hooks and options are read when the host is created, so a test has to change them before
    // calling this. The folder is opened by restoreFolder, which is run to its end before the host
    // is returned.
    LibraryHost& open() {
        binding = std::make_unique<ViewModelBinding>(nullptr);
        host = binding->read(
            LibraryHost::spec([this] { return std::make_unique<LibraryHost>(app, std::nullopt, hooks, options); }));
        runTask(host->restoreFolder());
        return *host;
    }

    QString library() const { return dir.filePath(u"Library"_s); }
    // Looks through all records of the message and not just the last. The count is compared as
    // text, so one file is "1".
    bool logged(const QString& message, const QString& indexed) const {
        for (const LogRecord& record : log.matching(u"library"_s, message))
            if (test::dataValue(record, u"indexed"_s) == indexed) return true;
        return false;
    }

    test::TempDir dir;
    std::shared_ptr<AppDatabase> app = AppDatabase::create();
    LibraryHostHooks hooks;
    LibraryHostOptions options;
    // File times are real; the clock of the passes is moved by hand from the real time.
    std::shared_ptr<test::ManualTime> time = std::make_shared<test::ManualTime>(DateTime::now());
    test::LogCapture log;
    std::unique_ptr<ViewModelBinding> binding;
    // Does not own the host and becomes null when the host is destroyed.
    QPointer<LibraryHost> host;
};

TEST_F(HostReconcileTest, OpeningReconcilesTheWholeLibraryAndNewFilesSettleFirst) {
    dir.write(u"Library/P/IMG_1.JPG"_s, "found at open");
    LibraryHost& h = open();
    ASSERT_EQ(h.status(), LibraryStatus::ready);
    // The file was written moments ago, yet the pass at opening indexes it: it is a full pass and
    // does not wait for files to settle.
    ASSERT_TRUE(test::processEventsUntil([&] { return logged(u"reconciled"_s, u"1"_s); }));
    // The totals may follow later than the log record, so they are waited for separately.
    EXPECT_TRUE(test::processEventsUntil([&] { return h.totals().files == 1; }));
    EXPECT_EQ(test::dataValue(log.matching(u"library"_s, u"reconciled"_s).first(), u"missing"_s), u"0"_s);

    // Files that have just been written: the watch's pass a second later leaves them for one two seconds
    // after it.
    time->setNow(DateTime::now());
    dir.write(u"Library/P/IMG_2.JPG"_s, "being copied");
    dir.write(u"Library/P/IMG_2.MOV"_s, "being copied too");
    const QSet<QString> group{u"P/IMG_2.JPG"_s, u"P/IMG_2.MOV"_s};
    ASSERT_TRUE(test::processEventsUntil([&] { return h.pendingScopes() == group; }));
    // The files have been noticed but not looked at yet. The due time is compared exactly, which
    // works because the clock moves only by hand.
    EXPECT_EQ(h.reconcileDueAt(), time->now().addSeconds(1));
    time->advance(1s);
    // The pending scopes equal the group before the pass as well as after it, so they alone prove
    // nothing. The due time moving to two seconds from now, with no operation running, shows that
    // the pass ran and deferred the files.
    ASSERT_TRUE(test::processEventsUntil([&] {
        return h.runningOperations() == 0 && h.pendingScopes() == group &&
               h.reconcileDueAt() == time->now().addSeconds(2);
    }));
    // Neither file of the pair may have been taken up by the early pass.
    EXPECT_FALSE(logged(u"folder changed"_s, u"2"_s));

    time->setNow(time->now().addSeconds(10));
    // The call names no scopes of its own, so what it brings forward is the pass for the group
    // already pending. The clock has jumped ten seconds by then, which is enough for both files to
    // count as settled.
    h.scheduleReconcile({}, 0ms);
    time->advance(0ms);
    ASSERT_TRUE(test::processEventsUntil([&] { return logged(u"folder changed"_s, u"2"_s); }));
    // Three files are the first photo and the new pair; two assets, because IMG_2.JPG and
    // IMG_2.MOV share a stem and form one item.
    EXPECT_TRUE(test::processEventsUntil([&] { return h.totals().files == 3 && h.totals().assets == 2; }));
    EXPECT_TRUE(h.pendingScopes().isEmpty());
}

}  // namespace
}  // namespace tl
