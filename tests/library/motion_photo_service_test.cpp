/*
 * Runs motion photo splitting against real files and a real library database in a temporary
 * folder. The fixture opens a store there, writes photos to disk and records them with matching
 * sizes and digests, then lets the service split them and compares disk, rows and rejoined bytes
 * with the original. Crash cases hand the same folder to a child process that is killed during the
 * split, and then run recovery in this process. The store and database must be closed before the
 * folder is deleted or given to the child, and opened again before the next helper is used.
 */
#include "app/library/motion_photo_service.h"

#include "app/core/utilities.h"
#include "app/database/library_database.h"
#include "app/database/store/library_store.h"
#include "app/database/store/library_store_listings.h"
#include "app/database/store/library_store_lookups.h"
#include "app/database/store/library_store_motion.h"
#include "app/database/store/library_store_resources.h"
#include "app/database/store/library_store_settings.h"
#include "app/library_session/library_session.h"
#include "tests/library/motion_fixtures.h"
#include "tests/support/crash_child.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <memory>

namespace tl::test {
namespace {

using namespace Qt::StringLiterals;

const ItemId kItem{u"phoneA"_s, u"asset-1"_s};
const DateTime kTakenAt = DateTime::fromLocal(2024, 3, 9, 14, 25, 1);

class MotionServiceTest : public ::testing::Test {
public:
    MotionServiceTest() { open(); }
    ~MotionServiceTest() override { close(); }

    void open() {
        QDir(dir.path()).mkpath(u".tessaline"_s);
        database = std::make_shared<LibraryDatabase>(LibraryDatabase::databaseFile(dir.path()));
        store = std::make_shared<LibraryStore>(dir.path(), database);
    }
    // The store goes first because it shares the database. The null check lets this run on a
    // fixture that is already closed, as when the child assertion fails between close() and open()
    // and the destructor calls it again.
    void close() {
        store.reset();
        if (database) runTask(database->close());
        database.reset();
    }
    QString root() const { return dir.path(); }
    QByteArray fileAt(const QString& path) const { return dir.read(path); }
    bool exists(const QString& path) const { return QFileInfo::exists(dir.filePath(path)); }

    // Writes the file and records it as the item's photo.
    void addPhoto(const QString& path, const QByteArray& bytes, const ItemId& item = kItem) {
        // The recorded size and digest come from the same bytes as the file, so the two agree at
        // first. A test that needs a mismatch rewrites the file afterwards.
        dir.write(path, bytes);
        runTask(store->resources().insertResources({LibraryResourcesCompanion::insert({.deviceId = item.deviceId,
                                                                                       .assetId = item.assetId,
                                                                                       .kind = u"photo"_s,
                                                                                       .modifiedAt = kTakenAt,
                                                                                       .takenAt = kTakenAt,
                                                                                       .mediaType = u"photo"_s,
                                                                                       .path = path,
                                                                                       .size = bytes.size(),
                                                                                       .sha256 = sha256Hex(bytes),
                                                                                       .committedAt = kTakenAt})}));
    }
    // The digest is a separate argument because a copy may hold only the still while its row
    // carries the digest of the whole photo. The size is that of the bytes really written.
    void addCopy(const QString& path, const QByteArray& bytes, const QString& sha256) {
        dir.write(path, bytes);
        runTask(store->resources().upsertCopy(kItem.deviceId, kItem.assetId,
                                              ItemFile{ResourceKind::photo, path, bytes.size(), sha256, kTakenAt}));
    }
    // A new service for each call, so a second split can learn only from the disk and the database
    // that the first one happened.
    bool split(const ItemId& item = kItem) {
        return runTask(MotionPhotoService(store).split(item.deviceId, item.assetId));
    }
    std::optional<MotionPhoto> motionRow() {
        return runTask(store->motion().findMotionPhoto(kItem.deviceId, kItem.assetId));
    }
    void exec(const QString& sql, const SqlArgs& args = {}) {
        runTask(database->write([sql, args](DatabaseConnection& connection) { connection.execute(sql, args); }));
    }
    // addPhoto inserts one row, so a count of 1 after a refused split shows that no video row was
    // added.
    qint64 resourcesCount() {
        return runTask(database->read([](DatabaseConnection& connection) {
            return connection.queryValue<qint64>(u"SELECT COUNT(*) FROM library_resources"_s).value_or(0);
        }));
    }
    // A folder that does not exist lists as empty too, so this holds whether or not the split ever
    // created it.
    QStringList incoming() const { return QDir(dir.filePath(u".tessaline/incoming"_s)).entryList(QDir::Files); }

