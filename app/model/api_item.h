#pragma once

#include "app/core/date_time.h"
#include "app/core/json.h"
#include "app/database/item_id.h"
#include "app/database/library_tables.h"
#include "app/database/media_type.h"
#include "app/database/resource_kind.h"

#include <QList>
#include <QString>

#include <optional>

namespace tl {

// One file of an item as the phone and browser APIs send it.
struct ApiResource {
    // None for the whole file of a split motion photo, which is sent without a kind.
    std::optional<ResourceKind> kind;
    QString sha256;
    qint64 size = 0;
    // The file name the phone reported, else the last segment of the library path.
    QString filename;

    // {"kind" (stored name, only with a kind), "sha256", "size", "filename"}.
    Json toJson() const;
    QString toString() const;
    bool operator==(const ApiResource&) const = default;
};

// One library item as the phone and browser APIs send it, and as the change feed lists it.
struct ApiItem {
    QString itemId;  // the item id token
    qint64 seq = 0;
    MediaType mediaType = MediaType::photo;
    DateTime takenAt;
    QList<ApiResource> resources;  // in ResourceKind declaration order
    QList<ItemId> origins;         // the item's own pair first, then the phone assets that are copies of it
    std::optional<DateTime> trashedAt;
    std::optional<ApiResource> motionPhoto;
    bool deleted = false;
    bool isPrivate = false;

    // The item built from its version row, its present resource rows, the phone assets recorded as its
    // copies, its trash time and its motion-photo row; none when it has no resource. A stored kind that
    // names no ResourceKind fails with FormatError "Unknown resource kind".
    static std::optional<ApiItem> fromRows(const ItemVersion& version, const QList<LibraryResource>& resources,
                                           const QList<ItemId>& origins, const std::optional<DateTime>& trashedAt,
                                           const std::optional<MotionPhoto>& motionPhoto);
    // A change-feed entry for an item that is gone (or hidden): media type photo, taken at midnight of
    // 1 January 1970 local time, no resources.
    static ApiItem tombstone(const ItemVersion& version, bool isPrivate, QList<ItemId> origins);

    // Keys in order: item_id, seq, media_type, taken_at (local, no zone), resources, origins, then
    // trashed_at (UTC) and motion_photo when set, deleted and private when true.
    Json toJson() const;
    QString toString() const;
    bool operator==(const ApiItem&) const = default;
};

// One page of the change feed: the changed items in version order, the version to ask from next time and
// whether more changes follow.
struct ChangesPage {
    QList<ApiItem> items;
    qint64 next = 0;
    bool hasMore = false;

    // {"items", "next", "has_more"}.
    Json toJson() const;
    QString toString() const;
    bool operator==(const ChangesPage&) const = default;
};

}  // namespace tl
