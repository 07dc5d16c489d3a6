#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <array>
#include <exception>
#include <functional>
#include <memory>

namespace tl {

// The pixel sizes previews are kept at, smallest first.
inline constexpr std::array<int, 4> kThumbSizeClasses{256, 512, 1024, 1600};

// The smallest size class not below `pixels`; 1600 for anything larger.
int thumbSizeClass(int pixels);
// The preview file of a content at a size class: <root>/.tessaline/thumbs/<class>/<sha256>.jpg.
QString thumbPath(const QString& libraryRoot, int sizeClass, const QString& sha256);
// The text of a preview failure without any local path in it: for an error answer of the host, its code,
// then ": " and its message when that names no path; for any other error, the name of its type.
QString previewErrorText(const std::exception_ptr& error);

// Makes and keeps JPEG previews of library files, at most one rendering per (content, size class) at a
// time among the callers of one cache. The previews are files shared by every cache of the library.
class ThumbnailCache {
public:
    // Renders a picture of `source` that fits `size` pixels into the file `out`; completes once it is there.
    using ThumbnailMaker = std::function<QCoro::Task<void>(QString source, QString out, int size)>;

    explicit ThumbnailCache(ThumbnailMaker maker);
    ~ThumbnailCache();
    ThumbnailCache(const ThumbnailCache&) = delete;
    ThumbnailCache& operator=(const ThumbnailCache&) = delete;

    // The preview file of the library file at `relativePath` (whose content has the SHA-256 `sha256`, in
    // lower-case hex) at the size class of `pixels`: the existing one, or one rendered now, from a larger
    // preview of the same content when there is one. Callers that ask while a rendering runs wait for it
    // and share its failure. A path that could lead out of the library, or a digest that is not 64
    // lower-case hex digits, fails with std::invalid_argument before anything is touched.
    QCoro::Task<QString> fileFor(QString libraryRoot, QString relativePath, QString sha256, int pixels);

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace tl
