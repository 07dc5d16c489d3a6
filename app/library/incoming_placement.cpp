#include "app/library/incoming_placement.h"

#include "app/core/app_log.h"
#include "app/core/utilities.h"
#include "app/database/store/library_path.h"
#include "app/database/store/library_store.h"
#include "app/library/file_copy.h"
#include "app/library/pool_task.h"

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
    renameWithoutReplacing(file, target);
}

QCoro::Task<void> finishInterruptedPlacements(std::shared_ptr<LibraryStore> store) {
    const QString root = store->root();
    const QList<UploadSession> uploads = co_await store->pendingUploads();
    for (const UploadSession& upload : uploads) {
        const std::optional<QString> part = uploadPartFile(root, upload.uploadId);
        if (!part) continue;
        const QList<ItemFile> files = co_await store->itemFiles(upload.deviceId, upload.assetId);
        const auto row = std::find_if(files.cbegin(), files.cend(),
                                      [&upload](const ItemFile& file) { return file.kind == upload.kind; });
        if (row == files.cend()) continue;
        const std::optional<QString> target = resolveLibraryPath(root, row->path);
        if (!target || !staysInLibrary(root, row->path)) continue;
        if (!QFileInfo(*part).isFile()) {
            // Placed, and its pending row left for a later transaction that never came: no plan asks for it.
            if (row->size == upload.sizeHint && QFileInfo(*target).isFile())
                co_await store->deletePendingUpload(upload.uploadId);
            continue;
        }
        if (row->size != QFileInfo(*part).size() || QFileInfo(*target).exists() || QFileInfo(*target).isSymLink())
            continue;
        const LogData data{{QStringLiteral("upload"), shortId(upload.uploadId)}, {QStringLiteral("path"), row->path}};
        try {
            if (co_await fileSha256(*part) != row->sha256) continue;
            auto move = [file = *part, to = *target, takenAt = row->takenAt] { moveIntoPlace(file, to, takenAt); };
            co_await onThreadPool(std::move(move));
        } catch (const std::exception& error) {
            AppLog::warning(QStringLiteral("backup"), QStringLiteral("placement not finished"), data,
                            errorText(error));
            continue;
        }
        co_await store->deletePendingUpload(upload.uploadId);
        AppLog::info(QStringLiteral("backup"), QStringLiteral("placement finished"), data);
    }
}

QCoro::Task<void> sweepIncomingAtOpen(std::shared_ptr<LibraryStore> store) {
    co_await finishInterruptedPlacements(store);
    co_await store->sweepIncomingUploads(StoreUploads::SweepScope::atOpen);
}

}  // namespace tl
