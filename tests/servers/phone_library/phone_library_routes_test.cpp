// The phone server's library routes over TLS on 127.0.0.1, with phones paired by the QR code's one-time code
// and a real library opened by the library host: the change feed, the library's phones, pushes, album sync and
// mutations, and files by content.
#include "app/database/store/library_store_albums.h"
#include "app/database/store/library_store_resources.h"
#include "app/model/item_id_token.h"
#include "tests/servers/server_host_fixture.h"

#include <QFile>

#include <gmock/gmock.h>

#include <utility>

namespace tl::test {
namespace {

const ItemId kLive{QStringLiteral("phone-a"), QStringLiteral("a1")};
const ItemId kPlain{QStringLiteral("phone-a"), QStringLiteral("a2")};
const ItemId kHidden{QStringLiteral("phone-a"), QStringLiteral("a3")};
const ItemId kGone{QStringLiteral("phone-a"), QStringLiteral("a4")};

std::string token(const ItemId& item) { return toStd(encodeItemId(item)); }

QByteArray content(const char* text, int size) {
    QByteArray bytes(text);
    while (bytes.size() < size) bytes += bytes;
    return bytes.left(size);
}

class PhoneLibraryRoutesTest : public ServerHostFixture {
protected:
    void SetUp() override {
        start();
        openLibrary();
        tokenA = pairByQr(TestPhone{QStringLiteral("phone-a")});
    }

    LibraryStore& store() { return *library->store(); }

    void exec(const QString& sql, const SqlArgs& args = {}) {
        runTask(
            store().database().write([sql, args](DatabaseConnection& connection) { connection.execute(sql, args); }));
    }

    // Writes a library file and gives its row (taken at 14:25:01 local time on 9 March 2024).
    LibraryResourcesCompanion file(const ItemId& item, ResourceKind kind, const QString& path, const QByteArray& bytes,
                                   MediaType mediaType = MediaType::photo,
                                   std::optional<QString> originalFilename = std::nullopt) {
        dir.write(QStringLiteral("Library/") + path, bytes);
        LibraryResourcesCompanion row =
            LibraryResourcesCompanion::insert({.deviceId = item.deviceId,
                                               .assetId = item.assetId,
                                               .kind = dbName(kind),
                                               .modifiedAt = DateTime::fromLocal(2024, 3, 9, 14, 25, 1),
                                               .takenAt = DateTime::fromLocal(2024, 3, 9, 14, 25, 1),
                                               .mediaType = name(mediaType),
                                               .path = path,
                                               .size = bytes.size(),
                                               .sha256 = sha256Hex(bytes),
                                               .committedAt = DateTime::fromLocal(2024, 3, 9, 15, 0, 0)});
        row.originalFilename = ChangeValue<QString>::fromOptional(std::move(originalFilename));
        return row;
    }
    void add(const QList<LibraryResourcesCompanion>& rows) { runTask(store().resources().insertResources(rows)); }

    // Takes the operation gate, as an import does, for writing library files and their rows: the library's own
    // reconcile passes (the full one of the open, and the ones its folder watch starts for the files) wait for
    // it, so they see all of the files and rows or none of them. Whatever the test writes under it agrees with
    // the disk, so those passes find nothing to change while the test runs, whenever they come.
    OperationHold holdGate() { return runTask(library->enterGate(GateWait::operations)); }

    // A live photo, a photo, a private photo and a photo whose file went missing, all of phone A.
    void populate() {
        OperationHold hold = holdGate();
        add({file(kLive, ResourceKind::photo, QStringLiteral("A/a1.HEIC"), content("still", 300), MediaType::livePhoto,
                  QStringLiteral("IMG_0001.HEIC")),
             file(kLive, ResourceKind::pairedVideo, QStringLiteral("A/a1.MOV"), content("video", 500),
                  MediaType::livePhoto)});
        add({file(kPlain, ResourceKind::photo, QStringLiteral("A/a2.JPG"), content("plain", 1000))});
        add({file(kHidden, ResourceKind::photo, QStringLiteral("A/a3.JPG"), content("hidden", 40))});
        add({file(kGone, ResourceKind::photo, QStringLiteral("A/a4.JPG"), content("gone", 40))});
        exec(QStringLiteral("INSERT INTO private_items VALUES (?, ?, 0)"), {kHidden.deviceId, kHidden.assetId});
        // Its file is really gone: a reconcile pass that found it would bring the item back under a new version.
        ASSERT_TRUE(QFile::remove(dir.filePath(QStringLiteral("Library/A/a4.JPG"))));
        exec(QStringLiteral("UPDATE library_resources SET missing_since = 5 WHERE asset_id = ?"), {kGone.assetId});
        hold.release();
    }

