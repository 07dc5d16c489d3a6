// The preview cache over real files, with a renderer that scales pictures with Qt and can be held back, and
// the preview answers over a real library index, through a browser server on 127.0.0.1.
#include "app/library/thumbnail_cache.h"
#include "app/library/preview_response.h"

#include "app/database/store/library_store_private.h"
#include "app/servers/http/api_router.h"
#include "app/servers/http/http_server.h"
#include "engine/method_channel.h"
#include "tests/database/database_test_support.h"
#include "tests/database/store/store_fixture.h"
#include "tests/servers/http_test_support.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>

#include <gmock/gmock.h>

#include <tuple>

namespace tl {

// Holds renderings back until opened.
class RenderGate : public QObject {
    Q_OBJECT

public:
    // Open by default, so only tests that close it hold renderings back.
    bool isOpen = true;
    void open() {
        // Set before the signal, so that a rendering started by a resumed waiter finds the gate
        // open instead of waiting for a signal that has already passed.
        isOpen = true;
        Q_EMIT opened();
    }

Q_SIGNALS:
    void opened();
};

namespace {

using test::runTask;
using testing::ElementsAre;

// Has the form of a SHA-256 digest, 64 lower-case hex digits, but is not computed from any
// picture. The cache tests use it purely as a key.
const QString kSha = QString(64, QLatin1Char('a'));

// A renderer like the host's: a JPEG of the source scaled to fit the size. Records each call.
struct Renderer {
    struct Call {
        QString source;
        QString out;
        int size;
    };
    QList<Call> calls;
    RenderGate gate;
    // Sources whose rendering fails, with the error each throws.
    std::function<void(const QString& source)> failFor = [](const QString&) {};

    ThumbnailCache::ThumbnailMaker maker() {
        // The strings are taken by value because the coroutine may be suspended at the gate after
        // the caller's own are gone. It also uses this renderer, which therefore has to outlive
        // the cache.
        return [this](QString source, QString out, int size) -> QCoro::Task<void> {
            // Recorded before the gate, so a test can count renderings that have started but are
            // still held back.
            calls.append({source, out, size});
            if (!gate.isOpen) co_await qCoro(&gate, &RenderGate::opened);
            failFor(source);
            const QImage image(source);
            // The message carries the source path on purpose: the logging tests check that it does
            // not get through.
            if (image.isNull()) throw MethodCallException("thumbnail", "0x80004005 " + source);
            // The picture is fitted into a square of the given size with its proportions kept, so
            // 2000x1000 at 512 becomes 512x256. Smaller pictures are enlarged.
            image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation).save(out, "JPEG", 85);
        };
    }
};

class ThumbnailCacheTest : public ::testing::Test {
protected:
    QString root() const { return dir.path(); }
    QString writePicture(const QString& relative, QSize size) {
        const QString path = dir.filePath(relative);
        // Creates the parent folders, so this can also place ready-made previews inside the
        // cache's own folder.
        QDir().mkpath(QFileInfo(path).path());
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        EXPECT_TRUE(image.save(path, "JPEG"));
        return path;
    }
    QString fileFor(const QString& relative, int pixels, const QString& sha = kSha) {
        return runTask(cache.fileFor(root(), relative, sha, pixels));
    }

