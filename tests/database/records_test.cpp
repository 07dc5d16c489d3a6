// The record types stored in the library: kinds, media types, item ids, upload sessions, layouts and stages.
#include "app/database/item_id.h"
#include "app/database/library_layout.h"
#include "app/database/library_tables.h"
#include "app/database/media_type.h"
#include "app/database/motion_stage.h"
#include "app/database/resource_kind.h"
#include "app/database/upload_session.h"

#include <QSet>

#include <gtest/gtest.h>

namespace tl {
namespace {

// Each stored name is checked in both directions, so a kind that is written under one name and
// read under another fails here. The names are what existing library rows hold, so changing one
// would leave those rows unreadable.
TEST(ResourceKindNames, StoredNamesReadBackExactly) {
    const std::pair<const char*, ResourceKind> known[] = {
        {"photo", ResourceKind::photo},
        {"video", ResourceKind::video},
        {"paired_video", ResourceKind::pairedVideo},
        {"full_size_photo", ResourceKind::fullSizePhoto},
        {"full_size_video", ResourceKind::fullSizeVideo},
        {"full_size_paired_video", ResourceKind::fullSizePairedVideo},
        {"alternate_photo", ResourceKind::alternatePhoto},
        {"adjustment_data", ResourceKind::adjustmentData},
    };
    for (const auto& [stored, kind] : known) {
        EXPECT_EQ(resourceKindFromDbName(QString::fromLatin1(stored)), kind);
        EXPECT_EQ(dbName(kind), QString::fromLatin1(stored));
    }
    // The text form is separate from the stored one: the same kind is stored as paired_video but
    // prints with its enumerator name.
    EXPECT_EQ(toString(ResourceKind::pairedVideo), QStringLiteral("ResourceKind.pairedVideo"));
    // Reading is strict. The enumerator spelling, other letter case, a leading space and the empty
    // string are all refused, with no trimming or case folding.
    for (const char* text : {"pairedVideo", "PHOTO", " photo", ""}) {
        try {
            resourceKindFromDbName(QString::fromLatin1(text));
            // Reached only if the call returned without throwing. The try block stands in for
            // EXPECT_THROW because the error's message and source are checked too.
            ADD_FAILURE() << text;
        } catch (const FormatError& error) {
            EXPECT_EQ(error.message(), QStringLiteral("Unknown resource kind"));
            // The source carries the refused text unchanged, so " photo" keeps its space.
            EXPECT_EQ(error.source(), QString::fromLatin1(text));
        }
    }
}

// Media types and motion stages are read by enumerator name, unlike resource kinds, which use
// snake case. An unknown name raises std::invalid_argument here, not FormatError.
TEST(MediaTypeNames, ParseByExactName) {
    EXPECT_EQ(parseMediaType(QStringLiteral("livePhoto")), MediaType::livePhoto);
    EXPECT_EQ(toString(MediaType::video), QStringLiteral("MediaType.video"));
    for (const char* text : {"live_photo", "Photo"})
        EXPECT_THROW(parseMediaType(QString::fromLatin1(text)), std::invalid_argument);
    EXPECT_EQ(parseMotionStage(QStringLiteral("copies")), MotionStage::copies);
    EXPECT_EQ(toString(MotionStage::done), QStringLiteral("MotionStage.done"));
    EXPECT_THROW(parseMotionStage(QStringLiteral("Done")), std::invalid_argument);
}

// The storage key differs from the enumerator name, for example "day" for byDay, and both
// directions are checked for each layout.
TEST(LibraryLayoutKeys, StorageKeysWithByDateAsFallback) {
    const std::pair<const char*, LibraryLayout> keys[] = {{"albums", LibraryLayout::albums},
                                                          {"date", LibraryLayout::byDate},
                                                          {"month", LibraryLayout::byMonth},
                                                          {"day", LibraryLayout::byDay}};
    for (const auto& [key, layout] : keys) {
        EXPECT_EQ(storageKey(layout), QString::fromLatin1(key));
        EXPECT_EQ(libraryLayoutFromStorageKey(QString::fromLatin1(key)), layout);
    }
    EXPECT_EQ(name(LibraryLayout::byMonth), QStringLiteral("byMonth"));
    // "byDay" is an enumerator name, not a key, so it gives the byDate fallback instead of byDay
    // or an exception. A missing key on the next line ends the same way.
    EXPECT_EQ(libraryLayoutFromStorageKey(QStringLiteral("byDay")), LibraryLayout::byDate);
    EXPECT_EQ(libraryLayoutFromStorageKey(std::nullopt), LibraryLayout::byDate);
}

TEST(ItemIds, JsonHasTheTwoSnakeCaseMembersInOrder) {
    // The comparison is on the dumped text, so a change in member order fails as well as a change
    // of name.
    EXPECT_EQ((ItemId{QStringLiteral("a"), QStringLiteral("b")}.toJson().dump()),
              R"({"device_id":"a","asset_id":"b"})");
    // The first two entries are equal and merge into one, which needs equality and hash to agree.
    // The third differs only in the case of its device id and stays apart, hence two items.
    const QSet<ItemId> items{{QStringLiteral("a"), QStringLiteral("b")},
                             {QStringLiteral("a"), QStringLiteral("b")},
                             {QStringLiteral("A"), QStringLiteral("b")}};
    EXPECT_EQ(items.size(), 2);
}

TEST(UploadSessions, FromRowConvertsKindThenMediaType) {
    // The row has one time more than the session expected below: the final value, second 3, has no
    // counterpart there.
    const PendingUpload row{QStringLiteral("u"),      QStringLiteral("d"),         QStringLiteral("a"),
                            QStringLiteral("video"),  QStringLiteral("IMG_1.MOV"), 100,
                            DateTime::fromSeconds(1), DateTime::fromSeconds(2),    QStringLiteral("video"),
                            DateTime::fromSeconds(3)};
    const UploadSession session = UploadSession::fromRow(row);
    EXPECT_EQ(session, (UploadSession{QStringLiteral("u"), QStringLiteral("d"), QStringLiteral("a"),
                                      ResourceKind::video, QStringLiteral("IMG_1.MOV"), 100, DateTime::fromSeconds(1),
                                      DateTime::fromSeconds(2), MediaType::video}));

    PendingUpload bad = row;
    bad.mediaType = QStringLiteral("movie");
    EXPECT_THROW(UploadSession::fromRow(bad), std::invalid_argument);
    // The media type is still wrong at this point, so both fields are bad. Getting FormatError
    // instead of std::invalid_argument shows that the kind is converted first.
    bad.kind = QStringLiteral("movie");
    EXPECT_THROW(UploadSession::fromRow(bad), FormatError);
}

}  // namespace
}  // namespace tl