    JsonAnswer call(const QByteArray& method, const QByteArray& path, const std::optional<QByteArray>& body = {},
                    const std::optional<QString>& token = {}) {
        PhoneClient client(port());
        return client.request(method, path, body, PhoneClient::bearer(token.value_or(tokenA)));
    }
    JsonAnswer get(const QByteArray& path, const std::optional<QString>& token = {}) {
        return call("GET", path, std::nullopt, token);
    }
    JsonAnswer mutate(const Json& batch) { return call("POST", "/v1/mutations", jsonBytes(batch)); }

    QString tokenA;
};

TEST_F(PhoneLibraryRoutesTest, TheChangeFeedPagesThroughTheLibrary) {
    // An empty library: nothing changed since any version.
    const JsonAnswer empty = get("/v1/sync/changes?since=7");
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.body, Json({{"items", Json::array()}, {"next", 7}, {"has_more", false}}));

    // One more video than the largest page, each with its file, written as populate() writes. The index's
    // triggers (running totals, path lookups) cost each row milliseconds, tens of them on a loaded machine, so
    // the rows go in a hundred at a time: no single wait for the store comes near runTask's limit.
    const int videos = 1001;
    OperationHold hold = holdGate();
    QList<LibraryResourcesCompanion> rows;
    for (int n = 1; n <= videos; ++n) {
        rows << file({QStringLiteral("phone-a"), QString::number(n)}, ResourceKind::video,
                     QStringLiteral("V/%1.MOV").arg(n), QByteArray::number(n), MediaType::video);
        if (rows.size() == 100 || n == videos) add(std::exchange(rows, {}));
    }
    hold.release();
    const JsonAnswer first = get("/v1/sync/changes?since=0&limit=1000");
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(first.body["items"].size(), 1000u);
    EXPECT_EQ(first.body["has_more"], true);
    const qint64 next = first.body["next"];
    EXPECT_EQ(first.body["items"][999]["seq"], next);
    const JsonAnswer second = get("/v1/sync/changes?since=" + QByteArray::number(next) + "&limit=1000");
    EXPECT_EQ(second.body["items"].size(), 1u);
    EXPECT_EQ(second.body["has_more"], false);
    EXPECT_EQ(second.body["next"], next + 1);
    // Records with their files, not tombstones.
    EXPECT_FALSE(first.body["items"][999].contains("deleted"));
    EXPECT_FALSE(second.body["items"][0].contains("deleted"));
    // Above the largest page it is the largest page; without a limit, 500.
    EXPECT_EQ(get("/v1/sync/changes?limit=5000").body["items"].size(), 1000u);
    EXPECT_EQ(get("/v1/sync/changes").body["items"].size(), 500u);

