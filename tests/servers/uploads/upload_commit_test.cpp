// Commits: verification, placement under canonical names, shared and recovered files, and what a crash
// in the middle of a placement leaves.
#include "app/core/crash_point.h"
#include "app/core/fs/fs_error.h"
#include "app/core/utilities.h"
#include "app/database/store/library_store_settings.h"
#include "app/database/store/library_store_uploads.h"
#include "app/library/incoming_placement.h"
#include "app/library_layout/library_files.h"
#include "tests/servers/uploads/uploads_fixture.h"
#include "tests/support/crash_child.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPromise>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace tl::test {
namespace {

using CommitTest = UploadsTest;

QByteArray bytesOf(qint64 size, char fill) { return QByteArray(size, fill); }

// The canonical file name of an asset captured at the fixture's time.
QString canonicalName(const QString& assetId, const QString& extension, int collision = 0) {
    return canonicalStem(assetId, DateTime::fromLocal(2024, 3, 9, 14, 25, 1), collision) + QLatin1Char('.') + extension;
}

const QString kDay = QStringLiteral("Pixel 8/2024/2024-03-09/");

LogFields storedRecord(const LogCapture& log) {
    const QList<LogRecord> records = log.matching(QStringLiteral("backup"), QStringLiteral("stored"));
    EXPECT_EQ(records.size(), 1);
    return records.isEmpty() ? LogFields{} : records.first().data;
}

QStringList keysOf(const LogFields& data) {
    QStringList keys;
    for (const auto& [key, value] : data) keys << key;
    return keys;
}

TEST_F(CommitTest, APhoneFileIsPlacedUnderItsCanonicalNameWithItsCaptureTime) {
    const QByteArray photo = bytesOf(3 * IncomingUploads::kMaxChunkBytes / 2, 'p');
    const QString id = uploadIdOf(plan({photoAsset(QStringLiteral("A1"), photo, QStringLiteral("IMG_0001.jpg"))}));
    put(id, 0, photo.left(IncomingUploads::kMaxChunkBytes));
    // The program restarted between two chunks: the new area carries no digest and reads the part again.
    renewArea();
    put(id, IncomingUploads::kMaxChunkBytes, photo.mid(IncomingUploads::kMaxChunkBytes));
    LogCapture log;
    const QString path = commit(id, photo);

    // "20240309_142501_" and the first four hex digits of the asset id's SHA-256.
    EXPECT_EQ(path, kDay + QStringLiteral("20240309_142501_") + sha256Hex("A1").left(4).toUpper() +
                        QStringLiteral(".JPG"));
    EXPECT_EQ(dir.read(path), photo);
    EXPECT_EQ(modificationTime(path), kTakenAt);
    EXPECT_FALSE(QFile::exists(partOf(id)));
    const QList<LibraryResource> rows = resourcesOf({kPhone, QStringLiteral("A1")});
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().path, path);
    EXPECT_EQ(rows.first().sha256, sha256Hex(photo));
    EXPECT_EQ(rows.first().originalFilename, QStringLiteral("IMG_0001.jpg"));
    const LogFields stored = storedRecord(log);
    EXPECT_EQ(keysOf(stored), (QStringList{QStringLiteral("upload"), QStringLiteral("asset"), QStringLiteral("kind"),
                                           QStringLiteral("size"), QStringLiteral("as"), QStringLiteral("verifyMs"),
                                           QStringLiteral("placeMs"), QStringLiteral("commitMs")}));
    EXPECT_EQ(stored[4].second, QStringLiteral("new"));
    ASSERT_TRUE(processEventsUntil([&] { return !updates.isEmpty() && updates.last().state == TransferState::done; }));
    EXPECT_EQ(updates.last(), (TransferUpdate{id, kModel, QStringLiteral("IMG_0001.jpg"), photo.size(), photo.size(),
                                              TransferState::done, path}));

    // The upload has ended: a commit repeated after the fact is unknown, its pending row goes with the next
    // plan, which asks for nothing.
    EXPECT_EQ(refusalOf([&] { commit(id, photo); }, 404).message, QStringLiteral("Unknown upload; plan again"));
    EXPECT_FALSE(plan({photoAsset(QStringLiteral("A1"), photo)}).assets.first().needsUpload());
    EXPECT_EQ(pendingCount(), 0);
}

