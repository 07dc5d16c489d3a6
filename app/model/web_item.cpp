/*
 * Decides which of an item's stored files are shown and as what kind of media, and gives MediaKind
 * its text names. `fromResources` picks a photo and a video by preference, takes one of them as
 * the main file, and derives the kind from the stored media type together with what was found. The
 * result holds copies, so it does not depend on the map it was built from.
 */
#include "app/model/web_item.h"

#include "app/database/enum_names.h"
#include "app/database/sql_value.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <initializer_list>

namespace tl {

// Must stay above the functions that call `enumName`, `enumText` and `parseEnumName`, because a
// specialization has to be declared before its first use. A new MediaKind value needs an entry
// here and a larger array size.
template <>
struct EnumNames<MediaKind> {
    static constexpr const char* type = "MediaKind";
    static constexpr std::array<EnumName<MediaKind>, 3> names{{
        {MediaKind::photo, "photo"},
        {MediaKind::video, "video"},
        {MediaKind::livePhoto, "livePhoto"},
    }};
};

namespace {

// The first of the kinds, in the order given, that the item has.
std::optional<FileRef> firstOf(const QMap<ResourceKind, FileRef>& files, std::initializer_list<ResourceKind> kinds) {
    // Preference follows the argument list, not the map's key order.
    for (const ResourceKind kind : kinds) {
        const auto found = files.constFind(kind);
        if (found != files.constEnd()) return *found;
    }
    return std::nullopt;
}

QString textOrNull(const std::optional<QString>& value) { return value ? *value : QStringLiteral("null"); }

}  // namespace

QString name(MediaKind kind) { return enumName(kind); }

QString toString(MediaKind kind) { return enumText(kind); }

MediaKind parseMediaKind(const QString& text) { return parseEnumName<MediaKind>(text); }

QString FileRef::toString() const { return QStringLiteral("FileRef(path: %1, sha256: %2)").arg(path, sha256); }

std::optional<WebItem> WebItem::fromResources(const QString& deviceId, const QString& assetId, const QString& mediaType,
                                              const DateTime& takenAt, const QMap<ResourceKind, FileRef>& files,
                                              bool isPrivate, const QSet<QString>& holders,
                                              const std::optional<DateTime>& trashedAt) {
    // Every media type other than "video", even an unknown one, takes the photo branch.
    const bool isVideo = mediaType == QLatin1String("video");
    std::optional<FileRef> photo;
    std::optional<FileRef> video;
    if (isVideo) {
        video = firstOf(files, {ResourceKind::fullSizeVideo, ResourceKind::video});
    } else {
        // The two picks are independent: with `photo`, `fullSizePhoto` and `pairedVideo` in the
        // map, the full-size photo is paired with the plain paired video.
        photo = firstOf(files, {ResourceKind::fullSizePhoto, ResourceKind::photo, ResourceKind::alternatePhoto});
        video = firstOf(files, {ResourceKind::fullSizePairedVideo, ResourceKind::pairedVideo});
    }
    // A non-video item whose photo files are all missing is still listed if it has a paired video,
    // which then becomes the main file while `photoPath` stays empty.
    const std::optional<FileRef>& main = photo ? photo : video;
    if (!main) return std::nullopt;

    MediaKind kind = MediaKind::photo;
    if (isVideo) {
        // Only the stored type "livePhoto" can give a live photo; an item stored as "photo" with a
        // paired video keeps kind photo, though its video path is filled.
        kind = MediaKind::video;
    } else if (mediaType == QLatin1String("livePhoto") && video) {
        kind = MediaKind::livePhoto;
    }
    return WebItem{
        .deviceId = deviceId,
        .assetId = assetId,
        .holders = holders,
        .trashedAt = trashedAt,
        .isPrivate = isPrivate,
        .takenAt = takenAt,
        .kind = kind,
        .photoPath = photo ? std::optional<QString>(photo->path) : std::nullopt,
        .videoPath = video ? std::optional<QString>(video->path) : std::nullopt,
        .videoSha256 = video ? std::optional<QString>(video->sha256) : std::nullopt,
        .path = main->path,
        .sha256 = main->sha256,
    };
}

QString WebItem::toString() const {
    // QSet iterates in no fixed order, so the holders are sorted to give equal items equal text.
    QStringList sortedHolders(holders.begin(), holders.end());
    std::sort(sortedHolders.begin(), sortedHolders.end());
    return QStringLiteral(
               "WebItem(deviceId: %1, assetId: %2, holders: [%3], trashedAt: %4, isPrivate: %5, takenAt: %6, kind: %7, "
               "photoPath: %8, videoPath: %9, videoSha256: %10, path: %11, sha256: %12)")
        .arg(deviceId, assetId, sortedHolders.join(QLatin1String(", ")),
             trashedAt ? dateText(*trashedAt) : QStringLiteral("null"),
             isPrivate ? QStringLiteral("true") : QStringLiteral("false"), dateText(takenAt), tl::toString(kind),
             textOrNull(photoPath), textOrNull(videoPath), textOrNull(videoSha256), path, sha256);
}

}  // namespace tl