    for (const char* query : {"?limit=0", "?since=-1", "?since=x", "?since=99999999999999999999"}) {
        const JsonAnswer refused = get(QByteArray("/v1/sync/changes") + query);
        EXPECT_EQ(refused.status, 400) << query;
        EXPECT_EQ(refused.body, Json({{"code", "bad_request"}, {"message", "since and limit"}, {"retryable", false}}));
    }
}

TEST_F(PhoneLibraryRoutesTest, ItemsComeAsRecordsOrTombstonesAsEachPhoneMaySeeThem) {
    ScopedTimeZone zone("CET-1");
    const QString tokenB = pairByQr(TestPhone{QStringLiteral("phone-b")});
    const QString tokenC = pairByQr(TestPhone{QStringLiteral("phone-c")});
    populate();
    exec(QStringLiteral("INSERT INTO trashed_items VALUES (?, ?, 1700000000)"), {kLive.deviceId, kLive.assetId});
    exec(QStringLiteral("INSERT INTO origins VALUES ('phone-b', 'b-copy', ?, ?, NULL)"),
         {kLive.deviceId, kLive.assetId});
    exec(QStringLiteral("INSERT INTO origins VALUES ('phone-b', 'b-hidden', ?, ?, NULL)"),
         {kHidden.deviceId, kHidden.assetId});

    const JsonAnswer page = get("/v1/sync/changes");
    ASSERT_EQ(page.status, 200);
    const Json& items = page.body["items"];
    ASSERT_EQ(items.size(), 4u);
    // Keys in their order; the capture time local without a zone, the trash time in UTC.
    EXPECT_EQ(items[0].dump(),
              R"({"item_id":")" + token(kLive) +
                  R"(","seq":2,"media_type":"livePhoto",)"
                  R"("taken_at":"2024-03-09T14:25:01.000","resources":[)"
                  R"({"kind":"photo","sha256":")" +
                  toStd(sha256Hex(content("still", 300))) +
                  R"(","size":300,"filename":"IMG_0001.HEIC"},)"
                  R"({"kind":"paired_video","sha256":")" +
                  toStd(sha256Hex(content("video", 500))) +
                  R"(","size":500,"filename":"a1.MOV"}],)"
                  R"("origins":[{"device_id":"phone-a","asset_id":"a1"},{"device_id":"phone-b","asset_id":"b-copy"}],)"
                  R"("trashed_at":"2023-11-14T22:13:20.000Z"})");
    EXPECT_EQ(items[1]["media_type"], "photo");
    EXPECT_FALSE(items[1].contains("trashed_at"));
    // The private item: each phone sees only its own assets among the item's origins. (Every file added gave
    // its item a version: the live photo's two made it 2.)
    Json forA{{"item_id", token(kHidden)},
              {"seq", 4},
              {"media_type", "photo"},
              {"taken_at", "1970-01-01T00:00:00.000"},
              {"resources", Json::array()}};
    forA["origins"] = Json::array({{{"device_id", "phone-a"}, {"asset_id", "a3"}}});
    forA["deleted"] = true;
    forA["private"] = true;
    EXPECT_EQ(items[2].dump(), forA.dump());
    EXPECT_EQ(get("/v1/sync/changes", tokenB).body["items"][2]["origins"],
              Json::array({{{"device_id", "phone-b"}, {"asset_id", "b-hidden"}}}));
    EXPECT_EQ(get("/v1/sync/changes", tokenC).body["items"][2]["origins"], Json::array());
    // The item without a present file: a plain tombstone.
    EXPECT_EQ(items[3].dump(), R"({"item_id":")" + token(kGone) +
                                   R"(","seq":5,"media_type":"photo","taken_at":"1970-01-01T00:00:00.000",)"
                                   R"("resources":[],"origins":[],"deleted":true})");

    // A split motion photo carries its original only once the split is past its first stage.
    exec(QStringLiteral("INSERT INTO motion_photos VALUES (?, ?, 'whole', 900, ?, 300, ?, 500, 'A/a1.MOV', x'', x'', "
                        "'files')"),
         {kLive.deviceId, kLive.assetId, sha256Hex(content("still", 300)), sha256Hex(content("video", 500))});
    EXPECT_FALSE(get("/v1/sync/changes").body["items"][0].contains("motion_photo"));
    exec(QStringLiteral("UPDATE motion_photos SET stage = 'done'"));
    EXPECT_EQ(get("/v1/sync/changes").body["items"][0]["motion_photo"],
              Json({{"sha256", "whole"}, {"size", 900}, {"filename", "IMG_0001.HEIC"}}));

    // A stored kind that names no kind of file refuses the page.
    exec(QStringLiteral("UPDATE library_resources SET kind = 'thumbnail' WHERE asset_id = ?"), {kPlain.assetId});
    const JsonAnswer unknown = get("/v1/sync/changes");
    EXPECT_EQ(unknown.status, 400);
    EXPECT_EQ(unknown.body,
              Json({{"code", "bad_request"}, {"message", "Unknown resource kind"}, {"retryable", false}}));
}

