/*
 * Serves a stored item's preview over HTTP. servePreview checks privacy, turns the `size`
 * parameter into a ThumbSize, lets previewSource choose one of the item's files, and builds an
 * entity tag from that file's hash and the size. A matching tag ends the request before the cache
 * is asked for anything. Otherwise the cache names a preview file, which is read whole through
 * onThreadPool before any part of the answer is set.
 */
#include "app/servers/blobs/preview_response.h"

#include "app/core/pool_task.h"
#include "app/database/store/library_store_lookups.h"
#include "app/database/store/library_store_private.h"
#include "app/servers/http/api_error.h"

#include <QFile>
#include <QUrlQuery>

namespace tl {
namespace {

const QString kNotFound = QStringLiteral("not_found");

// A private item, an item without a usable file and an absent cache share this answer, so its text
// does not tell which of them applied.
HttpApiException noPreview() { return HttpApiException(404, kNotFound, QStringLiteral("No preview"), false); }

}  // namespace

QString name(ThumbSize size) { return size == ThumbSize::s ? QStringLiteral("s") : QStringLiteral("m"); }

QString toString(ThumbSize size) { return QStringLiteral("ThumbSize.") + name(size); }

// The match is exact and case-sensitive: "m" gives ThumbSize::m, while "M" and an empty text give
// none.
std::optional<ThumbSize> thumbSizeByName(const QString& text) {
    for (ThumbSize size : {ThumbSize::s, ThumbSize::m}) {
        if (name(size) == text) return size;
    }
    return std::nullopt;
}

int pixels(ThumbSize size) { return size == ThumbSize::s ? 512 : 1600; }

std::optional<ItemFile> previewSource(const QList<ItemFile>& files) {
    // The kinds form the outer loop, so their order decides and not the order of the list: a video
    // listed before a photo still yields the photo. Among files of one kind the first listed wins.
    for (ResourceKind kind :
         {ResourceKind::fullSizePhoto, ResourceKind::photo, ResourceKind::alternatePhoto, ResourceKind::fullSizeVideo,
          ResourceKind::video, ResourceKind::fullSizePairedVideo, ResourceKind::pairedVideo}) {
        for (const ItemFile& file : files) {
            if (file.kind == kind) return file;
        }
    }
    return std::nullopt;
}

// The ids are taken by value because the coroutine uses them after it may have suspended;
// `request` and `store` are references and must outlive the task.
QCoro::Task<void> servePreview(HttpRequest& request, LibraryStore& store, QString deviceId, QString assetId,
                               ThumbnailCache* cache, bool allowPrivate) {
    if (!allowPrivate) {
        QCoro::Task<bool> privacy = store.privateSpace().isPrivate(deviceId, assetId);
        if (co_await std::move(privacy)) throw noPreview();
    }
    const QUrlQuery query(QString::fromUtf8(request.query()));
    // Only an absent parameter falls back to "s"; "size=" is present with an empty value and ends
    // in the 400 below.
    const QString sizeName = query.hasQueryItem(QStringLiteral("size"))
                                 ? query.queryItemValue(QStringLiteral("size"), QUrl::FullyDecoded)
                                 : QStringLiteral("s");
    const std::optional<ThumbSize> size = thumbSizeByName(sizeName);
    if (!size) throw HttpApiException(400, QStringLiteral("bad_request"), QStringLiteral("size"), false);
    QCoro::Task<QList<ItemFile>> listing = store.lookups().itemFiles(deviceId, assetId);
    const std::optional<ItemFile> source = previewSource(co_await std::move(listing));
    if (!source || !cache) throw noPreview();

    // The tag changes with the content and with the size, so a hash h gives "h-s" and "h-m",
    // quotes included, and the two sizes are never mistaken for each other.
    const QByteArray entityTag = '"' + source->sha256.toLatin1() + '-' + name(*size).toLatin1() + '"';
    HttpResponse& response = request.response();
    if (request.header("if-none-match") == entityTag) {
        response.setStatus(304);
        response.close();
        co_return;
    }
    QString file;
    try {
        QCoro::Task<QString> making = cache->fileFor(store.root(), source->path, source->sha256, pixels(*size));
        file = co_await std::move(making);
    } catch (...) {
        throw HttpApiException(404, kNotFound,
                               QStringLiteral("Preview failed: ") + previewErrorText(std::current_exception()), false);
    }
    QCoro::Task<std::optional<QByteArray>> reading = onThreadPool([file]() -> std::optional<QByteArray> {
        QFile preview(file);
        if (!preview.open(QIODevice::ReadOnly)) return std::nullopt;
        QByteArray bytes = preview.readAll();
        // readAll gives back whatever it got even when reading broke off, so only the error state
        // tells a complete preview from a partial one.
        if (preview.error() != QFileDevice::NoError) return std::nullopt;
        return bytes;
    });
    const std::optional<QByteArray> body = co_await std::move(reading);
    // Like a body that breaks off while it is sent: the client must not take a part for the whole.
    if (!body) co_return;
    response.setStatus(200);
    response.setHeader("content-type", "image/jpeg");
    response.setHeader("etag", entityTag);
    response.setHeader("cache-control", "private, max-age=31536000, immutable");
    response.write(*body);
    response.close();
}

}  // namespace tl
