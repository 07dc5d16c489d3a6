#pragma once

#include "app/core/date_time.h"
#include "app/database/item_id.h"
#include "app/database/store/store_topic.h"
#include "app/database/upload_session.h"

#include <QList>
#include <QSet>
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

    // Whether the phone's asset is in the recently-deleted area: its own item, or the item its origin names.
    static bool isRemovedAsset(DatabaseConnection& connection, const QString& deviceId, const QString& assetId);
    // Inserts the upload's pending row, or replaces it with `createdAt` as its new creation time.
    static void recordPendingUpload(DatabaseConnection& connection, const UploadSession& session,
                                    const DateTime& createdAt);
    // commitUpload's rows, except that the pending row stays: written before the received file is renamed
    // into place, so that an interrupted placement can be finished from the pending row (see
    // finishInterruptedPlacements).
    void recordUploadedFile(DatabaseConnection& connection, const UploadSession& session, const QString& path,
                            const QString& sha256, qint64 size) const;
    // The same, in one transaction with deleting the pending rows of `placedUploads`: earlier uploads whose
    // files are in place by now.
    QCoro::Task<void> recordUploadedFile(UploadSession session, QString path, QString sha256, qint64 size,
                                         QStringList placedUploads);
    // Takes back the row that recordUploadedFile wrote when the file could not be renamed to `path`: the
    // item's row of the session's kind that names `path` goes, and the pending row stays for a retry.
    static void withdrawUploadedFile(DatabaseConnection& connection, const UploadSession& session,
                                     const QString& path);
    QCoro::Task<void> withdrawUploadedFile(UploadSession session, QString path);
    static int deletePendingUpload(DatabaseConnection& connection, const QString& uploadId);
    QCoro::Task<int> deletePendingUpload(QString uploadId);
    // Of the upload ids, those that have a pending row.
    static QSet<QString> pendingUploadIds(DatabaseConnection& connection, const QStringList& uploadIds);
    QCoro::Task<QSet<QString>> pendingUploadIds(QStringList uploadIds);

private:
    void recordUploadedFileAndSettle(DatabaseConnection& connection, const UploadSession& session,
                                     const QString& path, const QString& sha256, qint64 size,
                                     const QStringList& placedUploads) const;
};

// The part file of an upload in the incoming folder of the library at `root`; none for an id that is not
// 1 to 64 ASCII letters and digits (such an id never names a file).
std::optional<QString> uploadPartFile(const QString& root, const QString& uploadId);

}  // namespace tl
