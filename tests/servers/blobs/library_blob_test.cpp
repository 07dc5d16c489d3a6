// Library files by their content over TLS on 127.0.0.1: lookup inside the library, privacy, ranges, entity
// tags and the joined original of a split motion photo, served from a real library in a temporary folder.
#include "app/servers/blobs/library_blob.h"

#include "app/core/utilities.h"
#include "app/servers/http/api_router.h"
#include "tests/database/store/store_fixture.h"
#include "tests/servers/http_test_support.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace tl::test {
namespace {

const ItemId kPhoto{QStringLiteral("phone-a"), QStringLiteral("a1")};
const ItemId kOther{QStringLiteral("phone-b"), QStringLiteral("b1")};

QByteArray pattern(qsizetype size, int seed = 0) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) bytes[i] = char((i * 7 + seed) % 251);
    return bytes;
}

QByteArray request(const QByteArray& method, const QByteArray& path, const QByteArray& extra = {}) {
    return method + ' ' + path + " HTTP/1.1\r\nhost: 127.0.0.1\r\n" + extra + "\r\n";
}

class LibraryBlobTest : public StoreTest {
protected:
    LibraryBlobTest()
        : router(ApiRouter::Kind::phone, {{QStringLiteral("GET"), QStringLiteral("/blobs/"), ApiRoute::Match::prefix,
                                           [this](HttpRequest& r) { return serve(r); }},
                                          {QStringLiteral("HEAD"), QStringLiteral("/blobs/"), ApiRoute::Match::prefix,
                                           [this](HttpRequest& r) { return serve(r); }}}),
          server(HttpServer::bindAnyAddress(0, testServerTls())) {
        server->listen([this](std::shared_ptr<HttpRequest> r) { return router.handle(std::move(r)); }, {});
    }

    QCoro::Task<std::optional<Json>> serve(HttpRequest& r) {
        // The store outlives every request of a test.
        std::shared_ptr<LibraryStore> shared(&store, [](LibraryStore*) {});
        QCoro::Task<void> serving = serveLibraryBlob(r, shared, r.path().mid(7), options);
        co_await std::move(serving);
        co_return std::nullopt;
    }

    // Writes a library file and its row; gives its digest.
    QString addFile(const ItemId& item, ResourceKind kind, const QString& path, const QByteArray& bytes) {
        dir.write(path, bytes);
        const QString sha256 = sha256Hex(bytes);
        insertRows({resource(item, kind, path, bytes.size(), sha256)});
        return sha256;
    }

    RawResponse get(const QString& sha256, const QByteArray& extra = {}, const QByteArray& method = "GET") {
        RawTlsClient client(server->port());
        client.send(request(method, "/blobs/" + sha256.toLatin1(), extra));
        return client.read(method != "HEAD");
    }

    static Json errorOf(const RawResponse& response) { return Json::parse(response.body.toStdString()); }

    BlobOptions options;
    ApiRouter router;
    std::unique_ptr<HttpServer> server;
};

TEST_F(LibraryBlobTest, RangesOfAFileOfAThousandBytes) {
    const QByteArray bytes = pattern(1000);
    const QString sha256 = addFile(kPhoto, ResourceKind::photo, QStringLiteral("P/a1.jpg"), bytes);
    struct Case {
        const char* range;
        int status;
        qint64 first;  // of the bytes answered
        qint64 last;
    };
    const Case cases[] = {
        {"bytes=0-499", 206, 0, 499},   {"bytes=500-", 206, 500, 999},     {"bytes=-200", 206, 800, 999},
        {"bytes=-5000", 206, 0, 999},   {"bytes=900-2000", 206, 900, 999}, {"bytes=999-999", 206, 999, 999},
        {"bytes=-", 200, 0, 999},       {"bytes=0-1,5-6", 200, 0, 999},    {"items=0-1", 200, 0, 999},
        {" bytes=10-19 ", 206, 10, 19},
    };
    for (const Case& c : cases) {
        const RawResponse response = get(sha256, "range: " + QByteArray(c.range) + "\r\n");
        EXPECT_EQ(response.status, c.status) << c.range;
        EXPECT_EQ(response.body, bytes.mid(c.first, c.last - c.first + 1)) << c.range;
        EXPECT_EQ(response.header("content-length"), QByteArray::number(c.last - c.first + 1)) << c.range;
        const std::optional<QByteArray> contentRange =
            c.status == 206 ? std::optional(QByteArray("bytes %1-%2/1000")
                                                .replace("%1", QByteArray::number(c.first))
                                                .replace("%2", QByteArray::number(c.last)))
                            : std::nullopt;
        EXPECT_EQ(response.header("content-range"), contentRange) << c.range;
    }
    for (const char* range : {"bytes=1000-", "bytes=5-2", "bytes=-0", "bytes=9223372036854775807-"}) {
        const RawResponse response = get(sha256, "range: " + QByteArray(range) + "\r\n");
        EXPECT_EQ(response.status, 416) << range;
        EXPECT_EQ(response.header("content-range"), QByteArray("bytes */1000")) << range;
        EXPECT_EQ(errorOf(response), Json({{"code", "range_not_satisfiable"},
                                           {"message", "Range beyond the end of the file"},
                                           {"retryable", false}}));
    }
    // One more than a signed 64-bit number holds is a format error.
    const RawResponse overflow = get(sha256, "range: bytes=9223372036854775808-\r\n");
    EXPECT_EQ(overflow.status, 400);
    EXPECT_EQ(errorOf(overflow)["code"], "bad_request");
}

