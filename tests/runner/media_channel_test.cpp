// The media channel through the real messenger: thumbnails of real files, the error answers, and the
// desktop's file manager and opener as fake services on a private bus.
#include "runner/media_channel.h"
#include "runner/media_thumbnail.h"

#include "tests/database/store/print_qstring.h"
#include "tests/platform/private_bus.h"
#include "tests/runner/media_fixtures.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QVariantMap>

#include <gmock/gmock.h>

#include <unistd.h>

namespace tl {

using test::FakeFileManager;

// The portal's opener: records what it was asked to open (a file by the path its descriptor names).
class FakeOpenPortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.OpenURI")

public:
    // Targets in the order they arrive. A test that compares the whole list therefore also notices
    // a repeated or unexpected call.
    QStringList uris;
    QStringList files;

public Q_SLOTS:
    QDBusObjectPath OpenURI(const QString&, const QString& uri, const QVariantMap&) {
        uris.append(uri);
        return QDBusObjectPath(QStringLiteral("/org/freedesktop/portal/desktop/request/1/open"));
    }
    QDBusObjectPath OpenFile(const QString&, const QDBusUnixFileDescriptor& file, const QVariantMap&) {
        // The descriptor is an open handle without a name, so the link under /proc/self/fd gives
        // back the path. It must be read during the call, because the descriptor closes with the
        // last QDBusUnixFileDescriptor that holds it.
        files.append(QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(file.fileDescriptor())));
        return QDBusObjectPath(QStringLiteral("/org/freedesktop/portal/desktop/request/1/open"));
    }
};

namespace {

using test::runTask;
using testing::ElementsAre;

// Fixture with both ends of a channel in one process. Tests send through `client` on the `app`
// messenger, and the `MediaChannel` under test answers on `host`. The desktop services it calls
// are looked up on the private bus, where a test registers its own fakes.
class MediaChannelTest : public ::testing::Test {
protected:
    MediaChannelTest() { ChannelMessenger::link(host, app); }

