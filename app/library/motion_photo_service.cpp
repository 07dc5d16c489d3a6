// Splitting motion photos into a still and a video, and finishing or undoing splits a crash interrupted.

#include "app/library/motion_photo_service.h"

#include "app/core/app_log.h"
#include "app/core/crash_point.h"
#include "app/core/fs/file_copy.h"
#include "app/core/fs/file_system.h"
#include "app/core/fs/fs_error.h"
#include "app/core/fs/unix_file.h"
#include "app/core/pool_task.h"
#include "app/core/sha256_digest.h"
#include "app/core/utilities.h"
#include "app/database/motion_stage.h"
#include "app/database/store/library_path.h"
#include "app/database/store/library_store.h"
#include "app/database/store/library_store_lookups.h"
#include "app/database/store/library_store_motion.h"
#include "app/database/store/library_store_settings.h"
#include "app/library_layout/library_files.h"
#include "app/library_layout/library_folder.h"
#include "app/library_session/library_session.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <stdexcept>
#include <vector>

using namespace Qt::StringLiterals;

namespace tl {
namespace {

constexpr qint64 kBufferSize = 1048576;
// The gap and trailer are kept as bytes in the database row, not as files, so split() leaves a
// photo whole when the two exceed this sum.
constexpr qint64 kMaxGapAndTrailer = 1048576;
constexpr qint64 kMinVideoSize = 1024;
const QString kMotionPhotoComponent = u"library"_s;

// Logs the exception being handled as a warning, with the stack.
void warnOfCurrentError(const QString& message) {
    // Call it only from a catch block: elsewhere std::current_exception() is null and there is
    // nothing to describe.
    AppLog::warning(kMotionPhotoComponent, message, {}, errorText(std::current_exception()), stackTrace());
}

// The item's first file of the kind, or null.
const ItemFile* fileOfKind(const QList<ItemFile>& files, ResourceKind kind) {
    // The pointer leads into the given list, so the list must outlive it unchanged.
    const auto found =
        std::find_if(files.cbegin(), files.cend(), [kind](const ItemFile& file) { return file.kind == kind; });
    return found == files.cend() ? nullptr : &*found;
}

// The length of a regular file, or none.
std::optional<qint64> fileLength(const QString& path) {
    const QFileInfo info(path);
    // isFile() follows links, so a link to a regular file needs its own test. None never equals a
    // number, so callers that compare the result with an expected size treat a missing file as a
    // mismatch.
    if (!info.isFile() || info.isSymLink()) return std::nullopt;
    return info.size();
}

// QFile::remove reports a missing file by its result and does not throw, so this can run after a
// rename has already moved the file away.
void removeIfPresent(const QString& path) {
    if (!path.isEmpty()) QFile::remove(path);
}

// Renames a file over whatever is at `to` (the still takes the place of the whole photo).
void renameFile(const QString& from, const QString& to) {
    // rename(2) replaces the target in one step, so a reader sees the old file or the new one,
    // never a half-written one. It works only within one filesystem.
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        throw FsError(errno, "rename", from, to);
}

// Feeds every chunk to two digests: the file's own, which is returned, and the running one in
// `join`, which the caller carries on across all pieces of the photo.
QString digestOf(const UnixFile& file, Sha256Digest& join, std::vector<char>& buffer) {
    Sha256Digest own;
    while (const size_t got = file.read(buffer.data(), buffer.size())) {
        const QByteArrayView chunk(buffer.data(), static_cast<qsizetype>(got));
        own.add(chunk);
        join.add(chunk);
    }
    return own.hex();
}

// Streams the photo once, sends each byte to the still, gap, video or trailer, then reads both
// written files back and checks that the four pieces hash to the original. None means the span is
// unusable or the photo is not the expected one; a failed write or join throws. Both part files
// are removed on each of these ways out, and on success they belong to the caller.
std::optional<MotionSplitResult> splitMotionFileNow(const QString& incomingFolder, const QString& photoFile,
                                                    const MotionVideoSpan& span, const QString& expectedSha256) {
    // The still must not be empty, while the gap, video and trailer may be. The slices below rely
    // on this order to cover each byte exactly once.
    const bool ordered = 0 < span.segmentStart && span.segmentStart <= span.videoStart &&
                         span.videoStart <= span.videoEnd && span.videoEnd <= span.fileLength;
    if (!ordered) return std::nullopt;
    if (!QDir().mkpath(incomingFolder))
        throw std::runtime_error("Cannot create the folder " + incomingFolder.toStdString());
    // A random token keeps the part names of separate splits apart in the shared folder.
    const QString token = randomToken(24);
    MotionSplitResult result;
    result.stillFile = QDir(incomingFolder).filePath(u"split-"_s + token + u"-still.part"_s);
    result.videoFile = QDir(incomingFolder).filePath(u"split-"_s + token + u"-video.part"_s);
    auto removeParts = [&result] {
        removeIfPresent(result.stillFile);
        removeIfPresent(result.videoFile);
    };
    try {
        std::vector<char> buffer(kBufferSize);
        Sha256Digest whole;
        {
            const UnixFile in(photoFile, O_RDONLY);
            UnixFile still(result.stillFile, O_WRONLY | O_CREAT | O_TRUNC);
            UnixFile video(result.videoFile, O_WRONLY | O_CREAT | O_TRUNC);
            qint64 position = 0;
            while (position < span.fileLength) {
                // Never reads past the length the span was measured on, so the loop ends there
                // even if the file is growing; the extra read after the loop notices growth.
                const size_t wanted = static_cast<size_t>(std::min(kBufferSize, span.fileLength - position));
                const size_t got = in.read(buffer.data(), wanted);
                if (got == 0) {  // the file became shorter
                    removeParts();
                    return std::nullopt;
                }
                whole.add(QByteArrayView(buffer.data(), static_cast<qsizetype>(got)));
                const qint64 end = position + static_cast<qint64>(got);
                // The part of this chunk that falls in [from, to).
                auto slice = [&](qint64 from, qint64 to) -> QByteArrayView {
                    // Example: a chunk covers [1048576, 2097152) and both segmentStart and
                    // videoStart are 1500000. The still gets 451424 bytes from the buffer's start,
                    // the gap nothing, and the video, if it runs past the chunk, the remaining
                    // 597152 bytes from buffer offset 451424. The view points into the buffer, so
                    // it must be used before the next read.
                    const qint64 lo = std::max(from, position);
                    const qint64 hi = std::min(to, end);
                    if (lo >= hi) return {};
                    return QByteArrayView(buffer.data() + (lo - position), hi - lo);
                };
                const QByteArrayView stillPart = slice(0, span.segmentStart);
                still.writeAll(stillPart.data(), static_cast<size_t>(stillPart.size()));
                result.gap.append(slice(span.segmentStart, span.videoStart));
                const QByteArrayView videoPart = slice(span.videoStart, span.videoEnd);
                video.writeAll(videoPart.data(), static_cast<size_t>(videoPart.size()));
                result.trailer.append(slice(span.videoEnd, span.fileLength));
                position = end;
            }
            if (in.read(buffer.data(), 1) > 0) {  // the file became longer
                removeParts();
                return std::nullopt;
            }
            // The contents must be on disk before the parts are renamed into the library;
            // otherwise a power loss could leave a final name on incomplete data.
            still.sync();
            video.sync();
            still.close();
            video.close();
        }
        // A mismatch means the photo on disk is not the one the store recorded, so it is left
        // alone without an error.
        if (whole.hex() != expectedSha256) {
            removeParts();
            return std::nullopt;
        }
        // The pieces must be added in file order: still, gap, video, trailer. The bytes read were
        // already proven right, so a mismatch here means the parts were written or read back
        // wrongly, and that throws.
        Sha256Digest join;
        result.stillSha256 = digestOf(UnixFile(result.stillFile, O_RDONLY), join, buffer);
        join.add(result.gap);
        result.videoSha256 = digestOf(UnixFile(result.videoFile, O_RDONLY), join, buffer);
        join.add(result.trailer);
        if (join.hex() != expectedSha256)
            throw std::runtime_error("Split of " + photoFile.toStdString() + " does not join back");
        return result;
    } catch (...) {
        removeParts();
        throw;
    }
}

}  // namespace

QCoro::Task<std::optional<MotionSplitResult>> splitMotionFile(QString incomingFolder, QString photoFile,
                                                              MotionVideoSpan span, QString expectedSha256) {
    // The lambda copies all arguments, because it runs on another thread after this function has
    // returned.
    return onThreadPool([=] { return splitMotionFileNow(incomingFolder, photoFile, span, expectedSha256); });
}

MotionPhotoService::MotionPhotoService(std::shared_ptr<LibraryStore> store) : store_(std::move(store)) {}

QString MotionPhotoService::absolutePath(const QString& relativePath) const {
    const std::optional<QString> path = resolveLibraryPath(store_->root(), relativePath);
    if (!path) throw StateError("The library path " + relativePath.toStdString() + " leads out of the library");
    return *path;
}

// For paths about to be written or replaced: the containment check runs first, and a refused path
// throws before anything is touched.
QString MotionPhotoService::writablePath(const QString& relativePath) const {
    if (!checkStaysInLibrary(store_->root(), relativePath))
        throw StateError("The library path " + relativePath.toStdString() + " leads out of the library");
    return absolutePath(relativePath);
}

// Parts and copies are staged here and then renamed into place, which needs this folder to be on
// the same filesystem as the library.
QString MotionPhotoService::incomingFolder() const { return LibraryWorker(*store_).incomingFolder(); }

// Cheap checks come first, then detection, the split into staged files, the database row, the two
// renames, the record of the split and finally the photo's copies. False means the photo was left
// whole. Until the row is recorded no library file has changed; after that, an exception leaves
// the row for recover().
QCoro::Task<bool> MotionPhotoService::split(QString deviceId, QString assetId) {
    const std::optional<LibraryResource> photo = co_await store_->motion().splittablePhoto(deviceId, assetId);
    if (!photo) co_return false;
    const QString root = store_->root();
    // Both files are written in place, so neither may lead out of the library.
    if (!staysInLibrary(root, photo->path)) co_return false;
    const QString photoFile = absolutePath(photo->path);
    // Also rejects a missing file or a link, for which the length is none.
    if (fileLength(photoFile) != photo->size) co_return false;
    const std::optional<MotionVideoSpan> span = co_await detectMotionVideoInFile(photoFile);
    // The length is compared again because the file may have changed between the check above and
    // the detection.
    if (!span || span->fileLength != photo->size) co_return false;
    // Example: segmentStart 3000000, videoStart 3000100, videoEnd 5000000 and fileLength 5000024
    // give 100 + 24 = 124 bytes to keep in the row, and a video of 1999900 bytes.
    const qint64 gapAndTrailer = (span->videoStart - span->segmentStart) + (span->fileLength - span->videoEnd);
    if (gapAndTrailer > kMaxGapAndTrailer || span->videoEnd - span->videoStart < kMinVideoSize) co_return false;
    const QString videoPath =
        joinRelative(folderOf(photo->path), buildFileName(stemOf(lastSegment(photo->path)), ResourceKind::pairedVideo,
                                                          span->isQuickTime ? u"MOV"_s : u"MP4"_s));
    // The later rename would replace whatever has this name, so a photo whose video name is taken
    // is not split.
    if (!staysInLibrary(root, videoPath) || pathExists(absolutePath(videoPath))) co_return false;
    const std::optional<MotionSplitResult> parts =
        co_await splitMotionFile(incomingFolder(), photoFile, *span, photo->sha256);
    if (!parts) co_return false;
    auto removeParts = [&parts] {
        removeIfPresent(parts->stillFile);
        removeIfPresent(parts->videoFile);
    };
    // Temporaries are kept out of co_await expressions: GCC 12 may destroy them twice.
    const MotionPhotosCompanion motionRow =
        MotionPhotosCompanion::insert({.deviceId = deviceId,
                                       .assetId = assetId,
                                       .originalSha256 = photo->sha256,
                                       .originalSize = photo->size,
                                       .stillSha256 = parts->stillSha256,
                                       .stillSize = span->segmentStart,
                                       .videoSha256 = parts->videoSha256,
                                       .videoSize = span->videoEnd - span->videoStart,
                                       .videoPath = videoPath,
                                       .gap = parts->gap,
                                       .trailer = parts->trailer,
                                       .stage = name(MotionStage::files)});
    // The row goes in at the stage `files` before any rename, so a crash from here on leaves
    // something for recover() to find, with the sizes it needs to tell how far the split came.
    const bool recorded = co_await store_->motion().recordMotionPhoto(*photo, motionRow);
    if (!recorded) {
        removeParts();
        co_return false;
    }
    crashPoint("motion.recorded");
    // The video goes first: recovery reads a still in place as "both renames done".
    std::exception_ptr failure;
    try {
        co_await placeFile(parts->videoFile, videoPath, photo->takenAt);
        crashPoint("motion.video_placed");
        // This replaces the whole photo at its path. From here on its bytes are spread over the
        // still, the video and the row's gap and trailer.
        co_await placeFile(parts->stillFile, photo->path, photo->takenAt);
        crashPoint("motion.still_placed");
    } catch (...) {
        failure = std::current_exception();
    }
    // Runs after success and failure alike. A part that was placed no longer has its staged name,
    // so only leftovers are removed.
    removeParts();
    if (failure) std::rethrow_exception(failure);
    // The steps below take a stored row, not the companion that was inserted, so it is read back.
    const std::optional<MotionPhoto> row = co_await store_->motion().findMotionPhoto(deviceId, assetId);
    if (!row) throw StateError("The motion photo row of " + assetId.toStdString() + " went");
    co_await store_->motion().recordMotionSplit(*row);
    crashPoint("motion.split_recorded");
    co_await splitCopies(*row);
    AppLog::info(kMotionPhotoComponent, u"motion photo split"_s, {{u"path"_s, photo->path}});
    co_return true;
}

// Drops the result of split() and turns its exceptions into a log entry, so one photo's failure
// does not reach the caller.
QCoro::Task<void> MotionPhotoService::splitSafely(QString deviceId, QString assetId) {
    try {
        co_await split(deviceId, assetId);
    } catch (...) {
        warnOfCurrentError(u"motion photo split failed"_s);
    }
}

// Gives each copy that still holds the whole photo the same split, taking the already split
// library files as the source. File lengths show how far an earlier run came, so it can be run
// again after a crash.
QCoro::Task<void> MotionPhotoService::splitCopies(MotionPhoto row) {
    const QList<ItemFile> files = co_await store_->lookups().itemFiles(row.deviceId, row.assetId);
    const ItemFile* photo = fileOfKind(files, ResourceKind::photo);
    const ItemFile* video = fileOfKind(files, ResourceKind::pairedVideo);
    // Without both source files there is nothing to copy from, so the row is closed at once.
    if (!photo || !video) {
        co_await store_->motion().markMotionDone(row);
        co_return;
    }
    const QString videoExtension = extensionOf(lastSegment(row.videoPath));
    const QString photoKind = dbName(ResourceKind::photo);
    const QList<ResourceCopy> copies = co_await store_->lookups().copiesOf(row.deviceId, row.assetId);
    for (const ResourceCopy& copy : copies) {
        // Only a present copy of the photo, recorded with the original's hash, can need the split.
        if (copy.kind != photoKind || copy.sha256 != row.originalSha256 || copy.missingSince) continue;
        const QString videoCopyPath =
            joinRelative(folderOf(copy.path),
                         buildFileName(stemOf(lastSegment(copy.path)), ResourceKind::pairedVideo, videoExtension));
        const std::optional<qint64> length = fileLength(absolutePath(copy.path));
        if (!length) continue;
        // Example: originalSize 5000024 and stillSize 3000000. A copy of 5000024 bytes is whole
        // and gets both files. One of 3000000 bytes with a video beside it was placed by a run
        // that ended before the record, so only the record is written. Any other length is
        // skipped.
        if (*length == row.originalSize) {
            const std::optional<qint64> videoLength = fileLength(absolutePath(videoCopyPath));
            // Something else already has the video's name: leave it and the copy alone. A file of
            // the right size is taken for an earlier attempt and replaced.
            if (pathExists(absolutePath(videoCopyPath)) && videoLength != row.videoSize) continue;
            co_await copyVerified(video->path, row.videoSha256, videoCopyPath, photo->takenAt);
            crashPoint("motion.copy_video_placed");
            // The still goes last, because a copy of the still's length is read above as having
            // its video already.
            co_await copyVerified(photo->path, row.stillSha256, copy.path, photo->takenAt);
            crashPoint("motion.copy_still_placed");
        } else if (*length != row.stillSize || !pathExists(absolutePath(videoCopyPath))) {
            continue;
        }
        co_await store_->motion().recordSplitCopy(row, copy, videoCopyPath);
        crashPoint("motion.copy_recorded");
    }
    // Copies skipped above do not hold this back, but an exception does: the row then keeps its
    // stage.
    co_await store_->motion().markMotionDone(row);
    crashPoint("motion.done");
}

// Copies to a staged file, compares the digest and only then renames it over the target, so a bad
// copy never replaces what is there.
QCoro::Task<void> MotionPhotoService::copyVerified(QString source, QString sha256, QString target, DateTime time) {
    const QString from = absolutePath(source);
    auto makeIncoming = [folder = incomingFolder()] {
        if (!QDir().mkpath(folder)) throw std::runtime_error("Cannot create the folder " + folder.toStdString());
        return QDir(folder).filePath(u"split-"_s + randomToken(24) + u".part"_s);
    };
    const QString temporaryFile = co_await onThreadPool(std::move(makeIncoming));
    std::exception_ptr failure;
    try {
        if (co_await copyFileDurablyWithDigest(from, temporaryFile) != sha256)
            throw std::runtime_error("Copy of " + source.toStdString() + " does not match");
        co_await placeFile(temporaryFile, target, time);
    } catch (...) {
        failure = std::current_exception();
    }
    // After a successful placement the staged name is gone and this does nothing; after a failure
    // it clears the partial copy.
    removeIfPresent(temporaryFile);
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> MotionPhotoService::placeFile(QString temporaryFile, QString target, DateTime time) {
    // Checked before the work goes to the pool, so a path leading out of the library throws with
    // the staged file untouched.
    const QString to = writablePath(target);
    auto place = [temporaryFile, to, time] {
        const QString folder = QFileInfo(to).absolutePath();
        if (!QDir().mkpath(folder)) throw std::runtime_error("Cannot create the folder " + folder.toStdString());
        // The time is set after the rename, on the final name, and the folder is synced last.
        renameFile(temporaryFile, to);
        setModificationTime(to, time);
        // The split is recorded next: the new name must survive a power loss.
        syncFolder(folder);
    };
    co_await onThreadPool(std::move(place));
}

// Finishes or undoes each split that was cut short. Every row has its own try block, so one that
// fails is logged and the rest still get their turn.
QCoro::Task<void> MotionPhotoService::recover() {
    const QList<MotionPhoto> unfinished = co_await store_->motion().unfinishedMotionPhotos();
    for (const MotionPhoto& row : unfinished) {
        try {
            // At this stage the renames may or may not have happened, so the files decide. At a
            // later stage the split itself is recorded and only the copies remain.
            if (row.stage == name(MotionStage::files))
                co_await recoverFiles(row);
            else
                co_await splitCopies(row);
        } catch (...) {
            warnOfCurrentError(u"motion photo recovery failed"_s);
        }
    }
}

// Tells from the file lengths alone whether the renames were done, then either completes the
// records or takes the video away and drops the row.
QCoro::Task<void> MotionPhotoService::recoverFiles(MotionPhoto row) {
    const QList<ItemFile> files = co_await store_->lookups().itemFiles(row.deviceId, row.assetId);
    const ItemFile* photo = fileOfKind(files, ResourceKind::photo);
    const std::optional<qint64> photoLength = photo ? fileLength(absolutePath(photo->path)) : std::nullopt;
    const bool videoInPlace = fileLength(absolutePath(row.videoPath)) == row.videoSize;
    // Example: with stillSize 3000000 and originalSize 5000024, a crash between the renames leaves
    // a photo of 5000024 bytes beside a placed video, so this test fails and the split is undone.
    if (photoLength == row.stillSize && videoInPlace) {
        // Both renames were done: write the rows that the crash left out.
        co_await store_->motion().recordMotionSplit(row);
        const std::optional<MotionPhoto> again = co_await store_->motion().findMotionPhoto(row.deviceId, row.assetId);
        // The copies get the row as it stands after the record, not the one read before it.
        if (again) co_await splitCopies(*again);
        co_return;
    }
    // The photo is still whole: take the split back.
    if (videoInPlace) {
        // Only a file of exactly the recorded video size is deleted. A failed or refused removal
        // throws before the row is deleted, so a later recovery can try again.
        const LibraryFileRemoval removal = removeLibraryFile(store_->root(), row.videoPath);
        if (removal.outcome == LibraryFileRemoval::failed)
            throw FsError(removal.error.value(), "delete", row.videoPath);
        if (removal.outcome == LibraryFileRemoval::refused)
            throw StateError("The library path " + row.videoPath.toStdString() + " leads out of the library");
    }
    co_await store_->motion().deleteMotionPhoto(row);
}

// Returns whether to ask for another page and how many photos were split. It first goes over the
// finished rows again for copies that can be split now, then takes one page of photos from the
// stored cursor.
QCoro::Task<std::pair<bool, int>> MotionPhotoService::splitPage(std::stop_token stop) {
    const QList<MotionPhoto> withOriginal = co_await store_->motion().doneMotionPhotosWithOriginal();
    for (const MotionPhoto& row : withOriginal) co_await splitCopies(row);
    qint64 cursor = co_await store_->settings().readMotionScan();
    const QList<NumberedResource> page = co_await store_->motion().photoPage(cursor);
    int count = 0;
    for (const auto& [rowNumber, photo] : page) {
        // Checked between photos, so a split that has begun runs to its end.
        if (stop.stop_requested()) break;
        try {
            if (co_await split(photo.deviceId, photo.assetId)) ++count;
        } catch (...) {
            warnOfCurrentError(u"motion photo split failed"_s);
        }
        // Moves on after refused and failed photos too, so one bad photo cannot hold up the scan.
        // Example: with rows 7, 9 and 12 and a stop seen at 12, the cursor is stored as 9 and 12
        // comes first next time.
        cursor = rowNumber;
    }
    co_await store_->settings().writeMotionScan(cursor);
    // A full page may have more behind it. If the photos end exactly on a page boundary, one
    // further, empty page ends the pass.
    co_return std::pair{page.size() == StoreMotion::kPhotoPageSize && !stop.stop_requested(), count};
}

// Runs page after page within the session until none is left, waiting for the library to be idle
// before each one, and reports the total.
QCoro::Task<void> MotionPhotoService::splitPass(std::shared_ptr<LibrarySession> session,
                                                std::function<QCoro::Task<void>()> refreshStats) {
    int total = 0;
    try {
        QCoro::Task<int> passing = session->run<int>(SessionWork::splitPass, [session]() -> QCoro::Task<int> {
            int split = 0;
            bool more = true;
            while (more) {
                // The pass yields to every library operation without counting as one itself.
                QCoro::Task<bool> idle = session->untilIdle();
                // False ends the pass early; the photos split so far still count.
                if (!co_await std::move(idle)) break;
                MotionPhotoService service(session->store());
                QCoro::Task<std::pair<bool, int>> splitting = service.splitPage(session->token());
                const auto [pageMore, count] = co_await std::move(splitting);
                split += count;
                more = pageMore;
            }
            co_return split;
        });
        total = co_await std::move(passing);
    } catch (const LibraryClosed&) {
        // Closing the library is an ordinary end of the pass, so it is neither logged nor followed
        // by a refresh.
        co_return;
    } catch (...) {
        warnOfCurrentError(u"motion photo pass failed"_s);
        co_return;
    }
    if (total > 0) {
        AppLog::info(kMotionPhotoComponent, u"motion photos split"_s, {{u"count"_s, total}});
        // The callback may be empty, and it runs only when the pass has split something.
        if (refreshStats) co_await refreshStats();
    }
}

}  // namespace tl
