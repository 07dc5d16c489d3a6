#pragma once

#include "app/core/date_time.h"
#include "app/database/item_id.h"
#include "app/database/store/store_topic.h"
#include "app/database/upload_session.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tl {

// Phone uploads, origins, pushes to phones and phone albums.
class StoreUploads : public StoreTopic {
public:
    using StoreTopic::StoreTopic;

    static std::optional<UploadSession> findPendingUpload(DatabaseConnection& connection, const QString& uploadId);
    QCoro::Task<std::optional<UploadSession>> findPendingUpload(QString uploadId);
    // Deletes the uploads announced before the cutoff and gives their ids.
    static QStringList takeStaleUploads(DatabaseConnection& connection, const DateTime& cutoff);
    QCoro::Task<QStringList> takeStaleUploads(DateTime cutoff);
    // Records a received and checked file as the item's file of the session's kind.
    void commitUpload(DatabaseConnection& connection, const UploadSession& session, const QString& path,
                      const QString& sha256, qint64 size) const;
    QCoro::Task<void> commitUpload(UploadSession session, QString path, QString sha256, qint64 size);
    // A file placed for an upload whose commit never ran (found on disk later): committed now, exactly as
    // its commit would have done.
    QCoro::Task<void> adoptUncommittedUpload(UploadSession session, QString path, QString sha256, qint64 size);
    // Undoes the split of a motion photo in the rows: its motion_photos row and its paired video row go.
    static void dropMotionPairing(DatabaseConnection& connection, const QString& deviceId, const QString& assetId);
    // Records the uploaded asset as the phone's copy of an item the library holds already.
    static void commitAsOrigin(DatabaseConnection& connection, const UploadSession& session, const ItemId& item);
    QCoro::Task<void> commitAsOrigin(UploadSession session, ItemId item);
    // Records that the phone holds the item as its asset, with the sizes of the phone's files of it.
    static void recordOrigin(DatabaseConnection& connection, const QString& deviceId, const QString& assetId,
                             const ItemId& item, const QStringList& sizes = {});
    QCoro::Task<void> recordOrigin(QString deviceId, QString assetId, ItemId item, QStringList sizes = {});
    static std::optional<ItemId> originOf(DatabaseConnection& connection, const QString& deviceId,
                                          const QString& assetId);
    QCoro::Task<std::optional<ItemId>> originOf(QString deviceId, QString assetId);
    static int removePush(DatabaseConnection& connection, const QString& deviceId, const ItemId& item);
    QCoro::Task<int> removePush(QString deviceId, ItemId item);
    // Queues each item for each target phone that does not hold it yet; gives the rows queued. `targets`
    // is a set: a phone named twice is queued once.
    int queuePushes(DatabaseConnection& connection, const QStringList& targets, const QList<ItemId>& items) const;
    QCoro::Task<int> queuePushes(QStringList targets, QList<ItemId> items);
    // The items queued for the phone that can be delivered now (not trashed, not private, with a present
    // file), oldest first.
    static QList<ItemId> pushesFor(DatabaseConnection& connection, const QString& phoneId);
    QCoro::Task<QList<ItemId>> pushesFor(QString phoneId);
    static QStringList phoneAlbumsOf(DatabaseConnection& connection, const QString& deviceId, const QString& assetId);
    QCoro::Task<QStringList> phoneAlbumsOf(QString deviceId, QString assetId);
    static void addAssetAlbums(DatabaseConnection& connection, const QString& deviceId, const QString& assetId,
                               const QStringList& folders);
    QCoro::Task<void> addAssetAlbums(QString deviceId, QString assetId, QStringList folders);
    // Makes the item's phone albums exactly `folders`; gives the folders removed.
    static QStringList setPhoneAlbums(DatabaseConnection& connection, const QString& deviceId, const QString& assetId,
                                      const QStringList& folders);
    QCoro::Task<QStringList> setPhoneAlbums(QString deviceId, QString assetId, QStringList folders);
};

}  // namespace tl
