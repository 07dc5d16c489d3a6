// Album copies and album following: in the layout "albums" an item's files lie in one of its phone album
// folders and every other one holds verified copies; when the phone reports that the item left albums,
// its files are kept only where it still belongs.

#include "app/core/app_log.h"
#include "app/core/fs/file_copy.h"
#include "app/core/fs/file_system.h"
#include "app/core/pool_task.h"
#include "app/core/utilities.h"
#include "app/database/store/library_path.h"
#include "app/database/store/library_store.h"
#include "app/database/store/library_store_deletes.h"
#include "app/database/store/library_store_listings.h"
#include "app/database/store/library_store_lookups.h"
#include "app/database/store/library_store_private.h"
#include "app/database/store/library_store_resources.h"
#include "app/database/store/library_store_settings.h"
#include "app/database/store/library_store_uploads.h"
#include "app/library_layout/library_files.h"
#include "app/library_layout/library_folder.h"
#include "app/servers/uploads/incoming_uploads.h"
#include "app/servers/uploads/incoming_uploads_private.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace tl {
namespace {

// The extension of a library path without its dot.
QString bareExtension(const QString& path) { return extensionOf(lastSegment(path)).mid(1); }

// Matches the direct parent folder exactly, so a copy in a subfolder of `folder` is not found. The
// order of `copies` is kept, which lets callers take the first match as the one that names the
// stem.
QList<ItemFile> copiesIn(const QList<ItemFile>& copies, const QString& folder) {
    QList<ItemFile> found;
    for (const ItemFile& copy : copies)
        if (folderOf(copy.path) == folder) found << copy;
    return found;
}

bool hasKind(const QList<ItemFile>& files, ResourceKind kind) {
    return std::any_of(files.cbegin(), files.cend(), [kind](const ItemFile& file) { return file.kind == kind; });
}

// Deletes each folder that holds nothing but leftovers, then its parents likewise, up to the device folder,
// which stays. Folders reached through a link are left alone. Blocking.
void removeEmptyFoldersNow(const QString& root, const QSet<QString>& folders, const QString& deviceFolder) {
    // Each folder is taken by value because the loop below rewrites it while climbing.
    for (QString folder : folders) {
        // The slash keeps the climb inside the device folder: with "Phone" as the limit,
        // "Phone/A/B" is tried, then "Phone/A", and the climb ends at "Phone", while "Phone2/A" is
        // never touched.
        while (folder != deviceFolder && folder.startsWith(deviceFolder + QLatin1Char('/'))) {
            const std::optional<QString> path = resolveLibraryPath(root, folder);
            if (!path || !staysInLibrary(root, folder)) break;
            // A folder that is already gone is not an obstacle; the climb goes on with its parent.
            if (QFileInfo(*path).isDir()) {
                // Hidden and system entries must be listed too, since a folder counts as empty
                // only when everything in it is known to be a leftover.
                const QFileInfoList entries =
                    QDir(*path).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
                // Any subfolder or real file ends the climb before anything is deleted. An empty
                // listing passes the test, so a bare folder goes straight to rmdir.
                if (!std::all_of(entries.cbegin(), entries.cend(),
                                 [](const QFileInfo& entry) { return entry.isFile() && !isRealFolderEntry(entry.fileName()); }))
                    break;
                for (const QFileInfo& entry : entries) QFile::remove(entry.filePath());
                // rmdir refuses a folder that is not empty, so a file that appeared after the
                // listing, or a leftover that could not be deleted, keeps the folder and its
                // parents.
                if (!QDir().rmdir(*path)) break;
            }
            folder = folderOf(folder);
        }
    }
}

}  // namespace

void IncomingUploads::queueAlbumCopies(QString deviceId, QStringList assetIds) {
    TL_ASSERT_THREAD(affinity_);
    if (assetIds.isEmpty()) return;
    // The captured shared pointer keeps the area alive while the job waits in the chain.
    enqueue([self = shared_from_this(), deviceId, assetIds] { return self->albumCopiesJob(deviceId, assetIds); });
}

