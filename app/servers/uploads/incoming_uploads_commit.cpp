// The commit of an upload: verification, then the file recorded as recovered, shared or placed; the
// placement helpers and the paired videos copied in from twins.

#include "app/core/app_log.h"
#include "app/core/crash_point.h"
#include "app/core/fs/file_copy.h"
#include "app/core/fs/file_system.h"
#include "app/core/fs/fs_error.h"
#include "app/core/pool_task.h"
#include "app/core/utilities.h"
#include "app/database/store/library_path.h"
#include "app/database/store/library_store.h"
#include "app/database/store/library_store_lookups.h"
#include "app/database/store/library_store_resources.h"
#include "app/database/store/library_store_settings.h"
#include "app/database/store/library_store_uploads.h"
#include "app/library/incoming_placement.h"
#include "app/library/motion_detection.h"
#include "app/library/motion_photo_service.h"
#include "app/library_layout/library_files.h"
#include "app/library_layout/library_folder.h"
#include "app/servers/uploads/incoming_uploads.h"
#include "app/servers/uploads/incoming_uploads_private.h"

#include <QCoro/QCoroFuture>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPromise>

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tl {
namespace {

// Removes a file, if it is there, on the pool: giving back the space of a large file takes the file system a while,
// which the main loop need not wait through.
QCoro::Task<void> removeQuietly(QString file) {
    auto remove = [file = std::move(file)] { QFile::remove(file); };
    co_await onThreadPool(std::move(remove));
}

// A name the file system refuses for its length stays refused however often the phone sends the file again:
// the phone is told so, and not to try again.
std::exception_ptr refusedForGoodWhenTooLong(std::exception_ptr failure, const QString& uploadId) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::system_error& error) {
        if (error.code() == std::errc::filename_too_long) {
            AppLog::warning(kBackupComponent, QStringLiteral("name too long for the file system"),
                            {{QStringLiteral("upload"), shortId(uploadId)}}, errorText(failure));
            return std::make_exception_ptr(
                PhoneApiException(500, QStringLiteral("internal"),
                                  QStringLiteral("File name too long for the library's file system"), false));
        }
    } catch (...) {
        // Any other failure is passed on as it is.
    }
    return failure;
}

}  // namespace

QCoro::Task<QString> IncomingUploads::commit(QString deviceId, QString displayName, QString deviceName,
                                             QString uploadId, CommitRequest request) {
    TL_ASSERT_THREAD(affinity_);
    // Started at once by the job, so the turn on the part file below is taken in the order of the calls.
    return asJob<QString>([self = shared_from_this(), deviceId, displayName, deviceName, uploadId, request] {
        return self->commitNow(deviceId, displayName, deviceName, uploadId, request);
    });
}

QCoro::Task<QString> IncomingUploads::commitNow(QString deviceId, QString displayName, QString deviceName,
                                                QString uploadId, CommitRequest request) {
    const std::shared_ptr<IncomingUploads> self = shared_from_this();
    // The commit takes its turn on the part file as it is called, before it awaits anything: commits of one
    // upload, and the chunks that come after them, are served in the order they came. A database lookup
    // first would let whichever lookup ends first go first (an awaited job that has ended already resumes
    // at once, one still running resumes from the event loop later). An id of no pending upload is refused
    // by the lookup below, which the commit makes as soon as it holds the part file.
    if (!uploadPartFile(root_, uploadId)) throw unknownUploadRefusal();
    const std::shared_ptr<PartState> state = partState(uploadId);
    while (state->committing) {
        const QFuture<void> ended = state->commitEnded;
        co_await ended;
    }
    state->committing = true;
    QPromise<void> ending;
    ending.start();
    state->commitEnded = ending.future();

    QString path;
    std::exception_ptr failure;
    try {
        // Looked up again: a commit that ran meanwhile may have ended the upload.
        const UploadSession upload = co_await findUpload(deviceId, uploadId);
        if (state->writer != 0) {
            // A chunk still arriving loses the part file, cut back to its whole chunks. Until the cut has
            // worked the part file stays held by no chunk, so that a commit that fails here leaves the cut to
            // the next commit (or chunk), and nothing of the acknowledged bytes is lost.
            state->writer = ++nextWriter_;
            state->lastWrite = state->writes->run([file = partFile(uploadId), length = state->acknowledged] {
                if (::truncate(QFile::encodeName(file).constData(), off_t(length)) != 0)
                    throw FsError(errno, "cut back", file);
            });
            const QFuture<void> cut = state->lastWrite;
            co_await cut;
            state->writer = 0;
        }
        path = co_await verifyAndPlace(upload, displayName, deviceName, request, state);
    } catch (...) {
        failure = std::current_exception();
    }
    state->committing = false;
    ending.finish();
    if (parts_.value(uploadId) == state && state->writer == 0 && !fileLength(partFile(uploadId)))
        parts_.remove(uploadId);
    if (failure) std::rethrow_exception(refusedForGoodWhenTooLong(failure, uploadId));
    co_return path;
}