    test::TempDir dir;
    // Declared before the cache, whose maker points to it, so it is built first and destroyed
    // last.
    Renderer renderer;
    ThumbnailCache cache{renderer.maker()};
};

TEST(ThumbSizeClass, isTheSmallestClassNotBelowTheSize) {
    // The cases sit on both sides of the limits: 256 stays in its class and 257 moves to 512. Zero
    // gets the smallest class, and anything above 1600 gets 1600, the one case where the class is
    // below the size asked for.
    const std::vector<std::pair<int, int>> cases{{0, 256},     {1, 256},     {256, 256},   {257, 512},   {360, 512},
                                                 {1024, 1024}, {1600, 1600}, {1601, 1600}, {10000, 1600}};
    for (const auto& [pixels, sizeClass] : cases) EXPECT_EQ(thumbSizeClass(pixels), sizeClass) << pixels;
    EXPECT_EQ(thumbPath("/lib", 512, kSha), "/lib/.tessaline/thumbs/512/" + kSha + ".jpg");
}

TEST_F(ThumbnailCacheTest, concurrentRequestsShareOneRenderingAndLaterOnesUseTheFile) {
    writePicture("DCIM/a.jpg", {2000, 1000});
    renderer.gate.isOpen = false;
    // 300 and 512 both fall into class 512, so the second request joins the first. With 200 it
    // would be class 256 and a rendering of its own.
    QCoro::Task<QString> first = cache.fileFor(root(), "DCIM/a.jpg", kSha, 300);
    QCoro::Task<QString> second = cache.fileFor(root(), "DCIM/a.jpg", kSha, 512);
    // Both tasks have run up to the closed gate before either is awaited, so the single call shows
    // that they share it.
    ASSERT_EQ(renderer.calls.size(), 1);
    renderer.gate.open();
    const QString target = thumbPath(root(), 512, kSha);
    EXPECT_EQ(runTask(std::move(first)), target);
    EXPECT_EQ(runTask(std::move(second)), target);
    EXPECT_EQ(renderer.calls[0].source, dir.filePath("DCIM/a.jpg"));
    EXPECT_EQ(renderer.calls[0].out, target);
    EXPECT_EQ(renderer.calls[0].size, 512);
    EXPECT_EQ(QImageReader(target).size(), QSize(512, 256));

    // 400 is class 512 again; the finished file answers and the call count stays at 1.
    EXPECT_EQ(fileFor("DCIM/a.jpg", 400), target);
    EXPECT_EQ(renderer.calls.size(), 1);
}

TEST_F(ThumbnailCacheTest, aSmallerClassIsShrunkFromTheNextLargerPreview) {
    writePicture("DCIM/a.jpg", {4000, 3000});
    writePicture(".tessaline/thumbs/1024/" + kSha + ".jpg", {1024, 768});
    // There is no 512 preview here, so the search goes on to 1024. Shrinking that is less work
    // than decoding the 4000x3000 source.
    EXPECT_EQ(fileFor("DCIM/a.jpg", 256), thumbPath(root(), 256, kSha));
    ASSERT_EQ(renderer.calls.size(), 1);
    EXPECT_EQ(renderer.calls[0].source, thumbPath(root(), 1024, kSha));

    // With 512 and 1600 there, the 512 one is shrunk.
    const QString other = QString(64, QLatin1Char('b'));
    // A second digest is needed because the first one now has a 256 preview, which would be
    // returned without any rendering.
    writePicture(".tessaline/thumbs/512/" + other + ".jpg", {512, 384});
    writePicture(".tessaline/thumbs/1600/" + other + ".jpg", {1600, 1200});
    // One pixel is class 256. Of the two larger previews the nearest is used, not the largest.
    fileFor("DCIM/a.jpg", 1, other);
    EXPECT_EQ(renderer.calls.last().source, thumbPath(root(), 512, other));
}

TEST_F(ThumbnailCacheTest, aFailedShrinkFallsBackToTheSource) {
    test::LogCapture log;
    writePicture("DCIM/a.jpg", {800, 600});
    const QString larger = thumbPath(root(), 1600, kSha);
    QDir().mkpath(QFileInfo(larger).path());
    // A preview that exists but cannot be decoded. Its presence makes the cache choose it as the
    // source, and the renderer then throws.
    QFile broken(larger);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a jpeg");
    broken.close();

    EXPECT_EQ(fileFor("DCIM/a.jpg", 512), thumbPath(root(), 512, kSha));
    // The first call is the failed shrink and the second is the original picture.
    ASSERT_EQ(renderer.calls.size(), 2);
    EXPECT_EQ(renderer.calls[1].source, dir.filePath("DCIM/a.jpg"));
    const QList<LogRecord> warnings = log.matching("thumbs", "shrinking cached thumbnail failed");
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_EQ(test::dataValue(warnings[0], "error"), "thumbnail");  // the host's message names a path
    // The caller received a preview in the end, so only the shrink is reported, not a failed
    // thumbnail.
    EXPECT_TRUE(log.matching("thumbs", "thumbnail failed").isEmpty());
}

TEST_F(ThumbnailCacheTest, aFailureReachesEveryWaiterIsLoggedWithoutPathsAndIsNotKept) {
    test::LogCapture log;
    // The file holds JPEG data under a HEIC name, which Qt recognises by content. That lets the
    // later request succeed on the same file.
    writePicture("DCIM/IMG_1.HEIC", {10, 10});
    renderer.gate.isOpen = false;
    renderer.failFor = [](const QString&) { throw MethodCallException("thumbnail", "0x80004005 /home/u/IMG_1.HEIC"); };
    QCoro::Task<QString> first = cache.fileFor(root(), "DCIM/IMG_1.HEIC", kSha, 1024);
    // 1000 belongs to class 1024 like the first request, so both wait for one rendering and both
    // must receive its exception.
    QCoro::Task<QString> second = cache.fileFor(root(), "DCIM/IMG_1.HEIC", kSha, 1000);
    renderer.gate.open();
    EXPECT_THROW(runTask(std::move(first)), MethodCallException);
    EXPECT_THROW(runTask(std::move(second)), MethodCallException);
    ASSERT_EQ(renderer.calls.size(), 1);
    const QList<LogRecord> failed = log.matching("thumbs", "thumbnail failed");
    // Logged once for the rendering, not once for each waiter.
    ASSERT_EQ(failed.size(), 1);
    // The log identifies the file only by its lower-cased extension and the size class.
    EXPECT_EQ(test::dataValue(failed[0], "type"), ".heic");
    EXPECT_EQ(test::dataValue(failed[0], "px"), "1024");
    EXPECT_EQ(test::dataValue(failed[0], "error"), "thumbnail");

    // The next request starts a new rendering.
    renderer.failFor = [](const QString&) {};
    // Had the failure been remembered, this request would throw again instead of making the second
    // call.
    EXPECT_EQ(fileFor("DCIM/IMG_1.HEIC", 1024), thumbPath(root(), 1024, kSha));
    EXPECT_EQ(renderer.calls.size(), 2);
}

TEST_F(ThumbnailCacheTest, onlyTwentyFailuresARunAreLogged) {
    test::LogCapture log;
    renderer.failFor = [](const QString&) { throw std::runtime_error("gone"); };
    for (int index = 0; index < 21; ++index) {
        // The index is padded with zeros to 64 digits, so every request has a well-formed digest
        // of its own.
        const QString sha = QStringLiteral("%1").arg(index, 64, 10, QLatin1Char('0'));
        EXPECT_THROW(fileFor("DCIM/missing.jpg", 256, sha), std::runtime_error);
    }
    const QList<LogRecord> failed = log.matching("thumbs", "thumbnail failed");
    // The 21st failure still throws and still counts as a rendering below; the limit silences only
    // the log.
    ASSERT_EQ(failed.size(), 20);
    EXPECT_EQ(test::dataValue(failed[0], "error"), "runtime_error");
    EXPECT_EQ(renderer.calls.size(), 21);
}

TEST_F(ThumbnailCacheTest, pathsAndDigestsThatCouldLeadOutsideAreRefused) {
    // The digest becomes part of a file name, so its form is checked as strictly as the path:
    // upper case, a trailing newline and an empty string are refused. The newline case matters
    // because a regular expression ending in "$" would accept it.
    for (const auto& [relative, sha] : std::vector<std::pair<QString, QString>>{{"../outside.jpg", kSha},
                                                                                {"/etc/passwd", kSha},
                                                                                {"DCIM/a.jpg", "../../../../tmp/x"},
                                                                                {"DCIM/a.jpg", kSha.toUpper()},
                                                                                {"DCIM/a.jpg", kSha + "\n"},
                                                                                {"DCIM/a.jpg", ""}}) {
        EXPECT_THROW(fileFor(relative, 256, sha), std::invalid_argument) << relative.toStdString() << sha.toStdString();
    }
    // The refusal comes before any work: no rendering was started and not even the cache folder
    // was created.
    EXPECT_TRUE(renderer.calls.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(".tessaline")));
}

