// The preview cache over real files, with a renderer that scales pictures with Qt and can be held back, and
// the preview answers over a real library index.
#include "app/library/thumbnail_cache.h"
#include "app/library/preview_response.h"

#include "engine/method_channel.h"
#include "tests/database/database_test_support.h"
#include "tests/database/store/store_fixture.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>

#include <gmock/gmock.h>

namespace tl {

// Holds renderings back until opened.
class RenderGate : public QObject {
    Q_OBJECT

public:
    bool isOpen = true;
    void open() {
        isOpen = true;
        Q_EMIT opened();
    }

Q_SIGNALS:
    void opened();
};

namespace {

using test::runTask;
using testing::ElementsAre;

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
        return [this](QString source, QString out, int size) -> QCoro::Task<void> {
            calls.append({source, out, size});
            if (!gate.isOpen) co_await qCoro(&gate, &RenderGate::opened);
            failFor(source);
            const QImage image(source);
            if (image.isNull()) throw MethodCallException("thumbnail", "0x80004005 " + source);
            image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation).save(out, "JPEG", 85);
        };
    }
};

class ThumbnailCacheTest : public ::testing::Test {
protected:
    QString root() const { return dir.path(); }
    QString writePicture(const QString& relative, QSize size) {
        const QString path = dir.filePath(relative);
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
    Renderer renderer;
    ThumbnailCache cache{renderer.maker()};
};

TEST(ThumbSizeClass, isTheSmallestClassNotBelowTheSize) {
    const std::vector<std::pair<int, int>> cases{{0, 256},     {1, 256},     {256, 256},   {257, 512},   {360, 512},
                                                 {1024, 1024}, {1600, 1600}, {1601, 1600}, {10000, 1600}};
    for (const auto& [pixels, sizeClass] : cases) EXPECT_EQ(thumbSizeClass(pixels), sizeClass) << pixels;
    EXPECT_EQ(thumbPath("/lib", 512, kSha), "/lib/.tessaline/thumbs/512/" + kSha + ".jpg");
}

TEST_F(ThumbnailCacheTest, concurrentRequestsShareOneRenderingAndLaterOnesUseTheFile) {
    writePicture("DCIM/a.jpg", {2000, 1000});
    renderer.gate.isOpen = false;
    QCoro::Task<QString> first = cache.fileFor(root(), "DCIM/a.jpg", kSha, 300);
    QCoro::Task<QString> second = cache.fileFor(root(), "DCIM/a.jpg", kSha, 512);
    ASSERT_EQ(renderer.calls.size(), 1);
    renderer.gate.open();
    const QString target = thumbPath(root(), 512, kSha);
    EXPECT_EQ(runTask(std::move(first)), target);
    EXPECT_EQ(runTask(std::move(second)), target);
    EXPECT_EQ(renderer.calls[0].source, dir.filePath("DCIM/a.jpg"));
    EXPECT_EQ(renderer.calls[0].out, target);
    EXPECT_EQ(renderer.calls[0].size, 512);
    EXPECT_EQ(QImageReader(target).size(), QSize(512, 256));

    EXPECT_EQ(fileFor("DCIM/a.jpg", 400), target);
    EXPECT_EQ(renderer.calls.size(), 1);
}

TEST_F(ThumbnailCacheTest, aSmallerClassIsShrunkFromTheNextLargerPreview) {
    writePicture("DCIM/a.jpg", {4000, 3000});
    writePicture(".tessaline/thumbs/1024/" + kSha + ".jpg", {1024, 768});
    EXPECT_EQ(fileFor("DCIM/a.jpg", 256), thumbPath(root(), 256, kSha));
    ASSERT_EQ(renderer.calls.size(), 1);
    EXPECT_EQ(renderer.calls[0].source, thumbPath(root(), 1024, kSha));

    // With 512 and 1600 there, the 512 one is shrunk.
    const QString other = QString(64, QLatin1Char('b'));
    writePicture(".tessaline/thumbs/512/" + other + ".jpg", {512, 384});
    writePicture(".tessaline/thumbs/1600/" + other + ".jpg", {1600, 1200});
    fileFor("DCIM/a.jpg", 1, other);
    EXPECT_EQ(renderer.calls.last().source, thumbPath(root(), 512, other));
}

TEST_F(ThumbnailCacheTest, aFailedShrinkFallsBackToTheSource) {
    test::LogCapture log;
    writePicture("DCIM/a.jpg", {800, 600});
    const QString larger = thumbPath(root(), 1600, kSha);
    QDir().mkpath(QFileInfo(larger).path());
    QFile broken(larger);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a jpeg");
    broken.close();

    EXPECT_EQ(fileFor("DCIM/a.jpg", 512), thumbPath(root(), 512, kSha));
    ASSERT_EQ(renderer.calls.size(), 2);
    EXPECT_EQ(renderer.calls[1].source, dir.filePath("DCIM/a.jpg"));
    const QList<LogRecord> warnings = log.matching("thumbs", "shrinking cached thumbnail failed");
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_EQ(test::dataValue(warnings[0], "error"), "thumbnail");  // the host's message names a path
    EXPECT_TRUE(log.matching("thumbs", "thumbnail failed").isEmpty());
}

TEST_F(ThumbnailCacheTest, aFailureReachesEveryWaiterIsLoggedWithoutPathsAndIsNotKept) {
    test::LogCapture log;
    writePicture("DCIM/IMG_1.HEIC", {10, 10});
    renderer.gate.isOpen = false;
    renderer.failFor = [](const QString&) { throw MethodCallException("thumbnail", "0x80004005 /home/u/IMG_1.HEIC"); };
    QCoro::Task<QString> first = cache.fileFor(root(), "DCIM/IMG_1.HEIC", kSha, 1024);
    QCoro::Task<QString> second = cache.fileFor(root(), "DCIM/IMG_1.HEIC", kSha, 1000);
    renderer.gate.open();
    EXPECT_THROW(runTask(std::move(first)), MethodCallException);
    EXPECT_THROW(runTask(std::move(second)), MethodCallException);
    ASSERT_EQ(renderer.calls.size(), 1);
    const QList<LogRecord> failed = log.matching("thumbs", "thumbnail failed");
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(test::dataValue(failed[0], "type"), ".heic");
    EXPECT_EQ(test::dataValue(failed[0], "px"), "1024");
    EXPECT_EQ(test::dataValue(failed[0], "error"), "thumbnail");

    // The next request starts a new rendering.
    renderer.failFor = [](const QString&) {};
    EXPECT_EQ(fileFor("DCIM/IMG_1.HEIC", 1024), thumbPath(root(), 1024, kSha));
    EXPECT_EQ(renderer.calls.size(), 2);
}

TEST_F(ThumbnailCacheTest, onlyTwentyFailuresARunAreLogged) {
    test::LogCapture log;
    renderer.failFor = [](const QString&) { throw std::runtime_error("gone"); };
    for (int index = 0; index < 21; ++index) {
        const QString sha = QStringLiteral("%1").arg(index, 64, 10, QLatin1Char('0'));
        EXPECT_THROW(fileFor("DCIM/missing.jpg", 256, sha), std::runtime_error);
    }
    const QList<LogRecord> failed = log.matching("thumbs", "thumbnail failed");
    ASSERT_EQ(failed.size(), 20);
    EXPECT_EQ(test::dataValue(failed[0], "error"), "runtime_error");
    EXPECT_EQ(renderer.calls.size(), 21);
}

TEST_F(ThumbnailCacheTest, pathsAndDigestsThatCouldLeadOutsideAreRefused) {
    for (const auto& [relative, sha] : std::vector<std::pair<QString, QString>>{{"../outside.jpg", kSha},
                                                                                {"/etc/passwd", kSha},
                                                                                {"DCIM/a.jpg", "../../../../tmp/x"},
                                                                                {"DCIM/a.jpg", kSha.toUpper()},
                                                                                {"DCIM/a.jpg", ""}}) {
        EXPECT_THROW(fileFor(relative, 256, sha), std::invalid_argument) << relative.toStdString() << sha.toStdString();
    }
    EXPECT_TRUE(renderer.calls.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(".tessaline")));
}

