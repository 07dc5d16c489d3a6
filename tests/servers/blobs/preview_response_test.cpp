// Previews of a real library index, answered through a browser server on 127.0.0.1 with a renderer that scales
// pictures with Qt, and the choice of the file a preview shows.
#include "app/servers/blobs/preview_response.h"

#include "app/database/store/library_store_private.h"
#include "app/servers/http/api_router.h"
#include "app/servers/http/http_server.h"
#include "engine/method_channel.h"
#include "tests/database/database_test_support.h"
#include "tests/database/store/store_fixture.h"
#include "tests/library/thumbnail_renderer.h"
#include "tests/servers/http_test_support.h"
#include "tests/support/run_task.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

#include <tuple>

namespace tl {
namespace {

using test::Renderer;
using test::runTask;

const QString kSha = QString(64, QLatin1Char('a'));

TEST(PreviewSource, prefersEditedPhotosThenVideosAndNeverAdjustmentData) {
    const auto file = [](ResourceKind kind) {
        ItemFile made;
        made.kind = kind;
        made.path = name(kind);
        return made;
    };
    const struct {
        QList<ResourceKind> kinds;
        std::optional<ResourceKind> chosen;
    } cases[] = {
        {{ResourceKind::photo, ResourceKind::fullSizePhoto, ResourceKind::adjustmentData}, ResourceKind::fullSizePhoto},
        {{ResourceKind::pairedVideo, ResourceKind::photo}, ResourceKind::photo},
        {{ResourceKind::alternatePhoto, ResourceKind::video}, ResourceKind::alternatePhoto},
        {{ResourceKind::pairedVideo, ResourceKind::fullSizePairedVideo, ResourceKind::video}, ResourceKind::video},
        {{ResourceKind::pairedVideo, ResourceKind::fullSizePairedVideo}, ResourceKind::fullSizePairedVideo},
        {{ResourceKind::adjustmentData}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        QList<ItemFile> files;
        for (ResourceKind kind : c.kinds) files.append(file(kind));
        const std::optional<ItemFile> chosen = previewSource(files);
        EXPECT_EQ(chosen ? std::optional(chosen->kind) : std::nullopt, c.chosen);
    }
}

// Previews answered through a browser server's router over TLS, as the browser and phone routes answer them.
class ServePreviewTest : public test::StoreTest {
protected:
    ServePreviewTest() {
        QDir().mkpath(dir.filePath("DCIM"));
        QImage image(2400, 1800, QImage::Format_RGB32);
        image.fill(Qt::darkBlue);
        image.save(dir.filePath("DCIM/a.jpg"), "JPEG");
        insertRows({resource(kItem, ResourceKind::photo, "DCIM/a.jpg", 100, kSha),
                    resource(kAdjusted, ResourceKind::adjustmentData, "DCIM/a.aae", 10, kSha)});

        // GET /preview/<asset id of the phone's item>
        std::vector<ApiRoute> routes{{"GET", "/preview/", ApiRoute::Match::prefix,
                                      [this](HttpRequest& request) -> QCoro::Task<std::optional<Json>> {
                                          QCoro::Task<void> serving =
                                              servePreview(request, store, "phone", request.path().mid(9), previewCache,
                                                           allowPrivate);
                                          co_await std::move(serving);
                                          co_return std::nullopt;
                                      }}};
        router = std::make_unique<ApiRouter>(ApiRouter::Kind::browser, std::move(routes));
        server = HttpServer::bindAnyAddress(0, test::testServerTls());
        server->listen([this](std::shared_ptr<HttpRequest> r) { return router->handle(std::move(r)); }, {});
        client.emplace(server->port());
    }

    test::RawResponse get(const QByteArray& target, const QByteArray& ifNoneMatch = {}) {
        QByteArray head = "GET " + target + " HTTP/1.1\r\nhost: 127.0.0.1\r\n";
        if (!ifNoneMatch.isEmpty()) head += "if-none-match: " + ifNoneMatch + "\r\n";
        client->send(head + "\r\n");
        return client->read();
    }
    static QByteArray tag(const char* size) { return '"' + kSha.toLatin1() + '-' + size + '"'; }

    const ItemId kItem{"phone", "A1"};
    const ItemId kAdjusted{"phone", "A2"};
    Renderer renderer;
    ThumbnailCache cache{renderer.maker()};
    ThumbnailCache* previewCache = &cache;
    bool allowPrivate = false;
    std::unique_ptr<ApiRouter> router;
    std::unique_ptr<HttpServer> server;
    std::optional<test::RawTlsClient> client;
};

TEST_F(ServePreviewTest, answersThePreviewWithItsTagAndCacheLifetime) {
    for (const auto& [target, sizeClass, size] :
         {std::tuple{"/preview/A1", 512, "s"}, std::tuple{"/preview/A1?size=m", 1600, "m"}}) {
        const test::RawResponse answer = get(target);
        QFile file(thumbPath(root(), sizeClass, kSha));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << target;
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, file.readAll());
        EXPECT_EQ(answer.header("content-type"), QByteArray("image/jpeg"));
        EXPECT_EQ(answer.header("etag"), tag(size));
        EXPECT_EQ(answer.header("cache-control"), QByteArray("private, max-age=31536000, immutable"));
        EXPECT_EQ(answer.header("content-length"), QByteArray::number(file.size()));
        EXPECT_EQ(answer.header("x-content-type-options"), QByteArray("nosniff"));
    }
    EXPECT_EQ(renderer.calls.size(), 2);
}

TEST_F(ServePreviewTest, aMatchingTagIsNotModifiedWithoutTouchingTheCache) {
    const test::RawResponse answer = get("/preview/A1?size=m", tag("m"));
    EXPECT_EQ(answer.status, 304);
    EXPECT_TRUE(answer.body.isEmpty());
    for (const char* header : {"etag", "cache-control", "content-type", "content-length"})
        EXPECT_EQ(answer.header(header), std::nullopt) << header;
    EXPECT_TRUE(renderer.calls.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(thumbPath(root(), 1600, kSha)));
    // A tag of the other size is no match.
    EXPECT_EQ(get("/preview/A1", tag("m")).status, 200);
}

TEST_F(ServePreviewTest, refusalsAreAnsweredAndLoggedByTheRouter) {
    runTask(store.privateSpace().addPrivateItems({kItem}, time->now()));
    const struct {
        QByteArray target;
        bool allowPrivate;
        bool withCache;
        int status;
        const char* code;
        const char* message;
    } cases[] = {
        {"/preview/A1", false, true, 404, "not_found", "No preview"},
        {"/preview/A1?size=x", true, true, 400, "bad_request", "size"},
        {"/preview/A1?size=S", true, true, 400, "bad_request", "size"},
        {"/preview/A1?size=", true, true, 400, "bad_request", "size"},
        {"/preview/A2", false, true, 404, "not_found", "No preview"},
        {"/preview/unknown", false, true, 404, "not_found", "No preview"},
        {"/preview/A1", true, false, 404, "not_found", "No preview"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target.toStdString());
        test::LogCapture log;
        allowPrivate = c.allowPrivate;
        previewCache = c.withCache ? &cache : nullptr;
        const test::RawResponse answer = get(c.target);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(Json::parse(answer.body.toStdString()),
                  (Json{{"code", c.code}, {"message", c.message}, {"retryable", false}}));
        const QList<LogRecord> refused = log.matching("web", "refused");
        ASSERT_EQ(refused.size(), 1);
        EXPECT_EQ(test::dataValue(refused[0], "status"), QString::number(c.status));
        EXPECT_EQ(test::dataValue(refused[0], "message"), c.message);
    }
    EXPECT_TRUE(renderer.calls.isEmpty());

    // Allowed, the private item is served; a failed rendering is refused with a text free of paths.
    previewCache = &cache;
    allowPrivate = true;
    EXPECT_EQ(get("/preview/A1").status, 200);
    renderer.failFor = [](const QString& source) { throw MethodCallException("thumbnail", "0x80070005 " + source); };
    const test::RawResponse failed = get("/preview/A1?size=m");
    EXPECT_EQ(failed.status, 404);
    EXPECT_EQ(Json::parse(failed.body.toStdString()),
              (Json{{"code", "not_found"}, {"message", "Preview failed: thumbnail"}, {"retryable", false}}));
}

TEST_F(ServePreviewTest, aPreviewThatCannotBeReadDropsTheConnection) {
    ASSERT_TRUE(QDir().mkpath(thumbPath(root(), 512, kSha)));  // there, but no file to read
    client->send("GET /preview/A1 HTTP/1.1\r\nhost: 127.0.0.1\r\n\r\n");
    EXPECT_TRUE(client->waitForDisconnect());
    EXPECT_TRUE(renderer.calls.isEmpty());
}
}  // namespace
}  // namespace tl
