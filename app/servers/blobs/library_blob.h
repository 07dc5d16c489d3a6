#pragma once

#include "app/core/fs/unix_file.h"
#include "app/database/store/library_store.h"
#include "app/servers/http/http_request.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace tl {

// How serveLibraryBlob answers.
struct BlobOptions {
    // When given: the answer is an attachment with this file name, whose extension decides a typed answer's
    // content type.
    std::optional<QString> downloadName;
    // True: the content type follows the file's extension; false: always application/octet-stream.
    bool typed = false;
    // True: files that only private items hold may be served.
    bool privateAllowed = false;
};

// One part of a blob: bytes of its own, or an open library file.
struct BlobSegment {
    QByteArray bytes;
    std::shared_ptr<UnixFile> file;
    qint64 length = 0;
};

// The content type of a file by the lower-cased extension of its name: the picture and video types the library
// holds, else application/octet-stream.
QByteArray blobContentType(const QString& fileName);

// The segments of the original file of a split motion photo with that content, rebuilt from its still, the
// gap, its video and the trailer; none when it cannot be rebuilt, or a part's path leads outside the library
// (a link included) or has no file. The files are opened here, so their lengths are fixed from now on.
QCoro::Task<std::optional<QList<BlobSegment>>> blobSegments(std::shared_ptr<LibraryStore> store, QString sha256);

// Answers a request for the library file with that SHA-256 (64 lower-case hex digits): a file of the index
// that lies inside the library, else the rebuilt original of a split motion photo, with its entity tag
// (the quoted digest), one byte range ("range", honoured unless "if-range" differs from the tag), 304 when
// "if-none-match" is the tag, and an immutable private cache lifetime. The body streams from the files;
// a HEAD request gets the head only. Refusals are HttpApiExceptions raised before anything is written: 404
// "No such file" for a malformed digest or one only private items hold (unless allowed), 404 "File is not in
// the library", 416 "Range beyond the end of the file" (with "content-range" set on the answer). A range
// number beyond 64 bits is a FormatError.
QCoro::Task<void> serveLibraryBlob(HttpRequest& request, std::shared_ptr<LibraryStore> store, QString sha256,
                                   BlobOptions options = {});

}  // namespace tl