TEST_F(CommitTest, ACommitThatDoesNotMatchThePartFileIsRefused) {
    const QByteArray photo = bytesOf(4000, 'q');
    const QString id = uploadIdOf(plan({photoAsset(QStringLiteral("A1"), photo)}));
    const auto commitAs = [&](const QString& sha256, qint64 size) {
        runTask(uploads->commit(kPhone, kModel, kModel, id, CommitRequest{sha256, size}));
    };

    // No part file yet, then one byte short: the part and the row stay, and the phone goes on.
    LogCapture log;
    EXPECT_EQ(refusalOf([&] { commitAs(sha256Hex(photo), photo.size()); }, 422),
              (ApiError{QStringLiteral("checksum_mismatch"), QStringLiteral("Size differs"), true}));
    put(id, 0, photo.left(3999));
    refusalOf([&] { commitAs(sha256Hex(photo), photo.size()); }, 422);
    const QList<LogRecord> differs = log.matching(QStringLiteral("backup"), QStringLiteral("commit size differs"));
    ASSERT_EQ(differs.size(), 2);
    EXPECT_EQ(keysOf(differs[0].data).last(), QStringLiteral("size"));
    EXPECT_EQ(differs[1].data.back(), (std::pair{QStringLiteral("received"), QStringLiteral("3999")}));
    ASSERT_TRUE(processEventsUntil([&] { return updates.size() == 3; }));
    EXPECT_EQ(updates.last().state, TransferState::failed);
    EXPECT_EQ(updates.last().received, 0);
    EXPECT_EQ(put(id, 3999, photo.right(1)), 4000);

    // A wrong digest costs the part file; the next plan asks for the upload from the start.
    EXPECT_EQ(refusalOf([&] { commitAs(sha256Hex("other"), photo.size()); }, 422).message,
              QStringLiteral("Checksum differs; upload again"));
    EXPECT_EQ(log.matching(QStringLiteral("backup"), QStringLiteral("checksum mismatch; part deleted")).size(), 1);
    EXPECT_FALSE(QFile::exists(partOf(id)));
    EXPECT_EQ(plan({photoAsset(QStringLiteral("A1"), photo)}).assets.first().resources.first(),
              (PlannedResource{ResourceKind::photo, id, 0}));
    put(id, 0, photo);
    EXPECT_FALSE(commit(id, photo).isEmpty());
}

