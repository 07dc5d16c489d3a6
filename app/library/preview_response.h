#pragma once

#include "app/database/item_file.h"
#include "app/database/store/library_store.h"
#include "app/library/thumbnail_cache.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace tl {

// The preview sizes that phones and browsers name in the query parameter `size`.
enum class ThumbSize { s, m };
QString name(ThumbSize size);
// "ThumbSize." followed by the name.
QString toString(ThumbSize size);
// The value with that name, or none.
std::optional<ThumbSize> thumbSizeByName(const QString& name);
// The pixel size asked for: 512 for s, 1600 for m.
int pixels(ThumbSize size);

// The file of an item that its preview shows: the first present of the full-size photo, photo, alternate
// photo, full-size video, video, full-size paired video and paired video; never adjustment data.
std::optional<ItemFile> previewSource(const QList<ItemFile>& files);

// What a preview request carries that matters here.
struct PreviewRequest {
    std::optional<QString> size;         // the query parameter `size`
    std::optional<QString> ifNoneMatch;  // the `if-none-match` header
};

// The answer to a preview request, for the HTTP route to send: a status with headers and, for 200, the
// preview file as the body; a refusal carries the error code and message of the API's error body.
struct PreviewAnswer {
    int status = 200;
    QList<std::pair<QString, QString>> headers;
    QString bodyFile;
    QString errorCode;
    QString errorMessage;

    static PreviewAnswer refusal(int status, QString code, QString message);
    bool operator==(const PreviewAnswer&) const = default;
};

// Answers a preview request for the item (`deviceId`, `assetId`) of the open library: 404 "No preview"
// for a private item unless `allowPrivate`, for an item without a file to preview, or without a cache;
// 400 "size" for an unknown size name; 304 when `if-none-match` is the entity tag; otherwise the preview
// from `cache` with its entity tag and a year-long private cache lifetime, or 404 "Preview failed: ..."
// when it cannot be made (with no local path in the text).
QCoro::Task<PreviewAnswer> servePreview(PreviewRequest request, LibraryStore& store, QString deviceId, QString assetId,
                                        ThumbnailCache* cache, bool allowPrivate = false);

}  // namespace tl
