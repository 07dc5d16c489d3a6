// The background jobs of the upload area: album copies, album following and paired videos from twins.
#include "app/core/utilities.h"
#include "app/database/store/library_store_lookups.h"
#include "app/database/store/library_store_settings.h"
#include "app/database/store/library_store_uploads.h"
#include "app/library_layout/library_files.h"
#include "tests/servers/uploads/uploads_fixture.h"

#include <QDir>
#include <QFile>

namespace tl::test {
namespace {

const ItemId kItem{QStringLiteral("phone-1"), QStringLiteral("A1")};

// The layout is switched to albums before a test body runs, so that uploads land in album folders
// and the jobs have copies to make. The tests of the date layout switch it back first.
class AlbumJobsTest : public UploadsTest {
protected:
    AlbumJobsTest() { runTask(shared->settings().writeLayout(LibraryLayout::albums)); }

    // Each name becomes an album path of one level. The digest and size come from the bytes, so
    // the same bytes must be passed again when the same asset is reported later.
    static PlanAsset inAlbums(const QByteArray& bytes, const QStringList& albums, const QString& assetId = kItem.assetId) {
        PlanAsset asset = photoAsset(assetId, bytes);
        for (const QString& album : albums) asset.albums << QStringList{album};
        return asset;
    }
    // Sorted, so that the comparisons do not depend on the order in which the store returns its
    // rows.
    QStringList copyPaths() {
        QStringList paths;
        for (const ItemFile& copy : runTask(shared->lookups().itemCopies(kItem.deviceId, kItem.assetId)))
            paths << copy.path;
        paths.sort();
        return paths;
    }
    // value(0) yields a default row when the item has no files, so a missing item fails the
    // comparison instead of reading past the end of the list.
    QString mainPath() { return resourcesOf(kItem).value(0).path; }
    // The album lists the phone reports now, complete.
    void report(const QByteArray& bytes, const QStringList& albums) {
        // The flag lets the plan drop memberships that are no longer listed. The files move in
        // jobs that run after the plan has answered, hence the wait before a test looks at the
        // disk.
        plan({inAlbums(bytes, albums)}, true);
        waitForJobs();
    }