void IncomingUploads::queueAlbumPrune(QString deviceId, QStringList assetIds) {
    TL_ASSERT_THREAD(affinity_);
    if (assetIds.isEmpty()) return;
    enqueue([self = shared_from_this(), deviceId, assetIds] { return self->albumPruneJob(deviceId, assetIds); });
}

QCoro::Task<void> IncomingUploads::albumCopiesJob(QString deviceId, QStringList assetIds) {
    // The layout is read when the job runs, not when it was queued, so a change of layout in
    // between turns the job into a no-op.
    if (co_await store().settings().readLayout() != LibraryLayout::albums) co_return;
    for (const QString& assetId : assetIds) {
        // Caught per item, so that one failing item does not keep the rest from being copied.
        try {
            co_await copyToAlbums(deviceId, assetId);
        } catch (...) {
            AppLog::warning(kBackupComponent, QStringLiteral("album copy failed"),
                            {{QStringLiteral("asset"), assetId.left(8)}}, errorText(std::current_exception()));
        }
    }
}

// Fills gaps only: in each album folder it copies just the kinds that have no copy row there, so
// running it again for the same item adds nothing once all are present.
QCoro::Task<void> IncomingUploads::copyToAlbums(QString deviceId, QString assetId) {
    TL_ASSERT_THREAD(affinity_);
    const QList<ItemFile> files = co_await store().lookups().itemFiles(deviceId, assetId);
    // The check for no files also guards the `files.first()` below. An item about to change
    // between the private and the normal folders is left alone, as its paths are not settled.
    if (files.isEmpty() || co_await store().privateSpace().isPrivateMovePending(deviceId, assetId)) co_return;
    const bool isPrivate = co_await store().privateSpace().isPrivate(deviceId, assetId);
    const QString home = folderOf(files.first().path);
    const QList<ItemFile> copies = co_await store().lookups().itemCopies(deviceId, assetId);
    const QStringList albums = co_await store().uploads().phoneAlbumsOf(deviceId, assetId);
    int made = 0;
    for (QString album : albums) {
        // Mapped before the comparison with the home folder, so that a private item's copies are
        // compared with, and written to, private folders.
        if (isPrivate) album = toPrivatePath(album);
        if (album == home) continue;
        QList<ItemFile> present = copiesIn(copies, album);
        // Copies already in this album set the stem, so a video added later gets the name of the
        // photo beside it; without any, the main file's stem is tried first.
        QString stem = stemOf(lastSegment((present.isEmpty() ? files : present).first().path));
        for (const ItemFile& file : files) {
            if (hasKind(present, file.kind)) continue;
            const QString target =
                co_await freeName(album, stem, assetId, bareExtension(file.path), file.kind, file.takenAt);
            // Claimed with no await since freeName returned; otherwise another placement could
            // pick the same name while this copy is being written.
            const PathClaim claim(*this, target);
            // The item's further files share the stem of its first copy here.
            stem = stemOf(lastSegment(target));
            const ItemFile copy = co_await copyVerified(file, target);
            // The row is written after the verified file is in place, so it does not name a
            // half-written copy.
            co_await store().resources().upsertCopy(deviceId, assetId, copy);
            present << copy;
            ++made;
        }
    }
    if (made > 0)
        AppLog::debug(kBackupComponent, QStringLiteral("album copies"),
                      {{QStringLiteral("asset"), shortId(assetId)}, {QStringLiteral("files"), made}});
}

QCoro::Task<void> IncomingUploads::albumPruneJob(QString deviceId, QStringList assetIds) {
    if (co_await store().settings().readLayout() != LibraryLayout::albums) co_return;
    int changed = 0;
    for (const QString& assetId : assetIds) {
        try {
            if (co_await pruneAlbums(deviceId, assetId)) ++changed;
        } catch (...) {
            AppLog::warning(kBackupComponent, QStringLiteral("album prune failed"),
                            {{QStringLiteral("asset"), assetId.left(8)}}, errorText(std::current_exception()));
        }
    }
    AppLog::info(kBackupComponent, QStringLiteral("albums followed phone"),
                 {{QStringLiteral("assets"), int(assetIds.size())}, {QStringLiteral("changed"), changed}});
}

