#pragma once

#include "app/database/item_file.h"
#include "app/database/store/library_store.h"
#include "app/library/thumbnail_cache.h"
#include "app/servers/http/http_request.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <optional>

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

// Answers a preview request for the item (`deviceId`, `assetId`) of the open library; the query parameter
// `size` names the ThumbSize ("s" when absent). A request whose `if-none-match` is the entity tag gets 304;
// otherwise the answer is 200 with the preview from `cache` as its body, the entity tag and a year-long private
// cache lifetime. Refusals are thrown as HttpApiException for the router to answer and log: 404 "No preview" for a
// private item unless `allowPrivate`, for an item without a file to preview, or without a cache; 400 "size" for
// an unknown size name; 404 "Preview failed: ..." when the preview cannot be made (with no local path in the
// text). A preview file that cannot be read leaves the answer unsent, so the connection is dropped.
QCoro::Task<void> servePreview(HttpRequest& request, LibraryStore& store, QString deviceId, QString assetId,
                               ThumbnailCache* cache, bool allowPrivate = false);

}  // namespace tl