    // A skip here keeps the test body from running, so bodies may use `media` without a null
    // check. The last argument gives the channel two workers.
    void SetUp() override {
        if (!bus.isRunning()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
        media = std::make_unique<MediaChannel>(host, dispatcher, bus.client(), 2);
    }

    // Waits for the answer, so a test reads as a plain sequence of calls. An error answer comes
    // out as an exception, which `failure` turns into a pair.
    ChannelValue call(const QString& method, ChannelValue arguments = {}) {
        return runTask(client.call(method, std::move(arguments)));
    }
    // The error answer of a call, as (code, message).
    std::pair<QString, QString> failure(const QString& method, ChannelValue arguments = {}) {
        // Only `MethodCallException` is caught here. A call that succeeds falls through to
        // `ADD_FAILURE`, which marks the test failed but lets it go on with an empty pair.
        try {
            call(method, std::move(arguments));
        } catch (const MethodCallException& error) {
            return {error.code(), error.message()};
        }
        ADD_FAILURE() << method.toStdString() << " did not answer an error";
        return {};
    }
    // `size` is a `ChannelValue` rather than an int so that tests can also send a string or a
    // 64-bit number.
    static ChannelValue thumbnailArguments(const QString& source, const QString& out, ChannelValue size) {
        return ChannelMap{{"source", source}, {"out", out}, {"size", std::move(size)}};
    }
    // Returns the size read back from the written file, not one reported by the channel. The
    // counter gives each call a new output name (thumb-1.jpg, thumb-2.jpg), so a result left by an
    // earlier call cannot pass for this one.
    QSize thumbnailSize(const QString& source, int size) {
        const QString out = dir.filePath(QStringLiteral("thumb-%1.jpg").arg(++made));
        call("thumbnail", thumbnailArguments(source, out, size));
        QImageReader reader(out);
        EXPECT_EQ(reader.format(), QByteArray("jpeg"));
        return reader.size();
    }

    test::PrivateBus bus;
    test::TempDir dir;
    ChannelMessenger host;
    ChannelMessenger app;
    MainThreadDispatcher dispatcher;
    MethodChannel client{app, QStringLiteral("tavo.tessa_line/media")};
    // Declared after the messengers, dispatcher and bus that it is built from. Members are
    // destroyed in reverse order, so it goes first, while those still exist.
    std::unique_ptr<MediaChannel> media;
    int made = 0;
};

TEST(MediaChannelWorkers, halfTheHardwareThreadsFromTwoToFour) {
    // Half the threads, rounded down, then held between 2 and 4: 7 gives 3, 16 gives 8 and is cut
    // to 4. The 0 case matters because `std::thread::hardware_concurrency` may return 0 when the
    // count is unknown.
    const std::vector<std::pair<unsigned, int>> cases{{0, 2}, {1, 2}, {4, 2}, {5, 2}, {6, 3}, {7, 3}, {8, 4}, {16, 4}};
    for (const auto& [threads, workers] : cases)
        EXPECT_EQ(MediaChannel::workerCountFor(threads), workers) << threads << " hardware threads";
}

// The longer side shrinks to the requested size and the other follows in proportion: 4000 x 3000
// at 256 becomes 256 x 192. The 200 x 100 picture already fits and is not enlarged. The 10000 x 10
// one would be a fraction of a pixel high, and keeps a height of 1.
TEST_F(MediaChannelTest, thumbnailsFitTheBoxInTheFilesOwnOrientation) {
    const QString photo = test::writeJpeg(dir.filePath("photo.jpg"), test::twoToneImage(4000, 3000));
    const QString portrait = test::writeJpeg(dir.filePath("portrait.jpg"), test::twoToneImage(3000, 4000));
    const QString png = dir.filePath("small.png");
    ASSERT_TRUE(test::twoToneImage(200, 100).save(png));
    const QString panorama = dir.filePath("panorama.png");
    ASSERT_TRUE(test::twoToneImage(10000, 10).save(panorama));
    const QString heic = test::writeHeic(dir.filePath("photo.heic"), test::twoToneImage(640, 480));
    // Without an HEVC encoder the test fails here instead of passing with the HEIC case left out.
    ASSERT_FALSE(heic.isEmpty()) << "libheif has no HEVC encoder";
    const QString mp4 = test::writeMp4(dir.filePath("clip.mp4"), 320, 240);
    ASSERT_FALSE(mp4.isEmpty()) << "ffmpeg could not make a video";
    // A file named as something else is still read by its content.
    const QString misnamed = dir.filePath("really-a-jpeg.heic");
    ASSERT_TRUE(QFile::copy(photo, misnamed));

    const struct {
        QString source;
        int size;
        QSize expected;
    } cases[] = {
        {photo, 256, {256, 192}}, {photo, 1600, {1600, 1200}}, {portrait, 256, {192, 256}},
        {png, 256, {200, 100}},   {panorama, 256, {256, 1}},   {heic, 256, {256, 192}},
        {mp4, 256, {256, 192}},   {misnamed, 512, {512, 384}},
    };
    // `EXPECT_EQ` lets the loop go on after a mismatch, so one run reports every case that is
    // wrong, with its source and size.
    for (const auto& c : cases)
        EXPECT_EQ(thumbnailSize(c.source, c.size), c.expected) << c.source.toStdString() << " at " << c.size;
}

TEST_F(MediaChannelTest, exifOrientationTurnsTheThumbnail) {
    // Stored 400 x 300 with red on top; orientation 6 shows it turned a quarter clockwise: red on the right.
    const QString turned = test::writeJpeg(dir.filePath("turned.jpg"), test::twoToneImage(400, 300), 6);
    const QString out = dir.filePath("turned-thumb.jpg");
    call("thumbnail", thumbnailArguments(turned, out, 256));
    const QImage thumb(out);
    // The turned picture is 300 x 400, and 256/400 scales it to 192 x 256. This is an `ASSERT`
    // because the pixel positions below are only valid for that size.
    ASSERT_EQ(thumb.size(), QSize(192, 256));
    // The colours meet at x = 96. Both samples lie 20 pixels in from an edge, far from the blurred
    // border, and the loose limits below allow for JPEG loss.
    const QColor left = thumb.pixelColor(20, 128);
    const QColor right = thumb.pixelColor(171, 128);
    EXPECT_GT(left.blue(), 200);
    EXPECT_LT(left.red(), 60);
    EXPECT_GT(right.red(), 200);
    EXPECT_LT(right.blue(), 60);
}

TEST_F(MediaChannelTest, badArgumentsAndFilesThatGiveNoThumbnailAreErrors) {
    const QString photo = test::writeJpeg(dir.filePath("photo.jpg"), test::twoToneImage(40, 30));
    const QString text = dir.write("notes.txt", "not a picture at all");
    const QString out = dir.filePath("out.jpg");
    const auto argumentsError = std::make_pair(QString("arguments"), QString("source, out, size required"));
    // Zero, a negative size, a size sent as text, a missing `out` and a list in place of a map all
    // get this same answer.
    EXPECT_EQ(failure("thumbnail", thumbnailArguments(photo, out, 0)), argumentsError);
    EXPECT_EQ(failure("thumbnail", thumbnailArguments(photo, out, -5)), argumentsError);
    EXPECT_EQ(failure("thumbnail", thumbnailArguments(photo, out, "256")), argumentsError);
    EXPECT_EQ(failure("thumbnail", ChannelMap{{"source", photo}, {"size", 256}}), argumentsError);
    EXPECT_EQ(failure("thumbnail", ChannelList{photo, out, 256}), argumentsError);
    // A 64-bit size counts by its low 32 bits: 2^32 + 64 is 64, 2^32 is 0.
    call("thumbnail", thumbnailArguments(photo, out, qint64(0x100000040)));
    // The box of 64 is larger than the 40 x 30 photo, so the thumbnail keeps the photo's own size.
    EXPECT_EQ(QImageReader(out).size(), QSize(40, 30));
    EXPECT_EQ(failure("thumbnail", thumbnailArguments(photo, out, qint64(0x100000000))), argumentsError);

    // The source as the application sent it, after the code.
    const QString missing = dir.path() + "/no/such.jpg";
    EXPECT_EQ(failure("thumbnail", thumbnailArguments(missing, out, 256)),
              std::make_pair(QString("thumbnail"), "0x80070002 " + missing));
    // This file exists and can be read but holds no picture, so its code differs from that of the
    // missing file above.
    EXPECT_EQ(failure("thumbnail", thumbnailArguments(text, out, 256)),
              std::make_pair(QString("thumbnail"), "0x80004005 " + text));
    // A missing output folder is a path that cannot be found, not a file.
    EXPECT_EQ(failure("thumbnail", thumbnailArguments(photo, dir.path() + "/absent/out.jpg", 256)),
              std::make_pair(QString("thumbnail"), "0x80070003 " + photo));
    // A dangling link at the output: the move refuses to replace it, yet no file is there, so the answer is
    // why the output cannot be found.
    const QString dangling = dir.filePath("dangling.jpg");
    // `QFile::link` creates the link even though nowhere.jpg does not exist, which is what makes
    // it dangling.
    ASSERT_TRUE(QFile::link(dir.filePath("nowhere.jpg"), dangling));
    EXPECT_EQ(failure("thumbnail", thumbnailArguments(photo, dangling, 256)),
              std::make_pair(QString("thumbnail"), "0x80070002 " + photo));
    // Checked after all the failures above, so a temporary file left in this folder by any of them
    // would show up.
    EXPECT_THAT(QDir(dir.path()).entryList({"*.tmp"}), testing::IsEmpty());
}

TEST_F(MediaChannelTest, videoFilesThatNameOtherFilesAreNotFollowed) {
    // A playlist or a concatenation list would make the decoder read the files it names.
    ASSERT_FALSE(test::writeMp4(dir.filePath("clip.mp4"), 64, 48).isEmpty());
    // clip.mp4 is a real video in the same folder, so a decoder that followed the list would
    // produce a thumbnail. The error therefore cannot come from a missing or broken clip.
    const QString playlist =
        dir.write("list.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nclip.mp4\n#EXT-X-ENDLIST\n");
    const QString concat = dir.write("list.txt", "ffconcat version 1.0\nfile clip.mp4\n");
    for (const QString& source : {playlist, concat}) {
        EXPECT_EQ(failure("thumbnail", thumbnailArguments(source, dir.filePath("out.jpg"), 256)),
                  std::make_pair(QString("thumbnail"), "0x80004005 " + source));
    }
}

TEST_F(MediaChannelTest, concurrentThumbnailsOfOneOutputAllSucceedAndLeaveOneFile) {
    const QString photo = test::writeJpeg(dir.filePath("photo.jpg"), test::twoToneImage(1200, 900));
    const QString out = dir.filePath("thumbs/same.jpg");
    // The folder must exist beforehand, since a missing output folder is answered with an error.
    ASSERT_TRUE(QDir().mkpath(dir.filePath("thumbs")));
    int answered = 0;
    for (int index = 0; index < 6; ++index) {
        // `invokeMethod` does not wait for the answer, so the six requests overlap on the two
        // workers and compete for the same output name.
        client.invokeMethod("thumbnail", thumbnailArguments(photo, out, 256), [&](const MethodReply& reply) {
            EXPECT_EQ(reply.kind, MethodReply::Kind::success) << reply.message.toStdString();
            ++answered;
        });
    }
    ASSERT_TRUE(test::processEventsUntil([&] { return answered == 6; }));
    // Lists every plain file, whatever its name, so a leftover temporary file would appear as a
    // second entry.
    EXPECT_THAT(QDir(dir.filePath("thumbs")).entryList(QDir::Files), ElementsAre("same.jpg"));
    EXPECT_EQ(QImageReader(out).size(), QSize(256, 192));
}

TEST_F(MediaChannelTest, codecsReportsBothDecodersAndOtherMethodsAreNotImplemented) {
    // The string argument shows that `codecs` answers whatever it is sent.
    const ChannelValue codecs = call("codecs", "ignored");
    ASSERT_TRUE(codecs.getIf<ChannelMap>());
    EXPECT_EQ(*codecs.find("heif"), ChannelValue(true));
    EXPECT_EQ(*codecs.find("hevc"), ChannelValue(true));
    EXPECT_THROW(call("captureDate", ChannelMap{{"path", dir.filePath("a.jpg")}}), MethodNotImplemented);
    // Method names are case-sensitive: `Thumbnail` is not `thumbnail`.
    EXPECT_THROW(call("Thumbnail"), MethodNotImplemented);
}

TEST_F(MediaChannelTest, revealShowsTheFilesOfEachFolderTogether) {
    FakeFileManager fileManager;
    ASSERT_TRUE(
        bus.services().registerObject("/org/freedesktop/FileManager1", &fileManager, QDBusConnection::ExportAllSlots));
    // The name is claimed after the object is registered, so whoever finds the service also finds
    // the object behind it.
    ASSERT_TRUE(bus.services().registerService("org.freedesktop.FileManager1"));

    for (const char* file : {"a/b.jpg", "b/c.jpg", "b/a #1.jpg"}) dir.write(file, "x");
    ASSERT_TRUE(QDir(dir.path()).mkdir("c"));
    const auto path = [this](const char* relative) { return ChannelValue(dir.filePath(relative)); };
    // Adds the prefix without escaping anything, so expected names must be passed already
    // percent-encoded, as in `b/a%20%231.jpg` for "a #1.jpg".
    const auto uri = [this](const char* relative) { return "file://" + dir.filePath(relative); };

    // Files that are not there are left out, and so is a folder that is not there; a folder left with none of
    // its files opens with nothing selected.
    EXPECT_EQ(call("reveal", ChannelMap{{"paths", ChannelList{path("b/c.jpg"), path("a/b.jpg"), 7, path("b/a #1.jpg"),
                                                              path("b/gone.jpg"), path("c/gone.jpg"),
                                                              path("gone/x.jpg"), "no-folder", ""}}}),
              ChannelValue());
    // Folder a comes before b although a file of b was sent first, while the files within b keep
    // the order sent. The number, the bare name and the empty string are skipped without an error.
    EXPECT_THAT(fileManager.shown,
                ElementsAre(QStringList{uri("a/b.jpg")}, QStringList{uri("b/c.jpg"), uri("b/a%20%231.jpg")}));
    EXPECT_THAT(fileManager.shownFolders, ElementsAre(QStringList{uri("c")}));

    // Cleared so that the checks below see only what the empty list causes. An empty list is a
    // valid request that shows nothing, unlike a missing list or a plain string.
    fileManager.shown.clear();
    fileManager.shownFolders.clear();
    EXPECT_EQ(call("reveal", ChannelMap{{"paths", ChannelList{}}}), ChannelValue());
    EXPECT_THAT(fileManager.shown, testing::IsEmpty());
    EXPECT_THAT(fileManager.shownFolders, testing::IsEmpty());
    EXPECT_EQ(failure("reveal", ChannelMap{{"paths", "/photos/a/b.jpg"}}),
              std::make_pair(QString("arguments"), QString("paths required")));
    EXPECT_EQ(failure("reveal"), std::make_pair(QString("arguments"), QString("paths required")));
}

TEST_F(MediaChannelTest, openHandsUrlsAndFilesToThePortal) {
    FakeOpenPortal portal;
    ASSERT_TRUE(
        bus.services().registerObject("/org/freedesktop/portal/desktop", &portal, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.services().registerService("org.freedesktop.portal.Desktop"));
    // The space in the name checks that a local path reaches the portal unchanged; it travels as
    // an open descriptor, not as a URL.
    const QString photo = dir.write("a b.jpg", "x");

    EXPECT_EQ(call("open", ChannelMap{{"target", "https://example.invalid/a/b?c=d"}}), ChannelValue());
    EXPECT_EQ(call("open", ChannelMap{{"target", photo}}), ChannelValue());
    EXPECT_THAT(portal.uris, ElementsAre("https://example.invalid/a/b?c=d"));
    EXPECT_THAT(portal.files, ElementsAre(photo));

    EXPECT_EQ(failure("open", ChannelMap{{"target", dir.filePath("missing.jpg")}}),
              std::make_pair(QString("open"), QString("ShellExecute 2")));
    EXPECT_EQ(failure("open", ChannelMap{{"target", 5}}),
              std::make_pair(QString("arguments"), QString("target required")));
    // Still one file: neither the missing path nor the number reached the portal's `OpenFile`.
    EXPECT_EQ(portal.files.size(), 1);
}

TEST_F(MediaChannelTest, closingDropsQueuedJobsUnansweredAndLaterCallsAreNotServed) {
    // Without workers every job stays queued until the channel closes.
    media.reset();
    // The old channel is reset first because `make_unique` builds the new one before the
    // assignment would destroy the old, and both would then be alive on the same host.
    media = std::make_unique<MediaChannel>(host, dispatcher, bus.client(), 0);
    const QString photo = test::writeJpeg(dir.filePath("photo.jpg"), test::twoToneImage(40, 30));
    int answered = 0;
    client.invokeMethod("thumbnail", thumbnailArguments(photo, dir.filePath("t.jpg"), 256),
                        [&](const MethodReply&) { ++answered; });
    // `codecs` waits for a worker too, so it stays queued behind the thumbnail, whereas the `open`
    // call below fails on its arguments without needing one.
    client.invokeMethod("codecs", {}, [&](const MethodReply&) { ++answered; });
    // A call answered at once shows that the two before it have reached the channel.
    EXPECT_EQ(failure("open"), std::make_pair(QString("arguments"), QString("target required")));
    media->close();
    // Answers keep their order, so one sent now comes after any the dropped jobs could still give.
    EXPECT_THROW(call("codecs"), MethodNotImplemented);
    EXPECT_EQ(answered, 0);
    // No output file shows that the queued job was dropped, not run with its answer withheld.
    EXPECT_FALSE(QFile::exists(dir.filePath("t.jpg")));
}

}  // namespace
}  // namespace tl

#include "media_channel_test.moc"
