// The private space.

#include "app/database/store/library_store.h"
#include "app/database/store/store_sql.h"

namespace tl {

bool LibraryStore::isPrivate(DatabaseConnection& connection, const QString& deviceId, const QString& assetId) const {
    return connection.selectOne<PrivateItemsTable>(QStringLiteral("WHERE ") + kOfItem, {deviceId, assetId}).has_value();
}

QCoro::Task<bool> LibraryStore::isPrivate(QString deviceId, QString assetId) {
    return database_->read(
        [this, deviceId, assetId](DatabaseConnection& connection) { return isPrivate(connection, deviceId, assetId); });
}

}  // namespace tl
