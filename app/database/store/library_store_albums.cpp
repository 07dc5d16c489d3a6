// User albums.

#include "app/database/store/library_store.h"

namespace tl {
namespace {

const QString kAlbumsVersionKey = QStringLiteral("albums_version");

}  // namespace

qint64 LibraryStore::albumsVersion(DatabaseConnection& connection) const {
    return readLibraryNumber(connection, kAlbumsVersionKey);
}

void LibraryStore::bumpAlbumsVersion(DatabaseConnection& connection) const {
    writeLibrarySetting(connection, kAlbumsVersionKey, QString::number(albumsVersion(connection) + 1));
}

}  // namespace tl