TEST_F(LibraryBlobTest, HeadersEntityTagsAndHead) {
    const QByteArray bytes = pattern(1000);
    const QString sha256 = addFile(kPhoto, ResourceKind::photo, QStringLiteral("P/a1.jpg"), bytes);
    const QByteArray tag = '"' + sha256.toLatin1() + '"';

    const RawResponse whole = get(sha256);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, bytes);
    EXPECT_EQ(whole.header("content-type"), QByteArray("application/octet-stream"));
    EXPECT_EQ(whole.header("accept-ranges"), QByteArray("bytes"));
    EXPECT_EQ(whole.header("etag"), tag);
    EXPECT_EQ(whole.header("cache-control"), QByteArray("private, immutable"));
    EXPECT_EQ(whole.header("content-disposition"), std::nullopt);

    // "if-range" other than the tag (a date, say) asks for the whole file; the tag itself lets the range apply.
    EXPECT_EQ(get(sha256, "range: bytes=0-9\r\nif-range: Wed, 21 Oct 2015 07:28:00 GMT\r\n").status, 200);
    EXPECT_EQ(get(sha256, "range: bytes=0-9\r\nif-range: " + sha256.toLatin1() + "\r\n").status, 200);
    const RawResponse ranged = get(sha256, "range: bytes=0-9\r\nif-range: " + tag + "\r\n");
    EXPECT_EQ(ranged.status, 206);
    EXPECT_EQ(ranged.body, bytes.left(10));

    // The client's copy is current.
    const RawResponse current = get(sha256, "if-none-match: " + tag + "\r\n");
    EXPECT_EQ(current.status, 304);
    EXPECT_TRUE(current.body.isEmpty());
    EXPECT_EQ(current.header("etag"), tag);
    EXPECT_EQ(get(sha256, "if-none-match: \"other\"\r\n").status, 200);

    // HEAD: the same status and headers as GET, and no body.
    for (const QByteArray& extra : {QByteArray(), QByteArray("range: bytes=100-199\r\n")}) {
        const RawResponse getAnswer = get(sha256, extra);
        const RawResponse headAnswer = get(sha256, extra, "HEAD");
        EXPECT_EQ(headAnswer.status, getAnswer.status);
        EXPECT_EQ(headAnswer.headers, getAnswer.headers);
        EXPECT_TRUE(headAnswer.body.isEmpty());
    }
}

TEST_F(LibraryBlobTest, AnEmptyFileHasNoRangeToGive) {
    const QString sha256 = addFile(kPhoto, ResourceKind::photo, QStringLiteral("P/empty.jpg"), {});
    const RawResponse whole = get(sha256);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.header("content-length"), QByteArray("0"));
    for (const char* range : {"bytes=0-", "bytes=0-0", "bytes=-5"}) {
        const RawResponse response = get(sha256, "range: " + QByteArray(range) + "\r\n");
        EXPECT_EQ(response.status, 416) << range;
        EXPECT_EQ(response.header("content-range"), QByteArray("bytes */0")) << range;
    }
}