// Works in three stages: find the folders the item belongs to, move the main files' rows if their
// folder is not among them, then drop the copies elsewhere. Rows change along the way, but old
// files are merely collected in `removed` and deleted from disk at the end, after the main files
// have been checked.
QCoro::Task<bool> IncomingUploads::pruneAlbums(QString deviceId, QString assetId) {
    TL_ASSERT_THREAD(affinity_);
    QList<ItemFile> files = co_await store().lookups().itemFiles(deviceId, assetId);
    const QMap<QString, QString> deviceFolders = co_await store().listings().deviceFolders();
    QString deviceFolder = deviceFolders.value(deviceId);
    if (files.isEmpty() || deviceFolder.isEmpty()) co_return false;
    if (co_await store().privateSpace().isPrivateMovePending(deviceId, assetId)) co_return false;
    // The private form then serves both as the fallback target and as the limit for removing empty
    // folders.
    if (co_await store().privateSpace().isPrivate(deviceId, assetId)) deviceFolder = toPrivatePath(deviceFolder);
    const bool privateFolders = isPrivatePath(deviceFolder);

    QSet<QString> targets;
    const QStringList albums = co_await store().uploads().phoneAlbumsOf(deviceId, assetId);
    for (const QString& album : albums) targets.insert(privateFolders ? toPrivatePath(album) : album);
    // An item in no album goes to the device folder itself. This also guarantees that there is a
    // first target below.
    if (targets.isEmpty()) targets.insert(deviceFolder);
    const QList<ItemFile> copies = co_await store().lookups().itemCopies(deviceId, assetId);
    const QString home = folderOf(files.first().path);
    // A file the user placed keeps the item's home folder.
    if (co_await store().lookups().hasPlacedFiles(deviceId, assetId)) targets.insert(home);

    QStringList removed;
    if (!targets.contains(home)) {
        // The main files lie in a folder the item left: promote a complete, intact set of copies, or copy
        // the files anew into the first folder it still belongs to.
        QStringList sorted(targets.cbegin(), targets.cend());
        // A set has no fixed order; sorting makes the chosen folder predictable, for example
        // "Phone/A" before "Phone/B".
        sorted.sort();
        std::optional<QString> chosen;
        for (const QString& folder : sorted) {
            const QList<ItemFile> inFolder = copiesIn(copies, folder);
            // Kinds are compared before any hashing, as that needs no disk access. For an item
            // with a photo and a video, a folder holding just the photo is ruled out here without
            // reading a file.
            bool complete = std::all_of(files.cbegin(), files.cend(),
                                        [&inFolder](const ItemFile& file) { return hasKind(inFolder, file.kind); });
            for (const ItemFile& copy : inFolder)
                if (complete) complete = co_await verifyCopy(copy);
            if (complete) {
                chosen = folder;
                break;
            }
        }
        const QString& first = sorted.first();
        QString stem;
        if (!chosen) {
            // No folder had a full, intact set, so whatever copies the first one holds give up
            // their rows and are replaced by fresh ones. Their files stay on disk for now.
            for (const ItemFile& copy : copiesIn(copies, first)) {
                co_await store().resources().deleteCopy(deviceId, assetId, copy.path);
                removed << copy.path;
            }
            stem = co_await freeStemIn(first, files, assetId);
        }
        QList<ItemFile> moved;
        for (const ItemFile& file : files) {
            ItemFile now;
            if (!chosen) {
                const QString target = joinRelative(first, buildFileName(stem, file.kind, bareExtension(file.path)));
                const PathClaim claim(*this, target);
                now = co_await copyVerified(file, target);
            } else {
                const QList<ItemFile> inChosen = copiesIn(copies, *chosen);
                // The search cannot miss: a folder is chosen only if it has a copy of each main
                // file's kind.
                now = *std::find_if(inChosen.cbegin(), inChosen.cend(),
                                    [&file](const ItemFile& copy) { return copy.kind == file.kind; });
                // The copy's row goes first because the same path becomes the main file's path in
                // the next step.
                co_await store().resources().deleteCopy(deviceId, assetId, now.path);
            }
            co_await store().resources().moveResourcePath(deviceId, assetId, file.kind, now.path);
            moved << now;
            removed << file.path;
        }
        // From here on the checks apply to the new locations, not to the ones the item left.
        files = moved;
    }

    // Nothing is deleted unless every main file is in place.
    for (const ItemFile& file : files) {
        // A missing or unreadable file gives no length and counts as not in place, like one of the
        // wrong size.
        const std::optional<qint64> length = fileLength(absolutePath(file.path));
        if (length && *length == file.size) continue;
        AppLog::warning(kBackupComponent, QStringLiteral("album prune stopped: file not in place"),
                        {{QStringLiteral("asset"), shortId(assetId)}, {QStringLiteral("kind"), dbName(file.kind)}});
        // No file has been deleted at this point. The result is true if rows were already changed
        // above.
        co_return !removed.isEmpty();
    }
    QSet<QString> mainPaths;
    for (const ItemFile& file : files) mainPaths.insert(file.path);
    for (const ItemFile& copy : copies) {
        // `copies` was read before any promotion, so it can still list paths that have since
        // become main files or were already given up.
        if (targets.contains(folderOf(copy.path)) || removed.contains(copy.path) || mainPaths.contains(copy.path))
            continue;
        co_await store().resources().deleteCopy(deviceId, assetId, copy.path);
        removed << copy.path;
    }
    if (removed.isEmpty()) co_return false;
    // The files must be gone before their folders are examined, or those folders would still look
    // occupied.
    co_await removeFiles(removed);
    QSet<QString> folders;
    for (const QString& path : removed) folders.insert(folderOf(path));
    co_await removeEmptyFolders(folders, deviceFolder);
    co_return true;
}

