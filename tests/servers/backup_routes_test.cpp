// Phone backups over TLS on 127.0.0.1 through the real server host and library host: a paired phone plans,
// uploads in chunks (one of them cut off and resumed), commits, and plans again; the routes' refusals; item
// previews and saved copies.
#include "app/core/pool_task.h"
#include "app/database/store/library_store_resources.h"
#include "app/database/store/library_store_uploads.h"
#include "app/library_layout/library_files.h"
#include "app/model/item_id_token.h"
#include "runner/media_thumbnail.h"
#include "tests/servers/server_host_fixture.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>

namespace tl::test {
namespace {

// Given in local time, so the day in the expected paths is 2024-03-09 in whatever time zone the
// test runs.
const DateTime kTakenAt = DateTime::fromLocal(2024, 3, 9, 14, 25, 1);

// The pattern repeats every 251 bytes, which does not divide the chunk sizes, so a chunk written
// at the wrong place changes the content: byte 8388608 is seed + 188, not seed + 0. The seed sets
// the files apart from each other.
QByteArray bytesOf(qint64 size, char seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) bytes[i] = char(seed + i % 251);
    return bytes;
}

// Size and digest are taken from the same bytes, so the plan describes exactly what the test
// uploads later.
Json resourceJson(const char* kind, const char* filename, const QByteArray& bytes) {
    return Json{{"kind", kind}, {"original_filename", filename}, {"size", bytes.size()}, {"sha256", toStd(sha256Hex(bytes))}};
}

// Both times go out in UTC, although the paths the tests expect are built from the local time.
Json assetJson(const QString& assetId, const char* mediaType, Json resources) {
    return Json{{"asset_id", toStd(assetId)},
                {"taken_at", toStd(kTakenAt.toUtc().toIso8601())},
                {"modified_at", toStd(kTakenAt.toUtc().toIso8601())},
                {"media_type", mediaType},
                {"resources", std::move(resources)}};
}

// Gives the tests the phone's side of the protocol: plan answers with an upload id per missing
// resource, put appends to that upload, and commit turns it into a library file. The tests check
// the result in the answers, on the disk and in the library's own database.
class BackupRoutesTest : public ServerHostFixture {
protected:
    void startWithLibrary(const TestPhone& phone = TestPhone{QStringLiteral("phone-1")}) {
        start();
        openLibrary();
        // The expected paths, with a folder for the year and one for the day, come from this
        // layout.
        runTask(library->changeLayout(LibraryLayout::byDate));
        token = pairByQr(phone);
        bearer = PhoneClient::bearer(token);
    }
    QString libraryFile(const QString& path) const { return dir.filePath(QStringLiteral("Library/") + path); }
    JsonAnswer plan(PhoneClient& client, const Json& assets) {
        return client.request("POST", "/v1/backup/plan", PhoneClient::bytes(Json{{"assets", assets}}), bearer);
    }
    // The chunk travels as raw bytes and its place in the file as the `offset` parameter, so the
    // request is sent by hand instead of as JSON.
    JsonAnswer put(PhoneClient& client, const QString& uploadId, qint64 offset, const QByteArray& bytes) {
        client.sendBytes("PUT", "/v1/uploads/" + uploadId.toUtf8() + "?offset=" + QByteArray::number(offset), bytes,
                         bearer);
        return client.receive();
    }
    // Size and digest are those of `bytes`, which need not be what was uploaded. The refusal tests
    // pass other bytes to make one or the other differ.
    JsonAnswer commit(PhoneClient& client, const QString& uploadId, const QByteArray& bytes) {
        return client.request("POST", "/v1/uploads/" + uploadId.toUtf8() + "/commit",
                              PhoneClient::bytes(Json{{"sha256", toStd(sha256Hex(bytes))}, {"size", bytes.size()}}),
                              bearer);
    }
    // Gives an empty text when the plan has no upload id for the resource, so the check for 32
    // characters fails instead of the lookup.
    static QString uploadIdOf(const JsonAnswer& planned, int asset, int resource) {
        return toQString(planned.body["assets"][asset]["resources"][resource].value("upload_id", std::string()));
    }
    // Sorted by kind, so a live photo's two rows come in a fixed order whichever was committed
    // first.
    QList<LibraryResource> rowsOf(const QString& assetId) {
        return runTask(library->store()->database().read([assetId](DatabaseConnection& connection) {
            return connection.select<LibraryResourcesTable>(QStringLiteral("WHERE asset_id = ? ORDER BY kind"),
                                                            {assetId});
        }));
    }