TEST_F(CommitTest, NamesAreFreeOnDiskAndInTheIndex) {
    const QString taken = canonicalName(QStringLiteral("A1"), QStringLiteral("JPG"));
    dir.write(kDay + taken, "someone else's file");
    insertRows({resource({QStringLiteral("other"), QStringLiteral("o")}, ResourceKind::photo,
                         kDay + canonicalName(QStringLiteral("A1"), QStringLiteral("JPG"), 1))});
    struct Case {
        const char* name;
        QString assetId;
        QString filename;
        QString expected;
    };
    const QList<Case> cases = {
        {"a name on disk and one only the index knows are passed over", QStringLiteral("A1"),
         QStringLiteral("IMG_0001.JPG"), kDay + canonicalName(QStringLiteral("A1"), QStringLiteral("JPG"), 2)},
        {"a file name without a dot", QStringLiteral("A2"), QStringLiteral("IMG_0002"),
         kDay + canonicalName(QStringLiteral("A2"), QStringLiteral("BIN"))},
        {"an edited version", QStringLiteral("A3"), QStringLiteral("IMG_0003.heic"),
         kDay + canonicalStem(QStringLiteral("A3"), kTakenAt) + QStringLiteral("_edited.HEIC")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlanAsset asset = photoAsset(c.assetId, c.filename.toUtf8(), c.filename);
        if (c.filename.endsWith(QLatin1String("heic"))) asset.resources.first().kind = ResourceKind::fullSizePhoto;
        EXPECT_EQ(send(asset, c.filename.toUtf8()), c.expected);
    }
    EXPECT_EQ(dir.read(kDay + taken), QByteArray("someone else's file"));

    // An extension that is no extension is refused as malformed; the upload stays. A line feed after a good
    // extension makes none either: no name with a line feed reaches the disk or the index.
    const std::pair<QString, QString> odd[] = {{QStringLiteral("A4"), QStringLiteral("IMG.J-PG")},
                                               {QStringLiteral("A5"), QStringLiteral("evil.JPG\n")}};
    for (const auto& [assetId, filename] : odd) {
        SCOPED_TRACE(filename.toStdString());
        const QByteArray bytes = assetId.toUtf8();
        const QString id = uploadIdOf(plan({photoAsset(assetId, bytes, filename)}));
        put(id, 0, bytes);
        EXPECT_THROW(commit(id, bytes), FormatError);
        EXPECT_TRUE(QFile::exists(partOf(id)));
        EXPECT_TRUE(resourcesOf({kPhone, assetId}).isEmpty());
    }
    EXPECT_TRUE(QDir(dir.filePath(kDay)).entryList(QDir::Files).filter(QStringLiteral("\n")).isEmpty());
}

TEST_F(CommitTest, ALivePhotosVideoLandsBesideItsStillWhateverTheLayout) {
    runTask(shared->settings().writeLayout(LibraryLayout::albums));
    const QByteArray still = bytesOf(1000, 's'), video = bytesOf(2000, 'v');
    PlanAsset live = photoAsset(QStringLiteral("L1"), still, QStringLiteral("IMG_0007.HEIC"));
    live.mediaType = MediaType::livePhoto;
    live.resources << resourceOf(ResourceKind::pairedVideo, QStringLiteral("IMG_0007.MOV"), video);
    live.albums = {{QStringLiteral("Trips")}};
    const BackupPlan answer = plan({live});
    const QString stillId = *answer.assets[0].resources[0].uploadId;
    const QString videoId = *answer.assets[0].resources[1].uploadId;
    put(stillId, 0, still);
    put(videoId, 0, video);
    const QString stillPath = commit(stillId, still);
    EXPECT_EQ(stillPath, QStringLiteral("Pixel 8/Trips/") + canonicalName(QStringLiteral("L1"), QStringLiteral("HEIC")));

    runTask(shared->settings().writeLayout(LibraryLayout::byMonth));
    LogCapture log;
    EXPECT_EQ(commit(videoId, video),
              QStringLiteral("Pixel 8/Trips/") + canonicalName(QStringLiteral("L1"), QStringLiteral("MOV")));
    EXPECT_EQ(storedRecord(log)[4].second, QStringLiteral("paired"));
    for (const LibraryResource& row : resourcesOf({kPhone, QStringLiteral("L1")}))
        EXPECT_EQ(row.mediaType, QStringLiteral("livePhoto"));
}

TEST_F(CommitTest, APhoneWithALongModelOrAlbumNameGetsItsFilesPlaced) {
    // Pairing takes a model of 128 characters and a plan album names of 255: in three-byte characters far
    // more than the 255 bytes a file system takes for a name. Their folders are cut to fit.
    const QString a = QStringLiteral("\u3042");
    model = a.repeated(128);
    const QString deviceFolder = a.repeated(85);
    const QByteArray dated = bytesOf(1000, 'd'), inAlbum = bytesOf(2000, 'a');
    const QString datedPath = send(photoAsset(QStringLiteral("A1"), dated), dated);
    EXPECT_EQ(datedPath, deviceFolder + QStringLiteral("/2024/2024-03-09/") +
                             canonicalName(QStringLiteral("A1"), QStringLiteral("JPG")));
    EXPECT_EQ(dir.read(datedPath), dated);

    runTask(shared->settings().writeLayout(LibraryLayout::albums));
    PlanAsset asset = photoAsset(QStringLiteral("A2"), inAlbum);
    asset.albums = {{a.repeated(100)}};
    const QString albumPath = send(asset, inAlbum);
    EXPECT_EQ(albumPath, deviceFolder + QLatin1Char('/') + a.repeated(85) + QLatin1Char('/') +
                             canonicalName(QStringLiteral("A2"), QStringLiteral("JPG")));
    EXPECT_EQ(dir.read(albumPath), inAlbum);
    const QList<LibraryResource> rows = resourcesOf({kPhone, QStringLiteral("A2")});
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().path, albumPath);
}