    // The still, gap, video and trailer of the item, joined: the file before the split.
    QByteArray joined() {
        // A missing row or missing parts give empty bytes, so a comparison with the original fails
        // normally instead of dereferencing nothing.
        const std::optional<MotionPhoto> row = motionRow();
        if (!row) return {};
        const auto parts = runTask(store->listings().motionPhotoParts(row->originalSha256));
        if (!parts) return {};
        QByteArray whole;
        // Parts with a path are read from disk and the others carry their bytes themselves, so the
        // result depends on both the files and the database being right.
        for (const OriginalPart& part : *parts) whole += part.path ? fileAt(*part.path) : part.bytes;
        return whole;
    }

    TempDir dir;
    std::shared_ptr<LibraryDatabase> database;
    std::shared_ptr<LibraryStore> store;
};

// A JPEG motion photo: the still with XMP naming the video, the video, and the trailer.
QByteArray jpegMotionPhoto(qint64 stillBytes, const QByteArray& video, const QByteArray& trailer = {}) {
    // The length given to the XMP covers the video and the trailer together. With 5,000 bytes of
    // video and a 20-byte trailer it is 5,020, the distance from the end of the still to the end
    // of the file.
    return jpeg(containerXmp(video.size() + trailer.size()), stillBytes) + video + trailer;
}

TEST_F(MotionServiceTest, SplitsAJpegIntoAStillAndAVideoThatJoinBack) {
    const QByteArray video = mp4("isom", 3 * 1048576);
    const QByteArray whole = jpegMotionPhoto(2 * 1048576, video);
    // With no gap and no trailer here, the still is simply everything before the video.
    const qint64 stillSize = whole.size() - video.size();
    addPhoto(u"Pixel/2024/IMG_0001.JPG"_s, whole);

    ASSERT_TRUE(split());
    EXPECT_EQ(fileAt(u"Pixel/2024/IMG_0001.JPG"_s), whole.left(stillSize));
    EXPECT_EQ(fileAt(u"Pixel/2024/IMG_0001.MP4"_s), video);
    for (const QString& path : {u"Pixel/2024/IMG_0001.JPG"_s, u"Pixel/2024/IMG_0001.MP4"_s})
        EXPECT_EQ(QFileInfo(dir.filePath(path)).lastModified().toSecsSinceEpoch(), kTakenAt.secondsSinceEpoch());
    // The row can be dereferenced because the split was asserted to have succeeded.
    const MotionPhoto row = *motionRow();
    EXPECT_EQ(row.stage, u"done"_s);
    EXPECT_TRUE(row.gap.isEmpty());
    EXPECT_TRUE(row.trailer.isEmpty());
    EXPECT_EQ(row.stillSize, stillSize);
    EXPECT_EQ(row.stillSha256, sha256Hex(whole.left(stillSize)));
    EXPECT_EQ(row.videoSha256, sha256Hex(video));
    // Each recorded digest must match the bytes now on disk, which catches a row that still
    // describes the whole file.
    for (const ItemFile& file : runTask(store->lookups().itemFiles(kItem.deviceId, kItem.assetId)))
        EXPECT_EQ(sha256Hex(fileAt(file.path)), file.sha256) << file.path.toStdString();
    // No file holds the whole bytes any more, yet a lookup by their digest and size must still
    // lead to the photo, so the same content is recognised after the split.
    EXPECT_EQ(runTask(store->lookups().findByContent(sha256Hex(whole), whole.size()))->path,
              u"Pixel/2024/IMG_0001.JPG"_s);
    EXPECT_EQ(joined(), whole);
    EXPECT_TRUE(incoming().isEmpty());
    // Split once only.
    EXPECT_FALSE(split());
}

TEST_F(MotionServiceTest, GapsAndTrailersAreKeptSoThatEveryKindRebuildsByteForByte) {
    const QByteArray video = mp4("isom", 5000);
    struct Case {
        const char* name;
        QString path;
        QByteArray file;
        QString videoPath;
        qint64 gap;
    };
    // The gap is the header of the mpvd box between still and video: a 4-byte size and a 4-byte
    // type make 8, and a 64-bit size field adds 8 more for 16. The third file has no XMP and no
    // gap. Its "qt" brand gives the video the MOV extension, and "_edited" is dropped from the
    // video's name.
    const Case cases[] = {
        {"heif with a 32-bit mpvd box", u"a/1.HEIC"_s, heif(video, false), u"a/1.MP4"_s, 8},
        {"heif with a 64-bit mpvd box", u"a/2.heif"_s, heif(video, true), u"a/2.MP4"_s, 16},
        {"quicktime video with a SEFT trailer", u"a/3_edited.jpeg"_s,
         jpeg({}, 4000) + mp4("qt  ", 5000) + QByteArray("samsung trailer SEFT"), u"a/3.MOV"_s, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets its own asset id, because all three items stay in one library.
        const ItemId item{u"phoneA"_s, QString::number(++n)};
        addPhoto(c.path, c.file, item);
        ASSERT_TRUE(split(item)) << c.name;
        const MotionPhoto row = *runTask(store->motion().findMotionPhoto(item.deviceId, item.assetId));
        EXPECT_EQ(row.videoPath, c.videoPath) << c.name;
        EXPECT_EQ(row.gap.size(), c.gap) << c.name;
        // The order matters: still, gap, video, trailer. In the last case the gap is empty and the
        // trailer is not, so each stored piece is needed by some case.
        EXPECT_EQ(fileAt(c.path) + row.gap + fileAt(c.videoPath) + row.trailer, c.file) << c.name;
    }
}

TEST_F(MotionServiceTest, LeavesFilesAndRowsAloneWhenItMustNotSplit) {
    struct Case {
        const char* name;
        QByteArray file;
        // Runs after the photo is written and recorded, so it can make disk or database differ
        // from what was recorded. Empty when the file alone is the reason to refuse.
        std::function<void(MotionServiceTest&)> before;
    };
    const QByteArray video = mp4("isom", 5000);
    const QByteArray good = jpegMotionPhoto(3000, video);
    // The size limits are tried one byte beyond: 927 bytes of content plus 24 and 72 of structure
    // make a video of 1,023 bytes, and the trailer is 1,048,576 + 1. In the "no video" case the
    // XMP announces 100 bytes, but filler stands there.
    const Case cases[] = {
        {"video of 1,023 bytes", jpegMotionPhoto(3000, mp4("isom", 1023 - 24 - 72)), {}},
        {"gap and trailer of 1 MiB and a byte", jpegMotionPhoto(3000, video, filler(1048577, 3)), {}},
        {"no video", jpeg(containerXmp(100), 3000) + filler(100), {}},
        {"the video name is taken", good, [](MotionServiceTest& t) { t.dir.write(u"P/IMG.MP4"_s, "other"); }},
        {"the file changed since it was recorded", good,
         [&good](MotionServiceTest& t) {
             // One flipped bit keeps the length, so only comparing the content with the recorded
             // digest can reveal the change.
             QByteArray changed = good;
             changed[1000] = static_cast<char>(changed[1000] ^ 1);
             t.dir.write(u"P/IMG.JPG"_s, changed);
         }},
        {"the file has another length", good, [](MotionServiceTest& t) { t.dir.write(u"P/IMG.JPG"_s, "short"); }},
        {"the file is gone", good, [](MotionServiceTest& t) { QFile::remove(t.dir.filePath(u"P/IMG.JPG"_s)); }},
        {"a private move is pending", good,
         [](MotionServiceTest& t) {
             t.exec(u"INSERT INTO private_moves VALUES (?, ?, 1)"_s, {kItem.deviceId, kItem.assetId});
         }},
    };
    // Guards the arithmetic of the first case: if the fixture's box sizes changed, that case would
    // no longer sit at the limit.
    ASSERT_EQ(mp4("isom", 1023 - 24 - 72).size(), 1023);
    for (const Case& c : cases) {
        // Each case starts from an empty library. The database is closed before its files are
        // removed, and the folder is made again before it is reopened.
        close();
        QDir(root()).removeRecursively();
        QDir().mkpath(root());
        open();
        addPhoto(u"P/IMG.JPG"_s, c.file);
        if (c.before) c.before(*this);
        // The bytes are taken after the hook has run, since the split has to preserve what it
        // finds, not what was first recorded. A missing file reads as empty both before and after.
        const QByteArray before = exists(u"P/IMG.JPG"_s) ? fileAt(u"P/IMG.JPG"_s) : QByteArray();
        EXPECT_FALSE(split()) << c.name;
        EXPECT_FALSE(motionRow().has_value()) << c.name;
        EXPECT_EQ(exists(u"P/IMG.JPG"_s) ? fileAt(u"P/IMG.JPG"_s) : QByteArray(), before) << c.name;
        EXPECT_TRUE(incoming().isEmpty()) << c.name;
        EXPECT_EQ(resourcesCount(), 1) << c.name;
    }
}

TEST_F(MotionServiceTest, AlbumCopiesAreSplitBesideTheirPlace) {
    const QByteArray video = mp4("isom", 5000);
    const QByteArray whole = jpegMotionPhoto(3000, video);
    const QByteArray still = whole.left(whole.size() - video.size());
    const QString original = sha256Hex(whole);
    addPhoto(u"P/IMG.JPG"_s, whole);
    addCopy(u"Album/IMG.JPG"_s, whole, original);  // whole: split beside it
    // The still is recorded under the digest of the whole, which is how a copy looks when its file
    // was split but its row was not updated.
    addCopy(u"Split/IMG.JPG"_s, still, original);  // split before, video in place
    dir.write(u"Split/IMG.MP4"_s, video);
    addCopy(u"Lone/IMG.JPG"_s, still, original);   // split before, video gone: left
    addCopy(u"Taken/IMG.JPG"_s, whole, original);  // a file of another size at its video
    dir.write(u"Taken/IMG.MP4"_s, "not the video");
    addCopy(u"Gone/IMG.JPG"_s, whole, original);
    QFile::remove(dir.filePath(u"Gone/IMG.JPG"_s));

    // The result is about the item's own photo. Copies that have to be left alone do not turn it
    // into a failure.
    ASSERT_TRUE(split());
    EXPECT_EQ(fileAt(u"Album/IMG.JPG"_s), still);
    EXPECT_EQ(fileAt(u"Album/IMG.MP4"_s), video);
    EXPECT_EQ(fileAt(u"Taken/IMG.JPG"_s), whole);
    EXPECT_EQ(fileAt(u"Taken/IMG.MP4"_s), "not the video");
    // Each copy becomes "kind path whole" or "kind path part", where "part" means any digest other
    // than the original's. Sorting makes the check independent of the query's order.
    QStringList copies;
    for (const ResourceCopy& copy : runTask(store->lookups().copiesOf(kItem.deviceId, kItem.assetId)))
        copies.append(copy.kind + u' ' + copy.path + u' ' + (copy.sha256 == original ? u"whole"_s : u"part"_s));
    copies.sort();
    // Five copies become seven rows, as Album and Split each gain a video. Split needed no change
    // on disk, only in its rows. Lone, Taken and Gone keep the original digest.
    EXPECT_EQ(copies,
              (QStringList{u"paired_video Album/IMG.MP4 part"_s, u"paired_video Split/IMG.MP4 part"_s,
                           u"photo Album/IMG.JPG part"_s, u"photo Gone/IMG.JPG whole"_s, u"photo Lone/IMG.JPG whole"_s,
                           u"photo Split/IMG.JPG part"_s, u"photo Taken/IMG.JPG whole"_s}));
    EXPECT_EQ(motionRow()->stage, u"done"_s);
}

// The steps of a split, each followed by what recovery at the next open makes of a crash right after it.
struct KillCase {
    const char* point;
    // True when recovery restores the whole photo, false when it carries the split through to the
    // end.
    bool undone;
};

TEST_F(MotionServiceTest, RecoveryFinishesOrUndoesASplitKilledAfterAnyStep) {
    const QByteArray video = mp4("isom", 5000);
    const QByteArray whole = jpegMotionPhoto(3000, video);
    const QByteArray still = whole.left(whole.size() - video.size());
    // The turning point is placing the still. Before it the whole photo is still at its path and
    // the split can be taken back; after it the path holds only the still, so recovery has to go
    // forward.
    const KillCase cases[] = {{"motion.recorded", true},           {"motion.video_placed", true},
                              {"motion.still_placed", false},      {"motion.split_recorded", false},
                              {"motion.copy_video_placed", false}, {"motion.copy_still_placed", false},
                              {"motion.copy_recorded", false},     {"motion.done", false}};
    for (const KillCase& c : cases) {
        SCOPED_TRACE(c.point);
        close();
        QDir(root()).removeRecursively();
        QDir().mkpath(root());
        open();
        addPhoto(u"P/IMG.JPG"_s, whole);
        addCopy(u"Album/IMG.JPG"_s, whole, sha256Hex(whole));
        // The parent lets go of the database so that the child is its only user while it runs.
        close();

        ASSERT_TRUE(CrashChild::program(QStringLiteral(TL_MOTION_SPLIT_CHILD), {root(), kItem.deviceId, kItem.assetId})
                        .runUntilKilled({{QString::fromLatin1(c.point)}, 1}));

        open();
        // The fixture's open() does not recover by itself, so the call stands here, before
        // anything reads the state left by the crash.
        runTask(MotionPhotoService(store).recover());
        EXPECT_TRUE(runTask(store->motion().unfinishedMotionPhotos()).isEmpty());
        if (c.undone) {
            EXPECT_FALSE(motionRow().has_value());
            EXPECT_EQ(fileAt(u"P/IMG.JPG"_s), whole);
            EXPECT_FALSE(exists(u"P/IMG.MP4"_s));
            // The album copy is not counted in this table, so the one row is the photo's own and
            // the video's row is gone.
            EXPECT_EQ(resourcesCount(), 1);
            // The photo is whole again and splits anew.
            ASSERT_TRUE(split());
        }
        // Both branches meet here: a split that was finished by recovery and one that was undone
        // and repeated must end in the same state.
        EXPECT_EQ(motionRow()->stage, u"done"_s);
        EXPECT_EQ(joined(), whole);
        EXPECT_EQ(fileAt(u"P/IMG.JPG"_s), still);
        EXPECT_EQ(fileAt(u"Album/IMG.JPG"_s), still);
        EXPECT_EQ(fileAt(u"Album/IMG.MP4"_s), video);
        // The album's still and the album's video. A step repeated by recovery must not add a
        // third row.
        EXPECT_EQ(runTask(store->lookups().copiesOf(kItem.deviceId, kItem.assetId)).size(), 2);
        for (const ItemFile& file : runTask(store->lookups().itemFiles(kItem.deviceId, kItem.assetId)))
            EXPECT_EQ(sha256Hex(fileAt(file.path)), file.sha256) << file.path.toStdString();
    }
}

TEST_F(MotionServiceTest, PagesMoveTheCursorOverPhotosThatDoNotSplit) {
    // With the motion photo below this makes 52 photos, two more than one page handles. The
    // varying length gives each file different content.
    for (int i = 0; i < 51; ++i) addPhoto(u"P/%1.JPG"_s.arg(i), jpeg({}, 100 + i), {u"phoneA"_s, QString::number(i)});
    addPhoto(u"P/motion.JPG"_s, jpegMotionPhoto(3000, mp4()), {u"phoneA"_s, u"motion"_s});
    MotionPhotoService service(store);
    // Stopped before the first photo: nothing is handled and the cursor stays.
    std::stop_source closed;
    closed.request_stop();
    // The pair holds whether more photos remain to be scanned and how many were split. A stop
    // gives false, so a caller looping on it ends.
    EXPECT_EQ(runTask(service.splitPage(closed.get_token())), (std::pair{false, 0}));
    EXPECT_EQ(runTask(store->settings().readMotionScan()), 0);
    // The first page passes 50 plain photos and splits none, yet the cursor moves to 50. If it
    // moved only on a split, the same page would come back for ever.
    EXPECT_EQ(runTask(service.splitPage({})), (std::pair{true, 0}));
    EXPECT_EQ(runTask(store->settings().readMotionScan()), 50);
    // The second page holds the last two photos, one of them the motion photo, and reports that
    // nothing remains.
    EXPECT_EQ(runTask(service.splitPage({})), (std::pair{false, 1}));
    EXPECT_EQ(runTask(store->settings().readMotionScan()), 52);
}

TEST_F(MotionServiceTest, ThePassWaitsForOperationsAndRecountsAfterSplitting) {
    for (int i = 0; i < 3; ++i)
        addPhoto(u"P/%1.JPG"_s.arg(i), jpegMotionPhoto(3000 + i, mp4()), {u"phoneA"_s, QString::number(i)});
    int refreshes = 0;
    // Kept in a named variable because a coroutine lambda reads its captures through the closure,
    // which has to outlive every call the pass makes.
    const std::function<QCoro::Task<void>()> refresh = [&]() -> QCoro::Task<void> {
        ++refreshes;
        co_return;
    };
    const std::shared_ptr<LibrarySession> session = LibrarySession::create(store);
    // An operation holds the gate: the pass waits for it to leave, without taking the gate itself.
    OperationHold operation = runTask(session->enterGate(GateWait::operations));
    QCoro::Task<void> pass = MotionPhotoService::splitPass(session, refresh);
    // Several turns of the event loop give a pass that did not wait the chance to show it by
    // finishing or moving the cursor.
    for (int turn = 0; turn < 10; ++turn) QCoreApplication::processEvents();
    EXPECT_FALSE(pass.isReady());
    // The pass counts as a running job even while it waits.
    EXPECT_EQ(session->runningJobs(SessionWork::splitPass), 1);
    EXPECT_EQ(runTask(store->settings().readMotionScan()), 0);
    operation.release();
    runTask(std::move(pass));
    // Three photos were split but the refresh ran once, at the level of the pass and not of each
    // photo.
    EXPECT_EQ(refreshes, 1);
    EXPECT_TRUE(runTask(store->motion().splittablePhoto(u"phoneA"_s, u"2"_s)) == std::nullopt);
    EXPECT_EQ(runTask(store->settings().readMotionScan()), 3);

    // A pass of a library that was closed does nothing.
    addPhoto(u"P/late.JPG"_s, jpegMotionPhoto(3000, mp4()), {u"phoneA"_s, u"late"_s});
    // The session receives the fixture's own reference to the store, and the fixture drops its
    // database as well before the session is closed.
    const std::shared_ptr<LibrarySession> closed = LibrarySession::create(std::exchange(store, nullptr));
    database.reset();
    runTask(closed->close());
    runTask(MotionPhotoService::splitPass(closed, refresh));
    // Reopened only to read the cursor. It still stands at 3 although a fourth photo was waiting,
    // so the closed session's pass scanned nothing.
    open();
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(runTask(store->settings().readMotionScan()), 3);
}

}  // namespace
}  // namespace tl::test
