/*
 * Turns database rows into the values that the item and change-feed APIs send, and those values
 * into JSON or log text. An item enters through `fromRows` while it has resources and through
 * `tombstone` once it is gone; both derive the id from the version row's device and asset, so the
 * two forms of one item carry the same token. Serialization then nests: a page renders its items,
 * and an item its resources and origins.
 */
#include "app/model/api_item.h"

#include "app/database/motion_stage.h"
#include "app/database/sql_value.h"
#include "app/model/item_id_token.h"

#include <QStringList>

#include <algorithm>

namespace tl {
namespace {

// The name the phone reported, else the last segment of the library path.
QString fileNameOf(const LibraryResource& row) {
    // Without a slash `lastIndexOf` gives -1, so `mid(0)` keeps the whole path; "a/b/c.jpg" gives
    // "c.jpg". A reported name that is present but empty is kept, since only a missing one falls
    // back.
    return row.originalFilename.value_or(row.path.mid(row.path.lastIndexOf(QLatin1Char('/')) + 1));
}

template <typename T>
QString listText(const QList<T>& values) {
    QStringList texts;
    for (const T& value : values) texts << value.toString();
    return QLatin1Char('[') + texts.join(QLatin1String(", ")) + QLatin1Char(']');
}

template <typename T>
QString optionalText(const std::optional<T>& value) {
    return value ? value->toString() : QStringLiteral("null");
}

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

}  // namespace

Json ApiResource::toJson() const {
    Json json = Json::object();
    if (kind) json["kind"] = toStd(dbName(*kind));
    json["sha256"] = toStd(sha256);
    json["size"] = size;
    json["filename"] = toStd(filename);
    return json;
}

QString ApiResource::toString() const {
    // All values go into one `arg` call, which substitutes in a single pass; with chained calls a
    // file name containing "%1" would itself be filled in.
    return QStringLiteral("ApiResource(kind: %1, sha256: %2, size: %3, filename: %4)")
        .arg(kind ? tl::toString(*kind) : QStringLiteral("null"), sha256, QString::number(size), filename);
}

std::optional<ApiItem> ApiItem::fromRows(const ItemVersion& version, const QList<LibraryResource>& resources,
                                         const QList<ItemId>& origins, const std::optional<DateTime>& trashedAt,
                                         const std::optional<MotionPhoto>& motionPhoto) {
    // The `first()` calls below rely on this check.
    if (resources.isEmpty()) return std::nullopt;
    // The pointers refer into `resources`, so they hold only during this call; what the item keeps
    // is copied out.
    QList<std::pair<ResourceKind, const LibraryResource*>> sorted;
    for (const LibraryResource& row : resources) sorted.append({resourceKindFromDbName(row.kind), &row});
    // Sorting on the enum value fixes the output order whatever order the rows came in; being
    // stable, it leaves rows of the same kind in their given order.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return int(a.first) < int(b.first); });

    ApiItem item;
    item.itemId = encodeItemId({version.deviceId, version.assetId});
    item.seq = version.seq;
    // Media type and taken time come from the row that sorts first, so the declaration order of
    // ResourceKind also decides which row speaks for the item.
    item.mediaType = parseMediaType(sorted.first().second->mediaType);
    item.takenAt = sorted.first().second->takenAt;
    const LibraryResource* photo = nullptr;
    bool hasPairedVideo = false;
    for (const auto& [kind, row] : sorted) {
        item.resources.append({kind, row->sha256, row->size, fileNameOf(*row)});
        // With several photo rows the last one wins, and its name is used for the motion photo
        // below.
        if (kind == ResourceKind::photo) photo = row;
        if (kind == ResourceKind::pairedVideo) hasPairedVideo = true;
    }
    item.origins.append({version.deviceId, version.assetId});
    item.origins.append(origins);
    item.trashedAt = trashedAt;
    // The whole file is offered only when the stage has moved off `files` and both halves, photo
    // and paired video, are present. Hash and size come from the motion-photo row, the name from
    // the photo row.
    if (motionPhoto && motionPhoto->stage != name(MotionStage::files) && photo && hasPairedVideo)
        item.motionPhoto =
            ApiResource{std::nullopt, motionPhoto->originalSha256, motionPhoto->originalSize, fileNameOf(*photo)};
    return item;
}

// Unlike `fromRows`, this does not put the item's own pair into the origins: the list is sent
// exactly as the caller passes it.
ApiItem ApiItem::tombstone(const ItemVersion& version, bool isPrivate, QList<ItemId> origins) {
    ApiItem item;
    item.itemId = encodeItemId({version.deviceId, version.assetId});
    item.seq = version.seq;
    item.mediaType = MediaType::photo;
    item.takenAt = DateTime::fromLocal(1970, 1, 1);
    item.origins = std::move(origins);
    item.deleted = true;
    item.isPrivate = isPrivate;
    return item;
}

Json ApiItem::toJson() const {
    Json json = Json::object();
    json["item_id"] = toStd(itemId);
    json["seq"] = seq;
    json["media_type"] = toStd(name(mediaType));
    json["taken_at"] = toStd(takenAt.toLocal().toIso8601());
    Json resourceList = Json::array();
    for (const ApiResource& resource : resources) resourceList.push_back(resource.toJson());
    json["resources"] = std::move(resourceList);
    Json originList = Json::array();
    for (const ItemId& origin : origins) originList.push_back(origin.toJson());
    json["origins"] = std::move(originList);
    if (trashedAt) json["trashed_at"] = toStd(trashedAt->toUtc().toIso8601());
    if (motionPhoto) json["motion_photo"] = motionPhoto->toJson();
    // Both flags are left out when false, so a reader must take a missing key as false.
    if (deleted) json["deleted"] = true;
    if (isPrivate) json["private"] = true;
    return json;
}

QString ApiItem::toString() const {
    return QStringLiteral(
               "ApiItem(itemId: %1, seq: %2, mediaType: %3, takenAt: %4, resources: %5, origins: %6, trashedAt: %7, "
               "motionPhoto: %8, deleted: %9, isPrivate: %10)")
        .arg(itemId, QString::number(seq), tl::toString(mediaType), dateText(takenAt), listText(resources),
             listText(origins), trashedAt ? dateText(*trashedAt) : QStringLiteral("null"), optionalText(motionPhoto),
             boolText(deleted), boolText(isPrivate));
}

Json ChangesPage::toJson() const {
    Json list = Json::array();
    for (const ApiItem& item : items) list.push_back(item.toJson());
    return Json{{"items", std::move(list)}, {"next", next}, {"has_more", hasMore}};
}

QString ChangesPage::toString() const {
    return QStringLiteral("ChangesPage(items: %1, next: %2, hasMore: %3)")
        .arg(listText(items), QString::number(next), boolText(hasMore));
}

}  // namespace tl
