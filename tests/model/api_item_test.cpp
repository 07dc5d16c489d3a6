/*
 * Checks how database rows become the item the phone API sends, and the exact JSON written for it.
 * fromRows sorts an item's resource rows by kind, takes the item's own values from the first, and
 * adds further origins, a trash time and a motion photo entry where they apply. Tombstones take
 * the other way in: they stand for items that are gone or hidden and carry no resources. The
 * helpers below build rows whose values differ by kind, so an assertion can tell which row a value
 * came from.
 */
#include "app/model/api_item.h"

#include "app/database/motion_stage.h"
#include "app/database/resource_kind.h"
#include "tests/support/temp_dir.h"

#include "tests/database/store/print_qstring.h"

#include <gtest/gtest.h>

namespace tl {
namespace {

const ItemVersion kVersion{QStringLiteral("ab"), QStringLiteral("x"), 7};

// The size and hash follow from the kind, as with 1000 and "sha-photo" for a photo. The hour sets
// the capture time, while the other times stay fixed, so a test can see which row gave the item
// its time.
LibraryResource row(ResourceKind kind, const QString& path, std::optional<QString> originalFilename = std::nullopt,
                    MediaType mediaType = MediaType::livePhoto, int hour = 10) {
    return LibraryResource{kVersion.deviceId,
                           kVersion.assetId,
                           dbName(kind),
                           DateTime::fromLocal(2024, 3, 9, 9),
                           DateTime::fromLocal(2024, 3, 9, hour),
                           name(mediaType),
                           path,
                           1000 + int(kind),
                           QStringLiteral("sha-") + dbName(kind),
                           DateTime::fromLocal(2024, 3, 9, 11),
                           std::move(originalFilename),
                           std::nullopt,
                           false};
}

// Describes a file split into a still and a video. The original's hash "orig" and size 5000 are
// the values that reach the API; those of the two parts are there to show up if they are mixed in.
MotionPhoto motionRow(MotionStage stage) {
    return MotionPhoto{kVersion.deviceId,         kVersion.assetId,
                       QStringLiteral("orig"),    5000,
                       QStringLiteral("still"),   4000,
                       QStringLiteral("video"),   900,
                       QStringLiteral("P/a.MOV"), QByteArray("g"),
                       QByteArray("t"),           name(stage)};
}

TEST(ApiItem, BuildsTheItemInResourceKindOrder) {
    // Rows come in any order; the first in kind order gives media type and capture time.
    const QList<LibraryResource> rows{
        row(ResourceKind::adjustmentData, QStringLiteral("P/a.AAE"), std::nullopt, MediaType::video, 5),
        row(ResourceKind::pairedVideo, QStringLiteral("P/a.MOV"), QStringLiteral("IMG_1.MOV"), MediaType::video, 6),
        row(ResourceKind::photo, QStringLiteral("P/2024/a.HEIC"), std::nullopt, MediaType::livePhoto, 10),
    };
    // The third argument holds the other origins of the same item; its own device and asset id
    // come from the version.
    const std::optional<ApiItem> item = ApiItem::fromRows(
        kVersion, rows, {{QStringLiteral("phone"), QStringLiteral("copy")}}, std::nullopt, std::nullopt);
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->itemId, QStringLiteral("YWIKeA"));
    EXPECT_EQ(item->seq, 7);
    // The first row passed in says video at hour 5. The photo row, last in the list but first by
    // kind, wins with livePhoto at hour 10.
    EXPECT_EQ(item->mediaType, MediaType::livePhoto);
    EXPECT_EQ(item->takenAt, DateTime::fromLocal(2024, 3, 9, 10));
    ASSERT_EQ(item->resources.size(), 3);
    // No original filename is stored for this row, so the name is the last part of its path:
    // "P/2024/a.HEIC" gives "a.HEIC".
    EXPECT_EQ(item->resources[0],
              (ApiResource{ResourceKind::photo, QStringLiteral("sha-photo"), 1000, QStringLiteral("a.HEIC")}));
    EXPECT_EQ(item->resources[1].kind, ResourceKind::pairedVideo);
    // A stored original filename goes before the name in the path, which here would be "a.MOV".
    EXPECT_EQ(item->resources[1].filename, QStringLiteral("IMG_1.MOV"));
    EXPECT_EQ(item->resources[2].kind, ResourceKind::adjustmentData);
    // The item's own id comes first, then the copies.
    EXPECT_EQ(item->origins, (QList<ItemId>{{QStringLiteral("ab"), QStringLiteral("x")},
                                            {QStringLiteral("phone"), QStringLiteral("copy")}}));
    EXPECT_FALSE(item->motionPhoto.has_value());
    EXPECT_FALSE(item->deleted || item->isPrivate);
}

TEST(ApiItem, NothingToShowOrAnUnknownKind) {
    // Without resource rows there is no item, even when a finished motion photo row exists.
    EXPECT_FALSE(ApiItem::fromRows(kVersion, {}, {}, std::nullopt, motionRow(MotionStage::done)).has_value());
    LibraryResource strange = row(ResourceKind::photo, QStringLiteral("a.jpg"));
    // This is how the enumerator is spelled in code, not the name the database uses for it, so it
    // has to be refused rather than matched by accident.
    strange.kind = QStringLiteral("pairedVideo");
    // Caught by hand because the message is checked as well as the type.
    try {
        ApiItem::fromRows(kVersion, {strange}, {}, std::nullopt, std::nullopt);
        FAIL() << "an unknown kind was accepted";
    } catch (const FormatError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Unknown resource kind"));
    }
}

TEST(ApiItem, MotionPhotoEntryOnlyForASplitThatCanBeRebuilt) {
    const LibraryResource photo = row(ResourceKind::photo, QStringLiteral("P/a.JPG"), QStringLiteral("IMG_1.JPG"));
    const LibraryResource video = row(ResourceKind::pairedVideo, QStringLiteral("P/a.MOV"));
    const LibraryResource alternate = row(ResourceKind::alternatePhoto, QStringLiteral("P/a.DNG"));
    struct Case {
        const char* name;
        QList<LibraryResource> rows;
        std::optional<MotionPhoto> motion;
        bool expected;
    };
    // An entry needs three things together: a motion row at stage copies or done, a photo and a
    // paired video. Each refused case lacks one of them, and an alternate photo does not stand in
    // for either resource.
    const Case cases[] = {
        {"split and switched", {photo, video}, motionRow(MotionStage::copies), true},
        {"done", {video, photo}, motionRow(MotionStage::done), true},
        {"files written only", {photo, video}, motionRow(MotionStage::files), false},
        {"no motion row", {photo, video}, std::nullopt, false},
        {"no paired video", {photo, alternate}, motionRow(MotionStage::done), false},
        {"no photo", {alternate, video}, motionRow(MotionStage::done), false},
    };
    for (const Case& c : cases) {
        const auto item = ApiItem::fromRows(kVersion, c.rows, {}, std::nullopt, c.motion);
        // A missing entry never costs the item itself; it is still built from its resources.
        ASSERT_TRUE(item.has_value()) << c.name;
        EXPECT_EQ(item->motionPhoto.has_value(), c.expected) << c.name;
    }
    const auto split = ApiItem::fromRows(kVersion, {photo, video}, {}, std::nullopt, motionRow(MotionStage::done));
    // The hash and size are the original's from the motion row, while the name comes from the
    // photo's row. There is no kind, as the original file is not one of the stored resources.
    EXPECT_EQ(split->motionPhoto,
              (ApiResource{std::nullopt, QStringLiteral("orig"), 5000, QStringLiteral("IMG_1.JPG")}));
}

TEST(ApiItem, JsonKeysInOrderWithOptionalMembersOnlyWhenSet) {
    const LibraryResource photo = row(ResourceKind::photo, QStringLiteral("P/a.JPG"), std::nullopt, MediaType::photo);
    const LibraryResource video = row(ResourceKind::pairedVideo, QStringLiteral("P/a.MOV"));
    const ApiItem plain = *ApiItem::fromRows(kVersion, {photo}, {}, std::nullopt, std::nullopt);
    // The whole text is compared, so an optional key written as null or false would fail here just
    // as a changed order would.
    EXPECT_EQ(jsonText(plain.toJson()),
              QStringLiteral(
                  "{\"item_id\":\"YWIKeA\",\"seq\":7,\"media_type\":\"photo\",\"taken_at\":\"2024-03-09T10:00:00.000\","
                  "\"resources\":[{\"kind\":\"photo\",\"sha256\":\"sha-photo\",\"size\":1000,\"filename\":\"a.JPG\"}],"
                  "\"origins\":[{\"device_id\":\"ab\",\"asset_id\":\"x\"}]}"));

    const ApiItem full = *ApiItem::fromRows(kVersion, {photo, video}, {}, DateTime::fromLocal(2024, 4, 1, 8, 30),
                                            motionRow(MotionStage::done));
    const Json json = full.toJson();
    std::vector<std::string> keys;
    // The expected order is not alphabetical, so Json has to keep keys as they were added; a type
    // that sorts them would fail here.
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"item_id", "seq", "media_type", "taken_at", "resources", "origins",
                                              "trashed_at", "motion_photo"}));
    // The trash time is written with a closing Z, the capture time without one.
    EXPECT_EQ(json["trashed_at"], "2024-04-01T08:30:00.000Z");
    // An entry without a kind leaves the key out. The name comes from the path, since this photo
    // row has no original filename.
    EXPECT_EQ(jsonText(json["motion_photo"]),
              QStringLiteral("{\"sha256\":\"orig\",\"size\":5000,\"filename\":\"a.JPG\"}"));

    // The second argument marks the item as private. A tombstone keeps the usual keys with filler
    // values, so a reader must look at "deleted" before using the media type or the time.
    const ApiItem hidden = ApiItem::tombstone(kVersion, true, {{QStringLiteral("ab"), QStringLiteral("x")}});
    EXPECT_EQ(jsonText(hidden.toJson()),
              QStringLiteral(
                  "{\"item_id\":\"YWIKeA\",\"seq\":7,\"media_type\":\"photo\",\"taken_at\":\"1970-01-01T00:00:00.000\","
                  "\"resources\":[],\"origins\":[{\"device_id\":\"ab\",\"asset_id\":\"x\"}],\"deleted\":true,"
                  "\"private\":true}"));
    // A tombstone that is not private leaves "private" out instead of writing false. The page's
    // other two values become "next" and "has_more".
    const ChangesPage page{{ApiItem::tombstone(kVersion, false, {})}, 7, false};
    EXPECT_EQ(
        jsonText(page.toJson()),
        QStringLiteral("{\"items\":[{\"item_id\":\"YWIKeA\",\"seq\":7,\"media_type\":\"photo\",\"taken_at\":"
                       "\"1970-01-01T00:00:00.000\",\"resources\":[],\"origins\":[],\"deleted\":true}],\"next\":7,"
                       "\"has_more\":false}"));
}

TEST(ApiItem, TombstonesAreTakenAtLocalMidnightOfTheEpochDay) {
    // The zone has to be in force before the tombstone is made, because its time is worked out
    // from local midnight.
    test::ScopedTimeZone zone("Asia/Tokyo");
    const ApiItem gone = ApiItem::tombstone(kVersion, false, {});
    // Midnight in Tokyo is nine hours before midnight UTC, hence the negative value. The product,
    // 32,400,000,000, does not fit in 32 bits, so the LL is needed.
    EXPECT_EQ(gone.takenAt.micros, -9LL * 3600 * 1000000);
    // Written back in local time, the date is the same as in the tombstones above, whatever the
    // zone.
    EXPECT_EQ(gone.toJson()["taken_at"], "1970-01-01T00:00:00.000");
}

}  // namespace
}  // namespace tl