    const QByteArray photo = QByteArray(3000, 'a');
    const QString name = canonicalStem(kItem.assetId, kTakenAt) + QStringLiteral(".JPG");
};

TEST_F(AlbumJobsTest, EveryOtherAlbumGetsAVerifiedCopyOnce) {
    // The main file goes to Family although Trips is listed first, which leaves Trips as the one
    // album that needs a copy.
    EXPECT_EQ(send(inAlbums(photo, {QStringLiteral("Trips"), QStringLiteral("Family")}), photo),
              QStringLiteral("Pixel 8/Family/") + name);
    waitForJobs();
    EXPECT_EQ(copyPaths(), QStringList{QStringLiteral("Pixel 8/Trips/") + name});
    EXPECT_EQ(dir.read(QStringLiteral("Pixel 8/Trips/") + name), photo);
    EXPECT_EQ(modificationTime(QStringLiteral("Pixel 8/Trips/") + name), kTakenAt);

    // Asked again, the job finds every copy in place.
    LogCapture log;
    // The copy is already there, so this run must write no record, add no row and leave no
    // temporary file in the incoming folder.
    uploads->queueAlbumCopies(kItem.deviceId, {kItem.assetId});
    waitForJobs();
    EXPECT_TRUE(log.matching(QStringLiteral("backup"), QStringLiteral("album copies")).isEmpty());
    EXPECT_EQ(copyPaths().size(), 1);
    EXPECT_TRUE(QDir(uploads->incomingFolder()).entryList(QDir::Files).isEmpty());
}

TEST_F(AlbumJobsTest, ALaterVideoIsCopiedBesideTheStillsCopies) {
    const QByteArray video(4000, 'v');
    PlanAsset live = inAlbums(photo, {QStringLiteral("Trips"), QStringLiteral("Family")});
    live.mediaType = MediaType::livePhoto;
    live.resources << resourceOf(ResourceKind::pairedVideo, QStringLiteral("IMG_0001.MOV"), video);
    // The answer keeps the order of the resources: the still is at 0 and the video at 1. Both ids
    // can be dereferenced because the library holds neither file yet.
    const BackupPlan answer = plan({live});
    const QString stillId = *answer.assets[0].resources[0].uploadId, videoId = *answer.assets[0].resources[1].uploadId;
    put(stillId, 0, photo);
    commit(stillId, photo);
    // The still's copy has to be finished before the video arrives. Without this wait one job
    // could handle both files, and the case of a later video would not be tested.
    waitForJobs();
    put(videoId, 0, video);
    EXPECT_EQ(commit(videoId, video), QStringLiteral("Pixel 8/Family/") + canonicalStem(kItem.assetId, kTakenAt) +
                                          QStringLiteral(".MOV"));
    waitForJobs();
    // Both copies share one stem, so the sorted list has the JPG before the MOV.
    EXPECT_EQ(copyPaths(), (QStringList{QStringLiteral("Pixel 8/Trips/") + name,
                                        QStringLiteral("Pixel 8/Trips/") + canonicalStem(kItem.assetId, kTakenAt) +
                                            QStringLiteral(".MOV")}));
}

TEST_F(AlbumJobsTest, FilesFollowThePhoneOutOfTheAlbumsItLeft) {
    struct Case {
        const char* name;
        QStringList albumsNow;
        // Changes the item before the phone reports: a copy's bytes, a main file, a placed mark.
        std::function<void()> before;
        QString expectedMain;
        QStringList expectedCopies;
        // Whether the folder of the album the item has left, or the one a stopped job did not
        // touch, is still there afterwards.
        bool familyFolderStays;
    };
    const QString family = QStringLiteral("Pixel 8/Family/"), trips = QStringLiteral("Pixel 8/Trips/");
    // The stem to use when the plain one is taken: the altered file still sits at the plain name
    // in Trips, so the new file must go beside it.
    const QString fresh = canonicalStem(kItem.assetId, kTakenAt, 1) + QStringLiteral(".JPG");
    // In the first three cases the item leaves Family and its file has to follow. In the last two
    // nothing may move: neither the main file, nor the copy, nor the folder. The altered copy
    // keeps the length of 3,000 bytes, so its size alone does not give it away.
    const QList<Case> cases = {
        {"intact copies in the album it stays in become its files", {QStringLiteral("Trips")}, {}, trips + name, {},
         false},
        {"a copy that changed is replaced by a new copy under a free stem",
         {QStringLiteral("Trips")},
         [&] { dir.write(trips + name, QByteArray(3000, 'X')); },
         trips + fresh,
         {},
         false},
        {"an item in no album any more goes to the device folder", {}, {}, QStringLiteral("Pixel 8/") + name, {},
         false},
        {"a main file gone by hand stops everything",
         {QStringLiteral("Family")},
         [&] { QFile::remove(dir.filePath(family + name)); },
         family + name,
         {trips + name},
         true},
        {"a file the user placed keeps its folder",
         {QStringLiteral("Trips")},
         [&] { exec(QStringLiteral("UPDATE library_resources SET placed = 1")); },
         family + name,
         {trips + name},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one library. Rows or files left from the case before would make the plan
        // see the photo as already held, or find its name taken.
        exec(QStringLiteral("DELETE FROM library_resources"));
        exec(QStringLiteral("DELETE FROM resource_copies"));
        exec(QStringLiteral("DELETE FROM asset_albums"));
        QDir(dir.filePath(QStringLiteral("Pixel 8"))).removeRecursively();
        send(inAlbums(photo, {QStringLiteral("Trips"), QStringLiteral("Family")}), photo);
        waitForJobs();
        // Each case starts from the main file in Family and one copy in Trips. If that fails, the
        // rest would say nothing about following albums, so the whole test ends.
        ASSERT_EQ(copyPaths(), QStringList{trips + name});
        // A folder that holds just this Finder file has to count as empty, or Family would never
        // be removed in the first three cases.
        dir.write(family + QStringLiteral(".DS_Store"), "x");
        if (c.before) c.before();
        // Read after the case's change, since one case deletes the main file. There are then no
        // bytes to compare, and exactly one record of the stopped job is expected instead of none.
        const bool mainOnDisk = QFile::exists(dir.filePath(family + name));

        LogCapture log;
        report(photo, c.albumsNow);
        EXPECT_EQ(mainPath(), c.expectedMain);
        if (mainOnDisk) {
            EXPECT_EQ(dir.read(c.expectedMain), photo);
        }
        EXPECT_EQ(log.matching(QStringLiteral("backup"), QStringLiteral("album prune stopped: file not in place")).size(),
                  mainOnDisk ? 0 : 1);
        EXPECT_EQ(copyPaths(), c.expectedCopies);
        for (const QString& copy : c.expectedCopies) EXPECT_EQ(dir.read(copy), photo);
        EXPECT_EQ(QDir(dir.filePath(family)).exists(), c.familyFolderStays);
        EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("Pixel 8"))).exists());
    }
}

