/*
 * Applies batches of album mutations to a store and checks three things together: the result given
 * for each operation, the rows left in the album tables, and the albums version. The fixture seeds
 * two items and leaves a third unknown. Small helpers build the operations, and the fixture's
 * methods run the store's tasks to completion and read the tables back. A batch is one
 * transaction: it raises the version once if something changed, and leaves nothing behind if an
 * operation throws.
 */
#include "app/database/store/library_store_albums.h"
#include "app/model/item_id_token.h"
#include "tests/database/store/store_fixture.h"

namespace tl::test {
namespace {

const ItemId kItem{QStringLiteral("phoneA"), QStringLiteral("asset-1")};
const ItemId kOther{QStringLiteral("phoneA"), QStringLiteral("asset-2")};
// Has no resource row, so the store does not count it as part of the library.
const ItemId kUnknown{QStringLiteral("phoneA"), QStringLiteral("nowhere")};

using Results = QList<AlbumMutationResult>;
constexpr AlbumMutationResult ok = AlbumMutationResult::ok;
constexpr AlbumMutationResult notFound = AlbumMutationResult::notFound;

MutationOp create(const QString& album, const QString& title) {
    return {QStringLiteral("album_create"), album, std::nullopt, Json{{"title", toStd(title)}}};
}
MutationOp rename(const QString& album, const QString& title) {
    return {QStringLiteral("album_rename"), album, std::nullopt, Json{{"title", toStd(title)}}};
}
// Takes the items as raw Json rather than a list of ids, so a test can also send values that are
// not a list.
MutationOp withItems(const char* op, const QString& album, const Json& items) {
    return {QString::fromLatin1(op), album, std::nullopt, Json{{"items", items}}};
}
Json tokens(const QList<ItemId>& items) {
    Json list = Json::array();
    for (const ItemId& item : items) list.push_back(toStd(encodeItemId(item)));
    return list;
}

class AlbumsTest : public StoreTest {
protected:
    // Both items get one file, but the second item's file is marked missing, which lets the tests
    // tell "file is missing" apart from "item is unknown".
    AlbumsTest() {
        LibraryResourcesCompanion missing = resource(kOther, ResourceKind::photo, QStringLiteral("P/b.jpg"));
        missing.missingSince = time->now();
        insertRows({resource(kItem, ResourceKind::photo, QStringLiteral("P/a.jpg")), missing});
    }
    Results apply(const QList<MutationOp>& mutations) {
        return runTask(store.albums().applyAlbumMutations(mutations, time->now()));
    }
    qint64 version() { return runTask(store.albums().albumsVersion()); }
    // The explicit order keeps comparisons by position independent of the order in which rows were
    // inserted.
    QList<UserAlbumMember> members() {
        return runTask(database->read([](DatabaseConnection& connection) {
            return connection.select<UserAlbumMembersTable>(QStringLiteral("ORDER BY album_id, asset_id"));
        }));
    }
    QList<UserAlbumRow> albums() {
        return runTask(database->read([](DatabaseConnection& connection) {
            return connection.select<UserAlbumsTable>(QStringLiteral("ORDER BY album_id"));
        }));
    }
};

TEST_F(AlbumsTest, OneBatchGivesAResultPerOperationAndOneVersionBump) {
    EXPECT_EQ(version(), 0);
    // The failed rename in the middle does not stop the batch, and the later add already sees the
    // album created by the first operation.
    EXPECT_EQ(apply({create(QStringLiteral("trip"), QStringLiteral("  Trip  ")),
                     rename(QStringLiteral("nope"), QStringLiteral("X")),
                     withItems("album_add", QStringLiteral("trip"), tokens({kItem}))}),
              (Results{ok, notFound, ok}));
    EXPECT_EQ(version(), 1);  // the first bump writes "1"
    // Reads the stored setting itself, since the version is kept as text under a key and read as 0
    // while no row exists.
    EXPECT_EQ(runTask(database->read([](DatabaseConnection& connection) {
                  return connection.queryValue<QString>(
                      QStringLiteral("SELECT value FROM library_settings WHERE key = 'albums_version'"));
              })),
              QStringLiteral("1"));
    const QList<UserAlbumRow> rows = albums();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().title, QStringLiteral("Trip"));
    EXPECT_EQ(rows.first().createdAt, time->now());
    ASSERT_EQ(members().size(), 1);
    EXPECT_EQ(members().first().assetId, kItem.assetId);