    QString token;
    QByteArray bearer;
};

TEST_F(BackupRoutesTest, APhoneBacksUpPhotosAVideoAndALivePhotoAndResumesACutOffUpload) {
    startWithLibrary();
    // The video has 10 MiB and a chunk may have 8, so it needs two chunks; the other files fit
    // into one.
    const QByteArray photo = bytesOf(300000, 'p'), video = bytesOf(10 << 20, 'v');
    const QByteArray still = bytesOf(200000, 's'), motion = bytesOf(900000, 'm');
    const Json assets = Json::array(
        {assetJson(QStringLiteral("photo-1"), "photo", Json::array({resourceJson("photo", "IMG_0001.JPG", photo)})),
         assetJson(QStringLiteral("video-1"), "video", Json::array({resourceJson("video", "VID_0002.mp4", video)})),
         assetJson(QStringLiteral("live-1"), "livePhoto",
                   Json::array({resourceJson("photo", "IMG_0003.HEIC", still),
                                resourceJson("paired_video", "IMG_0003.MOV", motion)}))});
    PhoneClient client(port());
    const JsonAnswer planned = plan(client, assets);
    ASSERT_EQ(planned.status, 200) << planned.body.dump();
    // The pairs are asset and resource positions in the plan: four files in three assets, the last
    // asset having two.
    for (const auto& [asset, resource] : {std::pair{0, 0}, std::pair{1, 0}, std::pair{2, 0}, std::pair{2, 1}}) {
        EXPECT_EQ(uploadIdOf(planned, asset, resource).size(), 32);
        EXPECT_EQ(planned.body["assets"][asset]["resources"][resource]["offset"], 0);
    }
    const QString photoId = uploadIdOf(planned, 0, 0), videoId = uploadIdOf(planned, 1, 0);
    const QString stillId = uploadIdOf(planned, 2, 0), motionId = uploadIdOf(planned, 2, 1);

    EXPECT_EQ(put(client, photoId, 0, photo).body, Json({{"offset", photo.size()}}));
    EXPECT_EQ(put(client, videoId, 0, video.left(8 << 20)).body, Json({{"offset", 8 << 20}}));
    {
        // The phone loses the network halfway through the last chunk of the video.
        PhoneClient cut(port());
        // The header promises 2097152 bytes but only 1048576 follow, so the server is left waiting
        // in the middle of the chunk.
        cut.sendRaw("PUT /v1/uploads/" + videoId.toUtf8() + "?offset=8388608 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                    "Authorization: " + bearer + "\r\nContent-Length: 2097152\r\n\r\n" + video.mid(8 << 20, 1 << 20));
        // The part file has to grow past the first 8 MiB before the connection is cut. Otherwise
        // the test could cut off a chunk of which nothing had been written yet.
        ASSERT_TRUE(processEventsUntil([&] { return QFileInfo(libraryFile(
                                                        QStringLiteral(".tessaline/incoming/") + videoId +
                                                        QStringLiteral(".part"))).size() > (8 << 20); }));
        cut.abort();
    }
    // The server notices the lost connection some time after the abort. Its log line tells when
    // the chunk has been dropped, and only then is the offset below settled.
    ASSERT_TRUE(processEventsUntil([&] { return !messages(QStringLiteral("backup")).filter(QStringLiteral("chunk dropped")).isEmpty(); }));
    PhoneClient again(port());
    // The half chunk does not count: the phone is sent back to 8388608, the end of the last chunk
    // that arrived whole.
    EXPECT_EQ(again.request("GET", "/v1/uploads/" + videoId.toUtf8(), std::nullopt, bearer).body,
              Json({{"offset", 8 << 20}}));
    // Sends the whole last chunk again, all 2 MiB of it, and not just the half that was lost.
    EXPECT_EQ(put(again, videoId, 8 << 20, video.mid(8 << 20)).body, Json({{"offset", video.size()}}));
    EXPECT_EQ(put(again, stillId, 0, still).status, 200);
    EXPECT_EQ(put(again, motionId, 0, motion).status, 200);

    const QString day = QStringLiteral("Pixel 8/2024/2024-03-09/");
    const struct {
        QString uploadId;
        const QByteArray& bytes;
        QString assetId;
        // The extension comes from the original name but in capitals: "VID_0002.mp4" is placed as
        // ".MP4".
        QString extension;
    } committed[] = {{photoId, photo, QStringLiteral("photo-1"), QStringLiteral("JPG")},
                     {videoId, video, QStringLiteral("video-1"), QStringLiteral("MP4")},
                     {stillId, still, QStringLiteral("live-1"), QStringLiteral("HEIC")},
                     {motionId, motion, QStringLiteral("live-1"), QStringLiteral("MOV")}};
    for (const auto& c : committed) {
        SCOPED_TRACE(c.assetId.toStdString());
        // Apart from the extension nothing of the original name is left; the stem is made from the
        // asset id and the time.
        const QString path = day + canonicalStem(c.assetId, kTakenAt) + QLatin1Char('.') + c.extension;
        EXPECT_EQ(commit(again, c.uploadId, c.bytes).body, Json({{"path", toStd(path)}}));
        QFile placed(libraryFile(path));
        ASSERT_TRUE(placed.open(QIODevice::ReadOnly));
        EXPECT_EQ(placed.readAll(), c.bytes);
        // The placed file carries the time the picture was taken, not that of the upload. Whole
        // seconds are compared.
        EXPECT_EQ(QFileInfo(placed).lastModified().toSecsSinceEpoch(), kTakenAt.secondsSinceEpoch());
    }

    // The index holds every file; the live photo's two are one item.
    EXPECT_EQ(rowsOf(QStringLiteral("photo-1")).size(), 1);
    EXPECT_EQ(rowsOf(QStringLiteral("video-1")).first().sha256, sha256Hex(video));
    const QList<LibraryResource> live = rowsOf(QStringLiteral("live-1"));
    ASSERT_EQ(live.size(), 2);
    // The two files were sent as a photo and a paired video, but both rows carry the media type of
    // the asset.
    EXPECT_EQ(live[0].mediaType, QStringLiteral("livePhoto"));
    EXPECT_EQ(live[1].mediaType, QStringLiteral("livePhoto"));
    // Committed files leave no part file behind, not even the video whose chunk was cut off.
    EXPECT_TRUE(QDir(libraryFile(QStringLiteral(".tessaline/incoming"))).entryList(QDir::Files).isEmpty());

    // A second plan of the same files asks for nothing; the board saw each file arrive.
    const JsonAnswer second = plan(again, assets);
    for (const Json& asset : second.body["assets"])
        for (const Json& resource : asset["resources"]) EXPECT_FALSE(resource.contains("upload_id")) << resource.dump();
    // The transfer board may lag behind the commit's answer, so the count is waited for.
    ASSERT_TRUE(processEventsUntil([&] { return host->transfers().doneCount() == 4; }));
    // The newest entry stands first, and the live photo's video was the last one committed.
    EXPECT_EQ(host->transfers().recentEntries().first().path,
              std::optional<QString>(day + canonicalStem(QStringLiteral("live-1"), kTakenAt) + QStringLiteral(".MOV")));
    ASSERT_TRUE(processEventsUntil([&] { return library->totals().files == 4; }));
}

TEST_F(BackupRoutesTest, APhoneWhoseModelIsTooLongForAFolderNameBacksUpAllTheSame) {
    // Pairing takes a model of 128 characters: 384 bytes of UTF-8 in three-byte characters, more than a file
    // system takes for a folder name. The folder is cut to 255 bytes.
    const QString a = QStringLiteral("\u3042");
    startWithLibrary(TestPhone{QStringLiteral("phone-1"), QStringLiteral("Pixel"), a.repeated(128)});
    const QByteArray photo = bytesOf(5000, 'l');
    PhoneClient client(port());
    const JsonAnswer planned =
        plan(client, Json::array({assetJson(QStringLiteral("long-1"), "photo",
                                            Json::array({resourceJson("photo", "IMG.JPG", photo)}))}));
    ASSERT_EQ(planned.status, 200) << planned.body.dump();
    const QString id = uploadIdOf(planned, 0, 0);
    EXPECT_EQ(put(client, id, 0, photo).status, 200);
    const JsonAnswer committed = commit(client, id, photo);
    // 255 bytes at three bytes each are exactly 85 characters, so the cut falls between two of
    // them and the folder name stays valid UTF-8.
    const QString path = a.repeated(85) + QStringLiteral("/2024/2024-03-09/") +
                         canonicalStem(QStringLiteral("long-1"), kTakenAt) + QStringLiteral(".JPG");
    EXPECT_EQ(committed.body, Json({{"path", toStd(path)}}));
    QFile placed(libraryFile(path));
    ASSERT_TRUE(placed.open(QIODevice::ReadOnly));
    EXPECT_EQ(placed.readAll(), photo);
}

TEST_F(BackupRoutesTest, TheRoutesRefuseWhatTheyCannotServe) {
    // Starts without startWithLibrary, because the first refusals need a server that has no
    // library yet.
    start();
    token = pairByQr(TestPhone{QStringLiteral("phone-1")});
    bearer = PhoneClient::bearer(token);
    PhoneClient client(port());
    const auto expectRefusal = [](const JsonAnswer& answer, int status, const char* code, const char* message,
                                  bool retryable) {
        EXPECT_EQ(answer.status, status) << answer.body.dump();
        EXPECT_EQ(answer.code(), QLatin1String(code));
        EXPECT_EQ(answer.message(), QLatin1String(message));
        // The default is the opposite of what is expected, so an answer without the field fails as
        // well.
        EXPECT_EQ(answer.body.value("retryable", !retryable), retryable);
    };
    // Without a library, after the token.
    expectRefusal(plan(client, Json::array()), 503, "library_offline", "Choose a backup folder on the computer first",
                  true);
    // The library is missing here too, yet the answer is 401: a bad token is refused before
    // anything else is looked at.
    expectRefusal(client.request("GET", "/v1/uploads/abc", std::nullopt, PhoneClient::bearer(QStringLiteral("x"))), 401,
                  "unauthorized", "Unknown or revoked token", false);

    openLibrary();
    const QByteArray photo = bytesOf(1000, 'r');
    const QString id = uploadIdOf(
        plan(client, Json::array({assetJson(QStringLiteral("A1"), "photo",
                                            Json::array({resourceJson("photo", "IMG.JPG", photo)}))})),
        0, 0);
    const QByteArray upload = "/v1/uploads/" + id.toUtf8();
    // Leaves the upload at 400 of its 1000 bytes. The cases below build on this number: they
    // expect offset 400, add chunks there, and commit 400 bytes under a wrong digest.
    put(client, id, 0, photo.left(400));
    Json tooMany = Json::array();
    for (int i = 0; i < 201; ++i)
        tooMany.push_back(assetJson(QStringLiteral("a%1").arg(i), "photo", Json::array({resourceJson("photo", "a", {})})));

    struct Case {
        const char* what;
        std::function<JsonAnswer()> call;
        int status;
        const char* code;
        const char* message;
        bool retryable;
    };
    // The cases run in this order on the one upload. Up to the wrong digest each refusal has to
    // leave the 400 bytes alone, because the next case still counts on them; the wrong digest
    // removes them, so what comes after must not need them. The chunk over 8 MiB starts at the
    // right offset, so only its size can be refused.
    const QList<Case> cases = {
        {"a plan by another method", [&] { return client.request("PUT", "/v1/backup/plan", QByteArray("{}"), bearer); },
         404, "not_found", "No such endpoint", false},
        {"a commit by GET", [&] { return client.request("GET", upload + "/commit", std::nullopt, bearer); }, 404,
         "not_found", "No such endpoint", false},
        {"chunks by POST", [&] { return client.request("POST", upload, QByteArray("{}"), bearer); }, 404, "not_found",
         "No such endpoint", false},
        {"an upload id with other characters", [&] { return client.request("GET", "/v1/uploads/a-b", std::nullopt, bearer); },
         404, "not_found", "No such endpoint", false},
        {"an upload id followed by a line feed",
         [&] { return client.request("GET", upload + "%0A", std::nullopt, bearer); }, 404, "not_found",
         "No such endpoint", false},
        {"a commit followed by a line feed",
         [&] { return client.request("POST", upload + "/commit%0A", QByteArray("{}"), bearer); }, 404, "not_found",
         "No such endpoint", false},
        {"a chunk without an offset",
         [&] {
             // The path has no `offset` parameter, which put() would have added.
             client.sendBytes("PUT", upload, "x", bearer);
             return client.receive();
         },
         400, "bad_request", "offset and length required", false},
        {"a chunk at the wrong offset", [&] { return put(client, id, 0, photo); }, 409, "offset_mismatch",
         "Expected offset 400", true},
        {"a chunk over 8 MiB", [&] { return put(client, id, 400, QByteArray((8 << 20) + 1, 'x')); }, 413, "bad_request",
         "Chunk size", false},
        {"a chunk that would eat into the disk's reserve",
         [&] {
             // One MiB is free above the reserve and the chunk has two, so storing it would leave
             // the disk 1 MiB short of the reserve. Offset and size are fine, which leaves the
             // space as the only reason to refuse.
             freeBytes = IncomingUploads::kReserveBytes + (1 << 20);
             const JsonAnswer answer = put(client, id, 400, QByteArray(2 << 20, 'x'));
             // Back to plenty of space, or later cases could be refused for the disk instead of
             // their own reason.
             freeBytes = 64LL << 30;
             return answer;
         },
         507, "insufficient_storage", "The library disk is nearly full", false},
        {"an upload no plan made", [&] { return put(client, QStringLiteral("abc"), 0, photo); }, 404, "not_found",
         "Unknown upload; plan again", false},
        {"a commit of another size", [&] { return commit(client, id, photo); }, 422, "checksum_mismatch",
         "Size differs", true},
        {"a commit with another digest", [&] { return commit(client, id, QByteArray(400, 'z')); }, 422, "checksum_mismatch",
         "Checksum differs; upload again", true},
        {"a commit without its size",
         [&] { return client.request("POST", upload + "/commit", QByteArray(R"({"sha256":"ab"})"), bearer); }, 500,
         "internal", nullptr, true},
        {"a plan of 201 assets", [&] { return plan(client, tooMany); }, 500, "internal", nullptr, true},
        {"a plan with an unknown kind",
         [&] {
             // The kind is the only thing wrong in this plan, and a single such resource refuses
             // all of it.
             return plan(client, Json::array({assetJson(QStringLiteral("k"), "photo",
                                                        Json::array({resourceJson("thumbnail", "a", {})}))}));
         },
         400, "bad_request", "Unknown resource kind", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const JsonAnswer answer = c.call();
        EXPECT_EQ(answer.status, c.status) << answer.body.dump();
        EXPECT_EQ(answer.code(), QLatin1String(c.code));
        // The internal errors give no text here, so only their status, code and retryable flag are
        // checked.
        if (c.message) {
            EXPECT_EQ(answer.message(), QLatin1String(c.message));
        }
        EXPECT_EQ(answer.body.value("retryable", !c.retryable), c.retryable);
    }
    // The failed digest cost the part file, and the next plan asks from the start.
    EXPECT_FALSE(QFile::exists(libraryFile(QStringLiteral(".tessaline/incoming/") + id + QStringLiteral(".part"))));
    // The upload itself is still known after the failed digest: it answers with offset 0 and not
    // with 404.
    EXPECT_EQ(client.request("GET", upload, std::nullopt, bearer).body, Json({{"offset", 0}}));
}

TEST_F(BackupRoutesTest, PhonesGetPreviewsAndReportTheCopiesTheySaved) {
    // Gives the server the real thumbnail maker. It works on the thread pool, so the event loop
    // that serves the phone is not held up meanwhile.
    platform.makeThumbnail = [](QString source, QString out, int size) -> QCoro::Task<void> {
        // Copies its values, since it runs on another thread than the one that made it.
        auto rendering = [source, out, size] {
            // The maker reports failure by its result, but the awaiting side learns of it only
            // through an exception.
            if (makeThumbnail(source, out, size) != kResultOk) throw std::runtime_error("no thumbnail");
        };
        co_await onThreadPool(std::move(rendering));
    };
    startWithLibrary();
    QDir().mkpath(libraryFile(QStringLiteral("imported")));
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    image.save(libraryFile(QStringLiteral("imported/pic.jpg")), "JPEG");
    QFile picture(libraryFile(QStringLiteral("imported/pic.jpg")));
    ASSERT_TRUE(picture.open(QIODevice::ReadOnly));
    // Read back from the file, because size and digest in the row must be those of the JPEG as it
    // was saved, not of the image in memory.
    const QByteArray bytes = picture.readAll();
    // The item belongs to the device "imported", not to the paired phone, so the phone is served
    // an item it did not upload itself.
    const ItemId item{QStringLiteral("imported"), QStringLiteral("i1")};
    // Puts the row straight into the store, without a plan or an upload. The file has to lie at
    // `path` already, since the preview is made from it.
    runTask(library->store()->resources().insertNewItem(
        {LibraryResourcesCompanion::insert({.deviceId = item.deviceId,
                                            .assetId = item.assetId,
                                            .kind = dbName(ResourceKind::photo),
                                            .modifiedAt = kTakenAt,
                                            .takenAt = kTakenAt,
                                            .mediaType = QStringLiteral("photo"),
                                            .path = QStringLiteral("imported/pic.jpg"),
                                            .size = bytes.size(),
                                            .sha256 = sha256Hex(bytes),
                                            .committedAt = kTakenAt})}));
    const QByteArray itemPath = "/v1/items/" + encodeItemId(item).toUtf8();

    // The preview's body is a JPEG, so it is read with the raw client and not with the one that
    // expects JSON. The second request goes over the same connection.
    RawTlsClient raw(port());
    raw.send("GET " + itemPath + "/thumb HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + bearer + "\r\n\r\n");
    const RawResponse preview = raw.read();
    EXPECT_EQ(preview.status, 200);
    EXPECT_EQ(preview.header("content-type"), QByteArray("image/jpeg"));
    // Bytes that are no picture give a null image, whose width is 0.
    EXPECT_TRUE(QImage::fromData(preview.body).width() > 0);
    // Sends back the tag of the first answer. The picture has not changed, so the server answers
    // 304 instead of sending it again.
    raw.send("GET " + itemPath + "/thumb HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + bearer +
             "\r\nIf-None-Match: " + *preview.header("etag") + "\r\n\r\n");
    EXPECT_EQ(raw.read().status, 304);

    PhoneClient client(port());
    const QByteArray report = PhoneClient::bytes(Json{{"asset_id", "phone-copy"}, {"sizes", {1234, 5678}}});
    EXPECT_EQ(client.request("POST", itemPath + "/origins", report, bearer).body, Json::object());
    // The report names only the phone's asset. That it belongs to "phone-1" is known from the
    // token, and the pair now leads to the library's item.
    EXPECT_EQ(runTask(library->store()->uploads().originOf(QStringLiteral("phone-1"), QStringLiteral("phone-copy"))),
              item);
    // The same report with a size of 0 is refused for its content, although the item exists.
    EXPECT_EQ(client.request("POST", itemPath + "/origins", PhoneClient::bytes(Json{{"asset_id", "x"}, {"sizes", {0}}}),
                             bearer)
                  .message(),
              QStringLiteral("Invalid field"));
    // This id is well formed and can be decoded, but no item in the library has it.
    const QByteArray unknown = "/v1/items/" + encodeItemId({QStringLiteral("imported"), QStringLiteral("none")}).toUtf8();
    // An unknown item, an id that cannot be decoded, another ending and a line feed after the
    // right ending all get the same answer.
    for (const QByteArray& path :
         {unknown + "/origins", QByteArray("/v1/items/!!/origins"), itemPath + "/other", itemPath + "/origins%0A"}) {
        const JsonAnswer answer = client.request("POST", path, report, bearer);
        EXPECT_EQ(answer.status, 404) << path.toStdString();
        EXPECT_EQ(answer.message(), QStringLiteral("No such item")) << path.toStdString();
    }
    // Another method on a good path is answered as a missing endpoint, not as a missing item.
    EXPECT_EQ(client.request("DELETE", itemPath + "/origins", std::nullopt, bearer).message(),
              QStringLiteral("No such endpoint"));
    // One line for the one report that was accepted; the refused ones were not logged as saved.
    EXPECT_EQ(messages(QStringLiteral("library")).filter(QStringLiteral("saved to phone")).size(), 1);
}

}  // namespace
}  // namespace tl::test
