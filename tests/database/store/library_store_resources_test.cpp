/*
 * Checks how the store's resources part keeps file rows, copy rows and item versions in step.
 * Tests plant rows through the fixture or raw SQL, call store.resources(), and read the tables
 * back. Main file rows belong to an item's version: inserting, adopting or losing one raises it
 * from a single library-wide counter, while changes to copies leave it alone. Paths tie the parts
 * together, since rows, copies and journalled deletes decide whether a path counts as known.
 * Several tests read version numbers as a trace of which items were touched and in what order.
 */
#include "app/database/store/library_store_resources.h"
#include "app/core/utilities.h"
#include "app/database/store/library_store_motion.h"
#include "tests/database/database_test_support.h"
#include "tests/database/store/store_fixture.h"

#include <QDir>
#include <QFile>

namespace tl::test {
namespace {

const ItemId kA{QStringLiteral("phoneA"), QStringLiteral("asset-1")};
const ItemId kB{QStringLiteral("phoneB"), QStringLiteral("asset-2")};
const ItemId kC{QStringLiteral("phoneA"), QStringLiteral("asset-3")};

class ResourcesTest : public StoreTest {
protected:
    // bumpItemVersion works on the caller's connection, so the version can be committed or rolled
    // back together with the caller's other changes; here it gets a transaction of its own.
    void bump(const ItemId& item) {
        runTask(database->transaction([this, item](DatabaseConnection& connection) {
            store.resources().bumpItemVersion(connection, item.deviceId, item.assetId);
        }));
    }
    // Builds a copy row without storing it, so the same call serves to plant a row and to state
    // the expected one. Size 100 and hash 'aa' are the content that adoption is later asked to
    // match.
    ResourceCopy copyRow(const ItemId& item, const QString& path, std::optional<DateTime> missingSince = std::nullopt) {
        return ResourceCopy{item.deviceId,        item.assetId, dbName(ResourceKind::photo), path, 100,
                            QStringLiteral("aa"), missingSince};
    }
    // Whole lists are compared with this result, so the order by path is part of what the tests
    // rely on.
    QList<ResourceCopy> copies() {
        return runTask(database->read([](DatabaseConnection& connection) {
            return connection.select<ResourceCopiesTable>(QStringLiteral("ORDER BY path"));
        }));
    }
    void insertCopy(const ResourceCopy& copy) {
        runTask(database->write([copy](DatabaseConnection& connection) { connection.insert(copy); }));
    }
};

TEST_F(ResourcesTest, VersionsCountUpLibraryWideAndAreNeverReused) {
    EXPECT_FALSE(versionOf(kA).has_value());
    bump(kA);
    EXPECT_EQ(versionOf(kA), 1);
    bump(kB);
    bump(kA);
    bump(kA);
    // The four bumps hand out 1 to A, 2 to B, then 3 and 4 to A. The counter is shared, so A's
    // second bump gives 3 and not 2.
    EXPECT_EQ(versionOf(kA), 4);
    EXPECT_EQ(versionOf(kB), 2);
    // Each item has one row that is overwritten, not one row per bump.
    EXPECT_EQ(count(QStringLiteral("item_versions")), 2);
}

TEST_F(ResourcesTest, NewItemIsWrittenWholeOrNotAtAll) {
    insertRows({resource(kB, ResourceKind::photo, QStringLiteral("B/shared.jpg"))});
    // The clash is in the last row on purpose: the first is acceptable by itself and would be left
    // in the table if the rows were not written as a unit.
    const QList<LibraryResourcesCompanion> duplicate{
        resource(kA, ResourceKind::photo, QStringLiteral("A/new.jpg")),
        resource(kA, ResourceKind::pairedVideo, QStringLiteral("B/shared.jpg")),  // known, and last
    };
    // A known path is reported with false, not with an exception as for the key clash in
    // insertResources.
    EXPECT_FALSE(runTask(store.resources().insertNewItem(duplicate)));
    EXPECT_TRUE(resourcesOf(kA).isEmpty());
    EXPECT_FALSE(versionOf(kA).has_value());

    const QList<LibraryResourcesCompanion> fresh{
        resource(kA, ResourceKind::photo, QStringLiteral("A/new.jpg")),
        resource(kA, ResourceKind::pairedVideo, QStringLiteral("A/new.mov")),
    };
    EXPECT_TRUE(runTask(store.resources().insertNewItem(fresh)));
    EXPECT_EQ(resourcesOf(kA).size(), 2);
    EXPECT_EQ(versionOf(kA), 1);  // once for the item
    EXPECT_FALSE(resourcesOf(kA).first().placed);
}

TEST_F(ResourcesTest, InsertResourcesSkipsKnownPathsAndFailsWholeOnAKeyClash) {
    const QList<LibraryResourcesCompanion> rows{
        resource(kA, ResourceKind::photo, QStringLiteral("A/one.jpg")),
        resource(kB, ResourceKind::photo, QStringLiteral("A/one.jpg")),  // same path: skipped
        resource(kC, ResourceKind::photo, QStringLiteral("A/three.jpg")),
    };
    // The skipped row is neither counted nor given a version, which is why the third item gets 2
    // below rather than 3.
    EXPECT_EQ(runTask(store.resources().insertResources(rows)), 2);
    EXPECT_EQ(versionOf(kA), 1);
    EXPECT_FALSE(versionOf(kB).has_value());
    EXPECT_EQ(versionOf(kC), 2);

    // A second photo row of the same item aborts the whole batch.
    const QList<LibraryResourcesCompanion> clash{
        resource(kB, ResourceKind::photo, QStringLiteral("B/new.jpg")),
        resource(kA, ResourceKind::photo, QStringLiteral("A/other.jpg")),
    };
    // The first row is valid and comes before the clash, so its absence afterwards shows that the
    // whole batch was rolled back. Unlike a known path, a second row for the same item and kind is
    // an error.
    EXPECT_ANY_THROW(runTask(store.resources().insertResources(clash)));
    EXPECT_TRUE(resourcesOf(kB).isEmpty());
    EXPECT_FALSE(versionOf(kB).has_value());
}

TEST_F(ResourcesTest, BatchLookupsFindExactlyThePathsThatRowsAndCopiesName) {
    // Accents, double quotes, a comma and an apostrophe would each upset a lookup that pasted
    // paths into SQL or a list without proper quoting.
    const QString quoted = QStringLiteral("Album/Été \"1\", 'b'.jpg");
    insertRows({resource(kA, ResourceKind::photo, QStringLiteral("A/one.jpg"))});
    insertCopy(copyRow(kA, quoted, DateTime::fromLocal(2024, 1, 1)));  // missing, still known

    // Near misses of a known path: other case, a shorter and a longer name, an accented path in
    // capitals and an empty string. The last entry repeats the first, which must do no harm in a
    // batch.
    const QStringList asked{QStringLiteral("A/one.jpg"),
                            QStringLiteral("a/one.jpg"),
                            QStringLiteral("A/one"),
                            QStringLiteral("A/one.jpg.part"),
                            quoted,
                            quoted.toUpper(),
                            QString(),
                            QStringLiteral("A/one.jpg")};
    // Both lookups run on the same connection within one read, so they answer from the same data
    // and can be compared directly.
    const auto [known, oneByOne] = runTask(database->read([this, asked](DatabaseConnection& connection) {
        QSet<QString> single;
        for (const QString& path : asked)
            if (store.resources().isPathKnown(connection, path)) single.insert(path);
        return std::pair(store.resources().knownPathsAmong(connection, asked), single);
    }));
    EXPECT_EQ(known, (QSet<QString>{QStringLiteral("A/one.jpg"), quoted}));
    // The batch lookup has to agree with isPathKnown for each path asked, as callers may use
    // either.
    EXPECT_EQ(known, oneByOne);

    // A batch skips paths known before it as well as those of its own earlier rows.
    const QList<LibraryResourcesCompanion> rows{
        resource(kB, ResourceKind::photo, quoted),
        resource(kC, ResourceKind::photo, QStringLiteral("A/one.jpg")),
        resource(kB, ResourceKind::video, QStringLiteral("B/two.mov")),
        resource(kC, ResourceKind::video, QStringLiteral("B/two.mov")),
    };
    // Of four rows one is stored: the first path is known from a copy, the second from a main row,
    // and the fourth repeats the third, which has just been added.
    EXPECT_EQ(runTask(store.resources().insertResources(rows)), 1);
    ASSERT_EQ(resourcesOf(kB).size(), 1);
    EXPECT_EQ(resourcesOf(kB).first().path, QStringLiteral("B/two.mov"));
    EXPECT_TRUE(resourcesOf(kC).isEmpty());
}

TEST_F(ResourcesTest, CopiesAreRefreshedWithoutAVersionAndOnlyAtUnknownPaths) {
    insertRows({resource(kA, ResourceKind::photo, QStringLiteral("A/a.jpg"))});
    insertCopy(copyRow(kA, QStringLiteral("Album/a.jpg"), DateTime::fromLocal(2024, 1, 1)));
    // Item, kind and path match the planted row, so it is refreshed in place: new size and hash,
    // and the missing mark cleared because the file has been seen.
    runTask(store.resources().upsertCopy(
        kA.deviceId, kA.assetId,
        ItemFile{ResourceKind::photo, QStringLiteral("Album/a.jpg"), 222, QStringLiteral("bb"), {}}));
    const QList<ResourceCopy> refreshed = copies();
    ASSERT_EQ(refreshed.size(), 1);
    EXPECT_EQ(refreshed.first().size, 222);
    EXPECT_EQ(refreshed.first().sha256, QStringLiteral("bb"));
    EXPECT_FALSE(refreshed.first().missingSince.has_value());
    EXPECT_FALSE(versionOf(kA).has_value());

    const ItemFile strayAtMainPath{ResourceKind::photo, QStringLiteral("A/a.jpg"), 100, QStringLiteral("aa"), {}};
    // The path belongs to another item's main file, so it is not recorded as a copy as well, even
    // though size and hash agree.
    EXPECT_FALSE(runTask(store.resources().addCopyIfPathUnknown(kB.deviceId, kB.assetId, strayAtMainPath)));
    const ItemFile stray{ResourceKind::photo, QStringLiteral("Other/a.jpg"), 100, QStringLiteral("aa"), {}};
    EXPECT_TRUE(runTask(store.resources().addCopyIfPathUnknown(kA.deviceId, kA.assetId, stray)));
    // The refreshed copy and the new stray; the refused one left nothing.
    EXPECT_EQ(copies().size(), 2);
}

TEST_F(ResourcesTest, KnownPathsAreThoseOfFilesCopiesAndJournalledDeletes) {
    insertRows({resource(kA, ResourceKind::photo, QStringLiteral("A/a.jpg")),
                resource(kA, ResourceKind::pairedVideo, QStringLiteral("A/a.mov"))});
    insertCopy(copyRow(kA, QStringLiteral("Album/a.jpg"), DateTime::fromLocal(2024, 1, 1)));
    exec(QStringLiteral("INSERT INTO pending_deletes (path) VALUES ('Old/gone.jpg')"));
    // A missing copy still counts as known, and so does a path that waits in the delete journal
    // without any row of its own.
    EXPECT_EQ(runTask(store.resources().knownPaths()),
              (QSet<QString>{QStringLiteral("A/a.jpg"), QStringLiteral("A/a.mov"), QStringLiteral("Album/a.jpg"),
                             QStringLiteral("Old/gone.jpg")}));
    // Unlike knownPaths, this gives whole rows and keeps main files and copies apart; the missing
    // time comes along with the copy.
    const IndexedFiles files = runTask(store.resources().indexedFiles());
    EXPECT_EQ(files.resources.size(), 2);
    EXPECT_EQ(files.copies,
              QList<ResourceCopy>{copyRow(kA, QStringLiteral("Album/a.jpg"), DateTime::fromLocal(2024, 1, 1))});
}

TEST_F(ResourcesTest, AdoptingAMovedFileMovesEveryMissingRowOfItsPath) {
    const DateTime gone = DateTime::fromLocal(2024, 2, 1);
    LibraryResourcesCompanion a =
        resource(kA, ResourceKind::photo, QStringLiteral("Old/x.jpg"), 500, QStringLiteral("cc"));
    LibraryResourcesCompanion b =
        resource(kB, ResourceKind::photo, QStringLiteral("Old/x.jpg"), 500, QStringLiteral("cc"));
    LibraryResourcesCompanion elsewhere =
        resource(kC, ResourceKind::photo, QStringLiteral("Else/x.jpg"), 500, QStringLiteral("cc"));
    // Adoption looks for rows whose file is missing, so the three candidates with the same content
    // are all marked.
    for (auto* row : {&a, &b, &elsewhere}) row->missingSince = gone;
    insertRows({a, b, elsewhere, resource(kC, ResourceKind::video, QStringLiteral("Taken/y.mov"))});

    // The target path is named by a row already, so nothing is adopted although hash and size
    // match the missing rows.
    EXPECT_FALSE(runTask(store.resources().adoptMovedFile(QStringLiteral("Taken/y.mov"), QStringLiteral("cc"), 500)));
    EXPECT_EQ(resourcesOf(kA).first().path, QStringLiteral("Old/x.jpg"));

    // Both items that named Old/x.jpg follow the one file to its new path, since they shared it
    // before it moved.
    EXPECT_TRUE(runTask(store.resources().adoptMovedFile(QStringLiteral("New/x.jpg"), QStringLiteral("cc"), 500)));
    for (const ItemId& item : {kA, kB}) {
        const LibraryResource row = resourcesOf(item).first();
        EXPECT_EQ(row.path, QStringLiteral("New/x.jpg"));
        EXPECT_FALSE(row.missingSince.has_value());
        EXPECT_TRUE(row.placed);
        EXPECT_EQ(row.takenAt, DateTime::fromLocal(2024, 3, 9, 13));  // the rest written back unchanged
        EXPECT_TRUE(versionOf(item).has_value());
    }
    // Two items changed in one call, and each takes its own number from the shared counter.
    EXPECT_NE(versionOf(kA), versionOf(kB));
    // The row of the same content at another path is left for another file.
    EXPECT_EQ(resourcesOf(kC).first().path, QStringLiteral("Else/x.jpg"));
    EXPECT_FALSE(versionOf(kC).has_value());
}

TEST_F(ResourcesTest, AdoptingAMovedCopyRewritesItsKey) {
    insertRows({resource(kA, ResourceKind::photo, QStringLiteral("A/a.jpg"), 100, QStringLiteral("aa"))});
    // The main row has the same hash and size but is not missing, so the file found is matched to
    // this missing copy instead.
    insertCopy(copyRow(kA, QStringLiteral("Album/a.jpg"), DateTime::fromLocal(2024, 1, 1)));
    // The size fits but the hash does not, so the copy stays where it is.
    EXPECT_FALSE(runTask(store.resources().adoptMovedFile(QStringLiteral("Album2/a.jpg"), QStringLiteral("zz"), 100)));
    EXPECT_TRUE(runTask(store.resources().adoptMovedFile(QStringLiteral("Album2/a.jpg"), QStringLiteral("aa"), 100)));
    // The path is part of a copy's key, so the old row must not survive beside the new one.
    // Comparing the full row also shows that the missing mark is gone.
    EXPECT_EQ(copies(), (QList<ResourceCopy>{copyRow(kA, QStringLiteral("Album2/a.jpg"))}));
    EXPECT_FALSE(versionOf(kA).has_value());
}

TEST_F(ResourcesTest, PresenceChangesWithPromotions) {
    insertRows({resource(kA, ResourceKind::photo, QStringLiteral("A/a.jpg")),
                resource(kB, ResourceKind::photo, QStringLiteral("B/b.jpg")),
                resource(kC, ResourceKind::photo, QStringLiteral("C/c.jpg"))});
    insertCopy(copyRow(kA, QStringLiteral("Album/a.jpg")));
    insertCopy(copyRow(kB, QStringLiteral("Album/b.jpg")));
    insertCopy(copyRow(kC, QStringLiteral("Album/c.jpg")));
    const DateTime pass = DateTime::fromLocal(2024, 3, 10, 8);
    // Full rows are read first because a change carries the complete new row together with the
    // path it had before.
    const LibraryResource a = resourcesOf(kA).first(), b = resourcesOf(kB).first(), c = resourcesOf(kC).first();

    const QList<ResourceChange> changes{
        // A's file is gone and its album copy takes its place.
        {a.copyWith({.path = QStringLiteral("Album/a.jpg"), .missingSince = std::nullopt}), QStringLiteral("A/a.jpg")},
        // B's promotion names a copy that is not among the promoted ones: nothing happens to B.
        {b.copyWith({.path = QStringLiteral("Album/b.jpg"), .missingSince = std::nullopt}), QStringLiteral("B/b.jpg")},
        // C is simply missing now.
        {c.copyWith({.missingSince = pass}), QStringLiteral("C/c.jpg")},
    };
    const QList<ResourceCopy> copyChanges{copyRow(kC, QStringLiteral("Album/c.jpg"), pass)};
    // The third argument lists the copies that become main files. A's change is backed by an entry
    // there; B's is not, so B is left out as a whole.
    runTask(store.resources().applyPresenceChanges(changes, copyChanges, {copyRow(kA, QStringLiteral("Album/a.jpg"))}));

    EXPECT_EQ(resourcesOf(kA).first().path, QStringLiteral("Album/a.jpg"));
    EXPECT_EQ(resourcesOf(kB).first().path, QStringLiteral("B/b.jpg"));
    EXPECT_EQ(resourcesOf(kC).first().missingSince, pass);
    // A's copy row is gone because its file is now the main one. B's stays, and C's has taken the
    // missing mark.
    EXPECT_EQ(copies(), (QList<ResourceCopy>{copyRow(kB, QStringLiteral("Album/b.jpg")),
                                             copyRow(kC, QStringLiteral("Album/c.jpg"), pass)}));
    EXPECT_EQ(versionOf(kA), 1);
    EXPECT_FALSE(versionOf(kB).has_value());
    // A took 1 and C took 2, so the dropped change for B used up no number.
    EXPECT_EQ(versionOf(kC), 2);

    // A copy-only change bumps nothing.
    runTask(store.resources().applyPresenceChanges({}, {copyRow(kC, QStringLiteral("Album/c.jpg"))}, {}));
    EXPECT_EQ(versionOf(kC), 2);
    // The copies are sorted by path, so the last one is Album/c.jpg, whose mark the call above
    // cleared.
    EXPECT_FALSE(copies().last().missingSince.has_value());
}

TEST_F(ResourcesTest, MovingAFileRecordTakesTheSplitVideoAlong) {
    insertRows({resource(kA, ResourceKind::photo, QStringLiteral("Old/a.jpg")),
                resource(kA, ResourceKind::pairedVideo, QStringLiteral("Old/a.mov"))});
    exec(QStringLiteral(
             "INSERT INTO motion_photos VALUES (?, ?, 'o', 1, 's', 1, 'v', 1, 'Old/a.mov', x'00', x'', 'done')"),
         {kA.deviceId, kA.assetId});
    runTask(store.resources().moveResourcePath(kA.deviceId, kA.assetId, ResourceKind::pairedVideo,
                                               QStringLiteral("New/a.mov")));
    // The item has no row of kind video, so the call changes nothing and must not create a row;
    // the count of two below confirms it.
    runTask(store.resources().moveResourcePath(kA.deviceId, kA.assetId, ResourceKind::video,
                                               QStringLiteral("New/none.mov")));
    EXPECT_EQ(resourcesOf(kA)[0].path, QStringLiteral("New/a.mov"));  // ordered by kind: paired_video, photo
    EXPECT_EQ(resourcesOf(kA)[1].path, QStringLiteral("Old/a.jpg"));
    // The motion photo row holds the video's path as well and would point at the old place if only
    // the resource row were changed.
    EXPECT_EQ(runTask(store.motion().findMotionPhoto(kA.deviceId, kA.assetId))->videoPath, QStringLiteral("New/a.mov"));
    EXPECT_EQ(resourcesOf(kA).size(), 2);
    EXPECT_FALSE(versionOf(kA).has_value());
}

TEST_F(ResourcesTest, DeleteCopyRemovesEveryKindAtThePathOfThatItemOnly) {
    insertCopy(copyRow(kA, QStringLiteral("Album/a.jpg")));
    ResourceCopy video = copyRow(kA, QStringLiteral("Album/a.jpg"));
    // The kind is part of the key, so the same item can have two copy rows at one path.
    video.kind = dbName(ResourceKind::pairedVideo);
    insertCopy(video);
    insertCopy(copyRow(kB, QStringLiteral("Album/a.jpg")));
    // The result counts deleted rows: both kinds for this item, while the other item's row at the
    // same path stays.
    EXPECT_EQ(runTask(store.resources().deleteCopy(kA.deviceId, kA.assetId, QStringLiteral("Album/a.jpg"))), 2);
    EXPECT_EQ(copies(), (QList<ResourceCopy>{copyRow(kB, QStringLiteral("Album/a.jpg"))}));
}

TEST_F(ResourcesTest, DeviceFoldersAreAssignedOnceWithNumberedSuffixes) {
    LogCapture log;
    EXPECT_EQ(runTask(store.resources().deviceFolderFor(QStringLiteral("device-one-id"), QStringLiteral("Pixel"))),
              QStringLiteral("Pixel"));
    // Names are compared without regard to case, as a file system may do, but the folder keeps the
    // spelling it was given.
    EXPECT_EQ(runTask(store.resources().deviceFolderFor(QStringLiteral("device-two-id"), QStringLiteral("pixel"))),
              QStringLiteral("pixel (2)"));
    // The trailing dot and space are dropped before the comparison. PIXEL then meets both earlier
    // folders, so the number goes on to 3.
    EXPECT_EQ(runTask(store.resources().deviceFolderFor(QStringLiteral("device-three-id"), QStringLiteral("PIXEL. "))),
              QStringLiteral("PIXEL (3)"));
    // A slash would make a nested folder, so it is replaced; the result is free and needs no
    // number.
    EXPECT_EQ(runTask(store.resources().deviceFolderFor(QStringLiteral("device-four-id"), QStringLiteral("a/b"))),
              QStringLiteral("a_b"));
    // A phone keeps its folder whatever it is called later.
    EXPECT_EQ(runTask(store.resources().deviceFolderFor(QStringLiteral("device-two-id"), QStringLiteral("Galaxy"))),
              QStringLiteral("pixel (2)"));

    const QList<LogRecord> assigned = log.matching(QStringLiteral("library"), QStringLiteral("device folder assigned"));
    // Five calls but four records: asking again for a phone that has its folder assigns nothing
    // and logs nothing.
    ASSERT_EQ(assigned.size(), 4);
    EXPECT_EQ(assigned[1].level, LogLevel::info);
    // The device id is logged in its shortened form, and the folder with its number.
    EXPECT_EQ(assigned[1].data, (LogFields{{QStringLiteral("device"), shortId(QStringLiteral("device-two-id"))},
                                           {QStringLiteral("folder"), QStringLiteral("pixel (2)")}}));
}

TEST_F(ResourcesTest, ALongDeviceNameGetsAFolderTheFileSystemTakesWithItsNumberKept) {
    // Pairing takes a model of up to 128 characters: 384 bytes of UTF-8 in three-byte characters.
    const QString a = QStringLiteral("\u3042");
    const QString model = a.repeated(128);
    const QString first = runTask(store.resources().deviceFolderFor(QStringLiteral("phone-a"), model));
    const QString second = runTask(store.resources().deviceFolderFor(QStringLiteral("phone-b"), model));
    // A folder name may take 255 bytes: 85 characters of three bytes fill that exactly.
    EXPECT_EQ(first, a.repeated(85));
    // The suffix takes 4 bytes, leaving 251, which holds 83 whole characters or 249 bytes. The
    // name is cut before the number is added, never inside a character, and comes to 253 bytes.
    EXPECT_EQ(second, a.repeated(83) + QStringLiteral(" (2)"));
    for (const QString& folder : {first, second}) {
        EXPECT_LE(folder.toUtf8().size(), 255);
        // Creating the folders checks the limit against the real file system as well as by
        // arithmetic.
        EXPECT_TRUE(QDir().mkpath(dir.filePath(folder))) << folder.toStdString();
    }
}

TEST_F(ResourcesTest, AttachingAPairedVideoEndsTheLoneVideoItem) {
    const ItemId live{QStringLiteral("phoneA"), QStringLiteral("live")};
    const ItemId lone{QStringLiteral("phoneA"), QStringLiteral("lone")};
    insertRows({resource(live, ResourceKind::photo, QStringLiteral("P/IMG_1.HEIC"), 100, QStringLiteral("aa"),
                         MediaType::photo),
                resource(lone, ResourceKind::video, QStringLiteral("P/IMG_1.MOV"), 900, QStringLiteral("vv"),
                         MediaType::video)});
    insertCopy(copyRow(lone, QStringLiteral("Album/IMG_1.MOV")));
    exec(QStringLiteral("INSERT INTO pending_pushes VALUES ('phoneB', ?, ?, 0)"), {lone.deviceId, lone.assetId});
    // Real files are needed here, because ending the lone item also removes its files from disk.
    dir.write(QStringLiteral("P/IMG_1.MOV"), "video");
    dir.write(QStringLiteral("Album/IMG_1.MOV"), "video");
    dir.write(QStringLiteral("P/IMG_1 (1).MOV"), "video");
    // Gives the lone item version 1, so the numbers handed out by the attachment can be followed:
    // 2, then 3.
    runTask(database->transaction([this, lone](DatabaseConnection& connection) {
        store.resources().bumpItemVersion(connection, lone.deviceId, lone.assetId);
    }));

    const UploadSession session{QStringLiteral("up"),
                                live.deviceId,
                                live.assetId,
                                ResourceKind::pairedVideo,
                                QStringLiteral("IMG_1.MOV"),
                                900,
                                DateTime::fromLocal(2024, 3, 9, 13),
                                DateTime::fromLocal(2024, 3, 9, 14),
                                MediaType::livePhoto};
    // Same size and hash as the lone video but at a path of its own, so the live item does not
    // depend on the file that is about to be deleted.
    const ItemFile copied{ResourceKind::pairedVideo, QStringLiteral("P/IMG_1 (1).MOV"), 900, QStringLiteral("vv"), {}};

    // A path that a row names already is refused before anything is written.
    ItemFile taken = copied;
    // This path is named by the lone item's copy. It counts as taken even though that item is to
    // be ended by the same call.
    taken.path = QStringLiteral("Album/IMG_1.MOV");
    // Caught by hand rather than with a throw macro, so that the message naming the path can be
    // checked too.
    try {
        runTask(store.resources().attachPairedVideo(session, taken, lone.assetId));
        FAIL() << "a taken path was accepted";
    } catch (const StateError& error) {
        EXPECT_STREQ(error.what(), "Album/IMG_1.MOV is taken");
    }
    EXPECT_EQ(resourcesOf(live).size(), 1);

    runTask(store.resources().attachPairedVideo(session, copied, lone.assetId));
    const QList<LibraryResource> rows = resourcesOf(live);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].kind, QStringLiteral("paired_video"));
    EXPECT_EQ(rows[0].path, QStringLiteral("P/IMG_1 (1).MOV"));
    // The name comes from the upload session, not from the stored path with its added number.
    EXPECT_EQ(rows[0].originalFilename, QStringLiteral("IMG_1.MOV"));
    EXPECT_EQ(rows[0].committedAt, time->now());
    // The photo's row, planted as a plain photo, changes its media type too, so both rows of the
    // item agree.
    for (const LibraryResource& row : rows) EXPECT_EQ(row.mediaType, QStringLiteral("livePhoto"));
    EXPECT_EQ(versionOf(live), 2);

    // The lone video item is gone but for its version, and so are its files.
    EXPECT_TRUE(resourcesOf(lone).isEmpty());
    EXPECT_TRUE(copies().isEmpty());
    EXPECT_EQ(count(QStringLiteral("pending_pushes")), 0);
    // The live item took 2 and the lone one 3. Its version outlives its rows, so the change can
    // still be seen after the item is gone.
    EXPECT_EQ(versionOf(lone), 3);
    // By the time the call returns the files are deleted and their journal entries cleared.
    EXPECT_EQ(count(QStringLiteral("pending_deletes")), 0);
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("P/IMG_1.MOV"))));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("Album/IMG_1.MOV"))));
    // Deletion goes by path, so the new file stays although its content is the same as that of the
    // deleted ones.
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("P/IMG_1 (1).MOV"))));
}

}  // namespace
}  // namespace tl::test