TEST(PreviewErrorText, keepsLocalPathsOut) {
    // The generic parameter keeps each error's exact type. Taking it as a base class would slice
    // it and lose the type name under test.
    const auto text = [](auto error) { return previewErrorText(std::make_exception_ptr(error)); };
    // A message that holds a path is cut down to its code, while a harmless one follows the code
    // after a colon. An empty message leaves no colon behind, and other exceptions show only their
    // type name.
    EXPECT_EQ(text(MethodCallException("thumbnail", "0x80004005 C:\\x.jpg")), "thumbnail");
    EXPECT_EQ(text(MethodCallException("thumbnail", "0x80004005 /x.jpg")), "thumbnail");
    EXPECT_EQ(text(MethodCallException("closed", "the channel closed")), "closed: the channel closed");
    EXPECT_EQ(text(MethodCallException("failed", "")), "failed");
    EXPECT_EQ(text(MethodNotImplemented("tavo.tessa_line/media", "thumbnail")), "MethodNotImplemented");
    EXPECT_EQ(text(std::runtime_error("/home/u/secret.jpg")), "runtime_error");
}

TEST(PreviewSource, prefersEditedPhotosThenVideosAndNeverAdjustmentData) {
    const auto file = [](ResourceKind kind) {
        ItemFile made;
        made.kind = kind;
        made.path = name(kind);
        return made;
    };
    // The order of the files does not decide: a photo listed after a paired video still wins. An
    // edited photo beats the plain one, a photo of any listed kind beats a video, and adjustment
    // data alone gives nothing.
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
        // The second item has only adjustment data, so it exists in the index but has no source
        // for a preview.
        insertRows({resource(kItem, ResourceKind::photo, "DCIM/a.jpg", 100, kSha),
                    resource(kAdjusted, ResourceKind::adjustmentData, "DCIM/a.aae", 10, kSha)});

        // GET /preview/<asset id of the phone's item>
        std::vector<ApiRoute> routes{{"GET", "/preview/", ApiRoute::Match::prefix,
                                      [this](HttpRequest& request) -> QCoro::Task<std::optional<Json>> {
                                          // "/preview/" is 9 characters long, so "/preview/A1"
                                          // leaves "A1". The cache pointer and the private flag
                                          // are read on every request, so a test can change them
                                          // while the server runs.
                                          QCoro::Task<void> serving =
                                              servePreview(request, store, "phone", request.path().mid(9), previewCache,
                                                           allowPrivate);
                                          co_await std::move(serving);
                                          // servePreview has already answered on the request
                                          // itself, so there is no JSON left for the router to
                                          // send.
                                          co_return std::nullopt;
                                      }}};
        router = std::make_unique<ApiRouter>(ApiRouter::Kind::browser, std::move(routes));
        // Port 0 lets the system pick a free one, which the client then asks the server for.
        server = HttpServer::bindAnyAddress(0, test::testServerTls());
        server->listen([this](std::shared_ptr<HttpRequest> r) { return router->handle(std::move(r)); }, {});
        client.emplace(server->port());
    }

    // All requests of a test go over one connection, so each answer has to be read completely
    // before the next request is sent.
    test::RawResponse get(const QByteArray& target, const QByteArray& ifNoneMatch = {}) {
        QByteArray head = "GET " + target + " HTTP/1.1\r\nhost: 127.0.0.1\r\n";
        if (!ifNoneMatch.isEmpty()) head += "if-none-match: " + ifNoneMatch + "\r\n";
        client->send(head + "\r\n");
        return client->read();
    }
    // The quotes belong to the tag. For size m it is the digest followed by "-m", all within them.
    static QByteArray tag(const char* size) { return '"' + kSha.toLatin1() + '-' + size + '"'; }

    const ItemId kItem{"phone", "A1"};
    const ItemId kAdjusted{"phone", "A2"};
    Renderer renderer;
    // Members are destroyed in reverse order, so the client, the server and the router are gone
    // before the cache and the renderer they reach.
    ThumbnailCache cache{renderer.maker()};
    ThumbnailCache* previewCache = &cache;
    bool allowPrivate = false;
    std::unique_ptr<ApiRouter> router;
    std::unique_ptr<HttpServer> server;
    std::optional<test::RawTlsClient> client;
};