QCoro::Task<QString> IncomingUploads::verifyAndPlace(UploadSession upload, QString displayName, QString deviceName,
                                                     CommitRequest request, std::shared_ptr<PartState> state) {
    QElapsedTimer stopwatch;
    stopwatch.start();
    const QString part = partFile(upload.uploadId);
    const qint64 size = request.size;
    LogData data{{QStringLiteral("upload"), shortId(upload.uploadId)},
                 {QStringLiteral("asset"), shortId(upload.assetId)},
                 {QStringLiteral("kind"), dbName(upload.kind)},
                 {QStringLiteral("size"), size}};
    const auto withData = [&data](LogData more) {
        LogData all = data;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };

    const std::optional<qint64> length = fileLength(part);
    if (!length || *length != size) {
        AppLog::warning(kBackupComponent, QStringLiteral("commit size differs"),
                        withData({{QStringLiteral("received"), length ? QVariant(*length) : QVariant()}}));
        publish(upload, displayName, 0, TransferState::failed);
        throw PhoneApiException(422, QStringLiteral("checksum_mismatch"), QStringLiteral("Size differs"), true);
    }
    QString sha256;
    if (state->digest && state->acknowledged == size) {
        sha256 = state->digest->hex();
    } else {
        QCoro::Task<QString> hashing = fileSha256(part);
        sha256 = co_await std::move(hashing);
    }
    const qint64 verifyMs = stopwatch.elapsed();
    data.emplace_back(QStringLiteral("verifyMs"), verifyMs);
    if (sha256 != request.sha256) {
        data.pop_back();
        AppLog::warning(kBackupComponent, QStringLiteral("checksum mismatch; part deleted"),
                        withData({{QStringLiteral("ms"), verifyMs}}));
        QCoro::Task<void> removing = removeQuietly(part);
        co_await std::move(removing);
        publish(upload, displayName, 0, TransferState::failed);
        throw PhoneApiException(422, QStringLiteral("checksum_mismatch"),
                                QStringLiteral("Checksum differs; upload again"), true);
    }

    if (const std::optional<QString> recovered = co_await recoveredMatch(upload, deviceName, sha256, size)) {
        QCoro::Task<void> removing = removeQuietly(part);
        co_await std::move(removing);
        data.insert(data.end() - 1, {QStringLiteral("as"), QStringLiteral("recovered")});
        AppLog::info(kBackupComponent, QStringLiteral("stored"), data);
        publish(upload, displayName, size, TransferState::done, *recovered);
        co_return *recovered;
    }

    QString outcome, path;
    qint64 placedAt = 0;
    const std::optional<QString> existing = co_await store().lookups().existingPathFor(sha256, size);
    bool shared = false;
    if (existing) {
        const std::optional<QString> file = resolveLibraryPath(root_, *existing);
        shared = file && QFileInfo(*file).isFile() && upload.mediaType != MediaType::livePhoto;
        if (shared) {
            QCoro::Task<std::optional<MotionVideoSpan>> detecting = detectMotionVideoInFile(part);
            shared = !(co_await std::move(detecting)).has_value();
        }
        if (shared) shared = co_await sharedFits(upload, *existing);
    }
    if (shared) {
        outcome = QStringLiteral("shared");
        path = *existing;
        placedAt = stopwatch.elapsed();
        co_await store().uploads().commitUpload(upload, path, sha256, size);
        QCoro::Task<void> removing = removeQuietly(part);
        co_await std::move(removing);
    } else {
        const QList<ItemFile> files = co_await store().lookups().itemFiles(upload.deviceId, upload.assetId);
        outcome = files.isEmpty() ? QStringLiteral("new") : QStringLiteral("paired");
        path = co_await place(upload, deviceName, sha256, size);
        placedAt = stopwatch.elapsed();
        placedUploads_.insert(upload.uploadId);
    }
    state->digest.reset();
    state->acknowledged = 0;
    data.insert(data.end() - 1, {QStringLiteral("as"), outcome});
    data.emplace_back(QStringLiteral("placeMs"), placedAt - verifyMs);
    data.emplace_back(QStringLiteral("commitMs"), stopwatch.elapsed() - placedAt);
    AppLog::info(kBackupComponent, QStringLiteral("stored"), data);
    publish(upload, displayName, size, TransferState::done, path);

    if (upload.kind == ResourceKind::photo) {
        MotionPhotoService motion(session()->store());
        co_await motion.splitSafely(upload.deviceId, upload.assetId);
    }
    queueAlbumCopies(upload.deviceId, {upload.assetId});
    co_return path;
}