TEST_F(PhoneLibraryRoutesTest, DevicesAreTheLibrarysPhonesThenThePairedOnes) {
    runTask(repository->setAlias(QStringLiteral("phone-a"), QStringLiteral("Anna's phone")));
    pairByQr(TestPhone{QStringLiteral("phone-b"), QStringLiteral("Bert")});
    runTask(store().resources().deviceFolderFor(QStringLiteral("phone-a"), QStringLiteral("Pixel 8")));
    runTask(store().resources().deviceFolderFor(QStringLiteral("old-phone"), QStringLiteral("Galaxy S9")));
    EXPECT_EQ(get("/v1/devices").body, Json::parse(R"({"devices":[)"
                                                   R"({"device_id":"old-phone","name":"Galaxy S9"},)"
                                                   R"({"device_id":"phone-a","name":"Anna's phone"},)"
                                                   R"({"device_id":"phone-b","name":"Bert"}]})"));
}

TEST_F(PhoneLibraryRoutesTest, PushesWaitForThePhoneWhileTheyCanBeDelivered) {
    const QString tokenB = pairByQr(TestPhone{QStringLiteral("phone-b")});
    populate();
    const QSet<QString> phones{QStringLiteral("phone-a"), QStringLiteral("phone-b")};
    // Never for the phone that backed the items up, nor a private item; once per phone.
    EXPECT_EQ(runTask(library->pushToPhones({kLive, kPlain, kHidden}, phones)), 2);
    EXPECT_EQ(runTask(library->pushToPhones({kLive, kPlain}, phones)), 0);
    EXPECT_EQ(get("/v1/pushes").body, Json({{"items", Json::array()}}));
    const Json queued = Json{{"items", {token(kLive), token(kPlain)}}};
    EXPECT_EQ(get("/v1/pushes", tokenB).body, queued);

    // Hidden while trashed, back once restored.
    runTask(library->trashItems({kLive}));
    EXPECT_EQ(get("/v1/pushes", tokenB).body, Json({{"items", {token(kPlain)}}}));
    runTask(library->restoreItems({kLive}));
    EXPECT_EQ(get("/v1/pushes", tokenB).body, queued);

    // Dropped by the phone; a drop of an item never queued answers the same.
    for (const ItemId& item : {kPlain, kGone}) {
        const JsonAnswer dropped = call("DELETE", "/v1/pushes/" + encodeItemId(item).toUtf8(), std::nullopt, tokenB);
        EXPECT_EQ(dropped.status, 200);
        EXPECT_EQ(dropped.body, Json::object());
    }
    EXPECT_EQ(get("/v1/pushes", tokenB).body, Json({{"items", {token(kLive)}}}));
    const QList<LogRecord> drops = records(QStringLiteral("library"));
    EXPECT_EQ(std::count_if(drops.begin(), drops.end(),
                            [](const LogRecord& r) {
                                return r.message == QLatin1String("push dropped by phone") &&
                                       field(r, QStringLiteral("device")) == QLatin1String("Pixel");
                            }),
              2);
    const JsonAnswer malformed = call("DELETE", "/v1/pushes/!!!!", std::nullopt, tokenB);
    EXPECT_EQ(malformed.status, 404);
    EXPECT_EQ(malformed.message(), QStringLiteral("No such item"));
}

