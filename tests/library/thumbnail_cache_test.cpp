// The preview cache over real files, with a renderer that scales pictures with Qt and can be held back.
#include "app/library/thumbnail_cache.h"

#include "engine/method_channel.h"
#include "tests/database/database_test_support.h"
#include "tests/library/thumbnail_renderer.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>

#include <gmock/gmock.h>

namespace tl {
namespace {

using test::Renderer;
using test::runTask;
using testing::ElementsAre;

const QString kSha = QString(64, QLatin1Char('a'));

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
                                                                                {"DCIM/a.jpg", kSha + "\n"},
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

}  // namespace
}  // namespace tl

