/*
 * Answers preview requests: it picks the file that stands for an item, has the thumbnail cache
 * supply a JPEG of it and describes the outcome as a status, headers and a body file. servePreview
 * checks the cheap grounds for refusal first and compares the entity tag before it asks the cache,
 * so an unchanged preview costs no rendering.
 */
#include "app/library/preview_response.h"

#include <QFileInfo>

namespace tl {
namespace {

const QString kNotFound = QStringLiteral("not_found");
const QString kNoPreview = QStringLiteral("No preview");

}  // namespace

QString name(ThumbSize size) { return size == ThumbSize::s ? QStringLiteral("s") : QStringLiteral("m"); }

QString toString(ThumbSize size) { return QStringLiteral("ThumbSize.") + name(size); }

std::optional<ThumbSize> thumbSizeByName(const QString& text) {
    for (ThumbSize size : {ThumbSize::s, ThumbSize::m}) {
        if (name(size) == text) return size;
    }
    return std::nullopt;
}

// Both values are size classes of the thumbnail cache, so thumbSizeClass gives them back
// unchanged.
int pixels(ThumbSize size) { return size == ThumbSize::s ? 512 : 1600; }

std::optional<ItemFile> previewSource(const QList<ItemFile>& files) {
    // The outer loop goes over the kinds, so preference beats the order of the list: a paired
    // video listed before a photo still gives the photo. Among files of one kind the first listed
    // wins.
    for (ResourceKind kind :
         {ResourceKind::fullSizePhoto, ResourceKind::photo, ResourceKind::alternatePhoto, ResourceKind::fullSizeVideo,
          ResourceKind::video, ResourceKind::fullSizePairedVideo, ResourceKind::pairedVideo}) {
        for (const ItemFile& file : files) {
            if (file.kind == kind) return file;
        }
    }
    return std::nullopt;
}

PreviewAnswer PreviewAnswer::refusal(int status, QString code, QString message) {
    PreviewAnswer answer;
    answer.status = status;
    answer.errorCode = std::move(code);
    answer.errorMessage = std::move(message);
    return answer;
}

QCoro::Task<PreviewAnswer> servePreview(PreviewRequest request, LibraryStore& store, QString deviceId, QString assetId,
                                        ThumbnailCache* cache, bool allowPrivate) {
    // A private item gets the same status, code and text as an item without a preview.
    if (!allowPrivate && co_await store.isPrivate(deviceId, assetId))
        co_return PreviewAnswer::refusal(404, kNotFound, kNoPreview);
    const std::optional<ThumbSize> size = thumbSizeByName(request.size.value_or(QStringLiteral("s")));
    if (!size) co_return PreviewAnswer::refusal(400, QStringLiteral("bad_request"), QStringLiteral("size"));
    const std::optional<ItemFile> source = previewSource(co_await store.itemFiles(deviceId, assetId));
    if (!source || !cache) co_return PreviewAnswer::refusal(404, kNotFound, kNoPreview);

    // The tag is built from the content's digest and the size name, so new content or the other
    // size gets another tag, such as "<digest>-s" against "<digest>-m".
    const QString entityTag = QStringLiteral("\"%1-%2\"").arg(source->sha256, name(*size));
    // The header has to equal the whole tag, quotes included; an absent header never does.
    if (request.ifNoneMatch == entityTag) {
        PreviewAnswer notModified;
        notModified.status = 304;
        co_return notModified;
    }
    QString file;
    try {
        file = co_await cache->fileFor(store.root(), source->path, source->sha256, pixels(*size));
    } catch (...) {
        // A failed rendering becomes a 404 answer here and does not reach the route as an
        // exception.
        co_return PreviewAnswer::refusal(
            404, kNotFound, QStringLiteral("Preview failed: ") + previewErrorText(std::current_exception()));
    }
    PreviewAnswer answer;
    // The length is read from the finished file, so the headers can be filled only after the cache
    // has answered.
    answer.headers = {{QStringLiteral("content-type"), QStringLiteral("image/jpeg")},
                      {QStringLiteral("etag"), entityTag},
                      {QStringLiteral("cache-control"), QStringLiteral("private, max-age=31536000, immutable")},
                      {QStringLiteral("content-length"), QString::number(QFileInfo(file).size())}};
    answer.bodyFile = file;
    co_return answer;
}

}  // namespace tl