TEST_F(CommitTest, ANameTheFileSystemRefusesForItsLengthIsRefusedForGood) {
    // Files from an index written on another file system; an edited version goes beside the first file under
    // its stem, where the file system here refuses the folder's name, or the file's name with its mark.
    const QString x = QStringLiteral("x");
    const struct {
        const char* what;
        QString assetId;
        QString firstPath;
    } cases[] = {
        {"a folder name too long", QStringLiteral("E1"), x.repeated(300) + QStringLiteral("/IMG_1.JPG")},
        {"a file name too long once marked as edited", QStringLiteral("E2"),
         QStringLiteral("Pixel 8/") + x.repeated(250) + QStringLiteral(".JPG")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        insertRows({resource({kPhone, c.assetId}, ResourceKind::photo, c.firstPath)});
        const QByteArray edited = c.assetId.toUtf8();
        PlanAsset asset = photoAsset(c.assetId, edited);
        asset.resources.first().kind = ResourceKind::fullSizePhoto;
        const QString id = uploadIdOf(plan({asset}));
        put(id, 0, edited);
        EXPECT_EQ(refusalOf([&] { commit(id, edited); }, 500),
                  (ApiError{QStringLiteral("internal"),
                            QStringLiteral("File name too long for the library's file system"), false}));
        EXPECT_TRUE(QFile::exists(partOf(id)));
        EXPECT_EQ(resourcesOf({kPhone, c.assetId}).size(), 1);
    }
}

TEST_F(CommitTest, ContentTheLibraryHoldsIsSharedOrRecordedAsRecovered) {
    const QByteArray hidden = bytesOf(5000, 'h'), known = bytesOf(5000, 'k'), found = bytesOf(5000, 'f');
    const auto recordFile = [&](const QString& device, const QString& asset, const QString& path,
                                const QByteArray& bytes) {
        dir.write(path, bytes);
        insertRows({resource({device, asset}, ResourceKind::photo, path, bytes.size(), sha256Hex(bytes))});
    };

    // Content that lies only in the private space is never shared: placed as a file of its own.
    recordFile(QStringLiteral("imported"), QStringLiteral("p"), QStringLiteral(".private/Pixel 8/y.JPG"), hidden);
    exec(QStringLiteral("INSERT INTO private_items VALUES ('imported', 'p', 0)"));
    EXPECT_EQ(send(photoAsset(QStringLiteral("A0"), hidden), hidden),
              kDay + canonicalName(QStringLiteral("A0"), QStringLiteral("JPG")));

    // Another item's file: shared, the part goes.
    recordFile(QStringLiteral("imported"), QStringLiteral("i"), QStringLiteral("imported/x.JPG"), known);
    LogCapture log;
    EXPECT_EQ(send(photoAsset(QStringLiteral("A1"), known), known), QStringLiteral("imported/x.JPG"));
    EXPECT_EQ(storedRecord(log)[4].second, QStringLiteral("shared"));
    EXPECT_EQ(resourcesOf({kPhone, QStringLiteral("A1")}).first().path, QStringLiteral("imported/x.JPG"));
    // A live photo's still is placed all the same.
    PlanAsset live = photoAsset(QStringLiteral("L1"), known);
    live.mediaType = MediaType::livePhoto;
    live.resources << resourceOf(ResourceKind::pairedVideo, QStringLiteral("IMG_0001.MOV"), "v");
    const QString stillId = *plan({live}).assets[0].resources[0].uploadId;
    put(stillId, 0, known);
    EXPECT_TRUE(commit(stillId, known).startsWith(kDay));

    // A recovered file in the phone's folder: the phone's asset becomes its origin, nothing is placed.
    recordFile(QStringLiteral("recovered"), QStringLiteral("Pixel 8/found/IMG_9"),
               QStringLiteral("Pixel 8/found/IMG_9.JPG"), found);
    LogCapture recovered;
    const QString id = uploadIdOf(plan({photoAsset(QStringLiteral("A2"), found)}));
    put(id, 0, found);
    EXPECT_EQ(commit(id, found), QStringLiteral("Pixel 8/found/IMG_9.JPG"));
    const LogFields stored = storedRecord(recovered);
    EXPECT_EQ(keysOf(stored), (QStringList{QStringLiteral("upload"), QStringLiteral("asset"), QStringLiteral("kind"),
                                           QStringLiteral("size"), QStringLiteral("as"), QStringLiteral("verifyMs")}));
    EXPECT_EQ(stored[4].second, QStringLiteral("recovered"));
    EXPECT_EQ(runTask(shared->uploads().originOf(kPhone, QStringLiteral("A2"))),
              (ItemId{QStringLiteral("recovered"), QStringLiteral("Pixel 8/found/IMG_9")}));
    EXPECT_FALSE(QFile::exists(partOf(id)));
    EXPECT_FALSE(runTask(shared->uploads().findPendingUpload(id)).has_value());
    EXPECT_FALSE(plan({photoAsset(QStringLiteral("A2"), found)}).assets.first().needsUpload());
}

TEST_F(CommitTest, CommitsOfOneUploadRunOneAfterTheOther) {
    const QByteArray photo = bytesOf(6000, 'd');
    const QString id = uploadIdOf(plan({photoAsset(QStringLiteral("A1"), photo)}));
    put(id, 0, photo);
    const CommitRequest request{sha256Hex(photo), photo.size()};
    QCoro::Task<QString> first = uploads->commit(kPhone, kModel, kModel, id, request);
    QCoro::Task<QString> second = uploads->commit(kPhone, kModel, kModel, id, request);
    // A chunk meanwhile finds the part file held.
    EXPECT_EQ(refusalOf([&] { put(id, 6000, "more"); }, 409).code, QStringLiteral("offset_mismatch"));
    EXPECT_TRUE(runTask(std::move(first)).startsWith(kDay));
    EXPECT_EQ(refusalOf([&] { runTask(std::move(second)); }, 404).code, QStringLiteral("not_found"));
}

TEST_F(CommitTest, AKilledPlacementLeavesThePartOrThePlacedFileNeverHalfOfBoth) {
    for (const char* point : {"upload.row_written", "upload.moved"}) {
        SCOPED_TRACE(point);
        const QString assetId = QString::fromLatin1(point).remove(QLatin1Char('.')).remove(QLatin1Char('_'));
        const QByteArray photo = assetId.toUtf8().repeated(1000);
        const PlanAsset asset = photoAsset(assetId, photo);
        const QString id = uploadIdOf(plan({asset}));
        put(id, 0, photo);

        ASSERT_TRUE(CrashChild::program(QStringLiteral(TL_UPLOAD_COMMIT_CHILD),
                                        {root(), kPhone, id, sha256Hex(photo), QString::number(photo.size())})
                        .runUntilKilled({{QString::fromLatin1(point)}, 1}));

        // The next open finishes what the placement had begun.
        runTask(sweepIncomingAtOpen(shared));
        const QList<LibraryResource> rows = resourcesOf({kPhone, assetId});
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(dir.read(rows.first().path), photo);
        EXPECT_EQ(modificationTime(rows.first().path), kTakenAt);
        EXPECT_FALSE(QFile::exists(partOf(id)));
        EXPECT_FALSE(runTask(shared->uploads().findPendingUpload(id)).has_value());
        EXPECT_FALSE(plan({asset}).assets.first().needsUpload());
    }
}

TEST_F(CommitTest, AFailedRenameTakesItsRowBackAndARetryPlacesTheFileUnderTheSameName) {
    const QByteArray photo = bytesOf(5000, 'r');
    const PlanAsset asset = photoAsset(QStringLiteral("A1"), photo);
    const QString id = uploadIdOf(plan({asset}));
    put(id, 0, photo);

    // A file where the year's folder should be: the day's folder cannot be made once the row is written.
    const QString blocker = QStringLiteral("Pixel 8/2024");
    {
        const CrashPointArming rowWritten({QStringLiteral("upload.row_written")},
                                          [&](std::string_view, QStringView) { dir.write(blocker, "in the way"); });
        EXPECT_THROW(commit(id, photo), std::system_error);
    }

    // As before the commit: the part file and the pending row, no row; a plan asks for the commit only.
    EXPECT_TRUE(resourcesOf({kPhone, QStringLiteral("A1")}).isEmpty());
    EXPECT_EQ(QFileInfo(partOf(id)).size(), photo.size());
    EXPECT_TRUE(runTask(shared->uploads().findPendingUpload(id)).has_value());
    EXPECT_EQ(plan({asset}).assets.first().resources.first(), (PlannedResource{ResourceKind::photo, id, photo.size()}));

    ASSERT_TRUE(QFile::remove(dir.filePath(blocker)));
    const QString path = commit(id, photo);
    EXPECT_EQ(path, kDay + canonicalName(QStringLiteral("A1"), QStringLiteral("JPG")));
    EXPECT_EQ(dir.read(path), photo);
    const QList<LibraryResource> rows = resourcesOf({kPhone, QStringLiteral("A1")});
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().path, path);
    EXPECT_FALSE(plan({asset}).assets.first().needsUpload());
}

