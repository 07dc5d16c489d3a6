/*
 * Checks the rules that tie a library file's name to its kind, its capture time and the upload it
 * belongs to. Most tests run a table of cases through one function, and SCOPED_TRACE names the row
 * that failed. The naming and upload tests share one asset id and one capture time, and upload
 * paths are built with canonicalStem, so matching is checked against the same names the library
 * gives out. Parsing is covered in both a strict form for foreign names and a lenient form for
 * canonical ones.
 */
#include "app/library_layout/library_files.h"

#include "app/core/utilities.h"
#include "tests/database/store/print_qstring.h"

#include <gtest/gtest.h>

namespace tl {
namespace {

const QString kAsset = QStringLiteral("asset-1");
// Built from local time because stems print local time: the digits 20240309_142501 expected below
// then hold in any time zone.
const DateTime kTaken = DateTime::fromLocal(2024, 3, 9, 14, 25, 1);

// The extension is the text after the last dot of the last path segment. A leading dot
// (".hidden"), a dot in a folder name ("folder.jpg/README") and a final dot ("trailing.") all give
// an empty one, and such a file belongs to no group.
TEST(LibraryFiles, ExtensionsSortFilesIntoPhotosVideosAndSidecars) {
    struct Case {
        const char* path;
        const char* upper;
        bool photo, raw, video, adjustment;
    };
    // Raw files count as photos too, so CR3 and RW2 set both flags, whereas an adjustment file
    // sets only its own.
    const Case cases[] = {
        {"photo.Jpeg", "JPEG", true, false, false, false}, {"Phone/2024/IMG_1.heic", "HEIC", true, false, false, false},
        {"RAW.CR3", "CR3", true, true, false, false},      {"a.b.rw2", "RW2", true, true, false, false},
        {"clip.3gp", "3GP", false, false, true, false},    {"clip.MKV", "MKV", false, false, true, false},
        {"IMG_1.aae", "AAE", false, false, false, true},   {"x.plist", "PLIST", false, false, false, true},
        {".hidden", "", false, false, false, false},       {"folder.jpg/README", "", false, false, false, false},
        {"notes.txt", "TXT", false, false, false, false},  {"trailing.", "", false, false, false, false},
    };
    for (const Case& c : cases) {
        const QString path = QString::fromUtf8(c.path);
        SCOPED_TRACE(c.path);
        EXPECT_EQ(extensionUpper(path), QString::fromUtf8(c.upper));
        EXPECT_EQ(isPhotoFile(path), c.photo);
        EXPECT_EQ(isRawFile(path), c.raw);
        EXPECT_EQ(isVideoFile(path), c.video);
        EXPECT_EQ(isAdjustmentFile(path), c.adjustment);
        // Adjustment files are sidecars, so they must not count as media.
        EXPECT_EQ(isMediaFile(path), c.photo || c.video);
    }
}

// A stem loses only its last extension and then a final "_edited", so an edited file and its
// original share one stem: "20240309_142501_7F3A_edited.HEIC" and "20240309_142501_7F3A.HEIC"
// belong together.
TEST(LibraryFiles, StemsAndIgnoredSegments) {
    EXPECT_EQ(stemOf(QStringLiteral("20240309_142501_7F3A_edited.HEIC")), QStringLiteral("20240309_142501_7F3A"));
    EXPECT_EQ(stemOf(QStringLiteral("archive.tar.gz")), QStringLiteral("archive.tar"));
    EXPECT_EQ(stemOf(QStringLiteral("README")), QStringLiteral("README"));
    EXPECT_EQ(stemOf(QStringLiteral("x_edited")), QStringLiteral("x"));

    // A segment is ignored for a dot at its start or a line feed inside it; a dot further in, as
    // in "a.b", is ordinary.
    EXPECT_TRUE(isIgnoredSegment(QStringLiteral(".tessaline")));
    EXPECT_TRUE(isIgnoredSegment(QStringLiteral("a\nb")));
    EXPECT_FALSE(isIgnoredSegment(QStringLiteral("a.b")));
}

TEST(LibraryFiles, CanonicalStemsCarryTheLocalCaptureTimeAndTheAssetHash) {
    // The hash part is the first four hex digits of the SHA-256 of the id's UTF-8 bytes, in upper
    // case. It is computed here rather than written out, so the test follows kAsset.
    const QString prefix = sha256Hex(kAsset.toUtf8()).left(4).toUpper();
    EXPECT_EQ(assetHashPrefix(kAsset), prefix);
    EXPECT_EQ(canonicalStem(kAsset, kTaken), QStringLiteral("20240309_142501_") + prefix);
    EXPECT_EQ(canonicalStem(kAsset, kTaken, 3), QStringLiteral("20240309_142501_") + prefix + QStringLiteral("_3"));
    // Years below 1000 keep four digits; the stem uses local time also for a UTC value.
    EXPECT_EQ(canonicalStem(kAsset, DateTime::fromLocal(987, 1, 2, 3, 4, 5)).left(15),
              QStringLiteral("09870102_030405"));
    // Both values are the same instant, so the stem must not depend on which form the caller
    // holds.
    EXPECT_EQ(canonicalStem(kAsset, kTaken.toUtc()), canonicalStem(kAsset, kTaken));
}

// The extension may come with or without its leading dot and is written in upper case: ".mov" and
// "mov" both end as "MOV".
TEST(LibraryFiles, FileNamesMarkEditedKindsAndRefuseBadExtensions) {
    const QString stem = QStringLiteral("S");
    EXPECT_EQ(buildFileName(stem, ResourceKind::fullSizeVideo, QStringLiteral(".mov")), QStringLiteral("S_edited.MOV"));
    EXPECT_EQ(buildFileName(stem, ResourceKind::fullSizePhoto, QStringLiteral("heic")),
              QStringLiteral("S_edited.HEIC"));
    EXPECT_EQ(buildFileName(stem, ResourceKind::fullSizePairedVideo, QStringLiteral("mov")),
              QStringLiteral("S_edited.MOV"));
    // A paired video takes the plain stem, so it sits beside its photo and only the extension
    // tells them apart.
    EXPECT_EQ(buildFileName(stem, ResourceKind::pairedVideo, QStringLiteral("mov")), QStringLiteral("S.MOV"));
    EXPECT_EQ(buildFileName(stem, ResourceKind::alternatePhoto, QStringLiteral("dng")), QStringLiteral("S.DNG"));
    // A line feed at the end is no part of an extension either: the check takes the whole text.
    for (const char* bad : {"", ".", "j pg", "..jpg", "jp/g", "jpé", "jpg\n", ".JPG\n", "\n"}) {
        SCOPED_TRACE(bad);
        try {
            buildFileName(stem, ResourceKind::photo, QString::fromUtf8(bad));
            // FAIL returns from the whole test, so after one accepted extension the remaining ones
            // are not tried.
            FAIL() << "accepted";
        } catch (const FormatError& error) {
            EXPECT_EQ(error.message(), QStringLiteral("Invalid file extension"));
            // The error carries the text as it was passed in, with its leading dot and line feed,
            // not a normalised form.
            EXPECT_EQ(error.source(), QString::fromUtf8(bad));
        }
    }
}

// The extension picks the group first; "_edited", the item's type and the kinds already present
// then choose within it. A second plain photo becomes alternatePhoto, while an edited name gives
// fullSizePhoto even when a photo is present.
TEST(LibraryFiles, ResourceKindsFollowTheNameAndTheItem) {
    const QSet<ResourceKind> none;
    const QSet<ResourceKind> hasPhoto{ResourceKind::photo};
    struct Case {
        const char* path;
        MediaType type;
        QSet<ResourceKind> present;
        std::optional<ResourceKind> kind;
    };
    // A video extension means the main video only for a video item; under a photo or live photo it
    // is the paired one. Adjustment files ignore both the type and the "_edited" mark.
    const Case cases[] = {
        {"P/x.JPG", MediaType::photo, none, ResourceKind::photo},
        {"P/y.JPG", MediaType::photo, hasPhoto, ResourceKind::alternatePhoto},
        {"P/x_edited.JPG", MediaType::photo, hasPhoto, ResourceKind::fullSizePhoto},
        {"x.MOV", MediaType::video, none, ResourceKind::video},
        {"x_edited.MOV", MediaType::video, none, ResourceKind::fullSizeVideo},
        {"x.MOV", MediaType::livePhoto, hasPhoto, ResourceKind::pairedVideo},
        {"x_edited.MOV", MediaType::livePhoto, none, ResourceKind::fullSizePairedVideo},
        {"x.MOV", MediaType::photo, none, ResourceKind::pairedVideo},
        {"x.AAE", MediaType::photo, none, ResourceKind::adjustmentData},
        {"x_edited.plist", MediaType::video, none, ResourceKind::adjustmentData},
        {"x.TXT", MediaType::photo, none, std::nullopt},
        {"x", MediaType::photo, none, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(classifyResourceKind(QString::fromUtf8(c.path), c.type, c.present), c.kind);
    }
}

// A file matches when it lies under its device's folder, has the hinted size and bears the name
// the upload would get. Each rejected row breaks one of these: size 99 instead of 100, folder
// "Other", or a lower-case extension.
TEST(LibraryFiles, PendingUploadsAreRecognisedByFolderSizeAndCanonicalName) {
    UploadSession photo{.uploadId = QStringLiteral("u1"),
                        .deviceId = QStringLiteral("phone"),
                        .assetId = kAsset,
                        .kind = ResourceKind::photo,
                        .filename = QStringLiteral("IMG_1.heic"),
                        .sizeHint = 100,
                        .takenAt = kTaken,
                        .modifiedAt = kTaken,
                        .mediaType = MediaType::photo};
    UploadSession edited = photo;
    edited.uploadId = QStringLiteral("u2");
    edited.kind = ResourceKind::fullSizePhoto;
    edited.sizeHint = 0;
    UploadSession noExtension = photo;
    noExtension.uploadId = QStringLiteral("u3");
    // A name without an extension makes the upload expect "BIN", which is why the last row matches
    // u3 and not u1.
    noExtension.filename = QStringLiteral("blob");
    // Maps device id to folder name. The comparison covers the whole first segment, so
    // "Pixelated/" does not pass for "Pixel".
    const QMap<QString, QString> folders{{QStringLiteral("phone"), QStringLiteral("Pixel")}};
    const QString stem = canonicalStem(kAsset, kTaken);

    struct Case {
        QString path;
        qint64 size;
        QList<UploadSession> uploads;
        std::optional<QString> match;
    };
    const Case cases[] = {
        {QStringLiteral("Pixel/2024/") + stem + QStringLiteral(".HEIC"), 100, {photo}, QStringLiteral("u1")},
        // A taken stem moves the file to "_1".
        {QStringLiteral("Pixel/") + stem + QStringLiteral("_1.HEIC"), 100, {photo}, QStringLiteral("u1")},
        {QStringLiteral("Pixel/") + stem + QStringLiteral("_x.HEIC"), 100, {photo}, std::nullopt},
        {QStringLiteral("Pixel/") + stem + QStringLiteral("_.HEIC"), 100, {photo}, std::nullopt},
        {QStringLiteral("Pixel/") + stem + QStringLiteral("_1\n.HEIC"), 100, {photo}, std::nullopt},
        {QStringLiteral("Pixel/") + stem + QStringLiteral(".HEIC"), 99, {photo}, std::nullopt},
        {QStringLiteral("Other/") + stem + QStringLiteral(".HEIC"), 100, {photo}, std::nullopt},
        {QStringLiteral("Pixelated/") + stem + QStringLiteral(".HEIC"), 100, {photo}, std::nullopt},
        {QStringLiteral("Pixel/") + stem + QStringLiteral(".heic"), 100, {photo}, std::nullopt},
        // The edited name matches the edited upload only; a size hint of 0 accepts any size.
        {QStringLiteral("Pixel/") + stem + QStringLiteral("_edited.HEIC"), 5, {photo, edited}, QStringLiteral("u2")},
        {QStringLiteral("Pixel/") + stem + QStringLiteral(".BIN"), 100, {photo, noExtension}, QStringLiteral("u3")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const auto found = matchPendingUpload(c.path, c.size, c.uploads, folders);
        // Only the upload's id is compared; no match becomes nullopt so that it can be held
        // against the table.
        EXPECT_EQ(found ? std::optional<QString>(found->uploadId) : std::nullopt, c.match);
    }
}

// The date and time may be joined by "_", "-", a space or nothing, and digits after the seconds
// are ignored. Month 13, day 0 or 32, hour 24 and second 60 are refused. The day is not checked
// against its month, so 31 April passes and becomes 1 May.
TEST(LibraryFiles, CaptureTimesFromFileNamesAreRangeChecked) {
    const std::pair<const char*, std::optional<DateTime>> cases[] = {
        {"IMG_20240309_142501.jpg", DateTime::fromLocal(2024, 3, 9, 14, 25, 1)},
        {"Phone/PXL_20240309_142501123.mp4", DateTime::fromLocal(2024, 3, 9, 14, 25, 1)},
        {"VID_19991231-235959.mp4", DateTime::fromLocal(1999, 12, 31, 23, 59, 59)},
        {"20240309 142501.png", DateTime::fromLocal(2024, 3, 9, 14, 25, 1)},
        {"20240309142501.png", DateTime::fromLocal(2024, 3, 9, 14, 25, 1)},
        // A day past the end of its month rolls over.
        {"20240431_101010.jpg", DateTime::fromLocal(2024, 5, 1, 10, 10, 10)},
        {"20241301_101010.jpg", std::nullopt},
        {"19991231_246000.jpg", std::nullopt},
        {"20240100_101010.jpg", std::nullopt},
        {"20240132_101010.jpg", std::nullopt},
        {"20240101_105960.jpg", std::nullopt},
        {"2024-03-09_142501.jpg", std::nullopt},
        {"18991231_101010.jpg", std::nullopt},
        // A year preceded by a digit is no year; the search goes on to the next candidate.
        {"120240309_142501.jpg", std::nullopt},
        {"x1_20240309_142501.jpg", DateTime::fromLocal(2024, 3, 9, 14, 25, 1)},
        {"20240309_142501/IMG.jpg", std::nullopt},
    };
    for (const auto& [path, expected] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(dateFromFileName(QString::fromUtf8(path)), expected);
    }
}

// Unlike dateFromFileName, this one does no range check. For 20241301_246000, month 13 of 2024 is
// January 2025, and 24 hours plus 60 minutes are 25 hours, which gives 2 January 2025, 01:00:00.
TEST(LibraryFiles, CaptureTimesFromCanonicalNamesRollOver) {
    EXPECT_EQ(dateFromCanonicalName(QStringLiteral("Pixel/2024/20240309_142501_7F3A.HEIC")),
              DateTime::fromLocal(2024, 3, 9, 14, 25, 1));
    EXPECT_EQ(dateFromCanonicalName(QStringLiteral("20241301_246000_7F3A.HEIC")),
              DateTime::fromLocal(2025, 1, 2, 1, 0, 0));
    // The date must open the file name itself: neither a prefix such as "IMG_" nor a date in a
    // folder name counts.
    EXPECT_EQ(dateFromCanonicalName(QStringLiteral("IMG_20240309_142501.jpg")), std::nullopt);
    EXPECT_EQ(dateFromCanonicalName(QStringLiteral("20240309_142501_7F3A/x.jpg")), std::nullopt);
}

}  // namespace
}  // namespace tl