    // Five changing operations in one batch still bump once; album operations bump no item.
    EXPECT_EQ(apply({create(QStringLiteral("b"), QStringLiteral("B")),
                     rename(QStringLiteral("b"), QStringLiteral("B2")),
                     withItems("album_add", QStringLiteral("b"), tokens({kItem})),
                     withItems("album_remove", QStringLiteral("b"), tokens({kItem})),
                     {QStringLiteral("album_delete"), QStringLiteral("b"), std::nullopt, Json::object()}}),
              (Results{ok, ok, ok, ok, ok}));
    EXPECT_EQ(version(), 2);
    EXPECT_FALSE(versionOf(kItem).has_value());
}

TEST_F(AlbumsTest, OperationsThatChangeNothingLeaveTheVersion) {
    apply({create(QStringLiteral("trip"), QStringLiteral("Trip")),
           withItems("album_add", QStringLiteral("trip"), tokens({kItem}))});
    const DateTime created = time->now();
    // With the clock a day ahead, a create that overwrote the existing album would show in its
    // creation time, compared further down.
    time->setNow(time->now().addDays(1));
    const qint64 before = version();
    // One array mixes an existing member, an item not in the library, an undecodable string and a
    // number; the bad entries are skipped without an exception.
    Json mixed = tokens({kItem, kUnknown});
    mixed.push_back("not a token!");
    mixed.push_back(42);
    // An operation that has nothing to do, or whose name is unknown, still answers ok; notFound is
    // kept for an album that does not exist.
    const QList<std::pair<MutationOp, AlbumMutationResult>> cases = {
        {create(QStringLiteral("trip"), QStringLiteral("Other")), ok},   // exists: keeps title and time
        {rename(QStringLiteral("trip"), QStringLiteral(" Trip ")), ok},  // the same title once trimmed
        {withItems("album_add", QStringLiteral("trip"), mixed), ok},     // member already, unknown, bad tokens
        {withItems("album_add", QStringLiteral("trip"), Json("not a list")), ok},
        {withItems("album_remove", QStringLiteral("trip"), tokens({kOther})), ok},  // not a member
        {{QStringLiteral("album_share"), QStringLiteral("trip"), std::nullopt, Json::object()}, ok},
        {{QStringLiteral("album_delete"), QStringLiteral("gone"), std::nullopt, Json::object()}, notFound},
    };
    // Each operation runs as its own batch, so an unwanted version bump is pinned to the operation
    // that caused it.
    for (const auto& [mutation, expected] : cases) {
        EXPECT_EQ(apply({mutation}), Results{expected}) << mutation.toString().toStdString();
        EXPECT_EQ(version(), before) << mutation.toString().toStdString();
    }
    EXPECT_EQ(albums().first().title, QStringLiteral("Trip"));
    EXPECT_EQ(albums().first().createdAt, created);
    EXPECT_EQ(members().size(), 1);
}

TEST_F(AlbumsTest, MembershipFollowsAddRemoveAndDelete) {
    // An item whose only file is marked missing is still in the library.
    apply({create(QStringLiteral("a"), QStringLiteral("A")), create(QStringLiteral("b"), QStringLiteral("B")),
           withItems("album_add", QStringLiteral("a"), tokens({kItem, kOther, kItem})),
           withItems("album_add", QStringLiteral("b"), tokens({kOther}))});
    // Album "a" holds two items because the repeated one counts once, and album "b" holds one: 2 +
    // 1 = 3.
    EXPECT_EQ(members().size(), 3);
    EXPECT_TRUE(runTask(store.albums().isInUserAlbum(kItem.deviceId, kItem.assetId)));
    EXPECT_FALSE(runTask(store.albums().isInUserAlbum(kUnknown.deviceId, kUnknown.assetId)));

    EXPECT_EQ(apply({withItems("album_remove", QStringLiteral("a"), tokens({kItem}))}), Results{ok});
    // The question covers all user albums; this item was only in "a", so a single removal makes
    // the answer false.
    EXPECT_FALSE(runTask(store.albums().isInUserAlbum(kItem.deviceId, kItem.assetId)));
    EXPECT_EQ(version(), 2);

    // Operations take effect in order: the add finds the album already deleted and gets notFound,
    // while the delete alone is enough to raise the version from 2 to 3.
    EXPECT_EQ(apply({{QStringLiteral("album_delete"), QStringLiteral("a"), std::nullopt, Json::object()},
                     withItems("album_add", QStringLiteral("a"), tokens({kItem}))}),
              (Results{ok, notFound}));
    EXPECT_EQ(version(), 3);
    const QList<UserAlbumMember> left = members();
    // Deleting "a" also removed the second item's membership there; its membership in "b" is
    // untouched.
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left.first().albumId, QStringLiteral("b"));
    EXPECT_EQ(albums().size(), 1);
}

TEST_F(AlbumsTest, AnOperationWithoutATitleRollsTheWholeBatchBack) {
    // The title is present but is a number, which counts as no title; the create with an empty
    // object below covers the absent one.
    const MutationOp untitled{QStringLiteral("album_rename"), QStringLiteral("a"), std::nullopt, Json{{"title", 5}}};
    apply({create(QStringLiteral("a"), QStringLiteral("A"))});
    // The valid create comes before the failing rename, so album "b" can be absent afterwards only
    // if its insert was undone.
    EXPECT_THROW(apply({create(QStringLiteral("b"), QStringLiteral("B")), untitled}), std::invalid_argument);
    EXPECT_THROW(apply({{QStringLiteral("album_create"), QStringLiteral("c"), std::nullopt, Json::object()}}),
                 std::invalid_argument);
    EXPECT_EQ(albums().size(), 1);
    // Only the first batch counted: 0 became 1, and neither throwing batch moved it.
    EXPECT_EQ(version(), 1);
}

TEST(AlbumMutationResultNames, AreTheTextsSentToPhones) {
    EXPECT_EQ(name(AlbumMutationResult::ok), QStringLiteral("ok"));
    EXPECT_EQ(name(AlbumMutationResult::notFound), QStringLiteral("not_found"));
    EXPECT_EQ(parseAlbumMutationResult(QStringLiteral("not_found")), AlbumMutationResult::notFound);
    // Parsing accepts the exact wire text only; the enumerator's own spelling is rejected with an
    // exception instead of falling back to a default.
    EXPECT_THROW(parseAlbumMutationResult(QStringLiteral("notFound")), std::invalid_argument);
}

}  // namespace
}  // namespace tl::test