TEST_F(CommitTest, ACommitThatCannotCutAStalledChunkBackFailsAndLosesNothing) {
    const QByteArray photo = bytesOf(1 << 20, 'c');
    const QString id = uploadIdOf(plan({photoAsset(QStringLiteral("A1"), photo)}));
    put(id, 0, photo);

    // One more chunk stalls after its first half reached the part file, as over a connection that went quiet.
    QPromise<void> resume;
    resume.start();
    auto stalled = std::make_shared<BodyFeed>();
    stalled->bytes = QByteArray(1 << 20, 'z');
    stalled->holdAt = 1 << 19;
    stalled->release = resume.future();
    QCoro::Task<qint64> late =
        uploads->writeChunk(kPhone, kModel, id, photo.size(), stalled->bytes.size(), readerOf(stalled));
    const QString part = partOf(id);
    ASSERT_TRUE(processEventsUntil([&] { return QFileInfo(part).size() == photo.size() + (1 << 19); }));

    // The commit takes the part file over and must cut those bytes off first, which fails: a folder has taken
    // the part file's name meanwhile.
    const QString aside = dir.filePath(QStringLiteral("aside.part"));
    ASSERT_TRUE(QFile::rename(part, aside));
    ASSERT_TRUE(QDir().mkdir(part));
    const auto failureOf = [&]() -> QString {
        try {
            commit(id, photo);
        } catch (const FsError& error) {
            EXPECT_EQ(error.errorNumber(), EISDIR);
            EXPECT_EQ(error.path(), part);
            return QString::fromUtf8(error.what());
        } catch (const std::exception& error) {
            return QStringLiteral("not the cut's failure: ") + QString::fromUtf8(error.what());
        }
        return QStringLiteral("no failure");
    };
    EXPECT_EQ(failureOf(), QStringLiteral("Cannot cut back ") + part + QStringLiteral(": Is a directory"));

    // Nothing is lost: the pending upload keeps its acknowledged bytes, and the next commit cuts the stalled
    // chunk's bytes off before it places the photo.
    ASSERT_TRUE(QDir().rmdir(part));
    ASSERT_TRUE(QFile::rename(aside, part));
    EXPECT_TRUE(runTask(shared->uploads().findPendingUpload(id)).has_value());
    EXPECT_EQ(runTask(uploads->resumeOffset(kPhone, id)), photo.size());
    const QString path = commit(id, photo);
    EXPECT_EQ(path, kDay + canonicalName(QStringLiteral("A1"), QStringLiteral("JPG")));
    EXPECT_EQ(dir.read(path), photo);
    // The phone never saw the upload fail.
    ASSERT_TRUE(processEventsUntil([&] { return !updates.isEmpty() && updates.last().state == TransferState::done; }));
    EXPECT_TRUE(std::none_of(updates.begin(), updates.end(),
                             [](const TransferUpdate& update) { return update.state == TransferState::failed; }));
    resume.finish();
    EXPECT_EQ(refusalOf([&] { runTask(std::move(late)); }, 409).code, QStringLiteral("offset_mismatch"));
}

}  // namespace
}  // namespace tl::test