TEST_F(PhoneLibraryRoutesTest, AlbumBatchesAndTheAlbumsTheyMake) {
    populate();
    const JsonAnswer applied = mutate(
        Json{{"mutation_id", "m-0123456789"},
             {"ops",
              {{{"op", "album_create"}, {"target", "trip"}, {"base_version", 0}, {"args", {{"title", " Trip "}}}},
               {{"op", "album_add"}, {"target", "trip"}, {"args", {{"items", {token(kPlain), token(kLive), "!!"}}}}},
               {{"op", "album_rename"}, {"target", "nope"}, {"args", {{"title", "Nope"}}}}}}});
    EXPECT_EQ(applied.status, 200);
    EXPECT_EQ(applied.body, Json::parse(R"({"results":[{"status":"ok"},{"status":"ok"},{"status":"not_found"}]})"));
    const QList<LogRecord> edits = records(QStringLiteral("library"));
    const auto edited = std::find_if(edits.begin(), edits.end(), [](const LogRecord& r) {
        return r.message == QLatin1String("albums edited by phone");
    });
    ASSERT_NE(edited, edits.end());
    EXPECT_THAT(edited->data,
                ::testing::ElementsAre(
                    ::testing::Pair(QStringLiteral("device"), QStringLiteral("Pixel")),
                    ::testing::Pair(QStringLiteral("mutation"), QStringLiteral("m-012345")),
                    ::testing::Pair(QStringLiteral("ops"), QStringLiteral("album_create,album_add,album_rename")),
                    ::testing::Pair(QStringLiteral("items"), QStringLiteral("3")),
                    ::testing::Pair(QStringLiteral("notFound"), QStringLiteral("1"))));

    const JsonAnswer albums = get("/v1/albums");
    EXPECT_EQ(albums.body["version"], 1);
    ASSERT_EQ(albums.body["albums"].size(), 1u);
    EXPECT_EQ(albums.body["albums"][0]["album_id"], "trip");
    EXPECT_EQ(albums.body["albums"][0]["title"], "Trip");
    EXPECT_EQ(albums.body["albums"][0]["items"], Json({token(kPlain), token(kLive)}));
    EXPECT_TRUE(toQString(albums.body["albums"][0]["created_at"]).endsWith(QLatin1Char('Z')));
    EXPECT_EQ(get("/v1/albums?since=1").body, Json({{"version", 1}, {"unchanged", true}}));
    EXPECT_EQ(get("/v1/albums?since=abc").body, albums.body);

    // The largest batch: 200 operations with 400 items.
    Json largest = Json::array();
    for (int i = 0; i < 200; ++i)
        largest.push_back(
            {{"op", "album_add"}, {"target", "trip"}, {"args", {{"items", {token(kPlain), token(kLive)}}}}});
    EXPECT_EQ(mutate(Json{{"mutation_id", "big"}, {"ops", largest}}).body["results"].size(), 200u);
    largest[0]["args"]["items"].push_back(token(kGone));
    const JsonAnswer tooMany = mutate(Json{{"mutation_id", "big"}, {"ops", largest}});
    EXPECT_EQ(tooMany.status, 400);
    EXPECT_EQ(tooMany.message(), QStringLiteral("Invalid field"));
}

TEST_F(PhoneLibraryRoutesTest, TrashBatchesMoveWhatThePhoneMaySee) {
    populate();
    const JsonAnswer applied = mutate(Json{{"mutation_id", "t-1"},
                                           {"ops",
                                            {{{"op", "trash"}, {"target", token(kPlain)}},
                                             {{"op", "trash"}, {"target", token(kHidden)}},
                                             {{"op", "trash"}, {"target", "!!"}},
                                             {{"op", "trash"}, {"target", token(kGone)}},
                                             {{"op", "trash"}, {"target", token(kPlain)}}}}});
    EXPECT_EQ(applied.status, 200);
    EXPECT_EQ(applied.body, Json::parse(R"({"results":[{"status":"ok"},{"status":"not_found"},)"
                                        R"({"status":"not_found"},{"status":"not_found"},{"status":"ok"}]})"));
    EXPECT_EQ(get("/v1/sync/changes").body["items"].back()["item_id"], token(kPlain));
    EXPECT_TRUE(get("/v1/sync/changes").body["items"].back().contains("trashed_at"));
    // Already in the recently-deleted area: still ok.
    EXPECT_EQ(mutate(Json{{"mutation_id", "t-2"}, {"ops", {{{"op", "trash"}, {"target", token(kPlain)}}}}}).body,
              Json::parse(R"({"results":[{"status":"ok"}]})"));
    QStringList trashed;
    for (const LogRecord& r : records(QStringLiteral("library")))
        if (r.message == QLatin1String("trashed by phone"))
            trashed << field(r, QStringLiteral("ops")) + QLatin1Char('/') + field(r, QStringLiteral("items")) +
                           QLatin1Char('/') + field(r, QStringLiteral("notFound"));
    EXPECT_EQ(trashed, (QStringList{QStringLiteral("5/2/3"), QStringLiteral("1/1/0")}));

    // Album operations and trash never go together; unknown operations are refused; nothing changes.
    const qint64 versionBefore = runTask(store().albums().albumsVersion());
    for (const Json& ops : {Json{{{"op", "album_create"}, {"target", "x"}, {"args", {{"title", "X"}}}},
                                 {{"op", "trash"}, {"target", token(kLive)}}},
                            Json{{{"op", "rename"}, {"target", "x"}}}}) {
        const JsonAnswer refused = mutate(Json{{"mutation_id", "u"}, {"ops", ops}});
        EXPECT_EQ(refused.status, 400);
        EXPECT_EQ(refused.body, Json({{"code", "bad_request"}, {"message", "Unsupported op"}, {"retryable", false}}));
    }
    EXPECT_EQ(runTask(store().albums().albumsVersion()), versionBefore);
    EXPECT_FALSE(get("/v1/sync/changes").body["items"][0].contains("trashed_at"));
    const JsonAnswer tooLarge = call("POST", "/v1/mutations", QByteArray(65537, ' '));
    EXPECT_EQ(tooLarge.status, 413);
    EXPECT_EQ(tooLarge.message(), QStringLiteral("Body too large"));
}

