#include "app/library/incoming_placement.h"

#include "app/core/app_log.h"
#include "app/core/fs/file_system.h"
#include "app/core/pool_task.h"
#include "app/core/utilities.h"
#include "app/database/store/library_path.h"
#include "app/database/store/library_store.h"
#include "app/database/store/library_store_listings.h"
#include "app/database/store/library_store_lookups.h"
#include "app/database/store/library_store_uploads.h"
#include "app/library/file_copy.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <system_error>

namespace tl {

void makeFolderWithParents(const QString& folder) {
    if (!QDir().mkpath(folder))
        throw std::system_error(std::make_error_code(std::errc::io_error),
                                "Cannot create the folder " + folder.toStdString());
}

void moveIntoPlace(const QString& file, const QString& target, const DateTime& takenAt) {
    setModificationTime(file, takenAt);
    makeFolderWithParents(QFileInfo(target).path());
    renameNoReplaceDurably(file, target);
}

namespace {

// The item's row of the upload's kind with the file it names, when that stays in the library.
struct UploadTarget {
    ItemFile row;
    QString file;
};

QCoro::Task<std::optional<UploadTarget>> uploadTarget(std::shared_ptr<LibraryStore> store, UploadSession upload) {
    const QList<ItemFile> files = co_await store->lookups().itemFiles(upload.deviceId, upload.assetId);
    const auto row = std::find_if(files.cbegin(), files.cend(),
                                  [&upload](const ItemFile& file) { return file.kind == upload.kind; });
    if (row == files.cend()) co_return std::nullopt;
    const QString root = store->root();
    const std::optional<QString> file = resolveLibraryPath(root, row->path);
    if (!file || !staysInLibrary(root, row->path)) co_return std::nullopt;
    co_return UploadTarget{*row, *file};
}

bool isPlaced(const UploadSession& upload, const UploadTarget& target) {
    return target.row.size == upload.sizeHint && QFileInfo(target.file).isFile();
}

}  // namespace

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
        if (row.size != QFileInfo(*part).size()) continue;
        const LogData data{{QStringLiteral("upload"), shortId(upload.uploadId)}, {QStringLiteral("path"), row.path}};
        try {
            if (pathExists(target->file)) continue;
            if (co_await fileSha256(*part) != row.sha256) continue;
            auto move = [file = *part, to = target->file, takenAt = row.takenAt] { moveIntoPlace(file, to, takenAt); };
            co_await onThreadPool(std::move(move));
        } catch (const std::exception& error) {
            AppLog::warning(QStringLiteral("backup"), QStringLiteral("placement not finished"), data,
                            errorText(error));
            continue;
        }
        co_await store->uploads().deletePendingUpload(upload.uploadId);
        AppLog::info(QStringLiteral("backup"), QStringLiteral("placement finished"), data);
    }
}

QCoro::Task<void> sweepIncomingAtOpen(std::shared_ptr<LibraryStore> store) {
    co_await finishInterruptedPlacements(store);
    co_await store->uploads().sweepIncomingUploads(StoreUploads::SweepScope::atOpen);
}

}  // namespace tl
