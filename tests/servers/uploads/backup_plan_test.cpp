/*
 * Checks how backup requests are read from JSON and how plans are written back, on values alone,
 * without a library or a server. The helpers nest: a resource goes into an asset and assets go
 * into a body, each valid by default, so that a case changes just the part it is about. Refusals
 * run through one table that ties each body to the kind of exception and its exact text. The
 * remaining tests cover accepted fields, the written answer, upload ids, album folders and the
 * commit request.
 */
#include "app/servers/uploads/backup_plan.h"
#include "app/core/format_error.h"
#include "app/library_layout/library_folder.h"
#include "tests/database/store/print_qstring.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace tl::test {
namespace {

// The size is taken as JSON, not as a number, so that a case can pass a fraction or a negative
// value.
Json resource(const char* kind = "photo", Json size = 1000) {
    return Json{{"kind", kind}, {"original_filename", "IMG_0001.JPG"}, {"size", size}, {"sha256", "ab"}};
}

// It has a latitude but no longitude, and the accepted cases show that a request may leave the
// longitude out.
Json asset(Json resources = Json::array({resource()}), const char* mediaType = "photo") {
    return Json{{"asset_id", "A1"},
                {"taken_at", "2024-03-09T14:25:01Z"},
                {"modified_at", "2024-03-09T14:26:01Z"},
                {"media_type", mediaType},
                {"latitude", 48.1},
                {"resources", std::move(resources)}};
}

Json body(Json assets) { return Json{{"assets", std::move(assets)}}; }

// The number of names and their length have separate limits, so they vary separately: 0 names give
// an empty path, a length of 0 gives a path with an empty name.
Json albumPath(int names, std::size_t nameLength = 5) {
    Json path = Json::array();
    for (int i = 0; i < names; ++i) path.push_back(std::string(nameLength, 'a'));
    return path;
}

// Takes any JSON, so that null and lists of the wrong type can stand where the album paths belong.
Json withAlbums(Json albums) {
    Json one = asset();
    one["albums"] = std::move(albums);
    return body(Json::array({one}));
}

TEST(BackupPlanRequestTest, RequestsAreCheckedWholeBeforeAnythingIsPlanned) {
    // An argumentError stands for two exceptions: ArgumentError, which names the field, and a
    // plain std::invalid_argument, which does not.
    enum class Outcome { accepted, formatError, argumentError };
    struct Case {
        const char* name;
        Json body;
        Outcome outcome;
        // The argument error's name and message, or the format error's message.
        const char* errorName;
        const char* message;
    };
    Json tooMany = Json::array();
    // One above the limit. The list of exactly 200 below must pass, so the two together fix where
    // the limit lies.
    for (int i = 0; i < 201; ++i) tooMany.push_back(asset());
    Json exactly = Json::array();
    for (int i = 0; i < 200; ++i) exactly.push_back(asset());
    Json badTime = asset();
    badTime["taken_at"] = "yesterday";
    Json numericId = asset();
    numericId["asset_id"] = 7;
    // A field's type is checked before any time is read, and the album limits after the resources.
    Json badTimeAndType = badTime;
    badTimeAndType["media_type"] = 1;
    Json noResourcesTooDeep = asset(Json::array());
    noResourcesTooDeep["albums"] = Json::array({albumPath(9)});
    Json albums100 = Json::array(), albums101 = Json::array();
    for (int i = 0; i < 100; ++i) albums100.push_back(albumPath(1));
    albums101 = albums100;
    albums101.push_back(albumPath(1));

    // Limits are tried on both sides: 200 and 201 assets, 100 and 101 paths, 8 and 9 names, 255
    // and 256 characters. An empty message is compared like any other: the album limits name their
    // field and carry no message.
    const QList<Case> cases = {
        {"200 assets", body(exactly), Outcome::accepted, "", ""},
        {"201 assets", body(tooMany), Outcome::argumentError, "assets", "over 200"},
        {"no resources", body(Json::array({asset(Json::array())})), Outcome::argumentError, "resources", "empty"},
        {"a live photo without its video", body(Json::array({asset(Json::array({resource()}), "livePhoto")})),
         Outcome::argumentError, "resources", "missing paired video"},
        {"a live photo with its video",
         body(Json::array({asset(Json::array({resource(), resource("paired_video")}), "livePhoto")})),
         Outcome::accepted, "", ""},
        {"a video with a paired video", body(Json::array({asset(Json::array({resource("paired_video")}), "video")})),
         Outcome::accepted, "", ""},
        {"an unknown media type", body(Json::array({asset(Json::array({resource()}), "panorama")})),
         Outcome::argumentError, "", ""},
        {"an unknown kind", body(Json::array({asset(Json::array({resource("thumbnail")}))})), Outcome::formatError,
         "", "Unknown resource kind"},
        {"a malformed time", body(Json::array({badTime})), Outcome::formatError, "", "Invalid date format"},
        {"a malformed time and a media type that is no text", body(Json::array({badTimeAndType})),
         Outcome::argumentError, "media_type", "Wrong type"},
        {"no resources and a path of 9 names", body(Json::array({noResourcesTooDeep})), Outcome::argumentError,
         "resources", "empty"},
        {"a negative size", body(Json::array({asset(Json::array({resource("photo", -1)}))})),
         Outcome::argumentError, "size", "Value not in range"},
        {"a size that is no integer", body(Json::array({asset(Json::array({resource("photo", 1.5)}))})),
         Outcome::argumentError, "size", "Wrong type"},
        {"an asset id that is no text", body(Json::array({numericId})), Outcome::argumentError, "asset_id",
         "Wrong type"},
        {"assets that are no list", body(Json::object()), Outcome::argumentError, "assets", "Wrong type"},
        {"100 album paths", withAlbums(albums100), Outcome::accepted, "", ""},
        {"101 album paths", withAlbums(albums101), Outcome::argumentError, "albums", ""},
        {"a path of 8 names", withAlbums(Json::array({albumPath(8)})), Outcome::accepted, "", ""},
        {"a path of 9 names", withAlbums(Json::array({albumPath(9)})), Outcome::argumentError, "albums", ""},
        {"an empty path", withAlbums(Json::array({albumPath(0)})), Outcome::argumentError, "albums", ""},
        {"a name of 255 characters", withAlbums(Json::array({albumPath(1, 255)})), Outcome::accepted, "", ""},
        {"a name of 256 characters", withAlbums(Json::array({albumPath(1, 256)})), Outcome::argumentError,
         "albums", ""},
        {"an empty name", withAlbums(Json::array({albumPath(1, 0)})), Outcome::argumentError, "albums", ""},
        {"albums that are null", withAlbums(nullptr), Outcome::accepted, "", ""},
        {"albums of numbers", withAlbums(Json::array({Json::array({1})})), Outcome::argumentError, "albums",
         "Wrong type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The handlers are tried from top to bottom, so the general std::invalid_argument has to
        // stay last, where it receives only what the two specific ones did not take.
        try {
            BackupPlanRequest::fromJson(c.body);
            // Reached only when nothing was thrown, so a case that expects a refusal fails here.
            EXPECT_EQ(c.outcome, Outcome::accepted);
        } catch (const FormatError& error) {
            EXPECT_EQ(c.outcome, Outcome::formatError);
            EXPECT_EQ(error.message(), QString::fromLatin1(c.message));
        } catch (const ArgumentError& error) {
            EXPECT_EQ(c.outcome, Outcome::argumentError);
            EXPECT_EQ(error.name(), QString::fromLatin1(c.errorName));
            EXPECT_EQ(error.message(), QString::fromLatin1(c.message));
        } catch (const std::invalid_argument&) {
            // The media type's own refusal names no field.
            EXPECT_EQ(c.outcome, Outcome::argumentError);
            // A case that expects a field name must not pass through this handler, so its name has
            // to be empty.
            EXPECT_STREQ(c.errorName, "");
        }
    }
}

TEST(BackupPlanRequestTest, FieldsAreReadAsTheyAreSent) {
    // The size of 0 is deliberate: it is the smallest size accepted, while the table above refuses
    // -1.
    Json live = asset(Json::array({resource(), resource("paired_video", 0)}), "livePhoto");
    live["albums"] = Json::array({Json::array({"Trips", "Rome"})});
    Json complete = body(Json::array({live}));
    const BackupPlanRequest request = BackupPlanRequest::fromJson(complete);
    ASSERT_EQ(request.assets.size(), 1);
    const PlanAsset& read = request.assets.first();
    EXPECT_EQ(read.assetId, QStringLiteral("A1"));
    // The trailing Z marks the text as UTC, so the expected time is built in UTC and the result
    // does not depend on the machine's time zone.
    EXPECT_EQ(read.takenAt, DateTime::fromUtc(2024, 3, 9, 14, 25, 1));
    EXPECT_EQ(read.mediaType, MediaType::livePhoto);
    EXPECT_EQ(read.latitude, 48.1);
    // The JPG name on a video is what the helper sends; the name is taken as it stands and not
    // checked against the kind.
    EXPECT_EQ(read.resources[1], (PlanResource{ResourceKind::pairedVideo, QStringLiteral("IMG_0001.JPG"), 0,
                                               QStringLiteral("ab")}));
    // One album whose path has two levels, not two albums. The parentheses keep the comma inside
    // the braces from splitting the macro's arguments.
    EXPECT_EQ(read.albums, QList<QStringList>{(QStringList{QStringLiteral("Trips"), QStringLiteral("Rome")})});

    // Only the JSON value true completes the album lists.
    for (const Json& flag : {Json(true), Json(false), Json("true"), Json(1), Json(nullptr)}) {
        // The text "true", the number 1 and null are not refused; they are read as incomplete.
        // That is the careful reading, since complete lists let a plan drop albums.
        complete["albums_complete"] = flag;
        EXPECT_EQ(BackupPlanRequest::fromJson(complete).albumsComplete, flag == Json(true)) << flag.dump();
    }
}

TEST(BackupPlanTest, AnswersCarryUploadIdsAndRemovalsOnlyWhereThereAreAny) {
    // The first asset mixes a file to send, with 1,000 bytes already there, and one that is not
    // needed. The second is marked as removed and asks for nothing.
    const BackupPlan plan{{PlannedAsset{QStringLiteral("A1"),
                                        {PlannedResource{ResourceKind::photo, QStringLiteral("ab12"), 1000},
                                         PlannedResource{ResourceKind::pairedVideo, std::nullopt, 0}},
                                        false},
                           PlannedAsset{QStringLiteral("A2"), {PlannedResource{ResourceKind::video, {}, 0}}, true}}};
    // The whole text is compared, so the order of the keys counts too. A resource without an
    // upload id also loses its offset, and "removed" is written only when it is true.
    EXPECT_EQ(plan.toJson().dump(),
              R"({"assets":[{"asset_id":"A1","resources":[{"kind":"photo","upload_id":"ab12","offset":1000},)"
              R"({"kind":"paired_video"}]},{"asset_id":"A2","resources":[{"kind":"video"}],"removed":true}]})");
    // One resource with an upload id is enough, even though the paired video has none.
    EXPECT_TRUE(plan.assets[0].needsUpload());
    EXPECT_FALSE(plan.assets[1].needsUpload());
}

TEST(BackupPlanTest, UploadIdsAndAlbumFoldersFollowTheirRules) {
    // The expected id is written out instead of being computed, so a change in how ids are derived
    // shows up here. Part files are named after the id, and with other ids a phone could no longer
    // resume what it had begun.
    EXPECT_EQ(uploadIdFor(QStringLiteral("P1"), QStringLiteral("A1"), ResourceKind::photo, 12345),
              QStringLiteral("2c5b7e9068b0a51f25350ac3dbc236a4"));
    // Each name of the path becomes one folder level, and the colon, which cannot be used in file
    // names everywhere, becomes an underscore.
    EXPECT_EQ(albumFolderFor(QStringLiteral("Pixel 8"), {QStringLiteral("Trips"), QStringLiteral("Rome: day 1")}),
              QStringLiteral("Pixel 8/Trips/Rome_ day 1"));
    // Taken literally, ".." would lead out of the device folder, so a substitute name is used in
    // its place.
    EXPECT_EQ(albumFolderFor(QStringLiteral("Pixel 8"), {QStringLiteral("..")}), QStringLiteral("Pixel 8/Album"));
    // Without any names the result is the device folder itself, with no trailing slash.
    EXPECT_EQ(albumFolderFor(QStringLiteral("Pixel 8"), {}), QStringLiteral("Pixel 8"));
}

TEST(CommitRequestTest, BothFieldsAreRequiredWithTheirTypes) {
    EXPECT_EQ(CommitRequest::fromJson(Json{{"sha256", "ab"}, {"size", 10}}),
              (CommitRequest{QStringLiteral("ab"), 10}));
    // A missing size, a digest that is a number, and a size sent as text: "10" is not converted to
    // 10.
    for (const Json& body : {Json{{"sha256", "ab"}}, Json{{"sha256", 1}, {"size", 10}},
                             Json{{"sha256", "ab"}, {"size", "10"}}})
        EXPECT_THROW(CommitRequest::fromJson(body), ArgumentError) << body.dump();
}

}  // namespace
}  // namespace tl::test
