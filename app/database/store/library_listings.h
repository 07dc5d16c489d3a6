#pragma once

// The values that the statistics and listings of a library give.

#include "app/core/date_time.h"
#include "app/database/item_id.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace tl {

// Counted main files, their bytes and the distinct items they belong to.
struct LibraryTotals {
    qint64 files = 0;
    qint64 bytes = 0;
    qint64 assets = 0;

    QString toString() const;
    bool operator==(const LibraryTotals&) const = default;
};

// One user album with its members, oldest first.
struct UserAlbumListing {
    QString albumId;
    DateTime createdAt;
    QList<ItemId> members;
    QString title;

    QString toString() const;
    bool operator==(const UserAlbumListing&) const = default;
};

// The albums version, with the user albums unless the caller's copy is of that version.
struct AlbumsSnapshot {
    qint64 version = 0;
    std::optional<QList<UserAlbumListing>> albums;

    QString toString() const;
    bool operator==(const AlbumsSnapshot&) const = default;
};

// One part of the original file of a split motion photo: a library file (its path, no bytes) or bytes
// kept in the index (no path).
struct OriginalPart {
    QByteArray bytes;
    std::optional<QString> path;

    QString toString() const;
    bool operator==(const OriginalPart&) const = default;
};

}  // namespace tl
