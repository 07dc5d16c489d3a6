#pragma once

#include "app/database/item_id.h"
#include "app/database/store/library_listings.h"
#include "app/database/store/store_topic.h"
#include "app/database/upload_session.h"
#include "app/model/web_item.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace tl {

// Statistics and listings of the library as a whole, and lookups by content.
class StoreListings : public StoreTopic {
public:
    using StoreTopic::StoreTopic;

    // Main files and copies marked missing.
    qint64 missingCount(DatabaseConnection& connection) const;
    QCoro::Task<qint64> missingCount();
    // Present main files of the items that are neither trashed nor private.
    LibraryTotals totals(DatabaseConnection& connection) const;
    QCoro::Task<LibraryTotals> totals();
    // The same per phone that holds the items, by sending them or as recorded in origins.
    QMap<QString, LibraryTotals> totalsByPhone(DatabaseConnection& connection) const;
    QCoro::Task<QMap<QString, LibraryTotals>> totalsByPhone();
    QMap<QString, qint64> pendingPushCounts(DatabaseConnection& connection) const;
    QCoro::Task<QMap<QString, qint64>> pendingPushCounts();
    // Device id to folder.
    QMap<QString, QString> deviceFolders(DatabaseConnection& connection) const;
    QCoro::Task<QMap<QString, QString>> deviceFolders();
    QList<UploadSession> pendingUploads(DatabaseConnection& connection) const;
    QCoro::Task<QList<UploadSession>> pendingUploads();
    QSet<ItemId> privateItemIds(DatabaseConnection& connection) const;
    QCoro::Task<QSet<ItemId>> privateItemIds();
    // Every item with a present main file that it can show, newest capture first; trashed and private items
    // are included and marked.
    QList<WebItem> timelineRows(DatabaseConnection& connection) const;
    QCoro::Task<QList<WebItem>> timelineRows();
    // Folder ("." for the library folder) to the keys ("<deviceId>/<assetId>") of the items with a present
    // main file or copy in it.
    QHash<QString, QSet<QString>> itemsByFolder(DatabaseConnection& connection) const;
    QCoro::Task<QHash<QString, QSet<QString>>> itemsByFolder();
    // Phone-album folder to the keys of its items.
    QHash<QString, QSet<QString>> itemsByPhoneAlbum(DatabaseConnection& connection) const;
    QCoro::Task<QHash<QString, QSet<QString>>> itemsByPhoneAlbum();
    // The user albums, oldest first, with their members that are not private, oldest first.
    QList<UserAlbumListing> userAlbums(DatabaseConnection& connection) const;
    QCoro::Task<QList<UserAlbumListing>> userAlbums();
    // The albums version and, unless `since` is that version, the user albums, read together.
    AlbumsSnapshot albumsSince(DatabaseConnection& connection, std::optional<qint64> since) const;
    QCoro::Task<AlbumsSnapshot> albumsSince(std::optional<qint64> since);
    // The paths of the present main files, then copies, with that content.
    QStringList pathsWithSha256(DatabaseConnection& connection, const QString& sha256) const;
    QCoro::Task<QStringList> pathsWithSha256(QString sha256);
    // Whether the content is known and every item holding it (as a file, a copy or the original of a split
    // motion photo) is private.
    bool isHiddenSha256(DatabaseConnection& connection, const QString& sha256) const;
    QCoro::Task<bool> isHiddenSha256(QString sha256);
    // The parts whose concatenation is the original file of a split motion photo, or none when its still or
    // video is not the one the split wrote.
    std::optional<QList<OriginalPart>> motionPhotoParts(DatabaseConnection& connection,
                                                        const QString& originalSha256) const;
    QCoro::Task<std::optional<QList<OriginalPart>>> motionPhotoParts(QString originalSha256);
};

}  // namespace tl
