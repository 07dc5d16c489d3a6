#include "app/servers/blobs/library_blob.h"

#include "app/core/pool_task.h"
#include "app/database/store/library_path.h"
#include "app/database/store/library_store_listings.h"
#include "app/servers/http/api_error.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

namespace tl {
namespace {

// The size of the pieces a blob is read and sent in.
constexpr qint64 kPieceSize = 256 * 1024;

HttpApiException noSuchFile() {
    return HttpApiException(404, QStringLiteral("not_found"), QStringLiteral("No such file"), false);
}

// The canonical form of the library folder, with every link resolved; empty when it is gone.
QString canonicalRoot(const QString& root) { return QFileInfo(root).canonicalFilePath(); }

// Opens the regular file at a library path when it lies inside the library once every link on its way is
// resolved; none when it does not, or is no regular file, or cannot be opened.
std::shared_ptr<UnixFile> openInsideLibrary(const QString& root, const QString& realRoot, const QString& path) {
    const std::optional<QString> absolute = resolveLibraryPath(root, path);
    if (!absolute || realRoot.isEmpty()) return nullptr;
    const QString real = QFileInfo(*absolute).canonicalFilePath();
    if (real.isEmpty() || !real.startsWith(realRoot + QLatin1Char('/'))) return nullptr;
    try {
        // Not following a link swapped in meanwhile, and not waiting on a pipe.
        auto file = std::make_shared<UnixFile>(real, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
        struct stat status {};
        if (::fstat(file->descriptor(), &status) != 0 || !S_ISREG(status.st_mode)) return nullptr;
        return file;
    } catch (const std::system_error&) {
        return nullptr;
    }
}

// A library file opened to be served, with its library path.
struct OpenedFile {
    QString path;
    BlobSegment segment;
};

// The first of the paths that opens inside the library.
std::optional<OpenedFile> openFirst(const QString& root, const QStringList& paths) {
    const QString realRoot = canonicalRoot(root);
    for (const QString& path : paths) {
        if (std::shared_ptr<UnixFile> file = openInsideLibrary(root, realRoot, path)) {
            const qint64 length = file->size();
            return OpenedFile{path, {{}, std::move(file), length}};
        }
    }
    return std::nullopt;
}

QCoro::Task<QByteArray> readyPiece(QByteArray bytes) { co_return bytes; }

// The bytes from `start` to `end` (inclusive) of the segments laid end to end, in pieces of at most kPieceSize
// bytes, each segment read after the one before.
class RangeReader {
public:
    RangeReader(QList<BlobSegment> segments, qint64 start, qint64 end)
        : segments_(std::move(segments)), position_(start), end_(end) {}

    // Starts reading the next piece (a file's on the thread pool); an empty piece once the range is done. The
    // task holds what it reads from, not the reader.
    QCoro::Task<QByteArray> next() {
        for (; index_ < segments_.size(); segmentStart_ += segments_[index_].length, ++index_) {
            const BlobSegment& segment = segments_[index_];
            const qint64 from = std::clamp<qint64>(position_ - segmentStart_, 0, segment.length);
            const qint64 to = std::clamp<qint64>(end_ + 1 - segmentStart_, 0, segment.length);
            if (from >= to) continue;
            const qint64 size = std::min(to - from, kPieceSize);
            position_ = segmentStart_ + from + size;
            if (!segment.file) return readyPiece(segment.bytes.mid(from, size));
            return onThreadPool([file = segment.file, from, size] {
                QByteArray bytes = file->readAt(from, size);
                if (bytes.size() != size) throw std::runtime_error("the file became shorter");
                return bytes;
            });
        }
        return readyPiece({});
    }

private:
    QList<BlobSegment> segments_;
    qsizetype index_ = 0;
    // Where the current segment starts within the blob.
    qint64 segmentStart_ = 0;
    // The next byte to read.
    qint64 position_;
    qint64 end_;
};

// Sends what the reader gives as the begun body, reading each piece while the one before goes out, and closes
// the answer. A failure on the way (the client went away, a file became shorter) ends the answer early; a body
// cut short costs the client the connection.
QCoro::Task<void> pipeToResponse(HttpResponse& response, RangeReader reader) {
    try {
        QCoro::Task<QByteArray> pending = reader.next();
        for (;;) {
            QByteArray piece = co_await std::move(pending);
            if (piece.isEmpty()) break;
            pending = reader.next();
            QCoro::Task<void> sent = response.writeBody(std::move(piece));
            co_await std::move(sent);
        }
    } catch (const std::exception&) {
        // The answer ends here; nobody waits for a record of it.
    }
    response.close();
}

// The value of "content-disposition" for an attachment: the name percent-encoded as a URI component.
QByteArray attachmentHeader(const QString& name) {
    return "attachment; filename*=UTF-8''" + QUrl::toPercentEncoding(name, "!~*'()");
}

struct ByteSpan {
    qint64 start = 0;
    qint64 end = -1;  // inclusive; -1 for an empty blob
};

// The range of the request to answer with 206, or none for a whole answer. Refuses a range beyond the end.
std::optional<ByteSpan> requestedRange(HttpRequest& request, qint64 length, const QByteArray& entityTag) {
    const std::optional<QByteArray> header = request.header("range");
    if (!header) return std::nullopt;
    if (const std::optional<QByteArray> ifRange = request.header("if-range"); ifRange && *ifRange != entityTag)
        return std::nullopt;
    const std::optional<ByteRangeRequest> range = parseByteRange(header->trimmed());
    if (!range || (!range->first && !range->last)) return std::nullopt;
    const quint64 size = quint64(length);
    ByteSpan span;
    if (range->first) {
        // Clamped before anything is computed from them, so that no sum overflows.
        span.start = qint64(std::min(*range->first, size));
        span.end = length - 1;
        if (range->last) span.end = qint64(std::min(*range->last, size == 0 ? 0 : size - 1));
    } else {
        span.start = length - qint64(std::min(*range->last, size));
        span.end = length - 1;
    }
    if (span.start >= length || span.end < span.start) {
        request.response().setHeader("content-range", "bytes */" + QByteArray::number(length));
        throw HttpApiException(416, QStringLiteral("range_not_satisfiable"),
                               QStringLiteral("Range beyond the end of the file"), false);
    }
    return span;
}

}  // namespace

QByteArray blobContentType(const QString& fileName) {
    const QString extension = extensionOf(lastSegment(fileName)).toLower();
    if (extension == QLatin1String(".mov")) return "video/quicktime";
    if (extension == QLatin1String(".mp4") || extension == QLatin1String(".m4v")) return "video/mp4";
    if (extension == QLatin1String(".jpg") || extension == QLatin1String(".jpeg")) return "image/jpeg";
    if (extension == QLatin1String(".png")) return "image/png";
    if (extension == QLatin1String(".heic")) return "image/heic";
    if (extension == QLatin1String(".gif")) return "image/gif";
    if (extension == QLatin1String(".webp")) return "image/webp";
    return "application/octet-stream";
}

QCoro::Task<std::optional<QList<BlobSegment>>> blobSegments(std::shared_ptr<LibraryStore> store, QString sha256) {
    QCoro::Task<std::optional<QList<OriginalPart>>> reading = store->listings().motionPhotoParts(sha256);
    const std::optional<QList<OriginalPart>> parts = co_await std::move(reading);
    if (!parts) co_return std::nullopt;
    auto open = [root = store->root(), parts = *parts]() -> std::optional<QList<BlobSegment>> {
        const QString realRoot = canonicalRoot(root);
        QList<BlobSegment> segments;
        for (const OriginalPart& part : parts) {
            if (!part.path) {
                segments.append({part.bytes, nullptr, part.bytes.size()});
                continue;
            }
            std::shared_ptr<UnixFile> file = openInsideLibrary(root, realRoot, *part.path);
            if (!file) return std::nullopt;
            const qint64 length = file->size();
            segments.append({{}, std::move(file), length});
        }
        return segments;
    };
    QCoro::Task<std::optional<QList<BlobSegment>>> opening = onThreadPool(std::move(open));
    co_return co_await std::move(opening);
}

QCoro::Task<void> serveLibraryBlob(HttpRequest& request, std::shared_ptr<LibraryStore> store, QString sha256,
                                   BlobOptions options) {
    // Anchored at the very end: "$" alone would also take a digest followed by a line break.
    static const QRegularExpression digest(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{64}")));
    if (!digest.match(sha256).hasMatch()) throw noSuchFile();
    if (!options.privateAllowed) {
        QCoro::Task<bool> checking = store->listings().isHiddenSha256(sha256);
        const bool hidden = co_await std::move(checking);
        if (hidden) throw noSuchFile();
    }

    QCoro::Task<QStringList> listing = store->listings().pathsWithSha256(sha256);
    const QStringList paths = co_await std::move(listing);
    QCoro::Task<std::optional<OpenedFile>> opening =
        onThreadPool([root = store->root(), paths] { return openFirst(root, paths); });
    const std::optional<OpenedFile> found = co_await std::move(opening);
    QList<BlobSegment> segments;
    QString servedPath;
    if (found) {
        servedPath = found->path;
        segments.append(found->segment);
    } else {
        QCoro::Task<std::optional<QList<BlobSegment>>> joining = blobSegments(store, sha256);
        std::optional<QList<BlobSegment>> joined = co_await std::move(joining);
        if (!joined)
            throw HttpApiException(404, QStringLiteral("not_found"), QStringLiteral("File is not in the library"),
                                   false);
        segments = std::move(*joined);
    }
    qint64 length = 0;
    for (const BlobSegment& segment : segments) length += segment.length;
    const QByteArray entityTag = '"' + sha256.toLatin1() + '"';

    HttpResponse& response = request.response();
    if (request.header("if-none-match") == entityTag) {
        response.setStatus(304);
        response.setHeader("etag", entityTag);
        response.setHeader("cache-control", "private, immutable");
        response.close();
        co_return;
    }
    const std::optional<ByteSpan> range = requestedRange(request, length, entityTag);
    const ByteSpan span = range.value_or(ByteSpan{0, length - 1});

    response.setStatus(range ? 206 : 200);
    response.setHeader("content-type", options.typed ? blobContentType(options.downloadName.value_or(servedPath))
                                                     : QByteArray("application/octet-stream"));
    response.setHeader("accept-ranges", "bytes");
    response.setHeader("etag", entityTag);
    response.setHeader("cache-control", "private, immutable");
    if (options.downloadName) response.setHeader("content-disposition", attachmentHeader(*options.downloadName));
    if (range)
        response.setHeader("content-range", "bytes " + QByteArray::number(span.start) + '-' +
                                                QByteArray::number(span.end) + '/' + QByteArray::number(length));
    response.beginBody(std::uint64_t(span.end - span.start + 1));
    if (request.method() == QLatin1String("HEAD") || length == 0) {
        response.close();
        co_return;
    }
    RangeReader reader(std::move(segments), span.start, span.end);
    QCoro::Task<void> piping = pipeToResponse(response, std::move(reader));
    co_await std::move(piping);
}

}  // namespace tl
