// The plan and the chunks of the upload area, and the sweep of the incoming folder, on a real library.
#include "app/core/utilities.h"
#include "app/database/store/library_path.h"
#include "app/database/store/library_store_uploads.h"
#include "app/library/incoming_placement.h"
#include "app/library_layout/library_files.h"
#include "tests/servers/uploads/uploads_fixture.h"

#include <QDir>
#include <QFile>
#include <QPromise>

namespace tl::test {
namespace {

// Tests give different fills to bytes from different sources, so that a comparison of the file
// shows whose bytes it holds.
QByteArray bytesOf(qint64 size, char fill = 'x') { return QByteArray(size, fill); }

// Reports a wrong number of records through EXPECT, because ASSERT cannot be used in a function
// that returns a value. With no record it returns empty fields, since first() needs a list with
// something in it.
LogFields onlyRecord(const LogCapture& log, const QString& message) {
    const QList<LogRecord> records = log.matching(QStringLiteral("backup"), message);
    EXPECT_EQ(records.size(), 1) << message.toStdString();
    return records.isEmpty() ? LogFields{} : records.first().data;
}

using PlanTest = UploadsTest;
using ChunkTest = UploadsTest;
using SweepTest = UploadsTest;

TEST_F(PlanTest, AnEmptyPageIsAnsweredAndRecorded) {
    LogCapture log;
    EXPECT_EQ(plan({}).toJson().dump(), R"({"assets":[]})");
    // The fields are compared with their order, and the tests below read them by position: 2 is
    // uploads, 3 resumed, 6 twins and the last one leftAlbums. A field inserted in between would
    // shift those positions.
    EXPECT_EQ(onlyRecord(log, QStringLiteral("planned")),
              (LogFields{{QStringLiteral("device"), QStringLiteral("phone-1")},
                         {QStringLiteral("assets"), QStringLiteral("0")},
                         {QStringLiteral("uploads"), QStringLiteral("0")},
                         {QStringLiteral("resumed"), QStringLiteral("0")},
                         {QStringLiteral("removed"), QStringLiteral("0")},
                         {QStringLiteral("savedBack"), QStringLiteral("0")},
                         {QStringLiteral("twins"), QStringLiteral("0")},
                         {QStringLiteral("inAlbums"), QStringLiteral("0")},
                         {QStringLiteral("leftAlbums"), QStringLiteral("0")}}));
    // Even a plan without assets creates the incoming folder.
    EXPECT_TRUE(QFileInfo(incomingFolderOf(root())).isDir());
}

TEST_F(PlanTest, APlanKeepsItsUploadIdAndResumesFromThePartFile) {
    const QByteArray photo = bytesOf(5000);
    const PlanAsset asset = photoAsset(QStringLiteral("A1"), photo);
    const BackupPlan first = plan({asset});
    // The id depends on phone, asset, kind and size alone, not on the time, which is why the
    // second plan an hour later can find the same part file.
    const QString id = uploadIdFor(kPhone, QStringLiteral("A1"), ResourceKind::photo, 5000);
    EXPECT_EQ(first.assets.first().resources.first(), (PlannedResource{ResourceKind::photo, id, 0}));
    // Only 1,000 of the 5,000 bytes are sent, so the upload stays pending and the next plan has an
    // offset to report.
    put(id, 0, photo.left(1000));

    // An hour passes so that the time of the second plan differs from the first; otherwise the
    // check of created_at below could not tell a renewed row from an untouched one.
    time->setNow(time->now().addSeconds(3600));
    LogCapture log;
    EXPECT_EQ(plan({asset}).assets.first().resources.first(), (PlannedResource{ResourceKind::photo, id, 1000}));
    const LogFields planned = onlyRecord(log, QStringLiteral("planned"));
    // A resumed upload is counted twice: among the uploads and among the resumed ones.
    EXPECT_EQ(planned[2].second, QStringLiteral("1"));
    EXPECT_EQ(planned[3].second, QStringLiteral("1"));
    // The plan renewed the upload, so it expires a week after this plan, not the first.
    EXPECT_EQ(rawInteger(LibraryDatabase::databaseFile(root()), QStringLiteral("SELECT created_at FROM pending_uploads")),
              time->now().secondsSinceEpoch());
    EXPECT_EQ(runTask(uploads->findUpload(kPhone, id)),
              (UploadSession{id, kPhone, QStringLiteral("A1"), ResourceKind::photo, QStringLiteral("IMG_0001.JPG"), 5000,
                             kTakenAt, kTakenAt.addSeconds(60), MediaType::photo}));
}

TEST_F(PlanTest, FilesTheLibraryHoldsOrThePhoneSavedFromItAreNotAskedFor) {
    // Two ways for the library to hold a photo already: the phone backed it up itself, or the
    // phone saved a copy of an item that came from another device.
    const ItemId own{kPhone, QStringLiteral("own")};
    const ItemId saved{QStringLiteral("imported"), QStringLiteral("i1")};
    insertRows({resource(own, ResourceKind::photo, QStringLiteral("Pixel 8/a.JPG"), 3000),
                resource(saved, ResourceKind::photo, QStringLiteral("imported/i.JPG"), 1500)});
    // Links the phone's asset "copy" to the imported item and notes 2048 as the size the phone
    // reported for it. The item's own file has 1500 bytes, so the two sizes can be told apart.
    runTask(shared->uploads().recordOrigin(kPhone, QStringLiteral("copy"), saved, {QStringLiteral("2048")}));
    // The size is set by hand, without matching content, because the cases differ in nothing but
    // asset and size.
    const auto answer = [&](const QString& assetId, qint64 size) {
        PlanAsset asset = photoAsset(assetId, {});
        asset.resources.first().size = size;
        return plan({asset}).assets.first();
    };
    struct Case {
        const char* name;
        QString assetId;
        qint64 size;
        bool asked;
    };
    // A saved copy matches on either size, the reported 2048 or the library file's 1500; 4096 fits
    // neither and is asked for. For the phone's own photo one byte more, 3001 instead of 3000, is
    // already another file.
    const QList<Case> cases = {
        {"the same size as the library's file", QStringLiteral("own"), 3000, false},
        {"any size, announced as 0", QStringLiteral("own"), 0, false},
        {"another size than the library's file", QStringLiteral("own"), 3001, true},
        {"a size the phone reported for its saved copy", QStringLiteral("copy"), 2048, false},
        {"the size of the library item's file", QStringLiteral("copy"), 1500, false},
        {"another size of a saved copy", QStringLiteral("copy"), 4096, true},
        {"an asset the library lacks", QStringLiteral("new"), 10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PlannedAsset planned = answer(c.assetId, c.size);
        EXPECT_EQ(planned.needsUpload(), c.asked);
        EXPECT_FALSE(planned.removed);
    }

    // The item of either kind of asset in the recently-deleted area: removed, nothing asked.
    exec(QStringLiteral("INSERT INTO trashed_items VALUES ('imported', 'i1', 0), ('phone-1', 'new', 0)"));
    // "copy" is found through the item it was saved from, "new" through the phone's own id. At
    // 4096 bytes "copy" was asked for above, so it is the deletion that now keeps the plan from
    // asking.
    for (const QString& assetId : {QStringLiteral("copy"), QStringLiteral("new")}) {
        const PlannedAsset planned = answer(assetId, 4096);
        EXPECT_TRUE(planned.removed) << assetId.toStdString();
        EXPECT_FALSE(planned.needsUpload()) << assetId.toStdString();
    }
}

TEST_F(PlanTest, CompleteAlbumListsDropTheAlbumsAnAssetLeft) {
    PlanAsset asset = photoAsset(QStringLiteral("A1"), bytesOf(10));
    asset.albums = {{QStringLiteral("Trips")}, {QStringLiteral("Family"), QStringLiteral("2024")}};
    plan({asset});
    const auto albums = [&] {
        QStringList folders = runTask(shared->uploads().phoneAlbumsOf(kPhone, QStringLiteral("A1")));
        folders.sort();
        return folders;
    };
    EXPECT_EQ(albums(), (QStringList{QStringLiteral("Pixel 8/Family/2024"), QStringLiteral("Pixel 8/Trips")}));

    // An incomplete report without albums says nothing about the ones it leaves out, so both
    // memberships stay. The same report marked as complete removes them.
    asset.albums = {};
    plan({asset});
    EXPECT_EQ(albums().size(), 2);
    LogCapture log;
    plan({asset}, true);
    EXPECT_TRUE(albums().isEmpty());
    // Two albums were left but the count is 1: it counts assets, not memberships.
    EXPECT_EQ(onlyRecord(log, QStringLiteral("planned")).back(),
              (std::pair{QStringLiteral("leftAlbums"), QStringLiteral("1")}));
}

TEST_F(PlanTest, ALivePhotoWhoseVideoIsALoneVideoItemTakesItsTwin) {
    dir.write(QStringLiteral("Pixel 8/clip.MOV"), bytesOf(700, 'v'));
    insertRows({resource({kPhone, QStringLiteral("lone")}, ResourceKind::video, QStringLiteral("Pixel 8/clip.MOV"), 700,
                         sha256Hex(bytesOf(700, 'v')), MediaType::video)});
    // The table holds a single row, so no WHERE is needed. The name is in lower case while the
    // live photo's video is announced in upper case, and the two must still match.
    exec(QStringLiteral("UPDATE library_resources SET original_filename = 'img_0001.mov'"));
    PlanAsset live = photoAsset(QStringLiteral("live"), bytesOf(300));
    live.mediaType = MediaType::livePhoto;
    // The same bytes as the lone video, so size and digest agree with its row.
    live.resources << resourceOf(ResourceKind::pairedVideo, QStringLiteral("IMG_0001.MOV"), bytesOf(700, 'v'));
    LogCapture log;
    const PlannedAsset planned = plan({live}).assets.first();
    // The still has no counterpart in the library and must be sent; only the video is covered by
    // its twin.
    EXPECT_TRUE(planned.resources[0].uploadId.has_value());
    EXPECT_FALSE(planned.resources[1].uploadId.has_value());
    EXPECT_EQ(onlyRecord(log, QStringLiteral("planned"))[6].second, QStringLiteral("1"));
    // The one pending upload is the still's: a video taken from a twin gets no upload row.
    EXPECT_EQ(pendingCount(), 1);
}

TEST_F(ChunkTest, ChunksAppendUpToTheLargestAndTheOffsetFollows) {
    // Ten bytes more than two full chunks, so the upload is still unfinished at the end and its
    // part file can be read.
    const QByteArray photo = bytesOf(2 * IncomingUploads::kMaxChunkBytes + 10, 'a');
    const QString id = uploadIdOf(plan({photoAsset(QStringLiteral("A1"), photo)}));
    // Asking for the offset of an upload that has no part file answers 0 and must not create the
    // file.
    EXPECT_EQ(runTask(uploads->resumeOffset(kPhone, id)), 0);
    EXPECT_FALSE(QFile::exists(partOf(id)));
    // An empty chunk makes the part file.
    EXPECT_EQ(put(id, 0, {}), 0);
    EXPECT_TRUE(QFile::exists(partOf(id)));

    // A chunk of exactly the largest size is accepted; one byte more is refused in the next test.
    EXPECT_EQ(put(id, 0, photo.left(IncomingUploads::kMaxChunkBytes)), IncomingUploads::kMaxChunkBytes);
    // The second chunk is given as a plain number, which pins the limit at 8 MiB: twice 8,388,608
    // is the 16,777,216 expected.
    EXPECT_EQ(put(id, IncomingUploads::kMaxChunkBytes, photo.mid(IncomingUploads::kMaxChunkBytes, 8388608)),
              16777216);
    LogCapture log;
    EXPECT_EQ(runTask(uploads->resumeOffset(kPhone, id)), 16777216);
    EXPECT_EQ(onlyRecord(log, QStringLiteral("resume offset"))[3].second, QStringLiteral("16777216"));
    // One update for each of the three chunks, the empty one included. They are awaited through
    // the event loop because they need not have arrived when put() returns.
    ASSERT_TRUE(processEventsUntil([&] { return updates.size() == 3; }));
    EXPECT_EQ(updates.last(), (TransferUpdate{id, kModel, QStringLiteral("IMG_0001.JPG"), 16777216, photo.size(),
                                              TransferState::receiving, std::nullopt}));
    EXPECT_EQ(dir.read(QStringLiteral(".tessaline/incoming/") + id + QStringLiteral(".part")), photo.left(16777216));
}

TEST_F(ChunkTest, RefusedChunksLeaveThePartFileAsItWas) {
    // Announced as 64 MiB, so that no chunk below reaches past the end of the upload and is
    // refused for that instead.
    const QString id = uploadIdOf(plan({photoAsset(QStringLiteral("A1"), bytesOf(64 << 20))}));
    put(id, 0, bytesOf(1000, 'a'));
    const QString other = QStringLiteral("phone-2");
    struct Case {
        const char* name;
        std::function<qint64()> call;
        int status;
        ApiError error;
    };
    // Returns a call to be made later, so the table can be built without sending anything. The
    // arguments are captured by copy because they are gone by the time the call is made.
    const auto chunk = [&](qint64 offset, qint64 length, const QString& device = kPhone) {
        return [=, this] { return put(id, offset, bytesOf(length, 'b'), device); };
    };
    // Leaves exactly 1 MiB above the reserve: a chunk of 2 MiB is too much, and the one of 1 MiB
    // sent after the table just fits.
    freeBytes = IncomingUploads::kReserveBytes + (1 << 20);
    // The offsets 999 and 1001 lie one byte to either side of the part file's end, and the answer
    // names the offset to go on from. The oversized chunk would also eat into the reserve, yet 413
    // is expected, so its size is checked first. Another phone's upload gets the same answer as
    // one that does not exist.
    const QList<Case> cases = {
        {"an offset behind the part file", chunk(999, 10), 409,
         {QStringLiteral("offset_mismatch"), QStringLiteral("Expected offset 1000"), true}},
        {"an offset beyond it", chunk(1001, 10), 409,
         {QStringLiteral("offset_mismatch"), QStringLiteral("Expected offset 1000"), true}},
        {"a chunk over 8 MiB", chunk(1000, IncomingUploads::kMaxChunkBytes + 1), 413,
         {QStringLiteral("bad_request"), QStringLiteral("Chunk size"), false}},
        {"a chunk that would eat into the reserve", chunk(1000, 2 << 20), 507,
         {QStringLiteral("insufficient_storage"), QStringLiteral("The library disk is nearly full"), false}},
        {"another phone's upload", chunk(1000, 10, other), 404,
         {QStringLiteral("not_found"), QStringLiteral("Unknown upload; plan again"), false}},
        {"an upload no plan made", [&] { return put(QStringLiteral("ffff"), 0, bytesOf(1)); }, 404,
         {QStringLiteral("not_found"), QStringLiteral("Unknown upload; plan again"), false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusalOf([&] { c.call(); }, c.status), c.error);
        // Checked after each case, since the next one relies on the part file still ending at
        // 1,000.
        EXPECT_EQ(QFileInfo(partOf(id)).size(), 1000);
    }
    LogCapture log;
    // A chunk that leaves the reserve whole is taken; free space that cannot be read blocks nothing.
    EXPECT_EQ(chunk(1000, 1 << 20)(), 1000 + (1 << 20));
    // An empty value stands for free space that cannot be read. The chunk has the 2 MiB that were
    // refused above.
    freeBytes.reset();
    EXPECT_EQ(chunk(1000 + (1 << 20), 2 << 20)(), 1000 + (3 << 20));
    // The capture began after the table, so the chunk refused there for lack of space does not
    // count here.
    EXPECT_TRUE(log.matching(QStringLiteral("backup"), QStringLiteral("library disk nearly full")).isEmpty());
}

TEST_F(ChunkTest, AChunkThatFailsMidwayIsCutOff) {
    const QByteArray photo = bytesOf(5 << 20, 'p');
    const QString id = uploadIdOf(plan({photoAsset(QStringLiteral("A1"), photo)}));
    // The first whole chunk. Every case below starts at its end, 1 MiB, and must leave the file at
    // that length.
    put(id, 0, photo.left(1 << 20));
    struct Case {
        const char* name;
        qint64 length;
        std::optional<qint64> breakAfter;
        // The bytes the body holds, when not `length`.
        std::optional<qint64> bodySize;
        // 0 stands for a broken connection, where an exception ends the call and no status is
        // answered.
        int status;
        QString message;
        qint64 written;
    };
    // The bytes counted as written did arrive before the failure: 3 of 4 MiB for the broken
    // connection, all but one byte for the short body. For the long body the count stops at the
    // announced length, so the surplus byte is never written.
    const QList<Case> cases = {
        {"a connection that breaks after 3 MiB of 4", 4 << 20, 3 << 20, std::nullopt, 0,
         QStringLiteral("connection closed"), 3 << 20},
        {"a body longer than announced", 1 << 20, std::nullopt, (1 << 20) + 1, 400, QStringLiteral("Body too long"),
         1 << 20},
        {"a body shorter than announced", 1 << 20, std::nullopt, (1 << 20) - 1, 400,
         QStringLiteral("Body shorter than Content-Length"), (1 << 20) - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto feed = std::make_shared<BodyFeed>();
        // The body continues the photo where the part file ends. The announced length goes to
        // writeChunk separately, so the two can disagree.
        feed->bytes = photo.mid(1 << 20, c.bodySize.value_or(c.length));
        feed->breakAfter = c.breakAfter;
        LogCapture log;
        try {
            runTask(uploads->writeChunk(kPhone, kModel, id, 1 << 20, c.length, readerOf(feed)));
            // Reached only if no exception came, which would mean that a damaged chunk was
            // accepted.
            ADD_FAILURE() << "the chunk was taken";
        } catch (const HttpConnectionClosed& closed) {
            EXPECT_EQ(c.status, 0);
            EXPECT_EQ(QString::fromUtf8(closed.what()), c.message);
        } catch (const ApiException& refusal) {
            EXPECT_EQ(refusal.status(), c.status);
            EXPECT_EQ(refusal.error().message, c.message);
        }
        const LogFields dropped = onlyRecord(log, QStringLiteral("chunk dropped"));
        // The offset is where the chunk began, and so also the length to which the file is cut
        // back.
        EXPECT_EQ(dropped,
                  (LogFields{{QStringLiteral("upload"), shortId(id)},
                             {QStringLiteral("offset"), QString::number(1 << 20)},
                             {QStringLiteral("written"), QString::number(c.written)},
                             {QStringLiteral("length"), QString::number(c.length)},
                             {QStringLiteral("error"), c.message}}));
        // The file is back at its length from before the chunk, which is what lets the cases run
        // one after another on the same upload.
        EXPECT_EQ(QFileInfo(partOf(id)).size(), 1 << 20);
    }
    // The upload goes on from there, and its digest still covers every byte.
    put(id, 1 << 20, photo.mid(1 << 20));
    // The three failed chunks must leave no trace in the digest, or the commit would not match the
    // photo. No layout was set in this test, and the file lands in the folders by date.
    EXPECT_EQ(commit(id, photo), QStringLiteral("Pixel 8/2024/2024-03-09/") +
                                     canonicalStem(QStringLiteral("A1"), kTakenAt) + QStringLiteral(".JPG"));
}

TEST_F(ChunkTest, AChunkSentAgainTakesOverFromOneThatStalled) {
    const QByteArray photo = bytesOf(3 << 20, 's');
    const QString id = uploadIdOf(plan({photoAsset(QStringLiteral("A1"), photo)}));
    put(id, 0, photo.left(1 << 20));

    // The first try stalls after half of its chunk, as over a connection that went quiet.
    QPromise<void> resume;
    // The promise is the switch for the stalled body: its future stays unfinished, and the reader
    // stays held, until finish() is called.
    resume.start();
    auto stalled = std::make_shared<BodyFeed>();
    // Other bytes than the photo's, so that anything of this try that stayed in the file would
    // show in the comparison at the end.
    stalled->bytes = QByteArray(2 << 20, 'z');
    stalled->holdAt = 1 << 20;
    stalled->release = resume.future();
    // The task is kept and not run to its end here, because it cannot finish while the body is
    // held.
    QCoro::Task<qint64> first = uploads->writeChunk(kPhone, kModel, id, 1 << 20, 2 << 20, readerOf(stalled));
    // The second try may start only once the first has handed over 1 of its 2 MiB; before that,
    // the first would not be stalled in the middle of a chunk.
    ASSERT_TRUE(processEventsUntil([&] { return stalled->sent == (1 << 20); }));
    // Asked meanwhile, the phone learns the offset of the whole chunks.
    EXPECT_EQ(runTask(uploads->resumeOffset(kPhone, id)), 1 << 20);

    // The same offset is accepted although the first try is still open: 1 MiB from before plus 2
    // MiB now make 3 MiB.
    EXPECT_EQ(put(id, 1 << 20, photo.mid(1 << 20)), 3 << 20);
    // The first try has to be released before it is awaited, or the wait would not end. By then
    // the file has grown beyond its offset, so it is refused and may neither write nor cut
    // anything.
    resume.finish();
    EXPECT_EQ(refusalOf([&] { runTask(std::move(first)); }, 409).code, QStringLiteral("offset_mismatch"));
    // The file is the photo throughout, so neither the first half of the stalled chunk nor its
    // late end has left anything behind.
    EXPECT_EQ(dir.read(QStringLiteral(".tessaline/incoming/") + id + QStringLiteral(".part")), photo);
    EXPECT_FALSE(commit(id, photo).isEmpty());
}

TEST_F(SweepTest, TheSweepRemovesExpiredUploadsAndOrphansOnly) {
    const QString incoming = incomingFolderOf(root());
    QDir().mkpath(incoming + QStringLiteral("/web"));
    // Sets the clock before planning, since the time of the plan is what decides when an upload
    // expires. Each upload gets a part file of 10 of its 100 bytes, so that there is something to
    // sweep.
    const auto planAt = [&](const QString& assetId, const DateTime& at) {
        time->setNow(at);
        const QString id = uploadIdOf(plan({photoAsset(assetId, bytesOf(100))}));
        put(id, 0, bytesOf(10));
        return id;
    };
    const DateTime now = DateTime::fromLocal(2024, 3, 20, 12);
    // Uploads expire after a week: the one planned 8 days ago is past that, the one from yesterday
    // is not.
    const QString old = planAt(QStringLiteral("old"), now.addDays(-8));
    const QString recent = planAt(QStringLiteral("recent"), now.addDays(-1));
    // planAt() leaves the clock at the time of its last plan, so it has to be moved to the present
    // before the sweep.
    time->setNow(now);
    // The first name has the form of an upload id but belongs to no upload. The next four look
    // like temporary files of other work, one lies in a subfolder, and notes.txt matches no such
    // pattern at all.
    const QStringList temporaries = {QStringLiteral("0123456789abcdef0123456789abcdef.part"),
                                     QStringLiteral("import-x1.part"), QStringLiteral("split-x2-still.part"),
                                     QStringLiteral("copy-17.part"), QStringLiteral("private-x3.tmp"),
                                     QStringLiteral("web/0123.part"), QStringLiteral("notes.txt")};
    for (const QString& name : temporaries) dir.write(QStringLiteral(".tessaline/incoming/") + name, "t");
    // Lists the files directly in the incoming folder. The one under web does not appear and is
    // checked separately.
    const auto left = [&] {
        QStringList names = QDir(incoming).entryList(QDir::Files);
        names.sort();
        return names;
    };

    // While the library is open, only orphans named like uploads go: the other temporary files may belong
    // to an import, a split or a copy that runs now.
    LogCapture log;
    runTask(uploads->sweep());
    // The recent upload comes first because its id sorts before "copy-17.part"; with another asset
    // id the order of this list could change.
    EXPECT_EQ(left(), (QStringList{recent + QStringLiteral(".part"), QStringLiteral("copy-17.part"),
                                   QStringLiteral("import-x1.part"), QStringLiteral("notes.txt"),
                                   QStringLiteral("private-x3.tmp"), QStringLiteral("split-x2-still.part")}));
    // The part file of the expired upload counts as expired and not as an orphan as well, so each
    // number is 1.
    EXPECT_EQ(onlyRecord(log, QStringLiteral("swept partial uploads")),
              (LogFields{{QStringLiteral("expired"), QStringLiteral("1")}, {QStringLiteral("orphans"), QStringLiteral("1")}}));
    // The upload's row went together with its file, so the phone is told that the upload is
    // unknown and has to plan again.
    EXPECT_EQ(refusalOf([&] { runTask(uploads->findUpload(kPhone, old)); }, 404).code, QStringLiteral("not_found"));

    // At open nothing runs: every orphan goes. A sweep that removes nothing writes no record.
    runTask(sweepIncomingAtOpen(shared));
    // The temporary files of imports, splits and copies go now too. The recent upload stays
    // because it can still be resumed, and notes.txt because its name is not one the sweep looks
    // for.
    EXPECT_EQ(left(), (QStringList{recent + QStringLiteral(".part"), QStringLiteral("notes.txt")}));
    EXPECT_TRUE(QFile::exists(incoming + QStringLiteral("/web/0123.part")));
    // A second capture, so that the records of the sweeps before are not counted against this one.
    LogCapture quiet;
    runTask(sweepIncomingAtOpen(shared));
    EXPECT_TRUE(quiet.matching(QStringLiteral("backup"), QStringLiteral("swept partial uploads")).isEmpty());
}

}  // namespace
}  // namespace tl::test