QCoro::Task<QString> IncomingUploads::targetFor(UploadSession upload, QString deviceName, QString fallbackExtension) {
    const QString deviceFolder = co_await store().resources().deviceFolderFor(upload.deviceId, deviceName);
    const std::pair<QString, QString> at = co_await folderAndStem(upload, deviceFolder);
    QString extension = extensionUpper(upload.filename);
    if (extension.isEmpty()) extension = fallbackExtension;
    QCoro::Task<QString> naming = freeName(at.first, at.second, upload.assetId, extension, upload.kind, upload.takenAt);
    co_return co_await std::move(naming);
}

QCoro::Task<QString> IncomingUploads::place(UploadSession upload, QString deviceName, QString sha256, qint64 size) {
    const QString target = co_await targetFor(upload, deviceName, QStringLiteral("BIN"));
    const PathClaim claim(*this, target);
    const QString file = writablePath(target);
    // The row first, then the rename: a program stopped in between leaves the part file and its pending
    // row, which the next open uses to finish the rename.
    const QStringList settling = placedUploads_.values();
    co_await store().uploads().recordUploadedFile(upload, target, sha256, size, settling);
    for (const QString& uploadId : settling) placedUploads_.remove(uploadId);
    crashPoint("upload.row_written");
    auto move = [part = partFile(upload.uploadId), file, takenAt = upload.takenAt] {
        moveIntoPlace(part, file, takenAt);
    };
    std::exception_ptr failure;
    try {
        co_await onThreadPool(std::move(move));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The row would name a file that is not there while the part file waits: it goes, so that plans
        // ask for the file again and a retry places it under the same name.
        co_await store().uploads().withdrawUploadedFile(upload, target);
        std::rethrow_exception(failure);
    }
    crashPoint("upload.moved");
    co_return target;
}

QCoro::Task<std::optional<QString>> IncomingUploads::recoveredMatch(UploadSession upload, QString deviceName,
                                                                    QString sha256, qint64 size) {
    const QList<ItemFile> files = co_await store().lookups().itemFiles(upload.deviceId, upload.assetId);
    if (!files.isEmpty()) co_return std::nullopt;
    const QString deviceFolder = co_await store().resources().deviceFolderFor(upload.deviceId, deviceName);
    const std::optional<RecoveredFile> found = co_await store().lookups().findRecoveredFile(sha256, size, deviceFolder);
    if (!found) co_return std::nullopt;
    co_await store().uploads().commitAsOrigin(upload, found->item);
    co_return found->path;
}

QCoro::Task<bool> IncomingUploads::sharedFits(UploadSession upload, QString path) {
    const QList<ItemFile> files = co_await store().lookups().itemFiles(upload.deviceId, upload.assetId);
    if (files.isEmpty()) co_return true;
    const QString& first = files.first().path;
    co_return folderOf(path) == folderOf(first) && stemOf(lastSegment(path)) == stemOf(lastSegment(first));
}

