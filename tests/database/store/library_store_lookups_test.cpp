/*
 * Checks the queries of store.lookups() that answer for one content, one item or one page of the
 * change feed. The tests write rows with insertRows and exec, and where versions matter they call
 * LookupsTest::bump(), which numbers items through store.resources(). The feed and the page of
 * private items then read the items in the order of those numbers, starting after the number that
 * the caller passes. A new database starts counting at 1, so the expected pages depend on how many
 * bumps came before and in which order; one more bump shifts the later numbers.
 */
#include "app/database/store/library_store_lookups.h"
#include "app/database/store/library_store_deletes.h"
#include "app/database/store/library_store_resources.h"
#include "app/model/item_id_token.h"
#include "tests/database/store/store_fixture.h"

namespace tl::test {
namespace {

const ItemId kItem{QStringLiteral("phoneA"), QStringLiteral("asset-1")};
const ItemId kOther{QStringLiteral("phoneB"), QStringLiteral("asset-2")};

// Supplies the two halves of a split motion photo, its files and its record, as separate steps, so
// that a test can look at the time before the record exists. It also gives items their versions
// and shortens pages to comparable text.
class LookupsTest : public StoreTest {
protected:
    // Writes only the record of the split, whose hashes and sizes fit the files of addLivePhoto().
    // The video path 'P/a.MOV' is not the one used there ("asset-1/a.MOV" for kItem); the lookups
    // tested here recognise the split all the same.
    void addSplit(const ItemId& item, const QString& stage) {
        exec(QStringLiteral("INSERT INTO motion_photos VALUES (?, ?, 'whole', 5000, 'still', 4000, 'video', 900, "
                            "'P/a.MOV', x'', x'', ?)"),
             {item.deviceId, item.assetId, stage});
    }
    // The paths start with the asset id, so two items made this way do not collide, though their
    // contents are equal.
    void addLivePhoto(const ItemId& item) {
        insertRows({resource(item, ResourceKind::photo, item.assetId + QStringLiteral("/a.JPG"), 4000,
                             QStringLiteral("still"), MediaType::livePhoto),
                    resource(item, ResourceKind::pairedVideo, item.assetId + QStringLiteral("/a.MOV"), 900,
                             QStringLiteral("video"), MediaType::livePhoto)});
    }
    // Gives the item the next number of a counter that all items share. An item keeps only its
    // latest number: after a1 to a7 have taken 1 to 7, bumping a1 again moves it from 1 to 8. The
    // call needs the connection of a running transaction.
    void bump(const ItemId& item) {
        runTask(database->transaction([this, item](DatabaseConnection& connection) {
            store.resources().bumpItemVersion(connection, item.deviceId, item.assetId);
        }));
    }
    // The item ids of a page, and whether each is a (hidden) tombstone.
    static QStringList summary(const ChangesPage& page) {
        // Entries look like "a5@5" or "hidden@3 hidden". The private mark is only looked at on
        // tombstones, so a private item sent in full gets no suffix. The device id is left out, so
        // items of one test need different asset ids.
        QStringList entries;
        for (const ApiItem& item : page.items) {
            const std::optional<ItemId> id = decodeItemId(item.itemId);
            entries << id->assetId + QLatin1Char('@') + QString::number(item.seq) +
                           (item.deleted ? (item.isPrivate ? QStringLiteral(" hidden") : QStringLiteral(" deleted"))
                                         : QString());
        }
        return entries;
    }
};

// A content is given by hash and size together, and both have to match.
TEST_F(LookupsTest, ContentIsFoundPresentOrAsTheOriginalOfASplit) {
    addLivePhoto(kItem);
    LibraryResourcesCompanion missing =
        resource(kOther, ResourceKind::photo, QStringLiteral("B/x.jpg"), 77, QStringLiteral("gone"));
    // The hash and size of this file are right in the query below, so only this mark can keep it
    // from being found.
    missing.missingSince = DateTime::fromLocal(2024, 1, 1);
    insertRows({missing});

    EXPECT_EQ(runTask(store.lookups().findByContent(QStringLiteral("video"), 900))->kind,
              QStringLiteral("paired_video"));
    EXPECT_FALSE(runTask(store.lookups().findByContent(QStringLiteral("video"), 901)).has_value());
    EXPECT_FALSE(runTask(store.lookups().findByContent(QStringLiteral("gone"), 77)).has_value());
    // The original is not a file of the library, so nothing is found until the split is recorded.
    EXPECT_FALSE(runTask(store.lookups().findByContent(QStringLiteral("whole"), 5000)).has_value());
    addSplit(kItem, QStringLiteral("done"));
    const auto still = runTask(store.lookups().findByContent(QStringLiteral("whole"), 5000));
    ASSERT_TRUE(still.has_value());
    EXPECT_EQ(still->kind, QStringLiteral("photo"));
    // The row found is the still's, so its hash is not the one asked for. A caller must not take
    // the result to hold the requested bytes.
    EXPECT_EQ(still->sha256, QStringLiteral("still"));
}

TEST_F(LookupsTest, ExistingPathsLeaveThePrivateSpaceOut) {
    // The first file lies in the private folder but its item has no row in private_items, so the
    // path alone must rule it out.
    insertRows({resource(kItem, ResourceKind::photo, QStringLiteral(".private/P/a.jpg"), 10, QStringLiteral("one")),
                resource(kOther, ResourceKind::photo, QStringLiteral("B/b.jpg"), 20, QStringLiteral("two"))});
    EXPECT_FALSE(runTask(store.lookups().existingPathFor(QStringLiteral("one"), 10)).has_value());
    EXPECT_EQ(runTask(store.lookups().existingPathFor(QStringLiteral("two"), 20)), QStringLiteral("B/b.jpg"));
    // Now the reverse: the path "B/b.jpg" is an ordinary one and only the item's mark rules it
    // out. Either sign is enough.
    exec(QStringLiteral("INSERT INTO private_items VALUES (?, ?, 0)"), {kOther.deviceId, kOther.assetId});
    EXPECT_FALSE(runTask(store.lookups().existingPathFor(QStringLiteral("two"), 20)).has_value());

    // A missing file with the content is passed over for a present one written after it.
    LibraryResourcesCompanion gone =
        resource(kItem, ResourceKind::pairedVideo, QStringLiteral("C/c.mov"), 30, QStringLiteral("three"));
    gone.missingSince = DateTime::fromLocal(2024, 1, 1);
    insertRows({gone});
    EXPECT_FALSE(runTask(store.lookups().existingPathFor(QStringLiteral("three"), 30)).has_value());
    insertRows({resource(kOther, ResourceKind::pairedVideo, QStringLiteral("D/d.mov"), 30, QStringLiteral("three"))});
    // kOther was made private above and owns "D/d.mov", so the mark has to go before that path may
    // be returned.
    exec(QStringLiteral("DELETE FROM private_items"));
    EXPECT_EQ(runTask(store.lookups().existingPathFor(QStringLiteral("three"), 30)), QStringLiteral("D/d.mov"));
}

// The folder asked for is compared with the start of the file's path, and characters that are
// wildcards in an SQL pattern must not act as such.
TEST_F(LookupsTest, RecoveredFilesMatchTheirFolderLiterally) {
    const ItemId recovered{QStringLiteral("recovered"), QStringLiteral("My_Phone/IMG")};
    // Hash and size are right in all the queries below, so the folder or the phone's name decides
    // each result.
    insertRows({resource(recovered, ResourceKind::photo, QStringLiteral("My_Phone/IMG.jpg"), 10, QStringLiteral("r1")),
                resource({QStringLiteral("recovered"), QStringLiteral("x")}, ResourceKind::photo,
                         QStringLiteral("100%/IMG.jpg"), 10, QStringLiteral("r2")),
                resource(kItem, ResourceKind::photo, QStringLiteral("Phone/IMG.jpg"), 10, QStringLiteral("r3"))});

    const auto found = runTask(store.lookups().findRecoveredFile(QStringLiteral("r1"), 10, QStringLiteral("My_Phone")));
    EXPECT_EQ(found, (RecoveredFile{recovered, QStringLiteral("My_Phone/IMG.jpg")}));
    // "_" and "%" in a folder name stand only for themselves.
    EXPECT_FALSE(
        runTask(store.lookups().findRecoveredFile(QStringLiteral("r1"), 10, QStringLiteral("MyXPhone"))).has_value());
    EXPECT_FALSE(
        runTask(store.lookups().findRecoveredFile(QStringLiteral("r1"), 10, QStringLiteral("My%"))).has_value());
    // A folder that has the character in its real name is still found by that name.
    EXPECT_TRUE(
        runTask(store.lookups().findRecoveredFile(QStringLiteral("r2"), 10, QStringLiteral("100%"))).has_value());
    EXPECT_FALSE(
        runTask(store.lookups().findRecoveredFile(QStringLiteral("r2"), 10, QStringLiteral("1000"))).has_value());
    // The file's own full path is not a folder that contains it.
    EXPECT_FALSE(
        runTask(store.lookups().findRecoveredFile(QStringLiteral("r1"), 10, QStringLiteral("My_Phone/IMG.jpg")))
            .has_value());
    // Only items of the pseudo phone "recovered" count.
    EXPECT_FALSE(
        runTask(store.lookups().findRecoveredFile(QStringLiteral("r3"), 10, QStringLiteral("Phone"))).has_value());
}

TEST_F(LookupsTest, FilesAndCopiesOfAnItem) {
    // Inserted first but committed last, so the expected order can only come from the commit time.
    LibraryResourcesCompanion later = resource(kItem, ResourceKind::pairedVideo, QStringLiteral("P/a.MOV"), 900);
    later.committedAt = DateTime::fromLocal(2024, 3, 10);
    // An earlier date than the photo's. The copy below still has to take the photo's March 9,
    // 2024, which shows that the oldest date is not simply chosen.
    later.takenAt = DateTime::fromLocal(2020, 1, 1);
    LibraryResourcesCompanion first = resource(kItem, ResourceKind::photo, QStringLiteral("P/a.JPG"), 100);
    // The photo is missing, yet it is listed and still gives the copy its date.
    first.missingSince = DateTime::fromLocal(2024, 3, 11);
    insertRows({later, first});
    exec(QStringLiteral("INSERT INTO resource_copies VALUES (?, ?, 'photo', 'Album/a.JPG', 100, 'aa', NULL)"),
         {kItem.deviceId, kItem.assetId});
    // kOther has no row in library_resources, so this copy has no main file to take a date from.
    exec(QStringLiteral("INSERT INTO resource_copies VALUES (?, ?, 'photo', 'Lost/a.JPG', 100, 'aa', NULL)"),
         {kOther.deviceId, kOther.assetId});

    const QList<ItemFile> files = runTask(store.lookups().itemFiles(kItem.deviceId, kItem.assetId));
    ASSERT_EQ(files.size(), 2);  // the missing file is listed too, earliest committed first
    EXPECT_EQ(files[0], (ItemFile{ResourceKind::photo, QStringLiteral("P/a.JPG"), 100, QStringLiteral("aa"),
                                  DateTime::fromLocal(2024, 3, 9, 13)}));
    EXPECT_EQ(files[1].kind, ResourceKind::pairedVideo);
    EXPECT_EQ(runTask(store.lookups().itemCopies(kItem.deviceId, kItem.assetId)),
              (QList<ItemFile>{{ResourceKind::photo, QStringLiteral("Album/a.JPG"), 100, QStringLiteral("aa"),
                                DateTime::fromLocal(2024, 3, 9, 13)}}));
    // Copies of an item without main files take January 1 of year 0.
    const QList<ItemFile> orphans = runTask(store.lookups().itemCopies(kOther.deviceId, kOther.assetId));
    ASSERT_EQ(orphans.size(), 1);
    EXPECT_EQ(orphans.first().takenAt, DateTime::fromLocal(0, 1, 1));
    // Checked apart from the line above: if year 0 were turned into another year, both sides there
    // would change alike and still be equal.
    EXPECT_EQ(orphans.first().takenAt.year(), 0);
    EXPECT_EQ(runTask(store.lookups().copiesOf(kItem.deviceId, kItem.assetId)).size(), 1);

    // Rows are not marked as placed by default, and a single marked file is enough for the answer
    // to become true.
    EXPECT_FALSE(runTask(store.lookups().hasPlacedFiles(kItem.deviceId, kItem.assetId)));
    exec(QStringLiteral("UPDATE library_resources SET placed = 1 WHERE kind = 'paired_video'"));
    EXPECT_TRUE(runTask(store.lookups().hasPlacedFiles(kItem.deviceId, kItem.assetId)));

    // No ResourceKind has this name. Reading the files then fails as a whole; the row is not
    // dropped from the list.
    exec(QStringLiteral("UPDATE library_resources SET kind = 'sidecar' WHERE kind = 'photo'"));
    EXPECT_THROW(runTask(store.lookups().itemFiles(kItem.deviceId, kItem.assetId)), FormatError);
}

// Once a split has got past the stage 'files', the photo's known size is that of the file before
// the split, 5,000, and no longer that of the still, 4,000.
TEST_F(LookupsTest, KnownSizesOfASplitMotionPhotoAreThoseOfItsOriginal) {
    addLivePhoto(kItem);
    EXPECT_EQ(runTask(store.lookups().knownResourceSize(kItem.deviceId, kItem.assetId, ResourceKind::photo)), 4000);
    // There is no file of this kind; the paired video of 900 bytes must not answer for it.
    EXPECT_FALSE(
        runTask(store.lookups().knownResourceSize(kItem.deviceId, kItem.assetId, ResourceKind::video)).has_value());
    addSplit(kItem, QStringLiteral("files"));
    // At the stage 'files' the record exists but does not count yet, so the still's own size is
    // given.
    EXPECT_EQ(runTask(store.lookups().knownResourceSize(kItem.deviceId, kItem.assetId, ResourceKind::photo)), 4000);
    exec(QStringLiteral("UPDATE motion_photos SET stage = 'copies'"));
    EXPECT_EQ(runTask(store.lookups().knownResourceSize(kItem.deviceId, kItem.assetId, ResourceKind::photo)), 5000);
    // Only the photo takes the size of the original; the video part keeps its own.
    EXPECT_EQ(runTask(store.lookups().knownResourceSize(kItem.deviceId, kItem.assetId, ResourceKind::pairedVideo)),
              900);
    // With one part missing the photo's size becomes unknown. It does not fall back to the still's
    // 4,000, although the still is present.
    exec(QStringLiteral("UPDATE library_resources SET missing_since = 1 WHERE kind = 'paired_video'"));
    EXPECT_FALSE(
        runTask(store.lookups().knownResourceSize(kItem.deviceId, kItem.assetId, ResourceKind::photo)).has_value());

    // The last column is a list of sizes separated by commas. The entries "x" and "" are no
    // numbers and are skipped, while -1 is a number and is kept.
    exec(QStringLiteral("INSERT INTO origins VALUES ('phoneB', 'b-copy', ?, ?, '2048,x,,-1,12')"),
         {kItem.deviceId, kItem.assetId});
    // The set joins the sizes of the item's files, that of the original and those recorded for
    // this phone and asset. The 900 is in it although the video is marked as missing.
    EXPECT_EQ(runTask(store.lookups().knownSizesFor(QStringLiteral("phoneB"), QStringLiteral("b-copy"), kItem)),
              (QSet<qint64>{4000, 900, 5000, 2048, -1, 12}));
    // Phone C has no origin row for this item, so only the sizes of the item itself remain.
    EXPECT_EQ(runTask(store.lookups().knownSizesFor(QStringLiteral("phoneC"), QStringLiteral("c-copy"), kItem)),
              (QSet<qint64>{4000, 900, 5000}));
}

// A twin must be on the same phone, have the same name and size, be the only file of its item and
// not be in the trash. The name is compared without regard to case.
TEST_F(LookupsTest, ALoneVideoOfTheSamePhoneIsTheTwin) {
    // The item that looks for its twin. Its own video has the right name and size too and must not
    // be returned.
    const ItemId live{QStringLiteral("phoneA"), QStringLiteral("live")};
    // Phone, size and hash are the same for all rows, so the candidates differ only in asset id,
    // path and name.
    auto video = [](const QString& asset, const QString& path, std::optional<QString> name) {
        LibraryResourcesCompanion row = resource({QStringLiteral("phoneA"), asset}, ResourceKind::video, path, 900,
                                                 QStringLiteral("v"), MediaType::video);
        row.originalFilename = ChangeValue<QString>::fromOptional(name);
        return row;
    };
    // Each row but "lone" fails on one point: no name, in the trash, a second file, or being the
    // asking item itself. "lone" is written in lower case to show that case does not matter.
    insertRows({video(QStringLiteral("unnamed"), QStringLiteral("P/u.MOV"), std::nullopt),
                video(QStringLiteral("trashed"), QStringLiteral("P/t.MOV"), QStringLiteral("IMG_1.MOV")),
                video(QStringLiteral("two-files"), QStringLiteral("P/2.MOV"), QStringLiteral("IMG_1.MOV")),
                resource({QStringLiteral("phoneA"), QStringLiteral("two-files")}, ResourceKind::adjustmentData,
                         QStringLiteral("P/2.AAE")),
                video(QStringLiteral("lone"), QStringLiteral("P/l.MOV"), QStringLiteral("img_1.mov")),
                video(QStringLiteral("live"), QStringLiteral("P/own.MOV"), QStringLiteral("IMG_1.MOV"))});
    exec(QStringLiteral("INSERT INTO trashed_items VALUES ('phoneA', 'trashed', 0)"));

    const auto twin =
        runTask(store.lookups().findLoneVideoTwin(live.deviceId, live.assetId, QStringLiteral("IMG_1.MOV"), 900));
    ASSERT_TRUE(twin.has_value());
    EXPECT_EQ(*twin, (VideoTwin{QStringLiteral("lone"),
                                {ResourceKind::video, QStringLiteral("P/l.MOV"), 900, QStringLiteral("v"),
                                 DateTime::fromLocal(2024, 3, 9, 13)}}));
    EXPECT_FALSE(
        runTask(store.lookups().findLoneVideoTwin(live.deviceId, live.assetId, QStringLiteral("IMG_1.MOV"), 901))
            .has_value());
    EXPECT_FALSE(
        runTask(store.lookups().findLoneVideoTwin(live.deviceId, live.assetId, QStringLiteral("IMG_2.MOV"), 900))
            .has_value());
    // The same name and size are asked for from another phone, which has no videos.
    EXPECT_FALSE(runTask(store.lookups().findLoneVideoTwin(QStringLiteral("phoneB"), live.assetId,
                                                           QStringLiteral("IMG_1.MOV"), 900))
                     .has_value());
    // An unnamed video matches an empty name; a size of 0 never matches.
    EXPECT_EQ(runTask(store.lookups().findLoneVideoTwin(live.deviceId, live.assetId, QString(), 900))->assetId,
              QStringLiteral("unnamed"));
    EXPECT_FALSE(runTask(store.lookups().findLoneVideoTwin(live.deviceId, live.assetId, QString(), 0)).has_value());
}

// The detail exists only once the item has a version. A trashed item is still given, with its
// time; a private one is given only on request.
TEST_F(LookupsTest, ItemDetailIsThePhonesViewOfOneItem) {
    addLivePhoto(kItem);
    LibraryResourcesCompanion gone = resource(kItem, ResourceKind::adjustmentData, QStringLiteral("P/a.AAE"));
    gone.missingSince = DateTime::fromLocal(2024, 1, 1);
    insertRows({gone});
    EXPECT_FALSE(runTask(store.lookups().itemDetail(kItem.deviceId, kItem.assetId)).has_value());  // no version yet
    bump(kItem);
    addSplit(kItem, QStringLiteral("done"));
    exec(QStringLiteral("INSERT INTO origins VALUES ('phoneB', 'b-copy', ?, ?, NULL)"),
         {kItem.deviceId, kItem.assetId});
    exec(QStringLiteral("INSERT INTO trashed_items VALUES (?, ?, 1700000000)"), {kItem.deviceId, kItem.assetId});

    const auto item = runTask(store.lookups().itemDetail(kItem.deviceId, kItem.assetId));
    ASSERT_TRUE(item.has_value());
    // The first bump in a new database gives 1.
    EXPECT_EQ(item->seq, 1);
    EXPECT_EQ(item->resources.size(), 2);  // the missing file is left out
    // The item's own id comes first, then the ids under which other phones know it.
    EXPECT_EQ(item->origins, (QList<ItemId>{kItem, {QStringLiteral("phoneB"), QStringLiteral("b-copy")}}));
    EXPECT_EQ(item->trashedAt, DateTime::fromSeconds(1700000000));
    // The size of the original, not of the still, whose own size stays in the resources.
    EXPECT_EQ(item->motionPhoto->size, 5000);

    exec(QStringLiteral("INSERT INTO private_items VALUES (?, ?, 0)"), {kItem.deviceId, kItem.assetId});
    EXPECT_FALSE(runTask(store.lookups().itemDetail(kItem.deviceId, kItem.assetId)).has_value());
    // The last argument lets private items through. The result equals the one from before the item
    // was private, so the answer itself does not tell that it is.
    EXPECT_EQ(runTask(store.lookups().itemDetail(kItem.deviceId, kItem.assetId, true)), item);
}

// An item that changes moves to the end of the feed and is found only under its new number. After
// the second round the order is a5, a6, a7, a1, a2, a3, a4 with the numbers 5 to 11.
TEST_F(LookupsTest, TheChangeFeedPagesThroughVersions) {
    QList<ItemId> items;
    for (int i = 1; i <= 7; ++i) {
        items << ItemId{QStringLiteral("phoneA"), QStringLiteral("a%1").arg(i)};
        insertRows({resource(items.last(), ResourceKind::photo, QStringLiteral("P/%1.jpg").arg(i))});
        bump(items.last());
    }
    // a1..a4 change again and move on to the versions 8 to 11.
    for (int i = 0; i < 4; ++i) bump(items[i]);
    EXPECT_EQ(summary(runTask(store.lookups().changesSince(4, 2, QStringLiteral("phoneA")))),
              (QStringList{"a5@5", "a6@6"}));
    ChangesPage page = runTask(store.lookups().changesSince(4, 2, QStringLiteral("phoneA")));
    // The number of the last item on the page, to be passed as the start of the next call.
    EXPECT_EQ(page.next, 6);
    EXPECT_TRUE(page.hasMore);
    page = runTask(store.lookups().changesSince(6, 2, QStringLiteral("phoneA")));
    // The page runs across the old and the new numbers, without a second entry for a1 at 1.
    EXPECT_EQ(summary(page), (QStringList{"a7@7", "a1@8"}));
    EXPECT_TRUE(page.hasMore);
    page = runTask(store.lookups().changesSince(9, 100, QStringLiteral("phoneA")));
    EXPECT_EQ(summary(page), (QStringList{"a3@10", "a4@11"}));
    EXPECT_EQ(page.next, 11);
    EXPECT_FALSE(page.hasMore);
    page = runTask(store.lookups().changesSince(11, 100, QStringLiteral("phoneA")));
    EXPECT_TRUE(page.items.isEmpty());
    // At the end the caller's own number comes back, so a phone can keep asking with it and does
    // not start over.
    EXPECT_EQ(page.next, 11);
    EXPECT_FALSE(page.hasMore);

    // A page size below 1 means 1 (a negative SQL limit would mean all); above the maximum, the maximum.
    for (const int limit : {0, -1, -100}) {
        page = runTask(store.lookups().changesSince(0, limit, QStringLiteral("phoneA")));
        // The numbers 1 to 4 are no longer in use, so the first item after 0 is a5.
        EXPECT_EQ(summary(page), QStringList{"a5@5"}) << limit;
        EXPECT_TRUE(page.hasMore);
    }
    // The seven items are fewer than any cut would show, so this only checks that a large page
    // size is accepted.
    EXPECT_EQ(runTask(store.lookups().changesSince(0, 5000, QStringLiteral("phoneA"))).items.size(), 7);
}

// Items that a phone may no longer see stay in the feed as tombstones, so that it learns of the
// change. A hidden item that still has a present file is marked as private; without one it is sent
// as plainly deleted.
TEST_F(LookupsTest, TheChangeFeedSendsGoneAndHiddenItemsAsTombstones) {
    const ItemId gone{QStringLiteral("phoneA"), QStringLiteral("gone")};
    const ItemId missing{QStringLiteral("phoneA"), QStringLiteral("missing")};
    const ItemId hidden{QStringLiteral("phoneA"), QStringLiteral("hidden")};
    const ItemId hiddenEmpty{QStringLiteral("phoneA"), QStringLiteral("hidden-empty")};
    for (const ItemId& item : {gone, missing, hidden, hiddenEmpty})
        insertRows({resource(item, ResourceKind::photo, item.assetId + QStringLiteral(".jpg"))});
    exec(
        QStringLiteral("UPDATE library_resources SET missing_since = 5 WHERE asset_id IN ('missing', 'hidden-empty')"));
    for (const ItemId& item : {hidden, hiddenEmpty})
        exec(QStringLiteral("INSERT INTO private_items VALUES (?, ?, 0)"), {item.deviceId, item.assetId});
    // Two phones know the hidden item, and phone B under two ids, so that the filter by phone can
    // be told from one that returns the first match or everything.
    exec(QStringLiteral("INSERT INTO origins VALUES ('phoneB', 'b-copy', 'phoneA', 'hidden', NULL)"));
    exec(QStringLiteral("INSERT INTO origins VALUES ('phoneC', 'c-copy', 'phoneA', 'hidden', NULL)"));
    exec(QStringLiteral("INSERT INTO origins VALUES ('phoneB', 'b-other', 'phoneA', 'hidden', NULL)"));
    // The numbers are gone 1, missing 2, hidden 3 and hidden-empty 4; the deletion that follows
    // moves gone to 5 and so to the end.
    for (const ItemId& item : {gone, missing, hidden, hiddenEmpty}) bump(item);
    // Deleting for good leaves the version row with a new number.
    runTask(database->transaction(
        [this, gone](DatabaseConnection& connection) { store.deletes().deleteItemRows(connection, gone); }));

    const ChangesPage forA = runTask(store.lookups().changesSince(0, 10, QStringLiteral("phoneA")));
    EXPECT_EQ(summary(forA),
              (QStringList{"missing@2 deleted", "hidden@3 hidden", "hidden-empty@4 deleted", "gone@5 deleted"}));
    // Type, date and files are the same fixed values for every tombstone. The items' own date,
    // which the row builder sets, is not sent.
    for (const ApiItem& item : forA.items) {
        EXPECT_EQ(item.mediaType, MediaType::photo);
        EXPECT_EQ(item.takenAt, DateTime::fromLocal(1970, 1, 1));
        EXPECT_TRUE(item.resources.isEmpty());
    }
    EXPECT_TRUE(forA.items[0].origins.isEmpty());
    // Each phone finds only its own pairs among a hidden item's origins.
    EXPECT_EQ(forA.items[1].origins, QList<ItemId>{hidden});
    EXPECT_EQ(runTask(store.lookups().changesSince(0, 10, QStringLiteral("phoneB"))).items[1].origins,
              (QList<ItemId>{{QStringLiteral("phoneB"), QStringLiteral("b-copy")},
                             {QStringLiteral("phoneB"), QStringLiteral("b-other")}}));
    // Phone D does not know the item and gets the tombstone without any origins.
    EXPECT_TRUE(runTask(store.lookups().changesSince(0, 10, QStringLiteral("phoneD"))).items[1].origins.isEmpty());
}

TEST_F(LookupsTest, ThePrivateItemsPageListsOnlyPrivateItemsStillToShow) {
    const ItemId open{QStringLiteral("phoneA"), QStringLiteral("open")};
    const ItemId shown{QStringLiteral("phoneA"), QStringLiteral("shown")};
    const ItemId trashed{QStringLiteral("phoneA"), QStringLiteral("trashed")};
    const ItemId missing{QStringLiteral("phoneA"), QStringLiteral("missing")};
    const ItemId later{QStringLiteral("phoneB"), QStringLiteral("later")};
    for (const ItemId& item : {open, shown, trashed, missing, later}) {
        insertRows({resource(item, ResourceKind::photo, item.assetId + QStringLiteral(".jpg"))});
        // "open" is the one item that is not private; it has versions like the others to show that
        // it is passed over.
        if (item != open)
            exec(QStringLiteral("INSERT INTO private_items VALUES (?, ?, 0)"), {item.deviceId, item.assetId});
    }
    exec(QStringLiteral("UPDATE library_resources SET missing_since = 5 WHERE asset_id = 'missing'"));
    exec(QStringLiteral("INSERT INTO trashed_items VALUES (?, ?, 1700000000)"), {trashed.deviceId, trashed.assetId});
    // Versions: open 1, shown 2 then 7, trashed 3, missing 4, later 5, open 6.
    for (const ItemId& item : {open, shown, trashed, missing, later, open, shown}) bump(item);

    ChangesPage page = runTask(store.lookups().privateItemsPage(0, 100));
    EXPECT_EQ(summary(page), (QStringList{"later@5", "shown@7"}));
    // The number of the last item read, from which the next call goes on.
    EXPECT_EQ(page.next, 7);
    EXPECT_FALSE(page.hasMore);
    // Each item is the phones' view of it, without the deleted and private marks.
    EXPECT_EQ(page.items[1], runTask(store.lookups().itemDetail(shown.deviceId, shown.assetId, true)).value());
    // The marks are absent from the JSON altogether, not merely false.
    const Json json = page.items[1].toJson();
    EXPECT_FALSE(json.contains("private") || json.contains("deleted"));

    // A page of left-out items is empty, but the next one starts after them.
    page = runTask(store.lookups().privateItemsPage(0, 2));
    // The limit counts the private items read, not those returned. The two read here are trashed
    // (3) and missing (4), both left out, so the caller must go on while hasMore is true and not
    // stop at an empty page.
    EXPECT_TRUE(page.items.isEmpty());
    EXPECT_EQ(page.next, 4);
    EXPECT_TRUE(page.hasMore);
    page = runTask(store.lookups().privateItemsPage(4, 1));
    EXPECT_EQ(summary(page), QStringList{"later@5"});
    EXPECT_EQ(page.next, 5);
    // "shown" at 7 is still to come.
    EXPECT_TRUE(page.hasMore);
    page = runTask(store.lookups().privateItemsPage(5, 1));
    // "open" at 6 does not use up the page of one, since items that are not private are not
    // counted at all.
    EXPECT_EQ(summary(page), QStringList{"shown@7"});
    EXPECT_FALSE(page.hasMore);
    page = runTask(store.lookups().privateItemsPage(7, 100));
    EXPECT_TRUE(page.items.isEmpty());
    EXPECT_EQ(page.next, 7);
    EXPECT_FALSE(page.hasMore);

    // A page size below 1 means 1 (a negative SQL limit would mean all).
    for (const int limit : {0, -1}) {
        page = runTask(store.lookups().privateItemsPage(3, limit));
        // The one item read after 3 is "missing" at 4, which is left out, so the page is empty but
        // still moves the start forward by one.
        EXPECT_TRUE(page.items.isEmpty()) << limit;
        EXPECT_EQ(page.next, 4) << limit;
        EXPECT_TRUE(page.hasMore) << limit;
    }
}

}  // namespace
}  // namespace tl::test