TEST_F(LibraryBlobTest, DigestsThatFindNothing) {
    const QString sha256 = addFile(kPhoto, ResourceKind::photo, QStringLiteral("P/a1.jpg"), pattern(10));
    struct Case {
        QString digest;
        const char* message;
    };
    const Case cases[] = {
        {sha256.toUpper(), "No such file"},
        {sha256.left(63), "No such file"},
        {sha256 + QLatin1Char('0'), "No such file"},
        {sha256 + QStringLiteral("%0A"), "No such file"},
        {sha256Hex("not in the library"), "File is not in the library"},
    };
    for (const Case& c : cases) {
        const RawResponse response = get(c.digest);
        EXPECT_EQ(response.status, 404) << c.digest.toStdString();
        EXPECT_EQ(errorOf(response), Json({{"code", "not_found"}, {"message", c.message}, {"retryable", false}}));
    }
    // The row stays, the file went.
    QFile::remove(dir.filePath(QStringLiteral("P/a1.jpg")));
    EXPECT_EQ(errorOf(get(sha256))["message"], "File is not in the library");
}

TEST_F(LibraryBlobTest, PrivateFilesOnlyWithPrivateAccess) {
    const QByteArray onlyPrivate = pattern(50, 1), shared = pattern(60, 2);
    const QString hidden = addFile(kPhoto, ResourceKind::photo, QStringLiteral(".private/P/a1.jpg"), onlyPrivate);
    const QString both = addFile(kPhoto, ResourceKind::alternatePhoto, QStringLiteral(".private/P/a1_alt.jpg"), shared);
    addFile(kOther, ResourceKind::photo, QStringLiteral("B/b1.jpg"), shared);
    exec(QStringLiteral("INSERT INTO private_items VALUES (?, ?, 0)"), {kPhoto.deviceId, kPhoto.assetId});

    EXPECT_EQ(errorOf(get(hidden))["message"], "No such file");
    EXPECT_EQ(get(both).body, shared);
    options.privateAllowed = true;
    EXPECT_EQ(get(hidden).body, onlyPrivate);
}

TEST_F(LibraryBlobTest, OnlyFilesInsideTheLibraryAreServed) {
    TempDir outside;
    const QByteArray secret = pattern(40, 3);
    outside.write(QStringLiteral("secret.bin"), secret);
    const QString sha256 = sha256Hex(secret);
    const QString outsidePath = outside.filePath(QStringLiteral("secret.bin"));
    // A path that climbs out, a link to the file, a folder that is a link, an absolute path: none is served.
    const QString climbing = QDir(root()).relativeFilePath(outsidePath);
    ASSERT_TRUE(climbing.startsWith(QStringLiteral("..")));
    QDir(root()).mkpath(QStringLiteral("P"));
    ASSERT_TRUE(QFile::link(outsidePath, dir.filePath(QStringLiteral("P/link.jpg"))));
    ASSERT_TRUE(QFile::link(outside.path(), dir.filePath(QStringLiteral("Linked"))));
    int asset = 0;
    for (const QString& path : {climbing, QStringLiteral("P/link.jpg"), QStringLiteral("Linked/secret.bin"),
                                outsidePath, QStringLiteral("P/../../") + climbing})
        insertRows(
            {resource({kPhoto.deviceId, QString::number(++asset)}, ResourceKind::photo, path, secret.size(), sha256)});
    EXPECT_EQ(errorOf(get(sha256))["message"], "File is not in the library");

    // A copy of the same content inside the library is found after them; a link inside the library is fine.
    dir.write(QStringLiteral("P/inside.bin"), secret);
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("P/inside.bin")), dir.filePath(QStringLiteral("P/alias"))));
    exec(QStringLiteral("INSERT INTO resource_copies VALUES (?, ?, 'photo', 'P/alias', 40, ?, NULL)"),
         {kPhoto.deviceId, kPhoto.assetId, sha256});
    EXPECT_EQ(get(sha256).body, secret);
}

