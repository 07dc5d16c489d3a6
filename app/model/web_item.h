#pragma once

#include "app/core/date_time.h"
#include "app/database/resource_kind.h"

#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

namespace tl {

// How a listed item is shown: a live photo whose paired video is gone is listed as a photo.
enum class MediaKind { photo, video, livePhoto };

QString name(MediaKind kind);
// "MediaKind." followed by the name.
QString toString(MediaKind kind);
// The value of that exact name; throws std::invalid_argument carrying the text otherwise.
MediaKind parseMediaKind(const QString& text);

// A library file by its library-relative path and its SHA-256 hex.
struct FileRef {
    QString path;
    QString sha256;

    QString toString() const;
    bool operator==(const FileRef&) const = default;
};

// One item as the item list of the browser and the library screens show it.
struct WebItem {
    QString deviceId;
    QString assetId;
    // The other phones that hold a copy of the item (not the one that backed it up).
    QSet<QString> holders;
    std::optional<DateTime> trashedAt;
    bool isPrivate = false;
    DateTime takenAt;
    MediaKind kind = MediaKind::photo;
    std::optional<QString> photoPath;
    // The video of a video item, or the paired video of a photo.
    std::optional<QString> videoPath;
    std::optional<QString> videoSha256;
    // The main file: the photo when there is one, else the video.
    QString path;
    QString sha256;

    // The item with the files it shows chosen from `files`, or none when it has none of them. A video item
    // shows its full-size video, else its video; any other item its full-size photo, photo or alternate
    // photo, and its full-size paired video or paired video.
    static std::optional<WebItem> fromResources(const QString& deviceId, const QString& assetId,
                                                const QString& mediaType, const DateTime& takenAt,
                                                const QMap<ResourceKind, FileRef>& files, bool isPrivate,
                                                const QSet<QString>& holders, const std::optional<DateTime>& trashedAt);

    QString toString() const;
    bool operator==(const WebItem&) const = default;
};

}  // namespace tl
