/*
 * Builds one-line text forms of the listing values, in the shape "Name(field: value, ...)", with
 * nested items and albums rendered by their own toString.
 */
#include "app/database/store/library_listings.h"

#include "app/database/sql_value.h"

#include <QStringList>

namespace tl {

QString LibraryTotals::toString() const {
    return QStringLiteral("LibraryTotals(files: %1, bytes: %2, assets: %3)")
        .arg(QString::number(files), QString::number(bytes), QString::number(assets));
}

// All four values go into one arg call, so a "%1" inside a title is printed as it stands and not
// taken for a placeholder.
QString UserAlbumListing::toString() const {
    QStringList memberTexts;
    for (const ItemId& member : members) memberTexts << member.toString();
    return QStringLiteral("UserAlbumListing(albumId: %1, createdAt: %2, members: [%3], title: %4)")
        .arg(albumId, dateText(createdAt), memberTexts.join(QLatin1String(", ")), title);
}

// A missing list prints as null and an empty one as [], which keeps "the caller's copy is current"
// apart from "there are no user albums".
QString AlbumsSnapshot::toString() const {
    QStringList albumTexts;
    for (const UserAlbumListing& album : albums.value_or(QList<UserAlbumListing>())) albumTexts << album.toString();
    return QStringLiteral("AlbumsSnapshot(version: %1, albums: %2)")
        .arg(QString::number(version), albums
                                           ? QLatin1Char('[') + albumTexts.join(QLatin1String(", ")) + QLatin1Char(']')
                                           : QStringLiteral("null"));
}

QString OriginalPart::toString() const {
    return QStringLiteral("OriginalPart(bytes: %1, path: %2)")
        .arg(bytesText(bytes), path.value_or(QStringLiteral("null")));
}

}  // namespace tl