TEST_F(LibraryBlobTest, ASplitMotionPhotoIsJoinedAgainOnTheFly) {
    const QByteArray still = pattern(300, 4), gap = "GAP", video = pattern(500, 5), trailer = "TRAILER!";
    const QByteArray original = still + gap + video + trailer;
    const QString stillSha = addFile(kPhoto, ResourceKind::photo, QStringLiteral("P/a1.jpg"), still);
    const QString videoSha = addFile(kPhoto, ResourceKind::pairedVideo, QStringLiteral("P/a1.mov"), video);
    const QString sha256 = sha256Hex(original);
    exec(QStringLiteral("INSERT INTO motion_photos VALUES (?, ?, ?, ?, ?, 300, ?, 500, 'P/a1.mov', ?, ?, 'files')"),
         {kPhoto.deviceId, kPhoto.assetId, sha256, qint64(original.size()), stillSha, videoSha, gap, trailer});
    // Not before the split is recorded past its first stage.
    EXPECT_EQ(get(sha256).status, 404);
    exec(QStringLiteral("UPDATE motion_photos SET stage = 'done'"));

    const RawResponse whole = get(sha256);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.header("content-length"), QByteArray::number(original.size()));
    EXPECT_EQ(whole.body, original);
    // Ranges within one part and across the boundaries of the parts.
    const std::pair<qint64, qint64> ranges[] = {{0, 299}, {298, 304}, {302, 803}, {299, 811}, {803, 810}, {805, 805}};
    for (const auto& [first, last] : ranges) {
        const QByteArray header = "range: bytes=" + QByteArray::number(first) + '-' + QByteArray::number(last) + "\r\n";
        const RawResponse part = get(sha256, header);
        EXPECT_EQ(part.status, 206) << first;
        EXPECT_EQ(part.body, original.mid(first, last - first + 1)) << first << "-" << last;
    }
    EXPECT_EQ(get(sha256, "range: bytes=-8\r\n").body, trailer);

    // A part that is gone, or whose path leads outside, leaves nothing to join.
    exec(QStringLiteral("UPDATE library_resources SET path = '../a1.mov' WHERE kind = 'paired_video'"));
    EXPECT_EQ(errorOf(get(sha256))["message"], "File is not in the library");
    exec(QStringLiteral("UPDATE library_resources SET path = 'P/a1.mov' WHERE kind = 'paired_video'"));
    QFile::remove(dir.filePath(QStringLiteral("P/a1.mov")));
    EXPECT_EQ(errorOf(get(sha256))["message"], "File is not in the library");
}

TEST_F(LibraryBlobTest, ContentTypesAndDownloadNames) {
    const QByteArray bytes = pattern(20, 6);
    const QString sha256 = addFile(kPhoto, ResourceKind::video, QStringLiteral("P/clip.MOV"), bytes);
    options.typed = true;
    EXPECT_EQ(get(sha256).header("content-type"), QByteArray("video/quicktime"));
    options.downloadName = QStringLiteral("Beach day.jpg");
    const RawResponse named = get(sha256);
    EXPECT_EQ(named.header("content-type"), QByteArray("image/jpeg"));
    EXPECT_EQ(named.header("content-disposition"), QByteArray("attachment; filename*=UTF-8''Beach%20day.jpg"));
    options.downloadName = QStringLiteral("\u00e9t\u00e9 (1)!~*'.png");
    EXPECT_EQ(get(sha256).header("content-disposition"),
              QByteArray("attachment; filename*=UTF-8''%C3%A9t%C3%A9%20(1)!~*'.png"));
    options.typed = false;
    EXPECT_EQ(get(sha256).header("content-type"), QByteArray("application/octet-stream"));

    const std::pair<const char*, const char*> types[] = {
        {"a.mov", "video/quicktime"},
        {"a.MP4", "video/mp4"},
        {"a.m4v", "video/mp4"},
        {"a.jpg", "image/jpeg"},
        {"a.JPEG", "image/jpeg"},
        {"a.png", "image/png"},
        {"a.heic", "image/heic"},
        {"a.gif", "image/gif"},
        {"a.webp", "image/webp"},
        {"a.dng", "application/octet-stream"},
        {"jpg", "application/octet-stream"},
        {"x.jpg/a", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const auto& [name, type] : types) EXPECT_EQ(blobContentType(QString::fromLatin1(name)), type) << name;
}

TEST_F(LibraryBlobTest, ALargeFileStreamsWhole) {
    const QByteArray bytes = pattern(5 * 1024 * 1024 + 3, 7);
    const QString sha256 = addFile(kPhoto, ResourceKind::video, QStringLiteral("P/long.mov"), bytes);
    const RawResponse response = get(sha256);
    ASSERT_EQ(response.body.size(), bytes.size());
    EXPECT_EQ(sha256Hex(response.body), sha256);
    const RawResponse tail = get(sha256, "range: bytes=1048575-\r\n");
    EXPECT_EQ(sha256Hex(tail.body), sha256Hex(bytes.mid(1048575)));
}

}  // namespace
}  // namespace tl::test
