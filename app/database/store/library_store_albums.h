#pragma once

#include "app/core/date_time.h"
#include "app/database/store/album_mutation.h"
#include "app/database/store/store_topic.h"

#include <QList>
#include <QString>

namespace tl {

// User albums and their version counter.
class StoreAlbums : public StoreTopic {
public:
    using StoreTopic::StoreTopic;

    static qint64 albumsVersion(DatabaseConnection& connection);
    QCoro::Task<qint64> albumsVersion();
    static void bumpAlbumsVersion(DatabaseConnection& connection);
    // Applies the phone's album operations in one transaction; one result per operation. Any change bumps
    // the albums version once. A create or rename without a title fails the whole list.
    static QList<AlbumMutationResult> applyAlbumMutations(DatabaseConnection& connection,
                                                          const QList<MutationOp>& mutations, const DateTime& now);
    QCoro::Task<QList<AlbumMutationResult>> applyAlbumMutations(QList<MutationOp> mutations, DateTime now);
    static bool isInUserAlbum(DatabaseConnection& connection, const QString& deviceId, const QString& assetId);
    QCoro::Task<bool> isInUserAlbum(QString deviceId, QString assetId);
};

}  // namespace tl
