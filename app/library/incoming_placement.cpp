/*
 * Moves uploaded files from the incoming folder to their place in the library and clears away what
 * is left over. A pending row in the store can outlive the move it belongs to, so the code
 * compares rows with the files on disk before it finishes a placement, drops a row or deletes a
 * part file. At opening, interrupted placements are finished first and the sweep follows. Hashing,
 * moving and deleting run on the thread pool, while the coroutines wait for them and for the
 * store.
 */
#include "app/library/incoming_placement.h"

#include "app/core/app_log.h"
#include "app/core/fs/file_copy.h"
#include "app/core/fs/file_system.h"
#include "app/core/pool_task.h"
#include "app/core/utilities.h"
#include "app/database/store/library_path.h"
#include "app/database/store/library_store.h"
#include "app/database/store/library_store_listings.h"
#include "app/database/store/library_store_lookups.h"
#include "app/database/store/library_store_uploads.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <system_error>

namespace tl {

void makeFolderWithParents(const QString& folder) {
    // mkpath also succeeds when the folder exists already, so callers need not check.
    if (!QDir().mkpath(folder))
        throw std::system_error(std::make_error_code(std::errc::io_error),
                                "Cannot create the folder " + folder.toStdString());
}

void moveIntoPlace(const QString& file, const QString& target, const DateTime& takenAt) {
    // The rename is the last step: the file gets its date and the target its folder beforehand, so
    // a failure in either leaves nothing under the target's name.
    setModificationTime(file, takenAt);
    makeFolderWithParents(QFileInfo(target).path());
    renameNoReplaceDurably(file, target);
}

namespace {

const QString kBackupComponent = QStringLiteral("backup");
const QString kPartSuffix = QStringLiteral(".part");
// How long an upload waits for a plan to ask for it again before it expires.
constexpr qint64 kUploadLifetimeSeconds = 7 * 24 * 3600;

// Deletes the files of a folder by name; gives how many went.
int deleteFilesIn(const QString& folder, const QStringList& names) {
    int deleted = 0;
    // A file that is gone already or cannot be deleted is not counted and does not stop the rest.
    for (const QString& name : names)
        if (QFile::remove(QDir(folder).filePath(name))) ++deleted;
    return deleted;
}

// The names of the files directly in the folder that the sweep may take for orphans, as its scope allows: the
// part files as upload ids, and the temporary files apart.
std::pair<QStringList, QStringList> sweepCandidates(const QString& root, IncomingSweep scope) {
    QStringList partIds, temporaries;
    // At opening, any name ending in ".part" is a candidate, and so are the private temporary
    // files. At other times a part file counts only if uploadPartFile accepts its id, and
    // temporary files are left alone.
    const bool atOpen = scope == IncomingSweep::atOpen;
    for (const QFileInfo& entry :
         QDir(incomingFolderOf(root)).entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QString name = entry.fileName();
        if (name.endsWith(kPartSuffix)) {
            // "abc.part" gives the id "abc", which can be looked up in the store; the sweep puts
            // the suffix back to delete the file.
            const QString id = name.chopped(kPartSuffix.size());
            if (atOpen || uploadPartFile(root, id)) partIds << id;
        } else if (atOpen && name.startsWith(QLatin1String("private-")) && name.endsWith(QLatin1String(".tmp"))) {
            temporaries << name;
        }
    }
    return {partIds, temporaries};
}

// The item's row of the upload's kind with the file it names, when that stays in the library.
struct UploadTarget {
    ItemFile row;
    QString file;
};

// Takes its arguments by value, because the coroutine is suspended at the store's answer and
// references could dangle by then. The result is empty when the item has no row of this kind or
// the row's path is refused.
QCoro::Task<std::optional<UploadTarget>> uploadTarget(std::shared_ptr<LibraryStore> store, UploadSession upload) {
    const QList<ItemFile> files = co_await store->lookups().itemFiles(upload.deviceId, upload.assetId);
    const auto row = std::find_if(files.cbegin(), files.cend(),
                                  [&upload](const ItemFile& file) { return file.kind == upload.kind; });
    if (row == files.cend()) co_return std::nullopt;
    const QString root = store->root();
    const std::optional<QString> file = resolveLibraryPath(root, row->path);
    // Both checks come before any use of the path, so callers do not look at or move to a place
    // outside the library on the word of a stored row.
    if (!file || !staysInLibrary(root, row->path)) co_return std::nullopt;
    co_return UploadTarget{*row, *file};
}

// Compares the size in the row with the upload's hint, not with the size on disk; the file itself
// only has to exist. A row of 500 bytes and a hint of 500 count as placed once the file is there,
// a hint of 400 does not.
bool isPlaced(const UploadSession& upload, const UploadTarget& target) {
    return target.row.size == upload.sizeHint && QFileInfo(target.file).isFile();
}

}  // namespace

// Asking also tidies up: the pending row of an upload found in place is deleted on the way. An
// upload without a usable target counts as unplaced.
QCoro::Task<QList<UploadSession>> unplacedUploads(std::shared_ptr<LibraryStore> store) {
    const QList<UploadSession> uploads = co_await store->listings().pendingUploads();
    QList<UploadSession> unplaced;
    for (const UploadSession& upload : uploads) {
        QCoro::Task<std::optional<UploadTarget>> finding = uploadTarget(store, upload);
        const std::optional<UploadTarget> target = co_await std::move(finding);
        if (target && isPlaced(upload, *target))
            co_await store->uploads().deletePendingUpload(upload.uploadId);
        else
            unplaced << upload;
    }
    co_return unplaced;
}

// Finishes a move when the item's row is there but the bytes still lie in the part file. Size,
// free target and digest must all fit; an upload that fails one of these is passed over with its
// row and part file untouched.
QCoro::Task<void> finishInterruptedPlacements(std::shared_ptr<LibraryStore> store) {
    const QString root = store->root();
    const QList<UploadSession> uploads = co_await store->listings().pendingUploads();
    for (const UploadSession& upload : uploads) {
        const std::optional<QString> part = uploadPartFile(root, upload.uploadId);
        if (!part) continue;
        QCoro::Task<std::optional<UploadTarget>> finding = uploadTarget(store, upload);
        const std::optional<UploadTarget> target = co_await std::move(finding);
        if (!target) continue;
        if (!QFileInfo(*part).isFile()) {
            // Placed, and its pending row left for a later transaction that never came: no plan asks for it.
            if (isPlaced(upload, *target)) co_await store->uploads().deletePendingUpload(upload.uploadId);
            continue;
        }
        const ItemFile& row = target->row;
        // The cheap test comes first: a part file with 300 of the row's 500 bytes is passed over
        // without being hashed.
        if (row.size != QFileInfo(*part).size()) continue;
        const LogData data{{QStringLiteral("upload"), shortId(upload.uploadId)}, {QStringLiteral("path"), row.path}};
        try {
            // A file already at the target is left as it is, and looking before hashing saves
            // reading the whole part file.
            if (pathExists(target->file)) continue;
            // An equal size does not prove equal content, so the digest decides.
            if (co_await fileSha256(*part) != row.sha256) continue;
            // The closure owns copies of all it needs, so the pool thread does not reach into the
            // coroutine's variables.
            auto move = [file = *part, to = target->file, takenAt = row.takenAt] { moveIntoPlace(file, to, takenAt); };
            co_await onThreadPool(std::move(move));
        } catch (const std::exception& error) {
            // One failure does not stop the other uploads. The pending row stays, so a later run
            // can try again.
            AppLog::warning(kBackupComponent, QStringLiteral("placement not finished"), data, errorText(error));
            continue;
        }
        // The row goes after the move. The other way round, a crash in between would leave a full
        // part file without a row, which the sweep takes for an orphan. A crash after the move
        // leaves only the row, which the branch for a missing part file removes.
        co_await store->uploads().deletePendingUpload(upload.uploadId);
        AppLog::info(kBackupComponent, QStringLiteral("placement finished"), data);
    }
}

QCoro::Task<void> sweepIncomingUploads(std::shared_ptr<LibraryStore> store, IncomingSweep scope) {
    const QString root = store->root();
    const QString folder = incomingFolderOf(root);
    // Without the folder there is nothing to delete, and stale rows stay in the store as well.
    if (!QFileInfo(folder).isDir()) co_return;
    const QStringList expired =
        co_await store->uploads().takeStaleUploads(store->now().addSeconds(-kUploadLifetimeSeconds));
    QStringList expiredParts;
    for (const QString& id : expired)
        if (uploadPartFile(root, id)) expiredParts << id + kPartSuffix;
    // Expired parts are deleted before the listing, so they do not turn up again as orphans. One
    // that could not be deleted is listed and gets a second try below.
    auto list = [root, folder, scope, expiredParts] {
        deleteFilesIn(folder, expiredParts);
        return sweepCandidates(root, scope);
    };
    const std::pair<QStringList, QStringList> candidates = co_await onThreadPool(std::move(list));
    // Asked after the listing on purpose. In the reverse order, an upload begun in between would
    // have its part file listed but its id not among the pending ones, and the file would be
    // deleted.
    const QSet<QString> pending = co_await store->uploads().pendingUploadIds(candidates.first);
    // Temporary files have no row to be checked against, so they are orphans as they stand.
    QStringList orphans = candidates.second;
    for (const QString& id : candidates.first)
        if (!pending.contains(id)) orphans << id + kPartSuffix;
    int deleted = 0;
    if (!orphans.isEmpty()) {
        auto remove = [folder, orphans] { return deleteFilesIn(folder, orphans); };
        deleted = co_await onThreadPool(std::move(remove));
    }
    // The two numbers count different things: expired is rows taken from the store, orphans is
    // files really deleted.
    if (!expired.isEmpty() || deleted > 0)
        AppLog::info(kBackupComponent, QStringLiteral("swept partial uploads"),
                     {{QStringLiteral("expired"), int(expired.size())}, {QStringLiteral("orphans"), deleted}});
}

QCoro::Task<void> sweepIncomingAtOpen(std::shared_ptr<LibraryStore> store) {
    // Has to come before the sweep, which may expire an upload whose complete part file lacks
    // nothing but the move, and would delete that file.
    co_await finishInterruptedPlacements(store);
    co_await sweepIncomingUploads(std::move(store), IncomingSweep::atOpen);
}

}  // namespace tl
