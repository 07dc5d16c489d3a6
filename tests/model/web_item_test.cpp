/*
 * Drives WebItem::fromResources with sets of resource files and compares the item it builds. A
 * table covers which files are shown for each media type, which kind the item gets and when there
 * is no item at all. A second test fills in the remaining fields and compares the item's whole
 * text form, then checks the names of the media kinds.
 */
#include "app/model/web_item.h"

#include <gtest/gtest.h>

namespace tl {
namespace {

// Derives the checksum from the path, so "fp" gets "sha-fp". A checksum taken from the wrong file
// therefore shows up as a mismatch.
FileRef ref(const char* path) {
    return {QString::fromLatin1(path), QStringLiteral("sha-") + QString::fromLatin1(path)};
}

TEST(WebItemFromResources, ChoosesTheShownFilesByMediaType) {
    using K = ResourceKind;
    // A null photo or video means that the item must have no such path. When kind is none, the
    // other three expectations are not read.
    struct Case {
        const char* mediaType;
        QMap<ResourceKind, FileRef> files;
        std::optional<MediaKind> kind;  // none: not listed
        const char* photo;
        const char* video;
        const char* main;
    };
    // The first row offers p, fp and ap and expects fp: the full-size file wins over the original
    // and the alternate. The main file is the photo where there is one and otherwise the video.
    const Case cases[] = {
        {"photo",
         {{K::photo, ref("p")}, {K::fullSizePhoto, ref("fp")}, {K::alternatePhoto, ref("ap")}},
         MediaKind::photo,
         "fp",
         nullptr,
         "fp"},
        {"photo", {{K::alternatePhoto, ref("ap")}}, MediaKind::photo, "ap", nullptr, "ap"},
        {"livePhoto",
         {{K::photo, ref("p")}, {K::pairedVideo, ref("pv")}, {K::fullSizePairedVideo, ref("fpv")}},
         MediaKind::livePhoto,
         "p",
         "fpv",
         "p"},
        // A live photo whose paired video is gone is a photo; one with only its video shows the video.
        {"livePhoto", {{K::photo, ref("p")}}, MediaKind::photo, "p", nullptr, "p"},
        {"livePhoto", {{K::pairedVideo, ref("pv")}}, MediaKind::livePhoto, nullptr, "pv", "pv"},
        {"photo", {{K::pairedVideo, ref("pv")}}, MediaKind::photo, nullptr, "pv", "pv"},
        {"video",
         {{K::video, ref("v")}, {K::fullSizeVideo, ref("fv")}, {K::photo, ref("p")}},
         MediaKind::video,
         nullptr,
         "fv",
         "fv"},
        {"video", {{K::photo, ref("p")}, {K::pairedVideo, ref("pv")}}, std::nullopt, nullptr, nullptr, nullptr},
        {"photo", {{K::adjustmentData, ref("aae")}, {K::video, ref("v")}}, std::nullopt, nullptr, nullptr, nullptr},
        {"photo", {}, std::nullopt, nullptr, nullptr, nullptr},
    };
    // Keeps "no path" apart from an empty path: a null pointer gives an empty optional, where
    // fromLatin1 alone would give an empty string that counts as a value.
    const auto optionalPath = [](const char* path) {
        return path ? std::optional<QString>(QString::fromLatin1(path)) : std::nullopt;
    };
    for (const Case& c : cases) {
        const std::optional<WebItem> item =
            WebItem::fromResources(QStringLiteral("d"), QStringLiteral("a"), QString::fromLatin1(c.mediaType),
                                   DateTime::fromSeconds(5), c.files, false, {}, std::nullopt);
        // Stops the test on a mismatch, because *c.kind below may be read only when both sides
        // have a value.
        ASSERT_EQ(item.has_value(), c.kind.has_value()) << c.mediaType;
        if (!item) continue;
        EXPECT_EQ(item->kind, *c.kind) << item->toString().toStdString();
        EXPECT_EQ(item->photoPath, optionalPath(c.photo)) << item->toString().toStdString();
        EXPECT_EQ(item->videoPath, optionalPath(c.video)) << item->toString().toStdString();
        // The video has a checksum of its own beside the main file's: the live photo row with fpv
        // expects "sha-fpv" here and "sha-p" for the item.
        EXPECT_EQ(item->videoSha256, c.video
                                         ? std::optional<QString>(QStringLiteral("sha-") + QString::fromLatin1(c.video))
                                         : std::nullopt);
        EXPECT_EQ(item->path, QString::fromLatin1(c.main));
        EXPECT_EQ(item->sha256, QStringLiteral("sha-") + QString::fromLatin1(c.main));
    }
}

TEST(WebItemFromResources, CarriesTheItemsOwnFieldsAndReadsAsText) {
    // The holders go in as phoneC, phoneB and are expected as phoneB, phoneC, so the text also
    // fixes their order.
    const std::optional<WebItem> item = WebItem::fromResources(
        QStringLiteral("phoneA"), QStringLiteral("a1"), QStringLiteral("photo"),
        DateTime::fromUtc(2024, 1, 2, 3, 4, 5).toLocal(), {{ResourceKind::photo, ref("P/a.jpg")}}, true,
        {QStringLiteral("phoneC"), QStringLiteral("phoneB")}, DateTime::fromUtc(2024, 2, 1).toLocal());
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(
        item->toString(),
        QStringLiteral("WebItem(deviceId: phoneA, assetId: a1, holders: [phoneB, phoneC], trashedAt: 2024-02-01 "
                       "00:00:00.000, isPrivate: true, takenAt: 2024-01-02 03:04:05.000, kind: MediaKind.photo, "
                       "photoPath: P/a.jpg, videoPath: null, videoSha256: null, path: P/a.jpg, sha256: sha-P/a.jpg)"));
    EXPECT_EQ(name(MediaKind::livePhoto), QStringLiteral("livePhoto"));
    EXPECT_EQ(parseMediaKind(QStringLiteral("video")), MediaKind::video);
    // Kind names are case-sensitive, and an unknown one throws instead of falling back to a
    // default.
    EXPECT_THROW(parseMediaKind(QStringLiteral("Video")), std::invalid_argument);
}

}  // namespace
}  // namespace tl