TEST_F(AlbumJobsTest, InTheDateLayoutTheJobsLeaveFilesWhereTheyAre) {
    runTask(shared->settings().writeLayout(LibraryLayout::byDate));
    const QString path = send(inAlbums(photo, {QStringLiteral("Trips")}), photo);
    waitForJobs();
    // The phone says the item has left its album. In the album layout this would move the file to
    // the device folder; here the path must stay as it was sent.
    report(photo, {});
    EXPECT_EQ(mainPath(), path);
    EXPECT_TRUE(path.startsWith(QStringLiteral("Pixel 8/2024/")));
    EXPECT_TRUE(copyPaths().isEmpty());
    // The membership is recorded all the same.
    report(photo, {QStringLiteral("Trips")});
    // The membership is stored as the album's folder, with the device folder in front, not as the
    // bare album name.
    EXPECT_EQ(runTask(shared->uploads().phoneAlbumsOf(kItem.deviceId, kItem.assetId)),
              QStringList{QStringLiteral("Pixel 8/Trips")});
}

TEST_F(AlbumJobsTest, APairedVideoIsCopiedInFromItsTwinOrAskedForWhenThatFails) {
    runTask(shared->settings().writeLayout(LibraryLayout::byDate));
    const QByteArray video(700, 'v');
    // Adds a video item of its own, the possible twin of a live photo's video. With onDisk false
    // the row exists without its file, which is how the failing copy is provoked.
    const auto addLone = [&](const QString& assetId, const QString& path, bool onDisk) {
        if (onDisk) dir.write(path, video);
        insertRows({resource({kPhone, assetId}, ResourceKind::video, path, video.size(), sha256Hex(video),
                             MediaType::video)});
        exec(QStringLiteral("UPDATE library_resources SET original_filename = 'IMG_0001.MOV' WHERE asset_id = ?"),
             {assetId});
    };
    // The video's name differs from the twin's in upper and lower case only, while size and digest
    // are equal, so a match shows that names are compared without regard to case.
    const auto live = [&](const QString& assetId) {
        PlanAsset asset = photoAsset(assetId, photo);
        asset.mediaType = MediaType::livePhoto;
        asset.resources << resourceOf(ResourceKind::pairedVideo, QStringLiteral("img_0001.mov"), video);
        return asset;
    };

    addLone(QStringLiteral("lone"), QStringLiteral("Pixel 8/lone.MOV"), true);
    LogCapture log;
    send(live(QStringLiteral("L1")), photo);
    waitForJobs();
    const QList<LibraryResource> rows = resourcesOf({kPhone, QStringLiteral("L1")});
    ASSERT_EQ(rows.size(), 2);
    // The paired video's row comes before the photo's, so index 0 is the file taken from the twin.
    EXPECT_EQ(rows[0].kind, QStringLiteral("paired_video"));
    // The twin was called lone.MOV. Its copy has to take the still's stem so that the two files
    // stay recognisable as a pair.
    EXPECT_EQ(stemOf(lastSegment(rows[0].path)), stemOf(lastSegment(rows[1].path)));
    EXPECT_EQ(dir.read(rows[0].path), video);
    // The lone item is absorbed, not duplicated: both its row and its file are gone once the pair
    // is complete.
    EXPECT_TRUE(resourcesOf({kPhone, QStringLiteral("lone")}).isEmpty());
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("Pixel 8/lone.MOV"))));
    EXPECT_EQ(log.matching(QStringLiteral("backup"), QStringLiteral("paired video copied in")).size(), 1);

    // A twin whose file is gone: logged, and the next plan asks the phone for the video.
    addLone(QStringLiteral("gone"), QStringLiteral("Pixel 8/gone.MOV"), false);
    PlanAsset second = live(QStringLiteral("L2"));
    // The plan relies on the twin's row and does not ask for the video yet. That the file is
    // missing comes out in the job, so the job must finish before the next plan.
    EXPECT_FALSE(plan({second}).assets[0].resources[1].uploadId.has_value());
    waitForJobs();
    EXPECT_EQ(log.matching(QStringLiteral("backup"), QStringLiteral("paired video copy failed; will upload")).size(), 1);
    // The failure is remembered under device and asset, joined by a bar. The next plan then asks
    // for an upload instead of choosing the same twin again.
    EXPECT_TRUE(uploads->twinFailures().contains(kPhone + QStringLiteral("|L2")));
    EXPECT_TRUE(plan({second}).assets[0].resources[1].uploadId.has_value());
    EXPECT_TRUE(QDir(uploads->incomingFolder()).entryList({QStringLiteral("copy-*")}, QDir::Files).isEmpty());
}

}  // namespace
}  // namespace tl::test