TEST(PreviewErrorText, keepsLocalPathsOut) {
    const auto text = [](auto error) { return previewErrorText(std::make_exception_ptr(error)); };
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

PreviewRequest sized(const QString& size, std::optional<QString> ifNoneMatch = std::nullopt) {
    PreviewRequest request;
    request.size = size;
    request.ifNoneMatch = std::move(ifNoneMatch);
    return request;
}

class ServePreviewTest : public test::StoreTest {
protected:
    ServePreviewTest() {
        QDir().mkpath(dir.filePath("DCIM"));
        QImage image(2400, 1800, QImage::Format_RGB32);
        image.fill(Qt::darkBlue);
        image.save(dir.filePath("DCIM/a.jpg"), "JPEG");
        insertRows({resource(kItem, ResourceKind::photo, "DCIM/a.jpg", 100, kSha),
                    resource(kAdjusted, ResourceKind::adjustmentData, "DCIM/a.aae", 10, kSha)});
    }
    PreviewAnswer serve(const ItemId& item, PreviewRequest request, bool allowPrivate = false,
                        ThumbnailCache* with = nullptr) {
        return runTask(
            servePreview(std::move(request), store, item.deviceId, item.assetId, with ? with : &cache, allowPrivate));
    }

    const ItemId kItem{"phone", "A1"};
    const ItemId kAdjusted{"phone", "A2"};
    Renderer renderer;
    ThumbnailCache cache{renderer.maker()};
};

TEST_F(ServePreviewTest, answersThePreviewWithItsTagAndCacheLifetime) {
    const PreviewAnswer small = serve(kItem, {});
    const QString file = thumbPath(root(), 512, kSha);
    EXPECT_EQ(small.status, 200);
    EXPECT_EQ(small.bodyFile, file);
    EXPECT_THAT(small.headers,
                ElementsAre(std::pair<QString, QString>("content-type", "image/jpeg"),
                            std::pair<QString, QString>("etag", "\"" + kSha + "-s\""),
                            std::pair<QString, QString>("cache-control", "private, max-age=31536000, immutable"),
                            std::pair<QString, QString>("content-length", QString::number(QFileInfo(file).size()))));
    const PreviewAnswer medium = serve(kItem, sized("m"));
    EXPECT_EQ(medium.bodyFile, thumbPath(root(), 1600, kSha));
    EXPECT_EQ(medium.headers[1].second, "\"" + kSha + "-m\"");
    EXPECT_EQ(renderer.calls.size(), 2);
}

TEST_F(ServePreviewTest, aMatchingTagIsNotModifiedWithoutTouchingTheCache) {
    const PreviewAnswer answer = serve(kItem, sized("m", "\"" + kSha + "-m\""));
    PreviewAnswer notModified;
    notModified.status = 304;
    EXPECT_EQ(answer, notModified);
    EXPECT_TRUE(renderer.calls.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(thumbPath(root(), 1600, kSha)));
    // A tag of the other size is no match.
    EXPECT_EQ(serve(kItem, sized("s", "\"" + kSha + "-m\"")).status, 200);
}

TEST_F(ServePreviewTest, refusals) {
    runTask(store.addPrivateItems({kItem}, clockNow));
    const auto refusal = [](int status, QString code, QString message) {
        return PreviewAnswer::refusal(status, std::move(code), std::move(message));
    };
    EXPECT_EQ(serve(kItem, {}), refusal(404, "not_found", "No preview"));
    EXPECT_EQ(serve(kItem, {}, true).status, 200);
    EXPECT_EQ(serve(kItem, sized("x"), true), refusal(400, "bad_request", "size"));
    EXPECT_EQ(serve(kItem, sized("S"), true), refusal(400, "bad_request", "size"));
    EXPECT_EQ(serve(kAdjusted, {}), refusal(404, "not_found", "No preview"));
    EXPECT_EQ(serve(ItemId{"phone", "unknown"}, {}), refusal(404, "not_found", "No preview"));
    EXPECT_EQ(runTask(servePreview({}, store, kItem.deviceId, kItem.assetId, nullptr, true)),
              refusal(404, "not_found", "No preview"));

    renderer.failFor = [](const QString& source) { throw MethodCallException("thumbnail", "0x80070005 " + source); };
    EXPECT_EQ(serve(kItem, sized("m"), true), refusal(404, "not_found", "Preview failed: thumbnail"));
}

}  // namespace
}  // namespace tl

#include "thumbnail_cache_test.moc"