TEST_F(PhoneLibraryRoutesTest, FilesByContentWithRangesAndTheTokenFirst) {
    populate();
    const QByteArray bytes = content("plain", 1000);
    const QByteArray path = "/v1/blobs/" + sha256Hex(bytes).toLatin1();
    const auto download = [&](const QByteArray& method, const QByteArray& extra) {
        RawTlsClient client(port());
        client.send(method + ' ' + path + " HTTP/1.1\r\nhost: x\r\nauthorization: Bearer " + tokenA.toUtf8() + "\r\n" +
                    extra + "\r\n");
        return client.read(method != "HEAD");
    };
    const RawResponse whole = download("GET", {});
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, bytes);
    EXPECT_EQ(whole.header("content-type"), QByteArray("application/octet-stream"));
    const RawResponse head = download("HEAD", "range: bytes=-200\r\n");
    EXPECT_EQ(head.status, 206);
    EXPECT_EQ(head.header("content-range"), QByteArray("bytes 800-999/1000"));
    EXPECT_TRUE(head.body.isEmpty());
    EXPECT_EQ(download("GET", "range: bytes=500-\r\n").body, bytes.mid(500));
    const RawResponse beyond = download("GET", "range: bytes=1000-\r\n");
    EXPECT_EQ(beyond.status, 416);
    EXPECT_EQ(beyond.header("content-range"), QByteArray("bytes */1000"));
    // Only private items hold this one.
    EXPECT_EQ(get("/v1/blobs/" + sha256Hex(content("hidden", 40)).toLatin1()).message(),
              QStringLiteral("No such file"));
    EXPECT_EQ(call("POST", path).message(), QStringLiteral("No such endpoint"));

    // The token is checked before the library is looked at.
    runTask(writeSetting(*app, QStringLiteral("library_path"), dir.filePath(QStringLiteral("Elsewhere"))));
    runTask(library->restoreFolder());
    ASSERT_NE(library->status(), LibraryStatus::ready);
    EXPECT_EQ(get(path, QStringLiteral("not-a-token")).status, 401);
    const JsonAnswer offline = get(path);
    EXPECT_EQ(offline.status, 503);
    EXPECT_EQ(offline.body, Json({{"code", "library_offline"},
                                  {"message", "Choose a backup folder on the computer first"},
                                  {"retryable", true}}));
}

TEST_F(PhoneLibraryRoutesTest, WithoutALibraryOnlyDevicesAndAlbumBatchesAnswer) {
    runTask(writeSetting(*app, QStringLiteral("library_path"), dir.filePath(QStringLiteral("Elsewhere"))));
    runTask(library->restoreFolder());
    ASSERT_NE(library->status(), LibraryStatus::ready);
    for (const QByteArray& path : {QByteArray("/v1/sync/changes"), QByteArray("/v1/albums"), QByteArray("/v1/pushes")})
        EXPECT_EQ(get(path).status, 503) << path.toStdString();
    EXPECT_EQ(call("DELETE", "/v1/pushes/" + encodeItemId(kPlain).toUtf8()).status, 503);
    EXPECT_EQ(mutate(Json{{"mutation_id", "t"}, {"ops", {{{"op", "trash"}, {"target", token(kPlain)}}}}}).status, 503);
    EXPECT_EQ(mutate(Json{{"mutation_id", "a"}, {"ops", {{{"op", "album_delete"}, {"target", "x"}}}}}).body,
              Json::parse(R"({"results":[{"status":"not_found"}]})"));
    EXPECT_EQ(get("/v1/devices").body, Json::parse(R"({"devices":[{"device_id":"phone-a","name":"Pixel"}]})"));
}

}  // namespace
}  // namespace tl::test
