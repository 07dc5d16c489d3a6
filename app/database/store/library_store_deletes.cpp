// Deleting items for good and the journal of file deletes.

#include "app/core/app_log.h"
#include "app/database/store/library_path.h"
#include "app/database/store/library_store.h"
#include "app/database/store/store_sql.h"

#include <QFile>

#include <filesystem>
#include <system_error>

namespace tl {
namespace {

const QString kOfItemAsTarget = QStringLiteral("item_device_id = ? AND item_asset_id = ?");

QString osErrorText(const std::error_code& error) {
    return QString::fromStdString(error.message()) + QStringLiteral(" (errno ") + QString::number(error.value()) +
           QLatin1Char(')');
}

}  // namespace

QStringList LibraryStore::deleteItemRows(DatabaseConnection& connection, const ItemId& item) const {
    return connection.transaction([&] {
        const SqlArgs key{item.deviceId, item.assetId};
        QStringList paths;
        for (const LibraryResource& row :
             connection.select<LibraryResourcesTable>(QStringLiteral("WHERE ") + kOfItem, key))
            if (!paths.contains(row.path)) paths << row.path;
        for (const ResourceCopy& row : copiesOf(connection, item.deviceId, item.assetId))
            if (!paths.contains(row.path)) paths << row.path;
        connection.deleteWhere<LibraryResourcesTable>(kOfItem, key);
        connection.deleteWhere<ResourceCopiesTable>(kOfItem, key);
        connection.deleteWhere<AssetAlbumsTable>(kOfItem, key);
        connection.deleteWhere<OriginsTable>(kOfItemAsTarget, key);
        connection.deleteWhere<PendingUploadsTable>(kOfItem, key);
        connection.deleteWhere<PendingPushesTable>(kOfItemAsTarget, key);
        connection.deleteWhere<MotionPhotosTable>(kOfItem, key);
        connection.deleteWhere<TrashedItemsTable>(kOfItem, key);
        connection.deleteWhere<PrivateItemsTable>(kOfItem, key);
        connection.deleteWhere<PrivateMovesTable>(kOfItem, key);
        if (connection.deleteWhere<UserAlbumMembersTable>(kOfItem, key) > 0) bumpAlbumsVersion(connection);
        // The version row stays with a new number, so phones learn that the item is gone.
        bumpItemVersion(connection, item.deviceId, item.assetId);
        return paths;
    });
}

QStringList LibraryStore::queueFileDeletes(DatabaseConnection& connection, const QStringList& paths) const {
    return connection.transaction([&] {
        QStringList queued;
        for (const QString& path : paths)
            if (!isPathKnown(connection, path)) queued << path;
        for (const QString& path : queued) connection.insertOrIgnore(PendingDeletesCompanion::insert({.path = path}));
        return queued;
    });
}

QCoro::Task<void> LibraryStore::processPendingDeletes() {
    // A write job, not a transaction: each entry goes on its own, right after its file.
    return database_->write([this](DatabaseConnection& connection) {
        int deleted = 0, kept = 0, failed = 0;
        std::optional<QString> firstError;
        const QString byPath = QStringLiteral("path = ?");
        for (const PendingDelete& entry : connection.select<PendingDeletesTable>()) {
            if (isPathKnown(connection, entry.path)) {
                // Named again since it was queued: the file is in use.
                ++kept;
                connection.deleteWhere<PendingDeletesTable>(byPath, {entry.path});
                continue;
            }
            const std::optional<QString> file = resolveLibraryPath(root_, entry.path);
            if (!file) {
                AppLog::warning(QStringLiteral("library"), QStringLiteral("pending delete refused"),
                                {{QStringLiteral("path"), entry.path}});
                connection.deleteWhere<PendingDeletesTable>(byPath, {entry.path});
                continue;
            }
            const std::filesystem::path target(QFile::encodeName(*file).toStdString());
            std::error_code error;
            // The entry itself, not what a link points to. The journal names files: a folder at the path counts
            // as no file, and a missing entry is no error.
            const std::filesystem::file_status status = std::filesystem::symlink_status(target, error);
            const bool exists = status.type() != std::filesystem::file_type::not_found &&
                                status.type() != std::filesystem::file_type::directory;
            if (!exists) error.clear();
            if (!error && exists) std::filesystem::remove(target, error);
            if (error) {
                ++failed;
                if (!firstError) firstError = osErrorText(error);
                continue;
            }
            ++(exists ? deleted : kept);
            connection.deleteWhere<PendingDeletesTable>(byPath, {entry.path});
        }
        if (failed > 0) {
            AppLog::warning(QStringLiteral("library"), QStringLiteral("file deletes left for later"),
                            {{QStringLiteral("deleted"), deleted}, {QStringLiteral("failed"), failed}}, firstError);
        } else if (deleted + kept > 0) {
            AppLog::info(QStringLiteral("library"), QStringLiteral("files deleted"),
                         {{QStringLiteral("deleted"), deleted}, {QStringLiteral("kept"), kept}});
        }
    });
}

}  // namespace tl