QCoro::Task<std::pair<QString, QString>> IncomingUploads::folderAndStem(UploadSession upload, QString deviceFolder) {
    TL_ASSERT_THREAD(affinity_);
    const QList<ItemFile> files = co_await store().lookups().itemFiles(upload.deviceId, upload.assetId);
    if (!files.isEmpty()) {
        // Beside the item's first file under its stem: a live photo's video so lands beside its still.
        const QString& first = files.first().path;
        co_return std::pair(folderOf(first), stemOf(lastSegment(first)));
    }
    const LibraryLayout layout = co_await store().settings().readLayout();
    QString folder;
    if (const std::optional<QString> dated = datedFolderFor(layout, deviceFolder, upload.takenAt)) {
        folder = *dated;
    } else {
        QStringList albums = co_await store().uploads().phoneAlbumsOf(upload.deviceId, upload.assetId);
        albums.sort();
        folder = albums.isEmpty() ? albumFolderFor(deviceFolder, {}) : albums.first();
    }
    co_return std::pair(folder, canonicalStem(upload.assetId, upload.takenAt));
}

QCoro::Task<QString> IncomingUploads::freeName(QString folder, QString stem, QString assetId, QString extension,
                                               ResourceKind kind, DateTime takenAt) {
    TL_ASSERT_THREAD(affinity_);
    QString name = buildFileName(stem, kind, extension);
    for (int collision = 1;; ++collision) {
        const QString path = joinRelative(folder, name);
        if (!claimedPaths_.contains(path) && !pathExists(absolutePath(path)) &&
            !(co_await store().resources().isPathKnown(path)) && !claimedPaths_.contains(path))
            co_return path;
        name = buildFileName(canonicalStem(assetId, takenAt, collision), kind, extension);
    }
}

QCoro::Task<ItemFile> IncomingUploads::copyVerified(ItemFile source, QString target) {
    TL_ASSERT_THREAD(affinity_);
    const QString incoming = incomingFolder();
    makeFolderWithParents(incoming);
    // Copies run one after the other on the job chain; the time names a free file all the same.
    qint64 micros = session()->time()->now().micros;
    QString temporary;
    do {
        temporary = incoming + QStringLiteral("/copy-") + QString::number(micros++) + QStringLiteral(".part");
    } while (pathExists(temporary));
    const QString to = writablePath(target);
    std::exception_ptr failure;
    try {
        QCoro::Task<void> copying = copyFileDurably(absolutePath(source.path), temporary);
        co_await std::move(copying);
        QCoro::Task<QString> hashing = fileSha256(temporary);
        const QString sha256 = co_await std::move(hashing);
        if (sha256 != source.sha256)
            throw StateError((QStringLiteral("Copy of ") + source.path + QStringLiteral(" does not match")).toStdString());
        auto move = [temporary, to, takenAt = source.takenAt] { moveIntoPlace(temporary, to, takenAt); };
        co_await onThreadPool(std::move(move));
        co_return ItemFile{source.kind, target, source.size, sha256, source.takenAt};
    } catch (...) {
        failure = std::current_exception();
    }
    QCoro::Task<void> removing = removeQuietly(temporary);
    co_await std::move(removing);
    std::rethrow_exception(failure);
}

void IncomingUploads::queueTwinCopies(QList<TwinPair> pairs, QString deviceName) {
    TL_ASSERT_THREAD(affinity_);
    enqueue([self = shared_from_this(), pairs, deviceName] { return self->adoptTwins(pairs, deviceName); });
}

QCoro::Task<void> IncomingUploads::adoptTwins(QList<TwinPair> pairs, QString deviceName) {
    for (const TwinPair& pair : pairs) {
        const UploadSession& upload = pair.upload;
        try {
            const QString target = co_await targetFor(upload, deviceName, QStringLiteral("MP4"));
            const PathClaim claim(*this, target);
            const ItemFile copy = co_await copyVerified(pair.twin.file, target);
            co_await store().resources().attachPairedVideo(upload, copy, pair.twin.assetId);
            if (co_await store().settings().readLayout() == LibraryLayout::albums)
                co_await copyToAlbums(upload.deviceId, upload.assetId);
            AppLog::info(kBackupComponent, QStringLiteral("paired video copied in"),
                         {{QStringLiteral("asset"), upload.assetId.left(8)},
                          {QStringLiteral("twin"), pair.twin.assetId.left(8)},
                          {QStringLiteral("size"), pair.twin.file.size}});
        } catch (...) {
            AppLog::warning(kBackupComponent, QStringLiteral("paired video copy failed; will upload"),
                            {{QStringLiteral("asset"), upload.assetId.left(8)}}, errorText(std::current_exception()),
                            stackTrace());
            twinFailures_.insert(upload.deviceId + QLatin1Char('|') + upload.assetId);
        }
    }
}

}  // namespace tl