TEST_F(ServePreviewTest, answersThePreviewWithItsTagAndCacheLifetime) {
    // Without a size the answer is the small preview, class 512; m stands for class 1600.
    for (const auto& [target, sizeClass, size] :
         {std::tuple{"/preview/A1", 512, "s"}, std::tuple{"/preview/A1?size=m", 1600, "m"}}) {
        const test::RawResponse answer = get(target);
        QFile file(thumbPath(root(), sizeClass, kSha));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << target;
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, file.readAll());
        EXPECT_EQ(answer.header("content-type"), QByteArray("image/jpeg"));
        EXPECT_EQ(answer.header("etag"), tag(size));
        // The lifetime is 365 days of 86,400 seconds, which makes 31,536,000.
        EXPECT_EQ(answer.header("cache-control"), QByteArray("private, max-age=31536000, immutable"));
        EXPECT_EQ(answer.header("content-length"), QByteArray::number(file.size()));
        EXPECT_EQ(answer.header("x-content-type-options"), QByteArray("nosniff"));
    }
    // The second request needs its own rendering, as a 512 preview is too small to make one of
    // 1600.
    EXPECT_EQ(renderer.calls.size(), 2);
}

TEST_F(ServePreviewTest, aMatchingTagIsNotModifiedWithoutTouchingTheCache) {
    // The tag consists of the digest and the size letter, both known before a preview exists, so
    // the match can be answered without rendering one.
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
    // From here on A1 is private, so whether it is served depends on the flag of each case.
    runTask(store.privateSpace().addPrivateItems({kItem}, time->now()));
    // A private item that is not allowed gets exactly the same answer as an unknown one, so the
    // reply does not reveal that it exists. Sizes are matched by case, and an empty size is an
    // error rather than the default. Without a cache even an allowed item has no preview.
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
        // A fresh capture for each case, so that exactly one refusal can be expected.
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
    // The small preview was stored by the request just before and would be served without
    // rendering. The medium one is missing and cannot be shrunk from it, so the failing renderer
    // is reached.
    const test::RawResponse failed = get("/preview/A1?size=m");
    EXPECT_EQ(failed.status, 404);
    EXPECT_EQ(Json::parse(failed.body.toStdString()),
              (Json{{"code", "not_found"}, {"message", "Preview failed: thumbnail"}, {"retryable", false}}));
}

TEST_F(ServePreviewTest, aPreviewThatCannotBeReadDropsTheConnection) {
    // A folder stands where the preview file belongs. The cache takes it as present, so nothing is
    // rendered and the failure comes only when it is opened for sending.
    ASSERT_TRUE(QDir().mkpath(thumbPath(root(), 512, kSha)));  // there, but no file to read
    // Sent directly instead of through get(), which would try to read a response that does not
    // come.
    client->send("GET /preview/A1 HTTP/1.1\r\nhost: 127.0.0.1\r\n\r\n");
    EXPECT_TRUE(client->waitForDisconnect());
    EXPECT_TRUE(renderer.calls.isEmpty());
}

}  // namespace
}  // namespace tl

#include "thumbnail_cache_test.moc"