// The length is compared first, so that a missing or truncated copy is rejected without hashing
// the whole file.
QCoro::Task<bool> IncomingUploads::verifyCopy(ItemFile copy) {
    const QString file = absolutePath(copy.path);
    if (fileLength(file) != copy.size) co_return false;
    QCoro::Task<QString> hashing = fileSha256(file);
    co_return co_await std::move(hashing) == copy.sha256;
}

// Finds one stem that is free for all the files together, so a photo and its video keep matching
// names. If the photo's name is free but the video's is taken, both move on to the canonical stem
// with collision 1, then 2, until every name fits.
QCoro::Task<QString> IncomingUploads::freeStemIn(QString folder, QList<ItemFile> files, QString assetId) {
    const ItemFile& first = files.first();
    for (int collision = 0;; ++collision) {
        const QString stem = collision == 0 ? stemOf(lastSegment(first.path))
                                            : canonicalStem(assetId, first.takenAt, collision);
        bool free = true;
        for (const ItemFile& file : files) {
            const QString path = joinRelative(folder, buildFileName(stem, file.kind, bareExtension(file.path)));
            free = free && !pathExists(absolutePath(path)) && !claimedPaths_.contains(path);
        }
        if (free) co_return stem;
    }
}

QCoro::Task<void> IncomingUploads::removeEmptyFolders(QSet<QString> folders, QString deviceFolder) {
    // The work gets its own copies of the root and the folders, so the pool thread touches no
    // member of the area.
    auto remove = [root = root_, folders, deviceFolder] { removeEmptyFoldersNow(root, folders, deviceFolder); };
    co_await onThreadPool(std::move(remove));
}

// Deletes in two steps: the paths are first queued in a database transaction, then the pending
// deletes are processed. The second call takes no paths and works from the queue, so the
// transaction has to finish before it.
QCoro::Task<void> IncomingUploads::removeFiles(QStringList paths) {
    auto journal = [paths](DatabaseConnection& connection) { return StoreDeletes::queueFileDeletes(connection, paths); };
    QCoro::Task<QStringList> journalling = store().database().transaction(std::move(journal));
    co_await std::move(journalling);
    co_await store().deletes().processPendingDeletes();
}

}  // namespace tl
